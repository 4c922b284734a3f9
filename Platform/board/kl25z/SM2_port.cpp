// SM2's board half on SPI0 of the KL25Z (KL25 Reference Manual, SPI, DMA and DMAMUX chapters):
// mode 0, MSB first, 8-bit frames, PTD1 clock, PTD2 data out, PTD3 data in; bus/64 (375 kHz) or
// bus/2 (12 MHz).
// A block of kDmaMin bytes or more moves by DMA: channel 0, on SPI0's receive requests, stores
// each byte clocked in (into the armed buffer, or drops it into one byte when nothing is armed);
// channel 1, on its transmit requests, feeds the block. Both steal one bus cycle per byte, so the
// SPI's own clock paces the block and the core runs on meanwhile. The receive channel comes first
// in the DMA's fixed priority, so the one receive buffer is read before the next byte lands.
// Channel 0's done interrupt ends the block. A single byte at 12 MHz is polled under the driver's
// lock; any other shorter block by the calling task, one byte in flight and interrupts open. Both
// are quicker than setting up the channels; their event comes from SPI0's vector, pended by
// software (SPI0 raises no interrupt of its own).
#include "SM2_port.h"

#include "Cpu.h"
#include "kl25z_clock_math.h"
#include "kl25z_regs.h"

namespace {

constexpr uint8_t kBaud[2] = {kl25::spiBaudRegister(64), kl25::spiBaudRegister(2)};
static_assert(kBaud[0] != 0xFF && kBaud[1] != 0xFF, "SPI divisors are reachable");
static_assert(kl25::spiDivisor(kBaud[0]) == 64 && kl25::spiDivisor(kBaud[1]) == 2, "SPI divisors");
static_assert(kl25::kBusClockHz == CPU_BUS_CLK_HZ, "SM2_GetClockHz counts on this bus clock");

constexpr uint16_t kDmaMin = 2;
constexpr uint8_t kFast = 1;          // the configuration at 12 MHz, where a byte takes 32 core cycles
constexpr uint32_t kRx = 0, kTx = 1;  // channel 0 has the higher priority
constexpr uint32_t kByteSteps =
    DMA_DCR_ERQ | DMA_DCR_CS | DMA_DCR_SSIZE(DMA_SIZE_8BIT) | DMA_DCR_DSIZE(DMA_SIZE_8BIT) | DMA_DCR_D_REQ;
constexpr uint32_t kDmaErrors = DMA_DSR_BCR_CE | DMA_DSR_BCR_BES | DMA_DSR_BCR_BED;

uint8_t dropped;     // the receive channel's target when nothing is armed
uint16_t dmaStored;  // bytes of the DMA block that go to the armed buffer
bool polled;         // the block set up is SM2_PortRun's
volatile bool eventDue;

uint32_t address(const volatile void *p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// The channels' registers from one base, so that the set-up per block loads one address.
struct DmaChannel {
    volatile uint32_t sar, dar, dsrBcr, dcr;
};
static_assert(sizeof(DmaChannel) == 0x10, "channel registers every 16 bytes");

inline DmaChannel *dmaChannels() {
    uintptr_t base = 0x40008100u;  // DMA_SAR(0)
    __asm("" : "+r"(base));        // kept in a register rather than one literal per register
    return reinterpret_cast<DmaChannel *>(base);
}

// Interrupts masked; the channels' SPI0 ends and SPI0's DMA enables are set once. The transmit
// request is up (SPI0's transmit buffer is empty), so the first byte goes as soon as the
// transmit channel takes requests, after the receive channel is ready.
void dmaStart(bool store) {
    const uint16_t n = sm2::dev.txSize;
    dmaStored = store ? n : 0;
    sm2::blockStarted();
    DmaChannel *ch = dmaChannels();
    ch[kRx].dar = store ? address(sm2::dev.rxBuf + sm2::dev.rxDone) : address(&dropped);
    ch[kRx].dsrBcr = n;
    ch[kRx].dcr = DMA_DCR_EINT | kByteSteps | (store ? DMA_DCR_DINC : 0u);
    ch[kTx].sar = address(sm2::dev.txBuf);
    ch[kTx].dsrBcr = n;
    ch[kTx].dcr = kByteSteps | DMA_DCR_SINC;  // the transmit request is served from here on
}

// The polled block: nothing else uses the driver meanwhile (SM2 is busy until the last byte is
// in), and an interrupt only delays the next byte, one being in flight.
[[gnu::noinline]] void pollBlock() {
    polled = false;
    bool filled = false;
    while (sm2::sendNext([](uint8_t byte) {
        (void)SPI0_S;  // transmit-empty is cleared by reading S, then writing D
        SPI0_D = byte;
    })) {
        while ((SPI0_S & SPI_S_SPRF) == 0) {
        }
        filled = sm2::storeIn(SPI0_D) || filled;
    }
    if (filled) {
        eventDue = true;
        NVIC_ISPR = 1u << IRQ_SPI0;
    }
}

// A single byte at 12 MHz, under the driver's lock (about 50 core cycles): a command or response
// byte, a poll while the card is busy. Its event comes from SPI0's vector, taken once the lock
// is released.
void oneByte(bool store) {
    (void)SPI0_S;  // transmit-empty is cleared by reading S, then writing D
    SPI0_D = *sm2::dev.txBuf;
    sm2::dev.txDone = 1;
    while ((SPI0_S & SPI_S_SPRF) == 0) {
    }
    const uint8_t in = SPI0_D;
    if (store) {
        sm2::dev.rxBuf[sm2::dev.rxDone] = in;
    }
    if (sm2::blockMoved(store ? 1 : 0)) {
        eventDue = true;
        NVIC_ISPR = 1u << IRQ_SPI0;
    }
}

}  // namespace

extern "C" void SPI0_IRQHandler(void);
extern "C" void DMA0_IRQHandler(void);

// SPI0's vector, pended by SM2_PortRun: a polled block filled the armed reception.
void SPI0_IRQHandler(void) {
    if (eventDue) {
        eventDue = false;
        sm2::blockReceived();
    }
}

// DMA channel 0 interrupt: the block's last byte has been clocked in and stored.
void DMA0_IRQHandler(void) {
    DmaChannel *ch = dmaChannels();
    const uint32_t status = ch[kRx].dsrBcr | ch[kTx].dsrBcr;
    ch[kRx].dsrBcr = DMA_DSR_BCR_DONE;  // clears the status and the interrupt
    ch[kTx].dsrBcr = DMA_DSR_BCR_DONE;
    if ((status & kDmaErrors) != 0) {
        Cpu_Halt("SM2: DMA transfer error");  // a set-up the chip refused: the bytes did not move
    }
    if (sm2::blockMoved(dmaStored)) {
        sm2::blockReceived();
    }
}

void SM2_PortInit(void) {
    SIM_SCGC4 |= SIM_SCGC4_SPI0;
    SIM_SCGC5 |= SIM_SCGC5_PORTD;
    SIM_SCGC6 |= SIM_SCGC6_DMAMUX;
    SIM_SCGC7 |= SIM_SCGC7_DMA;
    PORT_PCR(PORTD_BASE, 1) = PORT_PCR_MUX(2);
    PORT_PCR(PORTD_BASE, 2) = PORT_PCR_MUX(2);
    PORT_PCR(PORTD_BASE, 3) = PORT_PCR_MUX(2) | PORT_PCR_PE | PORT_PCR_PS;  // a card idles its output high

    SPI0_C1 = 0;
    SPI0_C2 = 0;  // no mode-fault detection: the slave select is a plain pin (SS2)
    SPI0_BR = kBaud[0];
    SPI0_C1 = SPI_C1_SPE | SPI_C1_MSTR;  // CPOL 0, CPHA 0, MSB first; no interrupts
    (void)SPI0_S;
    (void)SPI0_D;

    // Both channels stopped, then routed to SPI0 (a source changes only while its channel is off).
    polled = false;
    eventDue = false;
    for (uint32_t ch = kRx; ch <= kTx; ++ch) {
        DMA_DCR(ch) = 0;
        DMA_DSR_BCR(ch) = DMA_DSR_BCR_DONE;
        DMAMUX0_CHCFG(ch) = 0;
    }
    DMA_SAR(kRx) = SPI0_D_ADDR;
    DMA_DAR(kTx) = SPI0_D_ADDR;
    DMAMUX0_CHCFG(kRx) = DMAMUX_CHCFG_ENBL | DMAMUX_SOURCE_SPI0_RX;
    DMAMUX0_CHCFG(kTx) = DMAMUX_CHCFG_ENBL | DMAMUX_SOURCE_SPI0_TX;
    // SPI0's requests go to the DMA from now on; a channel serves them only while its ERQ is set
    // (from a block's set-up until its count runs out), and a polled byte reads S and D itself.
    SPI0_C2 = SPI_C2_TXDMAE | SPI_C2_RXDMAE;

    kl25_irq_enable(IRQ_SPI0, KL25_PRIO_DRIVERS);
    kl25_irq_enable(IRQ_DMA0, KL25_PRIO_DRIVERS);
}

void SM2_PortSetConfiguration(uint8_t config) { SPI0_BR = kBaud[config]; }

// A single byte at 12 MHz is moved here. A block of kDmaMin bytes or more that the armed
// reception takes whole, or that nothing receives, goes by DMA from here; any other is polled in
// SM2_PortRun.
void SM2_PortStart(void) {
    const uint16_t n = sm2::dev.txSize;
    const uint16_t left = sm2::armedLeft();
    if (n == 1 && sm2::dev.config == kFast) {
        oneByte(left != 0);
        return;
    }
    polled = n < kDmaMin || (left != 0 && left < n);
    if (!polled) {
        dmaStart(left != 0);
    }
}

void SM2_PortRun(void) {
    if (polled) {
        pollBlock();  // apart, so that a DMA block's call here saves no registers
    }
}
