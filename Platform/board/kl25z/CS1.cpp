// Critical section on the Cortex-M0+ PRIMASK: the saved mask is the caller's, so the pair nests
// and works inside interrupt handlers.
#include "CS1.h"

uint8_t CS1_SaveAndDisable(void) {
    uint32_t pm;
    __asm volatile("mrs %0, primask\n\tcpsid i" : "=r"(pm)::"memory");
    return static_cast<uint8_t>(pm);
}

void CS1_Restore(uint8_t saved) {
    const uint32_t pm = saved;
    __asm volatile("msr primask, %0" ::"r"(pm) : "memory");
}
