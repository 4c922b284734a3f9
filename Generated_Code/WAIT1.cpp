// Busy waits built from the board's busy-wait primitives.
#include "WAIT1.h"

// Turns cycle counts and milliseconds into calls of the Cpu_Delay primitives and keeps no state
// between waits.
void WAIT1_Init(void) {}

void WAIT1_Wait10Cycles(void) { Cpu_Delay10Cycles(); }

void WAIT1_Wait100Cycles(void) { Cpu_Delay100Cycles(); }

void WAIT1_WaitCycles(uint16_t cycles) { Cpu_DelayCycles(cycles, 1); }

namespace {
constexpr uint32_t kPiece = 60000;
}

void WAIT1_WaitLongCycles(uint32_t cycles) {
    if (cycles > kPiece) {
        // Dividing cycles - 1 leaves 1 to 60000 cycles for the final call, never 0: 120000 gives
        // one piece here and 60000 left over.
        const uint32_t pieces = (cycles - 1) / kPiece;
        Cpu_DelayCycles(kPiece, pieces);
        cycles -= pieces * kPiece;
    }
    Cpu_DelayCycles(cycles, 1);
}

void WAIT1_Waitms(uint16_t ms) {
    constexpr uint32_t msCycles = WAIT1_NofCyclesMs(1, WAIT1_INSTR_CLOCK_HZ);
    static_assert(msCycles <= kPiece, "a millisecond is one piece");
    // The milliseconds go in as rounds, so no product is formed here that could overflow.
    Cpu_DelayCycles(msCycles, ms);
}
