// The library's core state, as two of its helpers pass it (see unicorn_core.cpp).
#ifndef SIM_EMU_UNICORN_CORE_H
#define SIM_EMU_UNICORN_CORE_H

namespace emu {

// The core's state as the library keeps it (its CPU's environment), once translated code or a
// register write has passed it to one of the library's helpers that it reaches through us; null
// until then.
void *core_state();

}  // namespace emu

#endif
