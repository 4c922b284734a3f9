// Host contexts for the kernel's tasks. On x86-64 a switch saves the callee-saved registers and
// the floating-point control words on the old stack and pops them off the new one (the System V
// ABI leaves everything else to the caller); elsewhere ucontext does the same more slowly.
// AddressSanitizer is told of every switch so that it follows the stack in use.
#include "fiber.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#define PORT_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PORT_FIBER_ASAN 1
#endif
#endif
#ifdef PORT_FIBER_ASAN
#include <sanitizer/common_interface_defs.h>
#endif
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define PORT_FIBER_VALGRIND 1
#endif
#if !defined(__x86_64__)
#include <ucontext.h>
#endif

struct PortFiber {
#if defined(__x86_64__)
    void *sp = nullptr;  // saved stack pointer while switched out
#else
    ucontext_t uc;
#endif
    void (*entry)(void *) = nullptr;
    void *arg = nullptr;
    const void *stack = nullptr;  // lowest usable address and size (the thread's own: learnt on leaving it)
    size_t stackSize = 0;
};

namespace {

// Reserved address space, committed only as the task's host code touches it (a thread's default).
constexpr size_t kStackBytes = 8u << 20;

PortFiber threadFiber;
PortFiber *current = &threadFiber;
PortFiber *previous = nullptr;  // the context that switched to current

// Right after a switch, in the context now running: the sanitizer learns where the old one's
// stack is (the thread's own stack is not known before it is first left).
void finishSwitch(void *fakeStack) {
#ifdef PORT_FIBER_ASAN
    const void *bottom = nullptr;
    size_t size = 0;
    __sanitizer_finish_switch_fiber(fakeStack, &bottom, &size);
    if (previous != nullptr && previous->stack == nullptr) {
        previous->stack = bottom;
        previous->stackSize = size;
    }
#else
    (void)fakeStack;
#endif
}

}  // namespace

// First code of a new context.
extern "C" [[noreturn]] void portFiberRun() {
    finishSwitch(nullptr);
    current->entry(current->arg);
    // Entries never return; there is nothing to return to.
    _exit(70);
}

#if defined(__x86_64__)
extern "C" void portFiberSwap(void **saveSp, void *nextSp);
extern "C" void portFiberStart();
asm(R"(
    .text
    .globl portFiberSwap
    .hidden portFiberSwap
    .type portFiberSwap, @function
portFiberSwap:
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $8, %rsp
    stmxcsr (%rsp)
    fnstcw 4(%rsp)
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    ldmxcsr (%rsp)
    fldcw 4(%rsp)
    addq $8, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .size portFiberSwap, .-portFiberSwap

    .globl portFiberStart
    .hidden portFiberStart
    .type portFiberStart, @function
portFiberStart:
    call portFiberRun
    ud2
    .size portFiberStart, .-portFiberStart
)");
#endif

PortFiber *portFiberCreate(void (*entry)(void *), void *arg) {
    long page = sysconf(_SC_PAGESIZE);
    void *area = mmap(nullptr, kStackBytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (area == MAP_FAILED) {
        return nullptr;
    }
    // The lowest page stays inaccessible: an overflow of the host stack faults instead of
    // writing over whatever lies below.
    (void)mprotect(area, static_cast<size_t>(page), PROT_NONE);
    auto *f = new PortFiber();
    f->entry = entry;
    f->arg = arg;
    f->stack = static_cast<uint8_t *>(area) + page;
    f->stackSize = kStackBytes - static_cast<size_t>(page);
#ifdef PORT_FIBER_VALGRIND
    (void)VALGRIND_STACK_REGISTER(f->stack, static_cast<const uint8_t *>(f->stack) + f->stackSize);
#endif
#if defined(__x86_64__)
    // The frame portFiberSwap pops: control words, r15-r12, rbx, rbp, then the return into
    // portFiberStart with the stack 16-byte aligned for its call.
    auto *top = reinterpret_cast<uint64_t *>(static_cast<uint8_t *>(area) + kStackBytes);
    uint64_t *sp = top - 8;
    for (int i = 0; i < 8; ++i) {
        sp[i] = 0;
    }
    sp[0] = 0x1F80u | (uint64_t{0x037Fu} << 32);  // MXCSR and x87 control word after reset
    sp[7] = reinterpret_cast<uint64_t>(&portFiberStart);
    f->sp = sp;
#else
    getcontext(&f->uc);
    f->uc.uc_stack.ss_sp = const_cast<void *>(f->stack);
    f->uc.uc_stack.ss_size = f->stackSize;
    f->uc.uc_link = nullptr;
    makecontext(&f->uc, reinterpret_cast<void (*)()>(&portFiberRun), 0);
#endif
    return f;
}

PortFiber *portFiberCurrent() { return current; }

void portFiberSwitch(PortFiber *next) {
    PortFiber *self = current;
    if (next == self) {
        return;
    }
    previous = self;
    current = next;
    void *fakeStack = nullptr;
#ifdef PORT_FIBER_ASAN
    __sanitizer_start_switch_fiber(&fakeStack, next->stack, next->stackSize);
#endif
#if defined(__x86_64__)
    portFiberSwap(&self->sp, next->sp);
#else
    swapcontext(&self->uc, &next->uc);
#endif
    finishSwitch(fakeStack);
}
