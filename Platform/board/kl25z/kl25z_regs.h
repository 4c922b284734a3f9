// Registers of the MKL25Z128 that the board layer uses, from the KL25 Sub-Family Reference Manual
// (memory map, SIM, MCG, OSC, PORT, GPIO, UART0, SPI, I2C, DMA, DMAMUX) and the ARMv6-M Architecture Reference
// Manual (NVIC, SCB, SysTick). Only what the drivers touch is defined.
#ifndef KL25Z_REGS_H
#define KL25Z_REGS_H

#include <stdint.h>

// The volatile cast makes each use a real access of exactly this width. Without it the compiler
// could read a status flag once and spin forever on the stale value.
#define KL25_REG8(addr) (*(volatile uint8_t *)(addr))
#define KL25_REG32(addr) (*(volatile uint32_t *)(addr))

// --- System integration module -----------------------------------------------------------
#define SIM_SOPT2 KL25_REG32(0x40048004u)
// Clock gates: a module's gate bit must be set before its registers are touched, since an access
// to a gated module ends in a hard fault.
#define SIM_SCGC4 KL25_REG32(0x40048034u)
#define SIM_SCGC5 KL25_REG32(0x40048038u)
#define SIM_SCGC6 KL25_REG32(0x4004803Cu)
#define SIM_SCGC7 KL25_REG32(0x40048040u)
#define SIM_CLKDIV1 KL25_REG32(0x40048044u)
#define SIM_COPC KL25_REG32(0x40048100u)

// The field macros shift but do not mask, so an oversized value spills into the neighbouring bits.
// Changing a field that may be non-zero needs its old bits cleared first.
#define SIM_SOPT2_UART0SRC(x) ((uint32_t)(x) << 26)
#define SIM_SOPT2_UART0SRC_MASK (3u << 26)
#define SIM_SOPT2_PLLFLLSEL (1u << 16)
#define SIM_SCGC4_I2C1 (1u << 7)
#define SIM_SCGC4_UART0 (1u << 10)
#define SIM_SCGC4_SPI0 (1u << 22)
#define SIM_SCGC5_PORTA (1u << 9)
#define SIM_SCGC5_PORTB (1u << 10)
#define SIM_SCGC5_PORTC (1u << 11)
#define SIM_SCGC5_PORTD (1u << 12)
#define SIM_SCGC5_PORTE (1u << 13)
#define SIM_SCGC6_DMAMUX (1u << 1)
#define SIM_SCGC7_DMA (1u << 8)
// The divider fields hold the divisor minus one: OUTDIV1(1) halves 96 MHz to 48 MHz, and
// OUTDIV4(1) halves that again to 24 MHz.
#define SIM_CLKDIV1_OUTDIV1(x) ((uint32_t)(x) << 28)
#define SIM_CLKDIV1_OUTDIV4(x) ((uint32_t)(x) << 16)

// --- Multipurpose clock generator and system oscillator ---------------------------------
#define MCG_C1 KL25_REG8(0x40064000u)
#define MCG_C2 KL25_REG8(0x40064001u)
#define MCG_C4 KL25_REG8(0x40064003u)
#define MCG_C5 KL25_REG8(0x40064004u)
#define MCG_C6 KL25_REG8(0x40064005u)
#define MCG_S KL25_REG8(0x40064006u)
#define OSC0_CR KL25_REG8(0x40065000u)

#define MCG_C1_CLKS(x) ((uint8_t)((x) << 6))
#define MCG_C1_CLKS_MASK 0xC0u
// The divisor depends on RANGE0 as well: code 3 means 256 with a non-zero RANGE0 but only 8 with
// RANGE0 at 0.
#define MCG_C1_FRDIV(x) ((uint8_t)((x) << 3))
#define MCG_C1_IREFS 0x04u
#define MCG_C2_RANGE0(x) ((uint8_t)((x) << 4))
#define MCG_C2_EREFS0 0x04u
// Holds the divisor minus one, so 1 divides the crystal by 2.
#define MCG_C5_PRDIV0(x) ((uint8_t)(x))
#define MCG_C6_PLLS 0x40u
// Holds the multiplier minus 24, so 0 stands for x24.
#define MCG_C6_VDIV0(x) ((uint8_t)(x))
#define MCG_S_LOCK0 0x40u
#define MCG_S_PLLST 0x20u
#define MCG_S_IREFST 0x10u
#define MCG_S_CLKST_MASK 0x0Cu
// Places the code in bits 3-2 for comparison with the masked status: CLKST(2) is 0x08 (external
// reference), CLKST(3) is 0x0C (PLL).
#define MCG_S_CLKST(x) ((uint8_t)((x) << 2))
#define MCG_S_OSCINIT0 0x02u

