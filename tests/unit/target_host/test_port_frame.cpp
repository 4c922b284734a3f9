// The Cortex-M0+ port's first task frame, as data: the layout PendSV and the first-task start
// unwind (r4-r11, then the processor's r0-r3, r12, lr, pc, xPSR).
#include <gtest/gtest.h>

#include "port/cortex-m0plus/port_frame.h"

using namespace m0port;

TEST(PortFrame, LayoutMatchesTheSaveOrder) {
    EXPECT_EQ(kFrameWords, 16u);
    EXPECT_EQ(kR4, 0u);
    EXPECT_EQ(kR8, 4u);  // second stmia of PendSV: r8-r11 through r4-r7
    EXPECT_EQ(kR11, 7u);
    EXPECT_EQ(kR0 * 4u, kSoftwareFrameBytes);  // the processor's frame starts above r4-r11
    EXPECT_EQ((kXPSR - kR0 + 1u) * 4u, kHardwareFrameBytes);
    EXPECT_EQ(kR12, 12u);
    EXPECT_EQ(kLR, 13u);
    EXPECT_EQ(kPC, 14u);
    EXPECT_EQ(kXPSR, 15u);
}

TEST(PortFrame, FirstFrameOfATask) {
    uint32_t frame[kFrameWords + 2];
    for (uint32_t &w : frame) {
        w = 0xA5A5A5A5u;
    }
    fillFirstFrame(frame + 1, 0x00001235u, 0x1FFFF800u, 0x00000401u);
    EXPECT_EQ(frame[0], 0xA5A5A5A5u);                // nothing written below the frame
    EXPECT_EQ(frame[kFrameWords + 1], 0xA5A5A5A5u);  // nor above it
    const uint32_t *f = frame + 1;
    EXPECT_EQ(f[kXPSR], 0x01000000u);  // Thumb bit, no exception number
    EXPECT_EQ(f[kPC], 0x00001234u);    // entry without the Thumb bit
    EXPECT_EQ(f[kLR] & 1u, 1u);        // a return leads to Thumb code
    EXPECT_EQ(f[kLR] & ~1u, 0x00000400u);
    EXPECT_EQ(f[kR0], 0x1FFFF800u);  // the task's parameter
    for (uint32_t i : {kR4, kR5, kR6, kR7, kR8, kR9, kR10, kR11, kR1, kR2, kR3, kR12}) {
        EXPECT_EQ(f[i], 0u) << i;
    }
}

TEST(PortFrame, ExceptionReturnToThreadModeOnTheProcessStack) {
    // ARMv6-M EXC_RETURN: 0xFFFFFFFD returns to thread mode and restores from PSP.
    EXPECT_EQ(kExcReturnThreadPsp, 0xFFFFFFFDu);
    EXPECT_EQ(kExcReturnThreadPsp & 0xFu, 0xDu);
}
