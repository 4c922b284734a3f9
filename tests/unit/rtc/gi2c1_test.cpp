// GI2C1 over the host I2C master against the DS1307 model: frames at the bus, the write limit,
// timeouts and their counters, refusals of the driver, late and foreign events.
#include <gtest/gtest.h>

#include <cstring>

#include "I2C2.h"

#include "rtc_bus.h"

namespace {

using Log = std::vector<std::string>;
using rtctest::Bus;

class GI2C1Bus : public Bus {};

TEST(GI2C1Timeout, TicksPerByteCount) {
    const struct {
        uint32_t bytes;
        uint32_t ticks;
    } cases[] = {{0, 1}, {1, 1}, {16, 1}, {79, 1}, {80, 2}, {119, 2}, {120, 3}, {400, 10}};
    for (const auto &c : cases) {
        EXPECT_EQ(GI2C1_TIMEOUT_TICKS(c.bytes), c.ticks) << c.bytes;
    }
}

TEST_F(GI2C1Bus, RegisterReadFrames) {
    rtc->set_register(0x03, 0x02);
    rtc->set_register(0x04, 0x29);
    rtc->set_register(0x05, 0x02);
    rtc->set_register(0x06, 0x16);
    uint8_t reg = 0x03;
    uint8_t data[4] = {};
    sim::Nanos t0 = sim::now();
    ASSERT_EQ(GI2C1_ReadAddress(0x68, &reg, 1, data, sizeof data), ERR_OK);
    EXPECT_EQ(takeLog(), (Log{"S D0", "03", "Sr D1", "r02", "r29", "r02", "r16-", "P"}));
    EXPECT_EQ(data[0], 0x02);
    EXPECT_EQ(data[3], 0x16);
    // Two address bytes, the register byte and four data bytes, 9 bit times each at 100 kHz.
    EXPECT_GE(sim::now() - t0, 7 * sim::kI2cByteNs);
    EXPECT_LT(sim::now() - t0, 7 * sim::kI2cByteNs + 20 * sim::kUs);
}

TEST_F(GI2C1Bus, RegisterWriteFrames) {
    uint8_t reg = 0x00;
    uint8_t data[3] = {0x15, 0x30, 0x12};
    ASSERT_EQ(GI2C1_WriteAddress(0x68, &reg, 1, data, sizeof data), ERR_OK);
    EXPECT_EQ(takeLog(), (Log{"S D0", "00", "15", "30", "12", "P"}));
    EXPECT_EQ(rtc->registers()[0x02], 0x12);
    EXPECT_TRUE(rtc->running());
}

TEST_F(GI2C1Bus, WriteOfSixteenBytesIsOneTransferSeventeenIsRefused) {
    uint8_t reg = 0x08;
    uint8_t data[16];
    for (int i = 0; i < 16; ++i) {
        data[i] = static_cast<uint8_t>(0x40 + i);
    }
    ASSERT_EQ(GI2C1_WriteAddress(0x68, &reg, 1, data, 15), ERR_OK);
    Log log = takeLog();
    ASSERT_EQ(log.size(), 1u + 16u + 1u);
    EXPECT_EQ(log.front(), "S D0");
    EXPECT_EQ(log[1], "08");
    EXPECT_EQ(log[16], "4E");
    EXPECT_EQ(log.back(), "P");
    EXPECT_EQ(rtc->registers()[0x16], 0x4E);

    rtc->set_register(0x17, 0x00);
    sim::Nanos t0 = sim::now();
    EXPECT_EQ(GI2C1_WriteAddress(0x68, &reg, 1, data, 16), ERR_FAILED);
    EXPECT_EQ(takeLog(), Log{});
    idle(5 * sim::kMs);
    EXPECT_EQ(takeLog(), Log{});
    EXPECT_EQ(rtc->registers()[0x17], 0x00);
    EXPECT_LT(sim::now() - t0, 6 * sim::kMs);
    // Two address bytes and 14 data bytes also fill 16.
    uint8_t regs2[2] = {0x08, 0x00};
    EXPECT_EQ(GI2C1_WriteAddress(0x68, regs2, 2, data, 15), ERR_FAILED);
    EXPECT_EQ(takeLog(), Log{});
}

TEST_F(GI2C1Bus, NoCounterFreeGivesQfullWithoutWaiting) {
    TMOUT1_CounterHandle a = TMOUT1_GetCounter(100);
    TMOUT1_CounterHandle b = TMOUT1_GetCounter(100);
    ASSERT_NE(a, TMOUT1_OUT_OF_HANDLE);
    ASSERT_NE(b, TMOUT1_OUT_OF_HANDLE);
    uint8_t reg = 0x00;
    uint8_t data[3] = {0x01, 0x02, 0x03};
    sim::Nanos t0 = sim::now();
    EXPECT_EQ(GI2C1_ReadAddress(0x68, &reg, 1, data, 3), ERR_QFULL);
    EXPECT_LT(sim::now() - t0, sim::kI2cByteNs);
    // The transfer was started and goes on by itself.
    idle(sim::kMs);
    EXPECT_EQ(takeLog(), (Log{"S D0", "00"}));
    t0 = sim::now();
    EXPECT_EQ(GI2C1_WriteAddress(0x68, &reg, 1, data, 3), ERR_QFULL);
    EXPECT_LT(sim::now() - t0, sim::kI2cByteNs);
    idle(sim::kMs);
    EXPECT_EQ(takeLog(), (Log{"Sr D0", "00", "01", "02", "03", "P"}));
    TMOUT1_LeaveCounter(a);
    TMOUT1_LeaveCounter(b);
    EXPECT_EQ(GI2C1_ReadAddress(0x68, &reg, 1, data, 3), ERR_OK);
}

TEST_F(GI2C1Bus, AbsentDeviceTimesOutWithinOneTick) {
    rtc->set_present(false);
    uint8_t reg = 0x00;
    uint8_t data[4] = {};
    for (int round = 0; round < 3; ++round) {
        sim::Nanos t0 = sim::now();
        unsigned tick0 = ticks;
        EXPECT_EQ(GI2C1_ReadAddress(0x68, &reg, 1, data, 4), ERR_BUSY);
        EXPECT_LE(sim::now() - t0, 10 * sim::kMs + 10 * sim::kUs);
        EXPECT_EQ(ticks - tick0, 1u);
        EXPECT_EQ(takeLog(), (Log{"S D0 nack", "P"}));
        t0 = sim::now();
        EXPECT_EQ(GI2C1_WriteAddress(0x68, &reg, 1, data, 3), ERR_BUSY);
        EXPECT_LE(sim::now() - t0, 10 * sim::kMs + 10 * sim::kUs);
        EXPECT_EQ(takeLog(), (Log{"S D0 nack", "P"}));
        idle(3 * sim::kMs + round * sim::kMs);
    }
    // Nobody at another address either.
    rtc->set_present(true);
    EXPECT_EQ(GI2C1_ReadAddress(0x50, &reg, 1, data, 4), ERR_BUSY);
    EXPECT_EQ(takeLog(), (Log{"S A0 nack", "P"}));
}

TEST_F(GI2C1Bus, AddressAbove127CannotBeSelected) {
    uint8_t reg = 0;
    uint8_t data[1] = {};
    EXPECT_EQ(GI2C1_SelectSlave(0x80), ERR_FAILED);
    EXPECT_EQ(GI2C1_ReadAddress(0xE8, &reg, 1, data, 1), ERR_FAILED);
    EXPECT_EQ(GI2C1_WriteAddress(0xE8, &reg, 1, data, 1), ERR_FAILED);
    EXPECT_EQ(GI2C1_SelectSlave(0x7F), ERR_OK);
    EXPECT_EQ(GI2C1_UnselectSlave(), ERR_OK);
    EXPECT_EQ(takeLog(), Log{});
}

TEST_F(GI2C1Bus, TimeoutDuringATransferThenItsLateEventIsIgnored) {
    uint8_t reg = 0x08;
    uint8_t data[15];
    for (int i = 0; i < 15; ++i) {
        data[i] = static_cast<uint8_t>(i);
    }
    // 17 bytes take 1.53 ms; the tick that expires the one-tick counter comes after 0.2 ms.
    alignBeforeTick(200 * sim::kUs);
    EXPECT_EQ(GI2C1_WriteAddress(0x68, &reg, 1, data, 15), ERR_BUSY);
    // The transfer still runs: the driver refuses to select, and both operations fail at once.
    uint8_t buf[3];
    EXPECT_EQ(GI2C1_ReadAddress(0x68, &reg, 1, buf, 3), ERR_FAILED);
    EXPECT_EQ(GI2C1_WriteAddress(0x68, &reg, 1, buf, 1), ERR_FAILED);
    idle(2 * sim::kMs);
    EXPECT_EQ(takeLog().size(), 1u + 16u + 1u);
    EXPECT_TRUE(GI2C1_deviceData.dataTransmittedFlg);  // the late event came
    // The next transfer clears the stale flag before it starts: an absent chip still times out.
    rtc->set_present(false);
    EXPECT_EQ(GI2C1_WriteAddress(0x68, &reg, 1, buf, 1), ERR_BUSY);
    EXPECT_EQ(takeLog(), (Log{"S D0 nack", "P"}));
    rtc->set_present(true);
    EXPECT_EQ(GI2C1_WriteAddress(0x68, &reg, 1, buf, 1), ERR_OK);
}

TEST_F(GI2C1Bus, ReadThatTimesOutIsEndedAndLeavesTheBufferAlone) {
    uint8_t reg = 0x08;
    uint8_t data[15];
    std::memset(data, 0xEE, sizeof data);
    // The register byte is sent before the tick at 0.3 ms; the 15 bytes read (1.4 ms) are not.
    alignBeforeTick(300 * sim::kUs);
    EXPECT_EQ(GI2C1_ReadAddress(0x68, &reg, 1, data, sizeof data), ERR_BUSY);
    uint8_t seen[15];
    std::memcpy(seen, data, sizeof data);
    Log log = takeLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "P");  // the read was stopped, not left to run
    idle(3 * sim::kMs);
    // The buffer may belong to a frame that has gone: nothing more lands in it.
    EXPECT_EQ(std::memcmp(seen, data, sizeof data), 0);
    EXPECT_EQ(takeLog(), Log{});
    EXPECT_FALSE(GI2C1_deviceData.dataReceivedFlg);
    // The driver is free at once for the next transfer.
    rtc->set_register(0x08, 0x5A);
    EXPECT_EQ(GI2C1_ReadAddress(0x68, &reg, 1, data, 1), ERR_OK);
    EXPECT_EQ(data[0], 0x5A);
}

