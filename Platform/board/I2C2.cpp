// I2C master I2C2, the part the boards share: the argument and state checks, the transfer's
// state machine, one step per byte-end interrupt of the board half (I2C2_port.h), and the events.
// A missing acknowledge or a lost arbitration ends the transfer without an event. A bus held by
// a slave is freed (bus clear) at initialisation and when a transfer finds it so.
#include "I2C2.h"

#include "CS1.h"
#include "I2C2_port.h"

namespace {

enum class Phase : uint8_t { Idle, AddressWrite, Writing, AddressRead, Reading };

struct Device {
    LDD_TUserData *user;
    uint8_t address;  // 7-bit target
    volatile Phase phase;
    volatile bool holding;  // the bus is kept for a repeated start
    volatile bool suspect;  // arbitration was lost: clear the bus before the next start
    uint8_t *buf;
    uint16_t size;
    uint16_t done;
    bool sendStop;
};

Device dev;

void stop() {
    I2C2_PortStop();
    dev.holding = false;
}

void abandon() {
    stop();
    dev.phase = Phase::Idle;
}

// Bus clear, as NXP's I2C-bus manual (UM10204) gives it: a slave cut off in the middle of a read
// (a reset, a dip in its supply) holds SDA low until it has clocked out the rest of its byte, so
// clock SCL up to nine times until SDA is released, then make a stop condition. Interrupts masked.
// With SDA already high nothing is sent: the next start resets any slave.
bool busClear() {
    I2C2_PortLinesTake();
    bool held = !I2C2_PortSdaHigh();
    for (int pulses = 0; pulses < 9 && !I2C2_PortSdaHigh(); pulses++) {
        I2C2_PortSclPulse();
    }
    bool freed = I2C2_PortSdaHigh();
    if (held && freed) {
        I2C2_PortLineStop();
    }
    I2C2_PortLinesGive();
    return freed;
}

// Start (or repeated start while the bus is held) and the address byte; interrupts masked. A bus
// that is not free for a start, or where the last start lost its arbitration (on a one-master
// bus, a slave holding SDA), is cleared first and tried once more.
bool begin(uint8_t addressByte) {
    if (dev.suspect && !dev.holding) {
        dev.suspect = false;
        (void)busClear();
    }
    if (!I2C2_PortStart(addressByte, dev.holding)) {
        if (dev.holding || !busClear() || !I2C2_PortStart(addressByte, false)) {
            return false;
        }
    }
    dev.holding = true;
    return true;
}

// Checks and starts a block transfer; the interrupt runs the rest.
LDD_TError startBlock(LDD_TDeviceData *DeviceDataPtr, LDD_TData *BufferPtr, LDD_I2C_TSize Size, bool read,
                      bool sendStop) {
    if (DeviceDataPtr != &dev) {
        return ERR_PARAM_MASK;
    }
    CS1_CriticalVariable();
    CS1_EnterCritical();
    if (dev.phase != Phase::Idle) {
        CS1_ExitCritical();
        return ERR_BUSY;
    }
    if (Size == 0) {
        // Nothing to move and no event; a receive still ends with its stop, so a bus held after
        // a write without stop is released.
        if (read && dev.holding) {
            stop();
        }
        CS1_ExitCritical();
        return ERR_OK;
    }
    dev.buf = BufferPtr;
    dev.size = Size;
    dev.done = 0;
    dev.sendStop = sendStop;
    if (!begin(static_cast<uint8_t>((dev.address << 1) | (read ? 1u : 0u)))) {
        CS1_ExitCritical();
        return ERR_BUSY;
    }
    dev.phase = read ? Phase::AddressRead : Phase::AddressWrite;
    CS1_ExitCritical();
    return ERR_OK;
}

void onWriteStep(bool acked) {
    if (!acked) {
        abandon();
        return;
    }
    if (dev.done < dev.size) {
        dev.phase = Phase::Writing;
        I2C2_PortWrite(dev.buf[dev.done++]);
        return;
    }
    if (dev.sendStop) {
        stop();
    }
    dev.phase = Phase::Idle;
    I2C2_OnMasterBlockSent(dev.user);
}

void onReadStep() {
    if (dev.done + 1u == dev.size) {
        // Stop before taking the last byte, so no further byte is clocked in.
        stop();
        dev.buf[dev.done++] = I2C2_PortReadData();
        dev.phase = Phase::Idle;
        I2C2_OnMasterBlockReceived(dev.user);
        return;
    }
    if (dev.done + 2u == dev.size) {
        I2C2_PortNackNext();
    }
    dev.buf[dev.done++] = I2C2_PortReadData();
}

}  // namespace

void I2C2_OnArbitrationLost(void) {
    dev.holding = false;
    dev.suspect = true;
    dev.phase = Phase::Idle;
}

void I2C2_OnByteDone(bool acked) {
    switch (dev.phase) {
    case Phase::AddressWrite:
    case Phase::Writing: onWriteStep(acked); return;
    case Phase::AddressRead:
        if (!acked) {
            abandon();
            return;
        }
        dev.phase = Phase::Reading;
        I2C2_PortBeginRead(dev.size > 1);
        return;
    case Phase::Reading: onReadStep(); return;
    case Phase::Idle:
    default: return;
    }
}

LDD_TDeviceData *I2C2_Init(LDD_TUserData *UserDataPtr) {
    dev = Device{};
    dev.user = UserDataPtr;
    dev.phase = Phase::Idle;
    I2C2_PortInit();
    CS1_CriticalVariable();
    CS1_EnterCritical();
    (void)busClear();  // a slave may still hold the bus from before a reset
    CS1_ExitCritical();
    return &dev;
}

LDD_TError I2C2_SelectSlaveDevice(LDD_TDeviceData *DeviceDataPtr, LDD_I2C_TAddrType AddrType, LDD_I2C_TAddr Addr) {
    if (DeviceDataPtr != &dev) {
        return ERR_PARAM_MASK;
    }
    CS1_CriticalVariable();
    CS1_EnterCritical();
    LDD_TError res = ERR_OK;
    if (dev.phase != Phase::Idle) {
        res = ERR_BUSY;
    } else if (AddrType != LDD_I2C_ADDRTYPE_7BITS || Addr > 127u) {
        res = ERR_PARAM_ADDRESS;
    } else {
        dev.address = static_cast<uint8_t>(Addr);
    }
    CS1_ExitCritical();
    return res;
}

LDD_TError I2C2_MasterSendBlock(LDD_TDeviceData *DeviceDataPtr, LDD_TData *BufferPtr, LDD_I2C_TSize Size,
                                LDD_I2C_TSendStop SendStop) {
    return startBlock(DeviceDataPtr, BufferPtr, Size, false, SendStop == LDD_I2C_SEND_STOP);
}

LDD_TError I2C2_MasterReceiveBlock(LDD_TDeviceData *DeviceDataPtr, LDD_TData *BufferPtr, LDD_I2C_TSize Size,
                                   LDD_I2C_TSendStop SendStop) {
    if (SendStop != LDD_I2C_SEND_STOP) {
        return ERR_PARAM_MASK;
    }
    return startBlock(DeviceDataPtr, BufferPtr, Size, true, true);
}

LDD_TError I2C2_CancelBlock(LDD_TDeviceData *DeviceDataPtr) {
    if (DeviceDataPtr != &dev) {
        return ERR_PARAM_MASK;
    }
    CS1_CriticalVariable();
    CS1_EnterCritical();
    if (dev.phase != Phase::Idle) {
        abandon();
    }
    CS1_ExitCritical();
    return ERR_OK;
}
