// Stores to RAM past unicorn's slow path (see unicorn_stores.cpp).
#ifndef SIM_EMU_UNICORN_STORES_H
#define SIM_EMU_UNICORN_STORES_H

#include <cstdint>

namespace emu {

// The memory unicorn maps at base (size bytes): aligned stores there are written directly from
// now on. False with a unicorn other than 2.0.x, whose helpers take other arguments.
bool direct_stores_init(std::uint8_t *memory, std::uint32_t base, std::uint32_t size);
// Off while a debugger watches memory: every store then goes through the library's write hooks.
void direct_stores(bool on);

}  // namespace emu

#endif