// --- Port control (pin multiplexing) and GPIO --------------------------------------------
#define PORTA_BASE 0x40049000u
#define PORTB_BASE 0x4004A000u
#define PORTC_BASE 0x4004B000u
#define PORTD_BASE 0x4004C000u
#define PORTE_BASE 0x4004D000u
// One 32-bit register per pin, so pin 5 of a port lies at base + 0x14.
#define PORT_PCR(base, pin) KL25_REG32((base) + 4u * (pin))

#define PORT_PCR_MUX(x) ((uint32_t)(x) << 8)
// Cleared by writing one, so a read-modify-write of the register also clears a flag that happens
// to be set.
#define PORT_PCR_ISF (1u << 24)
#define PORT_PCR_PE (1u << 1)
#define PORT_PCR_PS (1u << 0)

#define GPIOA_BASE 0x400FF000u
#define GPIOB_BASE 0x400FF040u
#define GPIOC_BASE 0x400FF080u
#define GPIOD_BASE 0x400FF0C0u
#define GPIOE_BASE 0x400FF100u
#define GPIO_PDOR(base) KL25_REG32((base) + 0x00u)
// Set, clear and toggle registers act only on the bits written as one. A plain assignment
// therefore changes one pin without a read-modify-write that an interrupt could split.
#define GPIO_PSOR(base) KL25_REG32((base) + 0x04u)
#define GPIO_PCOR(base) KL25_REG32((base) + 0x08u)
#define GPIO_PTOR(base) KL25_REG32((base) + 0x0Cu)
#define GPIO_PDIR(base) KL25_REG32((base) + 0x10u)
#define GPIO_PDDR(base) KL25_REG32((base) + 0x14u)

// --- UART0 -------------------------------------------------------------------------------
#define UART0_BDH KL25_REG8(0x4006A000u)
// Low eight bits of the 13-bit divisor; the high five go to BDH. For 115200 baud at 16x
// oversampling, uart0Sbr gives 26, so BDH gets 0 and BDL 26.
#define UART0_BDL KL25_REG8(0x4006A001u)
#define UART0_C1 KL25_REG8(0x4006A002u)
#define UART0_C2 KL25_REG8(0x4006A003u)
#define UART0_S1 KL25_REG8(0x4006A004u)
#define UART0_S2 KL25_REG8(0x4006A005u)
#define UART0_C3 KL25_REG8(0x4006A006u)
#define UART0_D KL25_REG8(0x4006A007u)
#define UART0_C4 KL25_REG8(0x4006A00Au)
#define UART0_C5 KL25_REG8(0x4006A00Bu)

#define UART0_C2_TIE 0x80u
#define UART0_C2_RIE 0x20u
#define UART0_C2_TE 0x08u
#define UART0_C2_RE 0x04u
#define UART0_S1_TDRE 0x80u
#define UART0_S1_RDRF 0x20u
#define UART0_S1_IDLE 0x10u
// The overrun, noise, framing and parity flags are cleared by writing one to them. An overrun left
// set stops further reception.
#define UART0_S1_OR 0x08u
#define UART0_S1_NF 0x04u
#define UART0_S1_FE 0x02u
#define UART0_S1_PF 0x01u
// The field holds the ratio minus one, so 16x is OSR(15), whereas uart0Sbr takes the ratio itself.
#define UART0_C4_OSR(x) ((uint8_t)(x))
// Needed for oversampling ratios of 4 to 7.
#define UART0_C5_BOTHEDGE 0x02u

// --- SPI0 --------------------------------------------------------------------------------
#define SPI0_C1 KL25_REG8(0x40076000u)
#define SPI0_C2 KL25_REG8(0x40076001u)
#define SPI0_BR KL25_REG8(0x40076002u)
#define SPI0_S KL25_REG8(0x40076003u)
// Kept as a plain number because the DMA address registers take the address, not the register's
// contents.
#define SPI0_D_ADDR 0x40076005u
#define SPI0_D KL25_REG8(SPI0_D_ADDR)

#define SPI_C1_SPIE 0x80u
#define SPI_C1_SPE 0x40u
#define SPI_C1_MSTR 0x10u
#define SPI_C2_TXDMAE 0x20u
#define SPI_C2_RXDMAE 0x04u
#define SPI_S_SPRF 0x80u
#define SPI_S_SPTEF 0x20u
#define SPI_S_MODF 0x10u

// --- DMA controller (channels 0..3) and its request multiplexer DMAMUX0 ---------------------
#define DMA_SAR(n) KL25_REG32(0x40008100u + 0x10u * (n))
#define DMA_DAR(n) KL25_REG32(0x40008104u + 0x10u * (n))
// Status flags share this word with the byte count in the low 24 bits. Writing DONE as one clears
// the flags, which must happen before the channel is used again.
#define DMA_DSR_BCR(n) KL25_REG32(0x40008108u + 0x10u * (n))
#define DMA_DCR(n) KL25_REG32(0x4000810Cu + 0x10u * (n))
#define DMAMUX0_CHCFG(n) KL25_REG8(0x40021000u + (n))

