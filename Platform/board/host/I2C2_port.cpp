// I2C2's board half on the simulator's I2C1 bus, a model of the KL25Z's I2C peripheral: each byte
// (address or data) takes 9 bit times at 100 kHz on the bus, then the I2C1 interrupt is raised
// with the slave's answer latched. The stop condition and the bus-free time are not modelled as
// extra time, and the bus is never taken by another master.
#include "I2C2_port.h"

#include "sim/cpu.h"
#include "sim/i2c.h"
#include "sim/time.h"

namespace {

enum class Byte : uint8_t { Address, Write, Read };

struct Peripheral {
    Byte next;               // what the byte being clocked is
    uint8_t out;             // its value (address byte or data) when sent
    uint8_t data;            // the data register after a received byte
    bool master;             // cleared by a stop
    bool nack;               // received bytes are not acknowledged
    bool byteDone;           // the interrupt flag
    bool acked;              // the slave acknowledged the byte that ended
    sim::EventId byteEvent;  // the end of the byte being clocked, 0 when none
    sim::Nanos began;        // when the byte being clocked began (for the bus's observers)
};

Peripheral p;

// The byte has been shifted; the slave's answer is latched and the interrupt raised.
void byteEnd(void *) {
    p.byteEvent = 0;
    sim::i2c1_byte_timing(p.began, sim::kI2cByteNs);
    switch (p.next) {
    case Byte::Address: p.acked = sim::i2c1_start(static_cast<uint8_t>(p.out >> 1), (p.out & 1u) != 0); break;
    case Byte::Write: p.acked = sim::i2c1_write(p.out); break;
    case Byte::Read:
        p.data = sim::i2c1_read(!p.nack);
        p.acked = true;
        break;
    }
    p.byteDone = true;
    sim::irq_set_pending(sim::Irq::I2c1);
}

void clock(Byte kind, uint8_t out) {
    p.next = kind;
    p.out = out;
    p.began = sim::now();
    p.byteEvent = sim::schedule_call_in(sim::kI2cByteNs, byteEnd, nullptr);
}

// I2C1 interrupt.
void i2cIsr() {
    if (!p.byteDone) {
        return;
    }
    p.byteDone = false;
    I2C2_OnByteDone(p.acked);
}

}  // namespace

void I2C2_PortInit(void) {
    sim::board_call();
    p = Peripheral{};
    sim::irq_attach(sim::Irq::I2c1, i2cIsr);
}

bool I2C2_PortStart(uint8_t addressByte, bool repeated) {
    (void)repeated;  // the bus model takes a repeated start as a start
    if (!sim::i2c1_sda_high()) {
        return false;  // a slave holds SDA: the bus never comes free
    }
    p.master = true;
    p.nack = false;
    p.byteDone = false;
    clock(Byte::Address, addressByte);
    return true;
}

void I2C2_PortWrite(uint8_t byte) { clock(Byte::Write, byte); }

void I2C2_PortBeginRead(bool ackFirst) {
    p.nack = !ackFirst;
    clock(Byte::Read, 0);
}

void I2C2_PortNackNext(void) { p.nack = true; }

uint8_t I2C2_PortReadData(void) {
    const uint8_t d = p.data;
    if (p.master) {
        clock(Byte::Read, 0);
    }
    return d;
}

void I2C2_PortStop(void) {
    if (p.byteEvent != 0) {
        // A stop in the middle of a byte (a cancelled transfer) ends that byte unfinished.
        sim::cancel(p.byteEvent);
        p.byteEvent = 0;
    }
    sim::i2c1_stop();
    p.master = false;
}

// The lines by hand: 5 us low and 5 us high per clock, as at 100 kHz.
void I2C2_PortLinesTake(void) {}

bool I2C2_PortSdaHigh(void) { return sim::i2c1_sda_high(); }

void I2C2_PortSclPulse(void) {
    sim::spend_ns(10 * sim::kUs);
    sim::i2c1_scl_pulse();
}

void I2C2_PortLineStop(void) {
    sim::spend_ns(10 * sim::kUs);
    sim::i2c1_line_stop();
}

void I2C2_PortLinesGive(void) {}
