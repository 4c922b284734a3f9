// Stores to RAM without unicorn's slow path. Debian's unicorn 2.0.1 marks every RAM page as holding
// translated code (its dirty-page tracking is left out), so no store takes the translated code's
// inline path: each one calls the library's store helper, which looks the address up in its memory
// map, walks the write hooks and checks the page for code, about 80 ns a store and most of
// kl25z-emu's time while the firmware is busy. The translated code reaches the helpers through the
// table of the library's code generator, so the linker's --wrap (CMakeLists.txt) puts the
// definitions below in their place: an aligned store inside RAM is written there at once, as the
// inline path would, and everything else (device registers, flash, unaligned accesses, and every
// store while a debugger watches memory) goes to the library's own helper.
// A direct store does not drop code translated from its page: sound while code runs from flash
// only, as the firmware's does; code rewritten in RAM after it ran would run as it was.
// Device registers take the same helpers, and the load helpers too: the library finds the region
// in its memory map, splits the access by the region's sizes (none: ours take 1, 2 and 4 bytes)
// and calls the region's callback, some 350 host instructions an access before the callback
// runs. An aligned access inside a region registered here calls the callback at once, with what
// the library would pass: the offset in the region, the size, the value masked to it.
#include "emu/unicorn_memory.h"

#include "emu/unicorn_core.h"

#include <cstring>

extern "C" {
// The library's helpers: (env, address, value, memory operation and MMU index, return address).
void __real_helper_ret_stb_mmu_arm(void *, std::uint32_t, std::uint64_t, std::uint32_t, std::uintptr_t);
void __real_helper_le_stw_mmu_arm(void *, std::uint32_t, std::uint64_t, std::uint32_t, std::uintptr_t);
void __real_helper_le_stl_mmu_arm(void *, std::uint32_t, std::uint64_t, std::uint32_t, std::uintptr_t);
}

namespace emu {
namespace {

std::uint8_t *ram = nullptr;
std::uint32_t ram_base = 0, ram_size = 0;
bool usable = false;  // a unicorn whose helpers take the arguments below
bool direct = false;

struct Device {
    std::uint32_t base, size;
    uc_struct *uc;
    DeviceRead read;
    DeviceWrite write;
    void *ctx;
};
Device devices[8];
unsigned n_devices = 0;

template <unsigned Size>
constexpr std::uint64_t kMask = Size >= 8 ? ~0ull : (1ull << (8 * Size)) - 1;

template <unsigned Size>
inline const Device *device_at(std::uint32_t addr) {
    if ((addr & (Size - 1)) != 0) {
        return nullptr;
    }
    for (unsigned i = 0; i < n_devices; ++i) {
        if (addr - devices[i].base <= devices[i].size - Size) {
            return &devices[i];
        }
    }
    return nullptr;
}

template <unsigned Size>
inline bool ram_store(std::uint32_t addr, std::uint64_t value) {
    std::uint32_t off = addr - ram_base;
    if (!direct || (addr & (Size - 1)) != 0 || off > ram_size - Size) {
        return false;
    }
    std::memcpy(ram + off, &value, Size);  // the low bytes: little-endian host and target
    return true;
}

// Out of the RAM store's way (which then saves no registers): a device's, or the library's.
template <unsigned Size, void (*Real)(void *, std::uint32_t, std::uint64_t, std::uint32_t, std::uintptr_t)>
__attribute__((noinline)) void other_store(void *env, std::uint32_t addr, std::uint64_t value, std::uint32_t oi,
                                           std::uintptr_t ra) {
    if (const Device *d = direct ? device_at<Size>(addr) : nullptr) {
        d->write(d->uc, addr - d->base, Size, value & kMask<Size>, d->ctx);
        return;
    }
    Real(env, addr, value, oi, ra);
}

template <unsigned Size>
inline bool load(std::uint32_t addr, std::uint64_t *value) {
    const Device *d = direct ? device_at<Size>(addr) : nullptr;
    if (d == nullptr) {
        return false;
    }
    *value = d->read(d->uc, addr - d->base, Size, d->ctx) & kMask<Size>;
    return true;
}

}  // namespace

bool direct_memory_init(std::uint8_t *memory, std::uint32_t base, std::uint32_t size) {
    ram = memory;
    ram_base = base;
    ram_size = size;
    usable = release_2_0() && size >= 4;
    direct = usable;
    return direct;
}

void direct_memory(bool on) { direct = on && usable; }

void direct_device(uc_struct *uc, std::uint32_t base, std::uint32_t size, DeviceRead read, DeviceWrite write,
                   void *ctx) {
    if (n_devices < sizeof devices / sizeof devices[0] && size >= 4) {
        devices[n_devices++] = Device{base, size, uc, read, write, ctx};
    }
}

}  // namespace emu

extern "C" {

// (env, address, memory operation and MMU index, return address): the value zero-extended.
std::uint64_t __real_helper_ret_ldub_mmu_arm(void *, std::uint32_t, std::uint32_t, std::uintptr_t);
std::uint64_t __real_helper_le_lduw_mmu_arm(void *, std::uint32_t, std::uint32_t, std::uintptr_t);
std::uint64_t __real_helper_le_ldul_mmu_arm(void *, std::uint32_t, std::uint32_t, std::uintptr_t);

// The value comes in the low bytes of its register: only those are stored and passed on.
void __wrap_helper_ret_stb_mmu_arm(void *env, std::uint32_t addr, std::uint64_t v, std::uint32_t oi,
                                   std::uintptr_t ra) {
    if (!emu::ram_store<1>(addr, v)) {
        emu::other_store<1, __real_helper_ret_stb_mmu_arm>(env, addr, v, oi, ra);
    }
}

void __wrap_helper_le_stw_mmu_arm(void *env, std::uint32_t addr, std::uint64_t v, std::uint32_t oi, std::uintptr_t ra) {
    if (!emu::ram_store<2>(addr, v)) {
        emu::other_store<2, __real_helper_le_stw_mmu_arm>(env, addr, v, oi, ra);
    }
}

void __wrap_helper_le_stl_mmu_arm(void *env, std::uint32_t addr, std::uint64_t v, std::uint32_t oi, std::uintptr_t ra) {
    if (!emu::ram_store<4>(addr, v)) {
        emu::other_store<4, __real_helper_le_stl_mmu_arm>(env, addr, v, oi, ra);
    }
}

std::uint64_t __wrap_helper_ret_ldub_mmu_arm(void *env, std::uint32_t addr, std::uint32_t oi, std::uintptr_t ra) {
    std::uint64_t v;
    return emu::load<1>(addr, &v) ? v : __real_helper_ret_ldub_mmu_arm(env, addr, oi, ra);
}

std::uint64_t __wrap_helper_le_lduw_mmu_arm(void *env, std::uint32_t addr, std::uint32_t oi, std::uintptr_t ra) {
    std::uint64_t v;
    return emu::load<2>(addr, &v) ? v : __real_helper_le_lduw_mmu_arm(env, addr, oi, ra);
}

std::uint64_t __wrap_helper_le_ldul_mmu_arm(void *env, std::uint32_t addr, std::uint32_t oi, std::uintptr_t ra) {
    std::uint64_t v;
    return emu::load<4>(addr, &v) ? v : __real_helper_le_ldul_mmu_arm(env, addr, oi, ra);
}

}  // extern "C"
