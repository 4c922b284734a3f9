// Card slave select on PTD0, an output pin, low after reset. Low selects the card.
#ifndef SS2_H
#define SS2_H

#include "PE_Types.h"

extern LDD_TDeviceData *SS2_DeviceData;

LDD_TDeviceData *SS2_Init(LDD_TUserData *UserDataPtr);
void SS2_ClrVal(LDD_TDeviceData *DeviceDataPtr);
void SS2_SetVal(LDD_TDeviceData *DeviceDataPtr);

#endif
