// Cortex-M0+ core of kl25z-emu (see cortexm.h); exception behaviour after the ARMv6-M
// Architecture Reference Manual, chapter B1.5 (exception model) and B3 (system address map).
#include "emu/cortexm.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/clock.h"
#include "core/cpu.h"
#include "core/machine.h"
#include "emu/busy_wait.h"
#include "emu/cycles.h"
#include "emu/unicorn_core.h"
#include "emu/unicorn_exits.h"
#include "emu/unicorn_flags.h"
#include "emu/unicorn_hooks.h"
#include "emu/unicorn_memory.h"
#include "sim/cpu.h"

namespace emu {
namespace {

constexpr std::uint64_t kSliceCycles = 2400;  // 50 us: the latency of an event not our own
constexpr std::uint32_t kScsBase = 0xE000E000;
constexpr std::uint32_t kCpuid = 0x410CC601;  // Cortex-M0+ r0p1

// a * b / c without the 64-bit product overflowing (a clock of 48 MHz times nanoseconds passes
// 2^64 after 384 s).
inline std::uint64_t mul_div(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(a) * b / c);
}
// a * Num / Den for a ratio in lowest terms, exact and without a 128-bit division (which costs
// more than the rest of a register access).
template <std::uint64_t Num, std::uint64_t Den>
constexpr std::uint64_t scale(std::uint64_t a) {
    return a / Den * Num + a % Den * Num / Den;
}
// The core clock and SysTick's external reference (core / 16): 1e9 / 48e6 = 125 / 6, 1e9 / 3e6 =
// 1000 / 3.
static_assert(kCoreHz == 48000000, "the ratios below are the core clock's");
sim::Nanos cycles_to_ns(std::uint64_t cycles, std::uint32_t hz) {
    return hz == kCoreHz        ? scale<125, 6>(cycles)
           : hz == kCoreHz / 16 ? scale<1000, 3>(cycles)
                                : mul_div(cycles, 1000000000ull, hz);
}
std::uint64_t ns_to_cycles(sim::Nanos ns, std::uint32_t hz) {
    return hz == kCoreHz ? scale<6, 125>(ns) : hz == kCoreHz / 16 ? scale<3, 1000>(ns) : mul_div(ns, hz, 1000000000ull);
}

// 32-bit Thumb instructions start with 0b11101, 0b11110 or 0b11111.
inline bool wide(std::uint16_t hw) { return (hw >> 11) >= 0x1D; }

}  // namespace

CortexM::CortexM(const Options &options) : opt_(options) { update_priorities(); }

CortexM::~CortexM() {
    if (uc_ != nullptr) {
        uc_close(uc_);
    }
    for (Region *r : regions_) {
        delete r;
    }
}

std::uint32_t CortexM::reg(int r) const {
    if (const std::uint32_t *p = gp_at(r)) {
        return *p;
    }
    if (r == UC_ARM_REG_SP || r == UC_ARM_REG_PC) {
        if (const std::uint32_t *g = gp_regs()) {
            return r == UC_ARM_REG_SP ? g[13] : g[15] | pc_read_bit_;
        }
    }
    std::uint32_t v = 0;
    uc_reg_read(uc_, r, &v);
    return v;
}

// unicorn's register calls for R0-R12 and LR read and write the words of its core's state that
// hold them, at about 70 host instructions a call. Where those words are is the library's own
// layout: it is taken as R0-R15 first, and checked once through the library's own calls, with
// values written and read back (SP and PC only read), before any is used.
std::uint32_t *CortexM::gp_regs() const {
    if (gp_ != nullptr || gp_checked_) {
        return gp_;
    }
    auto *state = static_cast<std::uint32_t *>(core_state());
    if (state == nullptr) {
        return nullptr;  // not known yet: asked again next time
    }
    gp_checked_ = true;
    constexpr int kN = 14;
    int ids[kN], slot[kN];
    void *ptrs[kN];
    std::uint32_t saved[kN], probe[kN];
    for (int i = 0; i < kN; ++i) {
        ids[i] = i < 13 ? UC_ARM_REG_R0 + i : UC_ARM_REG_LR;
        slot[i] = i < 13 ? i : 14;
        ptrs[i] = &saved[i];
        probe[i] = 0xA5C30000u + 0x1011u * static_cast<std::uint32_t>(i);  // values no register holds by chance
    }
    uc_reg_read_batch(uc_, ids, ptrs, kN);
    bool same = true;
    for (int i = 0; i < kN; ++i) {
        same = same && state[slot[i]] == saved[i];
        ptrs[i] = &probe[i];
    }
    uc_reg_write_batch(uc_, ids, ptrs, kN);
    for (int i = 0; i < kN; ++i) {
        same = same && state[slot[i]] == probe[i];
        ptrs[i] = &saved[i];
    }
    uc_reg_write_batch(uc_, ids, ptrs, kN);
    for (int i = 0; i < kN; ++i) {
        same = same && state[slot[i]] == saved[i];
    }
    // SP and PC only read: a PC written through the library ends the emulation's loop, and SP
    // is written through it (the core has two).
    std::uint32_t sp = 0, pc = 0;
    uc_reg_read(uc_, UC_ARM_REG_SP, &sp);
    uc_reg_read(uc_, UC_ARM_REG_PC, &pc);
    pc_read_bit_ = pc & 1u;
    same = same && state[13] == sp && (state[15] & 1u) == 0 && (state[15] | pc_read_bit_) == pc;
    gp_ = same ? state : nullptr;
    return gp_;
}

std::uint32_t *CortexM::gp_at(int r) const {
    int i = r >= UC_ARM_REG_R0 && r <= UC_ARM_REG_R12 ? r - UC_ARM_REG_R0 : r == UC_ARM_REG_LR ? 14 : -1;
    if (i < 0) {
        return nullptr;
    }
    std::uint32_t *p = gp_regs();
    return p != nullptr ? p + i : nullptr;
}

// A PC written with bit 0 clear would put unicorn's core in ARM state (the Cortex-M has none).
void CortexM::set_reg(int r, std::uint32_t v) {
    if (std::uint32_t *p = gp_at(r)) {
        *p = v;
        return;
    }
    if (r == UC_ARM_REG_PC) {
        v |= 1u;
    }
    uc_reg_write(uc_, r, &v);
    if (r == UC_ARM_REG_CONTROL) {
        // Privilege is among the mode flags unicorn translates for: an IPSR write makes them
        // again (unicorn_flags.cpp); CONTROL's does not.
        std::uint32_t ipsr = 0;
        uc_reg_read(uc_, UC_ARM_REG_IPSR, &ipsr);
        uc_reg_write(uc_, UC_ARM_REG_IPSR, &ipsr);
    }
    if (r == UC_ARM_REG_XPSR || r == UC_ARM_REG_IPSR || r == UC_ARM_REG_CONTROL || r == UC_ARM_REG_PRIMASK) {
        kept_ = 0;  // read again from unicorn
    }
}

std::uint32_t CortexM::kept(unsigned bit, std::uint32_t *slot, int r) const {
    if ((kept_ & bit) != 0) {
        return *slot;
    }
    std::uint32_t v = reg(r);
    if ((held_ & bit) == 0 || blocks_ != held_at_) {
        *slot = v;
        kept_ |= bit;
    }
    return v;
}

// After our own write of the register, which also ends the block running (the PC moves).
void CortexM::keep(unsigned bit, std::uint32_t *slot, std::uint32_t v) {
    *slot = v;
    kept_ |= bit;
    held_ = 0;
}

// Blocks passed without running (a busy wait's rounds) count as run, but do not end a hold.
void CortexM::skip_blocks(std::uint64_t k) {
    if (held_ != 0 && held_at_ == blocks_) {
        held_at_ += k;
    }
    blocks_ += k;
}

void CortexM::read_regs(std::initializer_list<int> regs, std::uint32_t *out) const {
    int ids[16];
    void *ptrs[16];
    int n = 0;
    for (int r : regs) {
        ids[n] = r;
        out[n] = 0;
        ptrs[n] = &out[n];
        ++n;
    }
    uc_reg_read_batch(uc_, ids, ptrs, n);
}

// In order, as so many set_reg calls would (but the three kept registers are the caller's).
// R0-R12 and LR go in place at once: writing the others (SP, xPSR, CONTROL, PC) changes none of them.
// In an exception hook the PC goes in place too (pc_in_place_).
void CortexM::write_regs(const int *regs, const std::uint32_t *values, int n) {
    int ids[16];
    std::uint32_t v[16];
    void *ptrs[16];
    int m = 0;
    for (int i = 0; i < n; ++i) {
        if (std::uint32_t *p = gp_at(regs[i])) {
            *p = values[i];
            continue;
        }
        if (regs[i] == UC_ARM_REG_PC && pc_in_place_ && gp_ != nullptr) {
            gp_[15] = values[i] & ~1u;  // the core stays in Thumb state
            continue;
        }
        ids[m] = regs[i];
        v[m] = regs[i] == UC_ARM_REG_PC ? values[i] | 1u : values[i];
        ptrs[m] = &v[m];
        ++m;
    }
    if (m != 0) {
        uc_reg_write_batch(uc_, ids, ptrs, m);
    }
}

