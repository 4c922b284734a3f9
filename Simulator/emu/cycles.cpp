// The cycle table (see cycles.h). Sources:
//   TRM   ARM Cortex-M0+ Technical Reference Manual r0p1, ARM DDI 0484C, table 3-1 (cycle counts
//         with zero wait states) and 3.6.1 (interrupt latency).
//   RM    KL25 Sub-Family Reference Manual rev. 3: clock distribution (core 48 MHz, bus and flash
//         24 MHz), flash memory controller (speculation buffer, cache), AIPS-Lite bridge.
//   K20   K20 reference manual 27.4.3 (same flash controller design): a miss at N:1 core:flash
//         costs N to 2N-1 core clocks.
// Where a manual leaves a figure open the larger documented value is taken, so the emulated chip
// never looks faster than the board.
#include "emu/cycles.h"

namespace emu {

// 15 cycles, worst case, from assertion to the handler's first instruction, zero wait states (TRM 3.6.1).
const unsigned kExceptionEntryCycles = 15;
// No figure in the TRM; the return unstacks the same 8 words the entry stacks: taken as the entry's 15.
const unsigned kExceptionReturnCycles = 15;
// Tail-chaining skips the unstacking and stacking (ARMv6-M B1.5.12); no figure in the TRM: the
// return is not charged, the next entry is, in full (15).
const unsigned kTailChainCycles = 15;
// Flash at 24 MHz under a 48 MHz core (2:1): 2 to 3 core clocks per 32-bit read that misses (K20);
// one wait state charged per 32-bit word fetched, none for a loop that runs from the cache.
const unsigned kFlashMissCycles = 1;
// Peripheral registers sit behind the bridge at the bus clock (RM, AIPS-Lite): no figure given;
// 2 extra core cycles (one bus clock of wait on a 2-cycle access) per access.
const unsigned kPeripheralExtraCycles = 2;
// FGPIO is on the single-cycle I/O port: 1 cycle (TRM table 3-1, footnote b).
const int kFgpioExtraCycles = -1;

InstructionCost instruction_cost(std::uint16_t hw, std::uint16_t hw2) {
    InstructionCost c;
    auto bits = [](unsigned v) {
        unsigned n = 0;
        for (; v != 0; v &= v - 1) {
            ++n;
        }
        return n;
    };
    if ((hw >> 11) >= 0x1D) {
        // 32-bit: BL 3; MSR, MRS 3; DSB, DMB, ISB 3 (TRM table 3-1). Nothing else exists on ARMv6-M.
        (void)hw2;
        c.cycles = 3;
        return c;
    }
    switch (hw >> 12) {
    case 0x4:
        if ((hw & 0xF800) == 0x4800) {  // LDR Rt, [PC, #imm]: 2, from flash (TRM)
            c.cycles = 2;
            c.flash_data = true;
            return c;
        }
        if ((hw & 0xFF00) == 0x4700) {  // BX Rm, BLX Rm: 2 (TRM)
            c.cycles = 2;
            return c;
        }
        if ((hw & 0xFF87) == 0x4487 || (hw & 0xFF87) == 0x4687) {  // ADD PC, Rm / MOV PC, Rm: 2 (TRM)
            c.cycles = 2;
            return c;
        }
        c.cycles = 1;  // ALU register forms, MULS (single-cycle multiplier of the KL25Z: RM core configuration)
        return c;
    case 0x5:  // LDR/STR/LDRB/STRB/LDRH/STRH/LDRSB/LDRSH register offset: 2 (TRM, AHB access)
    case 0x6:  // LDR/STR immediate: 2
    case 0x7:  // LDRB/STRB immediate: 2
    case 0x8:  // LDRH/STRH immediate: 2
    case 0x9:  // LDR/STR SP-relative: 2
        c.cycles = 2;
        return c;
    case 0xB:
        if ((hw & 0x0600) == 0x0400) {  // PUSH {list(,LR)}: 1+N; POP {list}: 1+N; POP {list,PC}: 3+N (TRM)
            unsigned n = bits(hw & 0x1FF);
            bool pop_pc = (hw & 0x0800) != 0 && (hw & 0x100) != 0;
            // N is the low registers listed (and LR for PUSH); n here counts PC too: 3+(n-1).
            c.cycles = static_cast<std::uint8_t>(pop_pc ? 2 + n : 1 + n);
            return c;
        }
        if ((hw & 0xFF00) == 0xBF00) {  // NOP, YIELD, SEV 1; WFE, WFI 2, the wait not included (TRM)
            unsigned op = (hw >> 4) & 0xF;
            c.cycles = (op == 2 || op == 3) ? 2 : 1;
            return c;
        }
        c.cycles = 1;  // CPSID/CPSIE 1, SXTB/UXTB/REV and friends 1, ADD/SUB SP 1, CBZ absent on v6-M
        return c;
    case 0xC:  // LDM/STM Rn!, {list}: 1+N (TRM)
        c.cycles = static_cast<std::uint8_t>(1 + bits(hw & 0xFF));
        return c;
    case 0xD:
        if (((hw >> 8) & 0xF) >= 0xE) {  // UDF, SVC: the exception entry is charged instead
            c.cycles = 1;
            return c;
        }
        c.cycles = 1;  // B<c>: 1 not taken, 2 taken (TRM)
        c.cond_branch = true;
        return c;
    case 0xE:  // B: 2 (TRM)
        c.cycles = 2;
        return c;
    default:
        c.cycles = 1;  // shifts, ADD/SUB/MOV/CMP immediate, ADR, ADD Rd, SP: 1 (TRM)
        return c;
    }
}

}  // namespace emu
