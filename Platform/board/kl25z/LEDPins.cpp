// LED pins of the KL25Z board: PTB18 and PTB19 (on-board RGB LED's red and green), PTC8 and
// PTC9 (shield LEDs), GPIO outputs.
#include "LEDs.h"

#include "kl25z_regs.h"

namespace {

struct Pin {
    uint32_t port;
    uint32_t gpio;
    uint32_t bit;
};

constexpr Pin kPins[] = {
    {PORTB_BASE, GPIOB_BASE, 18},
    {PORTB_BASE, GPIOB_BASE, 19},
    {PORTC_BASE, GPIOC_BASE, 8},
    {PORTC_BASE, GPIOC_BASE, 9},
};

}  // namespace

void LEDPin_Init(enum LED_Pin pin) {
    const Pin &p = kPins[pin];
    SIM_SCGC5 |= SIM_SCGC5_PORTB | SIM_SCGC5_PORTC;
    GPIO_PCOR(p.gpio) = 1u << p.bit;  // level low before the pin drives
    PORT_PCR(p.port, p.bit) = PORT_PCR_MUX(1);
    GPIO_PDDR(p.gpio) |= 1u << p.bit;
}

void LEDPin_Set(enum LED_Pin pin, bool high) {
    const Pin &p = kPins[pin];
    if (high) {
        GPIO_PSOR(p.gpio) = 1u << p.bit;
    } else {
        GPIO_PCOR(p.gpio) = 1u << p.bit;
    }
}

bool LEDPin_Get(enum LED_Pin pin) {
    const Pin &p = kPins[pin];
    return (GPIO_PDOR(p.gpio) & (1u << p.bit)) != 0;
}
