// Recognising busy waits (see busy_wait.h); encodings from the ARMv6-M Architecture Reference
// Manual, A6.7 (16-bit Thumb instructions).
#include "emu/busy_wait.h"

namespace emu {
namespace {

inline std::uint16_t half(const std::uint8_t *code, std::uint32_t a) {
    return static_cast<std::uint16_t>(code[a] | code[a + 1] << 8);
}

// A conditional branch B<c> (not AL, not SVC): its target, or false.
bool cond_branch(std::uint16_t hw, std::uint32_t addr, std::uint32_t *target) {
    if ((hw & 0xF000) != 0xD000 || ((hw >> 8) & 0xF) >= 0xE) {
        return false;
    }
    std::int32_t imm = static_cast<std::int8_t>(hw & 0xFF) * 2;
    *target = addr + 4 + static_cast<std::uint32_t>(imm);
    return true;
}

// A test in a poll loop: writes only the flags or Rt, and reads Rt. Returns false otherwise.
bool poll_test(std::uint16_t hw, int rt) {
    int lo = hw & 7, mid = (hw >> 3) & 7;
    switch (hw & 0xFFC0) {
    case 0x4200:  // TST Rn, Rm
    case 0x4280:  // CMP Rn, Rm
        return lo == rt || mid == rt;
    case 0x4000:  // ANDS Rdn, Rm
        return lo == rt;
    default: break;
    }
    switch (hw & 0xF800) {
    case 0x2800:  // CMP Rn, #imm8
        return ((hw >> 8) & 7) == rt;
    case 0x0000:  // LSLS Rd, Rm, #imm5 (imm5 0 is MOVS, also fine)
    case 0x0800:  // LSRS Rd, Rm, #imm5
        return lo == rt && mid == rt;
    default: return false;
    }
}

// LDR/LDRB/LDRH Rt, [Rn, #imm5]: Rt, Rn and the byte offset, or false.
bool load_imm(std::uint16_t hw, int *rt, int *rn, std::uint32_t *offset) {
    unsigned imm5 = (hw >> 6) & 0x1F;
    switch (hw & 0xF800) {
    case 0x6800: *offset = imm5 * 4; break;
    case 0x7800: *offset = imm5; break;
    case 0x8800: *offset = imm5 * 2; break;
    default: return false;
    }
    *rt = hw & 7;
    *rn = (hw >> 3) & 7;
    return *rt != *rn;
}

}  // namespace

std::vector<BusyLoop> find_busy_loops(const std::uint8_t *code, std::uint32_t size) {
    std::vector<BusyLoop> out;
    for (std::uint32_t b = 2; b + 2 <= size; b += 2) {
        std::uint32_t head = 0;
        if (!cond_branch(half(code, b), b, &head) || head >= b || b - head > 6) {
            continue;
        }
        // Every halfword from head to the branch must be one of the 16-bit instructions below, so
        // the loop decodes the same whatever comes before it.
        BusyLoop loop;
        loop.head = head;
        for (std::uint32_t a = head; a <= b; a += 2) {
            loop.code.push_back(half(code, a));
        }
        std::uint16_t first = loop.code.front();
        bool bne = ((loop.code.back() >> 8) & 0xF) == 0x1;
        if (loop.code.size() == 2 && (first & 0xF8FF) == 0x3801 && bne) {  // SUBS Rd, #1; BNE
            loop.kind = BusyLoop::Kind::Countdown;
            loop.reg = (first >> 8) & 7;
            out.push_back(loop);
            continue;
        }
        int rt = 0, rn = 0;
        std::uint32_t offset = 0;
        if (loop.code.size() < 3 || !load_imm(first, &rt, &rn, &offset)) {
            continue;
        }
        bool tests = true;
        for (std::size_t i = 1; i + 1 < loop.code.size(); ++i) {
            tests = tests && poll_test(loop.code[i], rt);
        }
        if (tests) {
            loop.kind = BusyLoop::Kind::Poll;
            loop.reg = rt;
            loop.base = rn;
            loop.offset = offset;
            out.push_back(loop);
        }
    }
    return out;
}

}  // namespace emu