TEST_F(GI2C1Bus, ForeignUserDataChangesNothing) {
    int other = 0;
    GI2C1_deviceData.dataTransmittedFlg = FALSE;
    GI2C1_deviceData.dataReceivedFlg = FALSE;
    I2C2_OnMasterBlockSent(&other);
    I2C2_OnMasterBlockReceived(&other);
    I2C2_OnMasterBlockSent(nullptr);
    EXPECT_FALSE(GI2C1_deviceData.dataTransmittedFlg);
    EXPECT_FALSE(GI2C1_deviceData.dataReceivedFlg);
    I2C2_OnMasterBlockSent(&GI2C1_deviceData);
    EXPECT_TRUE(GI2C1_deviceData.dataTransmittedFlg);
    EXPECT_FALSE(GI2C1_deviceData.dataReceivedFlg);
    I2C2_OnMasterBlockReceived(&GI2C1_deviceData);
    EXPECT_TRUE(GI2C1_deviceData.dataReceivedFlg);
}

TEST_F(GI2C1Bus, ReadWithoutRegisterBytesGetsNoEventAndTimesOut) {
    // The driver starts nothing for a size of 0 and raises no event.
    uint8_t data[2];
    EXPECT_EQ(GI2C1_ReadAddress(0x68, nullptr, 0, data, 2), ERR_BUSY);
    EXPECT_EQ(takeLog(), Log{});
}

