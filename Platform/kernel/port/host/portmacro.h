// Kernel port for the simulated board: each task runs on a host thread of which exactly one holds
// the simulated CPU; switches happen only in the simulated PendSV.
#ifndef PORTMACRO_H
#define PORTMACRO_H

struct PortHostContext;
#define portTASK_CONTEXT struct PortHostContext *

#endif
