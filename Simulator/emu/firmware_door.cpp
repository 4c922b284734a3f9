// The door to the firmware's insides (see firmware_door.h).
#include "emu/firmware_door.h"

#include <algorithm>
#include <cstdio>

namespace emu {
namespace {

// Finds the records the firmware exports by symbol, checks their shape once at construction, and
// from then on answers questions about tasks and the receive ring out of the chip's live memory.
// Opening the task view copies its words into view_, which then serve as addresses and field
// offsets for current_task(), task() and walk(); tasks() joins the walks and describe() prints
// them. The ring is read through host pointers taken at opening. Each half has its own have_ flag,
// tested by its queries, so a firmware with only one record still gets that half.
constexpr std::uint32_t kViewVersion = 1;
constexpr unsigned kMaxListItems = 64;  // far more tasks than the heap holds: a longer list is torn
// Also sizes the name buffer in task(), so a view that announces longer names is refused at
// opening.
constexpr std::uint32_t kNameMax = 32;

void note(const std::string &elf_name, const std::string &text) {
    std::fprintf(stderr, "kl25z-emu: %s: %s\n", elf_name.c_str(), text.c_str());
}

}  // namespace

// The image must already be in cpu's memory: the symbols give only addresses, and the records are
// read through the core. cpu is kept by reference and must outlive the door.
FirmwareDoor::FirmwareDoor(const ElfImage &image, const std::string &elf_name, CortexM &cpu) : cpu_(cpu) {
    ElfSymbol s;
    if (image.find("_Z8Cpu_HaltPKc", &s) || image.find("Cpu_Halt", &s)) {
        // A Thumb function symbol has bit 0 set; cleared, it is the address of the first
        // instruction: 0x1235 becomes 0x1234.
        halt_fn_ = s.value & ~1u;
    } else {
        note(elf_name, "no Cpu_Halt: a firmware halt shows as the loop it stops in");
    }
    open_task_view(image, elf_name);
    open_rx_ring(image, elf_name);
}

bool FirmwareDoor::word(std::uint32_t addr, std::uint32_t *v) const { return cpu_.memory_read(addr, v, 4); }

// On any refusal have_view_ stays false while view_ may already hold the rejected words, so view_
// must not be used without testing the flag.
void FirmwareDoor::open_task_view(const ElfImage &image, const std::string &elf_name) {
    const char *off = ": fault reports name no task, --shrink-stack and KL25Z_EMU_STACKS do nothing";
    ElfSymbol s;
    if (!image.find("xTaskDebugView", &s) || s.function) {
        note(elf_name, std::string("no xTaskDebugView (the kernel's view of its tasks)") + off);
        return;
    }
    // The size is tested before the read so that the read stays inside the symbol: 29 words and 16
    // bytes are 132. The last two limits protect the 16 context bytes and the name buffer in
    // task().
    if (s.size != kViewBytes || !cpu_.memory_read(s.value, view_, sizeof view_) || view_[kVersion] != kViewVersion ||
        view_[kSize] != kViewBytes || view_[kSavedContextWords] > 16 || view_[kTcbNameLength] > kNameMax) {
        note(elf_name, "xTaskDebugView is not the version 1 view of 132 bytes this emulator reads" + std::string(off));
        return;
    }
    saved_context_.resize(view_[kSavedContextWords]);
    // The context bytes follow the 29 words, at offset 116. If they cannot be read the view still
    // opens; only saved_context() stays empty.
    if (!saved_context_.empty() && !cpu_.memory_read(s.value + kWords * 4, saved_context_.data(),
                                                     static_cast<std::uint32_t>(saved_context_.size()))) {
        saved_context_.clear();
    }
    have_view_ = true;
}

void FirmwareDoor::open_rx_ring(const ElfImage &image, const std::string &elf_name) {
    ElfSymbol s;
    std::uint32_t v[5] = {};  // ring, size, head offset, count offset, asked-empty offset
    if (!image.find("AS1_RxRingView", &s) || s.function) {
        note(elf_name,
             "no AS1_RxRingView (the serial driver's receive ring): input is not held back while the "
             "ring is full");
        return;
    }
    const bool marked = s.size == sizeof v;
    // Only 16 or 20 bytes get past the size test, so the read cannot overrun v. A capacity of 0 is
    // refused because such a ring would never have room.
    if ((!marked && s.size != 4 * 4) || !cpu_.memory_read(s.value, v, s.size) || v[1] == 0) {
        note(elf_name,
             "AS1_RxRingView is not the four-word ring view this emulator reads (nor the five-word one "
             "with the asked-empty mark): input is not held back while the ring is full");
        return;
    }
    // The bytes where the core keeps them (its memories stay where load put them): read between
    // every two slices, without a copy call each.
    ring_count_ = cpu_.memory_at(v[0] + v[3], 1);
    ring_mark_ = marked ? cpu_.memory_at(v[0] + v[4], 1) : nullptr;
    if (ring_count_ == nullptr || (marked && ring_mark_ == nullptr)) {
        return;  // outside flash and RAM: as a ring that always has room
    }
    ring_size_ = v[1];
    have_ring_ = true;
}

const char *FirmwareDoor::state_name(FirmwareTask::State s) {
    switch (s) {
    case FirmwareTask::State::Running: return "running";
    case FirmwareTask::State::Ready: return "ready";
    case FirmwareTask::State::Blocked: return "blocked";
    case FirmwareTask::State::Suspended: return "suspended";
    }
    return "";
}

// ------------------------------------------------------------------------- receive ring

bool FirmwareDoor::rx_ring_has_room(unsigned n) const { return !have_ring_ || *ring_count_ + n <= ring_size_; }

// With a mark, a count of 0 is not enough: the firmware must also have come back and found nothing
// to take.
bool FirmwareDoor::rx_ring_asked_empty() const {
    return !have_ring_ || (*ring_count_ == 0 && (ring_mark_ == nullptr || *ring_mark_ != 0));
}

// ------------------------------------------------------------------------- tasks

std::uint32_t FirmwareDoor::current_task() const {
    std::uint32_t tcb = 0;
    // The view holds the address of the kernel's pointer, not the pointer itself, so it is read
    // anew on each call and follows task switches.
    if (!have_view_ || !word(view_[kCurrentTcb], &tcb)) {
        return 0;
    }
    return tcb;
}

// A control block alone does not tell which list the task is in, so the state here is only Running
// or Ready; walk() replaces it with what its list implies.
std::optional<FirmwareTask> FirmwareDoor::task(std::uint32_t tcb) const {
    if (!have_view_ || tcb == 0) {
        return std::nullopt;
    }
    FirmwareTask t;
    t.tcb = tcb;
    // The extra byte stays zero and ends a name that fills its whole field.
    char name[kNameMax + 1] = {};
    if (!word(tcb + view_[kTcbTopOfStack], &t.saved_sp) || !word(tcb + view_[kTcbPriority], &t.priority) ||
        !word(tcb + view_[kTcbStack], &t.stack_low) || !word(tcb + view_[kTcbStartOfStack], &t.stack_top) ||
        !cpu_.memory_read(tcb + view_[kTcbName], name, view_[kTcbNameLength])) {
        return std::nullopt;
    }
    t.name = name;
    // Bytes from 0x80 up fail one of the two tests whether char is signed or not.
    if (std::any_of(t.name.begin(), t.name.end(), [](char c) { return c < 0x20 || c > 0x7E; })) {
        t.name.clear();
    }
    t.state = tcb == current_task() ? FirmwareTask::State::Running : FirmwareTask::State::Ready;
    return t;
}

// The list is a ring closed by an end marker inside the list record itself; the walk starts at the
// marker's successor.
void FirmwareDoor::walk(std::uint32_t list, FirmwareTask::State state, std::uint32_t current,
                        std::vector<FirmwareTask> *out) const {
    std::uint32_t count = 0, end = list + view_[kListEnd], item = 0;
    if (!word(list + view_[kListCount], &count) || !word(end + view_[kItemNext], &item)) {
        return;
    }
    // Three bounds, because a chip stopped in the middle of a list update can leave count and
    // links disagreeing.
    for (unsigned n = 0; n < count && n < kMaxListItems && item != end; ++n) {
        std::uint32_t owner = 0, next = 0;
        if (!word(item + view_[kItemOwner], &owner) || !word(item + view_[kItemNext], &next)) {
            return;
        }
        if (std::optional<FirmwareTask> t = task(owner)) {
            t->state = owner == current ? FirmwareTask::State::Running : state;
            std::uint32_t waits = 0;
            // The kernel keeps endless waiters in the suspended list too; being in an event list
            // as well tells them from suspended tasks.
            if (state == FirmwareTask::State::Suspended &&
                word(owner + view_[kTcbEventItem] + view_[kItemContainer], &waits) && waits != 0) {
                t->state = FirmwareTask::State::Blocked;  // an endless wait for a mutex
            }
            out->push_back(*t);
        }
        item = next;
    }
}

std::vector<FirmwareTask> FirmwareDoor::tasks() const {
    std::vector<FirmwareTask> out;
    if (!have_view_) {
        return out;
    }
    std::uint32_t current = current_task();
    // The cap of 32 bounds the loop if the view's count is wrong. The ready lists lie one after
    // another: priority 4 with lists of 20 bytes starts 80 bytes in.
    for (std::uint32_t p = std::min<std::uint32_t>(view_[kPriorities], 32); p > 0; --p) {
        walk(view_[kReadyLists] + (p - 1) * view_[kListSize], FirmwareTask::State::Ready, current, &out);
    }
    walk(view_[kDelayedList1], FirmwareTask::State::Blocked, current, &out);
    walk(view_[kDelayedList2], FirmwareTask::State::Blocked, current, &out);
    walk(view_[kSuspendedList], FirmwareTask::State::Suspended, current, &out);
    return out;
}

std::string FirmwareDoor::running_task_name() const {
    std::optional<FirmwareTask> t = task(current_task());
    return t ? t->name : "";
}

std::uint32_t FirmwareDoor::stack_used(const FirmwareTask &t) const {
    if (t.stack_top < t.stack_low) {
        return 0;
    }
    // stack_top addresses the highest word, hence the 4: low 0x20001000 and top 0x200011FC make
    // 512 bytes. With 300 fill bytes left at the bottom, 212 are used.
    std::uint32_t size = t.stack_top + 4 - t.stack_low, unused = 0;
    std::uint8_t b = 0;
    // The stack grows down, so untouched bytes are counted from its low end up to the first
    // changed one; an unreadable byte ends the count too.
    while (unused < size && cpu_.memory_read(t.stack_low + unused, &b, 1) && b == view_[kStackFill]) {
        ++unused;
    }
    return size - unused;
}

// Changes the field that task() reads as stack_low, so later reports count the stack from the new
// limit.
bool FirmwareDoor::set_stack_limit(std::uint32_t tcb, std::uint32_t low) {
    return have_view_ && cpu_.ram_write(tcb + view_[kTcbStack], &low, 4);
}

std::string FirmwareDoor::describe() const {
    std::string out;
    for (const FirmwareTask &t : tasks()) {
        char line[160];
        std::snprintf(line, sizeof line, "task %-12s %-9s priority %u, stack %u of %u bytes used\n", t.name.c_str(),
                      state_name(t.state), t.priority, stack_used(t),
                      t.stack_top >= t.stack_low ? t.stack_top + 4 - t.stack_low : 0);
        out += line;
    }
    return out;
}

}  // namespace emu
