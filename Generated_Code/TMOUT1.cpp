// TMOUT1: tick-driven timeout counters, guarded against the tick by the CS1 critical section.
#include "TMOUT1.h"

#include "CS1.h"

namespace {

// Ticks left in each slot. A handle is the index into this array and TMOUT1_FreeCounters alike;
// after start-up both are touched under CS1, because TMOUT1_AddTick runs in interrupt context.
TMOUT1_CounterType TMOUT1_Counters[TMOUT1_NOF_COUNTERS];
bool TMOUT1_FreeCounters[TMOUT1_NOF_COUNTERS];

// Handles outside the pool are treated like TMOUT1_OUT_OF_HANDLE rather than used as an index.
bool IsPoolHandle(TMOUT1_CounterHandle handle) { return handle < TMOUT1_NOF_COUNTERS; }

}  // namespace

void TMOUT1_Init(void) {
    for (int i = 0; i < TMOUT1_NOF_COUNTERS; i++) {
        TMOUT1_Counters[i] = 0;
        TMOUT1_FreeCounters[i] = TRUE;
    }
}

TMOUT1_CounterHandle TMOUT1_GetCounter(TMOUT1_CounterType nofTicks) {
    CS1_CriticalVariable();
    TMOUT1_CounterHandle handle = TMOUT1_OUT_OF_HANDLE;
    if (nofTicks == 0) {
        nofTicks = 1;  // expires at the next tick
    }
    CS1_EnterCritical();
    // Search and claim share one critical section, so two callers cannot take the same slot.
    for (uint8_t i = 0; i < TMOUT1_NOF_COUNTERS; i++) {
        if (TMOUT1_FreeCounters[i]) {
            TMOUT1_FreeCounters[i] = FALSE;
            TMOUT1_Counters[i] = nofTicks;
            handle = i;
            break;
        }
    }
    CS1_ExitCritical();
    return handle;
}

bool TMOUT1_CounterExpired(TMOUT1_CounterHandle handle) {
    CS1_CriticalVariable();
    // Reporting expired lets a wait loop end at once when no counter was free.
    if (!IsPoolHandle(handle)) {
        return TRUE;
    }
    CS1_EnterCritical();
    bool expired = TMOUT1_Counters[handle] == 0;
    CS1_ExitCritical();
    return expired;
}

void TMOUT1_LeaveCounter(TMOUT1_CounterHandle handle) {
    CS1_CriticalVariable();
    if (!IsPoolHandle(handle)) {
        return;
    }
    CS1_EnterCritical();
    // Zero leaves TMOUT1_AddTick nothing to count down in a free slot.
    TMOUT1_Counters[handle] = 0;
    TMOUT1_FreeCounters[handle] = TRUE;
    CS1_ExitCritical();
}

void TMOUT1_AddTick(void) {
    CS1_CriticalVariable();
    CS1_EnterCritical();
    for (int i = 0; i < TMOUT1_NOF_COUNTERS; i++) {
        // Stopping at 0 keeps a counter expired instead of wrapping to 0xFFFFFFFF; loaded with 3,
        // it expires on the third tick.
        if (TMOUT1_Counters[i] != 0) {
            TMOUT1_Counters[i]--;
        }
    }
    CS1_ExitCritical();
}
