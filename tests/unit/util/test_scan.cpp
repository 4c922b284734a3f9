// Scanners of UTIL1: numbers (with the range check), dates, times and escaped file names.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "UTIL1.h"
#include "unit/util/guarded_buffer.h"

namespace {

// Feeds short texts to the scanners and checks the result code, the values written and how far the
// text was consumed. The number, date and time scanners take the address of a cursor, which moves
// past the accepted text and stays at the start on failure. The name reader takes the text itself
// and reports the lengths read and written, from which a caller finds the next name. Each suite
// keeps its cases as rows of a struct, and a stream operator makes a failing row readable.
struct NumCase {
    const char *text;
    int bits;
    std::uint8_t res;
    std::uint32_t val;  // checked on ERR_OK
    std::size_t adv;    // cursor advance on ERR_OK
};

std::ostream &operator<<(std::ostream &os, const NumCase &c) { return os << c.bits << "-bit \"" << c.text << "\""; }

class ScanNumber : public ::testing::TestWithParam<NumCase> {};

TEST_P(ScanNumber, ResultValueAndCursor) {
    const NumCase &c = GetParam();
    const unsigned char *start = S(c.text);
    const unsigned char *p = start;
    std::uint8_t res;
    std::uint32_t val;
    // Each scanner writes through a pointer of its own width, so the variable must have exactly
    // that width before its value is widened for the common checks.
    if (c.bits == 8) {
        // 0xAA is 170, which no 8-bit row expects, so a scanner that reports success without
        // storing a value is noticed.
        std::uint8_t v = 0xAA;
        res = UTIL1_ScanDecimal8uNumber(&p, &v);
        val = v;
    } else if (c.bits == 16) {
        std::uint16_t v = 0xAAAA;
        res = UTIL1_ScanDecimal16uNumber(&p, &v);
        val = v;
    } else {
        std::uint32_t v = 0xAAAAAAAA;
        res = UTIL1_ScanDecimal32uNumber(&p, &v);
        val = v;
    }
    EXPECT_EQ(res, c.res);
    if (c.res == ERR_OK) {
        EXPECT_EQ(val, c.val);
        // Skipped leading spaces count as consumed: "   42 x" advances by 5, three spaces and two
        // digits.
        EXPECT_EQ(static_cast<std::size_t>(p - start), c.adv);
    } else {
        EXPECT_EQ(p, start) << "cursor moved on failure";
        // The value is 0 when no digit was found. After an overflow it is not checked, so callers
        // should not rely on it.
        if (c.res == ERR_FAILED) {
            EXPECT_EQ(val, 0u);
        }
    }
}

// The digit limits are 3, 5 and 10 for 8, 16 and 32 bits. Wrapping would turn 256 into 0 in 8 bits
// and 99999 into 34463 in 16 bits. Only spaces are skipped in front, so a tab counts as a missing
// digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScanNumber,
    ::testing::Values(NumCase{"0", 8, ERR_OK, 0, 1}, NumCase{"   42 x", 8, ERR_OK, 42, 5},
                      NumCase{"12ab", 8, ERR_OK, 12, 2}, NumCase{"255", 8, ERR_OK, 255, 3},
                      NumCase{"007", 8, ERR_OK, 7, 3},
                      // Too many digits, leading zeros included.
                      NumCase{"0255", 8, ERR_OVERFLOW, 0, 0}, NumCase{"1234", 8, ERR_OVERFLOW, 0, 0},
                      // Beyond the range with the full count of digits: refused, not wrapped.
                      NumCase{"256", 8, ERR_OVERFLOW, 0, 0}, NumCase{"300", 8, ERR_OVERFLOW, 0, 0},
                      NumCase{"999", 8, ERR_OVERFLOW, 0, 0}, NumCase{"65535", 16, ERR_OK, 65535, 5},
                      NumCase{"65536", 16, ERR_OVERFLOW, 0, 0}, NumCase{"99999", 16, ERR_OVERFLOW, 0, 0},
                      NumCase{"065535", 16, ERR_OVERFLOW, 0, 0}, NumCase{"4294967295", 32, ERR_OK, 4294967295u, 10},
                      NumCase{"4294967296", 32, ERR_OVERFLOW, 0, 0}, NumCase{"9999999999", 32, ERR_OVERFLOW, 0, 0},
                      NumCase{"04294967295", 32, ERR_OVERFLOW, 0, 0}, NumCase{"0000000001", 32, ERR_OK, 1, 10},
                      // No digit.
                      NumCase{"", 8, ERR_FAILED, 0, 0}, NumCase{"   ", 16, ERR_FAILED, 0, 0},
                      NumCase{"x1", 32, ERR_FAILED, 0, 0}, NumCase{"\t5", 8, ERR_FAILED, 0, 0},
                      NumCase{"-1", 16, ERR_FAILED, 0, 0}));

