// The two halves of AS1. AS1.cpp, the same on every board, keeps the rings, the error flag and the
// lock; the board half only moves characters between its UART and the rings, through the steps
// below.
#ifndef AS1_PORT_H
#define AS1_PORT_H

#include "AS1.h"
#include "board_ring.h"

// Board half, called by the driver.
// The UART at 38400 baud 8N1, receiver on, its interrupt enabled (taken once interrupts are
// unmasked). The rings are already empty.
void AS1_PortInit(void);
// A character was queued for sending (driver locked): get the transmitter to take it, now if it is
// idle or from its interrupt later.
void AS1_PortTxQueued(void);
// A received character was taken from the ring (driver locked): there is room again.
void AS1_PortRxTaken(void);
// The task side asked for a character and found the ring empty, the first time since the last
// character came in (driver locked): a script feeding the line may go on.
void AS1_PortRxDrained(void);

// The driver's state and its per-character steps, for the board half's UART interrupt. Inline,
// since they run once per character.
namespace as1 {

// kl25z-emu paces piped input by the fill level and asked-empty mark of rx, found through
// AS1_RxRingView.
extern board::ByteRing<AS1_INP_BUF_SIZE> rx;
extern board::ByteRing<AS1_OUT_BUF_SIZE> tx;
extern volatile bool rxErrorFlag;

// A reception error (overrun, noise, framing, parity): the next AS1_RecvChar reports ERR_COMMON.
inline void lineError() { rxErrorFlag = true; }

// A received character; one that finds the ring full is lost, and flagged as an error.
inline void received(uint8_t c) {
    if (!board::ringPut(rx, c)) {
        // A character arriving while 64 wait is lost.
        rxErrorFlag = true;
    }
}

// The next character to send into *c; false (*c untouched) when none waits.
inline bool takeToSend(uint8_t *c) { return board::ringGet(tx, c); }

// False while the receive ring is full.
inline bool rxHasRoom() { return board::ringCount(rx) < AS1_INP_BUF_SIZE; }

}  // namespace as1

#endif
