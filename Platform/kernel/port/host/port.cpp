// Host port of the kernel. The scheduling logic is all in the portable kernel; this file switches
// the tasks' host contexts (fiber.h) in the simulated PendSV, masks interrupts through the
// simulated PRIMASK and takes SysTick from the simulator's event queue. Task stacks keep their
// nominal area in the kernel heap (filled with 0xA5, with a first frame written like the
// Cortex-M0+ port's) while the code runs on the context's own host stack.
#include <sys/mman.h>

#include <cstdio>
#include <vector>

#include "fiber.h"
#include "sim/cpu.h"
#include "sim/time.h"
#include "task_internal.h"

struct PortHostContext {
    PortFiber *fiber = nullptr;
    void (*code)(void *) = nullptr;
    void *param = nullptr;
};

namespace {

constexpr uintptr_t kRamBase = 0x1FFFF000u;  // the chip's RAM: 16 KB from 0x1FFFF000
constexpr size_t kRamSize = 16 * 1024;
constexpr size_t kHeapOffset = 0x0C00;  // fixed place of the kernel heap inside it
constexpr sim::Nanos kTickNs = 10 * sim::kMs;
constexpr int kFrameWords = 16;  // r4-r11, r0-r3, r12, lr, pc, xPSR

// Every context ever made; never destroyed, since the tasks never end.
std::vector<PortHostContext *> *const contexts = new std::vector<PortHostContext *>();
unsigned criticalNesting = 0;
bool tickRunning = false;
sim::EventId tickEvent = 0;

// Pending first-task parameters handed from pxPortInitialiseStack to vPortTaskCreated.
void (*lastCode)(void *) = nullptr;
void *lastParam = nullptr;

void runTask(void *arg) {
    auto *ctx = static_cast<PortHostContext *>(arg);
    // A task starts in thread mode with interrupts enabled, as after the first exception return.
    criticalNesting = 0;
    sim::enter_thread_mode();
    ctx->code(ctx->param);
    sim::halt("a task function returned");
}

// PendSV: the context that is switched out resumes here, inside its own PendSV, when the kernel
// picks its task again.
void pendSVHandler() {
    TCB_t *old = pxCurrentTCB;
    vTaskSwitchContext();
    if (pxCurrentTCB != old) {
        portFiberSwitch(pxCurrentTCB->xPortContext->fiber);
    }
}

void scheduleTick();

void sysTickHandler() {
    if (xTaskIncrementTick() != pdFALSE) {
        vPortYieldFromISR();
    }
}

void tickDue(void *) {
    if (!tickRunning) {
        return;
    }
    scheduleTick();
    sim::irq_set_pending(sim::Irq::SysTick);
}

void scheduleTick() { tickEvent = sim::schedule_call_in(kTickNs, tickDue, nullptr); }

uint8_t *ramRegion() {
    static uint8_t *ram = [] {
        void *p = mmap(reinterpret_cast<void *>(kRamBase), kRamSize, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        if (p == MAP_FAILED || p != reinterpret_cast<void *>(kRamBase)) {
            // Addresses then differ from run to run, but the firmware still works.
            std::fprintf(stderr, "kl25z-sim: simulated RAM not at 0x%08lx\n", static_cast<unsigned long>(kRamBase));
            static uint8_t fallback[kRamSize] __attribute__((aligned(8)));
            return fallback;
        }
        return static_cast<uint8_t *>(p);
    }();
    return ram;
}

}  // namespace

uint8_t *pucPortHeapArea(void) { return ramRegion() + kHeapOffset; }

StackType_t *pxPortInitialiseStack(StackType_t *pxTopOfStack, void (*pxCode)(void *), void *pvParameters) {
    // The same first frame as on the chip: xPSR with the Thumb bit, PC, LR, r12, r3-r0, r11-r4.
    StackType_t *sp = pxTopOfStack - kFrameWords;
    for (int i = 0; i < kFrameWords; ++i) {
        sp[i] = 0;
    }
    sp[15] = 0x01000000u;
    sp[14] = static_cast<StackType_t>(reinterpret_cast<uintptr_t>(pxCode)) & ~1u;
    sp[13] = 0xFFFFFFFDu;
    sp[8] = static_cast<StackType_t>(reinterpret_cast<uintptr_t>(pvParameters));
    lastCode = pxCode;
    lastParam = pvParameters;
    return sp;
}

void vPortTaskCreated(struct tskTaskControlBlock *pxTCB) {
    // The context lives beside the kernel heap: it is host state, not part of the chip's RAM.
    // Kept in a list of the port's own as well: the TCB lies in the simulated RAM, which leak
    // checkers do not search for pointers.
    auto *ctx = new PortHostContext();
    contexts->push_back(ctx);
    ctx->code = lastCode;
    ctx->param = lastParam;
    ctx->fiber = portFiberCreate(runTask, ctx);
    if (ctx->fiber == nullptr) {
        sim::halt("no host memory for a task's stack");
    }
    pxTCB->xPortContext = ctx;
}

BaseType_t xPortStartScheduler(void) {
    sim::irq_attach(sim::Irq::PendSV, pendSVHandler);
    sim::irq_attach(sim::Irq::SysTick, sysTickHandler);
    tickRunning = true;
    scheduleTick();
    // The context that started the scheduler is never switched to again.
    portFiberSwitch(pxCurrentTCB->xPortContext->fiber);
    sim::halt("the scheduler's starting context resumed");
}

void vPortYield(void) { sim::irq_set_pending(sim::Irq::PendSV); }
void vPortYieldFromISR(void) { sim::irq_set_pending(sim::Irq::PendSV); }

void vPortEnterCritical(void) {
    sim::primask_set(1);
    ++criticalNesting;
}

void vPortExitCritical(void) {
    if (criticalNesting > 0) {
        --criticalNesting;
    }
    if (criticalNesting == 0) {
        sim::primask_set(0);
    }
}

void vPortDisableInterrupts(void) { sim::primask_set(1); }

void vPortStopTickTimer(void) {
    tickRunning = false;
    if (tickEvent != 0) {
        sim::cancel(tickEvent);
        tickEvent = 0;
    }
}

void vPortIdle(void) { sim::wait_for_interrupt(); }

// Test hook: pretends the calling task's saved stack pointer is `bytes` below its stack start.
void vPortHostSetStackUse(uint32_t bytes) {
    TCB_t *tcb = pxCurrentTCB;
    tcb->pxTopOfStack = reinterpret_cast<StackType_t *>(reinterpret_cast<uint8_t *>(tcb->pxStartOfStack) + 4 - bytes);
}
