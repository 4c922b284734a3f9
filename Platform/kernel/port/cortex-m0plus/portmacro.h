// Kernel port for the KL25Z's Cortex-M0+: SysTick tick, PendSV switches, PRIMASK critical
// sections. A task's whole context lives on its own stack, so the control block needs nothing.
#ifndef PORTMACRO_H
#define PORTMACRO_H

#include <stdint.h>

#define portTASK_CONTEXT uint8_t

// The saved context as a debugger finds it at pxTopOfStack (port_frame.h): r4-r11, then the
// processor's frame; 16 is xPSR.
#define portSAVED_CONTEXT_WORDS 16U
#define portSAVED_CONTEXT_REGS \
    { 4, 5, 6, 7, 8, 9, 10, 11, 0, 1, 2, 3, 12, 14, 15, 16 }

// Critical sections: the kernel takes one on every call, so they are inline. The nesting depth
// and the PRIMASK found on the outermost entry (port.cpp) let a section entered with interrupts
// already masked (before the scheduler starts, or in a handler) leave them masked.
namespace m0port {
extern uint32_t criticalNesting;
extern uint32_t savedPrimask;

[[gnu::always_inline]] inline uint32_t primaskSaveAndDisable() {
    uint32_t pm;
    __asm volatile("mrs %0, primask\n\tcpsid i" : "=r"(pm)::"memory");
    return pm;
}

[[gnu::always_inline]] inline void primaskRestore(uint32_t pm) {
    __asm volatile("msr primask, %0" ::"r"(pm) : "memory");
}

[[gnu::always_inline]] inline void enterCritical() {
    const uint32_t pm = primaskSaveAndDisable();
    if (criticalNesting == 0) {
        savedPrimask = pm;
    }
    ++criticalNesting;
}

[[gnu::always_inline]] inline void exitCritical() {
    if (criticalNesting == 0) {
        return;
    }
    --criticalNesting;
    if (criticalNesting == 0) {
        primaskRestore(savedPrimask);
    }
}
}  // namespace m0port

#define portENTER_CRITICAL() m0port::enterCritical()
#define portEXIT_CRITICAL() m0port::exitCritical()
#define portMASK_INTERRUPTS() m0port::primaskSaveAndDisable()
#define portUNMASK_INTERRUPTS(saved) m0port::primaskRestore(saved)

#endif
