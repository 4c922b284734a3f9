// Busy waits built from the board's 10- and 100-cycle primitives.
#include "WAIT1.h"

void WAIT1_Init(void) {}

void WAIT1_Wait10Cycles(void) { Cpu_Delay10Cycles(); }

void WAIT1_Wait100Cycles(void) { Cpu_Delay100Cycles(); }

void WAIT1_WaitCycles(uint16_t cycles) {
    uint32_t left = cycles;
    while (left > 100) {
        WAIT1_Wait100Cycles();
        left -= 100;
    }
    while (left > 10) {
        WAIT1_Wait10Cycles();
        left -= 10;
    }
}

void WAIT1_WaitLongCycles(uint32_t cycles) {
    while (cycles > 60000) {
        WAIT1_WaitCycles(60000);
        cycles -= 60000;
    }
    WAIT1_WaitCycles(static_cast<uint16_t>(cycles));
}

void WAIT1_Waitms(uint16_t ms) {
    const uint32_t msCycles = WAIT1_NofCyclesMs(1, WAIT1_INSTR_CLOCK_HZ);
    while (ms > 0) {
        WAIT1_WaitLongCycles(msCycles);
        --ms;
    }
}
