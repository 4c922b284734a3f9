// Processor services of the KL25Z: pin routing at initialisation, cycle-counted busy waits and
// the fatal stop. The clocks are already at 48 MHz core / 24 MHz bus (start-up code).
#include "Cpu.h"

#include "kl25z_regs.h"

void Cpu_BoardInit(void) {
    __asm volatile("cpsid i" ::: "memory");
    SIM_SCGC5 |= SIM_SCGC5_PORTA | SIM_SCGC5_PORTB | SIM_SCGC5_PORTC | SIM_SCGC5_PORTD | SIM_SCGC5_PORTE;
    // NMI on PTA4 and reset on PTA20, with pull-ups so an open pin stays inactive.
    PORT_PCR(PORTA_BASE, 4) = PORT_PCR_MUX(7) | PORT_PCR_PE | PORT_PCR_PS;
    PORT_PCR(PORTA_BASE, 20) = PORT_PCR_MUX(7) | PORT_PCR_PE | PORT_PCR_PS;
}

// A call (3 cycles), four single-cycle instructions and the return (3 cycles).
__attribute__((naked)) void Cpu_Delay10Cycles(void) {
    __asm volatile(
        "nop\n\t"
        "nop\n\t"
        "nop\n\t"
        "nop\n\t"
        "bx lr\n\t");
}

// A call and return (6 cycles), one move and 30 loop passes of 3 cycles (the last branch not
// taken: 2) and two nops: about 98 cycles, plus the flash's occasional wait state.
__attribute__((naked)) void Cpu_Delay100Cycles(void) {
    __asm volatile(
        "movs r0, #30\n\t"
        "1:\n\t"
        "subs r0, r0, #1\n\t"
        "bne 1b\n\t"
        "nop\n\t"
        "nop\n\t"
        "bx lr\n\t");
}

void Cpu_DelayCycles(uint32_t cycles, uint32_t rounds) {
    for (; rounds > 0; --rounds) {
        uint32_t left = cycles;
        while (left > 100) {
            Cpu_Delay100Cycles();
            left -= 100;
        }
        while (left > 10) {
            Cpu_Delay10Cycles();
            left -= 10;
        }
    }
}

void Cpu_Halt(const char *why) {
    (void)why;
    __asm volatile("cpsid i" ::: "memory");
    for (;;) {
    }
}

void Cpu_DisableInt(void) { __asm volatile("cpsid i" ::: "memory"); }
void Cpu_EnableInt(void) { __asm volatile("cpsie i" ::: "memory"); }
