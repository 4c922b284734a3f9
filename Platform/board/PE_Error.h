// The board's shared error codes (one byte).
#ifndef PE_ERROR_H
#define PE_ERROR_H

// Byte-sized results that the board's drivers return, with zero meaning success, so callers can
// compare against ERR_OK.
#define ERR_OK 0U
#define ERR_SPEED 1U
#define ERR_RANGE 2U
#define ERR_VALUE 3U
#define ERR_OVERFLOW 4U
#define ERR_MATH 5U
#define ERR_ENABLED 6U
#define ERR_DISABLED 7U
#define ERR_BUSY 8U
#define ERR_NOTAVAIL 9U
#define ERR_RXEMPTY 10U
#define ERR_TXFULL 11U
#define ERR_BUSOFF 12U
#define ERR_OVERRUN 13U
#define ERR_FRAMING 14U
#define ERR_PARITY 15U
#define ERR_NOISE 16U
#define ERR_IDLE 17U
#define ERR_FAULT 18U
#define ERR_BREAK 19U
#define ERR_CRC 20U
#define ERR_ARBITR 21U
#define ERR_PROTECT 22U
#define ERR_UNDERFLOW 23U
#define ERR_UNDERRUN 24U
#define ERR_COMMON 25U
#define ERR_LINSYNC 26U
#define ERR_FAILED 27U
#define ERR_QFULL 28U
// These two have bit 7 set, apart from the run 0 to 28; SM2 returns this one for an AttributeSet
// above 1.
#define ERR_PARAM_MASK 0x80U
#define ERR_PARAM_ADDRESS 0x86U

#endif
