// The library's core state, as its helpers pass it (see unicorn_core.cpp).
#ifndef SIM_EMU_UNICORN_CORE_H
#define SIM_EMU_UNICORN_CORE_H

namespace emu {

// The library linked is a 2.0 release: the helpers wrapped here and in the other unicorn_*.cpp
// take the arguments of those releases, and their translator ends blocks as ours expect.
bool release_2_0();

// The core's state as the library keeps it (its CPU's environment), once translated code or a
// register write has passed it to one of the library's helpers that it reaches through us; null
// until then.
void *core_state();
void note_core_state(void *state);

// The exception hook's number for leave_block below: EXCP_KERNEL_TRAP, which the library raises
// only for Linux programs, never for a bare core.
constexpr unsigned kLeaveBlockHook = 9;

// From a hook called by a translated block (state as core_state gives it): ends the block, as the
// library's own helpers raise an exception, and the library calls the exception hook with
// kLeaveBlockHook before the next block, inside the same emulation.
[[noreturn]] void leave_block(void *state);

}  // namespace emu

#endif
