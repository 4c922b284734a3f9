// unicorn 2.0 (Debian's libunicorn 2.0.1) leaves QEMU's dirty-page tracking out, so every store to
// RAM takes the path that checks the page for translated code, and that path first builds a
// collection of page locks in a heap-allocated GLib tree: a third of kl25z-emu's time while the
// firmware is busy. kl25z-emu drives unicorn from one thread, where the locks guard nothing (QEMU's
// user-mode build takes none either). The functions below take the library's place where its
// store path calls them (the linker's --wrap, CMakeLists.txt); calls inside the library's own
// object keep its functions, in pairs.
#include <cstdint>

extern "C" {

void *__wrap_page_collection_lock_arm(void *, std::uint64_t, std::uint64_t) {
    return nullptr;  // what the user-mode build's callers get: nothing to unlock
}

void __wrap_page_collection_unlock_arm(void *) {}

// The check itself looks the page up for translated code, on every store to RAM. kl25z-emu maps
// RAM without execute permission (a jump there is a fault), so no RAM page ever holds any, and
// flash, where all code is, is read-only to the firmware (a probe's write drops its translations
// itself): the answer is always that there is nothing to invalidate.
void __wrap_tb_invalidate_phys_page_fast_arm(void *, void *, std::uint64_t, int, std::uintptr_t) {}

}  // extern "C"
