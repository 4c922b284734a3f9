// The library's core state, noted from the helper that reads a special register (MRS, put in
// place by the linker's --wrap, CMakeLists.txt) and from those of unicorn_flags.cpp; and a helper
// of the library called as translated code would, to leave a block (leave_block).
#include "emu/unicorn_core.h"

#include <unicorn/unicorn.h>

#include <cstdint>

namespace {

void *g_core_state = nullptr;

}  // namespace

bool emu::release_2_0() {
    static const bool ok = [] {
        unsigned major = 0, minor = 0;
        uc_version(&major, &minor);
        return major == 2 && minor == 0;
    }();
    return ok;
}

void *emu::core_state() { return g_core_state; }

void emu::note_core_state(void *state) { g_core_state = state; }

extern "C" {

// MRS: (the core's state, the special register's number).
std::uint32_t __real_helper_v7m_mrs_arm(void *env, std::uint32_t reg);
[[noreturn]] void helper_exception_internal_arm(void *env, std::uint32_t excp);

std::uint32_t __wrap_helper_v7m_mrs_arm(void *env, std::uint32_t reg) {
    g_core_state = env;
    return __real_helper_v7m_mrs_arm(env, reg);
}

}  // extern "C"

void emu::leave_block(void *state) { helper_exception_internal_arm(state, kLeaveBlockHook); }
