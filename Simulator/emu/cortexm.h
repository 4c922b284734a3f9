// The Cortex-M0+ of the KL25Z around unicorn's ARMv6-M instruction core: what the instruction
// emulator leaves out is done here after the ARMv6-M Architecture Reference Manual: exception entry
// and return (8-word frame on MSP or PSP, EXC_RETURN, IPSR), SVCall, PendSV, SysTick, the NVIC
// (enable, pending, 2-bit priorities, PRIMASK), SCB and the vector table; plus memory, virtual time
// and the fault report.
//
// Time: one cycle per instruction at 48 MHz, counted per translated block; the program runs in
// slices of at most kSliceCycles, pending exceptions are taken between slices, and an access to a
// device register first charges the slice's cycles so far, so the device sees the right time.
// An exception pended inside a translated block is taken at the block's end (unicorn's PC is
// only exact there); DSB+ISB, as the kernel's yield uses, end a block.
#ifndef SIM_EMU_CORTEXM_H
#define SIM_EMU_CORTEXM_H

#include <unicorn/unicorn.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "emu/busy_wait.h"
#include "emu/cycles.h"
#include "emu/elf.h"
#include "emu/profile.h"
#include "sim/time.h"

namespace emu {

constexpr std::uint32_t kFlashBase = 0x00000000, kFlashSize = 128 * 1024;
constexpr std::uint32_t kRamBase = 0x1FFFF000, kRamSize = 16 * 1024;
constexpr std::uint32_t kCoreHz = 48000000;

// Exception numbers (ARMv6-M B1.5.2); device interrupt n is exception 16 + n.
enum Exc : int { kNmi = 2, kHardFault = 3, kSvc = 11, kPendSV = 14, kSysTick = 15, kIrq0 = 16 };
constexpr int kIrqCount = 32;

// A memory-mapped device region behind the core: read/write return false for an address it does
// not model (the core then reports the access, fatal with --strict).
class Bus {
  public:
    virtual ~Bus() = default;
    virtual bool read(std::uint32_t addr, unsigned size, std::uint32_t *value) = 0;
    virtual bool write(std::uint32_t addr, unsigned size, std::uint32_t value) = 0;
    // True when reading addr has no effect (a status register), so a poll of it may be skipped.
    virtual bool read_is_pure(std::uint32_t addr) const { return false; }
};

// The core's registers as a debugger sees them.
enum class CoreReg : int {
    R0,
    R1,
    R2,
    R3,
    R4,
    R5,
    R6,
    R7,
    R8,
    R9,
    R10,
    R11,
    R12,
    Sp,
    Lr,
    Pc,
    Xpsr,
    Msp,
    Psp,
    Primask,
    Control,
    Count
};
enum class WatchKind : int { Write, Read, Access };

// Why the chip halted for the debugger.
struct DebugStop {
    enum class Why { Reset, Request, Breakpoint, Step, Watch } why = Why::Request;
    std::uint32_t data_addr = 0;  // the watched address, for Watch
    WatchKind watch = WatchKind::Write;
};

// A debugger attached to the core (the GDB server). The core asks it between slices whether to
// halt; while halted() runs, nothing else does, virtual time included.
class Debugger {
  public:
    virtual ~Debugger() = default;
    // Cheap, polled between slices while the chip runs.
    virtual bool halt_requested() = 0;
    // The chip has halted; returns true to single-step one instruction, false to continue.
    virtual bool halted(const DebugStop &stop) = 0;
};

class CortexM {
  public:
    struct Options {
        bool strict = false;
        int trace_slices = 0;  // slices to log on stderr from the start (KL25Z_EMU_TRACE)
        CycleModel cycles = CycleModel::Table;
    };
    explicit CortexM(const Options &options);
    ~CortexM();
    CortexM(const CortexM &) = delete;
    CortexM &operator=(const CortexM &) = delete;

    // Loads the image into flash and RAM and prepares reset. False with a message when the image
    // does not fit the chip's memories or unicorn cannot be set up.
    bool load(const ElfImage &image, std::string *error);
    // The firmware's fatal stop, fn(const char *reason): reaching it halts as the host board does.
    void set_halt_function(std::uint32_t fn);
    // Names the running task in fault reports and the slice trace ("" when none runs yet).
    void set_task_namer(std::function<std::string()> fn) { task_namer_ = std::move(fn); }
    // Maps a device region (base and size multiples of 4 KB).
    bool map_device(std::uint32_t base, std::uint32_t size, Bus *bus, std::string *error);
    // Reset and run until the simulation ends (exit, halt, fault: never returns).
    [[noreturn]] void run();
    // Called between slices (device work that waits on firmware memory, like receive pacing).
    void set_between_slices(std::function<void()> fn) { between_slices_ = std::move(fn); }

