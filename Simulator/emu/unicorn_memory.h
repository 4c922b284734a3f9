// Stores to RAM, and loads and stores of device registers, past unicorn's slow path (see
// unicorn_memory.cpp).
#ifndef SIM_EMU_UNICORN_MEMORY_H
#define SIM_EMU_UNICORN_MEMORY_H

#include <cstdint>

struct uc_struct;

namespace emu {

// The memory unicorn maps at base (size bytes): aligned stores there are written directly from
// now on. False with a unicorn other than 2.0.x, whose helpers take other arguments.
bool direct_memory_init(std::uint8_t *memory, std::uint32_t base, std::uint32_t size);
// Off while a debugger watches memory: every access then goes through the library's hooks.
void direct_memory(bool on);

// A device region mapped with uc_mmio_map and these callbacks: aligned loads and stores there
// call them at once, as the library would, with the offset in the region and the access size.
using DeviceRead = std::uint64_t (*)(uc_struct *uc, std::uint64_t off, unsigned size, void *ctx);
using DeviceWrite = void (*)(uc_struct *uc, std::uint64_t off, unsigned size, std::uint64_t value, void *ctx);
void direct_device(uc_struct *uc, std::uint32_t base, std::uint32_t size, DeviceRead read, DeviceWrite write,
                   void *ctx);

}  // namespace emu

#endif
