// How translated blocks end that the library would end with an exit to its main loop. The
// translator ends a block after CPSID/CPSIE i and MSR PRIMASK (the kernel's critical sections,
// hundreds of thousands a second while the firmware is busy), after a function return in handler
// mode and after WFI with an exit to the main loop, which looks at the library's interrupt lines
// and then looks the next block up: some 140 host instructions each. kl25z-emu raises no
// interrupt through the library (its exceptions are its own, looked at by the block hook before
// every block), so the main loop has nothing to find there. The linker's --wrap (CMakeLists.txt)
// puts the functions below in place of the library's where its translator calls them:
// - such an exit becomes the library's own jump through its block lookup (as after a register
//   jump), which finds the next block for the current state and goes to the main loop when there
//   is none;
// - after CPS and MSR PRIMASK, which change none of the state a block is translated for, and go
//   on at the next instruction, the block ends as one that runs on into the next: a jump the
//   library chains directly to the next block once it has found it (within one 1 KiB page, as
//   the translator's own rule for direct jumps).
// A stop asked (uc_emu_stop) is seen at the next block's start either way, as after any chained
// jump. The instruction that ends the block is learnt from the translator's code fetches.
#include "emu/unicorn_exits.h"

#include "emu/unicorn_core.h"

#include <cstdint>
#include <cstring>

namespace {

bool g_on = false;

// The block under translation, while the translator runs.
struct Translation {
    void *tb = nullptr;
    std::uint32_t tb_pc = 0;  // the block's address as its record holds it
    bool fetched = false;
    std::uint32_t first_fetch = 0;
    bool slot_used = false;  // a direct jump of the block's own
    // The last instruction fetched: its address and halfwords.
    std::uint32_t addr = 0;
    std::uint16_t hw[2] = {};
    unsigned halves = 0;
    bool want_second = false;
};
Translation g_t;
bool g_translating = false;

constexpr std::uint32_t kPageMask = ~std::uint32_t{0x3FF};  // the smallest page the library uses

// The halfword at addr, as the translator fetched it.
void note_fetch(std::uint32_t addr, std::uint16_t hw) {
    if (!g_t.fetched) {
        g_t.fetched = true;
        g_t.first_fetch = addr;
    }
    if (g_t.want_second && addr == g_t.addr + 2) {
        g_t.hw[1] = hw;
        g_t.halves = 2;
        g_t.want_second = false;
        return;
    }
    // A new instruction (or the same one fetched again after a look ahead at it).
    g_t.addr = addr;
    g_t.hw[0] = hw;
    g_t.halves = 1;
    g_t.want_second = (hw >> 11) >= 0x1D;  // the first half of a 32-bit instruction
}

// Whether the last instruction translated is CPSID/CPSIE i or MSR PRIMASK: it goes on at dest.
bool ends_in_primask(std::uint32_t *dest) {
    bool cps = g_t.halves == 1 && !g_t.want_second && (g_t.hw[0] == 0xB662 || g_t.hw[0] == 0xB672);
    bool msr = g_t.halves == 2 && (g_t.hw[0] & 0xFFF0) == 0xF380 && g_t.hw[1] == 0x8810;
    *dest = g_t.addr + (cps ? 2 : 4);
    return cps || msr;
}

}  // namespace

bool emu::direct_exits(bool on) {
    g_on = on && emu::release_2_0();
    return g_on;
}

extern "C" {

// The library's functions: (translator context, block or null, exit number), (translator
// context), (translator context, jump number), (CPU, block, most instructions), (core state,
// address).
void __real_tcg_gen_exit_tb_arm(void *s, void *tb, unsigned idx);
void tcg_gen_lookup_and_goto_ptr_arm(void *s);
void __real_tcg_gen_goto_tb_arm(void *s, unsigned idx);
void __real_gen_intermediate_code_arm(void *cpu, void *tb, int max_insns);
std::uint32_t __real_cpu_lduw_code_arm(void *env, std::uint32_t addr);

void __wrap_gen_intermediate_code_arm(void *cpu, void *tb, int max_insns) {
    g_t = Translation{};
    g_t.tb = tb;
    std::memcpy(&g_t.tb_pc, tb, sizeof g_t.tb_pc);  // the record's first field
    g_translating = true;
    __real_gen_intermediate_code_arm(cpu, tb, max_insns);
    g_translating = false;
}

std::uint32_t __wrap_cpu_lduw_code_arm(void *env, std::uint32_t addr) {
    std::uint32_t v = __real_cpu_lduw_code_arm(env, addr);
    if (g_translating) {
        note_fetch(addr, static_cast<std::uint16_t>(v));
    }
    return v;
}

void __wrap_tcg_gen_goto_tb_arm(void *s, unsigned idx) {
    g_t.slot_used = true;
    __real_tcg_gen_goto_tb_arm(s, idx);
}

void __wrap_tcg_gen_exit_tb_arm(void *s, void *tb, unsigned idx) {
    if (!g_on || !g_translating || tb != nullptr || idx != 0) {
        __real_tcg_gen_exit_tb_arm(s, tb, idx);
        return;
    }
    std::uint32_t dest = 0;
    // The record's address checked against the translator's first fetch: its layout as expected.
    if (ends_in_primask(&dest) && !g_t.slot_used && g_t.fetched && g_t.first_fetch == g_t.tb_pc &&
        (dest & kPageMask) == (g_t.tb_pc & kPageMask)) {
        // The PC is written already (the next instruction's); jump 0 is free, the block's only.
        __real_tcg_gen_goto_tb_arm(s, 0);
        g_t.slot_used = true;
        __real_tcg_gen_exit_tb_arm(s, g_t.tb, 0);
        return;
    }
    tcg_gen_lookup_and_goto_ptr_arm(s);
}

}  // extern "C"
