// The 64-character rings of the serial driver, checked off the chip.
#include <gtest/gtest.h>

#include "board_ring.h"

using board::ByteRing;

TEST(ByteRing, KeepsOrderAcrossTheWrap) {
    ByteRing<64> r;
    board::ringReset(r);
    // Both counters wrap at 256 in step, so the comparison holds through all 1000 characters.
    // Since 50 does not divide 64, the wrap falls at a different place from round to round; in the
    // second it comes after 14 characters.
    uint8_t next = 0;
    uint8_t expect = 0;
    // 1000 characters through a ring that never holds more than 50: the index wraps many times.
    for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 50; ++i) {
            ASSERT_TRUE(board::ringPut(r, next++));
        }
        EXPECT_EQ(board::ringCount(r), 50u);
        for (int i = 0; i < 50; ++i) {
            uint8_t c = 0;
            ASSERT_TRUE(board::ringGet(r, &c));
            EXPECT_EQ(c, expect++);
        }
    }
    EXPECT_EQ(board::ringCount(r), 0u);
}

TEST(ByteRing, FullAtSixtyFourAndTheSixtyFifthIsRefused) {
    ByteRing<64> r;
    board::ringReset(r);
    for (int i = 0; i < 64; ++i) {
        ASSERT_TRUE(board::ringPut(r, static_cast<uint8_t>(i)));
    }
    // All 64 places are usable: none is kept empty to tell a full ring from an empty one.
    EXPECT_FALSE(board::ringPut(r, 0xEE));
    EXPECT_EQ(board::ringCount(r), 64u);
    uint8_t c = 0;
    ASSERT_TRUE(board::ringGet(r, &c));
    EXPECT_EQ(c, 0u);  // the refused character did not overwrite the oldest
    // 0x40 is 64, the next value after 0 to 63, so the loop below can check one unbroken run from
    // 1 to 64.
    EXPECT_TRUE(board::ringPut(r, 0x40));
    for (int i = 1; i <= 64; ++i) {
        ASSERT_TRUE(board::ringGet(r, &c));
        EXPECT_EQ(c, static_cast<uint8_t>(i)) << i;
    }
}

TEST(ByteRing, EmptyGetLeavesTheCharacterAlone) {
    ByteRing<64> r;
    board::ringReset(r);
    uint8_t c = 0x5A;
    EXPECT_FALSE(board::ringGet(r, &c));
    EXPECT_EQ(c, 0x5A);
}

TEST(ByteRing, OddSizesWrapToo) {
    // 5 is not a power of two, so a bit mask could not wrap the index. Two characters per round
    // also make some pairs straddle the end.
    ByteRing<5> r;
    board::ringReset(r);
    uint8_t c = 0;
    for (int i = 0; i < 23; ++i) {
        ASSERT_TRUE(board::ringPut(r, static_cast<uint8_t>(i)));
        ASSERT_TRUE(board::ringPut(r, static_cast<uint8_t>(i + 100)));
        ASSERT_TRUE(board::ringGet(r, &c));
        ASSERT_TRUE(board::ringGet(r, &c));
        EXPECT_EQ(c, static_cast<uint8_t>(i + 100));
        // The stored index itself must stay in range; a free-running count would fail here.
        EXPECT_LT(r.head, 5u);
    }
}