TEST(ScanNumber, NullCursorFails) {
    std::uint8_t v = 9;
    EXPECT_EQ(UTIL1_ScanDecimal8uNumber(nullptr, &v), ERR_FAILED);
    // The second call passes a valid address that holds a null cursor; both levels must be caught.
    const unsigned char *p = nullptr;
    EXPECT_EQ(UTIL1_ScanDecimal8uNumber(&p, &v), ERR_FAILED);
}

// Values and advance are checked for refused rows as well, where all of them must be 0.
struct DateCase {
    const char *text;
    std::uint8_t res;
    int day, month, year;
    std::size_t adv;
};

std::ostream &operator<<(std::ostream &os, const DateCase &c) { return os << "\"" << c.text << "\""; }

class ScanDate : public ::testing::TestWithParam<DateCase> {};

TEST_P(ScanDate, Cases) {
    const DateCase &c = GetParam();
    const unsigned char *start = S(c.text);
    const unsigned char *p = start;
    // Refused rows expect 0 and not this filler, so the scanner has to clear its outputs even if
    // it had already read a day and month, as in "1.1".
    std::uint8_t d = 0xAA, m = 0xAA;
    std::uint16_t y = 0xAAAA;
    EXPECT_EQ(UTIL1_ScanDate(&p, &d, &m, &y), c.res);
    EXPECT_EQ(d, c.day);
    EXPECT_EQ(m, c.month);
    EXPECT_EQ(y, c.year);
    EXPECT_EQ(static_cast<std::size_t>(p - start), c.adv);
}

// A year below 100 gets 2000 added: 16 gives 2016 and 99 gives 2099, while 100 stays as it is. The
// day is limited to 31 without regard to the month, so 31.02.2016 passes here although no calendar
// has it. The separators '.' and '-' may be mixed. A written year of 0 is refused and 3000 is the
// highest accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScanDate,
    ::testing::Values(DateCase{"09.07.2016", ERR_OK, 9, 7, 2016, 10}, DateCase{"9-7-16", ERR_OK, 9, 7, 2016, 6},
                      DateCase{" 1.12-2099 rest", ERR_OK, 1, 12, 2099, 10},
                      DateCase{"31.02.2016", ERR_OK, 31, 2, 2016, 10}, DateCase{"1.1.99", ERR_OK, 1, 1, 2099, 6},
                      DateCase{"1.1.100", ERR_OK, 1, 1, 100, 7}, DateCase{"1.1.3000", ERR_OK, 1, 1, 3000, 8},
                      DateCase{"0.1.2016", ERR_FAILED, 0, 0, 0, 0}, DateCase{"32.1.2016", ERR_FAILED, 0, 0, 0, 0},
                      DateCase{"1.13.2016", ERR_FAILED, 0, 0, 0, 0}, DateCase{"1.0.2016", ERR_FAILED, 0, 0, 0, 0},
                      DateCase{"1.1.0", ERR_FAILED, 0, 0, 0, 0}, DateCase{"1.1.3001", ERR_FAILED, 0, 0, 0, 0},
                      DateCase{"1/1/2016", ERR_FAILED, 0, 0, 0, 0}, DateCase{"1.1", ERR_FAILED, 0, 0, 0, 0},
                      DateCase{"1.1.", ERR_FAILED, 0, 0, 0, 0}, DateCase{"", ERR_FAILED, 0, 0, 0, 0},
                      // A day that wraps in 8 bits (257 would be 1) is refused.
                      DateCase{"257.1.2016", ERR_FAILED, 0, 0, 0, 0}, DateCase{"1.1.65537", ERR_FAILED, 0, 0, 0, 0}));

struct TimeCase {
    const char *text;
    std::uint8_t res;
    int h, m, s, hs;
    std::size_t adv;  // on ERR_OK
};

std::ostream &operator<<(std::ostream &os, const TimeCase &c) { return os << "\"" << c.text << "\""; }

class ScanTime : public ::testing::TestWithParam<TimeCase> {};

