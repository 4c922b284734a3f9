// I2C1 bus of the simulated board (sim/i2c.h): the slaves wired to it and the master's bus
// conditions. Timing is the master driver's business; the bus itself is instantaneous.
#include <algorithm>
#include <vector>

#include "sim/i2c.h"

#include "core/wire_watch.h"

namespace sim {
namespace {

struct Bus {
    std::vector<I2cSlave *> slaves;
    I2cSlave *active = nullptr;  // the slave that acknowledged the last start
    bool read = false;
    bool in_transaction = false;  // between a start and its stop
    // The next byte's timing as the master gave it, for observers; used once.
    std::uint64_t byte_start = 0;
    std::uint64_t byte_ns = kI2cByteNs;
};

// The timing of the byte being handed over, reset for the next.
void take_timing(Bus &b, std::uint64_t &start, std::uint64_t &ns) {
    start = b.byte_start;
    ns = b.byte_ns;
    b.byte_start = 0;
    b.byte_ns = kI2cByteNs;
}

Bus &bus() {
    static Bus b;
    return b;
}

}  // namespace

void i2c1_attach(I2cSlave *slave) {
    auto &b = bus();
    if (slave == nullptr || std::find(b.slaves.begin(), b.slaves.end(), slave) != b.slaves.end()) {
        return;
    }
    b.slaves.push_back(slave);
}

void i2c1_detach_all() {
    auto &b = bus();
    b.slaves.clear();
    b.active = nullptr;
    b.in_transaction = false;
}

// Every slave watches the start and the address; at most one should answer. A second one
// answering the same address would drive the bus with it; the first wins here.
bool i2c1_start(std::uint8_t addr7, bool read) {
    auto &b = bus();
    if (!i2c1_sda_high()) {
        return false;  // SDA held low: the master cannot make a start
    }
    b.in_transaction = true;
    b.active = nullptr;
    b.read = read;
    for (I2cSlave *s : b.slaves) {
        if (s->start(addr7, read) && b.active == nullptr) {
            b.active = s;
        }
    }
    if (WireWatch *w = wire_watch()) {
        std::uint64_t start, ns;
        take_timing(b, start, ns);
        w->i2c_address(addr7, read, b.active != nullptr, start, ns);
    }
    return b.active != nullptr;
}

void i2c1_byte_timing(std::uint64_t start_ns, std::uint64_t byte_ns) {
    auto &b = bus();
    b.byte_start = start_ns;
    b.byte_ns = byte_ns;
}

// Nobody addressed: nobody pulls SDA low for the acknowledge.
bool i2c1_write(std::uint8_t byte) {
    auto &b = bus();
    bool acked = b.active != nullptr && !b.read && b.active->write(byte);
    if (WireWatch *w = wire_watch()) {
        std::uint64_t start, ns;
        take_timing(b, start, ns);
        w->i2c_data(byte, acked, start, ns);
    }
    return acked;
}

// Nobody drives SDA: the line floats high.
std::uint8_t i2c1_read(bool ack) {
    auto &b = bus();
    std::uint8_t byte = b.active != nullptr && b.read ? b.active->read(ack) : 0xFF;
    if (WireWatch *w = wire_watch()) {
        std::uint64_t start, ns;
        take_timing(b, start, ns);
        w->i2c_data(byte, ack, start, ns);
    }
    return byte;
}

void i2c1_stop() {
    auto &b = bus();
    if (!b.in_transaction) {
        return;
    }
    for (I2cSlave *s : b.slaves) {
        s->stop();
    }
    if (WireWatch *w = wire_watch()) {
        w->i2c_stop();
    }
    b.active = nullptr;
    b.in_transaction = false;
}

bool i2c1_sda_high() {
    const auto &slaves = bus().slaves;
    return std::none_of(slaves.begin(), slaves.end(), [](const I2cSlave *s) { return s->holds_sda(); });
}

void i2c1_scl_pulse() {
    for (I2cSlave *s : bus().slaves) {
        s->scl_pulse();
    }
}

void i2c1_line_stop() {
    auto &b = bus();
    if (!i2c1_sda_high()) {
        return;  // SDA cannot rise: no stop condition
    }
    for (I2cSlave *s : b.slaves) {
        s->stop();
    }
    if (WireWatch *w = wire_watch()) {
        w->i2c_stop();
    }
    b.active = nullptr;
    b.in_transaction = false;
}

}  // namespace sim
