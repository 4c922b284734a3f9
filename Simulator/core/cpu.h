// The simulator's own control of the one-CPU model: its counters and the host input it polls.
// The door the board layer uses is sim/cpu.h.
#ifndef SIM_CORE_CPU_H
#define SIM_CORE_CPU_H

#include <cstdint>
#include <functional>

#include "sim/time.h"

namespace sim {

// Real-time pacing: a source of host input may wake the idle CPU. poll() is called by the CPU loop
// whenever time passes or the CPU idles (wake it with wake_idle() from core/clock.h).
void set_input_poll(std::function<void()> poll);
// While a debugger holds the machine, host input is still taken (the monitor keys work).
void poll_host_input();

// The idle CPU's loop (wait_for_interrupt) would run an event due at `at` next, with nothing in
// between: fast pacing, no host input polled, no exit asked, no interrupt pending, no event due
// by then. A model about to schedule that event may take the step itself instead (idle_step_to):
// time moves to at and the step counts as the loop's, as if the event had been queued and run.
bool idle_step_is_next(Nanos at);
void idle_step_to(Nanos at);

struct CpuStats {
    std::uint64_t events_run = 0;
    std::uint64_t interrupts_taken = 0;
    std::uint64_t idle_jumps = 0;
};
const CpuStats &cpu_stats();

// No interrupt handlers, nothing pending, PRIMASK clear, counters zero.
void reset_cpu();

}  // namespace sim

#endif
