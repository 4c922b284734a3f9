// Start-up code of the KL25Z: the vector table at address 0, the flash configuration field at
// 0x400, and the reset handler (COP off, clocks, memory, static constructors, main). Vector
// numbers and register facts from the KL25 Sub-Family Reference Manual; exception model from
// the ARMv6-M Architecture Reference Manual.
#include <stdint.h>

#include "Cpu.h"
#include "kl25z_regs.h"

extern "C" {
// Linker script symbols.
extern uint32_t __StackTop;
extern uint32_t __data_load;
extern uint32_t __data_start;
extern uint32_t __data_end;
extern uint32_t __bss_start;
extern uint32_t __bss_end;
extern void (*__preinit_array_start[])(void);
extern void (*__preinit_array_end[])(void);
extern void (*__init_array_start[])(void);
extern void (*__init_array_end[])(void);

void Reset_Handler(void) __attribute__((noreturn));
void Default_Handler(void);
void NMI_Handler(void);

// Handlers a driver or the kernel port defines take the place of these weak ones; a driver
// that is not linked in leaves its vector on the default handler.
void HardFault_Handler(void) __attribute__((weak, alias("Default_Handler")));
void SVC_Handler(void) __attribute__((weak, alias("Default_Handler")));
void PendSV_Handler(void) __attribute__((weak, alias("Default_Handler")));
void SysTick_Handler(void) __attribute__((weak, alias("Default_Handler")));
void DMA0_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void I2C1_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void SPI0_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void UART0_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));

// Static objects are never destroyed: registering their destructors does nothing.
void *__dso_handle = nullptr;
int __aeabi_atexit(void *object, void (*destructor)(void *), void *dso) {
    (void)object;
    (void)destructor;
    (void)dso;
    return 0;
}
}

int main(void);

namespace {

typedef void (*Handler)(void);

struct VectorTable {
    void *initialStackPointer;
    Handler exceptions[15];  // reset .. SysTick
    Handler irqs[32];
};

}  // namespace

__attribute__((section(".isr_vector"), used)) const VectorTable kVectorTable = {
    &__StackTop,
    {
        Reset_Handler,      // 1 reset
        NMI_Handler,        // 2 NMI
        HardFault_Handler,  // 3 hard fault
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
        SVC_Handler,  // 11 SVCall
        nullptr, nullptr,
        PendSV_Handler,   // 14 PendSV
        SysTick_Handler,  // 15 SysTick
    },
    {
        DMA0_IRQHandler,   // 0 DMA0
        Default_Handler,   // 1 DMA1
        Default_Handler,   // 2 DMA2
        Default_Handler,   // 3 DMA3
        Default_Handler,   // 4
        Default_Handler,   // 5 FTFA
        Default_Handler,   // 6 LVD_LVW
        Default_Handler,   // 7 LLWU
        Default_Handler,   // 8 I2C0
        I2C1_IRQHandler,   // 9 I2C1
        SPI0_IRQHandler,   // 10 SPI0
        Default_Handler,   // 11 SPI1
        UART0_IRQHandler,  // 12 UART0
        Default_Handler,   // 13 UART1
        Default_Handler,   // 14 UART2
        Default_Handler,   // 15 ADC0
        Default_Handler,   // 16 CMP0
        Default_Handler,   // 17 TPM0
        Default_Handler,   // 18 TPM1
        Default_Handler,   // 19 TPM2
        Default_Handler,   // 20 RTC alarm
        Default_Handler,   // 21 RTC seconds
        Default_Handler,   // 22 PIT
        Default_Handler,   // 23
        Default_Handler,   // 24 USB OTG
        Default_Handler,   // 25 DAC0
        Default_Handler,   // 26 TSI0
        Default_Handler,   // 27 MCG
        Default_Handler,   // 28 LPTMR0
        Default_Handler,   // 29
        Default_Handler,   // 30 PORTA
        Default_Handler,   // 31 PORTD
    },
};

// Flash configuration field, read by the chip at reset: backdoor key (unused), no flash region
// protected, FSEC 0xFE (unsecured, mass erase enabled: any other SEC value, or a disabled mass
// erase, can lock the chip for good), FOPT 0xFF (normal boot, NMI and reset pins enabled).
__attribute__((section(".flash_config"), used)) const uint8_t kFlashConfig[16] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // backdoor comparison key
    0xFF, 0xFF, 0xFF, 0xFF,                          // FPROT3..FPROT0
    0xFE,                                            // FSEC
    0xFF,                                            // FOPT
    0xFF, 0xFF,                                      // reserved
};

namespace {

// From FEI at reset to PEE: the 8 MHz crystal divided by 2 feeds the PLL (4 MHz, x24 = 96 MHz);
// the core takes 96/2 = 48 MHz, bus and flash 48/2 = 24 MHz; peripherals that select the PLL get
// 96/2 = 48 MHz (UART0).
inline void clocksInit() {
    SIM_CLKDIV1 = SIM_CLKDIV1_OUTDIV1(1) | SIM_CLKDIV1_OUTDIV4(1);
    SIM_SOPT2 = (SIM_SOPT2 & ~SIM_SOPT2_UART0SRC_MASK) | SIM_SOPT2_PLLFLLSEL | SIM_SOPT2_UART0SRC(1);

    // FEI -> FBE: the crystal (high range, low power) as the external reference; FRDIV 256 keeps
    // the FLL's reference at 31.25 kHz while it stays selected.
    MCG_C2 = MCG_C2_RANGE0(1) | MCG_C2_EREFS0;
    MCG_C1 = MCG_C1_CLKS(2) | MCG_C1_FRDIV(3);
    while ((MCG_S & MCG_S_OSCINIT0) == 0) {
    }
    while ((MCG_S & MCG_S_IREFST) != 0) {
    }
    while ((MCG_S & MCG_S_CLKST_MASK) != MCG_S_CLKST(2)) {
    }

    // FBE -> PBE: PLL from 8 MHz / 2, VCO x24.
    MCG_C5 = MCG_C5_PRDIV0(1);
    MCG_C6 = MCG_C6_PLLS | MCG_C6_VDIV0(0);
    while ((MCG_S & MCG_S_PLLST) == 0) {
    }
    while ((MCG_S & MCG_S_LOCK0) == 0) {
    }

    // PBE -> PEE.
    MCG_C1 = MCG_C1_CLKS(0) | MCG_C1_FRDIV(3);
    while ((MCG_S & MCG_S_CLKST_MASK) != MCG_S_CLKST(3)) {
    }
}

}  // namespace

// The processor has loaded the stack pointer (top of RAM) from the table.
void Reset_Handler(void) {
    // The COP watchdog runs from reset and would bite after 1024 ms of LPO clock; the control
    // register can be written once, so this is first.
    SIM_COPC = 0;
    clocksInit();

    const uint32_t *src = &__data_load;
    for (uint32_t *dst = &__data_start; dst < &__data_end;) {
        *dst++ = *src++;
    }
    for (uint32_t *dst = &__bss_start; dst < &__bss_end;) {
        *dst++ = 0;
    }
    for (void (**f)(void) = __preinit_array_start; f < __preinit_array_end; ++f) {
        (*f)();
    }
    for (void (**f)(void) = __init_array_start; f < __init_array_end; ++f) {
        (*f)();
    }
    (void)main();
    for (;;) {
    }
}

void NMI_Handler(void) { Cpu_OnNMIINT(); }

// An unexpected interrupt or a fault: stop with interrupts masked.
void Default_Handler(void) {
    __asm volatile("cpsid i" ::: "memory");
    for (;;) {
    }
}
