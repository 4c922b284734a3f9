// Execution contexts of the host port: each task runs on its own host stack in the one host thread
// and hands the processor over with a plain register switch, as PendSV does on the chip.
#ifndef PORT_HOST_FIBER_H
#define PORT_HOST_FIBER_H

#include <cstddef>

struct PortFiber;

// A new context that runs entry(arg) once switched to; entry must never return. Null when the
// host gives no memory for its stack.
PortFiber *portFiberCreate(void (*entry)(void *), void *arg);
// The context of the code running now (the thread's own stack before the first switch).
PortFiber *portFiberCurrent();
// Saves the running context and continues next where it left off (or at its entry).
void portFiberSwitch(PortFiber *next);

#endif
