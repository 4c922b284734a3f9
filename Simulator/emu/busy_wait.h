// Loops of the firmware whose only effect is passing time, recognised by their Thumb code (not by
// symbol names), so that the emulator can pass that time in one step:
//   - a countdown: `subs Rd, #1` and `bne` back to it (the board's cycle delays);
//   - a poll: a load `ldr/ldrh/ldrb Rt, [Rn, #imm]`, one or two tests that write no register but
//     Rt (`tst`, `cmp`, `ands`, `lsls`, `lsrs`, `sxtb`/`uxtb`/`sxth`/`uxth` of Rt in place), and a
//     conditional branch back to the load. Only
//     the loaded value decides how long it runs, and that changes only when another context (an
//     exception handler) or a device does something;
//   - a call loop: `bl F`, `subs Rc, #step`, `cmp Rc, #limit`, `bhi` back to the call, where F
//     only passes time (`movs`, a countdown, `nop`, then `bx lr`, on registers other than Rc): the
//     board's waits of many cycles. Every round but the first runs the same instructions to the
//     same cycles, and only Rc differs between rounds.
#ifndef SIM_EMU_BUSY_WAIT_H
#define SIM_EMU_BUSY_WAIT_H

#include <cstdint>
#include <vector>

namespace emu {

struct BusyLoop {
    enum class Kind { Countdown, Poll, CallLoop };
    Kind kind = Kind::Countdown;
    std::uint32_t head = 0;             // the loop's first instruction, the branch's target
    int reg = 0;                        // the counter (Countdown, CallLoop) or the loaded register (Poll)
    std::uint32_t step = 0, limit = 0;  // CallLoop: Rc goes down by step while above limit
    int base = 0;                       // Poll: the address register
    std::uint32_t offset = 0;           // Poll: the load's offset
    std::vector<std::uint16_t> code;    // the loop's instructions, the branch last (not CallLoop)
    std::uint64_t round_cycles = 0;     // one round's cost, set by the core's cycle model
    // Poll with an extend: passed in whole rounds, up to the round whose read sees the event, so
    // time stays what running it gives (the polls recognised before jump to the event itself, up
    // to a round early, and keep doing so: their runs' figures stay as they were).
    bool whole_rounds = false;
};

// Every such loop in the code, by head address (ascending).
std::vector<BusyLoop> find_busy_loops(const std::uint8_t *code, std::uint32_t size);

// True when the instruction before addr never goes on to it (BL, B, BX, BLX, POP into PC), so
// that addr, an instruction's start, is reached only by a jump: a translated block starts there.
bool only_jumped_to(const std::uint8_t *code, std::uint32_t size, std::uint32_t addr);

}  // namespace emu

#endif
