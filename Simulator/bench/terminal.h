// Raw mode for the simulator's own terminal, restored on exit and on signals.
#ifndef SIM_BENCH_TERMINAL_H
#define SIM_BENCH_TERMINAL_H

namespace simmain {

// Puts fd in raw mode if it is a terminal; true when it did.
bool terminal_raw(int fd);
void terminal_restore();

}  // namespace simmain

#endif
