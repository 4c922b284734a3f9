// I2C master on I2C1, 100 kHz, interrupt driven, with block-sent and block-received events.
#ifndef I2C2_H
#define I2C2_H

#include "PE_Error.h"
#include "PE_Types.h"

typedef uint8_t LDD_I2C_TAddrType;
typedef uint16_t LDD_I2C_TAddr;
typedef uint16_t LDD_I2C_TSize;
typedef uint8_t LDD_I2C_TSendStop;

#define LDD_I2C_ADDRTYPE_7BITS 0x00U
#define LDD_I2C_SEND_STOP 0x00U
#define LDD_I2C_NO_SEND_STOP 0x01U

// The driver's handle, or null on failure; enables the peripheral and its interrupt. Events are
// called with UserDataPtr.
LDD_TDeviceData *I2C2_Init(LDD_TUserData *UserDataPtr);
// ERR_OK; ERR_BUSY while a transfer runs; ERR_PARAM_ADDRESS above 127 or an unknown address type.
LDD_TError I2C2_SelectSlaveDevice(LDD_TDeviceData *DeviceDataPtr, LDD_I2C_TAddrType AddrType, LDD_I2C_TAddr Addr);
// ERR_OK when started (Size 0: no transfer, no event); ERR_BUSY while another runs or the bus is busy.
LDD_TError I2C2_MasterSendBlock(LDD_TDeviceData *DeviceDataPtr, LDD_TData *BufferPtr, LDD_I2C_TSize Size,
                                LDD_I2C_TSendStop SendStop);
// ERR_OK when started; ERR_BUSY; ERR_PARAM_MASK for LDD_I2C_NO_SEND_STOP.
LDD_TError I2C2_MasterReceiveBlock(LDD_TDeviceData *DeviceDataPtr, LDD_TData *BufferPtr, LDD_I2C_TSize Size,
                                   LDD_I2C_TSendStop SendStop);

// Ends the transfer under way, if any, without its event: the bus is stopped and the buffer is
// not touched again. For a caller whose wait ran out, so a late byte never lands in a buffer it
// no longer owns. ERR_OK; ERR_PARAM_MASK for a foreign handle.
LDD_TError I2C2_CancelBlock(LDD_TDeviceData *DeviceDataPtr);

// Events, from the I2C interrupt, implemented by the user. Not called after a missing acknowledge.
void I2C2_OnMasterBlockSent(LDD_TUserData *UserDataPtr);
void I2C2_OnMasterBlockReceived(LDD_TUserData *UserDataPtr);

#endif
