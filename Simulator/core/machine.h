// Simulator-internal control of the run around the clock and the CPU: exit handling, the monitor's
// state report, and a fresh machine for tests. Not part of the door the board layer uses (that is
// Simulator/include/sim/).
#ifndef SIM_CORE_MACHINE_H
#define SIM_CORE_MACHINE_H

#include <atomic>
#include <functional>
#include <string>

#include "sim/cpu.h"

namespace sim {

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
// The machine's step: ends the run here if an exit was requested. Inline: the CPU checks at
// every step of time (detail::g_exit_request, sim/cpu.h).
inline void check_exit_request() {
    int status = detail::g_exit_request.load(std::memory_order_relaxed);
    if (__builtin_expect(status >= 0, 0)) {
        sim::exit(status);
    }
}
// Blocks until fd is readable (or at its end); ends the run there if an exit is requested meanwhile.
void wait_readable(int fd);

// Lines printed by the monitor's state key.
void add_state_printer(std::function<void(std::string &out)> printer);
std::string state_report();

// Resets time, events, the interrupt controller, the exit handlers and state printers (for tests
// that build a fresh machine).
void reset_machine();

}  // namespace sim

#endif
