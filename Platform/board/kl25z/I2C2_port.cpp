// I2C2's board half on I2C1 of the KL25Z (KL25 Reference Manual, I2C chapter), 100 kHz from the
// 24 MHz bus, on the board's I2C header pins PTE0 (SDA) and PTE1 (SCL). The interrupt comes once
// per byte (address or data) and hands its acknowledge to the driver.
#include "I2C2_port.h"

#include "kl25z_clock_math.h"
#include "kl25z_regs.h"

namespace {

constexpr uint8_t kIcr = kl25::i2cIcr(kl25::kBusClockHz, 100000u);
static_assert(kl25::kBusClockHz / kl25::kI2cSclDivider[kIcr] == 100000u, "I2C at 100 kHz");

// A stop condition needs a few microseconds before the bus reads free; this bounds the wait for
// it (a few hundred microseconds at 48 MHz) before a new start is refused as busy.
constexpr uint32_t kBusFreePolls = 4000;

// The lines by hand (bus clear): PTE0 SDA, PTE1 SCL as GPIO, open drain by hand: driven low as an
// output, released high as an input with the pull-up. Half a clock of 100 kHz is 5 us.
constexpr uint32_t kSdaBit = 1u << 0;
constexpr uint32_t kSclBit = 1u << 1;
constexpr uint32_t kGpioPin = PORT_PCR_MUX(1) | PORT_PCR_PE | PORT_PCR_PS;
constexpr uint32_t kI2cPin = PORT_PCR_MUX(6) | PORT_PCR_PE | PORT_PCR_PS;

void halfClock() {
    for (volatile uint32_t i = 0; i < 60; i = i + 1) {  // about 5 us at 48 MHz
    }
}

void drive(uint32_t bit, bool low) {
    if (low) {
        GPIO_PDDR(GPIOE_BASE) |= bit;  // PDOR is 0 for both pins
    } else {
        GPIO_PDDR(GPIOE_BASE) &= ~bit;
    }
    halfClock();
}

}  // namespace

extern "C" void I2C1_IRQHandler(void);

// I2C1 interrupt: one byte (address or data) has been transferred.
void I2C1_IRQHandler(void) {
    const uint8_t s = I2C1_S;
    I2C1_S = static_cast<uint8_t>(I2C_S_IICIF | (s & I2C_S_ARBL));  // write-one-to-clear
    if ((s & I2C_S_ARBL) != 0) {
        I2C2_OnArbitrationLost();
        return;
    }
    I2C2_OnByteDone((s & I2C_S_RXAK) == 0);
}

void I2C2_PortInit(void) {
    SIM_SCGC4 |= SIM_SCGC4_I2C1;
    SIM_SCGC5 |= SIM_SCGC5_PORTE;
    // Pull-ups as a fallback; the bus should have its own.
    PORT_PCR(PORTE_BASE, 0) = kI2cPin;
    PORT_PCR(PORTE_BASE, 1) = kI2cPin;

    I2C1_C1 = 0;
    I2C1_F = kIcr;  // multiplier 1: a repeated start fails with a larger one
    I2C1_C2 = 0;
    I2C1_FLT = 0;
    I2C1_S = I2C_S_IICIF | I2C_S_ARBL;
    I2C1_C1 = I2C_C1_IICEN | I2C_C1_IICIE;

    kl25_irq_enable(IRQ_I2C1, KL25_PRIO_DRIVERS);
}

bool I2C2_PortStart(uint8_t addressByte, bool repeated) {
    if (repeated) {
        I2C1_C1 = static_cast<uint8_t>(I2C1_C1 | I2C_C1_RSTA | I2C_C1_TX);
    } else {
        uint32_t polls = 0;
        while ((I2C1_S & I2C_S_BUSY) != 0) {
            if (++polls >= kBusFreePolls) {
                return false;
            }
        }
        I2C1_C1 = static_cast<uint8_t>(I2C1_C1 | I2C_C1_TX);
        I2C1_C1 = static_cast<uint8_t>(I2C1_C1 | I2C_C1_MST);
    }
    I2C1_D = addressByte;
    return true;
}

void I2C2_PortWrite(uint8_t byte) { I2C1_D = byte; }

void I2C2_PortBeginRead(bool ackFirst) {
    if (ackFirst) {
        I2C1_C1 = static_cast<uint8_t>(I2C1_C1 & ~(I2C_C1_TX | I2C_C1_TXAK));
    } else {
        I2C1_C1 = static_cast<uint8_t>((I2C1_C1 & ~I2C_C1_TX) | I2C_C1_TXAK);  // no ack for the only byte
    }
    (void)I2C1_D;  // the dummy read clocks in the first byte
}

void I2C2_PortNackNext(void) { I2C1_C1 = static_cast<uint8_t>(I2C1_C1 | I2C_C1_TXAK); }

uint8_t I2C2_PortReadData(void) { return I2C1_D; }

void I2C2_PortStop(void) { I2C1_C1 = static_cast<uint8_t>(I2C1_C1 & ~(I2C_C1_MST | I2C_C1_TX | I2C_C1_TXAK)); }

void I2C2_PortLinesTake(void) {
    I2C1_C1 = 0;  // the peripheral lets go of both lines
    GPIO_PDDR(GPIOE_BASE) &= ~(kSdaBit | kSclBit);
    GPIO_PCOR(GPIOE_BASE) = kSdaBit | kSclBit;
    PORT_PCR(PORTE_BASE, 0) = kGpioPin;
    PORT_PCR(PORTE_BASE, 1) = kGpioPin;
    halfClock();
}

bool I2C2_PortSdaHigh(void) { return (GPIO_PDIR(GPIOE_BASE) & kSdaBit) != 0; }

void I2C2_PortSclPulse(void) {
    drive(kSclBit, true);
    drive(kSclBit, false);
}

void I2C2_PortLineStop(void) {
    drive(kSclBit, true);
    drive(kSdaBit, true);
    drive(kSclBit, false);
    drive(kSdaBit, false);  // SDA rises while SCL is high
}

void I2C2_PortLinesGive(void) {
    PORT_PCR(PORTE_BASE, 0) = kI2cPin;
    PORT_PCR(PORTE_BASE, 1) = kI2cPin;
    I2C1_S = I2C_S_IICIF | I2C_S_ARBL;
    I2C1_C1 = I2C_C1_IICEN | I2C_C1_IICIE;
}
