// Recognising busy waits (see busy_wait.h); encodings from the ARMv6-M Architecture Reference
// Manual, A6.7 (16-bit Thumb instructions).
#include "emu/busy_wait.h"

#include <algorithm>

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

// SXTB, SXTH, UXTB or UXTH Rt, Rt: the loaded value extended in place.
bool extend_in_place(std::uint16_t hw, int rt) {
    return (hw & 0xFF00) == 0xB200 && (hw & 7) == rt && ((hw >> 3) & 7) == rt;
}

// A test in a poll loop: writes only the flags or Rt, and reads Rt. Returns false otherwise.
bool poll_test(std::uint16_t hw, int rt) {
    if (extend_in_place(hw, rt)) {
        return true;
    }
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

// BL: its target, or false (A6.7.13).
bool bl(std::uint16_t hw, std::uint16_t hw2, std::uint32_t addr, std::uint32_t *target) {
    if ((hw & 0xF800) != 0xF000 || (hw2 & 0xD000) != 0xD000) {
        return false;
    }
    std::uint32_t s = (hw >> 10) & 1, j1 = (hw2 >> 13) & 1, j2 = (hw2 >> 11) & 1;
    std::uint32_t i1 = !(j1 ^ s), i2 = !(j2 ^ s);
    std::uint32_t imm = s << 24 | i1 << 23 | i2 << 22 | (hw & 0x3FFu) << 12 | (hw2 & 0x7FFu) << 1;
    if (s) {
        imm |= 0xFE000000u;  // sign extension from bit 24
    }
    *target = addr + 4 + imm;
    return true;
}

// A function that only passes time and leaves reg alone: `movs Rd, #imm`, `subs Rd, #1` with
// `bne` back to it, `nop`, ending in `bx lr`; no memory access, no other branch.
bool delay_leaf(const std::uint8_t *code, std::uint32_t size, std::uint32_t f, int reg) {
    for (std::uint32_t a = f; a + 2 <= size && a < f + 32; a += 2) {
        std::uint16_t hw = half(code, a);
        if (hw == 0x4770) {  // BX LR
            return true;
        }
        bool movs = (hw & 0xF800) == 0x2000, nop = hw == 0x46C0 || hw == 0xBF00;
        if (movs && ((hw >> 8) & 7) != reg) {
            continue;
        }
        if (nop) {
            continue;
        }
        // SUBS Rd, #1; BNE to it.
        if ((hw & 0xF8FF) == 0x3801 && ((hw >> 8) & 7) != reg && a + 4 <= size && half(code, a + 2) == 0xD1FD) {
            a += 2;
            continue;
        }
        return false;
    }
    return false;
}

// BL F; SUBS Rc, #step; CMP Rc, #limit; BHI to the BL.
bool call_loop(const std::uint8_t *code, std::uint32_t size, std::uint32_t head, BusyLoop *loop) {
    if (head + 10 > size) {
        return false;
    }
    std::uint32_t f = 0;
    std::uint16_t subs = half(code, head + 4), cmp = half(code, head + 6), bhi = half(code, head + 8);
    int rc = (subs >> 8) & 7;
    if (!bl(half(code, head), half(code, head + 2), head, &f) || (subs & 0xF800) != 0x3800 || (subs & 0xFF) == 0 ||
        (cmp & 0xF800) != 0x2800 || ((cmp >> 8) & 7) != rc || bhi != 0xD8FA || f + 2 > size ||
        !delay_leaf(code, size, f, rc)) {
        return false;
    }
    loop->kind = BusyLoop::Kind::CallLoop;
    loop->head = head;
    loop->reg = rc;
    loop->step = subs & 0xFF;
    loop->limit = cmp & 0xFF;
    return true;
}

}  // namespace

std::vector<BusyLoop> find_busy_loops(const std::uint8_t *code, std::uint32_t size) {
    std::vector<BusyLoop> out;
    for (std::uint32_t h = 0; h + 10 <= size; h += 2) {
        BusyLoop loop;
        if (call_loop(code, size, h, &loop)) {
            out.push_back(loop);
        }
    }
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
            loop.whole_rounds = loop.whole_rounds || extend_in_place(loop.code[i], rt);
        }
        if (tests) {
            loop.kind = BusyLoop::Kind::Poll;
            loop.reg = rt;
            loop.base = rn;
            loop.offset = offset;
            out.push_back(loop);
        }
    }
    std::sort(out.begin(), out.end(), [](const BusyLoop &a, const BusyLoop &b) { return a.head < b.head; });
    return out;
}

bool only_jumped_to(const std::uint8_t *code, std::uint32_t size, std::uint32_t addr) {
    if (addr < 4 || addr + 2 > size) {
        return false;
    }
    std::uint16_t before = half(code, addr - 2), first = half(code, addr - 4);
    if (before >= 0xE800) {
        // The second half of a 32-bit instruction (addr starts one): BL.
        return (first & 0xF800) == 0xF000 && (before & 0xD000) == 0xD000;
    }
    if (first >= 0xE800) {
        return false;  // addr - 2 may be the second half of one
    }
    return (before & 0xF800) == 0xE000 || (before & 0xFF00) == 0x4700 || (before & 0xFF00) == 0xBD00;
}

}  // namespace emu