bool CortexM::load(const ElfImage &image, std::string *error) {
    image_ = image;
    flash_.assign(kFlashSize, 0xFF);  // erased flash
    ram_.assign(kRamSize, 0);
    for (const auto &seg : image.segments) {
        std::uint64_t a = seg.paddr, n = seg.bytes.size();
        if (n == 0) {
            continue;
        }
        if (a + n <= static_cast<std::uint64_t>(kFlashBase) + kFlashSize) {
            std::memcpy(flash_.data() + (a - kFlashBase), seg.bytes.data(), n);
        } else if (a >= kRamBase && a + n <= static_cast<std::uint64_t>(kRamBase) + kRamSize) {
            std::memcpy(ram_.data() + (a - kRamBase), seg.bytes.data(), n);  // a debugger would load it
        } else {
            char buf[120];
            std::snprintf(buf, sizeof buf, "a segment at 0x%08llx (%llu bytes) lies outside flash and RAM",
                          static_cast<unsigned long long>(a), static_cast<unsigned long long>(n));
            *error = buf;
            return false;
        }
    }
    // Not UC_MODE_MCLASS: with it, unicorn 2.0.1 makes a Cortex-M33 whatever model is asked for
    // (Thumb-2 runs, and its security extension ends every function return's translated block).
    // The model alone makes the M-profile core, of ARMv6-M; checked once the core exists.
    if (uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc_) != UC_ERR_OK ||
        uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M0) != UC_ERR_OK) {
        *error = "unicorn cannot open a Cortex-M0 core";
        return false;
    }
    // RAM is not executable: a jump outside flash ends the run with a report.
    if (uc_mem_map_ptr(uc_, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash_.data()) != UC_ERR_OK ||
        uc_mem_map_ptr(uc_, kRamBase, kRamSize, UC_PROT_READ | UC_PROT_WRITE, ram_.data()) != UC_ERR_OK ||
        !map_device(kScsBase, 0x1000, nullptr, error)) {
        if (error->empty()) {
            *error = "unicorn cannot map the memories";
        }
        return false;
    }
    int model = -1;
    if (uc_ctl_get_cpu_model(uc_, &model) != UC_ERR_OK || model != UC_CPU_ARM_CORTEX_M0) {
        *error = "unicorn made another core than a Cortex-M0 (model " + std::to_string(model) + ")";
        return false;
    }
    direct_memory_init(ram_.data(), kRamBase, kRamSize);
    uc_hook h;
    uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void *>(&hook_block), this, 1, 0);
    uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void *>(&hook_intr), this, 1, 0);
    uc_hook_add(uc_, &h, UC_HOOK_MEM_INVALID, reinterpret_cast<void *>(&hook_invalid), this, 1, 0);

    // Endless self-branches get a hook on their address. Instructions after which a pending
    // interrupt may become deliverable (CPSIE i, MSR PRIMASK) need none: they end their block, and
    // the next block looks (every code hook costs each hooked instruction a walk of them all).
    std::vector<std::uint32_t> special;
    for (std::uint32_t a = 0; a + 4 <= kFlashSize; a += 2) {
        std::uint16_t hw = static_cast<std::uint16_t>(flash_[a] | flash_[a + 1] << 8);
        if (hw == 0xE7FE) {
            special.push_back(a);
        } else if (hw == 0xBF30) {
            wfis_.push_back(a);  // hooked when the run starts without a debugger
        }
    }
    for (std::uint32_t a : special) {
        add_code_hook(uc_, &hook_special, this, a);
    }
    return true;
}

void CortexM::set_halt_function(std::uint32_t fn) {
    if (fn == 0 || uc_ == nullptr) {
        return;
    }
    halt_fn_ = fn;
    add_code_hook(uc_, &hook_special, this, fn);
}

bool CortexM::map_device(std::uint32_t base, std::uint32_t size, Bus *bus, std::string *error) {
    auto *r = new Region{base, size, bus, this};
    regions_.push_back(r);
    if (uc_mmio_map(uc_, base, size, &mmio_read, r, &mmio_write, r) != UC_ERR_OK) {
        char buf[80];
        std::snprintf(buf, sizeof buf, "unicorn cannot map the device region at 0x%08x", base);
        *error = buf;
        return false;
    }
    direct_device(uc_, base, size, &mmio_read, &mmio_write, r);
    return true;
}

// ------------------------------------------------------------------------- time

sim::Nanos CortexM::now_exact() const { return sim::now() + cycles_to_ns(slice_cycles_ - charged_cycles_, kCoreHz); }

void CortexM::sync_time() {
    std::uint64_t n = slice_cycles_ - charged_cycles_;
    charged_cycles_ = slice_cycles_;
    cycles_ += n;
    while (n > 0) {
        std::uint32_t part = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, 1u << 30));
        sim::spend_cycles(part);
        n -= part;
    }
}

void CortexM::deadline(sim::Nanos at) {
    // Into its place from the end: an SPI byte's end comes before SysTick's next, and little else
    // is later.
    deadlines_.push_back(at);
    std::size_t i = deadlines_.size() - 1;
    for (; i > 0 && deadlines_[i - 1] > at; --i) {
        deadlines_[i] = deadlines_[i - 1];
    }
    deadlines_[i] = at;
    if (in_emu_) {
        sim::Nanos t = now_exact();
        std::uint64_t cycles = at > t ? ns_to_cycles(at - t, kCoreHz) + 1 : 1;
        budget_ = std::min(budget_, slice_cycles_ + cycles);
    }
}

