// The library translates code for flags it keeps with the core's state (handler or thread mode,
// privilege) and makes again from that state where it may change. Its helpers around them, put
// in place by the linker's --wrap (CMakeLists.txt):
// - the one that writes the exception number (IPSR, from a register write of ours at exception
//   entry and return): after it the flags are made again, as the library's own exception code
//   does. The register write alone leaves them as they were: a handler's code translated as
//   thread mode code would take a branch to EXC_RETURN for a jump;
// - the two that make them again after an MSR or CPS in translated code: the firmware's critical
//   sections run hundreds of thousands of them a second. Of the special registers ARMv6-M has,
//   only CONTROL (its nPRIV) goes into the flags: after a write of PRIMASK, MSP or PSP, which the
//   helper that writes special registers (wrapped too) notes, they are left as they are;
// - the one that makes them again from anywhere else in the library;
// - the block lookup's state (the PC and the flags of the block to find, asked before every
//   indirect jump's and every loop's lookup, about 40 host instructions): on this core the answer
//   changes only with the flags made again (counted here), the Thumb state (read in place) or the
//   IT bits, which ARMv6-M has none of and only a debugger writes;
// - the lookup of an indirect jump's block (every function return; about 60 host instructions
//   more): while the state holds, a jump's block found before (by PC and flags) is found again in
//   a small table of our own. The library frees translations only when it flushes them all (its
//   region reset, wrapped, empties the table), and drops single ones only for a debugger.
#include "emu/unicorn_flags.h"

#include "emu/unicorn_core.h"

#include <cstdint>
#include <cstring>

namespace {

std::uint32_t g_msr_reg = ~0u;  // the special register the last MSR, CPS or register write wrote

// SYSm numbers: MSP 8, PSP 9, PRIMASK 16.
bool flags_unchanged() { return (g_msr_reg == 8 || g_msr_reg == 9 || g_msr_reg == 16) && emu::release_2_0(); }

struct LookupState {
    const void *state = nullptr;  // while on
    const std::uint32_t *thumb_at = nullptr;
    const std::uint32_t *thumb = nullptr;  // the Thumb state's word in the core's state, while on
    std::uint64_t made = 1;                // times the flags were made again
    std::uint64_t answered = 0;            // made, when the flags below were answered
    std::uint32_t flags = 0;
};
LookupState g_lookup;
const void *g_state_found = nullptr;

// Indirect jumps' blocks found, by PC and flags: the translated code, while the table's
// generation is the same (a new one empties it).
struct Jump {
    std::uint32_t pc = 1;  // no PC: an odd one
    std::uint32_t flags = 0;
    std::uint64_t generation = 0;
    void *code = nullptr;
};
constexpr std::size_t kJumps = 1024;
Jump g_jumps[kJumps];
std::uint64_t g_generation = 1;
void *g_no_block = nullptr;  // the library's answer for a PC with no translation (its loop's way)

inline Jump &jump_at(std::uint32_t pc, std::uint32_t flags) {
    return g_jumps[((pc >> 1) ^ (flags * 0x9E3779B1u >> 22)) & (kJumps - 1)];
}

}  // namespace

