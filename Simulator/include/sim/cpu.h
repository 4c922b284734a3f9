// The one-CPU model: who holds the processor, interrupt masking and pending interrupts, and
// where firmware time passes. Each function names the Cortex-M0+ behaviour it stands for.
#ifndef SIM_CPU_H
#define SIM_CPU_H

#include <atomic>
#include <cstdint>

#include "sim/time.h"

namespace sim {

// Interrupt lines of the simulated chip. PendSV is taken only when no other handler runs.
enum class Irq : int { SysTick = 0, Uart0, Spi0, I2c1, PendSV, Count };

using IrqHandler = void (*)();

constexpr std::uint32_t kCoreHz = 48000000;
// Fixed cost of one call into the board layer (a pin access, a critical section), so that every
// polling loop moves time forward.
constexpr Nanos kBoardCallNs = 100;

// The CPU's hot state and the steps taken out of line, for the inline functions below (the board
// layer calls them several times per byte it moves).
namespace detail {
struct Lines {
    std::uint32_t pending = 0;
    std::uint32_t primask = 0;
    int depth = 0;  // handler nesting, 0 in thread mode
    IrqHandler handlers[static_cast<int>(Irq::Count)] = {};
};
extern Lines g_lines;
extern std::atomic<int> g_exit_request;  // -1, or the status a run is asked to end with
void take_pending_now();
void spend_ns_stepwise(Nanos ns);
inline void take_pending() {
    if (__builtin_expect(g_lines.pending != 0, 0)) {
        take_pending_now();
    }
}
}  // namespace detail

// Time passes in the running context, as if it executed for ns. Events that fall due run at their
// time; unmasked interrupts are taken in between and stretch the wait (their own time is extra).
inline void spend_ns(Nanos ns) {
    auto &t = detail::g_time;
    const Nanos end = t.now + ns;
    if (__builtin_expect(end < t.quiet_until && detail::g_exit_request.load(std::memory_order_relaxed) < 0, 1)) {
        t.now = end;
        detail::take_pending();
        return;
    }
    detail::spend_ns_stepwise(ns);
}
// True when spending ns from now would pass no event, no host input and no pacing: the time of
// a run of steps can then be charged in one.
inline bool quiet_for(Nanos ns) {
    return detail::g_time.now + ns < detail::g_time.quiet_until &&
           detail::g_exit_request.load(std::memory_order_relaxed) < 0;
}
// Core cycles at 48 MHz; fractions of a nanosecond are carried over between calls.
void spend_cycles(std::uint64_t cycles);
// One board-layer call's cost.
inline void board_call() { spend_ns(kBoardCallNs); }

// NVIC: a handler per line, its pending bit and PRIMASK. Setting a bit pending while unmasked and
// in thread mode takes the interrupt at once, as does clearing PRIMASK with one pending.
inline void irq_attach(Irq irq, IrqHandler handler) { detail::g_lines.handlers[static_cast<int>(irq)] = handler; }
inline void irq_set_pending(Irq irq) {
    detail::g_lines.pending |= 1u << static_cast<int>(irq);
    detail::take_pending();
}
inline void irq_clear_pending(Irq irq) { detail::g_lines.pending &= ~(1u << static_cast<int>(irq)); }
inline bool irq_is_pending(Irq irq) { return (detail::g_lines.pending & (1u << static_cast<int>(irq))) != 0; }
// 1 while interrupts are masked.
inline std::uint32_t primask_get() { return detail::g_lines.primask; }
// 0 unmasks and takes what is pending.
inline void primask_set(std::uint32_t value) {
    detail::g_lines.primask = value ? 1u : 0u;
    if (value == 0) {
        detail::take_pending();
    }
}
inline bool in_handler() { return detail::g_lines.depth != 0; }  // IPSR != 0

// WFI: the idle CPU waits for the next event (fast pacing jumps, real-time pacing sleeps).
void wait_for_interrupt();

// The firmware stopped for good (a fatal hook). Reported on stderr; the simulator exits with 3.
[[noreturn]] void halt(const char *why);

// Ends the simulation with an exit status (tests and the monitor's quit).
[[noreturn]] void exit(int status);

// Called by the kernel port when a new context starts running in thread mode (a task's first
// instruction): handler depth 0, PRIMASK clear.
void enter_thread_mode();

}  // namespace sim

#endif