// What comes before the block at pc runs: the cost of the branch that led there, and a slice's
// end or a pending exception. True when the block does not run now (an exception was taken
// instead, or the emulation stops before it). A hook that moves the PC calls it for the new PC at
// once, so that an exception due there is taken without first going back into unicorn for it.
inline __attribute__((always_inline)) bool CortexM::before_block(std::uint32_t pc) {
    // The block before ended in CPSIE or MSR PRIMASK: pending interrupts are looked at now.
    if (gate_.unmasked) {
        gate_.unmasked = false;
        gate_.check_irq = true;
    }
    // The block before ended in a conditional branch: taken unless execution goes on after it.
    if (branch_end_ != 0) {
        if (pc != branch_end_) {
            ++slice_cycles_;
            if (profile_ != nullptr) {
                profile_->extra(block_pc_, 1);
            }
        }
        branch_end_ = 0;
    }
    // A stop takes effect before this block runs; unicorn's PC after it is not reliable, so the
    // block's address is where the next slice starts. The block is counted when it runs then.
    // Stops wanted inside a block (register writes, device events) wait for this point too.
    if (gate_.stop_requested) {
        if (!have_stop_pc_) {
            have_stop_pc_ = true;
            stop_pc_ = pc;
        }
        return true;
    }
    bool stop = slice_cycles_ >= budget_;
    if (gate_.check_irq) {
        gate_.check_irq = false;
        stop = stop || next_exception(true) >= 0;
    }
    if (stop) {
        if (inline_) {
            if (slice_boundary(pc)) {
                return true;  // an exception was taken instead: this block runs after its return
            }
        } else {
            request_stop();
            have_stop_pc_ = true;
            stop_pc_ = pc;
            return true;
        }
    }
    return false;
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the gate's first byte is the word's lowest");
constexpr std::uint32_t kOnlyUnmasked = 1;  // the gate's word with only unmasked set

// The common case first, as a leaf: nothing to look at before the block (no unmasking, stop or
// interrupt check, the slice goes on), a block in flash whose cost is known, no profile, no
// stepping. Anything else goes the whole way, from the unchanged state.
void CortexM::hook_block(uc_engine *uc, std::uint64_t addr, std::uint32_t size, void *self) {
    auto *c = static_cast<CortexM *>(self);
    std::uint32_t a = static_cast<std::uint32_t>(addr);
    std::uint64_t cycles = c->slice_cycles_ + (c->branch_end_ != 0 && a != c->branch_end_ ? 1 : 0);
    static_assert(sizeof(Gate) == 4 && offsetof(Gate, unmasked) == 0, "the gate is read as one word");
    std::uint32_t gate;
    std::memcpy(&gate, &c->gate_, sizeof gate);
    // After CPSIE or MSR PRIMASK the pending exceptions are looked at: with none pending and no
    // device line high there is none to find.
    if (gate == kOnlyUnmasked && (c->pending_ | c->lines_) == 0) {
        c->gate_.unmasked = false;
        gate = 0;
    }
    if (__builtin_expect(gate != 0, 0) || cycles >= c->budget_ || a >= kFlashSize ||
        c->block_costs_[a / 2].fast_size != size) {
        hook_block_full(uc, addr, size, self);
        return;
    }
    const BlockCost &b = c->block_costs_[a / 2];
    c->branch_end_ = b.branch_end;
    ++c->blocks_;
    c->block_pc_ = a;
    c->counted_block_ = &b;
    c->gate_.unmasked = b.unmasks;
    // Fetches from flash wait, except for a block run again at once (a loop, from the cache).
    c->slice_cycles_ = cycles + (a == c->last_block_ ? b.cycles : b.fetched_cycles);
    c->instructions_ += b.instructions;
    c->last_block_ = a;
    if (__builtin_expect(b.drops != 0, 0)) {
        c->hold_kept(b.drops);
    }
}

__attribute__((noinline)) void CortexM::hook_block_full(uc_engine *uc, std::uint64_t addr, std::uint32_t size,
                                                        void *self) {
    auto *c = static_cast<CortexM *>(self);
    std::uint32_t a = static_cast<std::uint32_t>(addr);
    c->in_block_hook_ = true;
    bool taken = c->before_block(a);
    c->in_block_hook_ = false;
    if (taken) {
        return;
    }
    c->count_block(a, size);
}

// A block as hook_block counts it, in every case.
__attribute__((noinline)) void CortexM::count_block(std::uint32_t a, std::uint32_t size) {
    ++blocks_;
    const BlockCost &b = block_cost(a, size);
    block_pc_ = a;
    counted_block_ = nullptr;
    block_cycles_ = 0;
    gate_.unmasked = b.unmasks;
    if (!precise_) {
        counted_block_ = &b;
        block_cycles_ = a == last_block_ ? b.cycles : b.fetched_cycles;
        slice_cycles_ += block_cycles_;
        instructions_ += b.instructions;
        if (b.cond_branch) {
            branch_end_ = a + size;
        }
        if (profile_ != nullptr) {
            profile_->add(a, block_cycles_);
        }
    }
    last_block_ = a;
    if (b.busy_head) {
        hook_busy(uc_, a, 0, this);
    }
    if (b.drops != 0) {
        hold_kept(b.drops);
    }
}

// The block counted last may change these kept registers: until the next block, each read of
// them asks unicorn (its CPS or MSR may run after the read).
void CortexM::hold_kept(unsigned regs) {
    kept_ &= ~regs;
    held_ = regs;
    held_at_ = blocks_;
}

// What the instructions from addr up to end cost, each as the cycle model says.
CortexM::BlockCost CortexM::cost_of(std::uint32_t addr, std::uint32_t end) const {
    BlockCost b;
    bool one = opt_.cycles == CycleModel::One;
    std::uint32_t a = addr;
    while (a < end && a + 1 < kFlashSize) {
        std::uint16_t hw = static_cast<std::uint16_t>(flash_[a] | flash_[a + 1] << 8);
        std::uint16_t hw2 = a + 3 < kFlashSize ? static_cast<std::uint16_t>(flash_[a + 2] | flash_[a + 3] << 8) : 0;
        InstructionCost ic = instruction_cost(hw, hw2);
        b.unmasks = b.unmasks || hw == 0xB662 || ((hw & 0xFFF0) == 0xF380 && hw2 == 0x8810);
        if ((hw & 0xFFE0) == 0xB660) {
            b.drops |= kKeepPrimask;  // CPS
        } else if ((hw & 0xFFF0) == 0xF380) {
            // MSR by SYSm: MSP and PSP are not kept, xPSR's IPSR is read-only (dropped all the same).
            unsigned sysm = hw2 & 0xFF;
            b.drops |= sysm == 0x10             ? kKeepPrimask
                       : sysm == 0x14           ? kKeepControl
                       : sysm == 8 || sysm == 9 ? 0
                                                : kKeepIpsr | kKeepControl | kKeepPrimask;
        }
        a += wide(hw) ? 4 : 2;
        ++b.instructions;
        b.cycles += one ? 1 : ic.cycles + (ic.flash_data ? kFlashMissCycles : 0);
        b.cond_branch = !one && ic.cond_branch && a >= end;
    }
    if (!one && a > addr) {
        b.fetch_cycles = ((a - 1) / 4 - addr / 4 + 1) * kFlashMissCycles;  // 32-bit words fetched
    }
    return b;
}

// A block's cost, worked out once per block address (and again if unicorn translates a block of
// another size there).
const CortexM::BlockCost &CortexM::block_cost(std::uint32_t addr, std::uint32_t size) {
    static const BlockCost kNone;
    if (addr >= kFlashSize) {
        return kNone;
    }
    BlockCost &b = block_costs_[addr / 2];
    if (b.size != size) {
        b = cost_of(addr, addr + size);
        b.size = size;
        b.busy_head = busy_by_block_[addr / 2];
        b.branch_end = b.cond_branch ? addr + size : 0;
        b.fast_size = b.busy_head ? 0 : size;
        b.fetched_cycles = b.cycles + b.fetch_cycles;
    }
    return b;
}

// Cycles of an exception's entry or return, or of an access to a device register by address.
void CortexM::charge(std::uint64_t cycles) {
    if (opt_.cycles == CycleModel::One) {
        return;
    }
    slice_cycles_ += cycles;
    if (!in_emu_) {
        sync_time();  // between slices: the next slice starts from here
    }
}

void CortexM::charge_access(std::uint32_t addr) {
    if (opt_.cycles == CycleModel::One) {
        return;
    }
    if (addr >= 0xF8000000u) {
        // FGPIO: one cycle less than the table's two, if not charged yet.
        if (slice_cycles_ > charged_cycles_) {
            slice_cycles_ -= static_cast<std::uint64_t>(-kFgpioExtraCycles);
        }
    } else if (addr >= 0x40000000u && addr < 0x40100000u) {
        slice_cycles_ += kPeripheralExtraCycles;
        if (profile_ != nullptr) {
            profile_->extra(block_pc_, kPeripheralExtraCycles);
        }
    }
}

// Without a debugger, the work between slices is done here, inside the emulation, before the
// block at pc runs: time is charged, the devices polled, and a pending exception taken (its
// handler runs next, the block after its return). True when one was taken.
__attribute__((noinline)) bool CortexM::slice_boundary(std::uint32_t pc) {
    sync_time();
    ++slices_;
    if (between_slices_) {
        between_slices_();
    }
    int exc = next_exception(true);
    if (exc >= 0 && in_block_hook_ && core_state() != nullptr && gp_regs() != nullptr) {
        // Taken in the exception hook, the PC in place: through the library's PC write, the
        // emulation would end and start again (see hook_intr).
        in_block_hook_ = false;
        entry_due_ = exc;
        entry_pc_ = pc;
        leave_block(core_state());
    }
    if (exc >= 0) {
        take_exception(exc, pc);
        gate_.check_irq = true;  // one of higher priority may have come meanwhile (late arrival)
    }
    start_budget();
    return exc >= 0;
}

// The slice from here: at most kSliceCycles, and no further than the next device deadline.
void CortexM::start_budget() {
    sim::Nanos t0 = now_exact();
    auto due = std::upper_bound(deadlines_.begin(), deadlines_.end(), t0);
    deadlines_.erase(deadlines_.begin(), due);
    std::uint64_t cycles = kSliceCycles;
    if (!deadlines_.empty()) {
        cycles = std::min<std::uint64_t>(cycles, ns_to_cycles(*deadlines_.begin() - t0, kCoreHz) + 1);
    }
    budget_ = slice_cycles_ + cycles;
}

// A busy wait reached its head (see busy_wait.h). A countdown is run down to its last round at
// once, as far as the slice goes; a poll that went round once with nothing else happening would
// read the same until an event: time goes on to the next (or, for a RAM flag, until an exception
// comes that may set it), and the round after it reads what changed.
void CortexM::hook_busy(uc_engine *, std::uint64_t addr, std::uint32_t, void *self) {
    auto *c = static_cast<CortexM *>(self);
    if (c->gate_.stop_requested) {
        return;
    }
    std::uint16_t at = addr < kFlashSize ? c->busy_at_[addr / 2] : 0;
    if (at == 0) {
        return;
    }
    const BusyLoop &l = c->busy_loops_[at - 1u];
    std::uint64_t round = l.round_cycles;
    if (l.kind == BusyLoop::Kind::CallLoop) {
        c->call_loop(l);
        return;
    }
    if (l.kind == BusyLoop::Kind::Countdown) {
        std::uint32_t n = c->reg(UC_ARM_REG_R0 + l.reg);
        std::uint64_t left = n == 0 ? (1ull << 32) : n;  // rounds still to run
        std::uint64_t room = c->budget_ > c->slice_cycles_ ? (c->budget_ - c->slice_cycles_) / round : 0;
        std::uint64_t k = std::min(left - 1, room);
        if (k != 0) {
            c->set_reg(UC_ARM_REG_R0 + l.reg, static_cast<std::uint32_t>(left - k));
            c->slice_cycles_ += k * round;
            c->instructions_ += k * l.code.size();
            c->busy_wait_cycles_ += k * round;
        }
        return;
    }
    std::uint64_t events = sim::cpu_stats().events_run;
    bool again = c->busy_pc_ == l.head && c->blocks_ == c->busy_blocks_ + 1 &&
                 c->busy_exceptions_ == c->exceptions_taken_ && c->busy_events_ == events;
    c->busy_pc_ = l.head;
    c->busy_blocks_ = c->blocks_;
    c->busy_exceptions_ = c->exceptions_taken_;
    c->busy_events_ = events;
    if (!again) {
        return;
    }
    std::uint32_t a = c->reg(UC_ARM_REG_R0 + l.base) + l.offset;
    bool ram = a - kRamBase < kRamSize;
    if (ram ? c->execution_priority(true) <= 0 : !c->pure_read(a)) {
        return;  // a RAM flag nothing may preempt to set, or a register whose read does something
    }
    if (l.whole_rounds) {
        if (!ram) {
            c->poll_rounds(l, a);
        }
        return;
    }
    c->sync_time();
    if (sim::cpu_stats().events_run != events) {
        return;  // an event fell inside this round: the next round reads what it changed
    }
    sim::Nanos t0 = sim::now();
    if (ram) {
        c->waiting_ = 1;
        while (c->next_exception(true) < 0) {
            sim::wait_for_interrupt();
        }
        c->waiting_ = -1;
    } else {
        sim::wait_for_interrupt();
    }
    std::uint64_t spun = ns_to_cycles(sim::now() - t0, kCoreHz);
    c->cycles_ += spun;
    c->busy_wait_cycles_ += spun;
    c->instructions_ += spun / round * l.code.size();
    c->gate_.check_irq = true;
    c->start_budget();
}

// A call loop at its head (see busy_wait.h). Between two arrivals with no slice boundary,
// exception or event in between, one round ran as every later one will: the rounds after it are
// passed at once, each at that round's cycles, within the slice and while the counter
// stays above the limit (so every passed round would have gone round again). The flags the last
// compare left are those of any of them (the counter stays below 2^31), and the round's other
// registers (the leaf's counter, LR) come out the same each time.
void CortexM::call_loop(const BusyLoop &l) {
    std::uint32_t v = reg(UC_ARM_REG_R0 + l.reg);
    CallRound now{l.head,  v,       slice_cycles_,     instructions_,
                  blocks_, slices_, exceptions_taken_, sim::cpu_stats().events_run};
    CallRound before = call_round_;
    call_round_ = now;
    // The counter one step down: the round since the last arrival was one of this loop's (above
    // the limit after its subtraction, it branched straight back here).
    if (before.head != l.head || v != before.counter - l.step || v <= l.limit || v >= 0x80000000u ||
        before.slices != now.slices || before.exceptions != now.exceptions || before.events != now.events ||
        gate_.check_irq || now.cycles <= before.cycles || budget_ <= slice_cycles_) {
        return;
    }
    std::uint64_t d = now.cycles - before.cycles;
    // A round short of the slice's end: a round that met it would pass part of its leaf's
    // countdown by running it, at other cycles.
    std::uint64_t rounds_in_slice = (budget_ - slice_cycles_) / d;
    std::uint64_t k =
        std::min<std::uint64_t>((v - l.limit - 1) / l.step, rounds_in_slice > 0 ? rounds_in_slice - 1 : 0);
    if (k == 0) {
        return;
    }
    set_reg(UC_ARM_REG_R0 + l.reg, static_cast<std::uint32_t>(v - k * l.step));
    slice_cycles_ += k * d;
    instructions_ += k * (now.instructions - before.instructions);
    skip_blocks(k * (now.blocks - before.blocks));
    busy_wait_cycles_ += k * d;
    call_round_.counter = static_cast<std::uint32_t>(v - k * l.step);
    call_round_.cycles = slice_cycles_;
    call_round_.instructions = instructions_;
    call_round_.blocks = blocks_;
}

// A poll of a status register passed in whole rounds: the reads that come before the next event
// (and inside the slice) see what the last one saw, so those rounds go at once, each at its
// cycles; the round after them runs and reads as it would have. Virtual time n cycles on is only
// known to within the clock's carried fraction of a nanosecond, so a read is passed only when even
// the latest it could fall is before the event.
void CortexM::poll_rounds(const BusyLoop &l, std::uint32_t addr) {
    if (opt_.cycles == CycleModel::One || !sim::events_pending() || next_exception(true) >= 0) {
        return;
    }
    sync_time();  // this round's instructions, up to its read
    if (sim::cpu_stats().events_run != busy_events_) {
        return;  // an event fell inside this round: the next round reads what it changed
    }
    std::uint64_t extra = addr >= 0x40000000u && addr < 0x40100000u ? kPeripheralExtraCycles : 0;
    std::uint64_t round = l.round_cycles + extra;
    sim::Nanos now = sim::now(), next = sim::next_event_at();
    if (next <= now || budget_ <= slice_cycles_ + 1) {
        return;
    }
    // The read i rounds on comes extra + i * round cycles from now: at the latest
    // floor((47 + 1000 * cycles) / 48) ns later. Passed while that is before the event.
    unsigned __int128 room = static_cast<unsigned __int128>(next - now) * 48;
    if (room <= 47 + 1000 * extra) {
        return;
    }
    std::uint64_t before_event = static_cast<std::uint64_t>((room - 47 - 1000 * extra - 1) / (1000 * round)) + 1;
    std::uint64_t k = std::min(before_event, (budget_ - slice_cycles_ - 1) / round);
    if (k == 0) {
        return;
    }
    slice_cycles_ += k * round;
    instructions_ += k * l.code.size();
    skip_blocks(k);
    busy_blocks_ = blocks_;
    busy_wait_cycles_ += k * round;
}

// A read of addr that changes nothing, so that reading it once or many times is the same.
bool CortexM::pure_read(std::uint32_t addr) const {
    for (const Region *r : regions_) {
        if (addr - r->base < r->size) {
            return r->bus != nullptr && r->bus->read_is_pure(addr);
        }
    }
    return false;
}

// WFI without a debugger: the core sleeps here until an exception would wake it, then goes on
// after the WFI; a pending exception is taken before the next block.
void CortexM::hook_wfi(uc_engine *, std::uint64_t addr, std::uint32_t, void *self) {
    auto *c = static_cast<CortexM *>(self);
    if (c->gate_.stop_requested) {
        return;
    }
    c->sync_time();
    c->waiting_ = 0;
    while (c->next_exception(false) < 0) {
        sim::wait_for_interrupt();
    }
    c->waiting_ = -1;
    c->set_reg(UC_ARM_REG_PC, static_cast<std::uint32_t>(addr) + 2);
    c->gate_.check_irq = true;
    c->start_budget();
    c->before_block(static_cast<std::uint32_t>(addr) + 2);
}

void CortexM::request_stop() {
    if (in_emu_ && !gate_.stop_requested) {
        gate_.stop_requested = true;
        uc_emu_stop(uc_);
    }
}

std::uint32_t CortexM::current_pc() {
    std::uint32_t pc = reg(UC_ARM_REG_PC);
    return pc != 0 ? pc : block_pc_;
}

// ------------------------------------------------------------------------- hooks

void CortexM::hook_special(uc_engine *uc, std::uint64_t addr, std::uint32_t, void *self) {
    auto *c = static_cast<CortexM *>(self);
    std::uint32_t a = static_cast<std::uint32_t>(addr);
    std::uint16_t hw = static_cast<std::uint16_t>(c->flash_[a] | c->flash_[a + 1] << 8);
    if (a == c->halt_fn_ && c->halt_fn_ != 0) {
        // The firmware's fatal stop: its reason, as the host board reports it.
        std::uint32_t p = c->reg(UC_ARM_REG_R0);
        char why[128] = {};
        if (!c->ram_read(p, why, sizeof why - 1) && p + sizeof why <= kFlashSize) {
            std::memcpy(why, c->flash_.data() + p, sizeof why - 1);
        }
        why[sizeof why - 1] = 0;
        c->sync_time();
        sim::halt(why[0] != 0 ? why : "Cpu_Halt");
    }
    if (hw == 0xE7FE) {
        c->stop_ = Stop::Special;
        c->special_pc_ = a;
        c->request_stop();  // before the loop runs
        return;
    }
}

void CortexM::hook_intr(uc_engine *uc, std::uint32_t intno, void *self) {
    auto *c = static_cast<CortexM *>(self);
    if (intno == kLeaveBlockHook && c->entry_due_ >= 0) {
        // An exception slice_boundary left its block for: the rest of its work.
        int exc = c->entry_due_;
        c->entry_due_ = -1;
        c->pc_in_place_ = true;
        c->take_exception(exc, c->entry_pc_);
        c->gate_.check_irq = true;  // one of higher priority may have come meanwhile (late arrival)
        c->start_budget();
        c->pc_in_place_ = false;
        return;
    }
    if (c->inline_ && (intno == 2 || intno == 8)) {
        // Taken here, inside the emulation: unicorn goes on at the PC written.
        c->sync_time();
        c->pc_in_place_ = true;
        std::uint32_t pc =
            intno == 2 ? c->take_svc(c->reg(UC_ARM_REG_PC)) : c->exception_return(c->reg(UC_ARM_REG_PC) | 1u);
        c->gate_.check_irq = true;  // tail-chaining: a pending exception is taken before the next block
        c->before_block(pc);
        c->pc_in_place_ = false;
        return;
    }
    switch (intno) {
    case 2:  // EXCP_SWI
        c->stop_ = Stop::Svc;
        break;
    case 8:  // EXCP_EXCEPTION_EXIT: a handler branched to an EXC_RETURN value
        c->stop_ = Stop::ExcReturn;
        break;
    case 1:
        c->stop_ = Stop::Fault;
        c->fault_why_ = "undefined instruction";
        break;
    case 7:
        c->stop_ = Stop::Fault;
        c->fault_why_ = "breakpoint instruction without a debugger";
        break;
    case 3:
        c->stop_ = Stop::Fault;
        c->fault_why_ = "instruction fetch outside flash";
        break;
    case 4:  // EXCP_DATA_ABORT: with no MPU, only an alignment fault raises it
        c->stop_ = Stop::Fault;
        c->fault_why_ = "unaligned load or store";
        break;
    default: {
        char buf[64];
        std::snprintf(buf, sizeof buf, "processor exception %u", intno);
        c->stop_ = Stop::Fault;
        c->fault_why_ = buf;
        break;
    }
    }
    c->request_stop();
}

bool CortexM::hook_invalid(uc_engine *uc, uc_mem_type type, std::uint64_t addr, int size, std::int64_t value,
                           void *self) {
    auto *c = static_cast<CortexM *>(self);
    const char *what = "access";
    switch (type) {
    case UC_MEM_READ_UNMAPPED: what = "read of unmapped address"; break;
    case UC_MEM_WRITE_UNMAPPED: what = "write to unmapped address"; break;
    case UC_MEM_FETCH_UNMAPPED: what = "jump outside flash to"; break;
    case UC_MEM_WRITE_PROT: what = "write to flash at"; break;
    case UC_MEM_FETCH_PROT: what = "jump outside flash to"; break;
    default: break;
    }
    // EXC_RETURN values reached outside handler mode are no returns but a jump to 0xFFFFFFFx.
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s 0x%08llx (%d bytes)", what, static_cast<unsigned long long>(addr), size);
    if (type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT) {
        std::snprintf(buf, sizeof buf, "%s 0x%08llx", what, static_cast<unsigned long long>(addr));
    }
    c->stop_ = Stop::Fault;
    c->fault_why_ = buf;
    (void)value;
    (void)uc;
    return false;
}

std::uint64_t CortexM::mmio_read(uc_engine *, std::uint64_t off, unsigned size, void *ctx) {
    auto *r = static_cast<Region *>(ctx);
    CortexM *c = r->cpu;
    std::uint32_t addr = r->base + static_cast<std::uint32_t>(off), v = 0;
    c->charge_access(addr);
    c->sync_time();
    bool ok;
    if (r->bus == nullptr) {
        std::uint32_t word = 0;
        ok = c->scs_read((addr - kScsBase) & ~3u, &word);
        v = (word >> (8 * (addr & 3))) & (size >= 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1);
    } else {
        ok = r->bus->read(addr, size, &v);
    }
    if (!ok) {
        c->unmodelled("read", addr, 0);
    }
    return v;
}

void CortexM::mmio_write(uc_engine *, std::uint64_t off, unsigned size, std::uint64_t value, void *ctx) {
    auto *r = static_cast<Region *>(ctx);
    CortexM *c = r->cpu;
    std::uint32_t addr = r->base + static_cast<std::uint32_t>(off);
    std::uint32_t v = static_cast<std::uint32_t>(value);
    c->charge_access(addr);
    c->sync_time();
    bool ok;
    if (r->bus == nullptr) {
        ok = size == 4 && (addr & 3) == 0 && c->scs_write(addr - kScsBase, v);
        // The priority registers also take byte writes.
        if (!ok && addr >= kScsBase + 0x400 && addr < kScsBase + 0x420 && size == 1) {
            c->ipr_[addr - kScsBase - 0x400] = static_cast<std::uint8_t>(v & 0xC0);
            c->update_priorities();
            ok = true;
        }
    } else {
        ok = r->bus->write(addr, size, v);
    }
    if (!ok) {
        c->unmodelled("write", addr, v);
    }
    c->maybe_stop_for_interrupt();
}

void CortexM::unmodelled(const char *kind, std::uint32_t addr, std::uint32_t value) {
    std::uint32_t pc = current_pc();
    std::string w = where(pc);
    if (opt_.strict) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "%s of unmodelled register 0x%08x (--strict)", kind, addr);
        fatal(buf);
    }
    std::fprintf(stderr, "kl25z-emu: %s of unmodelled register 0x%08x (value 0x%x) at PC 0x%08x%s\n", kind, addr, value,
                 pc, w.c_str());
}

