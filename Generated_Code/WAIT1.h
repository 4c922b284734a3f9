// Busy waits counted in core cycles at 48 MHz. They spin without yielding or masking interrupts,
// so interrupts stretch them; usable before the scheduler runs.
#ifndef WAIT1_H
#define WAIT1_H

#include "Cpu.h"
#include "PE_Types.h"

#define WAIT1_INSTR_CLOCK_HZ CPU_CORE_CLK_HZ

#define WAIT1_NofCyclesMs(ms, hz) ((ms) * ((hz) / 1000))
#define WAIT1_NofCyclesUs(us, hz) ((us) * ((hz) / 1000 / 1000))
#define WAIT1_WAIT_C(cycles) ((cycles) <= 10 ? WAIT1_Wait10Cycles() : WAIT1_WaitCycles((uint16_t)(cycles)))
#define WAIT1_Waitus(us)                                                          \
    do {                                                                          \
        if ((us) / 1000 != 0) {                                                   \
            WAIT1_Waitms((uint16_t)((us) / 1000));                                \
        }                                                                         \
        if (WAIT1_NofCyclesUs(((us) % 1000), WAIT1_INSTR_CLOCK_HZ) != 0) {        \
            WAIT1_WAIT_C(WAIT1_NofCyclesUs(((us) % 1000), WAIT1_INSTR_CLOCK_HZ)); \
        }                                                                         \
    } while (0)

void WAIT1_Init(void);
void WAIT1_Wait10Cycles(void);
void WAIT1_Wait100Cycles(void);
// More than 100 cycles left: 100-cycle units; then 10-cycle units while more than 10 are left.
void WAIT1_WaitCycles(uint16_t cycles);
// In pieces of at most 60000 cycles.
void WAIT1_WaitLongCycles(uint32_t cycles);
// ms times one millisecond (48000 cycles); 0 returns at once.
void WAIT1_Waitms(uint16_t ms);

#endif
