// TMOUT1: a small pool of tick-driven down-counters that bound the busy waits of the drivers.
// Safe against the tick interrupt; every operation may also be called from an interrupt.
#ifndef TMOUT1_H
#define TMOUT1_H

#include <stdint.h>

#include "PE_Types.h"

#define TMOUT1_NOF_COUNTERS 2
#define TMOUT1_TICK_PERIOD_MS (1000 / 100)
#define TMOUT1_OUT_OF_HANDLE 0xFFU

typedef uint32_t TMOUT1_CounterType;  // ticks
typedef uint8_t TMOUT1_CounterHandle;

// Makes every counter free and 0. Runs before interrupts are enabled.
void TMOUT1_Init(void);
// Takes the lowest free counter loaded with nofTicks (0 counts as 1); TMOUT1_OUT_OF_HANDLE when
// all are taken.
TMOUT1_CounterHandle TMOUT1_GetCounter(TMOUT1_CounterType nofTicks);
// TRUE once the counter has run out, and always for TMOUT1_OUT_OF_HANDLE.
bool TMOUT1_CounterExpired(TMOUT1_CounterHandle handle);
// Gives the counter back; TMOUT1_OUT_OF_HANDLE is ignored.
void TMOUT1_LeaveCounter(TMOUT1_CounterHandle handle);
// Counts every running counter down by one. Called from the tick hook (interrupt context).
void TMOUT1_AddTick(void);

#endif
