// An observer of the board's wires (a logic-analyzer trace): the buses and pins report what they
// carry, in bytes and levels, only while one is set, so an untraced run pays one branch per call.
// Times are the virtual time of the call unless a byte says otherwise.
#ifndef SIM_CORE_WIRE_WATCH_H
#define SIM_CORE_WIRE_WATCH_H

#include <cstdint>

#include "sim/gpio.h"
#include "sim/time.h"

namespace sim {

class WireWatch {
  public:
    virtual ~WireWatch() = default;
    // SPI0: the card's select line, and one byte each way in 8 clocks at clock_hz (0: unknown).
    virtual void spi_select(bool low) = 0;
    virtual void spi_byte(std::uint8_t mosi, std::uint8_t miso, std::uint32_t clock_hz) = 0;
    // I2C1: each byte's 9 clocks began at start and last byte_ns (start 0: unknown, now).
    // acked is the level of the ninth bit pulled low by the receiver (slave on writes, master on
    // reads).
    virtual void i2c_address(std::uint8_t addr7, bool read, bool acked, Nanos start, Nanos byte_ns) = 0;
    virtual void i2c_data(std::uint8_t byte, bool acked, Nanos start, Nanos byte_ns) = 0;
    virtual void i2c_stop() = 0;
    // UART0: a character starts on the transmit line now; a character's stop bit on the receive
    // line ends now.
    virtual void uart_tx(std::uint8_t ch) = 0;
    virtual void uart_rx(std::uint8_t ch) = 0;
    // A port pin written by the board or driven by a model.
    virtual void pin(Port port, int pin, bool high) = 0;
};

namespace detail {
extern WireWatch *g_wire_watch;
// The SPI bus's straight path (sim/spi.h) follows the observer (core/spi_bus.cpp).
void spi0_refresh_direct();
}  // namespace detail
inline WireWatch *wire_watch() { return detail::g_wire_watch; }
void set_wire_watch(WireWatch *watch);

}  // namespace sim

#endif