    // ---------------------------------------------------------------- for the device models
    // Level of a device interrupt line (KL25Z IRQ number); the NVIC pends it while high.
    void set_irq_line(int irq, bool high);
    // Virtual time including the cycles run so far in the current slice.
    sim::Nanos now_exact() const;
    // Charges the running slice's cycles so far (events due by then run).
    void sync_time();
    // A device event falls due at this time: the slice running then ends there, so the event is
    // seen on time by a firmware that waits for it without touching a register.
    void deadline(sim::Nanos at);
    // Address of the instruction being executed (approximate inside a block).
    std::uint32_t current_pc();
    // Ends the run with exit status 3 and a report (what happened, registers, running task).
    [[noreturn]] void fatal(const std::string &what);
    // Reports an access the models do not cover; fatal under --strict.
    void unmodelled(const char *kind, std::uint32_t addr, std::uint32_t value);
    // Reports a write the chip's rules forbid (the rule, the register, its value, the PC); fatal
    // under --strict. Out of line and cold, as note_once: the register paths' frames stay small.
    __attribute__((noinline, cold)) void breach(const char *rule, const char *reg, std::uint32_t addr,
                                                std::uint32_t value);
    // Reports what the chip did with a wrong set-up (a DMA channel's error), with the PC; fatal
    // under --strict.
    void chip_error(const std::string &what);
    // A note on stderr about the firmware's use of the chip (said once per text).
    __attribute__((noinline, cold)) void note_once(const char *text);
    // Reads and writes RAM (false outside it); reads flash or RAM (false outside both).
    bool ram_read(std::uint32_t addr, void *out, std::uint32_t len) const;
    bool ram_write(std::uint32_t addr, const void *data, std::uint32_t len);
    bool memory_read(std::uint32_t addr, void *out, std::uint32_t len) const;
    // Where len bytes at addr lie in flash or RAM (as memory_read and ram_write find them), or
    // null: for the DMA's accesses of one to four bytes without a copy call each.
    const std::uint8_t *memory_at(std::uint32_t addr, std::uint32_t len) const {
        if (addr - kFlashBase <= kFlashSize && len <= kFlashSize - (addr - kFlashBase)) {
            return flash_.data() + (addr - kFlashBase);
        }
        return ram_at(addr, len);
    }
    std::uint8_t *ram_at(std::uint32_t addr, std::uint32_t len) {
        return const_cast<std::uint8_t *>(static_cast<const CortexM *>(this)->ram_at(addr, len));
    }
    const std::uint8_t *ram_at(std::uint32_t addr, std::uint32_t len) const {
        if (addr < kRamBase || addr - kRamBase > kRamSize || len > kRamSize - (addr - kRamBase)) {
            return nullptr;
        }
        return ram_.data() + (addr - kRamBase);
    }
    // The core waits for an exception (asleep in WFI, or in a poll of a RAM flag only an
    // exception can set) and none would be taken now: nothing it runs sees a device's work until
    // one is.
    bool waits_for_exception() const { return waiting_ >= 0 && next_exception(waiting_ != 0) < 0; }
    // An exception is active: its handler runs, or was cut off where a slice ended.
    bool in_handler() const { return active_ != 0; }

    // ---------------------------------------------------------------- for a debugger
    // With halt_at_reset the chip halts at its reset vector before the first instruction.
    void set_debugger(Debugger *debugger, bool halt_at_reset);
    // Counts every block's cycles into profile from now on (--profile).
    void set_profile(Profile *profile) {
        profile_ = profile;
        gate_.slow_blocks = precise_ || profile_ != nullptr;
    }
    std::uint32_t core_reg(CoreReg r) const;
    void set_core_reg(CoreReg r, std::uint32_t v);
    // A probe's memory access: flash, RAM, and device registers through the models the firmware
    // sees (with their side effects). Returns the bytes done; it stops at the first that fails.
    std::uint32_t debug_read(std::uint32_t addr, std::uint8_t *out, std::uint32_t len);
    std::uint32_t debug_write(std::uint32_t addr, const std::uint8_t *data, std::uint32_t len);
    // True while a debugger's access runs (a gated peripheral then fails the access, no fault).
    bool probe_access() const { return probe_; }
    bool set_breakpoint(std::uint32_t addr, bool on);
    bool set_watchpoint(std::uint32_t addr, std::uint32_t len, WatchKind kind, bool on);
    void clear_debug_points();
    // The chip's reset: core, NVIC, SysTick and, through the hook, the peripherals. RAM keeps
    // its contents, time and the devices on the board go on.
    void reset();
    void set_reset_hook(std::function<void()> fn) { reset_hook_ = std::move(fn); }

