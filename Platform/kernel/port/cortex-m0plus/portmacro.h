// Kernel port for the KL25Z's Cortex-M0+: SysTick tick, PendSV switches, PRIMASK critical
// sections. A task's whole context lives on its own stack, so the control block needs nothing.
#ifndef PORTMACRO_H
#define PORTMACRO_H

#include <stdint.h>

#define portTASK_CONTEXT uint8_t

#endif
