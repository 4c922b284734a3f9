// Kernel port for the simulated board: each task runs on its own host stack in the one host thread;
// switches happen only in the simulated PendSV.
#ifndef PORTMACRO_H
#define PORTMACRO_H

struct PortHostContext;
#define portTASK_CONTEXT struct PortHostContext *

// A task's registers live in its host context, not on its stack.
#define portSAVED_CONTEXT_WORDS 0U
#define portSAVED_CONTEXT_REGS \
    {}

#endif