TEST_P(ScanTime, Cases) {
    const TimeCase &c = GetParam();
    const unsigned char *start = S(c.text);
    const unsigned char *p = start;
    std::uint8_t h = 0xAA, m = 0xAA, s = 0xAA, hs = 0xAA;
    EXPECT_EQ(UTIL1_ScanTime(&p, &h, &m, &s, &hs), c.res);
    // Unlike the date scanner, this one leaves the fields it read before a failure, so the values
    // are compared whatever the result.
    EXPECT_EQ(h, c.h);
    EXPECT_EQ(m, c.m);
    EXPECT_EQ(s, c.s);
    EXPECT_EQ(hs, c.hs);
    // On failure the cursor must be back at the start, even when several fields were read.
    EXPECT_EQ(static_cast<std::size_t>(p - start), c.res == ERR_OK ? c.adv : 0u);
}

// Hour 24 and 60 for minutes or seconds pass, 61 does not, so a scanned time can still be refused
// by a clock that stops at 23:59:59. A single digit after the comma means tenths: ",7" gives 70
// but ",05" gives 5. A third digit is left unread, so ",756" gives 75. Without seconds the minutes
// must be followed by a space or the end: "12:30x" fails, while "12:30:00x" passes and leaves the
// x.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScanTime,
    ::testing::Values(
        TimeCase{"23:59:59", ERR_OK, 23, 59, 59, 0, 8}, TimeCase{"24:00", ERR_OK, 24, 0, 0, 0, 5},
        TimeCase{"12:60:60", ERR_OK, 12, 60, 60, 0, 8}, TimeCase{"12:5", ERR_OK, 12, 5, 0, 0, 4},
        TimeCase{"12:30", ERR_OK, 12, 30, 0, 0, 5}, TimeCase{"  12:30 x", ERR_OK, 12, 30, 0, 0, 7},
        TimeCase{"12:30:00x", ERR_OK, 12, 30, 0, 0, 8}, TimeCase{"12:30:00,7", ERR_OK, 12, 30, 0, 70, 10},
        TimeCase{"12:30:00,75", ERR_OK, 12, 30, 0, 75, 11}, TimeCase{"12:30:00,05", ERR_OK, 12, 30, 0, 5, 11},
        TimeCase{"12:30:00,5x", ERR_OK, 12, 30, 0, 50, 10}, TimeCase{"12:30:00,756", ERR_OK, 12, 30, 0, 75, 11},
        // Refused; what was read before the failing test stays.
        TimeCase{"12:30x", ERR_FAILED, 12, 30, 0, 0, 0}, TimeCase{"12:30:00,a", ERR_FAILED, 12, 30, 0, 0, 0},
        TimeCase{"12:30:00,", ERR_FAILED, 12, 30, 0, 0, 0}, TimeCase{"12.30", ERR_FAILED, 12, 0, 0, 0, 0},
        TimeCase{"25:00", ERR_FAILED, 25, 0, 0, 0, 0}, TimeCase{"12:61", ERR_FAILED, 12, 61, 0, 0, 0},
        TimeCase{"12:30:61", ERR_FAILED, 12, 30, 61, 0, 0}, TimeCase{"12:", ERR_FAILED, 12, 0, 0, 0, 0},
        TimeCase{":30", ERR_FAILED, 0, 0, 0, 0, 0}, TimeCase{"", ERR_FAILED, 0, 0, 0, 0, 0},
        // 256 would wrap to 0 (midnight): refused.
        TimeCase{"256:00", ERR_FAILED, 25, 0, 0, 0, 0}, TimeCase{"12:256", ERR_FAILED, 12, 25, 0, 0, 0}));

// maxlen is the destination size including the terminator. lenRead counts the quotes in the
// source; lenWritten is the room the full name needs with its terminator, even when the name was
// cut.
struct NameCase {
    const char *text;
    std::size_t maxlen;
    const char *terminators;
    std::uint8_t res;
    const char *name;
    std::size_t lenRead;
    std::size_t lenWritten;
};

std::ostream &operator<<(std::ostream &os, const NameCase &c) {
    return os << "\"" << c.text << "\" maxlen " << c.maxlen;
}

class ReadEscapedName : public ::testing::TestWithParam<NameCase> {};

