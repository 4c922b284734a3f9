// Bounded copy, append, padding, decimal and hex conversion of UTIL1: every destination size
// around the result's length, with canaries on both sides of the destination.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <ostream>
#include <string>

#include "UTIL1.h"
#include "unit/util/guarded_buffer.h"

namespace {

// The expected result of a bounded operation: the full text cut to dstSize - 1 characters.
std::string Cut(const std::string &full, std::size_t dstSize) { return full.substr(0, dstSize - 1); }

using Op = std::function<void(std::uint8_t *, std::size_t)>;

// Runs op at every size from 1 to the full length + 3 and checks result and canaries.
// expectAt gives the result per size where it is not the first dstSize - 1 characters.
void CheckAllSizes(const char *initial, const Op &op, const std::string &full,
                   const std::function<std::string(std::size_t)> &expectAt = nullptr) {
    // Size 1 has room for the terminator alone, full.size() + 1 is the first size that holds
    // everything, and the two sizes after it show that spare room is left alone. For "status" this
    // means sizes 1 to 9.
    for (std::size_t size = 1; size <= full.size() + 3; size++) {
        // The starting text is shortened so that its terminator fits. Otherwise small sizes would
        // give an appending function a buffer without an end, a case that has its own tests.
        GuardedBuffer b(size, std::string(initial).substr(0, size - 1).c_str());
        op(b.data(), size);
        SCOPED_TRACE("dstSize " + std::to_string(size));
        EXPECT_TRUE(b.intact());
        // A failed ASSERT leaves only this helper; the calling test goes on with its next value.
        ASSERT_TRUE(b.terminated());
        // An empty function object converts to false, which selects the plain cut.
        EXPECT_EQ(b.str(), expectAt ? expectAt(size) : Cut(full, size));
    }
}

TEST(Strcpy, CutsAtEverySize) {
    CheckAllSizes(
        "", [](std::uint8_t *d, std::size_t s) { UTIL1_strcpy(d, s, S("status")); }, "status");
}

TEST(Strcpy, SpecExamples) {
    GuardedBuffer one(1, "");
    UTIL1_strcpy(one.data(), 1, S("abc"));
    EXPECT_EQ(one.str(), "");
    GuardedBuffer four(4, "");
    UTIL1_strcpy(four.data(), 4, S("status"));
    EXPECT_EQ(four.str(), "sta");
    EXPECT_TRUE(one.intact() && four.intact());
}

TEST(Strcpy, SizeZeroWritesNothing) {
    // With size 0, data() points at the first byte of the upper guard, so even a lone terminator
    // written there breaks the canaries.
    GuardedBuffer b(0);
    UTIL1_strcpy(b.data(), 0, S("abc"));
    UTIL1_strcat(b.data(), 0, S("abc"));
    UTIL1_chcat(b.data(), 0, 'x');
    UTIL1_strcatPad(b.data(), 0, S("abc"), ' ', 5);
    UTIL1_Num32sToStr(b.data(), 0, -5);
    UTIL1_Num16uToStrFormatted(b.data(), 0, 5, '0', 4);
    UTIL1_strcatNum32Hex(b.data(), 0, 0x1234);
    EXPECT_TRUE(b.intact());
}

TEST(Strcat, CutsAtEverySize) {
    // Sizes below 4 already cut the old text "abc", so these rounds show that nothing is appended
    // when the old text fills the room.
    CheckAllSizes(
        "abc", [](std::uint8_t *d, std::size_t s) { UTIL1_strcat(d, s, S("defgh")); }, "abcdefgh");
}

TEST(Strcat, ThreePlusFiveInSix) {
    // Six bytes hold five characters; after "abc" only "de" fits.
    GuardedBuffer b(6, "abc");
    UTIL1_strcat(b.data(), 6, S("defgh"));
    EXPECT_EQ(b.str(), "abcde");
    EXPECT_TRUE(b.intact());
}

TEST(Strcat, OverlongOldTextIsCut) {
    // No NUL inside dstSize: the old text is cut at dstSize - 1.
    GuardedBuffer b(8, "");
    // This overwrites the terminator set by the constructor, leaving eight characters and no end.
    // The last one must give way to a NUL, which leaves seven and no room for "yy".
    std::memset(b.data(), 'x', 8);
    UTIL1_strcat(b.data(), 8, S("yy"));
    EXPECT_EQ(b.str(), "xxxxxxx");
    EXPECT_TRUE(b.intact());
}

TEST(Chcat, CutsAtEverySize) {
    CheckAllSizes(
        "ab", [](std::uint8_t *d, std::size_t s) { UTIL1_chcat(d, s, 'Z'); }, "abZ");
}

// width is the exact number of characters added to the old text: a shorter source is padded on the
// right, a longer one is cut.
struct PadCase {
    const char *initial;
    const char *src;
    char pad;
    std::uint8_t width;
    const char *full;  // result with unlimited room
};

std::ostream &operator<<(std::ostream &os, const PadCase &c) {
    return os << "\"" << c.initial << "\" + \"" << c.src << "\" width " << int(c.width);
}

class StrcatPad : public ::testing::TestWithParam<PadCase> {};

TEST_P(StrcatPad, FieldAtEverySize) {
    const PadCase &c = GetParam();
    // The lambdas may capture by reference because they are called only before CheckAllSizes
    // returns.
    CheckAllSizes(
        c.initial, [&](std::uint8_t *d, std::size_t s) { UTIL1_strcatPad(d, s, S(c.src), c.pad, c.width); }, c.full,
        [&](std::size_t size) {
            // Below 2 the destination is left unchanged.
            return size < 2 ? std::string() : Cut(c.full, size);
        });
}

// The 15 letters are cut to the field of 13 and an empty source gives padding only. Width 0 adds
// nothing, even though the source has text.
INSTANTIATE_TEST_SUITE_P(Cases, StrcatPad,
                         ::testing::Values(PadCase{"", "Name", ' ', 13, "Name         "},
                                           PadCase{"", "abcdefghijklmno", ' ', 13, "abcdefghijklm"},
                                           PadCase{"x:", "ab", '.', 5, "x:ab..."}, PadCase{"", "", '-', 3, "---"},
                                           PadCase{"abc", "def", ' ', 0, "abc"},
                                           PadCase{"", "Suspended", ' ', 9, "Suspended"}));

TEST(StrcatPad, SizeOneLeavesDstUntouched) {
    GuardedBuffer b(1, "");
    // Here strcatPad differs from strcpy, which stores a terminator at size 1.
    b.data()[0] = 'q';  // not even terminated: nothing may be written
    UTIL1_strcatPad(b.data(), 1, S("Name"), ' ', 13);
    EXPECT_EQ(b.data()[0], 'q');
    EXPECT_TRUE(b.intact());
}

TEST(StrcatPad, FullDestinationStaysInside) {
    GuardedBuffer b(6, "");
    // As with strcat, old text without an end loses its last character to the terminator, and
    // neither source nor padding is added.
    std::memset(b.data(), 'x', 6);
    UTIL1_strcatPad(b.data(), 6, S("ab"), ' ', 4);
    EXPECT_EQ(b.str(), "xxxxx");
    EXPECT_TRUE(b.intact());
}

// Decimal conversions: the result at a size too small keeps the lowest digits.
std::string LowDigits(const std::string &digits, std::size_t room) {
    // "12345" with room for 2 gives "45". With room 0 the start position equals the length, which
    // substr allows and answers with an empty string.
    return digits.size() <= room ? digits : digits.substr(digits.size() - room);
}

TEST(NumUToStr, EveryValueClassAtEverySize) {
    // The values sit at the change from one digit to two, at the 16-bit and 32-bit maxima and in
    // between; 0 must still give one digit.
    for (std::uint32_t v : {0u, 1u, 9u, 10u, 12345u, 65535u, 4000000000u, 4294967295u}) {
        std::string full = std::to_string(v);
        SCOPED_TRACE("value " + full);
        // The old text must be replaced, not extended, so "junk" may not show up in any result.
        CheckAllSizes(
            "junk", [&](std::uint8_t *d, std::size_t s) { UTIL1_Num32uToStr(d, s, v); }, full,
            [&](std::size_t size) { return LowDigits(full, size - 1); });
        // The narrower converters run only for values they can hold, since the cast would
        // otherwise change the number under test.
        if (v <= 65535u) {
            CheckAllSizes(
                "junk", [&](std::uint8_t *d, std::size_t s) { UTIL1_Num16uToStr(d, s, (uint16_t)v); }, full,
                [&](std::size_t size) { return LowDigits(full, size - 1); });
        }
        if (v <= 255u) {
            CheckAllSizes(
                "junk", [&](std::uint8_t *d, std::size_t s) { UTIL1_Num8uToStr(d, s, (uint8_t)v); }, full,
                [&](std::size_t size) { return LowDigits(full, size - 1); });
        }
    }
}

TEST(NumUToStr, SpecExamples) {
    GuardedBuffer a(2), b(1), c(3), d(11);
    UTIL1_Num16uToStr(a.data(), 2, 0);
    UTIL1_Num16uToStr(b.data(), 1, 0);
    UTIL1_Num16uToStr(c.data(), 3, 12345);
    UTIL1_Num32uToStr(d.data(), 11, 4294967295u);
    EXPECT_EQ(a.str(), "0");
    EXPECT_EQ(b.str(), "");
    EXPECT_EQ(c.str(), "45");
    EXPECT_EQ(d.str(), "4294967295");
    EXPECT_TRUE(a.intact() && b.intact() && c.intact() && d.intact());
}

// Signed: sign kept only when room is left after the digits; the most negative values keep
// the first characters of their fixed text.
std::string SignedAt(std::int64_t v, std::size_t size, bool isMin) {
    std::string full = std::to_string(v);
    std::size_t room = size - 1;
    // The most negative value is cut from the right like ordinary text: INT16_MIN at size 4 gives
    // "-32", while -32767 at the same size gives its low digits "767".
    if (isMin) {
        return full.substr(0, room);
    }
    if (v >= 0) {
        return LowDigits(full, room);
    }
    // The sign is taken off so that the digits can be fitted first.
    std::string digits = full.substr(1);
    // Equality belongs here too: digits that exactly fill the room leave none for the sign. -5
    // gives "5" at size 2 and "-5" from size 3 on.
    if (digits.size() >= room) {
        return LowDigits(digits, room);
    }
    return "-" + digits;
}

TEST(NumSToStr, NegativeAndMostNegativeAtEverySize) {
    for (std::int32_t v : {0, 5, -5, -10, 32767, -32767, INT16_MIN, 2147483647, -2147483647, INT32_MIN}) {
        SCOPED_TRACE("value " + std::to_string(v));
        std::string full = std::to_string(v);
        // INT16_MIN is an ordinary value for the 32-bit converter and loses its leading
        // characters, giving "768" at size 4.
        CheckAllSizes(
            "junk", [&](std::uint8_t *d, std::size_t s) { UTIL1_Num32sToStr(d, s, v); }, full,
            [&](std::size_t size) { return SignedAt(v, size, v == INT32_MIN); });
        if (v >= INT16_MIN && v <= INT16_MAX) {
            // The same number is the special one in the 16-bit converter, where size 4 keeps
            // "-32".
            CheckAllSizes(
                "junk", [&](std::uint8_t *d, std::size_t s) { UTIL1_Num16sToStr(d, s, (int16_t)v); }, full,
                [&](std::size_t size) { return SignedAt(v, size, v == INT16_MIN); });
        }
    }
}

TEST(NumSToStr, SpecExamples) {
    // 7 and 12 bytes are exactly enough for "-32768" and "-2147483648" with their terminators.
    GuardedBuffer a(7), b(4), c(3), d(2), e(12);
    UTIL1_Num16sToStr(a.data(), 7, INT16_MIN);
    UTIL1_Num16sToStr(b.data(), 4, INT16_MIN);
    UTIL1_Num16sToStr(c.data(), 3, -5);
    UTIL1_Num16sToStr(d.data(), 2, -5);
    UTIL1_Num32sToStr(e.data(), 12, INT32_MIN);
    EXPECT_EQ(a.str(), "-32768");
    EXPECT_EQ(b.str(), "-32");
    EXPECT_EQ(c.str(), "-5");
    EXPECT_EQ(d.str(), "5");
    EXPECT_EQ(e.str(), "-2147483648");
    EXPECT_TRUE(a.intact() && b.intact() && c.intact() && d.intact() && e.intact());
}

// val has 64 bits so that one table can hold negative numbers and the largest unsigned 32-bit
// value; the test casts it to the type of the chosen kind.
struct FmtCase {
    int kind;  // 0: 16u, 1: 16s, 2: 32u
    std::int64_t val;
    char fill;
    std::uint8_t width;
    const char *expect;
};

std::ostream &operator<<(std::ostream &os, const FmtCase &c) {
    return os << "kind " << c.kind << " value " << c.val << " width " << int(c.width);
}

class Formatted : public ::testing::TestWithParam<FmtCase> {};

TEST_P(Formatted, RightAligned) {
    const FmtCase &c = GetParam();
    GuardedBuffer b(16, "junk");
    switch (c.kind) {
    case 0: UTIL1_Num16uToStrFormatted(b.data(), 16, (uint16_t)c.val, c.fill, c.width); break;
    case 1: UTIL1_Num16sToStrFormatted(b.data(), 16, (int16_t)c.val, c.fill, c.width); break;
    default: UTIL1_Num32uToStrFormatted(b.data(), 16, (uint32_t)c.val, c.fill, c.width); break;
    }
    EXPECT_EQ(b.str(), c.expect);
    EXPECT_TRUE(b.intact());
}

// width is a minimum: 123 in a field of 2 keeps its three digits, and width 0 adds no fill. The
// fill goes in front of the finished text including its sign, so -5 in a field of 4 filled with
// '0' gives "00-5".
INSTANTIATE_TEST_SUITE_P(Cases, Formatted,
                         ::testing::Values(FmtCase{0, 7, '0', 2, "07"}, FmtCase{0, 123, '0', 2, "123"},
                                           FmtCase{1, -5, '0', 4, "00-5"}, FmtCase{1, -32768, ' ', 8, "  -32768"},
                                           FmtCase{0, 2000, ' ', 5, " 2000"}, FmtCase{0, 0, ' ', 5, "    0"},
                                           FmtCase{2, 4294967295u, '0', 10, "4294967295"},
                                           FmtCase{2, 42, '0', 10, "0000000042"}, FmtCase{0, 5, '*', 0, "5"},
                                           FmtCase{0, 65535, ' ', 5, "65535"}));

TEST(Formatted, WidthBeyondBufferIsClamped) {
    for (std::size_t size = 1; size <= 8; size++) {
        GuardedBuffer b(size);
        // 127 exceeds every size in the loop, so the field must shrink to size - 1: size 4 leaves
        // three characters, size 1 an empty string.
        UTIL1_Num16uToStrFormatted(b.data(), size, 7, '0', 127);
        SCOPED_TRACE(size);
        EXPECT_TRUE(b.intact());
        ASSERT_TRUE(b.terminated());
        EXPECT_EQ(b.str().size(), size - 1);
    }
}

// The function object hides each function's value type, fill and width, so one loop can run all
// the append functions.
struct CatNumCase {
    std::function<void(std::uint8_t *, std::size_t)> op;
    const char *appended;
};

TEST(StrcatNum, AppendsAtEverySizeKeepingLeadingCharacters) {
    // Appending cuts at the end, unlike the direct conversions, which keep the low digits. 255
    // after "0x" gives "0x25" at size 5, whereas converting 255 into 3 bytes gives "55".
    const CatNumCase cases[] = {
        {[](std::uint8_t *d, std::size_t s) { UTIL1_strcatNum8u(d, s, 255); }, "255"},
        {[](std::uint8_t *d, std::size_t s) { UTIL1_strcatNum16u(d, s, 65535); }, "65535"},
        {[](std::uint8_t *d, std::size_t s) { UTIL1_strcatNum32u(d, s, 4294967295u); }, "4294967295"},
        {[](std::uint8_t *d, std::size_t s) { UTIL1_strcatNum32s(d, s, INT32_MIN); }, "-2147483648"},
        {[](std::uint8_t *d, std::size_t s) { UTIL1_strcatNum32s(d, s, -12); }, "-12"},
        {[](std::uint8_t *d, std::size_t s) { UTIL1_strcatNum16uFormatted(d, s, 7, '0', 2); }, "07"},
        {[](std::uint8_t *d, std::size_t s) { UTIL1_strcatNum16uFormatted(d, s, 65535, ' ', 9); },
         "65535"},  // width clamped to the local buffer
        {[](std::uint8_t *d, std::size_t s) { UTIL1_strcatNum16sFormatted(d, s, -5, '0', 4); }, "00-5"},
        {[](std::uint8_t *d, std::size_t s) { UTIL1_strcatNum16sFormatted(d, s, -32768, '0', 6); }, "-32768"},
        {[](std::uint8_t *d, std::size_t s) { UTIL1_strcatNum32uFormatted(d, s, 1200, ' ', 5); }, " 1200"},
        {[](std::uint8_t *d, std::size_t s) { UTIL1_strcatNum32uFormatted(d, s, 3, '0', 10); }, "0000000003"},
        {[](std::uint8_t *d, std::size_t s) { UTIL1_strcatNum8Hex(d, s, 10); }, "0A"},
        {[](std::uint8_t *d, std::size_t s) { UTIL1_strcatNum8Hex(d, s, 0xFF); }, "FF"},
        {[](std::uint8_t *d, std::size_t s) { UTIL1_strcatNum16Hex(d, s, 255); }, "00FF"},
        {[](std::uint8_t *d, std::size_t s) { UTIL1_strcatNum16Hex(d, s, 0xABCD); }, "ABCD"},
        {[](std::uint8_t *d, std::size_t s) { UTIL1_strcatNum32Hex(d, s, 0); }, "00000000"},
        {[](std::uint8_t *d, std::size_t s) { UTIL1_strcatNum32Hex(d, s, 0x1FFFF0A9u); }, "1FFFF0A9"},
        {[](std::uint8_t *d, std::size_t s) { UTIL1_strcatNum32Hex(d, s, 0xDEADBEEFu); }, "DEADBEEF"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.appended);
        // No expectAt is passed, so each size expects the leading characters of the combined text.
        CheckAllSizes("0x", c.op, std::string("0x") + c.appended);
    }
}

TEST(StrcatNum, HexMatchesPrintfForAllBytes) {
    for (unsigned v = 0; v < 256; v++) {
        // Three bytes fit two hex digits and the terminator exactly, so a converter that writes
        // more breaks the canary.
        GuardedBuffer b(3);
        UTIL1_strcatNum8Hex(b.data(), 3, (uint8_t)v);
        char expect[3];
        // Two uppercase digits with a leading zero are the expected form: 10 must give "0A".
        std::snprintf(expect, sizeof(expect), "%02X", v);
        EXPECT_EQ(b.str(), expect);
        EXPECT_TRUE(b.intact());
    }
}

TEST(StrMacros, StandardBehaviour) {
    const std::uint8_t a[] = "help";
    EXPECT_EQ(UTIL1_strcmp(a, "help"), 0);
    // Only inequality is checked, so the sign of the result is left open.
    EXPECT_NE(UTIL1_strcmp(a, "hel"), 0);
    // The limit of 3 stops before the 'p', so the longer text still counts as equal.
    EXPECT_EQ(UTIL1_strncmp(a, "hel", 3), 0);
    EXPECT_EQ(UTIL1_strlen(a), 4u);
}

}  // namespace
