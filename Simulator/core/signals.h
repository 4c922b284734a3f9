// SIGTERM, SIGINT and SIGHUP end a run the orderly way: the exit handlers run (console output
// written out, battery file saved, terminal and panel restored, card image closed and so unlocked)
// and the status is 128 + the signal's number.
#ifndef SIM_CORE_SIGNALS_H
#define SIM_CORE_SIGNALS_H

namespace sim {

// Call before any other thread starts: the signals are blocked in every thread and taken by one
// thread of their own, which asks the machine to exit (request_exit).
void exit_on_signals();

}  // namespace sim

#endif
