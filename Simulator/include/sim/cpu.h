// The one-CPU model: who holds the processor, interrupt masking and pending interrupts, and
// where firmware time passes. Each function names the Cortex-M0+ behaviour it stands for.
#ifndef SIM_CPU_H
#define SIM_CPU_H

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

// Time passes in the running context, as if it executed for ns. Events that fall due run at their
// time; unmasked interrupts are taken in between and stretch the wait (their own time is extra).
void spend_ns(Nanos ns);
// Core cycles at 48 MHz; fractions of a nanosecond are carried over between calls.
void spend_cycles(std::uint64_t cycles);
// One board-layer call's cost.
inline void board_call() { spend_ns(kBoardCallNs); }

// NVIC: a handler per line, its pending bit and PRIMASK. Setting a bit pending while unmasked and
// in thread mode takes the interrupt at once, as does clearing PRIMASK with one pending.
void irq_attach(Irq irq, IrqHandler handler);
void irq_set_pending(Irq irq);
void irq_clear_pending(Irq irq);
bool irq_is_pending(Irq irq);
std::uint32_t primask_get();            // 1 while interrupts are masked
void primask_set(std::uint32_t value);  // 0 unmasks and takes what is pending
bool in_handler();                      // IPSR != 0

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
