// UART0's line in both directions: 10-bit characters at 38400 baud, the receive data register
// with its overrun and error flags, and the receiver's ready line. Characters come from a source
// at the host end and leave through a sink; the board layer reaches the line through sim/uart.h.
#ifndef SIM_DEVICES_UART_LINE_H
#define SIM_DEVICES_UART_LINE_H

#include <cstdint>
#include <functional>

#include "sim/time.h"

namespace sim {

class UartLine {
  public:
    // The host end of the receive line.
    class Source {
      public:
        virtual ~Source() = default;
        // A character can be taken now (may read host input on demand).
        virtual bool ready() = 0;
        // Takes the next character for the line; false when none is ready after all.
        virtual bool take(std::uint8_t *out) = 0;
        // Something in the input waits for the receiver to drain (see receiver_drained).
        virtual bool waits_for_drain() const { return false; }
    };
    struct Options {
        bool flow_control = true;  // honour the receiver's ready line (piped input loses nothing)
    };

    UartLine(const Options &options, Source &source, std::function<void(std::uint8_t)> sink);
    UartLine(const UartLine &) = delete;
    UartLine &operator=(const UartLine &) = delete;

    // The source has a character again (new input, the end of a hold): sends it when the line
    // and the receiver allow.
    void input_changed();

    // Bus side, called through the sim/uart.h functions.
    bool transmit(std::uint8_t ch);
    bool tx_idle() const { return !tx_busy_; }
    bool receive(std::uint8_t *ch, bool *error);
    void set_ready(bool ready);
    // The receiver's reader found its buffer empty (see sim/uart.h).
    void rx_drained();

    // Every character delivered has been taken by the receiver's reader, which asked for more
    // and found none; nothing is on its way.
    bool receiver_drained() const { return drained_ && !rdrf_ && !delivery_scheduled_; }
    bool drained_known() const { return drained_; }
    // When the reader last found its buffer empty after a character.
    Nanos drained_at() const { return drained_at_; }
    // Nothing on the line in either direction, nothing waiting in the receive register.
    bool quiet() const { return !rdrf_ && !delivery_scheduled_ && !tx_busy_; }
    // When a character last crossed the line.
    Nanos last_activity() const { return last_activity_; }

    // Control side: counters, and error injection on the next delivered character.
    std::uint64_t chars_out() const { return chars_out_; }
    std::uint64_t chars_in() const { return chars_in_; }
    void inject_line_error() { inject_error_ = true; }

  private:
    // The line's events, plain calls on the line.
    static void deliver_due(void *line);
    static void transmitted_due(void *line);
    void deliver();
    void transmitted();

    Options opt_;
    Source &source_;
    std::function<void(std::uint8_t)> sink_;
    // Receive side.
    bool rdrf_ = false;
    std::uint8_t rdr_ = 0;
    bool rx_error_ = false;
    bool inject_error_ = false;
    bool ready_ = true;
    bool delivery_scheduled_ = false;
    bool drained_ = false;
    Nanos drained_at_ = 0;
    Nanos last_rx_ = 0;
    bool any_rx_ = false;
    // Transmit side.
    bool tx_busy_ = false;
    std::uint8_t tx_char_ = 0;  // on the line while tx_busy_
    Nanos last_activity_ = 0;
    std::uint64_t chars_out_ = 0;
    std::uint64_t chars_in_ = 0;
};

// The line the sim/uart.h functions reach; null when none is wired.
void set_uart_line(UartLine *line);

}  // namespace sim

#endif
