// SM2 on the simulated board, as the SD driver relies on it: the handle and configuration checks,
// the armed reception filled by the bytes sent, one event per armed block, refusals while busy.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "SM2.h"
#include "core/machine.h"
#include "sim/cpu.h"
#include "sim/spi.h"

namespace {

int events = 0;
LDD_TUserData *eventUser = nullptr;

}  // namespace

// The event, here in place of the SD driver's.
void SM2_OnBlockReceived(LDD_TUserData *UserDataPtr) {
    ++events;
    eventUser = UserDataPtr;
}

namespace {

int user;

// Answers each byte with its complement and records what it was sent.
class Echo : public sim::SpiSlave {
  public:
    void select() override {}
    void deselect() override {}
    std::uint8_t exchange(std::uint8_t mosi) override {
        sent.push_back(mosi);
        return static_cast<std::uint8_t>(~mosi);
    }
    std::vector<std::uint8_t> sent;
};

class Sm2 : public ::testing::Test {
  protected:
    void SetUp() override {
        sim::reset_machine();
        sim::spi0_attach(&echo);
        events = 0;
        eventUser = nullptr;
        h = SM2_Init(&user);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(h, SM2_DeviceData);
    }
    void TearDown() override { sim::spi0_attach(nullptr); }
    Echo echo;
    LDD_TDeviceData *h = nullptr;
};

TEST_F(Sm2, WithoutAHandleEachOperationIsDisabled) {
    uint8_t buf[2] = {1, 2};
    EXPECT_EQ(SM2_ReceiveBlock(nullptr, buf, 2), ERR_DISABLED);
    EXPECT_EQ(SM2_SendBlock(nullptr, buf, 2), ERR_DISABLED);
    EXPECT_EQ(SM2_SelectConfiguration(nullptr, 1, 1), ERR_DISABLED);
    EXPECT_TRUE(echo.sent.empty());
    EXPECT_EQ(SM2_GetClockHz(), 375000u);
}

TEST_F(Sm2, TwoConfigurationsAndNoThird) {
    const struct {
        uint8_t set;
        LDD_TError result;
        uint32_t hz;
    } cases[] = {
        {1, ERR_OK, 12000000u}, {2, ERR_PARAM_MASK, 12000000u}, {0, ERR_OK, 375000u}, {255, ERR_PARAM_MASK, 375000u}};
    for (const auto &c : cases) {
        EXPECT_EQ(SM2_SelectConfiguration(h, c.set, c.set), c.result) << int(c.set);
        EXPECT_EQ(SM2_GetClockHz(), c.hz) << int(c.set);
    }
}

TEST_F(Sm2, ArmedBlockFillsFromTheBytesSentWithOneEvent) {
    uint8_t in[4] = {};
    uint8_t out[6] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
    ASSERT_EQ(SM2_ReceiveBlock(h, in, 4), ERR_OK);
    ASSERT_EQ(SM2_SendBlock(h, out, 2), ERR_OK);
    // Half full: still receiving, so a new reception or another clock is refused.
    EXPECT_EQ(events, 0);
    EXPECT_EQ(SM2_ReceiveBlock(h, in, 4), ERR_BUSY);
    EXPECT_EQ(SM2_SelectConfiguration(h, 1, 1), ERR_BUSY);
    ASSERT_EQ(SM2_SendBlock(h, out + 2, 4), ERR_OK);
    EXPECT_EQ(events, 1);
    EXPECT_EQ(eventUser, &user);
    EXPECT_EQ(in[0], 0xEF);
    EXPECT_EQ(in[3], 0xBF);
    // The bytes past the armed block went out and their answers were dropped.
    EXPECT_EQ(echo.sent, (std::vector<std::uint8_t>{0x10, 0x20, 0x30, 0x40, 0x50, 0x60}));
    EXPECT_EQ(SM2_SendBlock(h, out, 1), ERR_OK);
    EXPECT_EQ(events, 1);
    EXPECT_EQ(SM2_SelectConfiguration(h, 1, 1), ERR_OK);
    EXPECT_EQ(SM2_ReceiveBlock(h, in, 1), ERR_OK);
}

TEST_F(Sm2, EmptyBlockSendsNothing) {
    uint8_t in[1] = {0xAA};
    ASSERT_EQ(SM2_ReceiveBlock(h, in, 1), ERR_OK);
    EXPECT_EQ(SM2_SendBlock(h, in, 0), ERR_OK);
    EXPECT_TRUE(echo.sent.empty());
    EXPECT_EQ(events, 0);
    EXPECT_EQ(in[0], 0xAA);
}

}  // namespace