void CortexM::breach(const char *rule, const char *reg, std::uint32_t addr, std::uint32_t value) {
    std::uint32_t pc = current_pc();
    char buf[320];
    std::snprintf(buf, sizeof buf, "chip rule broken: %s: %s (0x%08x) written 0x%02x at PC 0x%08x%s", rule, reg, addr,
                  value, pc, where(pc).c_str());
    report_misuse(buf);
}

void CortexM::chip_error(const std::string &what) {
    std::uint32_t pc = current_pc();
    char buf[32];
    std::snprintf(buf, sizeof buf, " at PC 0x%08x", pc);
    report_misuse(what + buf + where(pc));
}

void CortexM::report_misuse(const std::string &text) {
    if (opt_.strict) {
        fatal(text + " (--strict)");
    }
    note_once(text.c_str());
}

void CortexM::note_once(const char *text) {
    if (std::find(notes_.begin(), notes_.end(), text) != notes_.end()) {
        return;
    }
    notes_.push_back(text);
    std::fprintf(stderr, "kl25z-emu: %s\n", text);
}

bool CortexM::ram_read(std::uint32_t addr, void *out, std::uint32_t len) const {
    const std::uint8_t *p = ram_at(addr, len);
    if (p == nullptr) {
        return false;
    }
    std::memcpy(out, p, len);
    return true;
}

