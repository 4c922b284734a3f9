// Critical section on the simulated PRIMASK.
#include "CS1.h"

#include "sim/cpu.h"

uint8_t CS1_SaveAndDisable(void) {
    sim::board_call();
    uint8_t saved = static_cast<uint8_t>(sim::primask_get());
    sim::primask_set(1);
    return saved;
}

void CS1_Restore(uint8_t saved) { sim::primask_set(saved); }
