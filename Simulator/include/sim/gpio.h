// Port pins of the simulated board: outputs driven by the board layer and watched by models (the
// LEDs), inputs driven by models (card detect) and read by the board layer.
#ifndef SIM_GPIO_H
#define SIM_GPIO_H

#include <functional>

namespace sim {

enum class Port : int { A = 0, B, C, D, E };

// Board side.
void gpio_write(Port port, int pin, bool high);
bool gpio_read(Port port, int pin);

// Model side: the level a model drives onto an input, and watchers of output changes.
void gpio_drive(Port port, int pin, bool high);
using PinWatcher = std::function<void(Port port, int pin, bool high)>;
void gpio_watch(PinWatcher watcher);

}  // namespace sim

#endif
