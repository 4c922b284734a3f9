// AS1 on the simulated UART0: the 64-character rings the board runs, a character lost to a full
// ring flagged on the next read, the error injected on the line, and the transmit limit.
#include <gtest/gtest.h>

#include <string>

#include "AS1.h"
#include "core/clock.h"
#include "core/machine.h"
#include "scripted_line.h"
#include "sim/cpu.h"
#include "sim/uart.h"

namespace {

class As1 : public ::testing::Test {
  protected:
    void SetUp() override {
        sim::reset_machine();
        sim::set_pacing(sim::Pacing::Fast);
    }
    void TearDown() override {
        delete console;
        sim::reset_machine();
    }
    void wire(bool flowControl) {
        console = new simtest::ScriptedLine(flowControl);
        AS1_Init();
        sim::primask_set(0);
    }
    std::string output() { return console->out; }
    static std::string letters(int n) {
        std::string s;
        for (int i = 0; i < n; ++i) {
            s.push_back(static_cast<char>('0' + i % 64));
        }
        return s;
    }
    simtest::ScriptedLine *console = nullptr;
};

TEST_F(As1, SixtyFiveCharactersWithoutFlowControlLoseOneAndFlagIt) {
    wire(false);
    console->type(letters(70));
    sim::spend_ns(80 * sim::kUartCharNs);
    EXPECT_EQ(AS1_GetCharsInRxBuf(), AS1_INP_BUF_SIZE);
    std::string got;
    AS1_TComData c = 0;
    EXPECT_EQ(AS1_RecvChar(&c), ERR_COMMON);  // the flag of the ones lost, with the oldest kept
    got.push_back(static_cast<char>(c));
    while (AS1_RecvChar(&c) == ERR_OK) {
        got.push_back(static_cast<char>(c));
    }
    EXPECT_EQ(got, letters(64));
    c = 0x5A;
    EXPECT_EQ(AS1_RecvChar(&c), ERR_RXEMPTY);
    EXPECT_EQ(c, 0x5A);
    EXPECT_EQ(AS1_GetCharsInRxBuf(), 0u);
}

TEST_F(As1, WithFlowControlTheRingNeverOverflows) {
    wire(true);
    console->type(letters(200));
    std::string got;
    for (int i = 0; i < 1000 && got.size() < 200; ++i) {
        sim::spend_ns(sim::kUartCharNs * 8);
        EXPECT_LE(AS1_GetCharsInRxBuf(), AS1_INP_BUF_SIZE);
        AS1_TComData c;
        byte r;
        while ((r = AS1_RecvChar(&c)) != ERR_RXEMPTY) {
            EXPECT_EQ(r, ERR_OK);
            got.push_back(static_cast<char>(c));
        }
    }
    EXPECT_EQ(got, letters(200));
}

TEST_F(As1, LineErrorIsReportedWithTheNextCharacterOnly) {
    wire(true);
    console->line.inject_line_error();
    console->type("ab");
    sim::spend_ns(3 * sim::kUartCharNs);
    AS1_TComData c = 0;
    EXPECT_EQ(AS1_RecvChar(&c), ERR_COMMON);
    EXPECT_EQ(c, 'a');
    EXPECT_EQ(AS1_RecvChar(&c), ERR_OK);
    EXPECT_EQ(c, 'b');
}

TEST_F(As1, TransmitRingHoldsSixtyFourBehindTheLine) {
    wire(true);
    const std::string text = letters(66);
    // One character goes onto the idle line at once, 64 wait, the next is refused.
    for (int i = 0; i < 65; ++i) {
        ASSERT_EQ(AS1_SendChar(static_cast<AS1_TComData>(text[i])), ERR_OK) << i;
    }
    EXPECT_EQ(AS1_GetCharsInTxBuf(), AS1_OUT_BUF_SIZE);
    EXPECT_EQ(AS1_SendChar(static_cast<AS1_TComData>(text[65])), ERR_TXFULL);
    sim::spend_ns(70 * sim::kUartCharNs);
    EXPECT_EQ(AS1_GetCharsInTxBuf(), 0u);
    EXPECT_EQ(output(), text.substr(0, 65));
}

// The line learns that the input is drained only when the reader asks after taking the last
// character (by AS1_RecvChar or AS1_GetCharsInRxBuf), and forgets it with the next character.
TEST_F(As1, TheLineHearsOfADrainedRingOnlyWhenTheReaderAsksAfterTheLastCharacter) {
    wire(true);
    console->type("ab");
    sim::spend_ns(3 * sim::kUartCharNs);
    EXPECT_FALSE(console->line.receiver_drained());
    AS1_TComData c = 0;
    EXPECT_EQ(AS1_RecvChar(&c), ERR_OK);
    EXPECT_EQ(AS1_RecvChar(&c), ERR_OK);
    EXPECT_FALSE(console->line.receiver_drained());  // every character taken, but no ask yet
    sim::Nanos asked = sim::now();
    EXPECT_EQ(AS1_RecvChar(&c), ERR_RXEMPTY);
    EXPECT_TRUE(console->line.receiver_drained());
    const sim::Nanos at = console->line.drained_at();
    EXPECT_GE(at, asked);
    EXPECT_LE(at, sim::now());
    sim::spend_ns(sim::kUartCharNs);
    EXPECT_EQ(AS1_GetCharsInRxBuf(), 0u);
    EXPECT_EQ(console->line.drained_at(), at);  // once per drained ring
    console->type("c");
    sim::spend_ns(2 * sim::kUartCharNs);
    EXPECT_FALSE(console->line.receiver_drained());
    EXPECT_EQ(AS1_GetCharsInRxBuf(), 1u);
    EXPECT_FALSE(console->line.receiver_drained());
    EXPECT_EQ(AS1_RecvChar(&c), ERR_OK);
    EXPECT_EQ(c, 'c');
    EXPECT_EQ(AS1_GetCharsInRxBuf(), 0u);
    EXPECT_TRUE(console->line.receiver_drained());
    EXPECT_GT(console->line.drained_at(), at);
}

}  // namespace
