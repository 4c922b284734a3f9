// AS1's board half on UART0 of the KL25Z: 38400 baud 8N1 from the 48 MHz PLL/2 clock
// (oversampling 4, divisor 313: 38338 baud), PTA1 receive and PTA2 transmit; the interrupt hands
// each received character to the driver and feeds the transmitter from it (KL25 Reference
// Manual, UART0 chapter).
#include "AS1_port.h"

#include "kl25z_clock_math.h"
#include "kl25z_regs.h"

namespace {

constexpr uint32_t kOsr = 4;
constexpr uint32_t kSbr = kl25::uart0Sbr(kl25::kUart0ClockHz, 38400u, kOsr);
static_assert(kSbr == 313, "UART0 divisor for 38400 baud");

constexpr uint8_t kErrorFlags = UART0_S1_OR | UART0_S1_NF | UART0_S1_FE | UART0_S1_PF;

}  // namespace

// The receive ring for the emulator, which paces piped input by its fill level as a terminal with
// flow control would, and ends a piped run once the ring's asked-empty mark is set. Nothing here
// reads it; the target link keeps it (--require-defined).
extern const board::RingView AS1_RxRingView;
__attribute__((used)) const board::RingView AS1_RxRingView = board::ringView(as1::rx);
static_assert(sizeof(board::RingView) == 20, "five words, as the emulator reads them");

extern "C" void UART0_IRQHandler(void);

// UART0 interrupt: a received character (or a line error), and the transmit register empty
// while characters wait.
void UART0_IRQHandler(void) {
    const uint8_t s1 = UART0_S1;
    if ((s1 & kErrorFlags) != 0) {
        as1::lineError();
    }
    if ((s1 & UART0_S1_RDRF) != 0) {
        as1::received(UART0_D);
    }
    if ((s1 & kErrorFlags) != 0) {
        // The error flags clear by writing ones; reception stops while overrun stays set.
        UART0_S1 = s1 & kErrorFlags;
    }
    if ((UART0_C2 & UART0_C2_TIE) != 0 && (s1 & UART0_S1_TDRE) != 0) {
        uint8_t c;
        if (as1::takeToSend(&c)) {
            UART0_D = c;
        } else {
            UART0_C2 &= static_cast<uint8_t>(~UART0_C2_TIE);
        }
    }
}

void AS1_PortInit(void) {
    SIM_SCGC4 |= SIM_SCGC4_UART0;
    SIM_SCGC5 |= SIM_SCGC5_PORTA;
    SIM_SOPT2 = (SIM_SOPT2 & ~SIM_SOPT2_UART0SRC_MASK) | SIM_SOPT2_PLLFLLSEL | SIM_SOPT2_UART0SRC(1);
    PORT_PCR(PORTA_BASE, 1) = PORT_PCR_MUX(2) | PORT_PCR_PE | PORT_PCR_PS;  // an idle line is high
    PORT_PCR(PORTA_BASE, 2) = PORT_PCR_MUX(2);

    UART0_C2 = 0;  // the rate may change only while transmitter and receiver are off
    UART0_BDH = static_cast<uint8_t>((kSbr >> 8) & 0x1Fu);
    UART0_BDL = static_cast<uint8_t>(kSbr & 0xFFu);
    UART0_C4 = UART0_C4_OSR(kOsr - 1u);
    UART0_C5 = UART0_C5_BOTHEDGE;  // required for oversampling 4 to 7
    UART0_C1 = 0;                  // 8 data bits, no parity
    UART0_C3 = 0;
    UART0_S2 = 0;  // LSB first, no inversion (BDH: one stop bit)
    UART0_S1 = kErrorFlags | UART0_S1_IDLE;
    UART0_C2 = UART0_C2_TE | UART0_C2_RE | UART0_C2_RIE;

    // Taken once the kernel unmasks interrupts.
    kl25_irq_enable(IRQ_UART0, KL25_PRIO_DRIVERS);
}

// The interrupt takes characters from the ring while the transmit register is empty.
void AS1_PortTxQueued(void) { UART0_C2 |= UART0_C2_TIE; }

// The receiver has no flow control: a character that finds the ring full is lost.
void AS1_PortRxTaken(void) {}

// Nobody listens on the board; the emulator reads the mark in the ring.
void AS1_PortRxDrained(void) {}
