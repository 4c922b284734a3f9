// SPI0 of the simulated board: one slave with PTD0 as its chip select (sim/spi.h). The slave sees
// every byte clocked, selected or not; without a slave MISO floats high.
#include "sim/spi.h"

#include <cstring>

#include "core/wire_watch.h"

namespace sim {
namespace {

struct Bus {
    SpiSlave *slave = nullptr;
    bool cs_low = false;
    std::uint32_t clock_hz = 0;  // for observers only
    std::uint32_t (*clock_source)() = nullptr;
};

Bus &bus() {
    static Bus b;
    return b;
}

std::uint8_t slave_exchange(Bus &b, std::uint8_t mosi) { return b.slave != nullptr ? b.slave->exchange(mosi) : 0xFF; }

}  // namespace

SpiSlave *detail::g_spi0_direct = nullptr;

void detail::spi0_refresh_direct() { g_spi0_direct = wire_watch() == nullptr ? bus().slave : nullptr; }

// A byte with an observer on the bus, or with no slave.
std::uint8_t detail::spi0_exchange_observed(std::uint8_t mosi) {
    auto &b = bus();
    std::uint8_t miso = slave_exchange(b, mosi);
    if (WireWatch *w = wire_watch()) {
        w->spi_byte(mosi, miso, b.clock_source != nullptr ? b.clock_source() : b.clock_hz);
    }
    return miso;
}

void spi0_attach(SpiSlave *slave) {
    auto &b = bus();
    if (b.slave == slave) {
        return;
    }
    if (b.slave != nullptr && b.cs_low) {
        b.slave->deselect();
    }
    b.slave = slave;
    detail::spi0_refresh_direct();
    // A slave plugged in while its select line is already low sees the falling edge now.
    if (b.slave != nullptr && b.cs_low) {
        b.slave->select();
    }
}

void spi0_chip_select(bool low) {
    auto &b = bus();
    if (low == b.cs_low) {
        return;  // no edge
    }
    b.cs_low = low;
    if (WireWatch *w = wire_watch()) {
        w->spi_select(low);
    }
    if (b.slave == nullptr) {
        return;
    }
    if (low) {
        b.slave->select();
    } else {
        b.slave->deselect();
    }
}

void spi0_set_clock_hz(std::uint32_t hz) {
    bus().clock_hz = hz;
    bus().clock_source = nullptr;
}

void spi0_set_clock_source(std::uint32_t (*source)()) { bus().clock_source = source; }

std::size_t spi0_exchange_run(const std::uint8_t *mosi, std::uint8_t *miso, std::size_t n) {
    auto &b = bus();
    if (wire_watch() != nullptr) {
        return 0;
    }
    if (b.slave == nullptr) {
        std::memset(miso, 0xFF, n);  // MISO floats high
        return n;
    }
    return b.slave->exchange_run(mosi, miso, n);
}

}  // namespace sim
