// LED model. A change undone within a microsecond (a pin made an output at low level, then switched
// off by the LED's init) is no visible change and is not reported.
#include "devices/leds.h"

#include "sim/gpio.h"

namespace sim {

namespace {
constexpr Leds::Info kInfo[Leds::kCount] = {
    {"LEDR", "heartbeat"}, {"LEDG", "shell"}, {"SD_RedLed", "card not mounted"}, {"SD_GreenLed", "card mounted"}};
struct PinMap {
    Port port;
    int pin;
    bool lit_when_high;
};
constexpr PinMap kPins[Leds::kCount] = {{Port::B, 18, false}, {Port::B, 19, false}, {Port::C, 8, true}, {Port::C, 9, true}};
constexpr Nanos kSettleNs = kUs;
}  // namespace

const Leds::Info &Leds::info(int led) { return kInfo[led]; }

Leds::Leds() {
    gpio_watch([this](Port port, int pin, bool high) {
        for (int i = 0; i < kCount; ++i) {
            if (kPins[i].port == port && kPins[i].pin == pin) {
                pin_changed(i, high);
            }
        }
    });
}

void Leds::pin_changed(int led, bool high) {
    level_lit_[led] = (high == kPins[led].lit_when_high);
    if (!pending_[led]) {
        pending_[led] = true;
        changed_at_[led] = now();
        schedule_in(kSettleNs, [this, led] { report(led); });
    }
}

void Leds::report(int led) {
    pending_[led] = false;
    if (level_lit_[led] == reported_[led]) {
        return;
    }
    reported_[led] = level_lit_[led];
    ++changes_[led];
    if (trace_ != nullptr) {
        Nanos t = changed_at_[led];
        std::fprintf(trace_, "t=%llu.%03llu %s %s\n", static_cast<unsigned long long>(t / kMs),
                     static_cast<unsigned long long>((t % kMs) / kUs), kInfo[led].name, reported_[led] ? "on" : "off");
    }
    if (listener_) {
        listener_(led, reported_[led]);
    }
}

std::string Leds::describe() const {
    std::string s;
    for (int i = 0; i < kCount; ++i) {
        s += kInfo[i].name;
        s += reported_[i] ? " on" : " off";
        s += " (";
        s += kInfo[i].role;
        s += ")";
        s += i + 1 < kCount ? ", " : "\n";
    }
    return s;
}

}  // namespace sim
