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
#include <set>
#include <string>
#include <vector>

#include "emu/elf.h"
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
};

class CortexM {
public:
    struct Options {
        bool strict = false;
    };
    explicit CortexM(const Options &options);
    ~CortexM();
    CortexM(const CortexM &) = delete;
    CortexM &operator=(const CortexM &) = delete;

    // Loads the image into flash and RAM and prepares reset. False with a message when the image
    // does not fit the chip's memories or unicorn cannot be set up.
    bool load(const ElfImage &image, std::string *error);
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
    // A note on stderr about the firmware's use of the chip (said once per text).
    void note_once(const std::string &text);
    // Reads and writes RAM (false outside it).
    bool ram_read(std::uint32_t addr, void *out, std::uint32_t len) const;
    bool ram_write(std::uint32_t addr, const void *data, std::uint32_t len);
    // The running task's control block (pxCurrentTCB) and name; 0 and "" before the scheduler.
    std::uint32_t current_task() const;
    std::string task_name() const;
    const ElfImage &image() const { return image_; }

    // Counters for the state report and the figures.
    std::uint64_t instructions() const { return instructions_; }
    std::string describe() const;

private:
    struct Frame {
        std::uint32_t sp = 0;
        std::uint32_t r[8] = {};  // r0 r1 r2 r3 r12 lr pc xpsr
        bool psp = false;
    };

    static void hook_block(uc_engine *uc, std::uint64_t addr, std::uint32_t size, void *self);
    static void hook_special(uc_engine *uc, std::uint64_t addr, std::uint32_t size, void *self);
    static void hook_intr(uc_engine *uc, std::uint32_t intno, void *self);
    static bool hook_invalid(uc_engine *uc, uc_mem_type type, std::uint64_t addr, int size, std::int64_t value,
                             void *self);
    static std::uint64_t mmio_read(uc_engine *uc, std::uint64_t off, unsigned size, void *ctx);
    static void mmio_write(uc_engine *uc, std::uint64_t off, unsigned size, std::uint64_t value, void *ctx);

    std::uint32_t reg(int r) const;
    void set_reg(int r, std::uint32_t v);
    int priority(int exc) const;
    int execution_priority(bool with_primask) const;
    std::uint64_t pending_mask() const;
    int next_exception(bool with_primask) const;
    void maybe_stop_for_interrupt();
    void take_exception(int exc, std::uint32_t return_pc);
    void exception_return(std::uint32_t exc_return);
    bool push_frame(std::uint32_t return_pc, Frame *frame);
    void idle();
    [[noreturn]] void hard_fault(const std::string &why);
    std::string where(std::uint32_t pc) const;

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
    std::uint64_t slice_cycles_ = 0;    // cycles counted in this slice
    std::uint64_t charged_cycles_ = 0;  // of those, already turned into virtual time
    std::uint64_t budget_ = 0;
    std::uint64_t instructions_ = 0;
    std::uint32_t block_pc_ = 0;
    enum class Stop { None, Svc, ExcReturn, Fault, Special };
    Stop stop_ = Stop::None;
    std::string fault_why_;
    std::uint32_t special_pc_ = 0;
    bool sleeping_ = false;
    bool check_irq_ = false;  // PRIMASK may have been cleared
    bool stop_requested_ = false, have_stop_pc_ = false;
    std::uint32_t stop_pc_ = 0;
    std::multiset<sim::Nanos> deadlines_;
    void request_stop();
    int trace_slices_ = 0;  // KL25Z_EMU_TRACE: slices to log on stderr

    // Exceptions.
    std::uint64_t pending_ = 0;  // by exception number
    std::uint64_t active_ = 0;
    std::uint32_t lines_ = 0;    // device lines high
    std::uint32_t enabled_ = 0;  // NVIC ISER
    std::uint8_t ipr_[kIrqCount] = {};
    std::uint32_t shpr2_ = 0, shpr3_ = 0, vtor_ = 0, scr_ = 0;
    std::uint64_t exceptions_taken_ = 0;

    // SysTick.
    std::uint32_t syst_csr_ = 0, syst_rvr_ = 0;
    std::uint32_t syst_start_value_ = 0;
    sim::Nanos syst_start_ = 0;
    std::uint64_t syst_hits_read_ = 0;
    sim::EventId syst_event_ = 0;
    bool syst_event_armed_ = false;

    // Symbols.
    std::uint32_t halt_fn_ = 0;
    std::uint32_t current_tcb_ = 0;
    bool have_current_tcb_ = false;
    std::vector<std::string> notes_;
    std::function<void()> between_slices_;
};

}  // namespace emu

#endif
