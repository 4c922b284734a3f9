// WAIT1's busy waits on the simulated board: one call spends what the chip's 100- and 10-cycle
// steps add up to, and events due inside run at their time.
#include <gtest/gtest.h>

#include "Cpu.h"
#include "WAIT1.h"
#include "core/clock.h"
#include "core/machine.h"
#include "sim/cpu.h"
#include "sim/time.h"

namespace {

// The chip's steps, one call each (how the wait ran before it took one step).
void steppedWait(uint32_t cycles, uint32_t rounds) {
    for (uint32_t r = 0; r < rounds; ++r) {
        uint32_t left = cycles;
        for (; left > 100; left -= 100) {
            Cpu_Delay100Cycles();
        }
        for (; left > 10; left -= 10) {
            Cpu_Delay10Cycles();
        }
    }
}

class BusyWait : public ::testing::Test {
  protected:
    void SetUp() override {
        sim::reset_machine();
        sim::set_pacing(sim::Pacing::Fast);
    }
};

struct Wait {
    uint32_t cycles;
    uint32_t rounds;
};

constexpr Wait kWaits[] = {{0, 1},     {10, 1},    {11, 1},    {20, 3},    {100, 1},    {101, 1},
                           {110, 1},   {111, 7},   {2400, 1},  {47999, 1}, {48000, 10}, {48001, 2},
                           {60000, 3}, {65535, 1}, {12345, 0}, {7, 1000}};

TEST_F(BusyWait, OneCallSpendsWhatTheStepsAddUpTo) {
    for (const Wait &w : kWaits) {
        // From an odd start, so the fractions of a nanosecond carried over count as well.
        sim::spend_cycles(7);
        const sim::Nanos t0 = sim::now();
        steppedWait(w.cycles, w.rounds);
        const sim::Nanos stepped = sim::now() - t0;
        sim::reset_machine();
        sim::spend_cycles(7);
        Cpu_DelayCycles(w.cycles, w.rounds);
        EXPECT_EQ(sim::now() - t0, stepped) << w.cycles << " cycles, " << w.rounds << " rounds";
        sim::reset_machine();
    }
}

TEST_F(BusyWait, WaitmIsMillisecondsOfTheSteps) {
    WAIT1_Waitms(10);
    // 479 steps of 100 and 9 of 10 per millisecond, at 48 MHz.
    EXPECT_EQ(sim::now(), 10u * 47990u * 1000u / 48u);
    sim::reset_machine();
    WAIT1_WaitLongCycles(130000);
    // Two pieces of 60000 (59990 each) and 10000 (9990).
    EXPECT_EQ(sim::now(), (2u * 59990u + 9990u) * 1000u / 48u);
}

sim::Nanos g_ranAt = 0;
sim::Nanos g_handlerEnd = 0;
sim::Nanos g_handlerNs = 0;

void slowHandler() {
    sim::spend_ns(g_handlerNs);
    g_handlerEnd = sim::now();
}

struct Inside {
    unsigned waitMs;
    sim::Nanos eventAt;
    sim::Nanos handlerNs;
};

// Inside the wait, past the wait's own end, and at its very end.
constexpr Inside kInside[] = {{5, 2 * sim::kMs + 123, 300 * sim::kUs},
                              {1, 900 * sim::kUs, 300 * sim::kUs},
                              {1, 47990u * 1000u / 48u, 50 * sim::kUs},
                              {2, 1 * sim::kMs, 0}};

// The handler an event raises runs at once inside the event, at the event's time; its time comes
// on top of the wait's, which never ends before its full count and never moves time back.
TEST_F(BusyWait, AnInterruptInsideRunsAtItsTimeAndStretchesTheWait) {
    for (const Inside &c : kInside) {
        sim::reset_machine();
        sim::irq_attach(sim::Irq::Spi0, slowHandler);
        g_ranAt = 0;
        g_handlerNs = c.handlerNs;
        sim::schedule_at(c.eventAt, [] {
            g_ranAt = sim::now();
            sim::irq_set_pending(sim::Irq::Spi0);
        });
        WAIT1_Waitms(c.waitMs);
        EXPECT_EQ(g_ranAt, c.eventAt) << c.waitMs << " ms";
        EXPECT_EQ(g_handlerEnd, c.eventAt + c.handlerNs) << c.waitMs << " ms";
        EXPECT_EQ(sim::now(), c.waitMs * 47990u * 1000u / 48u + c.handlerNs) << c.waitMs << " ms";
    }
}

}  // namespace
