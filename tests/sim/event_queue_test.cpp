// The event queue behind virtual time: closures and plain calls in one order (time, then the
// order of scheduling), cancelling either kind, and slots used again after their event ran.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/machine.h"
#include "sim/cpu.h"
#include "sim/time.h"

namespace {

std::string g_trace;

void mark(void *ctx) { g_trace += *static_cast<const char *>(ctx); }

const char kA = 'A', kB = 'B', kC = 'C', kD = 'D';

struct Queue : ::testing::Test {
    Queue() {
        sim::reset_machine();
        g_trace.clear();
    }
    void run_to(sim::Nanos t) { sim::spend_ns(t - sim::now()); }
};

TEST_F(Queue, ClosuresAndCallsRunByTimeThenByScheduling) {
    struct Step {
        sim::Nanos at;
        bool plain;
        char name;
    };
    // Equal times in both kinds, earlier ones scheduled later.
    const std::vector<Step> steps = {{300, true, 'A'}, {100, false, 'b'}, {300, false, 'c'}, {100, true, 'B'},
                                     {200, true, 'C'}, {300, true, 'D'},  {200, false, 'e'}};
    static char names[8];
    for (std::size_t i = 0; i < steps.size(); ++i) {
        names[i] = steps[i].name;
        if (steps[i].plain) {
            sim::schedule_call_at(steps[i].at, mark, &names[i]);
        } else {
            const char n = steps[i].name;
            sim::schedule_at(steps[i].at, [n] { g_trace += n; });
        }
    }
    run_to(250);
    EXPECT_EQ(g_trace, "bBCe");
    run_to(1000);
    EXPECT_EQ(g_trace, "bBCeAcD");
}

TEST_F(Queue, CancelRemovesEitherKindOnly) {
    sim::EventId a = sim::schedule_call_in(10, mark, const_cast<char *>(&kA));
    sim::EventId b = sim::schedule_in(20, [] { g_trace += 'b'; });
    sim::schedule_call_in(30, mark, const_cast<char *>(&kC));
    sim::schedule_in(40, [] { g_trace += 'd'; });
    sim::cancel(b);
    sim::cancel(a);
    sim::cancel(a);       // already gone
    sim::cancel(987654);  // never was
    run_to(100);
    EXPECT_EQ(g_trace, "Cd");
}

// An event that schedules the next one reuses the slot it leaves, in both kinds, for many rounds.
TEST_F(Queue, SlotsAreUsedAgainAsEventsRun) {
    static int left = 1000;
    left = 1000;
    struct Chain {
        static void next(void *ctx) {
            g_trace += *static_cast<const char *>(ctx);
            if (--left > 0) {
                if (left % 2 == 0) {
                    sim::schedule_call_in(7, next, const_cast<char *>(&kB));
                } else {
                    sim::schedule_in(7, [] { next(const_cast<char *>(&kD)); });
                }
            }
        }
    };
    sim::schedule_call_in(7, Chain::next, const_cast<char *>(&kA));
    run_to(7 * 1000 + 1);
    ASSERT_EQ(g_trace.size(), 1000u);
    EXPECT_EQ(g_trace.substr(0, 5), "ADBDB");
    EXPECT_EQ(sim::now(), 7u * 1000 + 1);
    EXPECT_EQ(g_trace.find_first_not_of("ABD"), std::string::npos);
}

}  // namespace
