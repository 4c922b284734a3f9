// Critical section on PRIMASK: enter saves the mask in the caller's one-byte cpuSR and masks
// interrupts, exit restores it, so the pair nests and may be used inside interrupt handlers.
#ifndef CS1_H
#define CS1_H

#include "PE_Types.h"

#if defined(__ARM_ARCH_6M__)
// On the Cortex-M0+ the pair is two or three instructions: inline, since drivers take it per
// transfer.
inline uint8_t CS1_SaveAndDisable(void) {
    uint32_t pm;
    __asm volatile("mrs %0, primask\n\tcpsid i" : "=r"(pm)::"memory");
    return static_cast<uint8_t>(pm);
}

inline void CS1_Restore(uint8_t saved) {
    const uint32_t pm = saved;
    __asm volatile("msr primask, %0" ::"r"(pm) : "memory");
}
#else
uint8_t CS1_SaveAndDisable(void);
void CS1_Restore(uint8_t saved);
#endif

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
