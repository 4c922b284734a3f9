// I2C1 bus of the simulated board (sim/i2c.h): the slaves wired to it and the master's bus
// conditions. Timing is the master driver's business; the bus itself is instantaneous.
#include <algorithm>
#include <vector>

#include "sim/i2c.h"

namespace sim {
namespace {

struct Bus {
    std::vector<I2cSlave *> slaves;
    I2cSlave *active = nullptr;  // the slave that acknowledged the last start
    bool read = false;
    bool in_transaction = false;  // between a start and its stop
};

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
    return b.active != nullptr;
}

// Nobody addressed: nobody pulls SDA low for the acknowledge.
bool i2c1_write(std::uint8_t byte) {
    auto &b = bus();
    if (b.active == nullptr || b.read) {
        return false;
    }
    return b.active->write(byte);
}

// Nobody drives SDA: the line floats high.
std::uint8_t i2c1_read(bool ack) {
    auto &b = bus();
    if (b.active == nullptr || !b.read) {
        return 0xFF;
    }
    return b.active->read(ack);
}

void i2c1_stop() {
    auto &b = bus();
    if (!b.in_transaction) {
        return;
    }
    for (I2cSlave *s : b.slaves) {
        s->stop();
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
    b.active = nullptr;
    b.in_transaction = false;
}

}  // namespace sim
