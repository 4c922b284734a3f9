// Card slave select SS2 (PTD0) of the simulated board: the pin level, and the chip-select line of
// the simulator's SPI0 bus.
#include "SS2.h"

#include "sim/cpu.h"
#include "sim/gpio.h"
#include "sim/spi.h"

namespace {

int ss2_device;

void Drive(bool high) {
    sim::board_call();
    sim::gpio_write(sim::Port::D, 0, high);
    sim::spi0_chip_select(!high);
}

}  // namespace

LDD_TDeviceData *SS2_DeviceData = nullptr;

LDD_TDeviceData *SS2_Init(LDD_TUserData *UserDataPtr) {
    (void)UserDataPtr;
    Drive(false);  // low after reset
    SS2_DeviceData = &ss2_device;
    return SS2_DeviceData;
}

void SS2_ClrVal(LDD_TDeviceData *DeviceDataPtr) {
    (void)DeviceDataPtr;
    Drive(false);
}

void SS2_SetVal(LDD_TDeviceData *DeviceDataPtr) {
    (void)DeviceDataPtr;
    Drive(true);
}
