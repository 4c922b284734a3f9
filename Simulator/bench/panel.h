// The LED panel on a terminal: the four LEDs named by their roles, redrawn as they change and when
// the terminal is resized, never wider than the terminal.
#ifndef SIM_BENCH_PANEL_H
#define SIM_BENCH_PANEL_H

#include <functional>
#include <string>

#include "devices/leds.h"

namespace simmain {

// status_line: the panel sits on the terminal's last line below a scrolling region that the
// console output uses; partial_line gives the console's unfinished line, written again after a
// resize. Otherwise (the console is elsewhere, on a pty) it is one line redrawn in place on fd.
void panel_start(sim::Leds &leds, int fd, bool status_line, std::function<std::string()> partial_line = nullptr);
void panel_stop();
// Around a message of the simulator's own on the panel's terminal: the in-place panel line is
// cleared first and drawn again after.
void panel_message_begin();
void panel_message_end();

}  // namespace simmain

#endif
