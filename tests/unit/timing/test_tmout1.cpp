// TMOUT1 counter pool driven by direct calls of its tick.
#include <gtest/gtest.h>

#include "TMOUT1.h"

namespace {

// Takes counters from the pool, ticks them by hand and checks at which tick they expire. SetUp
// resets the pool before each test of this fixture, so the first counter taken has handle 0
// whatever an earlier test left taken. The parameterised suite does not derive from the fixture
// and makes the same reset itself.
class Tmout1 : public ::testing::Test {
  protected:
    void SetUp() override { TMOUT1_Init(); }
};

TEST_F(Tmout1, HandlesComeLowestFirstAndRunOut) {
    TMOUT1_CounterHandle a = TMOUT1_GetCounter(5);
    TMOUT1_CounterHandle b = TMOUT1_GetCounter(5);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    // The pool holds two counters, so the third request gets no handle.
    EXPECT_EQ(TMOUT1_GetCounter(5), TMOUT1_OUT_OF_HANDLE);
    TMOUT1_LeaveCounter(a);
    // Counter 1 is still taken; the freed slot 0 is handed out again.
    EXPECT_EQ(TMOUT1_GetCounter(7), 0);
    TMOUT1_LeaveCounter(0);
    TMOUT1_LeaveCounter(1);
}

TEST_F(Tmout1, OutOfHandleIsExpiredAndIgnored) {
    TMOUT1_CounterHandle a = TMOUT1_GetCounter(3);
    TMOUT1_CounterHandle b = TMOUT1_GetCounter(3);
    // A caller that got no counter and waits for expiry therefore stops at once instead of waiting
    // forever.
    EXPECT_TRUE(TMOUT1_CounterExpired(TMOUT1_OUT_OF_HANDLE));
    TMOUT1_LeaveCounter(TMOUT1_OUT_OF_HANDLE);
    // Neither taken counter was freed by it.
    EXPECT_EQ(TMOUT1_GetCounter(3), TMOUT1_OUT_OF_HANDLE);
    EXPECT_FALSE(TMOUT1_CounterExpired(a));
    EXPECT_FALSE(TMOUT1_CounterExpired(b));
}

TEST_F(Tmout1, HandlesOutsideThePoolAreTreatedAsNone) {
    // 2 is the first number past the two valid handles, 0 and 1.
    for (unsigned h : {2u, 3u, 0x7Fu, 0xFEu}) {
        EXPECT_TRUE(TMOUT1_CounterExpired((TMOUT1_CounterHandle)h));
        TMOUT1_LeaveCounter((TMOUT1_CounterHandle)h);
    }
    EXPECT_EQ(TMOUT1_GetCounter(1), 0);
}

class Tmout1Ticks : public ::testing::TestWithParam<TMOUT1_CounterType> {};

TEST_P(Tmout1Ticks, ExpiresAtTheNthTickNotBefore) {
    TMOUT1_Init();
    const TMOUT1_CounterType n = GetParam();
    // A count of 0 behaves like 1: the counter is not expired when taken and expires at the first
    // tick.
    const TMOUT1_CounterType effective = n == 0 ? 1 : n;
    TMOUT1_CounterHandle h = TMOUT1_GetCounter(n);
    ASSERT_EQ(h, 0);
    for (TMOUT1_CounterType i = 1; i < effective; i++) {
        TMOUT1_AddTick();
        ASSERT_FALSE(TMOUT1_CounterExpired(h)) << "after tick " << i;
    }
    // For counts 0 and 1 the loop above does not run, which makes this the only check before
    // expiry.
    EXPECT_FALSE(TMOUT1_CounterExpired(h)) << "before the last tick";
    TMOUT1_AddTick();
    EXPECT_TRUE(TMOUT1_CounterExpired(h));
    for (int i = 0; i < 3; i++) {
        TMOUT1_AddTick();
        EXPECT_TRUE(TMOUT1_CounterExpired(h));  // stays at 0
    }
    TMOUT1_LeaveCounter(h);
}

INSTANTIATE_TEST_SUITE_P(Counts, Tmout1Ticks, ::testing::Values(0u, 1u, 2u, 10u, 50u, 1000u));

TEST_F(Tmout1, CountersRunIndependently) {
    TMOUT1_CounterHandle a = TMOUT1_GetCounter(2);
    TMOUT1_AddTick();
    // b starts one tick after a with the same count, so a reaches zero at the second tick and b at
    // the third.
    TMOUT1_CounterHandle b = TMOUT1_GetCounter(2);
    TMOUT1_AddTick();
    EXPECT_TRUE(TMOUT1_CounterExpired(a));
    EXPECT_FALSE(TMOUT1_CounterExpired(b));
    TMOUT1_AddTick();
    EXPECT_TRUE(TMOUT1_CounterExpired(b));
}

TEST_F(Tmout1, GivenBackCounterIsReloaded) {
    TMOUT1_CounterHandle a = TMOUT1_GetCounter(1);
    TMOUT1_AddTick();
    ASSERT_TRUE(TMOUT1_CounterExpired(a));
    TMOUT1_LeaveCounter(a);
    // The slot comes back with its old count at zero; it must start again from 3 and not appear
    // expired.
    TMOUT1_CounterHandle again = TMOUT1_GetCounter(3);
    EXPECT_EQ(again, a);
    EXPECT_FALSE(TMOUT1_CounterExpired(again));
    TMOUT1_AddTick();
    TMOUT1_AddTick();
    EXPECT_FALSE(TMOUT1_CounterExpired(again));
    TMOUT1_AddTick();
    EXPECT_TRUE(TMOUT1_CounterExpired(again));
}

TEST_F(Tmout1, TickWithNoCounterTakenChangesNothing) {
    for (int i = 0; i < 10; i++) {
        TMOUT1_AddTick();
    }
    // The ten earlier ticks must not shorten this count: after one more tick, one of its two is
    // still left.
    TMOUT1_CounterHandle a = TMOUT1_GetCounter(2);
    TMOUT1_AddTick();
    EXPECT_FALSE(TMOUT1_CounterExpired(a));
}

}  // namespace
