// Library helpers put in place by the linker's --wrap (CMakeLists.txt) that take the core's state,
// and one called as translated code would:
// - the one that reads a special register (MRS): the state is noted on the way;
// - the one that writes the exception number (IPSR, from a register write of ours at exception
//   entry and return): after it the library's cached mode flags are made again from the state, as
//   its own exception code does. The register write alone leaves them as they were, and the
//   library translates code for the flags it finds: a handler's code translated as thread mode
//   code would take a branch to EXC_RETURN for a jump;
// - the two that make those flags again after an MSR or CPS, in translated code: the firmware's
//   critical sections run hundreds of thousands of them a second. Of the special registers ARMv6-M
//   has, only CONTROL (its nPRIV) goes into the flags: after a write of PRIMASK, MSP or PSP, which
//   the helper that writes special registers (wrapped too) notes, they are left as they are;
// - the one that raises one of its internal exceptions (leave_block).
#include "emu/unicorn_core.h"

#include <unicorn/unicorn.h>

#include <cstdint>

namespace {

void *g_core_state = nullptr;
std::uint32_t g_msr_reg = ~0u;  // the special register the last MSR, CPS or register write wrote

// The helpers' arguments as the 2.0 releases have them.
bool flags_kept_ok() {
    static const bool ok = [] {
        unsigned major = 0, minor = 0;
        uc_version(&major, &minor);
        return major == 2 && minor == 0;
    }();
    return ok;
}

// SYSm numbers: MSP 8, PSP 9, PRIMASK 16.
bool flags_unchanged() { return (g_msr_reg == 8 || g_msr_reg == 9 || g_msr_reg == 16) && flags_kept_ok(); }

}  // namespace

void *emu::core_state() { return g_core_state; }

extern "C" {

// MRS: (the core's state, the special register's number).
std::uint32_t __real_helper_v7m_mrs_arm(void *env, std::uint32_t reg);
// (the core's state, the new exception number); the library's flags, made again from the state.
void __real_write_v7m_exception_arm(void *env, std::uint32_t exc);
void arm_rebuild_hflags_arm(void *env);
[[noreturn]] void helper_exception_internal_arm(void *env, std::uint32_t excp);
// MSR: (the core's state, the mask << 8 | the SYSm number, the value); after it, the flags made again
// from the state, at the current exception level or with its new one.
void __real_helper_v7m_msr_arm(void *env, std::uint32_t maskreg, std::uint32_t value);
void __real_helper_rebuild_hflags_m32_arm(void *env, int el);
void __real_helper_rebuild_hflags_m32_newel_arm(void *env);

std::uint32_t __wrap_helper_v7m_mrs_arm(void *env, std::uint32_t reg) {
    g_core_state = env;
    return __real_helper_v7m_mrs_arm(env, reg);
}

void __wrap_helper_v7m_msr_arm(void *env, std::uint32_t maskreg, std::uint32_t value) {
    g_msr_reg = maskreg & 0xFF;
    __real_helper_v7m_msr_arm(env, maskreg, value);
}

void __wrap_helper_rebuild_hflags_m32_arm(void *env, int el) {
    if (!flags_unchanged()) {
        __real_helper_rebuild_hflags_m32_arm(env, el);
    }
}

void __wrap_helper_rebuild_hflags_m32_newel_arm(void *env) {
    if (!flags_unchanged()) {
        __real_helper_rebuild_hflags_m32_newel_arm(env);
    }
}

void __wrap_write_v7m_exception_arm(void *env, std::uint32_t exc) {
    g_core_state = env;
    __real_write_v7m_exception_arm(env, exc);
    arm_rebuild_hflags_arm(env);
}

}  // extern "C"

void emu::leave_block(void *state) { helper_exception_internal_arm(state, kLeaveBlockHook); }