#define DMA_DSR_BCR_CE (1u << 30)
#define DMA_DSR_BCR_BES (1u << 29)
#define DMA_DSR_BCR_BED (1u << 28)
#define DMA_DSR_BCR_DONE (1u << 24)
#define DMA_DCR_EINT (1u << 31)
#define DMA_DCR_ERQ (1u << 30)
// One transfer per request; without it the channel runs through the whole count on the first
// request.
#define DMA_DCR_CS (1u << 29)
#define DMA_DCR_SINC (1u << 22)
#define DMA_DCR_SSIZE(x) ((uint32_t)(x) << 20)
#define DMA_DCR_DINC (1u << 19)
#define DMA_DCR_DSIZE(x) ((uint32_t)(x) << 17)
// Makes the hardware clear ERQ when the count reaches zero, so later requests do not restart the
// channel.
#define DMA_DCR_D_REQ (1u << 7)
#define DMA_SIZE_8BIT 1u
#define DMAMUX_CHCFG_ENBL 0x80u
#define DMAMUX_SOURCE_SPI0_RX 16u
#define DMAMUX_SOURCE_SPI0_TX 17u

// --- I2C1 --------------------------------------------------------------------------------
#define I2C1_F KL25_REG8(0x40067001u)
#define I2C1_C1 KL25_REG8(0x40067002u)
#define I2C1_S KL25_REG8(0x40067003u)
#define I2C1_D KL25_REG8(0x40067004u)
#define I2C1_C2 KL25_REG8(0x40067005u)
#define I2C1_FLT KL25_REG8(0x40067006u)

#define I2C_C1_IICEN 0x80u
#define I2C_C1_IICIE 0x40u
#define I2C_C1_MST 0x20u
#define I2C_C1_TX 0x10u
#define I2C_C1_TXAK 0x08u
#define I2C_C1_RSTA 0x04u
#define I2C_S_TCF 0x80u
#define I2C_S_BUSY 0x20u
#define I2C_S_ARBL 0x10u
// IICIF and ARBL are cleared by writing one to them.
#define I2C_S_IICIF 0x02u
#define I2C_S_RXAK 0x01u

// --- Interrupt numbers (vector = 16 + IRQ) ------------------------------------------------
#define IRQ_DMA0 0u
// These numbers are also the indexes into the irqs part of the vector table, so both must agree.
#define IRQ_I2C1 9u
#define IRQ_SPI0 10u
#define IRQ_UART0 12u

// --- Cortex-M0+ core: NVIC, SCB, SysTick (ARMv6-M) ----------------------------------------
#define NVIC_ISER KL25_REG32(0xE000E100u)
#define NVIC_ICER KL25_REG32(0xE000E180u)
#define NVIC_ISPR KL25_REG32(0xE000E200u)
#define NVIC_ICPR KL25_REG32(0xE000E280u)
#define NVIC_IPR(n) KL25_REG32(0xE000E400u + 4u * (n))  // word access only on ARMv6-M

#define SCB_ICSR KL25_REG32(0xE000ED04u)
#define SCB_VTOR KL25_REG32(0xE000ED08u)
#define SCB_SHPR2 KL25_REG32(0xE000ED1Cu)
#define SCB_SHPR3 KL25_REG32(0xE000ED20u)
#define SCB_ICSR_PENDSVSET (1u << 28)

#define SYST_CSR KL25_REG32(0xE000E010u)
#define SYST_RVR KL25_REG32(0xE000E014u)
// Any write clears the counter to zero, whatever the value.
#define SYST_CVR KL25_REG32(0xE000E018u)
#define SYST_CSR_ENABLE (1u << 0)
#define SYST_CSR_TICKINT (1u << 1)
#define SYST_CSR_CLKSOURCE (1u << 2)

// Two priority bits are implemented (bits 7:6 of each field): 0 highest, 3 lowest.
#define KL25_PRIO_DRIVERS 1u
#define KL25_PRIO_KERNEL 3u

// Sets the priority of an external interrupt, clears it pending and enables it.
static inline void kl25_irq_enable(uint32_t irq, uint32_t prio) {
    // Each register holds four 8-bit fields with the priority in the top two bits. IRQ 9 uses
    // register 2 and shift 8 * 1 + 6 = 14.
    const uint32_t shift = 8u * (irq & 3u) + 6u;
    // The whole word is read and written back to keep the priorities of the three other interrupts
    // in it.
    uint32_t v = NVIC_IPR(irq >> 2);
    v = (v & ~(3u << shift)) | ((prio & 3u) << shift);
    NVIC_IPR(irq >> 2) = v;
    // Clearing comes before enabling, so that a stale request does not fire at once. Zeros written
    // to these two registers have no effect, so plain assignment leaves the other interrupts
    // alone.
    NVIC_ICPR = 1u << irq;
    NVIC_ISER = 1u << irq;
}

#endif
