// The board's four LEDs: LEDR and LEDG on the evaluation board, SD_RedLed and SD_GreenLed on the
// shield. The bench wires each to its port pin (bench/wiring).
#ifndef SIM_DEVICES_LEDS_H
#define SIM_DEVICES_LEDS_H

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "sim/time.h"

namespace sim {

class Leds {
  public:
    static constexpr int kCount = 4;
    struct Info {
        const char *name;  // as in the trace: LEDR, LEDG, SD_RedLed, SD_GreenLed
        const char *role;  // heartbeat, shell, card mounted, card not mounted
    };
    static const Info &info(int led);

    // One stderr line per change of a LED's light: "t=<ms with 3 decimals> <LED> on|off".
    void set_trace(std::FILE *out) { trace_ = out; }
    // Called after every change of light (the LED panel).
    void set_listener(std::function<void(int led, bool lit)> fn) { listener_ = std::move(fn); }

    // The LED's pin was written: lit tells whether that level lights it.
    void drive(int led, bool lit);

    bool lit(int led) const { return reported_[led]; }
    std::uint64_t changes(int led) const { return changes_[led]; }
    std::string describe() const;

  private:
    void report(int led);

    std::array<bool, kCount> level_lit_{};  // from the pin right now
    std::array<bool, kCount> reported_{};   // last reported light
    std::array<bool, kCount> pending_{};
    std::array<Nanos, kCount> changed_at_{};
    std::array<std::uint64_t, kCount> changes_{};
    std::FILE *trace_ = nullptr;
    std::function<void(int, bool)> listener_;
};

}  // namespace sim

#endif
