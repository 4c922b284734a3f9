// Cortex-M0+ port of the kernel (ARMv6-M Architecture Reference Manual: exception entry and
// return, PendSV, SysTick, PRIMASK). The scheduling logic is all in the portable kernel; this
// file saves and restores contexts in PendSV at the lowest priority, delivers the 100 Hz tick
// from SysTick on the core clock and masks interrupts through PRIMASK.
#include "Cpu.h"
#include "kl25z_clock_math.h"
#include "kl25z_regs.h"
#include "port_frame.h"
#include "task_internal.h"

namespace {

constexpr uint8_t kSavedContextRegs[] = portSAVED_CONTEXT_REGS;
static_assert(sizeof kSavedContextRegs == portSAVED_CONTEXT_WORDS && portSAVED_CONTEXT_WORDS == m0port::kFrameWords,
              "the debugger's view of the saved context is the frame PendSV saves");
static_assert(kSavedContextRegs[m0port::kR4] == 4 && kSavedContextRegs[m0port::kR11] == 11 &&
                  kSavedContextRegs[m0port::kR0] == 0 && kSavedContextRegs[m0port::kR12] == 12 &&
                  kSavedContextRegs[m0port::kLR] == 14 && kSavedContextRegs[m0port::kPC] == 15 &&
                  kSavedContextRegs[m0port::kXPSR] == 16,
              "the debugger's view names each word of the frame");

alignas(portBYTE_ALIGNMENT) uint8_t heapArea[configTOTAL_HEAP_SIZE];

using m0port::primaskRestore;
using m0port::primaskSaveAndDisable;

// A task function must never return; its first frame's link register leads here.
void taskExitError() { Cpu_Halt("a task function returned"); }

}  // namespace

namespace m0port {
uint32_t criticalNesting = 0;
uint32_t savedPrimask = 0;
}  // namespace m0port

extern "C" {
void PendSV_Handler(void) __attribute__((naked));
void SysTick_Handler(void);
void vPortSwitchFromPendSV(void);
void vPortStartFirstTask(void) __attribute__((naked, noreturn));
}

uint8_t *pucPortHeapArea(void) { return heapArea; }

StackType_t *pxPortInitialiseStack(StackType_t *pxTopOfStack, void (*pxCode)(void *), void *pvParameters) {
    StackType_t *sp = pxTopOfStack - m0port::kFrameWords;
    m0port::fillFirstFrame(sp, reinterpret_cast<uint32_t>(pxCode), reinterpret_cast<uint32_t>(pvParameters),
                           reinterpret_cast<uint32_t>(&taskExitError));
    return sp;
}

void vPortTaskCreated(struct tskTaskControlBlock *pxTCB) { (void)pxTCB; }

BaseType_t xPortStartScheduler(void) {
    // PendSV and SysTick at the lowest priority: a switch never preempts a driver's handler.
    const uint32_t prio = (KL25_PRIO_KERNEL << 6);
    SCB_SHPR3 = (SCB_SHPR3 & 0x0000FFFFu) | (prio << 16) | (prio << 24);

    constexpr uint32_t reload = kl25::sysTickReload(kl25::kCoreClockHz, configTICK_RATE_HZ);
    static_assert(reload != 0, "tick reload fits SysTick");
    SYST_CSR = 0;
    SYST_RVR = reload;
    SYST_CVR = 0;
    SYST_CSR = SYST_CSR_CLKSOURCE | SYST_CSR_TICKINT | SYST_CSR_ENABLE;

    m0port::criticalNesting = 0;
    m0port::savedPrimask = 0;
    vPortStartFirstTask();
}

