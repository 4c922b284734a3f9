// Card slave select on PTD0: a GPIO output, low after initialisation. Low selects the card.
#include "SS2.h"

#include "kl25z_regs.h"

LDD_TDeviceData *SS2_DeviceData = nullptr;

namespace {
constexpr uint32_t kBit = 1u << 0;
uint8_t device;
}  // namespace

LDD_TDeviceData *SS2_Init(LDD_TUserData *UserDataPtr) {
    (void)UserDataPtr;
    SIM_SCGC5 |= SIM_SCGC5_PORTD;
    GPIO_PCOR(GPIOD_BASE) = kBit;
    PORT_PCR(PORTD_BASE, 0) = PORT_PCR_MUX(1);
    GPIO_PDDR(GPIOD_BASE) |= kBit;
    SS2_DeviceData = &device;
    return &device;
}

void SS2_ClrVal(LDD_TDeviceData *DeviceDataPtr) {
    (void)DeviceDataPtr;
    GPIO_PCOR(GPIOD_BASE) = kBit;
}

void SS2_SetVal(LDD_TDeviceData *DeviceDataPtr) {
    (void)DeviceDataPtr;
    GPIO_PSOR(GPIOD_BASE) = kBit;
}
