// The bench around the simulated chip, shared by kl25z-sim and kl25z-emu.
#ifndef SIM_BENCH_BOARD_H
#define SIM_BENCH_BOARD_H

#include "options.h"

namespace simmain {

// --format: writes the card image; the exit status (0, or 1 with a message).
int run_image_tool(const Options &opt, const char *prog);
// Wires the console, LEDs and panel, the card socket, the DS1307 and the end of the run for opt;
// prog names the program in messages. 0, or an exit status (2) after a message on stderr.
int setup_board(const Options &opt, const char *prog);
// Starts console input: call right before the processor runs.
void start_board();

}  // namespace simmain

#endif
