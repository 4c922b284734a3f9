// I2C master on I2C1 of the KL25Z (KL25 Reference Manual, I2C chapter), 100 kHz from the 24 MHz
// bus, on the board's I2C header pins PTE0 (SDA) and PTE1 (SCL). Transfers run from the I2C1
// interrupt, one byte per interrupt; a missing acknowledge or a lost arbitration ends the
// transfer without an event.
#include "I2C2.h"

#include "CS1.h"
#include "kl25z_clock_math.h"
#include "kl25z_regs.h"

namespace {

constexpr uint8_t kIcr = kl25::i2cIcr(kl25::kBusClockHz, 100000u);
static_assert(kl25::kBusClockHz / kl25::kI2cSclDivider[kIcr] == 100000u, "I2C at 100 kHz");

// A stop condition needs a few microseconds before the bus reads free; this bounds the wait for
// it (a few hundred microseconds at 48 MHz) before a new start is refused as busy.
constexpr uint32_t kBusFreePolls = 4000;

enum class Phase : uint8_t { Idle, AddressWrite, Writing, AddressRead, Reading };

struct Device {
    LDD_TUserData *user;
    uint8_t address;         // 7-bit target
    volatile Phase phase;
    volatile bool holding;   // the bus is kept for a repeated start
    uint8_t *buf;
    uint16_t size;
    uint16_t done;
    bool sendStop;
};

Device dev;

void stop() {
    I2C1_C1 = static_cast<uint8_t>(I2C1_C1 & ~(I2C_C1_MST | I2C_C1_TX | I2C_C1_TXAK));
    dev.holding = false;
}

void abandon() {
    stop();
    dev.phase = Phase::Idle;
}

// Start (or repeated start while the bus is held) and the address byte; interrupts masked.
bool begin(uint8_t addressByte) {
    if (dev.holding) {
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
    dev.holding = true;
    I2C1_D = addressByte;
    return true;
}

}  // namespace

extern "C" void I2C1_IRQHandler(void);

// I2C1 interrupt: one byte (address or data) has been transferred.
void I2C1_IRQHandler(void) {
    const uint8_t s = I2C1_S;
    I2C1_S = static_cast<uint8_t>(I2C_S_IICIF | (s & I2C_S_ARBL));  // write-one-to-clear
    if ((s & I2C_S_ARBL) != 0) {
        // The hardware has left master mode.
        dev.holding = false;
        dev.phase = Phase::Idle;
        return;
    }
    switch (dev.phase) {
    case Phase::AddressWrite:
    case Phase::Writing:
        if ((s & I2C_S_RXAK) != 0) {
            abandon();
            return;
        }
        if (dev.done < dev.size) {
            dev.phase = Phase::Writing;
            I2C1_D = dev.buf[dev.done++];
            return;
        }
        if (dev.sendStop) {
            stop();
        }
        dev.phase = Phase::Idle;
        I2C2_OnMasterBlockSent(dev.user);
        return;
    case Phase::AddressRead:
        if ((s & I2C_S_RXAK) != 0) {
            abandon();
            return;
        }
        dev.phase = Phase::Reading;
        if (dev.size == 1) {
            I2C1_C1 = static_cast<uint8_t>((I2C1_C1 & ~I2C_C1_TX) | I2C_C1_TXAK);  // no ack for the only byte
        } else {
            I2C1_C1 = static_cast<uint8_t>(I2C1_C1 & ~(I2C_C1_TX | I2C_C1_TXAK));
        }
        (void)I2C1_D;  // the dummy read clocks in the first byte
        return;
    case Phase::Reading:
        if (dev.done + 1u == dev.size) {
            // Stop before reading the last byte, so no further byte is clocked in.
            stop();
            dev.buf[dev.done++] = I2C1_D;
            dev.phase = Phase::Idle;
            I2C2_OnMasterBlockReceived(dev.user);
            return;
        }
        if (dev.done + 2u == dev.size) {
            I2C1_C1 = static_cast<uint8_t>(I2C1_C1 | I2C_C1_TXAK);  // the next byte is the last
        }
        dev.buf[dev.done++] = I2C1_D;
        return;
    case Phase::Idle:
    default:
        return;
    }
}

LDD_TDeviceData *I2C2_Init(LDD_TUserData *UserDataPtr) {
    dev = Device{};
    dev.user = UserDataPtr;
    dev.phase = Phase::Idle;

    SIM_SCGC4 |= SIM_SCGC4_I2C1;
    SIM_SCGC5 |= SIM_SCGC5_PORTE;
    // Pull-ups as a fallback; the bus should have its own.
    PORT_PCR(PORTE_BASE, 0) = PORT_PCR_MUX(6) | PORT_PCR_PE | PORT_PCR_PS;
    PORT_PCR(PORTE_BASE, 1) = PORT_PCR_MUX(6) | PORT_PCR_PE | PORT_PCR_PS;

    I2C1_C1 = 0;
    I2C1_F = kIcr;  // multiplier 1: a repeated start fails with a larger one
    I2C1_C2 = 0;
    I2C1_FLT = 0;
    I2C1_S = I2C_S_IICIF | I2C_S_ARBL;
    I2C1_C1 = I2C_C1_IICEN | I2C_C1_IICIE;

    kl25_irq_enable(IRQ_I2C1, KL25_PRIO_DRIVERS);
    return &dev;
}

LDD_TError I2C2_SelectSlaveDevice(LDD_TDeviceData *DeviceDataPtr, LDD_I2C_TAddrType AddrType, LDD_I2C_TAddr Addr) {
    (void)DeviceDataPtr;
    if (dev.phase != Phase::Idle) {
        return ERR_BUSY;
    }
    if (AddrType != LDD_I2C_ADDRTYPE_7BITS || Addr > 127u) {
        return ERR_PARAM_ADDRESS;
    }
    dev.address = static_cast<uint8_t>(Addr);
    return ERR_OK;
}

LDD_TError I2C2_MasterSendBlock(LDD_TDeviceData *DeviceDataPtr, LDD_TData *BufferPtr, LDD_I2C_TSize Size,
                                LDD_I2C_TSendStop SendStop) {
    (void)DeviceDataPtr;
    CS1_CriticalVariable();
    CS1_EnterCritical();
    if (dev.phase != Phase::Idle) {
        CS1_ExitCritical();
        return ERR_BUSY;
    }
    if (Size == 0) {
        CS1_ExitCritical();
        return ERR_OK;
    }
    dev.buf = BufferPtr;
    dev.size = Size;
    dev.done = 0;
    dev.sendStop = SendStop == LDD_I2C_SEND_STOP;
    if (!begin(static_cast<uint8_t>(dev.address << 1))) {
        CS1_ExitCritical();
        return ERR_BUSY;
    }
    dev.phase = Phase::AddressWrite;
    CS1_ExitCritical();
    return ERR_OK;
}

LDD_TError I2C2_MasterReceiveBlock(LDD_TDeviceData *DeviceDataPtr, LDD_TData *BufferPtr, LDD_I2C_TSize Size,
                                   LDD_I2C_TSendStop SendStop) {
    (void)DeviceDataPtr;
    if (SendStop != LDD_I2C_SEND_STOP) {
        return ERR_PARAM_MASK;
    }
    CS1_CriticalVariable();
    CS1_EnterCritical();
    if (dev.phase != Phase::Idle) {
        CS1_ExitCritical();
        return ERR_BUSY;
    }
    if (Size == 0) {
        if (dev.holding) {
            stop();
        }
        CS1_ExitCritical();
        return ERR_OK;
    }
    dev.buf = BufferPtr;
    dev.size = Size;
    dev.done = 0;
    dev.sendStop = true;
    if (!begin(static_cast<uint8_t>((dev.address << 1) | 1u))) {
        CS1_ExitCritical();
        return ERR_BUSY;
    }
    dev.phase = Phase::AddressRead;
    CS1_ExitCritical();
    return ERR_OK;
}
