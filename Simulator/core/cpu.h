// The simulator's own control of the one-CPU model: its counters and the host input it polls.
// The door the board layer uses is sim/cpu.h.
#ifndef SIM_CORE_CPU_H
#define SIM_CORE_CPU_H

#include <cstdint>
#include <functional>

namespace sim {

// Real-time pacing: a source of host input may wake the idle CPU. poll() is called by the CPU loop
// whenever time passes or the CPU idles (wake it with wake_idle() from core/clock.h).
void set_input_poll(std::function<void()> poll);
// While a debugger holds the machine, host input is still taken (the monitor keys work).
void poll_host_input();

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
