// Running the real kernel inside a unit test: the scenario runs in a forked child (gtest
// EXPECT_EXIT) on a fresh simulated machine, in fast pacing, and ends with sim::exit().
#ifndef TESTS_KERNEL_HARNESS_H
#define TESTS_KERNEL_HARNESS_H

#include <cstdio>
#include <cstdlib>

#include "FreeRTOS.h"
#include "core/clock.h"
#include "core/machine.h"
#include "sim/cpu.h"
#include "task.h"

namespace kh {

// Fails the scenario: the message on stderr, exit status 1.
inline void check(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "CHECK FAILED: %s\n", what);
        sim::exit(1);
    }
}

// Ends the scenario successfully; the parent matches "PASS" on stderr.
[[noreturn]] inline void pass() {
    std::fprintf(stderr, "PASS\n");
    sim::exit(0);
}

// A fresh machine with interrupts masked, as after component initialisation.
inline void boot() {
    sim::reset_machine();
    sim::set_pacing(sim::Pacing::Fast);
    sim::primask_set(1);
}

// Ends the run after ms of virtual time, failing it (a scenario that never finishes).
inline void deadline(std::uint64_t ms) {
    sim::schedule_at(ms * sim::kMs, [] {
        std::fprintf(stderr, "CHECK FAILED: deadline passed\n");
        sim::exit(1);
    });
}

}  // namespace kh

#define KERNEL_SCENARIO(body) EXPECT_EXIT({ body; }, ::testing::ExitedWithCode(0), "PASS")

#endif
