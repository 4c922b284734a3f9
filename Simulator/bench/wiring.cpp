// The board's wiring of the device models.
#include "bench/wiring.h"

#include "sim/gpio.h"
#include "sim/i2c.h"
#include "sim/spi.h"

namespace sim {
namespace {

struct LedPin {
    Port port;
    int pin;
    bool lit_when_high;
};
// The index is the LED number passed to Leds::drive, and the VCD trace's LED signals count through
// led_pin in this same order.
constexpr LedPin kLedPins[Leds::kCount] = {
    {Port::B, 18, false}, {Port::B, 19, false}, {Port::C, 8, true}, {Port::C, 9, true}};

constexpr Port kCardDetectPort = Port::D;
constexpr int kCardDetectPin = 5;

}  // namespace

void wire_leds(Leds &leds) {
    // The callback holds leds by reference, so leds must outlive the watch.
    gpio_watch([&leds](Port port, int pin, bool high) {
        for (int i = 0; i < Leds::kCount; ++i) {
            if (kLedPins[i].port == port && kLedPins[i].pin == pin) {
                // PTB18 going low gives false == false, so lit; PTC8 going low gives false ==
                // true, so dark.
                leds.drive(i, high == kLedPins[i].lit_when_high);
            }
        }
    });
}

SdCard::Socket card_socket() {
    return [](SdCard *card) {
        spi0_attach(card);
        // A null card drives the detect pin low.
        gpio_drive(kCardDetectPort, kCardDetectPin, card != nullptr);
    };
}

// The index is not checked: led must be from 0 to Leds::kCount - 1.
BoardPin led_pin(int led) { return {kLedPins[led].port, kLedPins[led].pin}; }
BoardPin card_detect_pin() { return {kCardDetectPort, kCardDetectPin}; }

void wire_rtc(Ds1307 &rtc) {
    i2c1_attach(&rtc);
    rtc.power_up();
}

}  // namespace sim
