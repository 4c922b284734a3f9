// unicorn 2.0 (Debian's libunicorn 2.0.1) leaves QEMU's dirty-page tracking out, so every store to
// RAM takes the path that checks the page for translated code, and that path first builds a
// collection of page locks in a heap-allocated GLib tree: a third of kl25z-emu's time while the
// firmware is busy. kl25z-emu drives unicorn from one thread, where the locks guard nothing (QEMU's
// user-mode build takes none either). These two take the library's place through the dynamic
// symbol table (the executable's definitions come first; CMakeLists.txt exports them); the check
// for translated code itself, and what it invalidates, stay the library's. A unicorn without these
// symbols simply never calls them.
#include <cstdint>

extern "C" {

__attribute__((visibility("default"))) void *page_collection_lock_arm(void *, std::uint64_t, std::uint64_t) {
    return nullptr;  // what the user-mode build's callers get: nothing to unlock
}

__attribute__((visibility("default"))) void page_collection_unlock_arm(void *) {}

}  // extern "C"
