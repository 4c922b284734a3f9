// Buffered serial driver on UART0 (38400 baud 8N1), 64-character receive and transmit buffers.
// The buffers are shared with the UART interrupt and guarded by masking it around each update.
#ifndef AS1_H
#define AS1_H

#include "PE_Error.h"
#include "PE_Types.h"

typedef uint8_t AS1_TComData;

#define AS1_INP_BUF_SIZE 64U
#define AS1_OUT_BUF_SIZE 64U

void AS1_Init(void);
// ERR_RXEMPTY when nothing waits (*Chr untouched); else the oldest character in *Chr and ERR_OK, or
// ERR_COMMON when a reception error was flagged since the previous read.
byte AS1_RecvChar(AS1_TComData *Chr);
// ERR_TXFULL when 64 characters wait; else queued (transmission started if idle), ERR_OK.
byte AS1_SendChar(AS1_TComData Chr);
// Received characters waiting, at most AS1_INP_BUF_SIZE.
word AS1_GetCharsInRxBuf(void);
// Characters waiting to be sent.
word AS1_GetCharsInTxBuf(void);

#endif
