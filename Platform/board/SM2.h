// SPI master on SPI0 (PTD1 clock, PTD2 MOSI, PTD3 MISO), mode 0, MSB first. Configuration 0 clocks
// at bus/64 (375 kHz), configuration 1 at bus/2 (12 MHz).
#ifndef SM2_H
#define SM2_H

#include "PE_Error.h"
#include "PE_Types.h"

extern LDD_TDeviceData *SM2_DeviceData;

LDD_TDeviceData *SM2_Init(LDD_TUserData *UserDataPtr);
// Arms reception of Size bytes; returns at once. ERR_BUSY while a block runs, ERR_DISABLED.
LDD_TError SM2_ReceiveBlock(LDD_TDeviceData *DeviceDataPtr, LDD_TData *BufferPtr, uint16_t Size);
// Starts sending Size bytes; every byte sent clocks one in. ERR_BUSY, ERR_DISABLED.
LDD_TError SM2_SendBlock(LDD_TDeviceData *DeviceDataPtr, LDD_TData *BufferPtr, uint16_t Size);
// Selects configuration AttributeSet (0 or 1); ChipSelect has no effect. ERR_BUSY, ERR_DISABLED,
// ERR_PARAM_MASK for an unknown configuration.
LDD_TError SM2_SelectConfiguration(LDD_TDeviceData *DeviceDataPtr, uint8_t ChipSelect, uint8_t AttributeSet);
// The clock of the selected configuration, in Hz.
uint32_t SM2_GetClockHz(void);

// Event, from the SPI interrupt, after the last armed byte was stored. Implemented by the user.
void SM2_OnBlockReceived(LDD_TUserData *UserDataPtr);

#endif
