// Card-detect input of the simulated board (PTD5), driven by the card socket model.
#include "CD2.h"

#include "sim/cpu.h"
#include "sim/gpio.h"

LDD_TDeviceData *CD2_DeviceData = nullptr;

LDD_TDeviceData *CD2_Init(LDD_TUserData *UserDataPtr) {
    static int device;
    (void)UserDataPtr;
    return &device;
}

bool CD2_GetVal(LDD_TDeviceData *DeviceDataPtr) {
    (void)DeviceDataPtr;
    sim::board_call();
    return sim::gpio_read(sim::Port::D, 5);
}
