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

#endif
