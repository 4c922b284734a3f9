// TmDt1 software clock driven by direct calls of its tick; the calendar is checked against the
// C library's.
#include <gtest/gtest.h>

#include <ctime>

#include "TmDt1.h"

namespace {

// Drives the software clock one tick at a time and compares what it shows with expected moments.
// Now() joins the clock's time and date into one value, which the equality operator compares and
// the stream operator prints when a check fails. The clock's state lives in the driver and
// outlasts a single test, so a test first calls TmDt1_Init or sets what it later reads. Day
// changes are reached by setting 23:59:59.99 and adding one tick instead of ticking through a
// whole day.
struct Moment {
    int h, m, s, hs;
    int year, month, day;
};

// Time and date come from two calls. They belong to the same moment because a tick happens only
// where a test calls it, so none can fall between the reads.
Moment Now() {
    TIMEREC t;
    DATEREC d;
    EXPECT_EQ(TmDt1_GetTime(&t), ERR_OK);
    EXPECT_EQ(TmDt1_GetDate(&d), ERR_OK);
    return Moment{t.Hour, t.Min, t.Sec, t.Sec100, d.Year, d.Month, d.Day};
}

// All seven fields count, so a tick that gets the time right but moves the date wrongly still
// fails.
bool operator==(const Moment &a, const Moment &b) {
    return a.h == b.h && a.m == b.m && a.s == b.s && a.hs == b.hs && a.year == b.year && a.month == b.month &&
           a.day == b.day;
}

// GoogleTest finds this operator through the argument's namespace and uses it for failure
// messages. Fields are not padded: midnight prints as 0:0:0.0.
std::ostream &operator<<(std::ostream &os, const Moment &m) {
    return os << m.year << "-" << m.month << "-" << m.day << " " << m.h << ":" << m.m << ":" << m.s << "." << m.hs;
}

TEST(TmDt1, StartsAtTheResetMoment) {
    TmDt1_Init();
    // The parentheses around the braced value keep the macro from splitting it at its commas.
    EXPECT_EQ(Now(), (Moment{17, 51, 31, 0, 2013, 1, 1}));
}

TEST(TmDt1, TicksAdvanceHundredthsAndSeconds) {
    TmDt1_Init();
    TmDt1_AddTick();
    EXPECT_EQ(Now(), (Moment{17, 51, 31, 1, 2013, 1, 1}));
    // One hundredth has already passed, so 99 more complete the 100 that carry into the second:
    // 31.01 becomes 32.00.
    for (int i = 0; i < 99; i++) {
        TmDt1_AddTick();
    }
    EXPECT_EQ(Now(), (Moment{17, 51, 32, 0, 2013, 1, 1}));
    // 6000 ticks make a minute. Nine minutes after 17:51:32 is 18:00:32, which also tests the
    // carry from minutes into the hour.
    for (int i = 0; i < 6000 * 9; i++) {
        TmDt1_AddTick();
    }
    EXPECT_EQ(Now(), (Moment{18, 0, 32, 0, 2013, 1, 1}));
}

TEST(TmDt1, LastTickOfTheDayGivesMidnightOfTheNext) {
    ASSERT_EQ(TmDt1_SetDate(2013, 1, 1), ERR_OK);
    ASSERT_EQ(TmDt1_SetTime(23, 59, 59, 99), ERR_OK);
    TIMEREC t = {23, 59, 59, 99};
    uint32_t ticks = 0;
    TmDt1_TimeToTicks(&t, &ticks);
    // 23 * 360000 + 59 * 6000 + 59 * 100 + 99 = 8639999, one less than the 8640000 ticks of a day,
    // so the next tick must change the date.
    EXPECT_EQ(ticks, 8639999u);
    TmDt1_AddTick();
    EXPECT_EQ(Now(), (Moment{0, 0, 0, 0, 2013, 1, 2}));
}

// The fields starting with n hold the date expected one tick after the last hundredth of the first
// date.
struct Rollover {
    int year, month, day;
    int nyear, nmonth, nday;
};

class TmDt1Rollover : public ::testing::TestWithParam<Rollover> {};

TEST_P(TmDt1Rollover, NextDay) {
    const Rollover &r = GetParam();
    ASSERT_EQ(TmDt1_SetDate((uint16_t)r.year, (uint8_t)r.month, (uint8_t)r.day), ERR_OK);
    ASSERT_EQ(TmDt1_SetTime(23, 59, 59, 99), ERR_OK);
    TmDt1_AddTick();
    EXPECT_EQ(Now(), (Moment{0, 0, 0, 0, r.nyear, r.nmonth, r.nday}));
}

// Covers months of 28, 29, 30 and 31 days, a day in mid-month and the year's end. The last row
// ticks into 2100, a year that TmDt1_SetDate itself refuses.
INSTANTIATE_TEST_SUITE_P(Days, TmDt1Rollover,
                         ::testing::Values(Rollover{2013, 1, 31, 2013, 2, 1}, Rollover{2014, 2, 28, 2014, 3, 1},
                                           Rollover{2016, 2, 28, 2016, 2, 29}, Rollover{2016, 2, 29, 2016, 3, 1},
                                           Rollover{2000, 2, 28, 2000, 2, 29}, Rollover{2013, 12, 31, 2014, 1, 1},
                                           Rollover{2013, 4, 30, 2013, 5, 1}, Rollover{2013, 6, 15, 2013, 6, 16},
                                           Rollover{2099, 12, 31, 2100, 1, 1}));

TEST(TmDt1, EveryDayFrom1998To2099FollowsTheCalendar) {
    struct tm start = {};
    // tm_year counts from 1900 and tm_mon from 0, so this is 1 January 1998, the earliest date the
    // clock accepts.
    start.tm_year = 98;
    start.tm_mon = 0;
    start.tm_mday = 1;
    time_t t = timegm(&start);
    int failures = 0;
    // Steps of 86400 seconds hit every date once, because timegm and gmtime_r work in UTC, where
    // no day is shortened or lengthened by daylight saving.
    for (;; t += 86400) {
        struct tm d, next;
        gmtime_r(&t, &d);
        if (d.tm_year + 1900 > 2099) {
            break;
        }
        time_t tn = t + 86400;
        gmtime_r(&tn, &next);
        ASSERT_EQ(TmDt1_SetDate((uint16_t)(d.tm_year + 1900), (uint8_t)(d.tm_mon + 1), (uint8_t)d.tm_mday), ERR_OK);
        ASSERT_EQ(TmDt1_SetTime(23, 59, 59, 99), ERR_OK);
        TmDt1_AddTick();
        Moment got = Now();
        Moment want{0, 0, 0, 0, next.tm_year + 1900, next.tm_mon + 1, next.tm_mday};
        // The increment runs only on a mismatch, so failures counts all of them while just the
        // first five are printed.
        if (!(got == want) && failures++ < 5) {
            ADD_FAILURE() << "after " << d.tm_year + 1900 << "-" << d.tm_mon + 1 << "-" << d.tm_mday << " came " << got;
        }
    }
    EXPECT_EQ(failures, 0);
}

struct BadDate {
    int year, month, day;
};

class TmDt1BadDate : public ::testing::TestWithParam<BadDate> {};

TEST_P(TmDt1BadDate, RefusedAndNothingChanges) {
    const BadDate &b = GetParam();
    // A valid moment that differs from the refused dates makes a partial write visible: with
    // 2016-13-1, a year stored before the month check would change 2015 to 2016.
    ASSERT_EQ(TmDt1_SetDate(2015, 6, 7), ERR_OK);
    ASSERT_EQ(TmDt1_SetTime(8, 9, 10, 11), ERR_OK);
    Moment before = Now();
    EXPECT_EQ(TmDt1_SetDate((uint16_t)b.year, (uint8_t)b.month, (uint8_t)b.day), ERR_RANGE);
    EXPECT_EQ(Now(), before);
}

// 1997-12-31 and 2100-1-1 lie one day outside the accepted range; 255 and 65535 are the largest
// values the parameters can carry.
INSTANTIATE_TEST_SUITE_P(Dates, TmDt1BadDate,
                         ::testing::Values(BadDate{2014, 2, 29}, BadDate{2013, 4, 31}, BadDate{1997, 12, 31},
                                           BadDate{2100, 1, 1}, BadDate{2016, 0, 1}, BadDate{2016, 13, 1},
                                           BadDate{2016, 1, 0}, BadDate{2016, 1, 32}, BadDate{2016, 2, 30},
                                           BadDate{2015, 11, 31}, BadDate{0, 1, 1}, BadDate{65535, 1, 1},
                                           BadDate{2016, 255, 1}, BadDate{2016, 1, 255}));

TEST(TmDt1, GoodDatesAtTheLimits) {
    // BadDate serves here only as a holder for year, month and day; these dates must be accepted.
    for (BadDate g : {BadDate{2016, 2, 29}, BadDate{2000, 2, 29}, BadDate{1998, 1, 1}, BadDate{2099, 12, 31},
                      BadDate{2013, 4, 30}}) {
        EXPECT_EQ(TmDt1_SetDate((uint16_t)g.year, (uint8_t)g.month, (uint8_t)g.day), ERR_OK);
        DATEREC d;
        TmDt1_GetDate(&d);
        EXPECT_EQ(d.Year, g.year);
        EXPECT_EQ(d.Month, g.month);
        EXPECT_EQ(d.Day, g.day);
    }
}

struct BadTime {
    int h, m, s, hs;
};

class TmDt1BadTime : public ::testing::TestWithParam<BadTime> {};

TEST_P(TmDt1BadTime, RefusedAndNothingChanges) {
    const BadTime &b = GetParam();
    ASSERT_EQ(TmDt1_SetDate(2015, 6, 7), ERR_OK);
    ASSERT_EQ(TmDt1_SetTime(8, 9, 10, 11), ERR_OK);
    Moment before = Now();
    EXPECT_EQ(TmDt1_SetTime((uint8_t)b.h, (uint8_t)b.m, (uint8_t)b.s, (uint8_t)b.hs), ERR_RANGE);
    EXPECT_EQ(Now(), before);
}

// Each row breaks one field and leaves the others at zero, so no other field can cause the
// refusal.
INSTANTIATE_TEST_SUITE_P(Times, TmDt1BadTime,
                         ::testing::Values(BadTime{24, 0, 0, 0}, BadTime{0, 60, 0, 0}, BadTime{0, 0, 60, 0},
                                           BadTime{0, 0, 0, 100}, BadTime{255, 0, 0, 0}, BadTime{0, 0, 0, 255}));

TEST(TmDt1, TicksAndTimeConvertBothWaysForEveryTime) {
    for (uint32_t ticks = 0; ticks < 8640000u; ticks++) {
        TIMEREC t;
        ASSERT_EQ(TmDt1_TicksToTime(ticks, &t), ERR_OK);
        uint32_t back = 0;
        ASSERT_EQ(TmDt1_TimeToTicks(&t, &back), ERR_OK);
        ASSERT_EQ(back, ticks);
        // Hour and hundredths are checked by separate arithmetic, since two conversions with the
        // same mistake would still cancel out in the round trip. Tick 360001, for example, must
        // give hour 1 and hundredth 1.
        ASSERT_EQ(t.Hour, ticks / 360000u);
        ASSERT_EQ(t.Sec100, ticks % 100u);
    }
    ASSERT_EQ(TmDt1_SetTime(23, 59, 59, 99), ERR_OK);
    TIMEREC t;
    TmDt1_GetTime(&t);
    EXPECT_EQ(t.Hour, 23);
    EXPECT_EQ(t.Min, 59);
    EXPECT_EQ(t.Sec, 59);
    EXPECT_EQ(t.Sec100, 99);
}

}  // namespace
