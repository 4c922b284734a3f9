// LED model. A change undone within a microsecond (a pin made an output at low level, then switched
// off by the LED's init) is no visible change and is not reported.
#include "devices/leds.h"

namespace sim {

namespace {
constexpr Leds::Info kInfo[Leds::kCount] = {
    {"LEDR", "heartbeat"}, {"LEDG", "shell"}, {"SD_RedLed", "card not mounted"}, {"SD_GreenLed", "card mounted"}};
constexpr Nanos kSettleNs = kUs;
}  // namespace

const Leds::Info &Leds::info(int led) { return kInfo[led]; }

void Leds::drive(int led, bool lit) {
    level_lit_[led] = lit;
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
