// unicorn calls the code hooks of an instruction through one helper, which walks the whole list of
// code hooks and checks each one's address range: with a hook on every busy wait's head, WFI and
// endless loop, a few hundred host instructions per hooked instruction run, tens of thousands of
// times a second while the firmware is busy. The linker's --wrap (CMakeLists.txt) puts the helper
// below in its place: the hook on an address is found in a table. Which of the helper's hook
// kinds is the code hooks' is the library's own number; it is learnt from a call of ours that the
// library's helper makes with the arguments it was given. Calls of any other kind, and those of
// an address with no hook or several, go the library's way.
#include "emu/unicorn_hooks.h"

#include <deque>
#include <vector>

namespace {

struct Hook {
    emu::CodeHook fn;
    void *user;
    std::uint32_t addr;
    uc_engine *uc;
};

// By instruction address / 2: 1 + the index of its one hook, 0 for none, -1 for several.
std::vector<int> g_at;
std::deque<Hook> g_hooks;  // the library keeps their addresses: a deque never moves them
bool g_direct = false;
const bool *g_stopping = nullptr;
int g_code_kind = -1;  // not known yet

// The helper call under way through the library, while the kind is not known.
struct Probe {
    int kind = -1;
    std::int64_t address = 0;
    std::int32_t size = 0;
    void *uc = nullptr;
};
Probe g_probe;

void probe_hook(uc_engine *uc, std::uint64_t addr, std::uint32_t size, void *user) {
    const Hook &h = *static_cast<const Hook *>(user);
    if (g_code_kind < 0 && uc == g_probe.uc && addr == static_cast<std::uint64_t>(g_probe.address) &&
        size == static_cast<std::uint32_t>(g_probe.size) && addr == h.addr) {
        g_code_kind = g_probe.kind;
    }
    h.fn(uc, addr, size, h.user);
}

}  // namespace

bool emu::add_code_hook(uc_engine *uc, CodeHook fn, void *user, std::uint32_t addr) {
    g_hooks.push_back(Hook{fn, user, addr, uc});
    uc_hook h;
    if (uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void *>(&probe_hook), &g_hooks.back(), addr, addr) !=
        UC_ERR_OK) {
        g_hooks.pop_back();
        return false;
    }
    if (g_at.size() <= addr / 2) {
        g_at.resize(addr / 2 + 1, 0);
    }
    int &at = g_at[addr / 2];
    at = at == 0 ? static_cast<int>(g_hooks.size()) : -1;
    return true;
}

void emu::direct_code_hooks(bool on, const bool *stopping) {
    g_direct = on;
    g_stopping = stopping;
}

extern "C" {

// The library's helper: (the instruction's size, the hook kind with its flags, the engine, the
// address).
void __real_helper_uc_tracecode(std::int32_t size, int kind, void *uc, std::int64_t address);

void __wrap_helper_uc_tracecode(std::int32_t size, int kind, void *uc, std::int64_t address) {
    if (g_direct && kind == g_code_kind && size != 0) {
        const std::uint64_t a = static_cast<std::uint64_t>(address);
        const int at = a / 2 < g_at.size() && (a & 1) == 0 ? g_at[a / 2] : 0;
        if (at > 0) {
            const Hook &h = g_hooks[at - 1];
            if (h.uc == uc && h.addr == a) {
                // As the library's helper: no hook while a stop is asked.
                if (!*g_stopping) {
                    h.fn(h.uc, a, static_cast<std::uint32_t>(size), h.user);
                }
                return;
            }
        }
    }
    const Probe outer = g_probe;
    g_probe = Probe{kind, address, size, uc};
    __real_helper_uc_tracecode(size, kind, uc, address);
    g_probe = outer;
}

}  // extern "C"
