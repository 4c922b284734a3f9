// GI2C1: register-style access to devices on the I2C bus, as blocking calls over the
// interrupt-driven master driver I2C2. Every wait is bounded by a TMOUT1 counter. Not reentrant:
// one task only (the shell task).
#ifndef GI2C1_H
#define GI2C1_H

#include <stdint.h>

#include "I2C2.h"
#include "PE_Error.h"
#include "PE_Types.h"
#include "TMOUT1.h"

#define GI2C1_WRITE_BUFFER_SIZE 16U
#define GI2C1_TIMEOUT_US 250U
// Ticks allowed for a transfer of n bytes: 250 us per byte in whole ticks, at least one.
#define GI2C1_TIMEOUT_TICKS(n)                                                            \
    ((((uint32_t)GI2C1_TIMEOUT_US * (uint32_t)(n)) / 1000U / TMOUT1_TICK_PERIOD_MS) == 0U \
         ? 1U                                                                             \
         : (((uint32_t)GI2C1_TIMEOUT_US * (uint32_t)(n)) / 1000U / TMOUT1_TICK_PERIOD_MS))

typedef struct {
    volatile bool dataReceivedFlg;     // set by the block-received event
    volatile bool dataTransmittedFlg;  // set by the block-sent event
    LDD_TDeviceData *handle;           // the driver's handle; null until GI2C1_Init
} GI2C1_TDataState;

// Initialises the driver with &GI2C1_deviceData as its user data. Does not return when the driver
// gives no handle (the system stops during initialisation).
void GI2C1_Init(void);
// ERR_OK, or ERR_FAILED when the driver refuses the address (busy, or above 127).
uint8_t GI2C1_SelectSlave(uint8_t i2cAddr);
// Ends a transaction: ERR_OK.
uint8_t GI2C1_UnselectSlave(void);
// Writes memAddrSize register-address bytes, then reads dataSize bytes after a repeated start.
// ERR_OK; ERR_FAILED (not selectable); ERR_QFULL (no timeout counter free); ERR_BUSY (a
// transfer did not complete in time, e.g. no acknowledge); or the driver's refusal code (ERR_BUSY,
// ERR_PARAM_MASK).
uint8_t GI2C1_ReadAddress(uint8_t i2cAddr, uint8_t *memAddr, uint8_t memAddrSize, uint8_t *data, uint16_t dataSize);
// Writes the address bytes and the data bytes as one transfer. The results of
// GI2C1_ReadAddress, and ERR_FAILED when memAddrSize + dataSize exceeds 16 (nothing sent).
uint8_t GI2C1_WriteAddress(uint8_t i2cAddr, uint8_t *memAddr, uint8_t memAddrSize, uint8_t *data, uint16_t dataSize);

// The component's state; its address is the user data the driver hands back to the events.
extern GI2C1_TDataState GI2C1_deviceData;

#endif
