// The cycle model of kl25z-emu: what one Thumb instruction, an exception's entry and return and
// an access to flash or a peripheral cost on the KL25Z's Cortex-M0+ at 48 MHz, from the Cortex-M0+
// Technical Reference Manual (ARM DDI 0484C, table 3-1 and section 3.6.1) and the KL25 Sub-Family
// Reference Manual (flash memory controller, peripheral bridge). The table is in cycles.cpp, one
// row per instruction class with its source. `--cycles one` keeps one cycle per instruction and
// nothing else.
#ifndef SIM_EMU_CYCLES_H
#define SIM_EMU_CYCLES_H

#include <cstdint>

namespace emu {

enum class CycleModel { Table, One };

// Static cost of one instruction (hw2 is the second halfword of a 32-bit one).
struct InstructionCost {
    std::uint8_t cycles = 1;   // with zero wait states; a conditional branch not taken
    bool cond_branch = false;  // B<c>: one more when taken
    bool flash_data = false;   // a PC-relative load: a data read from flash
};
InstructionCost instruction_cost(std::uint16_t hw, std::uint16_t hw2);

// Exception entry (assertion to the handler's first instruction), return, and a tail-chained
// entry (a return that goes straight into the next handler). Sources and choices in cycles.cpp.
extern const unsigned kExceptionEntryCycles;
extern const unsigned kExceptionReturnCycles;
extern const unsigned kTailChainCycles;
// Extra core cycles of one access: a 32-bit instruction fetch or data read from flash that misses
// the flash controller's buffers, a peripheral register through the bridge, FGPIO (one cycle in all,
// one less than the table's two).
extern const unsigned kFlashMissCycles;
extern const unsigned kPeripheralExtraCycles;
extern const int kFgpioExtraCycles;

}  // namespace emu

#endif
