// Critical section on PRIMASK: enter saves the mask in the caller's one-byte cpuSR and masks
// interrupts, exit restores it, so the pair nests and may be used inside interrupt handlers.
#ifndef CS1_H
#define CS1_H

#include "PE_Types.h"

uint8_t CS1_SaveAndDisable(void);
void CS1_Restore(uint8_t saved);

#define CS1_CriticalVariable() uint8_t cpuSR
#define CS1_EnterCritical()           \
    do {                              \
        cpuSR = CS1_SaveAndDisable(); \
    } while (0)
#define CS1_ExitCritical()  \
    do {                    \
        CS1_Restore(cpuSR); \
    } while (0)

#endif