    // Counters for the state report and the figures.
    std::uint64_t instructions() const { return instructions_; }
    // Core cycles run (sleep not included) and exceptions taken.
    std::uint64_t cycles() const { return cycles_ + (slice_cycles_ - charged_cycles_); }
    std::uint64_t exceptions_taken() const { return exceptions_taken_; }
    // Of the cycles, those a busy wait passed in one step (a countdown, a poll of a flag).
    std::uint64_t busy_wait_cycles() const { return busy_wait_cycles_; }
    std::string describe() const;

  private:
    struct Frame {
        std::uint32_t sp = 0;
        std::uint32_t r[8] = {};  // r0 r1 r2 r3 r12 lr pc xpsr
        bool psp = false;
        bool handler = false;  // taken in handler mode
        std::uint32_t control = 0;
    };

    static void hook_break(uc_engine *uc, std::uint64_t addr, std::uint32_t size, void *self);
    static void hook_precise(uc_engine *uc, std::uint64_t addr, std::uint32_t size, void *self);
    static void hook_watch(uc_engine *uc, uc_mem_type type, std::uint64_t addr, int size, std::int64_t value,
                           void *self);
    static void hook_block(uc_engine *uc, std::uint64_t addr, std::uint32_t size, void *self);
    static void hook_block_full(uc_engine *uc, std::uint64_t addr, std::uint32_t size, void *self);
    static void hook_special(uc_engine *uc, std::uint64_t addr, std::uint32_t size, void *self);
    static void hook_wfi(uc_engine *uc, std::uint64_t addr, std::uint32_t size, void *self);
    static void hook_busy(uc_engine *uc, std::uint64_t addr, std::uint32_t size, void *self);
    bool pure_read(std::uint32_t addr) const;
    static void hook_intr(uc_engine *uc, std::uint32_t intno, void *self);
    static bool hook_invalid(uc_engine *uc, uc_mem_type type, std::uint64_t addr, int size, std::int64_t value,
                             void *self);
    static std::uint64_t mmio_read(uc_engine *uc, std::uint64_t off, unsigned size, void *ctx);
    static void mmio_write(uc_engine *uc, std::uint64_t off, unsigned size, std::uint64_t value, void *ctx);

    std::uint32_t reg(int r) const;
    void set_reg(int r, std::uint32_t v);
    // Several registers in one call into unicorn (each call costs more than the register).
    void read_regs(std::initializer_list<int> regs, std::uint32_t *out) const;
    void write_regs(const int *regs, const std::uint32_t *values, int n);
    // R0-R12 and LR read and written in place, where unicorn keeps them (the first words of its
    // core's state, R0-R15), once that is checked; null before, or when the check fails.
    std::uint32_t *gp_regs() const;
    std::uint32_t *gp_at(int r) const;
    mutable std::uint32_t *gp_ = nullptr;
    mutable bool gp_checked_ = false;
    mutable std::uint32_t pc_read_bit_ = 0;  // bit 0 of the PC as the library's register call reads it
    // IPSR, CONTROL and PRIMASK as unicorn has them, kept here (each read is a call into the
    // library). Our exception entry and return change IPSR and CONTROL, and keep them; the
    // firmware changes PRIMASK and CONTROL only by CPS and MSR, and a block holding one drops
    // what it may change until the next block runs (see count_block).
    std::uint32_t ipsr() const { return kept(kKeepIpsr, &ipsr_, UC_ARM_REG_IPSR); }
    std::uint32_t control() const { return kept(kKeepControl, &control_, UC_ARM_REG_CONTROL); }
    std::uint32_t primask() const { return kept(kKeepPrimask, &primask_, UC_ARM_REG_PRIMASK); }
    std::uint32_t kept(unsigned bit, std::uint32_t *slot, int r) const;
    void keep(unsigned bit, std::uint32_t *slot, std::uint32_t v);
    int priority(int exc) const { return priorities_[exc & 63]; }
    void update_priorities();
    int execution_priority(bool with_primask) const;
    std::uint64_t pending_mask() const;
    int next_exception(bool with_primask) const;
    void maybe_stop_for_interrupt();
    // These return the PC they go on at.
    std::uint32_t take_exception(int exc, std::uint32_t return_pc);
    std::uint32_t exception_return(std::uint32_t exc_return);
    std::uint32_t take_svc(std::uint32_t return_pc);
    bool before_block(std::uint32_t pc);
    void count_block(std::uint32_t a, std::uint32_t size);
    bool slice_boundary(std::uint32_t pc);
    void start_budget();
    bool push_frame(std::uint32_t return_pc, Frame *frame);
    void idle();
    [[noreturn]] void hard_fault(const std::string &why);
    std::string where(std::uint32_t pc) const;
    void report_misuse(const std::string &text);

