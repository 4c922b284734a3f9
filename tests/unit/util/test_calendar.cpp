// Leap years and weekdays of UTIL1 against the C library's own calendar.
#include <gtest/gtest.h>

#include <ctime>

#include "UTIL1.h"

namespace {

// Steps through the days and years of two centuries and compares UTIL1's weekday and leap year
// results with those of timegm and gmtime_r. Fixed dates and months out of range are then checked
// without the C library. Weekdays count from 0 for Sunday, as in tm_wday.
TEST(Calendar, EveryDayFrom1900To2099MatchesGmtime) {
    struct tm start = {};
    start.tm_year = 0;  // 1900
    start.tm_mon = 0;
    start.tm_mday = 1;
    // The value is negative, since 1900 lies before the epoch of 1970.
    time_t t = timegm(&start);
    int days = 0;
    int mismatches = 0;
    for (;; t += 86400) {
        struct tm d;
        ASSERT_NE(gmtime_r(&t, &d), nullptr);
        int year = d.tm_year + 1900;
        if (year > 2099) {
            break;
        }
        days++;
        std::uint8_t wd = UTIL1_WeekDay((uint16_t)year, (uint8_t)(d.tm_mon + 1), (uint8_t)d.tm_mday);
        // Every mismatch is counted, but only the first five are printed.
        if (wd != d.tm_wday && mismatches++ < 5) {
            ADD_FAILURE() << year << "-" << d.tm_mon + 1 << "-" << d.tm_mday << ": " << int(wd) << " instead of "
                          << d.tm_wday;
        }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(days, 73049);  // 200 years, 48 leap days (1900 is none, 2000 is one)
}

TEST(Calendar, LeapYearsMatchTheCalendar) {
    for (int year = 1900; year <= 2099; year++) {
        struct tm feb29 = {};
        feb29.tm_year = year - 1900;
        feb29.tm_mon = 1;
        feb29.tm_mday = 29;
        // timegm normalises a date that does not exist: 29 February 1901 becomes 1 March, so the
        // month read back tells whether the year is a leap year.
        time_t t = timegm(&feb29);
        struct tm back;
        gmtime_r(&t, &back);
        bool leap = back.tm_mon == 1;  // 29 February exists
        EXPECT_EQ(UTIL1_IsLeapYear((uint16_t)year), leap) << year;
    }
    // 2100 divides by 100 but not by 400; 2400 divides by both.
    EXPECT_FALSE(UTIL1_IsLeapYear(2100));
    EXPECT_TRUE(UTIL1_IsLeapYear(2400));
}

TEST(Calendar, KnownDays) {
    EXPECT_EQ(UTIL1_WeekDay(1900, 1, 1), 1);
    EXPECT_EQ(UTIL1_WeekDay(2016, 7, 9), 6);
    EXPECT_EQ(UTIL1_WeekDay(2000, 2, 29), 2);
    // The weekday moves on by just one from 29 February, so the leap day is counted once.
    EXPECT_EQ(UTIL1_WeekDay(2000, 3, 1), 3);
}

TEST(Calendar, MonthOutsideRangeDoesNotReadOutsideTheTable) {
    // 0 is also Sunday's number, so this result alone does not tell a caller that the month was
    // bad.
    EXPECT_EQ(UTIL1_WeekDay(2016, 0, 1), 0);
    EXPECT_EQ(UTIL1_WeekDay(2016, 13, 1), 0);
}

}  // namespace
