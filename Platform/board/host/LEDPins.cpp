// LED pins of the simulated board: PTB18, PTB19, PTC8, PTC9.
#include "LEDs.h"

#include "sim/cpu.h"
#include "sim/gpio.h"

namespace {
struct Pin {
    sim::Port port;
    int bit;
};
constexpr Pin kPins[] = {{sim::Port::B, 18}, {sim::Port::B, 19}, {sim::Port::C, 8}, {sim::Port::C, 9}};
bool levels[4];
}  // namespace

void LEDPin_Init(enum LED_Pin pin) {
    // An output at level low.
    LEDPin_Set(pin, false);
}

void LEDPin_Set(enum LED_Pin pin, bool high) {
    sim::board_call();
    levels[pin] = high;
    sim::gpio_write(kPins[pin].port, kPins[pin].bit, high);
}

bool LEDPin_Get(enum LED_Pin pin) { return levels[pin]; }