// The driver itself, as GI2C1 relies on it.
TEST_F(GI2C1Bus, DriverRefusesWhileBusyAndStartsNothingForSizeZero) {
    LDD_TDeviceData *h = GI2C1_deviceData.handle;
    ASSERT_NE(h, nullptr);
    uint8_t bytes[4] = {0x00, 1, 2, 3};
    EXPECT_EQ(I2C2_SelectSlaveDevice(h, LDD_I2C_ADDRTYPE_7BITS, 0x68), ERR_OK);
    EXPECT_EQ(I2C2_SelectSlaveDevice(h, LDD_I2C_ADDRTYPE_7BITS, 0x80), ERR_PARAM_ADDRESS);
    EXPECT_EQ(I2C2_SelectSlaveDevice(h, 0x01, 0x68), ERR_PARAM_ADDRESS);
    EXPECT_EQ(I2C2_MasterReceiveBlock(h, bytes, 1, LDD_I2C_NO_SEND_STOP), ERR_PARAM_MASK);

    GI2C1_deviceData.dataTransmittedFlg = FALSE;
    EXPECT_EQ(I2C2_MasterSendBlock(h, bytes, 0, LDD_I2C_SEND_STOP), ERR_OK);
    idle(sim::kMs);
    EXPECT_FALSE(GI2C1_deviceData.dataTransmittedFlg);
    EXPECT_EQ(takeLog(), Log{});

    EXPECT_EQ(I2C2_MasterSendBlock(h, bytes, 4, LDD_I2C_SEND_STOP), ERR_OK);
    sim::Nanos t0 = sim::now();
    EXPECT_EQ(I2C2_MasterSendBlock(h, bytes, 4, LDD_I2C_SEND_STOP), ERR_BUSY);
    EXPECT_EQ(I2C2_MasterReceiveBlock(h, bytes, 4, LDD_I2C_SEND_STOP), ERR_BUSY);
    EXPECT_EQ(I2C2_SelectSlaveDevice(h, LDD_I2C_ADDRTYPE_7BITS, 0x68), ERR_BUSY);
    // The event comes with the end of the fifth byte (address and four data bytes).
    idle(t0 + 5 * sim::kI2cByteNs - sim::now() - 1);
    EXPECT_FALSE(GI2C1_deviceData.dataTransmittedFlg);
    idle(1);
    EXPECT_TRUE(GI2C1_deviceData.dataTransmittedFlg);
    EXPECT_EQ(I2C2_SelectSlaveDevice(h, LDD_I2C_ADDRTYPE_7BITS, 0x68), ERR_OK);
    EXPECT_EQ(takeLog(), (Log{"S D0", "00", "01", "02", "03", "P"}));
}