TEST_P(ReadEscapedName, Cases) {
    const NameCase &c = GetParam();
    // The old content makes sure that an empty name is really terminated by the reader and not
    // just left over from an empty buffer.
    GuardedBuffer b(c.maxlen, "junk");
    std::size_t lenRead = 999, lenWritten = 999;
    EXPECT_EQ(UTIL1_ReadEscapedName(S(c.text), b.data(), c.maxlen, &lenRead, &lenWritten, c.terminators), c.res);
    EXPECT_TRUE(b.intact());
    // ASSERT stops the case here, because comparing the text makes no sense without a terminator.
    ASSERT_TRUE(b.terminated());
    EXPECT_EQ(b.str(), c.name);
    EXPECT_EQ(lenRead, c.lenRead);
    EXPECT_EQ(lenWritten, c.lenWritten);
    // Measuring only gives the same figures.
    std::size_t r2 = 0, w2 = 0;
    // A null destination with size 0 only measures, and must give the same result code as the
    // writing call.
    EXPECT_EQ(UTIL1_ReadEscapedName(S(c.text), nullptr, 0, &r2, &w2, c.terminators), c.res);
    EXPECT_EQ(r2, c.lenRead);
    EXPECT_EQ(w2, c.lenWritten);
}

// Twenty letters in 13 bytes give 12 letters, yet lenWritten is 21, so a caller detects the cut by
// comparing it with maxlen. Inside quotes a doubled quote stands for one: "a""b" reads 6
// characters and needs 4 bytes. A quote in the middle of an unquoted name is an ordinary
// character. A missing closing quote returns 1 but still delivers the name. A given terminator
// such as the comma ends an unquoted name only.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadEscapedName,
    ::testing::Values(
        NameCase{"abc def", 13, nullptr, ERR_OK, "abc", 3, 4}, NameCase{"abc", 13, nullptr, ERR_OK, "abc", 3, 4},
        NameCase{"", 13, nullptr, ERR_OK, "", 0, 1}, NameCase{"a\tb", 13, nullptr, ERR_OK, "a", 1, 2},
        NameCase{"a\rb", 13, nullptr, ERR_OK, "a", 1, 2}, NameCase{"a\"b c", 13, nullptr, ERR_OK, "a\"b", 3, 4},
        NameCase{"\"my file.txt\" x", 13, nullptr, ERR_OK, "my file.txt", 13, 12},
        NameCase{"\"a\"\"b\"", 13, nullptr, ERR_OK, "a\"b", 6, 4}, NameCase{"\"\"", 13, nullptr, ERR_OK, "", 2, 1},
        NameCase{"\"\"\"\"", 13, nullptr, ERR_OK, "\"", 4, 2}, NameCase{"\"abc", 13, nullptr, 1, "abc", 4, 4},
        NameCase{"\"", 13, nullptr, 1, "", 1, 1},
        NameCase{"abcdefghijklmnopqrst", 13, nullptr, ERR_OK, "abcdefghijkl", 20, 21},
        NameCase{"\"abcdefghijklmnopqr\"", 13, nullptr, ERR_OK, "abcdefghijkl", 20, 19},
        NameCase{"abc", 1, nullptr, ERR_OK, "", 3, 4}, NameCase{"abc", 3, nullptr, ERR_OK, "ab", 3, 4},
        NameCase{"abc", 4, nullptr, ERR_OK, "abc", 3, 4}, NameCase{"a,b", 13, ",", ERR_OK, "a", 1, 2},
        NameCase{"\"a,b\"", 13, ",", ERR_OK, "a,b", 5, 4}, NameCase{"\"a b\"c", 13, nullptr, ERR_OK, "a b", 5, 4}));

TEST(ReadEscapedName, RefusesNullAndZeroSize) {
    std::uint8_t buf[4] = {'q', 'q', 'q', 'q'};
    EXPECT_EQ(UTIL1_ReadEscapedName(nullptr, buf, 4, nullptr, nullptr, nullptr), ERR_FAILED);
    // Size 0 is refused when a destination is given; together with a null destination it is a
    // valid request to measure.
    EXPECT_EQ(UTIL1_ReadEscapedName(S("abc"), buf, 0, nullptr, nullptr, nullptr), ERR_FAILED);
    EXPECT_EQ(buf[0], 'q');
}

TEST(ReadEscapedName, SecondNameAfterLenReadPlusOne) {
    const unsigned char *line = S("\"a b.txt\" c.txt");
    std::uint8_t first[13], second[13];
    std::size_t lenRead = 0;
    ASSERT_EQ(UTIL1_ReadEscapedName(line, first, 13, &lenRead, nullptr, nullptr), ERR_OK);
    // lenRead is 9, seven characters and two quotes. One more skips the space, so the second name
    // starts at index 10.
    ASSERT_EQ(UTIL1_ReadEscapedName(line + lenRead + 1, second, 13, nullptr, nullptr, nullptr), ERR_OK);
    EXPECT_STREQ(reinterpret_cast<char *>(first), "a b.txt");
    EXPECT_STREQ(reinterpret_cast<char *>(second), "c.txt");
}

}  // namespace
