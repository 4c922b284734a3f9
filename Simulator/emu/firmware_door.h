// The one door between kl25z-emu and the firmware it runs: everything the emulator knows about
// the firmware's insides comes through here, and only from records the firmware exports for it.
//
// Contract (what is read, from where, in which layout, and what happens without it):
//   - xTaskDebugView (Platform/kernel/task_debug.h, version 1): a record in flash of 29 words and
//     16 bytes: where pxCurrentTCB, the task count, the ready, delayed and suspended lists are;
//     the byte offsets of the list, list item and control block fields; the stack fill byte; the
//     port's saved context. The kernel's static_asserts hold its layout. Accepted only when the
//     symbol's size, the version and the size field agree with this reader. Without it: a note on
//     stderr; fault reports name no task, --shrink-stack and KL25Z_EMU_STACKS do nothing and the
//     state report lists no tasks.
//   - AS1_RxRingView (Platform/board/board_ring.h RingView): five words: the serial
//     driver's receive ring, its capacity and the offsets of its one-byte head, count and
//     asked-empty mark (set when the firmware found the ring empty, cleared by the next character).
//     The older four-word form has no mark: the ring then counts as drained once empty. Without
//     it: a note on stderr; received characters are not held back while the ring is full, and the
//     firmware counts as having drained its input once the data register is read.
//   - Cpu_Halt (the board's fatal stop, C++ name _Z8Cpu_HaltPKc or plain Cpu_Halt), a function
//     symbol. Without it: a note on stderr; a halt shows as the endless loop the firmware stops in.
// Each note is said once, when the door opens. Memory is read through the core (RAM and flash);
// a read that falls outside them gives "unknown", never a crash; list walks are bounded.
#ifndef SIM_EMU_FIRMWARE_DOOR_H
#define SIM_EMU_FIRMWARE_DOOR_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "emu/cortexm.h"
#include "emu/elf.h"

namespace emu {

struct FirmwareTask {
    enum class State { Running, Ready, Blocked, Suspended };
    std::uint32_t tcb = 0;
    std::string name;  // "" when it is not printable text
    State state = State::Ready;
    std::uint32_t priority = 0;
    std::uint32_t saved_sp = 0;   // where its saved context begins (stale while it runs)
    std::uint32_t stack_low = 0;  // lowest address of its stack, the kernel's overflow limit
    std::uint32_t stack_top = 0;  // highest word of its stack
};

class FirmwareDoor {
  public:
    // Reads the records of the image loaded into cpu; notes on stderr what is missing.
    FirmwareDoor(const ElfImage &image, const std::string &elf_name, CortexM &cpu);

    // Entry of Cpu_Halt(const char *reason); 0 when the image has none.
    std::uint32_t halt_function() const { return halt_fn_; }

    // ---------------------------------------------------------------- receive ring
    // False when the serial driver's receive ring is known and has room for fewer than n more
    // bytes (true when it is not known).
    bool rx_ring_has_room(unsigned n) const;
    // The ring's size in bytes (0 when it is not known).
    std::uint32_t rx_ring_size() const { return have_ring_ ? ring_size_ : 0; }
    // The firmware found the ring empty after taking every character in it (true when the ring
    // is not known; without its mark, when it is empty).
    bool rx_ring_asked_empty() const;

    // ---------------------------------------------------------------- tasks
    bool knows_tasks() const { return have_view_; }
    // The running task's control block; 0 before the first task or without the view.
    std::uint32_t current_task() const;
    // One task by its control block; nothing when its fields cannot be read.
    std::optional<FirmwareTask> task(std::uint32_t tcb) const;
    // Every task, from the kernel's lists: ready by priority (highest first), delayed, suspended
    // (the state report and the GDB server's threads).
    std::vector<FirmwareTask> tasks() const;
    // Name of the running task; "" when none runs yet or it cannot be read.
    std::string running_task_name() const;
    // Stack bytes a task has used, counted as the kernel does (fill bytes left untouched).
    std::uint32_t stack_used(const FirmwareTask &t) const;
    // Moves a task's stack limit (the kernel's overflow check compares against it).
    bool set_stack_limit(std::uint32_t tcb, std::uint32_t low);
    // Registers in the port's saved context, word by word from saved_sp (see task_debug.h).
    const std::vector<std::uint8_t> &saved_context() const { return saved_context_; }

    // "running", "ready", "blocked", "suspended".
    static const char *state_name(FirmwareTask::State s);
    // One line per task for the state report ("" without the view).
    std::string describe() const;

  private:
    // The version 1 view, word by word as task_debug.h lays it out.
    enum Word : unsigned {
        kVersion,
        kSize,
        kCurrentTcb,
        kNumberOfTasks,
        kSchedulerRunning,
        kReadyLists,
        kPriorities,
        kDelayedList1,
        kDelayedList2,
        kPendingReadyList,
        kSuspendedList,
        kListSize,
        kListCount,
        kListEnd,
        kItemNext,
        kItemOwner,
        kItemContainer,
        kTcbSize,
        kTcbTopOfStack,
        kTcbStateItem,
        kTcbEventItem,
        kTcbPriority,
        kTcbStack,
        kTcbStartOfStack,
        kTcbName,
        kTcbNameLength,
        kTcbNumber,
        kStackFill,
        kSavedContextWords,
        kWords
    };
    static constexpr std::uint32_t kViewBytes = kWords * 4 + 16;

    bool word(std::uint32_t addr, std::uint32_t *v) const;
    void open_task_view(const ElfImage &image, const std::string &elf_name);
    void open_rx_ring(const ElfImage &image, const std::string &elf_name);
    void walk(std::uint32_t list, FirmwareTask::State state, std::uint32_t current,
              std::vector<FirmwareTask> *out) const;

    CortexM &cpu_;
    std::uint32_t halt_fn_ = 0;
    bool have_view_ = false;
    std::uint32_t view_[kWords] = {};
    std::vector<std::uint8_t> saved_context_;
    bool have_ring_ = false;
    std::uint32_t ring_size_ = 0;
    const std::uint8_t *ring_count_ = nullptr;
    const std::uint8_t *ring_mark_ = nullptr;  // null: the view has no asked-empty mark
};

}  // namespace emu

#endif