TEST_F(GI2C1Bus, MissingAcknowledgeOnDataEndsWithoutEvent) {
    LDD_TDeviceData *h = GI2C1_deviceData.handle;
    uint8_t bytes[3] = {0x08, 0xAA, 0xBB};
    GI2C1_deviceData.dataTransmittedFlg = FALSE;
    ASSERT_EQ(I2C2_SelectSlaveDevice(h, LDD_I2C_ADDRTYPE_7BITS, 0x68), ERR_OK);
    ASSERT_EQ(I2C2_MasterSendBlock(h, bytes, 3, LDD_I2C_SEND_STOP), ERR_OK);
    idle(sim::kI2cByteNs + 10 * sim::kUs);
    // The model drops off the bus: the next byte is not acknowledged.
    sim::i2c1_detach_all();
    idle(sim::kMs);
    EXPECT_FALSE(GI2C1_deviceData.dataTransmittedFlg);
    EXPECT_EQ(I2C2_SelectSlaveDevice(h, LDD_I2C_ADDRTYPE_7BITS, 0x68), ERR_OK);
}

}  // namespace

namespace {

TEST_F(GI2C1Bus, DriverRefusesAHandleNotItsOwn) {
    int other = 0;
    uint8_t bytes[2] = {0x00, 0x01};
    LDD_TDeviceData *const handles[] = {&other, nullptr};
    for (LDD_TDeviceData *h : handles) {
        EXPECT_EQ(I2C2_SelectSlaveDevice(h, LDD_I2C_ADDRTYPE_7BITS, 0x68), ERR_PARAM_MASK);
        EXPECT_EQ(I2C2_MasterSendBlock(h, bytes, 2, LDD_I2C_SEND_STOP), ERR_PARAM_MASK);
        EXPECT_EQ(I2C2_MasterReceiveBlock(h, bytes, 2, LDD_I2C_SEND_STOP), ERR_PARAM_MASK);
    }
    idle(sim::kMs);
    EXPECT_EQ(takeLog(), Log{});
}

TEST_F(GI2C1Bus, ZeroLengthReceiveReleasesAHeldBus) {
    LDD_TDeviceData *h = GI2C1_deviceData.handle;
    uint8_t reg = 0x03;
    uint8_t data[2] = {0xEE, 0xEE};
    ASSERT_EQ(I2C2_SelectSlaveDevice(h, LDD_I2C_ADDRTYPE_7BITS, 0x68), ERR_OK);
    ASSERT_EQ(I2C2_MasterSendBlock(h, &reg, 1, LDD_I2C_NO_SEND_STOP), ERR_OK);
    idle(sim::kMs);
    EXPECT_EQ(takeLog(), (Log{"S D0", "03"}));
    // A receive ends with its stop even when it has nothing to read; no event, nothing stored.
    GI2C1_deviceData.dataReceivedFlg = FALSE;
    EXPECT_EQ(I2C2_MasterReceiveBlock(h, data, 0, LDD_I2C_SEND_STOP), ERR_OK);
    idle(sim::kMs);
    EXPECT_EQ(takeLog(), Log{"P"});
    EXPECT_FALSE(GI2C1_deviceData.dataReceivedFlg);
    EXPECT_EQ(data[0], 0xEE);
    // On a free bus it sends nothing, and the next transfer starts afresh.
    EXPECT_EQ(I2C2_MasterReceiveBlock(h, data, 0, LDD_I2C_SEND_STOP), ERR_OK);
    ASSERT_EQ(I2C2_MasterReceiveBlock(h, data, 1, LDD_I2C_SEND_STOP), ERR_OK);
    idle(sim::kMs);
    Log log = takeLog();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log.front(), "S D1");
    EXPECT_EQ(log.back(), "P");
}

}  // namespace
