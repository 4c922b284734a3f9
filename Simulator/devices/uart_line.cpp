// UART0 line model. With flow control a character waits for the receiver's ready line and an
// empty data register, so a scripted session loses nothing and runs the same every time; without
// it characters arrive as they are typed and may overrun.
#include "devices/uart_line.h"

#include "core/wire_watch.h"
#include "sim/cpu.h"
#include "sim/uart.h"

namespace sim {
namespace {
UartLine *g_line = nullptr;
}  // namespace

void set_uart_line(UartLine *line) { g_line = line; }

bool uart0_transmit(std::uint8_t ch) {
    bool taken = g_line == nullptr || g_line->transmit(ch);
    if (taken) {
        if (WireWatch *w = wire_watch()) {
            w->uart_tx(ch);
        }
    }
    return taken;
}
bool uart0_tx_idle() { return g_line == nullptr || g_line->tx_idle(); }
bool uart0_receive(std::uint8_t *ch, bool *error) { return g_line != nullptr && g_line->receive(ch, error); }
void uart0_set_ready(bool ready) {
    if (g_line != nullptr) {
        g_line->set_ready(ready);
    }
}
void uart0_rx_drained() {
    if (g_line != nullptr) {
        g_line->rx_drained();
    }
}
bool uart0_rx_drained_known() { return g_line != nullptr && g_line->drained_known(); }

UartLine::UartLine(const Options &options, Source &source, std::function<void(std::uint8_t)> sink)
    : opt_(options), source_(source), sink_(std::move(sink)) {}

void UartLine::input_changed() {
    if (delivery_scheduled_) {
        return;
    }
    if (opt_.flow_control && (rdrf_ || !ready_)) {
        return;
    }
    if (!source_.ready()) {
        return;
    }
    Nanos at = any_rx_ && last_rx_ + kUartCharNs > now() ? last_rx_ + kUartCharNs : now();
    delivery_scheduled_ = true;
    schedule_call_at(at, deliver_due, this);
}

void UartLine::deliver_due(void *line) { static_cast<UartLine *>(line)->deliver(); }

void UartLine::deliver() {
    delivery_scheduled_ = false;
    // The receiver may have lowered its ready line since this character was scheduled (its
    // buffer filled with the one before); the character then waits for the line to rise again.
    if (opt_.flow_control && (rdrf_ || !ready_)) {
        return;
    }
    std::uint8_t b = 0;
    if (!source_.take(&b)) {
        return;
    }
    if (WireWatch *w = wire_watch()) {
        w->uart_rx(b);
    }
    last_rx_ = now();
    any_rx_ = true;
    drained_ = false;
    last_activity_ = now();
    ++chars_in_;
    if (rdrf_) {
        // Overrun: the character in the register was not read in time; the new one is lost.
        rx_error_ = true;
    } else {
        rdr_ = b;
        rdrf_ = true;
        if (inject_error_) {
            rx_error_ = true;
            inject_error_ = false;
        }
    }
    irq_set_pending(Irq::Uart0);
    if (!opt_.flow_control) {
        input_changed();
    }
}

bool UartLine::receive(std::uint8_t *ch, bool *error) {
    if (!rdrf_) {
        return false;
    }
    *ch = rdr_;
    *error = rx_error_;
    rx_error_ = false;
    rdrf_ = false;
    input_changed();
    return true;
}

void UartLine::set_ready(bool ready) {
    bool was = ready_;
    ready_ = ready;
    if (ready && !was) {
        input_changed();
    }
}

void UartLine::rx_drained() {
    if (drained_) {
        return;
    }
    drained_ = true;
    drained_at_ = now();
    // What waits for this goes on from the event loop, not from inside the receiver's call.
    if (source_.waits_for_drain()) {
        schedule_in(0, [this] { input_changed(); });
    }
}

bool UartLine::transmit(std::uint8_t ch) {
    if (tx_busy_) {
        return false;
    }
    tx_busy_ = true;
    tx_char_ = ch;
    schedule_call_in(kUartCharNs, transmitted_due, this);
    return true;
}

void UartLine::transmitted_due(void *line) { static_cast<UartLine *>(line)->transmitted(); }

// The character has left the line: the transmitter is free again.
void UartLine::transmitted() {
    tx_busy_ = false;
    ++chars_out_;
    sink_(tx_char_);
    last_activity_ = now();
    irq_set_pending(Irq::Uart0);
}

}  // namespace sim
