// The SPI0 bus the card sits on: chip-select edges reach the slave once, a slave plugged in while
// the line is low is selected, and MISO floats high without a slave.
#include <gtest/gtest.h>

#include <string>

#include "sim/spi.h"

namespace {

struct Recorder : sim::SpiSlave {
    std::string log;
    void select() override { log += "S"; }
    void deselect() override { log += "D"; }
    std::uint8_t exchange(std::uint8_t mosi) override {
        log += "x";
        return static_cast<std::uint8_t>(mosi ^ 0x5A);
    }
};

TEST(SdCardBus, ChipSelectEdgesAndExchange) {
    sim::spi0_attach(nullptr);
    sim::spi0_chip_select(false);
    EXPECT_EQ(sim::spi0_exchange(0x00), 0xFF);  // no slave
    Recorder r;
    sim::spi0_attach(&r);
    sim::spi0_chip_select(false);  // no edge
    sim::spi0_chip_select(true);
    sim::spi0_chip_select(true);  // no edge
    EXPECT_EQ(sim::spi0_exchange(0x0F), 0x55);
    sim::spi0_chip_select(false);
    EXPECT_EQ(sim::spi0_exchange(0xFF), 0xA5);  // the slave sees clocks with CS high too
    EXPECT_EQ(r.log, "SxDx");

    // Plugged in while the line is low: selected at once; unplugged: deselected.
    Recorder r2;
    sim::spi0_chip_select(true);
    sim::spi0_attach(&r2);
    EXPECT_EQ(r.log, "SxDxSD");
    EXPECT_EQ(r2.log, "S");
    sim::spi0_attach(nullptr);
    EXPECT_EQ(r2.log, "SD");
    sim::spi0_chip_select(false);
}

}  // namespace