extern "C" {

// (the core's state, the new exception number); the flags made again from the state, from
// anywhere, after an MSR at the current exception level, or with its new one.
void __real_write_v7m_exception_arm(void *env, std::uint32_t exc);
void __real_arm_rebuild_hflags_arm(void *env);
// MSR: (the core's state, the mask << 8 | the SYSm number, the value).
void __real_helper_v7m_msr_arm(void *env, std::uint32_t maskreg, std::uint32_t value);
void __real_helper_rebuild_hflags_m32_arm(void *env, int el);
void __real_helper_rebuild_hflags_m32_newel_arm(void *env);
// (the core's state; the PC, the code segment base and the flags of the block to look up).
void __real_cpu_get_tb_cpu_state_arm(void *env, std::uint32_t *pc, std::uint32_t *cs_base, std::uint32_t *flags);
// (the core's state) -> the translated code to jump to.
void *__real_helper_lookup_tb_ptr_arm(void *env);
// (the library's translation context): all translations freed.
void __real_tcg_region_reset_all_arm(void *tcg_ctx);

void __wrap_tcg_region_reset_all_arm(void *tcg_ctx) {
    ++g_generation;
    __real_tcg_region_reset_all_arm(tcg_ctx);
}

void __wrap_arm_rebuild_hflags_arm(void *env) {
    ++g_lookup.made;
    __real_arm_rebuild_hflags_arm(env);
}

void __wrap_helper_v7m_msr_arm(void *env, std::uint32_t maskreg, std::uint32_t value) {
    g_msr_reg = maskreg & 0xFF;
    __real_helper_v7m_msr_arm(env, maskreg, value);
}

void __wrap_helper_rebuild_hflags_m32_arm(void *env, int el) {
    if (!flags_unchanged()) {
        ++g_lookup.made;
        __real_helper_rebuild_hflags_m32_arm(env, el);
    }
}

void __wrap_helper_rebuild_hflags_m32_newel_arm(void *env) {
    if (!flags_unchanged()) {
        ++g_lookup.made;
        __real_helper_rebuild_hflags_m32_newel_arm(env);
    }
}

void __wrap_write_v7m_exception_arm(void *env, std::uint32_t exc) {
    emu::note_core_state(env);
    __real_write_v7m_exception_arm(env, exc);
    __wrap_arm_rebuild_hflags_arm(env);
}

// Asked of the library, and its answer kept while it holds.
__attribute__((noinline)) static void lookup_state_asked(void *env, std::uint32_t *pc, std::uint32_t *cs_base,
                                                         std::uint32_t *flags) {
    LookupState &l = g_lookup;
    __real_cpu_get_tb_cpu_state_arm(env, pc, cs_base, flags);
    if (env == l.state && *l.thumb == 1 && *cs_base == 0) {
        l.answered = l.made;
        l.flags = *flags;
    }
}

void __wrap_cpu_get_tb_cpu_state_arm(void *env, std::uint32_t *pc, std::uint32_t *cs_base, std::uint32_t *flags) {
    const LookupState &l = g_lookup;
    if (__builtin_expect(l.answered == l.made && env == l.state && *l.thumb == 1, 1)) {
        *pc = static_cast<const std::uint32_t *>(env)[15];
        *cs_base = 0;
        *flags = l.flags;
        return;
    }
    lookup_state_asked(env, pc, cs_base, flags);
}

__attribute__((noinline)) static void *jump_asked(void *env) {
    void *code = __real_helper_lookup_tb_ptr_arm(env);
    const LookupState &l = g_lookup;
    if (code != g_no_block && g_no_block != nullptr && l.answered == l.made && env == l.state && *l.thumb == 1) {
        std::uint32_t pc = static_cast<const std::uint32_t *>(env)[15];
        jump_at(pc, l.flags) = Jump{pc, l.flags, g_generation, code};
    }
    return code;
}

void *__wrap_helper_lookup_tb_ptr_arm(void *env) {
    const LookupState &l = g_lookup;
    if (__builtin_expect(l.answered == l.made && env == l.state && *l.thumb == 1, 1)) {
        std::uint32_t pc = static_cast<const std::uint32_t *>(env)[15];
        const Jump &j = jump_at(pc, l.flags);
        if (j.pc == pc && j.flags == l.flags && j.generation == g_generation) {
            return j.code;
        }
    }
    return jump_asked(env);
}

}  // extern "C"

bool emu::lookup_state_init(uc_engine *uc, void *state) {
    g_lookup = LookupState{};
    if (state == nullptr || !emu::release_2_0()) {
        return false;
    }
    // The Thumb state is the one word, besides the PC's, that a PC written with bit 0 clear
    // changes from 1 to 0; it comes back with bit 0 set.
    constexpr std::size_t kWords = 1024;
    static std::uint32_t before[kWords], after[kWords];
    auto *words = static_cast<std::uint32_t *>(state);
    std::uint32_t pc = 0;
    uc_reg_read(uc, UC_ARM_REG_PC, &pc);
    std::uint32_t even = pc & ~1u, odd = pc | 1u;
    uc_reg_write(uc, UC_ARM_REG_PC, &odd);
    std::memcpy(before, words, sizeof before);
    uc_reg_write(uc, UC_ARM_REG_PC, &even);
    std::memcpy(after, words, sizeof after);
    uc_reg_write(uc, UC_ARM_REG_PC, &odd);
    int found = -1, changed = 0;
    for (std::size_t i = 0; i < kWords; ++i) {
        if (i != 15 && before[i] != after[i]) {
            ++changed;
            found = before[i] == 1 && after[i] == 0 && words[i] == 1 ? static_cast<int>(i) : -1;
        }
    }
    if (changed != 1 || found < 0) {
        return false;
    }
    g_lookup.thumb_at = words + found;
    g_state_found = state;
    // Before the first run nothing is translated: any PC gets the library's no-block answer.
    g_no_block = __real_helper_lookup_tb_ptr_arm(state);
    return true;
}

void emu::lookup_forget() { ++g_generation; }

void emu::lookup_state(bool on) {
    LookupState &l = g_lookup;
    l.state = on && l.thumb_at != nullptr ? g_state_found : nullptr;
    l.thumb = on ? l.thumb_at : nullptr;
    l.answered = 0;  // asked again first
    ++g_generation;  // and no jump found before is taken from the table
}
