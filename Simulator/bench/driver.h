// --driver: the run under a script's control (the Python driver, python/kl25zsim). Time is
// virtual and fast, and it moves only when the script says so; between two of its commands the
// machine stands still. Commands come one a line on stdin, each answered by one line on stdout:
//
//   send HEX          bytes for the console's receive line (paced by the board, lossless)
//   run MS            let MS milliseconds of virtual time pass
//   until MS HEX      run until the console output since the last answer holds HEX, at most MS
//   card in|out       put the card in the socket or take it out
//   leds              the LED states, as NAME=0|1 fields
//   quit              end the run (the exit status is the process's)
//
// An answer is `ok|timeout|error T OUT [FIELDS...]`: the virtual time in nanoseconds, the console
// output since the last answer in hex (`-` when none), and what the command reports.
#ifndef SIM_BENCH_DRIVER_H
#define SIM_BENCH_DRIVER_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "sim/time.h"

namespace simmain {

class Driver {
  public:
    // A command's work: true with its fields in out, or false with a reason in out.
    using Command = std::function<bool(const std::string &args, std::string &out)>;

    Driver(int in_fd, int out_fd, std::function<void(const std::string &)> send);
    void add_command(const std::string &name, Command fn);
    // A byte the board sent on its console.
    void output(std::uint8_t b);
    // Stops the machine at time 0 for the first command.
    void start();

  private:
    void pause();
    bool read_line(std::string &line);
    void answer(const char *status, const std::string &fields);

    int in_fd_;
    int out_fd_;
    std::function<void(const std::string &)> send_;
    std::map<std::string, Command> commands_;
    std::string out_;      // console output since the last answer (bounded: see output())
    std::string pattern_;  // what `until` waits for; empty when not waiting
    sim::EventId timeout_ = 0;
    bool stop_scheduled_ = false;
    std::string in_buf_;
};

}  // namespace simmain

#endif