bool CortexM::memory_read(std::uint32_t addr, void *out, std::uint32_t len) const {
    const std::uint8_t *p = memory_at(addr, len);
    if (p == nullptr) {
        return false;
    }
    std::memcpy(out, p, len);
    return true;
}

bool CortexM::ram_write(std::uint32_t addr, const void *data, std::uint32_t len) {
    std::uint8_t *p = ram_at(addr, len);
    if (p == nullptr) {
        return false;
    }
    std::memcpy(p, data, len);
    return true;
}

// ------------------------------------------------------------------------- NVIC and exceptions

// Priorities: reset -3, NMI -2, HardFault -1, the rest from SHPR2/SHPR3/IPR bits [7:6]; in a
// table, as they are looked up for each pending and active exception.
void CortexM::update_priorities() {
    for (int exc = 0; exc < 64; ++exc) {
        int p = 4;
        switch (exc) {
        case kNmi: p = -2; break;
        case kHardFault: p = -1; break;
        case kSvc: p = static_cast<int>(shpr2_ >> 30); break;
        case kPendSV: p = static_cast<int>((shpr3_ >> 22) & 3); break;
        case kSysTick: p = static_cast<int>(shpr3_ >> 30); break;
        default: p = exc >= kIrq0 && exc < kIrq0 + kIrqCount ? ipr_[exc - kIrq0] >> 6 : 4; break;
        }
        priorities_[exc] = static_cast<std::int8_t>(p);
    }
}

int CortexM::execution_priority(bool with_primask) const {
    int p = 4;
    for (std::uint64_t a = active_; a != 0; a &= a - 1) {
        p = std::min(p, priority(__builtin_ctzll(a)));
    }
    if (with_primask && (primask() & 1) != 0) {
        p = std::min(p, 0);
    }
    return p;
}

// Device lines count as pending while high and their handler is not active (level-sensitive).
std::uint64_t CortexM::pending_mask() const {
    std::uint64_t irq = (static_cast<std::uint64_t>(lines_) << kIrq0) & ~active_;
    std::uint64_t p = pending_ | irq;
    std::uint64_t en = static_cast<std::uint64_t>(enabled_) << kIrq0;
    return p & (en | 0xFFFFull);
}

int CortexM::next_exception(bool with_primask) const {
    std::uint64_t pending = pending_mask();
    if (pending == 0) {
        return -1;  // the common case: no need to ask unicorn for PRIMASK
    }
    int exec = execution_priority(false);
    int best = -1, best_prio = 5;
    for (std::uint64_t m = pending; m != 0; m &= m - 1) {
        int e = __builtin_ctzll(m);
        int p = priority(e);
        if (p < exec && p < best_prio) {
            best = e;
            best_prio = p;
        }
    }
    // PRIMASK lets only negative priorities through; unicorn is asked for it only when it decides.
    if (best >= 0 && best_prio >= 0 && with_primask && (primask() & 1) != 0) {
        return -1;
    }
    return best;
}

void CortexM::set_irq_line(int irq, bool high) {
    if (irq < 0 || irq >= kIrqCount) {
        return;
    }
    if (high) {
        lines_ |= 1u << irq;
        maybe_stop_for_interrupt();
    } else {
        lines_ &= ~(1u << irq);
    }
}

// Called from register accesses and device events, that is in the middle of a translated block:
// stopping there would leave unicorn's PC at the block's start (it is only written back at block
// ends), so the exception would return into instructions already run. The stop is made before
// the next block instead, whose address is exact.
void CortexM::maybe_stop_for_interrupt() {
    if (in_emu_ && !gate_.check_irq && next_exception(true) >= 0) {
        gate_.check_irq = true;
    }
}

// Stacks the frame in RAM; the caller moves SP to f->sp.
bool CortexM::push_frame(std::uint32_t return_pc, Frame *f) {
    std::uint32_t v[8];
    if (const std::uint32_t *gp = gp_regs()) {
        v[0] = gp[13];
        v[1] = reg(UC_ARM_REG_XPSR);
        const std::uint32_t rest[] = {gp[0], gp[1], gp[2], gp[3], gp[12], gp[14]};
        std::memcpy(v + 2, rest, sizeof rest);
    } else {
        read_regs({UC_ARM_REG_SP, UC_ARM_REG_XPSR, UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3,
                   UC_ARM_REG_R12, UC_ARM_REG_LR},
                  v);
    }
    f->control = control();
    f->handler = (ipsr() & 0x3F) != 0;
    f->psp = !f->handler && (f->control & 2) != 0;
    std::uint32_t sp = v[0];
    std::uint32_t xpsr = v[1];
    bool realign = (sp & 4) != 0;  // the frame is always 8-byte aligned on ARMv6-M
    std::uint32_t frame = (sp - 32) & ~7u;
    f->sp = frame;
    std::memcpy(f->r, v + 2, 6 * sizeof(std::uint32_t));  // r0 r1 r2 r3 r12 lr
    f->r[6] = return_pc & ~1u;
    f->r[7] = (xpsr & ~(1u << 9)) | (realign ? 1u << 9 : 0) | (1u << 24);
    if (frame < kRamBase || frame + 32 > kRamBase + kRamSize) {
        return false;
    }
    std::memcpy(ram_.data() + (frame - kRamBase), f->r, 32);
    return true;
}

std::uint32_t CortexM::take_exception(int exc, std::uint32_t return_pc) {
    if (exc == kHardFault) {
        hard_fault(fault_why_.empty() ? "hard fault" : fault_why_);
    }
    Frame f;
    if (!push_frame(return_pc, &f)) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "stacking for exception %d outside RAM (SP 0x%08x)", exc, f.sp + 32);
        fault_why_ = buf;
        hard_fault(buf);
    }
    std::uint32_t exc_return = f.handler ? 0xFFFFFFF1u : (f.control & 2) ? 0xFFFFFFFDu : 0xFFFFFFF9u;
    std::uint32_t vector = 0;
    if (vtor_ + 4u * exc + 4 <= kFlashSize) {
        std::memcpy(&vector, flash_.data() + vtor_ + 4 * exc, 4);
    }
    if ((vector & 1) == 0) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "vector %d (0x%08x) is no Thumb handler address", exc, vector);
        fault_why_ = buf;
        hard_fault(buf);
    }
    pending_ &= ~(1ull << exc);
    active_ |= 1ull << exc;
    ++exceptions_taken_;
    charge(kExceptionEntryCycles);
    // The frame's stack pointer, then handler mode on the main stack: SPSEL cleared first, while
    // in thread mode (the core then selects MSP; ARMv6-M ignores SPSEL writes in handler mode, and
    // CONTROL is only written when that changes it), then IPSR.
    std::uint32_t control = f.control & ~2u;
    bool spsel = control != f.control;
    const int ids[] = {UC_ARM_REG_SP, UC_ARM_REG_XPSR, UC_ARM_REG_LR, UC_ARM_REG_PC, UC_ARM_REG_CONTROL};
    const std::uint32_t v[] = {f.sp, (1u << 24) | static_cast<std::uint32_t>(exc), exc_return, vector & ~1u, control};
    if (spsel) {
        const int with_control[] = {ids[0], ids[4], ids[1], ids[2], ids[3]};
        const std::uint32_t values[] = {v[0], v[4], v[1], v[2], v[3]};
        write_regs(with_control, values, 5);
    } else {
        write_regs(ids, v, 4);
    }
    keep(kKeepIpsr, &ipsr_, static_cast<std::uint32_t>(exc));
    keep(kKeepControl, &control_, control);
    sleeping_ = false;
    return vector & ~1u;
}

// SVCall is synchronous: with it masked or not above the running priority, it escalates.
std::uint32_t CortexM::take_svc(std::uint32_t return_pc) {
    if (priority(kSvc) >= execution_priority(true)) {
        fault_why_ = "SVC with SVCall masked or at the running priority";
        hard_fault(fault_why_);
    }
    return take_exception(kSvc, return_pc);
}

std::uint32_t CortexM::exception_return(std::uint32_t exc_return) {
    int exc = static_cast<int>(ipsr() & 0x3F);
    char buf[96];
    if (exc == 0) {
        std::snprintf(buf, sizeof buf, "jump outside flash to 0x%08x in thread mode", exc_return & ~1u);
        fault_why_ = buf;
        hard_fault(buf);
    }
    bool to_thread, use_psp;
    switch (exc_return) {
    case 0xFFFFFFF1u:
        to_thread = false;
        use_psp = false;
        break;
    case 0xFFFFFFF9u:
        to_thread = true;
        use_psp = false;
        break;
    case 0xFFFFFFFDu:
        to_thread = true;
        use_psp = true;
        break;
    default:
        std::snprintf(buf, sizeof buf, "invalid EXC_RETURN 0x%08x from exception %d", exc_return, exc);
        fault_why_ = buf;
        hard_fault(buf);
    }
    active_ &= ~(1ull << exc);
    if (to_thread && active_ != 0) {
        std::snprintf(buf, sizeof buf, "return to thread mode from exception %d with another one active", exc);
        fault_why_ = buf;
        hard_fault(buf);
    }
    // The stack pointer the frame is on (EXC_RETURN tells which): in handler mode SP is MSP.
    std::uint32_t sp = reg(use_psp ? UC_ARM_REG_PSP : UC_ARM_REG_SP);
    std::uint32_t r[8];
    if (!ram_read(sp, r, 32)) {
        std::snprintf(buf, sizeof buf, "unstacking from 0x%08x outside RAM", sp);
        fault_why_ = buf;
        hard_fault(buf);
    }
    std::uint32_t new_sp = sp + 32 + ((r[7] & (1u << 9)) ? 4 : 0);
    std::uint32_t old_control = control();
    std::uint32_t control = use_psp ? (old_control | 2u) : (old_control & ~2u);
    std::uint32_t ipsr = to_thread ? 0 : (r[7] & 0x3F);
    // The stack pointer (MSP as SP, still in handler mode), xPSR, then CONTROL where it changes
    // (SPSEL set once in thread mode selects PSP: ARMv6-M ignores it in handler mode), and the
    // frame's registers.
    int ids[10];
    std::uint32_t v[10];
    int n = 0;
    ids[n] = use_psp ? UC_ARM_REG_PSP : UC_ARM_REG_SP;
    v[n++] = new_sp;
    ids[n] = UC_ARM_REG_XPSR;
    v[n++] = (r[7] & 0xF0000000u) | (1u << 24) | ipsr;
    if (control != old_control) {
        ids[n] = UC_ARM_REG_CONTROL;
        v[n++] = control;
    }
    const int frame_regs[] = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3,
                              UC_ARM_REG_R12, UC_ARM_REG_LR, UC_ARM_REG_PC};
    const std::uint32_t frame_values[] = {r[0], r[1], r[2], r[3], r[4], r[5], r[6] & ~1u};
    for (int i = 0; i < 7; ++i) {
        ids[n] = frame_regs[i];
        v[n++] = frame_values[i];
    }
    write_regs(ids, v, n);
    keep(kKeepIpsr, &ipsr_, ipsr);
    keep(kKeepControl, &control_, control);
    // Another exception to take at once is tail-chained: the next entry's cost stands for both.
    charge(next_exception(true) >= 0 ? kTailChainCycles - kExceptionEntryCycles : kExceptionReturnCycles);
    return r[6] & ~1u;
}

