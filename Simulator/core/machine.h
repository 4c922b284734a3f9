// Simulator-internal control of the machine: pacing, exit handling, monitor hooks. Not part of the
// door the board layer uses (that is Simulator/include/sim/).
#ifndef SIM_CORE_MACHINE_H
#define SIM_CORE_MACHINE_H

#include <cstdint>
#include <functional>
#include <string>

#include "sim/time.h"

namespace sim {

enum class Pacing { Fast, RealTime };
void set_pacing(Pacing pacing);
Pacing pacing();

// Work done before the process ends (flush the console, save battery state, restore the terminal).
// Runs in reverse order of registration, once.
void at_exit(std::function<void()> fn);
void run_exit_handlers();
// An exit handler that failed (a state file not saved): a run that would end with 0 ends with
// status instead.
void fail_exit_status(int status);
// Ends the run with status at the machine's next step, as sim::exit does there. Safe from any
// thread (the signal thread); wakes an idle CPU and a blocked read through wait_readable.
void request_exit(int status);
// Blocks until fd is readable (or at its end); ends the run there if an exit is requested meanwhile.
void wait_readable(int fd);

// Real-time pacing: a source of host input may wake the idle CPU. poll() is called by the CPU loop
// whenever time passes or the CPU idles; wake_idle() may be called from any host thread.
void set_input_poll(std::function<void()> poll);
void wake_idle();

// While a debugger holds the machine: host input is still taken (the monitor keys work), and
// real-time pacing starts afresh when it runs on, so the halt is not made up by running ahead.
void poll_host_input();
void restart_pacing();

// Lines printed by the monitor's state key.
void add_state_printer(std::function<void(std::string &out)> printer);
std::string state_report();

// Counters of the one-CPU model.
struct CpuStats {
    std::uint64_t events_run = 0;
    std::uint64_t interrupts_taken = 0;
    std::uint64_t idle_jumps = 0;
};
const CpuStats &cpu_stats();

// Resets time, events and the interrupt controller (for tests that build a fresh machine).
void reset_machine();

}  // namespace sim

#endif
