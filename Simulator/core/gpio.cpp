// Port pins: output levels written by the board layer, input levels driven by models.
#include <vector>

#include "sim/gpio.h"

#include "core/wire_watch.h"

namespace sim {
namespace {

// Keeps one level for each pin of five 32-pin ports, shared by board writes and model drives, so
// gpio_read returns whatever was set last, by either side. Both setters report to the wire
// observer while one is set, but only gpio_write runs the registered watchers, so a model driving
// a pin does not call them.
struct Pins {
    bool level[5][32] = {};
    bool driven[5][32] = {};
    std::vector<PinWatcher> watchers;
};

Pins &pins() {
    static Pins p;
    return p;
}

}  // namespace

void gpio_write(Port port, int pin, bool high) {
    auto &p = pins();
    int i = static_cast<int>(port);
    p.level[i][pin & 31] = high;
    if (WireWatch *w = wire_watch()) {
        w->pin(port, pin & 31, high);
    }
    for (auto &w : p.watchers) {
        w(port, pin, high);
    }
}

bool gpio_read(Port port, int pin) {
    auto &p = pins();
    int i = static_cast<int>(port);
    return p.level[i][pin & 31];
}

void gpio_drive(Port port, int pin, bool high) {
    auto &p = pins();
    int i = static_cast<int>(port);
    p.driven[i][pin & 31] = true;
    p.level[i][pin & 31] = high;
    if (WireWatch *w = wire_watch()) {
        w->pin(port, pin & 31, high);
    }
}

void gpio_watch(PinWatcher watcher) { pins().watchers.push_back(std::move(watcher)); }

}  // namespace sim