    // System control space (0xE000E000).
    bool scs_read(std::uint32_t off, std::uint32_t *v);
    bool scs_write(std::uint32_t off, std::uint32_t v);
    std::uint32_t systick_clock_hz() const;
    std::uint64_t systick_elapsed(sim::Nanos t) const;
    std::uint32_t systick_value(sim::Nanos t) const;
    std::uint64_t systick_hits(sim::Nanos t) const;
    void systick_restart(std::uint32_t value);
    void systick_schedule();

    struct Region {
        std::uint32_t base, size;
        Bus *bus;
        CortexM *cpu;
    };

    Options opt_;
    uc_engine *uc_ = nullptr;
    ElfImage image_;
    std::vector<std::uint8_t> flash_, ram_;
    std::vector<Region *> regions_;
    std::vector<uc_hook> hooks_;

    // Slice accounting.
    bool in_emu_ = false;
    // In an exception hook, between translated blocks: a PC written goes in place (through the
    // library's call it would also end the emulation's loop, for a block that is not running).
    bool pc_in_place_ = false;
    // In the block hook: an exception is taken by leaving the block for the exception hook.
    bool in_block_hook_ = false;
    int entry_due_ = -1;  // the exception to take there, before the block at entry_pc_
    std::uint32_t entry_pc_ = 0;
    std::uint64_t slice_cycles_ = 0;    // cycles counted in this slice
    std::uint64_t charged_cycles_ = 0;  // of those, already turned into virtual time
    std::uint64_t budget_ = 0;
    std::uint64_t instructions_ = 0;
    std::uint64_t cycles_ = 0;  // charged so far
    std::uint32_t block_pc_ = 0;
    bool inline_ = false;  // slices and exceptions handled inside the emulation
    std::uint64_t slices_ = 0;
    struct BlockCost {
        std::uint32_t size = 0;  // the block's bytes (unicorn's)
        std::uint32_t instructions = 0;
        std::uint32_t cycles = 0;          // zero wait states, a last conditional branch not taken
        std::uint32_t fetch_cycles = 0;    // its words' flash wait states
        bool cond_branch = false;          // ends in B<c>
        bool unmasks = false;              // has CPSIE i or MSR PRIMASK (the block's last)
        bool busy_head = false;            // starts at a busy wait's head that has no code hook
        std::uint8_t drops = 0;            // kept registers its CPS or MSR may change (kKeep...)
        std::uint32_t fast_size = 0;       // size, or 0 when hook_block's common path cannot count it
        std::uint32_t branch_end = 0;      // where it goes on after its B<c> not taken, or 0
        std::uint32_t fetched_cycles = 0;  // cycles + fetch_cycles
    };
    static_assert(sizeof(BlockCost) == 32, "a block's cost found by a shift");
    std::vector<BlockCost> block_costs_ = std::vector<BlockCost>(kFlashSize / 2);
    BlockCost cost_of(std::uint32_t addr, std::uint32_t end) const;
    const BlockCost &block_cost(std::uint32_t addr, std::uint32_t size);
    void charge(std::uint64_t cycles);
    void charge_access(std::uint32_t addr);
    std::uint32_t branch_end_ = 0;  // after a block ending in B<c>: where it goes on if not taken
    // What sends a block hook_block_full's whole way, a byte each, looked at as one word.
    struct Gate {
        bool unmasked = false;        // the block running may have cleared PRIMASK
        bool stop_requested = false;  // the emulation stops before the next block
        bool check_irq = false;       // PRIMASK may have been cleared: pending exceptions are looked at
        bool slow_blocks = false;     // precise_ or a profile: every block takes the whole way
    };
    Gate gate_;
    std::uint32_t last_block_ = 0xFFFFFFFFu;
    std::uint64_t block_cycles_ = 0;
    Profile *profile_ = nullptr;
    std::vector<std::uint32_t> wfis_;  // addresses of WFI instructions
    std::vector<BusyLoop> busy_loops_;
    // By halfword of flash: 1 + the index of the busy wait whose head is there, or 0. Heads only
    // jumped to are found by the block hook (each code hook costs every hooked instruction a walk
    // of them all).
    std::vector<std::uint16_t> busy_at_ = std::vector<std::uint16_t>(kFlashSize / 2);
    std::vector<bool> busy_by_block_ = std::vector<bool>(kFlashSize / 2);
    std::uint64_t blocks_ = 0;  // blocks run
    std::uint64_t busy_wait_cycles_ = 0;
    // The last poll round seen: its head and what had happened by then.
    std::uint32_t busy_pc_ = 0;
    std::uint64_t busy_blocks_ = 0, busy_exceptions_ = 0, busy_events_ = 0;
    // A call loop's last arrival at its head: the counters then.
    struct CallRound {
        std::uint32_t head = 0, counter = 0;
        std::uint64_t cycles = 0, instructions = 0, blocks = 0, slices = 0, exceptions = 0, events = 0;
    };
    CallRound call_round_;
    void call_loop(const BusyLoop &l);
    void poll_rounds(const BusyLoop &l, std::uint32_t addr);
    enum class Stop { None, Svc, ExcReturn, Fault, Special };
    Stop stop_ = Stop::None;
    std::string fault_why_;
    std::uint32_t special_pc_ = 0;
    bool sleeping_ = false;
    bool have_stop_pc_ = false;
    int waiting_ = -1;  // in a wait for an exception: 0 asleep (PRIMASK ignored), 1 in a RAM poll
    std::uint32_t stop_pc_ = 0;
    std::vector<sim::Nanos> deadlines_;  // ascending; a few at most
    void request_stop();
    void start_from_reset_vector();

