// UART0 of the simulated board: the line model carries characters with 10-bit timing at 38400
// baud. The board layer's interrupt handler reads and writes its data register.
#ifndef SIM_UART_H
#define SIM_UART_H

#include <cstdint>

#include "sim/time.h"

namespace sim {

constexpr Nanos kUartCharNs = 10ull * 1000000000ull / 38400ull;  // 260416 ns

// Board side (the UART's registers, as the interrupt handler sees them).
// Starts sending one character; false when the transmitter is still busy. The UART interrupt is
// raised when the character has left the line.
bool uart0_transmit(std::uint8_t ch);
bool uart0_tx_idle();
// Receive data register: true with the character when one is waiting (RDRF); error reports an
// overrun or framing error flagged with it. Reading clears RDRF.
bool uart0_receive(std::uint8_t *ch, bool *error);
// Flow control from the receiver: false while its buffer cannot take more.
void uart0_set_ready(bool ready);
// The receiver's reader asked for a character and found none: every character the line gave it
// has been taken (a piped run ends, and its monitor keys act, only after this).
void uart0_rx_drained();
// The line has heard uart0_rx_drained since it last delivered a character.
bool uart0_rx_drained_known();

}  // namespace sim

#endif
