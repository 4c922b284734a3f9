// AS1's board half on the simulated UART0: the interrupt hands each received character to the
// driver and feeds the idle transmitter from it; the receiver tells the line when the ring can
// take more.
#include "AS1_port.h"

#include "sim/cpu.h"
#include "sim/uart.h"

namespace {

void sendIfIdle() {
    uint8_t c;
    if (sim::uart0_tx_idle() && as1::takeToSend(&c)) {
        sim::uart0_transmit(c);
    }
}

// UART0 interrupt: receive data register full, transmitter empty.
void uartIsr() {
    uint8_t c = 0;
    bool err = false;
    while (sim::uart0_receive(&c, &err)) {
        if (err) {
            as1::lineError();
        }
        as1::received(c);
    }
    sim::uart0_set_ready(as1::rxHasRoom());
    sendIfIdle();
}

}  // namespace

void AS1_PortInit(void) {
    sim::irq_attach(sim::Irq::Uart0, uartIsr);
    sim::uart0_set_ready(true);
}

void AS1_PortTxQueued(void) { sendIfIdle(); }

void AS1_PortRxTaken(void) { sim::uart0_set_ready(true); }

void AS1_PortRxDrained(void) { sim::uart0_rx_drained(); }
