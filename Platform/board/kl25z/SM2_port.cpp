// SM2's board half on SPI0 of the KL25Z (KL25 Reference Manual, SPI chapter): mode 0, MSB first,
// 8-bit frames, PTD1 clock, PTD2 data out, PTD3 data in; bus/64 (375 kHz) or bus/2 (12 MHz).
// One byte in flight: each received byte is handed to the driver and the next one sent from the
// receive-full interrupt, so nothing can overrun.
#include "SM2_port.h"

#include "Cpu.h"
#include "kl25z_clock_math.h"
#include "kl25z_regs.h"

namespace {

constexpr uint8_t kBaud[2] = {kl25::spiBaudRegister(64), kl25::spiBaudRegister(2)};
static_assert(kBaud[0] != 0xFF && kBaud[1] != 0xFF, "SPI divisors are reachable");
static_assert(kl25::spiDivisor(kBaud[0]) == 64 && kl25::spiDivisor(kBaud[1]) == 2, "SPI divisors");
static_assert(kl25::kBusClockHz == CPU_BUS_CLK_HZ, "SM2_GetClockHz counts on this bus clock");

// Puts the next byte on the wire; interrupts masked or in the handler.
void sendNext() {
    (void)sm2::sendNext([](uint8_t byte) {
        (void)SPI0_S;  // transmit-empty is cleared by reading S, then writing D
        SPI0_D = byte;
    });
}

}  // namespace

extern "C" void SPI0_IRQHandler(void);

// SPI0 interrupt: a byte has been clocked in (the one sent before it has gone out).
void SPI0_IRQHandler(void) {
    const uint8_t s = SPI0_S;
    if ((s & SPI_S_SPRF) == 0) {
        return;
    }
    const bool blockDone = sm2::storeIn(SPI0_D);
    sendNext();
    if (blockDone) {
        sm2::blockReceived();
    }
}

void SM2_PortInit(void) {
    SIM_SCGC4 |= SIM_SCGC4_SPI0;
    SIM_SCGC5 |= SIM_SCGC5_PORTD;
    PORT_PCR(PORTD_BASE, 1) = PORT_PCR_MUX(2);
    PORT_PCR(PORTD_BASE, 2) = PORT_PCR_MUX(2);
    PORT_PCR(PORTD_BASE, 3) = PORT_PCR_MUX(2) | PORT_PCR_PE | PORT_PCR_PS;  // a card idles its output high

    SPI0_C1 = 0;
    SPI0_C2 = 0;  // no mode-fault detection: the slave select is a plain pin (SS2)
    SPI0_BR = kBaud[0];
    SPI0_C1 = SPI_C1_SPIE | SPI_C1_SPE | SPI_C1_MSTR;  // CPOL 0, CPHA 0, MSB first
    (void)SPI0_S;
    (void)SPI0_D;

    kl25_irq_enable(IRQ_SPI0, KL25_PRIO_DRIVERS);
}

void SM2_PortSetConfiguration(uint8_t config) { SPI0_BR = kBaud[config]; }

// The first byte goes from here, the others from the interrupt.
void SM2_PortStart(void) { sendNext(); }

void SM2_PortRun(void) {}
