// The simulated I2C1 bus: an empty bus acknowledges nothing, slaves see their own traffic, every
// slave sees the stop.
#include <gtest/gtest.h>

#include <string>

#include "bench/wiring.h"
#include "core/machine.h"
#include "devices/ds1307.h"
#include "sim/i2c.h"

namespace {

struct Probe : sim::I2cSlave {
    explicit Probe(std::uint8_t a) : addr(a) {}
    bool start(std::uint8_t a7, bool read) override {
        log += read ? "S+R " : "S+W ";
        return a7 == addr;
    }
    bool write(std::uint8_t b) override {
        log += "w" + std::to_string(b) + " ";
        return true;
    }
    std::uint8_t read(bool ack) override {
        log += ack ? "r+ " : "r- ";
        return addr;
    }
    void stop() override { log += "P "; }
    std::uint8_t addr;
    std::string log;
};

TEST(I2cBus, EmptyBusNacksAndFloatsHigh) {
    sim::i2c1_detach_all();
    EXPECT_FALSE(sim::i2c1_start(0x68, false));
    EXPECT_FALSE(sim::i2c1_write(0x12));
    EXPECT_EQ(sim::i2c1_read(false), 0xFF);
    sim::i2c1_stop();
}

TEST(I2cBus, OnlyTheAddressedSlaveSeesTheBytes) {
    sim::i2c1_detach_all();
    Probe a(0x10), b(0x20);
    sim::i2c1_attach(&a);
    sim::i2c1_attach(&b);
    sim::i2c1_attach(&a);  // attaching twice changes nothing
    ASSERT_TRUE(sim::i2c1_start(0x20, false));
    EXPECT_TRUE(sim::i2c1_write(7));
    ASSERT_TRUE(sim::i2c1_start(0x20, true));
    EXPECT_EQ(sim::i2c1_read(false), 0x20);
    sim::i2c1_stop();
    sim::i2c1_stop();  // a second stop without a start is no condition on the bus
    EXPECT_EQ(a.log, "S+W S+R P ");
    EXPECT_EQ(b.log, "S+W w7 S+R r- P ");
    // A write after a read start is not taken.
    ASSERT_TRUE(sim::i2c1_start(0x10, true));
    EXPECT_FALSE(sim::i2c1_write(1));
    sim::i2c1_stop();
    sim::i2c1_detach_all();
}

TEST(I2cBus, Ds1307HoldingSdaBlocksStartsUntilClockedOut) {
    sim::reset_machine();
    sim::i2c1_detach_all();
    sim::Ds1307 rtc;
    sim::wire_rtc(rtc);
    Probe other(0x10);
    sim::i2c1_attach(&other);
    EXPECT_TRUE(sim::i2c1_sda_high());
    rtc.hold_sda(3);
    EXPECT_FALSE(sim::i2c1_sda_high());
    EXPECT_FALSE(sim::i2c1_start(0x68, true));  // no start can be made: no slave sees one
    EXPECT_FALSE(sim::i2c1_start(0x10, false));
    EXPECT_EQ(other.log, "");
    sim::i2c1_line_stop();  // nor a stop
    EXPECT_EQ(rtc.counters().stops, 0u);
    sim::i2c1_scl_pulse();
    sim::i2c1_scl_pulse();
    EXPECT_FALSE(sim::i2c1_sda_high());
    sim::i2c1_scl_pulse();
    EXPECT_TRUE(sim::i2c1_sda_high());
    EXPECT_EQ(rtc.counters().scl_pulses, 3u);
    sim::i2c1_line_stop();  // reaches every slave
    EXPECT_EQ(rtc.counters().stops, 1u);
    EXPECT_EQ(other.log, "P ");
    EXPECT_TRUE(sim::i2c1_start(0x68, true));
    sim::i2c1_stop();
    // An absent chip drives nothing.
    rtc.hold_sda(9);
    rtc.set_present(false);
    EXPECT_TRUE(sim::i2c1_sda_high());
    sim::i2c1_detach_all();
}

}  // namespace