// ------------------------------------------------------------------------- run loop

void CortexM::idle() {
    // WFI: wakes on any pending exception that would preempt with PRIMASK ignored.
    while (next_exception(false) < 0) {
        if (debugger_ != nullptr && debugger_->halt_requested()) {
            stop_due_ = DebugStop{};
            return;  // halted asleep; it sleeps on when resumed
        }
        sim::wait_for_interrupt();
    }
    sleeping_ = false;
}

void CortexM::start_from_reset_vector() {
    std::uint32_t msp = 0, entry = 0;
    std::memcpy(&msp, flash_.data(), 4);
    std::memcpy(&entry, flash_.data() + 4, 4);
    set_reg(UC_ARM_REG_MSP, msp);
    set_reg(UC_ARM_REG_PC, entry & ~1u);
    if ((entry & 1) == 0) {
        fault_why_ = "the reset vector is no Thumb address";
        hard_fault(fault_why_);
    }
}

void CortexM::run() {
    trace_slices_ = opt_.trace_slices;
    // Without a debugger or a slice trace, slices, exceptions and sleep are handled inside the
    // emulation (no return from uc_emu_start for each); with one, each slice returns here.
    inline_ = debugger_ == nullptr && trace_slices_ == 0;
    // Nothing is translated before the run; a debugger keeps the library's way to its main loop.
    direct_exits(debugger_ == nullptr);
    if (inline_) {
        for (std::uint32_t a : wfis_) {
            add_code_hook(uc_, &hook_wfi, this, a);
        }
        for (BusyLoop &l : find_busy_loops(flash_.data(), kFlashSize)) {
            // One round from the cache: its instructions and the branch back, taken (a call
            // loop's round is measured as it runs).
            l.round_cycles = l.kind == BusyLoop::Kind::CallLoop
                                 ? 0
                                 : cost_of(l.head, l.head + 2 * static_cast<std::uint32_t>(l.code.size())).cycles +
                                       (opt_.cycles == CycleModel::One ? 0 : 1);
            busy_loops_.push_back(l);
            busy_at_[l.head / 2] = static_cast<std::uint16_t>(busy_loops_.size());
            if (only_jumped_to(flash_.data(), kFlashSize, l.head)) {
                busy_by_block_[l.head / 2] = true;
            } else {
                add_code_hook(uc_, &hook_busy, this, l.head);
            }
        }
        // No debugger: these and the endless loops' are all the code hooks there are.
        direct_code_hooks(true, &gate_.stop_requested);
    }
    start_from_reset_vector();
    if (inline_) {
        // The block lookup's state answered in place (unicorn_flags.cpp): an IPSR write of its own
        // value has the library pass us the core's state first.
        if (core_state() == nullptr) {
            set_reg(UC_ARM_REG_IPSR, reg(UC_ARM_REG_IPSR));
        }
        lookup_state(lookup_state_init(uc_, core_state()));
    }
    if (debugger_ != nullptr && halt_at_reset_) {
        stop_due_ = DebugStop{DebugStop::Why::Reset};
    }
    for (;;) {
        if (debugger_ != nullptr) {
            // Breakpoints, watchpoints and halt requests stop before a pending exception is taken;
            // a step ends after it, at the handler's first instruction, as on the chip.
            if (!stop_due_ && debugger_->halt_requested()) {
                stop_due_ = DebugStop{};
            }
            if (stop_due_) {
                DebugStop why = *stop_due_;
                stop_due_.reset();
                debug_halt(why);
                continue;
            }
        }
        int exc = next_exception(true);
        if (exc >= 0) {
            take_exception(exc, reg(UC_ARM_REG_PC));
            step_started_ = stepping_;  // a step halts at the handler's first instruction
            continue;
        }
        if (sleeping_) {
            idle();
            step_started_ = stepping_;  // a step from sleep ends once it wakes
            continue;
        }
        if (stepping_ && step_started_) {
            stop_due_ = DebugStop{DebugStop::Why::Step};
            continue;
        }
        std::uint32_t pc = reg(UC_ARM_REG_PC);
        if (trace_slices_ > 0) {
            --trace_slices_;
            std::string task = task_namer_ ? task_namer_() : "";
            std::fprintf(stderr, "slice [%s] pc %08x%s lr %08x%s t=%llu sp %08x ipsr %u primask %u\n", task.c_str(), pc,
                         where(pc).c_str(), reg(UC_ARM_REG_LR), where(reg(UC_ARM_REG_LR)).c_str(),
                         static_cast<unsigned long long>(sim::now()), reg(UC_ARM_REG_SP), reg(UC_ARM_REG_IPSR),
                         reg(UC_ARM_REG_PRIMASK));
        }
        stop_ = Stop::None;
        slice_cycles_ = charged_cycles_ = 0;
        start_budget();
        ++slices_;
        gate_.stop_requested = have_stop_pc_ = false;
        in_emu_ = true;
        uc_err err = uc_emu_start(uc_, pc | 1u, 0xFFFFFFFEull, 0, 0);
        in_emu_ = false;
        if (have_stop_pc_ && stop_ == Stop::None) {
            set_reg(UC_ARM_REG_PC, stop_pc_);
        }
        if (watch_hit_ && !stop_due_) {
            stop_due_ = watch_stop_;
        }
        watch_hit_ = false;
        sync_time();
        if (between_slices_) {
            between_slices_();
        }
        pc = reg(UC_ARM_REG_PC);
        switch (stop_) {
        case Stop::Svc: take_svc(pc); continue;
        case Stop::ExcReturn: exception_return(pc | 1u); continue;
        case Stop::Fault: hard_fault(fault_why_);
        case Stop::Special: {
            std::uint32_t primask = reg(UC_ARM_REG_PRIMASK) & 1;
            int ipsr = static_cast<int>(reg(UC_ARM_REG_IPSR) & 0x3F);
            if (primask != 0 || ipsr == kHardFault || ipsr == kNmi) {
                char buf[120];
                std::snprintf(buf, sizeof buf, "the firmware stopped in an endless loop%s%s",
                              primask ? " with interrupts masked" : "",
                              ipsr != 0 ? (" in exception " + std::to_string(ipsr)).c_str() : "");
                fault_why_ = buf;
                fatal(buf);
            }
            // A bare loop waiting for interrupts: nothing runs until one comes, as under WFI.
            set_reg(UC_ARM_REG_PC, special_pc_);
            sleeping_ = true;
            continue;
        }
        case Stop::None: break;
        }
        if (err != UC_ERR_OK) {
            // An encoding ARMv6-M does not have, or a branch that cleared the Thumb state: unicorn
            // stops with this instead of its exception.
            bool thumb = (reg(UC_ARM_REG_XPSR) & (1u << 24)) != 0;
            fault_why_ = err != UC_ERR_INSN_INVALID ? uc_strerror(err)
                         : thumb                    ? "undefined instruction"
                                                    : "branch to ARM state (an address with bit 0 clear)";
            hard_fault(fault_why_);
        }
        if (pc >= 2 && pc + 2 <= kFlashSize && pc - 2 < kFlashSize && flash_[pc - 2] == 0x30 &&
            flash_[pc - 1] == 0xBF) {
            sleeping_ = true;  // WFI ran
        }
    }
}

// ------------------------------------------------------------------------- debugger

void CortexM::set_debugger(Debugger *debugger, bool halt_at_reset) {
    debugger_ = debugger;
    halt_at_reset_ = halt_at_reset;
}

namespace {
int uc_reg_of(CoreReg r) {
    static const int kRegs[] = {UC_ARM_REG_R0,     UC_ARM_REG_R1,   UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4,
                                UC_ARM_REG_R5,     UC_ARM_REG_R6,   UC_ARM_REG_R7,  UC_ARM_REG_R8,  UC_ARM_REG_R9,
                                UC_ARM_REG_R10,    UC_ARM_REG_R11,  UC_ARM_REG_R12, UC_ARM_REG_SP,  UC_ARM_REG_LR,
                                UC_ARM_REG_PC,     UC_ARM_REG_XPSR, UC_ARM_REG_MSP, UC_ARM_REG_PSP, UC_ARM_REG_PRIMASK,
                                UC_ARM_REG_CONTROL};
    static_assert(sizeof kRegs / sizeof kRegs[0] == static_cast<int>(CoreReg::Count), "one unicorn register each");
    return kRegs[static_cast<int>(r)];
}
}  // namespace

std::uint32_t CortexM::core_reg(CoreReg r) const {
    std::uint32_t v = reg(uc_reg_of(r));
    // The core is always in Thumb state; unicorn leaves EPSR.T out of xPSR.
    return r == CoreReg::Pc ? v & ~1u : r == CoreReg::Xpsr ? v | 1u << 24 : v;
}

void CortexM::set_core_reg(CoreReg r, std::uint32_t v) {
    switch (r) {
    case CoreReg::Pc: v &= ~1u; break;
    case CoreReg::Xpsr: v |= 1u << 24; break;  // the core has no ARM state
    case CoreReg::Primask: v &= 1; break;
    case CoreReg::Control: v &= 3; break;
    default: break;
    }
    set_reg(uc_reg_of(r), v);
}

// One access of 1, 2 or 4 bytes to a device region, as the firmware's would be.
bool CortexM::probe_bus(std::uint32_t addr, unsigned size, std::uint32_t *value, bool write) {
    for (Region *r : regions_) {
        if (addr - r->base >= r->size) {
            continue;
        }
        probe_ = true;
        bool ok;
        if (r->bus != nullptr) {
            ok = write ? r->bus->write(addr, size, *value) : r->bus->read(addr, size, value);
        } else if (size != 4 || (addr & 3) != 0) {
            ok = false;  // the system control space takes word accesses
        } else {
            ok = write ? scs_write(addr - kScsBase, *value) : scs_read(addr - kScsBase, value);
        }
        probe_ = false;
        return ok;
    }
    return false;
}

