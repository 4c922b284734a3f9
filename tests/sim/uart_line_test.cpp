// UART0's line model on its own: 10-bit character times, flow control by the receive register
// and the ready line, overrun without flow control, and the transmitter's busy time.
#include <gtest/gtest.h>

#include <string>

#include "core/machine.h"
#include "scripted_line.h"
#include "sim/cpu.h"
#include "sim/time.h"
#include "sim/uart.h"

namespace {

// A fresh machine with a scripted line on UART0.
struct Line : simtest::ScriptedLine {
    explicit Line(bool flow_control) : ScriptedLine(flow_control) { sim::reset_machine(); }
    // Spends time until virtual time t.
    void run_to(sim::Nanos t) { sim::spend_ns(t - sim::now()); }
};

TEST(UartLine, FlowControlWaitsForTheRegisterAndTheReadyLine) {
    Line l(true);
    l.type("abc");
    l.run_to(1);
    std::uint8_t ch = 0;
    bool error = true;
    ASSERT_TRUE(sim::uart0_receive(&ch, &error));
    EXPECT_EQ(ch, 'a');
    EXPECT_FALSE(error);
    // The next character follows one character time after the first started.
    l.run_to(sim::kUartCharNs - 1);
    EXPECT_FALSE(sim::uart0_receive(&ch, &error));
    l.run_to(sim::kUartCharNs);
    ASSERT_TRUE(sim::uart0_receive(&ch, &error));
    EXPECT_EQ(ch, 'b');
    // Ready line low: the third waits however long, and comes when it rises.
    sim::uart0_set_ready(false);
    l.run_to(10 * sim::kUartCharNs);
    EXPECT_FALSE(sim::uart0_receive(&ch, &error));
    sim::uart0_set_ready(true);
    l.run_to(10 * sim::kUartCharNs + 1);
    ASSERT_TRUE(sim::uart0_receive(&ch, &error));
    EXPECT_EQ(ch, 'c');
    EXPECT_FALSE(error);
    EXPECT_EQ(l.line.chars_in(), 3u);
    EXPECT_TRUE(l.line.quiet());
}

TEST(UartLine, WithoutFlowControlAnUnreadCharacterIsOverrun) {
    Line l(false);
    l.type("ab");
    l.run_to(2 * sim::kUartCharNs);
    std::uint8_t ch = 0;
    bool error = false;
    ASSERT_TRUE(sim::uart0_receive(&ch, &error));
    EXPECT_EQ(ch, 'a');  // the register keeps the first; the second is lost
    EXPECT_TRUE(error);
    EXPECT_FALSE(sim::uart0_receive(&ch, &error));
    EXPECT_EQ(l.line.chars_in(), 2u);
}

TEST(UartLine, AnInjectedErrorFlagsTheNextCharacterOnly) {
    Line l(true);
    l.line.inject_line_error();
    l.type("ab");
    l.run_to(1);
    std::uint8_t ch = 0;
    bool error = false;
    ASSERT_TRUE(sim::uart0_receive(&ch, &error));
    EXPECT_TRUE(error);
    l.run_to(sim::kUartCharNs + 1);
    ASSERT_TRUE(sim::uart0_receive(&ch, &error));
    EXPECT_EQ(ch, 'b');
    EXPECT_FALSE(error);
}

TEST(UartLine, TransmitterIsBusyForOneCharacterTime) {
    Line l(true);
    EXPECT_TRUE(sim::uart0_tx_idle());
    EXPECT_TRUE(sim::uart0_transmit('x'));
    EXPECT_FALSE(sim::uart0_transmit('y'));
    EXPECT_FALSE(sim::uart0_tx_idle());
    l.run_to(sim::kUartCharNs - 1);
    EXPECT_EQ(l.out, "");
    l.run_to(sim::kUartCharNs);
    EXPECT_EQ(l.out, "x");
    EXPECT_TRUE(sim::uart0_tx_idle());
    EXPECT_EQ(l.line.last_activity(), sim::kUartCharNs);
    EXPECT_EQ(l.line.chars_out(), 1u);
}

}  // namespace