    // Debugging. In precise mode (stepping, watchpoints) a hook on every instruction counts
    // cycles instead of the block hook, so a stop between any two instructions is exact.
    void stop_here(std::uint32_t addr);
    void uncount_rest_of_block(std::uint32_t addr);
    void debug_halt(const DebugStop &stop);
    void update_precise();
    void flush_translations();
    bool probe_bus(std::uint32_t addr, unsigned size, std::uint32_t *value, bool write);
    Debugger *debugger_ = nullptr;
    bool halt_at_reset_ = false;
    bool probe_ = false;
    bool precise_ = false;
    uc_hook precise_hook_ = 0;
    bool stepping_ = false, step_started_ = false;
    std::optional<DebugStop> stop_due_;  // a breakpoint or watchpoint hit, or a halt request
    bool watch_hit_ = false;             // a watched access ran; the stop follows it
    DebugStop watch_stop_;
    const BlockCost *counted_block_ = nullptr;  // the block running, when counted as a whole
    std::map<std::uint32_t, uc_hook> breakpoints_;
    struct Watch {
        std::uint32_t addr, len;
        WatchKind kind;
        uc_hook hook;
    };
    std::vector<Watch> watches_;
    std::function<void()> reset_hook_;
    int trace_slices_ = 0;

    // Exceptions.
    std::uint64_t pending_ = 0;  // by exception number
    std::uint64_t active_ = 0;
    std::uint32_t lines_ = 0;    // device lines high
    std::uint32_t enabled_ = 0;  // NVIC ISER
    std::uint8_t ipr_[kIrqCount] = {};
    std::uint32_t shpr2_ = 0, shpr3_ = 0, vtor_ = 0, scr_ = 0;
    std::int8_t priorities_[64] = {};  // by exception number, from the registers above
    std::uint64_t exceptions_taken_ = 0;
    enum : unsigned { kKeepIpsr = 1, kKeepControl = 2, kKeepPrimask = 4 };
    mutable unsigned kept_ = 0;  // which of the three below hold unicorn's value
    unsigned held_ = 0;          // which of them the block running may change: not kept meanwhile
    std::uint64_t held_at_ = 0;  // that block's count in blocks_
    void skip_blocks(std::uint64_t k);
    void hold_kept(unsigned regs);
    mutable std::uint32_t ipsr_ = 0, control_ = 0, primask_ = 0;

    // SysTick.
    std::uint32_t syst_csr_ = 0, syst_rvr_ = 0;
    std::uint32_t syst_start_value_ = 0;
    sim::Nanos syst_start_ = 0;
    std::uint64_t syst_hits_read_ = 0;
    sim::EventId syst_event_ = 0;
    bool syst_event_armed_ = false;

    // What the firmware door tells.
    std::uint32_t halt_fn_ = 0;
    std::function<std::string()> task_namer_;
    std::vector<std::string> notes_;
    std::function<void()> between_slices_;
};

}  // namespace emu

#endif
