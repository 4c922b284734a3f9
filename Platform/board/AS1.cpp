// Buffered serial driver AS1, the part the boards share: two 64-character rings, filled and
// drained by the UART interrupt of the board half (AS1_port.h), and the reception-error flag. The
// task side changes them only inside a critical section.
#include "AS1.h"

#include "AS1_port.h"
#include "CS1.h"
#include "board_ring.h"

board::ByteRing<AS1_INP_BUF_SIZE> as1::rx;
board::ByteRing<AS1_OUT_BUF_SIZE> as1::tx;
volatile bool as1::rxErrorFlag = false;

namespace {

using as1::rx;
using as1::rxErrorFlag;
using as1::tx;

template <uint16_t N>
word lockedCount(const board::ByteRing<N> &r) {
    CS1_CriticalVariable();
    CS1_EnterCritical();
    const word n = board::ringCount(r);
    CS1_ExitCritical();
    return n;
}

// The task side asked for a character and found none (driver locked): every character received
// has been taken. The board half hears of it once per drained ring.
void rxAskedEmpty() {
    if (board::ringMarkAskedEmpty(rx)) {
        AS1_PortRxDrained();
    }
}

}  // namespace

void AS1_Init(void) {
    board::ringReset(rx);
    board::ringReset(tx);
    rxErrorFlag = false;
    AS1_PortInit();
}

byte AS1_RecvChar(AS1_TComData *Chr) {
    CS1_CriticalVariable();
    CS1_EnterCritical();
    uint8_t c;
    if (!board::ringGet(rx, &c)) {
        rxAskedEmpty();
        CS1_ExitCritical();
        return ERR_RXEMPTY;
    }
    *Chr = c;
    byte res = ERR_OK;
    if (rxErrorFlag) {
        rxErrorFlag = false;
        res = ERR_COMMON;
    }
    AS1_PortRxTaken();
    CS1_ExitCritical();
    return res;
}

byte AS1_SendChar(AS1_TComData Chr) {
    CS1_CriticalVariable();
    CS1_EnterCritical();
    if (!board::ringPut(tx, Chr)) {
        CS1_ExitCritical();
        return ERR_TXFULL;
    }
    AS1_PortTxQueued();
    CS1_ExitCritical();
    return ERR_OK;
}

word AS1_GetCharsInRxBuf(void) {
    CS1_CriticalVariable();
    CS1_EnterCritical();
    const word n = board::ringCount(rx);
    if (n == 0) {
        rxAskedEmpty();
    }
    CS1_ExitCritical();
    return n;
}

word AS1_GetCharsInTxBuf(void) { return lockedCount(tx); }