std::uint32_t CortexM::debug_read(std::uint32_t addr, std::uint8_t *out, std::uint32_t len) {
    std::uint32_t done = 0;
    while (done < len) {
        std::uint32_t a = addr + done, left = len - done;
        if (a < kFlashBase + kFlashSize) {
            std::uint32_t n = std::min(left, kFlashBase + kFlashSize - a);
            std::memcpy(out + done, flash_.data() + (a - kFlashBase), n);
            done += n;
            continue;
        }
        if (a - kRamBase < kRamSize) {
            std::uint32_t n = std::min(left, kRamSize - (a - kRamBase));
            std::memcpy(out + done, ram_.data() + (a - kRamBase), n);
            done += n;
            continue;
        }
        unsigned size = (a & 3) == 0 && left >= 4 ? 4 : (a & 1) == 0 && left >= 2 ? 2 : 1;
        std::uint32_t v = 0;
        if (!probe_bus(a, size, &v, false)) {
            break;
        }
        for (unsigned i = 0; i < size; ++i) {
            out[done + i] = static_cast<std::uint8_t>(v >> (8 * i));
        }
        done += size;
    }
    return done;
}

std::uint32_t CortexM::debug_write(std::uint32_t addr, const std::uint8_t *data, std::uint32_t len) {
    std::uint32_t done = 0;
    while (done < len) {
        std::uint32_t a = addr + done, left = len - done;
        if (a < kFlashBase + kFlashSize) {
            // As a probe programs flash; translated code of the range is dropped.
            std::uint32_t n = std::min(left, kFlashBase + kFlashSize - a);
            std::memcpy(flash_.data() + (a - kFlashBase), data + done, n);
            uc_ctl_remove_cache(uc_, a, static_cast<std::uint64_t>(a) + n);
            lookup_forget();
            std::fill(block_costs_.begin(), block_costs_.end(), BlockCost{});  // worked out again
            done += n;
            continue;
        }
        if (a - kRamBase < kRamSize) {
            std::uint32_t n = std::min(left, kRamSize - (a - kRamBase));
            std::memcpy(ram_.data() + (a - kRamBase), data + done, n);
            done += n;
            continue;
        }
        unsigned size = (a & 3) == 0 && left >= 4 ? 4 : (a & 1) == 0 && left >= 2 ? 2 : 1;
        std::uint32_t v = 0;
        for (unsigned i = 0; i < size; ++i) {
            v |= static_cast<std::uint32_t>(data[done + i]) << (8 * i);
        }
        if (!probe_bus(a, size, &v, true)) {
            break;
        }
        done += size;
    }
    return done;
}

bool CortexM::set_breakpoint(std::uint32_t addr, bool on) {
    addr &= ~1u;
    auto it = breakpoints_.find(addr);
    if (!on) {
        if (it != breakpoints_.end()) {
            uc_hook_del(uc_, it->second);
            breakpoints_.erase(it);
        }
        return true;
    }
    if (it != breakpoints_.end()) {
        return true;
    }
    if (addr >= kFlashBase + kFlashSize) {
        return false;  // code runs from flash only
    }
    uc_hook h;
    if (uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void *>(&hook_break), this, addr, addr) != UC_ERR_OK) {
        return false;
    }
    breakpoints_[addr] = h;
    uc_ctl_remove_cache(uc_, addr, static_cast<std::uint64_t>(addr) + 2);  // see flush_translations
    lookup_forget();
    return true;
}

bool CortexM::set_watchpoint(std::uint32_t addr, std::uint32_t len, WatchKind kind, bool on) {
    for (auto it = watches_.begin(); it != watches_.end(); ++it) {
        if (it->addr == addr && it->len == len && it->kind == kind) {
            if (!on) {
                uc_hook_del(uc_, it->hook);
                watches_.erase(it);
                direct_memory(watches_.empty());
            }
            return true;
        }
    }
    if (!on) {
        return true;
    }
    if (len == 0 || len > 0x10000) {
        return false;
    }
    int types = kind == WatchKind::Write  ? UC_HOOK_MEM_WRITE
                : kind == WatchKind::Read ? UC_HOOK_MEM_READ
                                          : UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE;
    // An access starting up to 3 bytes lower may overlap the range: the hook sees its start only.
    std::uint64_t begin = addr >= 3 ? addr - 3 : 0, end = static_cast<std::uint64_t>(addr) + len - 1;
    uc_hook h;
    if (uc_hook_add(uc_, &h, types, reinterpret_cast<void *>(&hook_watch), this, begin, end) != UC_ERR_OK) {
        return false;
    }
    watches_.push_back(Watch{addr, len, kind, h});
    direct_memory(false);
    return true;  // precise mode follows when the chip resumes
}

void CortexM::clear_debug_points() {
    for (auto &b : breakpoints_) {
        uc_hook_del(uc_, b.second);
    }
    breakpoints_.clear();
    for (Watch &w : watches_) {
        uc_hook_del(uc_, w.hook);
    }
    watches_.clear();
    direct_memory(true);
    update_precise();
}

// Unicorn 2.0 gives a new hook only to code it translates from then on (and a deleted one costs
// until then): what is translated so far goes.
void CortexM::flush_translations() { uc_ctl(uc_, UC_CTL_WRITE(UC_CTL_TB_FLUSH, 0)); }

void CortexM::update_precise() {
    bool need = stepping_ || !watches_.empty();
    if (need && !precise_) {
        precise_ = uc_hook_add(uc_, &precise_hook_, UC_HOOK_CODE, reinterpret_cast<void *>(&hook_precise), this, 1,
                               0) == UC_ERR_OK;
        flush_translations();
    } else if (!need && precise_) {
        uc_hook_del(uc_, precise_hook_);
        precise_ = false;
        flush_translations();
    }
    gate_.slow_blocks = precise_ || profile_ != nullptr;
}

void CortexM::stop_here(std::uint32_t addr) {
    have_stop_pc_ = true;
    stop_pc_ = addr;
    request_stop();
}

// A stop inside a block: its instructions from addr on were counted but do not run now.
void CortexM::uncount_rest_of_block(std::uint32_t addr) {
    if (counted_block_ == nullptr || counted_block_->instructions == 0) {
        return;
    }
    const BlockCost &b = *counted_block_;
    counted_block_ = nullptr;  // taken back once: the stop follows
    BlockCost rest = cost_of(addr, block_pc_ + b.size);
    std::uint64_t cycles = std::min<std::uint64_t>(rest.cycles, slice_cycles_ - charged_cycles_);  // charged time stays
    slice_cycles_ -= cycles;
    instructions_ -= std::min(rest.instructions, b.instructions);
    branch_end_ = 0;
}

void CortexM::hook_break(uc_engine *, std::uint64_t addr, std::uint32_t, void *self) {
    auto *c = static_cast<CortexM *>(self);
    if (c->precise_ || c->have_stop_pc_) {
        return;  // the precise hook sees breakpoints itself
    }
    std::uint32_t a = static_cast<std::uint32_t>(addr);
    c->uncount_rest_of_block(a);
    c->stop_due_ = DebugStop{DebugStop::Why::Breakpoint};
    c->stop_here(a);
}

void CortexM::hook_precise(uc_engine *, std::uint64_t addr, std::uint32_t, void *self) {
    auto *c = static_cast<CortexM *>(self);
    if (c->have_stop_pc_) {
        return;
    }
    std::uint32_t a = static_cast<std::uint32_t>(addr);
    if (c->watch_hit_) {
        c->watch_hit_ = false;
        c->stop_due_ = c->watch_stop_;
        c->stop_here(a);
        return;
    }
    if (c->stepping_ && c->step_started_) {
        c->stop_here(a);  // one instruction ran; the run loop reports the step
        return;
    }
    bool first_of_step = c->stepping_ && !c->step_started_;
    if (!first_of_step && c->breakpoints_.count(a) != 0) {
        c->stop_due_ = DebugStop{DebugStop::Why::Breakpoint};
        c->stop_here(a);
        return;
    }
    c->step_started_ = c->stepping_;
    c->slice_cycles_ += c->cost_of(a, a + 1).cycles;
    ++c->instructions_;
}

void CortexM::hook_watch(uc_engine *, uc_mem_type type, std::uint64_t addr, int size, std::int64_t, void *self) {
    auto *c = static_cast<CortexM *>(self);
    bool write = type == UC_MEM_WRITE;
    for (const Watch &w : c->watches_) {
        bool kind = w.kind == WatchKind::Access || (w.kind == WatchKind::Write) == write;
        if (kind && addr < static_cast<std::uint64_t>(w.addr) + w.len && addr + static_cast<unsigned>(size) > w.addr) {
            c->watch_hit_ = true;
            c->watch_stop_ = DebugStop{DebugStop::Why::Watch, w.addr, w.kind};
            return;
        }
    }
}

void CortexM::debug_halt(const DebugStop &stop) {
    sync_time();
    stepping_ = step_started_ = false;
    watch_hit_ = false;
    bool step = debugger_->halted(stop);
    stepping_ = step;
    step_started_ = false;
    update_precise();
}

void CortexM::reset() {
    pending_ = active_ = 0;
    lines_ = enabled_ = 0;
    std::memset(ipr_, 0, sizeof ipr_);
    shpr2_ = shpr3_ = vtor_ = scr_ = 0;
    update_priorities();
    if (syst_event_armed_) {
        sim::cancel(syst_event_);
        syst_event_armed_ = false;
    }
    syst_csr_ = syst_rvr_ = syst_start_value_ = 0;
    syst_hits_read_ = 0;
    sleeping_ = gate_.check_irq = false;
    stop_ = Stop::None;
    fault_why_.clear();
    for (int r = static_cast<int>(CoreReg::R0); r <= static_cast<int>(CoreReg::R12); ++r) {
        set_core_reg(static_cast<CoreReg>(r), 0);
    }
    set_reg(UC_ARM_REG_XPSR, 1u << 24);  // thread mode first: there CONTROL's SPSEL is written
    set_reg(UC_ARM_REG_CONTROL, 0);
    set_reg(UC_ARM_REG_PRIMASK, 0);
    set_reg(UC_ARM_REG_PSP, 0);
    set_reg(UC_ARM_REG_LR, 0xFFFFFFFFu);
    if (reset_hook_) {
        reset_hook_();
    }
    start_from_reset_vector();
}

// ------------------------------------------------------------------------- reports

std::string CortexM::where(std::uint32_t pc) const {
    std::string d = image_.describe(pc);
    return d.empty() ? "" : " (" + d + ")";
}