// Starts pxCurrentTCB in thread mode on its own stack (PSP): the first frame is unwound by hand,
// interrupts are unmasked and the task entered. The main stack is reset to its top first; from
// now on it serves the interrupt handlers only.
void vPortStartFirstTask(void) {
    __asm volatile(
        "ldr r0, =0xE000ED08\n\t"  // VTOR: the vector table's first word is the initial SP
        "ldr r0, [r0]\n\t"
        "ldr r0, [r0]\n\t"
        "msr msp, r0\n\t"
        "ldr r1, =pxCurrentTCB\n\t"
        "ldr r1, [r1]\n\t"
        "ldr r0, [r1]\n\t"      // pxTopOfStack, the first member
        "adds r0, r0, #32\n\t"  // r4-r11 hold nothing yet
        "msr psp, r0\n\t"
        "movs r0, #2\n\t"  // thread mode on PSP, privileged
        "msr control, r0\n\t"
        "isb\n\t"
        "pop {r0-r5}\n\t"  // r0 = parameter, r1-r3, r12 (in r4), lr (in r5)
        "mov lr, r5\n\t"
        "pop {r3}\n\t"  // entry point
        "pop {r2}\n\t"  // xPSR, not needed
        "movs r1, #1\n\t"
        "orrs r3, r1\n\t"  // Thumb bit for bx
        "cpsie i\n\t"
        "bx r3\n\t"
        ".align 2\n\t"
        ".ltorg\n\t");
}

// Called from PendSV with the old context saved; picks the next task with interrupts masked, as
// the tick handler may otherwise change the ready lists under it.
void vPortSwitchFromPendSV(void) {
    __asm volatile("cpsid i" ::: "memory");
    vTaskSwitchContext();
    __asm volatile("cpsie i" ::: "memory");
}

// Saves r4-r11 below the frame the processor stacked on the task's PSP, stores the stack pointer
// in the running TCB (where the overflow check sees it), switches, and restores the next task the
// same way. PendSV runs only when PRIMASK is clear, so unmasking at the end of the switch is right.
void PendSV_Handler(void) {
    __asm volatile(
        "mrs r0, psp\n\t"
        "ldr r3, =pxCurrentTCB\n\t"
        "ldr r2, [r3]\n\t"
        "subs r0, r0, #32\n\t"
        "str r0, [r2]\n\t"
        "stmia r0!, {r4-r7}\n\t"
        "mov r4, r8\n\t"
        "mov r5, r9\n\t"
        "mov r6, r10\n\t"
        "mov r7, r11\n\t"
        "stmia r0!, {r4-r7}\n\t"
        "push {r3, lr}\n\t"
        "bl vPortSwitchFromPendSV\n\t"
        "pop {r2, r3}\n\t"  // r2 = &pxCurrentTCB, r3 = EXC_RETURN
        "ldr r1, [r2]\n\t"
        "ldr r0, [r1]\n\t"
        "adds r0, r0, #16\n\t"
        "ldmia r0!, {r4-r7}\n\t"
        "mov r8, r4\n\t"
        "mov r9, r5\n\t"
        "mov r10, r6\n\t"
        "mov r11, r7\n\t"
        "msr psp, r0\n\t"
        "subs r0, r0, #32\n\t"
        "ldmia r0!, {r4-r7}\n\t"
        "bx r3\n\t"
        ".align 2\n\t"
        ".ltorg\n\t");
}

// The tick: the kernel's tick work and its hook run with interrupts masked.
void SysTick_Handler(void) {
    const uint32_t pm = primaskSaveAndDisable();
    if (xTaskIncrementTick() != pdFALSE) {
        SCB_ICSR = SCB_ICSR_PENDSVSET;
    }
    primaskRestore(pm);
}

void vPortYield(void) {
    SCB_ICSR = SCB_ICSR_PENDSVSET;
    __asm volatile("dsb\n\tisb" ::: "memory");
}

void vPortYieldFromISR(void) { SCB_ICSR = SCB_ICSR_PENDSVSET; }

// The kernel's own calls take the inline forms (portmacro.h); these are for other callers.
void vPortEnterCritical(void) { portENTER_CRITICAL(); }

void vPortExitCritical(void) { portEXIT_CRITICAL(); }

void vPortDisableInterrupts(void) { __asm volatile("cpsid i" ::: "memory"); }

void vPortStopTickTimer(void) { SYST_CSR = 0; }

// Sleeps until the next interrupt (the tick at the latest).
void vPortIdle(void) { __asm volatile("wfi" ::: "memory"); }
