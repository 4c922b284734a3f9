// Buffered serial driver of the simulated board: two 64-character rings filled and drained by the
// UART0 interrupt, as the chip's driver does. The receiver tells the line when it can take more.
#include "AS1.h"

#include "CS1.h"
#include "sim/cpu.h"
#include "sim/uart.h"

namespace {

struct Ring {
    uint8_t buf[64];
    uint8_t head;  // next to read
    uint8_t count;
};

Ring rx;
Ring tx;
bool rxErrorFlag = false;

bool ringPut(Ring &r, uint8_t c) {
    if (r.count >= sizeof r.buf) {
        return false;
    }
    r.buf[(r.head + r.count) % sizeof r.buf] = c;
    ++r.count;
    return true;
}

uint8_t ringGet(Ring &r) {
    uint8_t c = r.buf[r.head];
    r.head = static_cast<uint8_t>((r.head + 1) % sizeof r.buf);
    --r.count;
    return c;
}

// UART0 interrupt: receive data register full, transmitter empty.
void uartIsr() {
    uint8_t c = 0;
    bool err = false;
    while (sim::uart0_receive(&c, &err)) {
        if (err) {
            rxErrorFlag = true;
        }
        if (!ringPut(rx, c)) {
            // A character arriving while 64 wait is lost.
            rxErrorFlag = true;
        }
    }
    sim::uart0_set_ready(rx.count < sizeof rx.buf);
    if (tx.count > 0 && sim::uart0_tx_idle()) {
        sim::uart0_transmit(ringGet(tx));
    }
}

}  // namespace

void AS1_Init(void) {
    rx = Ring{};
    tx = Ring{};
    rxErrorFlag = false;
    sim::irq_attach(sim::Irq::Uart0, uartIsr);
    sim::uart0_set_ready(true);
}

byte AS1_RecvChar(AS1_TComData *Chr) {
    CS1_CriticalVariable();
    CS1_EnterCritical();
    if (rx.count == 0) {
        CS1_ExitCritical();
        return ERR_RXEMPTY;
    }
    *Chr = ringGet(rx);
    byte res = ERR_OK;
    if (rxErrorFlag) {
        rxErrorFlag = false;
        res = ERR_COMMON;
    }
    sim::uart0_set_ready(true);
    CS1_ExitCritical();
    return res;
}

byte AS1_SendChar(AS1_TComData Chr) {
    CS1_CriticalVariable();
    CS1_EnterCritical();
    if (tx.count >= AS1_OUT_BUF_SIZE) {
        CS1_ExitCritical();
        return ERR_TXFULL;
    }
    if (tx.count == 0 && sim::uart0_tx_idle()) {
        sim::uart0_transmit(Chr);
    } else {
        ringPut(tx, Chr);
    }
    CS1_ExitCritical();
    return ERR_OK;
}

word AS1_GetCharsInRxBuf(void) {
    sim::board_call();
    return rx.count;
}

word AS1_GetCharsInTxBuf(void) {
    sim::board_call();
    return tx.count;
}
