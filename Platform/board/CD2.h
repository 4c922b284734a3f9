// Card-detect input on PTD5: reads 1 while a card is in the socket.
#ifndef CD2_H
#define CD2_H

#include "PE_Types.h"

extern LDD_TDeviceData *CD2_DeviceData;

LDD_TDeviceData *CD2_Init(LDD_TUserData *UserDataPtr);
bool CD2_GetVal(LDD_TDeviceData *DeviceDataPtr);

#endif