void CortexM::hard_fault(const std::string &why) {
    fault_why_ = why;
    fatal("hard fault: " + why);
}

void CortexM::fatal(const std::string &what) {
    std::fflush(stdout);
    sim::run_exit_handlers();
    std::uint32_t pc = reg(UC_ARM_REG_PC), lr = reg(UC_ARM_REG_LR), xpsr = reg(UC_ARM_REG_XPSR);
    std::uint32_t ipsr = xpsr & 0x3F;
    std::fprintf(stderr, "kl25z-emu: firmware stopped at t=%.3f ms: %s\n", static_cast<double>(now_exact()) / 1e6,
                 what.c_str());
    std::fprintf(stderr, "  PC 0x%08x%s  LR 0x%08x%s  xPSR 0x%08x  PRIMASK %u  %s\n", pc, where(pc).c_str(), lr,
                 where(lr).c_str(), xpsr, reg(UC_ARM_REG_PRIMASK) & 1,
                 ipsr ? ("handler mode, exception " + std::to_string(ipsr)).c_str() : "thread mode");
    // The frame a hard fault pushes, as the handler would see it.
    Frame f;
    if (push_frame(pc, &f)) {
        set_reg(UC_ARM_REG_SP, f.sp);  // the stack pointers below as the handler would see them
        std::fprintf(stderr,
                     "  frame on %s at 0x%08x: r0 %08x r1 %08x r2 %08x r3 %08x r12 %08x lr %08x pc %08x xpsr %08x\n",
                     f.psp ? "PSP" : "MSP", f.sp, f.r[0], f.r[1], f.r[2], f.r[3], f.r[4], f.r[5], f.r[6], f.r[7]);
    } else {
        std::fprintf(stderr, "  no frame: the stack pointer 0x%08x is outside RAM\n", f.sp + 32);
    }
    std::fprintf(stderr, "  MSP 0x%08x  PSP 0x%08x  r4 %08x r5 %08x r6 %08x r7 %08x\n", reg(UC_ARM_REG_MSP),
                 reg(UC_ARM_REG_PSP), reg(UC_ARM_REG_R4), reg(UC_ARM_REG_R5), reg(UC_ARM_REG_R6), reg(UC_ARM_REG_R7));
    if (task_namer_) {
        std::string task = task_namer_();
        std::fprintf(stderr, "  running task: %s\n",
                     task.empty() ? "none (the scheduler has not started)" : task.c_str());
    }
    std::fflush(stderr);
    sim::exit(3);
}

std::string CortexM::describe() const {
    char buf[200];
    std::snprintf(buf, sizeof buf,
                  "cpu: %llu instructions, %llu exceptions taken, active 0x%llx, pending 0x%llx, NVIC enabled 0x%08x\n",
                  static_cast<unsigned long long>(instructions_), static_cast<unsigned long long>(exceptions_taken_),
                  static_cast<unsigned long long>(active_), static_cast<unsigned long long>(pending_mask()), enabled_);
    return buf;
}

// ------------------------------------------------------------------------- system control space

std::uint32_t CortexM::systick_clock_hz() const { return (syst_csr_ & 4) ? kCoreHz : kCoreHz / 16; }

std::uint64_t CortexM::systick_elapsed(sim::Nanos t) const {
    return t <= syst_start_ ? 0 : ns_to_cycles(t - syst_start_, systick_clock_hz());
}

// The counter counts down from its value at the start; at 0 it reloads RVR on the next clock.
std::uint64_t CortexM::systick_hits(sim::Nanos t) const {
    if ((syst_csr_ & 1) == 0 || syst_rvr_ == 0) {
        return 0;
    }
    std::uint64_t e = systick_elapsed(t);
    std::uint64_t first = syst_start_value_ ? syst_start_value_ : syst_rvr_ + 1ull;
    return e < first ? 0 : 1 + (e - first) / (syst_rvr_ + 1ull);
}

std::uint32_t CortexM::systick_value(sim::Nanos t) const {
    if ((syst_csr_ & 1) == 0) {
        return syst_start_value_;
    }
    std::uint64_t e = systick_elapsed(t);
    std::uint64_t first = syst_start_value_ ? syst_start_value_ : syst_rvr_ + 1ull;
    if (e < first) {
        return syst_start_value_ ? static_cast<std::uint32_t>(syst_start_value_ - e)
                                 : (e == 0 ? 0 : static_cast<std::uint32_t>(syst_rvr_ + 1 - e));
    }
    if (syst_rvr_ == 0) {
        return 0;
    }
    std::uint64_t k = (e - first) % (syst_rvr_ + 1ull);
    return k == 0 ? 0 : static_cast<std::uint32_t>(syst_rvr_ + 1 - k);
}

void CortexM::systick_restart(std::uint32_t value) {
    syst_start_ = now_exact();
    syst_start_value_ = value & 0xFFFFFF;
    syst_hits_read_ = 0;
    systick_schedule();
}

void CortexM::systick_schedule() {
    if (syst_event_armed_) {
        sim::cancel(syst_event_);
        syst_event_armed_ = false;
    }
    if ((syst_csr_ & 3) != 3 || syst_rvr_ == 0) {
        return;
    }
    std::uint64_t first = syst_start_value_ ? syst_start_value_ : syst_rvr_ + 1ull;
    std::uint64_t n = systick_hits(now_exact());
    std::uint64_t cyc = first + n * (syst_rvr_ + 1ull);
    sim::Nanos at = syst_start_ + cycles_to_ns(cyc, systick_clock_hz());
    if (ns_to_cycles(at - syst_start_, systick_clock_hz()) < cyc) {
        ++at;  // rounded up: the event comes no earlier than the counter's wrap
    }
    syst_event_armed_ = true;
    deadline(at);
    syst_event_ = sim::schedule_at(at, [this] {
        syst_event_armed_ = false;
        pending_ |= 1ull << kSysTick;
        systick_schedule();
        maybe_stop_for_interrupt();
    });
}

bool CortexM::scs_read(std::uint32_t off, std::uint32_t *v) {
    switch (off) {
    case 0x010: {
        sim::Nanos t = now_exact();
        std::uint64_t hits = systick_hits(t);
        *v = syst_csr_ | (hits > syst_hits_read_ ? 1u << 16 : 0);
        syst_hits_read_ = hits;
        return true;
    }
    case 0x014: *v = syst_rvr_; return true;
    case 0x018: *v = systick_value(now_exact()); return true;
    case 0x01C: *v = 0; return true;  // CALIB: no calibration value given
    case 0x100: *v = enabled_; return true;
    case 0x180: *v = enabled_; return true;
    case 0x200:
    case 0x280:
        *v = static_cast<std::uint32_t>((pending_ | (static_cast<std::uint64_t>(lines_) << kIrq0)) >> kIrq0);
        return true;
    case 0xD00: *v = kCpuid; return true;
    case 0xD04: {
        int act = static_cast<int>(ipsr() & 0x3F);
        int next = next_exception(false);
        std::uint64_t pm = pending_mask();
        *v = static_cast<std::uint32_t>(act) | (next > 0 ? static_cast<std::uint32_t>(next) << 12 : 0) |
             ((pm >> kIrq0) ? 1u << 22 : 0) | ((pm >> kSysTick) & 1 ? 1u << 26 : 0) |
             ((pm >> kPendSV) & 1 ? 1u << 28 : 0) | ((pm >> kNmi) & 1 ? 1u << 31 : 0);
        return true;
    }
    case 0xD08: *v = vtor_; return true;
    case 0xD0C: *v = 0xFA050000u; return true;
    case 0xD10: *v = scr_; return true;
    case 0xD14: *v = 0x208; return true;  // STKALIGN, UNALIGN_TRP: fixed on ARMv6-M
    case 0xD1C: *v = shpr2_; return true;
    case 0xD20: *v = shpr3_; return true;
    default:
        if (off >= 0x400 && off < 0x420) {
            std::memcpy(v, ipr_ + (off - 0x400), 4);
            return true;
        }
        return false;
    }
}

bool CortexM::scs_write(std::uint32_t off, std::uint32_t v) {
    switch (off) {
    case 0x010: {
        std::uint32_t value = systick_value(now_exact());
        bool was = syst_csr_ & 1;
        syst_csr_ = v & 7;
        // Enabling starts from the current value; a changed clock source restarts the phase.
        syst_start_value_ = value;
        syst_start_ = now_exact();
        if (!was && (v & 1)) {
            syst_hits_read_ = 0;
        }
        syst_hits_read_ = 0;
        systick_schedule();
        return true;
    }
    case 0x014: {
        std::uint32_t value = systick_value(now_exact());
        syst_rvr_ = v & 0xFFFFFF;
        syst_start_value_ = value;
        syst_start_ = now_exact();
        syst_hits_read_ = 0;
        systick_schedule();
        return true;
    }
    case 0x018: systick_restart(0); return true;  // any write clears the counter and COUNTFLAG
    case 0x01C: return true;
    case 0x100: enabled_ |= v; return true;
    case 0x180: enabled_ &= ~v; return true;
    case 0x200: pending_ |= static_cast<std::uint64_t>(v) << kIrq0; return true;
    case 0x280: pending_ &= ~(static_cast<std::uint64_t>(v) << kIrq0); return true;
    case 0xD04:
        if (v & (1u << 31)) pending_ |= 1ull << kNmi;
        if (v & (1u << 28)) pending_ |= 1ull << kPendSV;
        if (v & (1u << 27)) pending_ &= ~(1ull << kPendSV);
        if (v & (1u << 26)) pending_ |= 1ull << kSysTick;
        if (v & (1u << 25)) pending_ &= ~(1ull << kSysTick);
        return true;
    case 0xD08: vtor_ = v & 0xFFFFFF80u; return true;
    case 0xD0C:
        if ((v >> 16) == 0x05FA && (v & 4)) {
            fatal("the firmware requested a system reset (AIRCR.SYSRESETREQ)");
        }
        return true;
    case 0xD10: scr_ = v & 0x16; return true;
    case 0xD14: return true;
    case 0xD1C:
        shpr2_ = v & 0xC0000000u;
        update_priorities();
        return true;
    case 0xD20:
        shpr3_ = v & 0xC0C00000u;
        update_priorities();
        return true;
    default:
        if (off >= 0x400 && off < 0x420) {
            for (int i = 0; i < 4; ++i) {
                ipr_[off - 0x400 + i] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xC0);
            }
            update_priorities();
            return true;
        }
        return false;
    }
}

}  // namespace emu
