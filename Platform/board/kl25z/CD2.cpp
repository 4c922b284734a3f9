// Card-detect input on PTD5, a GPIO input with the pull-down enabled, so an open switch (no
// card) reads 0 and a card in the socket, which closes the switch to the supply, reads 1.
#include "CD2.h"

#include "kl25z_regs.h"

LDD_TDeviceData *CD2_DeviceData = nullptr;

namespace {
constexpr uint32_t kBit = 1u << 5;
uint8_t device;
}  // namespace

LDD_TDeviceData *CD2_Init(LDD_TUserData *UserDataPtr) {
    (void)UserDataPtr;
    SIM_SCGC5 |= SIM_SCGC5_PORTD;
    PORT_PCR(PORTD_BASE, 5) = PORT_PCR_MUX(1) | PORT_PCR_PE;
    GPIO_PDDR(GPIOD_BASE) &= ~kBit;
    return &device;
}

bool CD2_GetVal(LDD_TDeviceData *DeviceDataPtr) {
    (void)DeviceDataPtr;
    return (GPIO_PDIR(GPIOD_BASE) & kBit) != 0;
}
