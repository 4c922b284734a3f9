// Two of the library's helpers, put in place by the linker's --wrap (CMakeLists.txt), that take
// the core's state:
// - the one that reads a special register (MRS): the state is noted on the way;
// - the one that writes the exception number (IPSR, from a register write of ours at exception
//   entry and return): after it the library's cached mode flags are made again from the state, as
//   its own exception code does. The register write alone leaves them as they were, and the
//   library translates code for the flags it finds: a handler's code translated as thread mode
//   code would take a branch to EXC_RETURN for a jump.
#include "emu/unicorn_core.h"

#include <cstdint>

namespace {

void *g_core_state = nullptr;

}  // namespace

void *emu::core_state() { return g_core_state; }

extern "C" {

// MRS: (the core's state, the special register's number).
std::uint32_t __real_helper_v7m_mrs_arm(void *env, std::uint32_t reg);
// (the core's state, the new exception number); the library's flags, made again from the state.
void __real_write_v7m_exception_arm(void *env, std::uint32_t exc);
void arm_rebuild_hflags_arm(void *env);

std::uint32_t __wrap_helper_v7m_mrs_arm(void *env, std::uint32_t reg) {
    g_core_state = env;
    return __real_helper_v7m_mrs_arm(env, reg);
}

void __wrap_write_v7m_exception_arm(void *env, std::uint32_t exc) {
    g_core_state = env;
    __real_write_v7m_exception_arm(env, exc);
    arm_rebuild_hflags_arm(env);
}

}  // extern "C"
