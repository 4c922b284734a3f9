// I2C master on the simulated I2C1 (KL25Z reference manual, I2C chapter): an interrupt-driven block
// driver. The hardware moves one byte per 9 bit times at 100 kHz on the simulated bus and raises
// the I2C1 interrupt at each byte end; the handler acts on the acknowledge, starts the next byte
// and, after the last one, calls the block event. A missing acknowledge ends the transfer with a
// stop and no event. The stop condition and the bus-free time are not modelled as extra time.
#include "I2C2.h"

#include "sim/cpu.h"
#include "sim/i2c.h"
#include "sim/time.h"

namespace {

enum class Phase : uint8_t { Address, Data };

struct Device {
    LDD_TUserData *user;
    uint8_t slave;        // 7-bit target
    bool held;            // the last transfer kept the bus: the next starts with a repeated start
    bool running;         // a block transfer is in progress (refuse new ones)
    bool read;
    bool sendStop;
    uint8_t *buf;
    uint16_t size;
    uint16_t index;
    Phase phase;
    // Hardware status of the byte that just ended (the interrupt flag and RXAK).
    bool byteDone;
    bool acked;
};

Device dev;

void byteEnd();

// Hardware: clocks the next byte; it ends 9 bit times later.
void startByte() { (void)sim::schedule_in(sim::kI2cByteNs, byteEnd); }

// Hardware: the byte has been shifted; the slave's answer is latched and the interrupt raised.
void byteEnd() {
    if (dev.phase == Phase::Address) {
        dev.acked = sim::i2c1_start(dev.slave, dev.read);
    } else if (dev.read) {
        // The master acknowledges every byte but the last.
        dev.buf[dev.index] = sim::i2c1_read(dev.index + 1U < dev.size);
        dev.acked = true;
    } else {
        dev.acked = sim::i2c1_write(dev.buf[dev.index]);
    }
    dev.byteDone = true;
    sim::irq_set_pending(sim::Irq::I2c1);
}

void endWithoutEvent() {
    sim::i2c1_stop();
    dev.held = false;
    dev.running = false;
}

// I2C1 interrupt.
void i2cIsr() {
    if (!dev.byteDone || !dev.running) {
        return;
    }
    dev.byteDone = false;
    if (!dev.acked) {
        endWithoutEvent();
        return;
    }
    if (dev.phase == Phase::Address) {
        dev.phase = Phase::Data;
        dev.index = 0;
        startByte();
        return;
    }
    ++dev.index;
    if (dev.index < dev.size) {
        startByte();
        return;
    }
    if (dev.read || dev.sendStop == LDD_I2C_SEND_STOP) {
        sim::i2c1_stop();
        dev.held = false;
    } else {
        dev.held = true;
    }
    dev.running = false;
    if (dev.read) {
        I2C2_OnMasterBlockReceived(dev.user);
    } else {
        I2C2_OnMasterBlockSent(dev.user);
    }
}

LDD_TError startTransfer(LDD_TDeviceData *DeviceDataPtr, uint8_t *buf, LDD_I2C_TSize size, bool read,
                         LDD_I2C_TSendStop sendStop) {
    sim::board_call();
    if (DeviceDataPtr != &dev) {
        return ERR_PARAM_MASK;
    }
    if (dev.running) {
        return ERR_BUSY;
    }
    if (size == 0) {
        return ERR_OK;
    }
    dev.buf = buf;
    dev.size = size;
    dev.index = 0;
    dev.read = read;
    dev.sendStop = sendStop;
    dev.phase = Phase::Address;
    dev.byteDone = false;
    dev.running = true;
    startByte();
    return ERR_OK;
}

}  // namespace

LDD_TDeviceData *I2C2_Init(LDD_TUserData *UserDataPtr) {
    sim::board_call();
    dev = Device{};
    dev.user = UserDataPtr;
    sim::irq_attach(sim::Irq::I2c1, i2cIsr);
    return &dev;
}

LDD_TError I2C2_SelectSlaveDevice(LDD_TDeviceData *DeviceDataPtr, LDD_I2C_TAddrType AddrType, LDD_I2C_TAddr Addr) {
    sim::board_call();
    if (DeviceDataPtr != &dev) {
        return ERR_PARAM_MASK;
    }
    if (dev.running) {
        return ERR_BUSY;
    }
    if (AddrType != LDD_I2C_ADDRTYPE_7BITS || Addr > 0x7FU) {
        return ERR_PARAM_ADDRESS;
    }
    dev.slave = static_cast<uint8_t>(Addr);
    return ERR_OK;
}

LDD_TError I2C2_MasterSendBlock(LDD_TDeviceData *DeviceDataPtr, LDD_TData *BufferPtr, LDD_I2C_TSize Size,
                                LDD_I2C_TSendStop SendStop) {
    return startTransfer(DeviceDataPtr, BufferPtr, Size, false, SendStop);
}

LDD_TError I2C2_MasterReceiveBlock(LDD_TDeviceData *DeviceDataPtr, LDD_TData *BufferPtr, LDD_I2C_TSize Size,
                                   LDD_I2C_TSendStop SendStop) {
    if (SendStop != LDD_I2C_SEND_STOP) {
        sim::board_call();
        return ERR_PARAM_MASK;
    }
    return startTransfer(DeviceDataPtr, BufferPtr, Size, true, SendStop);
}
