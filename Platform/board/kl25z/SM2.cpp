// SPI master on SPI0 of the KL25Z (KL25 Reference Manual, SPI chapter): mode 0, MSB first, 8-bit
// frames, PTD1 clock, PTD2 data out, PTD3 data in. Configuration 0 clocks at bus/64 (375 kHz),
// configuration 1 at bus/2 (12 MHz). Interrupt driven, one byte in flight: each received byte
// is stored and the next one sent from the receive-full interrupt, so nothing can overrun.
#include "SM2.h"

#include "CS1.h"
#include "kl25z_clock_math.h"
#include "kl25z_regs.h"

LDD_TDeviceData *SM2_DeviceData = nullptr;

namespace {

constexpr uint8_t kBaud[2] = {kl25::spiBaudRegister(64), kl25::spiBaudRegister(2)};
static_assert(kBaud[0] != 0xFF && kBaud[1] != 0xFF, "SPI divisors are reachable");
static_assert(kl25::spiDivisor(kBaud[0]) == 64 && kl25::spiDivisor(kBaud[1]) == 2, "SPI divisors");

struct Device {
    LDD_TUserData *user;
    uint8_t *rxBuf;
    volatile uint16_t rxSize;
    volatile uint16_t rxDone;
    const uint8_t *txBuf;
    volatile uint16_t txSize;
    volatile uint16_t txDone;
    volatile bool inFlight;  // a byte is on the wire
    uint8_t config;
};

Device dev;

bool receiving() { return dev.rxDone < dev.rxSize; }
bool sending() { return dev.txDone < dev.txSize || dev.inFlight; }

// Puts the next byte on the wire; interrupts masked or in the handler.
void sendNext() {
    if (dev.txDone < dev.txSize) {
        (void)SPI0_S;  // transmit-empty is cleared by reading S, then writing D
        SPI0_D = dev.txBuf[dev.txDone];
        dev.txDone = static_cast<uint16_t>(dev.txDone + 1u);
        dev.inFlight = true;
    } else {
        dev.inFlight = false;
    }
}

}  // namespace

extern "C" void SPI0_IRQHandler(void);

// SPI0 interrupt: a byte has been clocked in (the one sent before it has gone out).
void SPI0_IRQHandler(void) {
    const uint8_t s = SPI0_S;
    if ((s & SPI_S_SPRF) == 0) {
        return;
    }
    const uint8_t c = SPI0_D;
    bool blockDone = false;
    if (dev.rxDone < dev.rxSize) {
        dev.rxBuf[dev.rxDone] = c;
        dev.rxDone = static_cast<uint16_t>(dev.rxDone + 1u);
        blockDone = dev.rxDone == dev.rxSize;
    }
    sendNext();
    if (blockDone) {
        SM2_OnBlockReceived(dev.user);
    }
}

LDD_TDeviceData *SM2_Init(LDD_TUserData *UserDataPtr) {
    dev = Device{};
    dev.user = UserDataPtr;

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
    SM2_DeviceData = &dev;
    return &dev;
}

LDD_TError SM2_ReceiveBlock(LDD_TDeviceData *DeviceDataPtr, LDD_TData *BufferPtr, uint16_t Size) {
    if (DeviceDataPtr == nullptr) {
        return ERR_DISABLED;
    }
    CS1_CriticalVariable();
    CS1_EnterCritical();
    if (receiving()) {
        CS1_ExitCritical();
        return ERR_BUSY;
    }
    dev.rxBuf = BufferPtr;
    dev.rxDone = 0;
    dev.rxSize = Size;
    CS1_ExitCritical();
    return ERR_OK;
}

LDD_TError SM2_SendBlock(LDD_TDeviceData *DeviceDataPtr, LDD_TData *BufferPtr, uint16_t Size) {
    if (DeviceDataPtr == nullptr) {
        return ERR_DISABLED;
    }
    CS1_CriticalVariable();
    CS1_EnterCritical();
    if (sending()) {
        CS1_ExitCritical();
        return ERR_BUSY;
    }
    dev.txBuf = BufferPtr;
    dev.txDone = 0;
    dev.txSize = Size;
    sendNext();
    CS1_ExitCritical();
    return ERR_OK;
}

LDD_TError SM2_SelectConfiguration(LDD_TDeviceData *DeviceDataPtr, uint8_t ChipSelect, uint8_t AttributeSet) {
    (void)ChipSelect;
    if (DeviceDataPtr == nullptr) {
        return ERR_DISABLED;
    }
    if (AttributeSet > 1) {
        return ERR_PARAM_MASK;
    }
    CS1_CriticalVariable();
    CS1_EnterCritical();
    if (sending() || receiving()) {
        CS1_ExitCritical();
        return ERR_BUSY;
    }
    dev.config = AttributeSet;
    SPI0_BR = kBaud[AttributeSet];
    CS1_ExitCritical();
    return ERR_OK;
}

uint32_t SM2_GetClockHz(void) { return kl25::kBusClockHz / kl25::spiDivisor(kBaud[dev.config]); }
