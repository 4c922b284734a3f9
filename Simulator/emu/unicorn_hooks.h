// Code hooks called by address from a table (see unicorn_hooks.cpp).
#ifndef SIM_EMU_UNICORN_HOOKS_H
#define SIM_EMU_UNICORN_HOOKS_H

#include <unicorn/unicorn.h>

#include <cstdint>

namespace emu {

using CodeHook = void (*)(uc_engine *uc, std::uint64_t addr, std::uint32_t size, void *user);

// Adds fn as a code hook on the instruction at addr (as UC_HOOK_CODE from addr to addr).
bool add_code_hook(uc_engine *uc, CodeHook fn, void *user, std::uint32_t addr);
// While on, the hooks added above are called from the table, without the library's walk of its
// list: only while they are all the engine's code hooks. stopping is true exactly while
// uc_emu_stop is asked (no hook is called then, as with the library's helper).
void direct_code_hooks(bool on, const bool *stopping);

}  // namespace emu

#endif
