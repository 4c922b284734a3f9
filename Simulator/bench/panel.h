// The LED panel on a terminal: the four LEDs named by their roles, redrawn as they change.
#ifndef SIM_BENCH_PANEL_H
#define SIM_BENCH_PANEL_H

#include "devices/leds.h"

namespace simmain {

// status_line: the panel sits on the terminal's last line below a scrolling region that the
// console output uses; otherwise (the console is elsewhere, on a pty) it is one line redrawn in
// place on fd.
void panel_start(sim::Leds &leds, int fd, bool status_line);
void panel_stop();

}  // namespace simmain

#endif
