// --log FILE: the console traffic in both directions, a line at a time, each stamped with the
// virtual time of its first byte:
//   t=1234.567 > CMD>            (from the board)
//   t=1301.000 < help\r          (to the board)
// Bytes that are not printable appear as \r, \n or \xNN. A line ends at the board's LF, at a CR
// sent to it, and at 200 bytes; each direction keeps its own line, written when it ends.
#ifndef SIM_BENCH_CONSOLE_LOG_H
#define SIM_BENCH_CONSOLE_LOG_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "sim/time.h"

namespace simmain {

class ConsoleLog {
  public:
    enum class Dir { ToBoard, FromBoard };
    // Opens (replacing) path; false with a reason in error.
    bool open(const std::string &path, std::string &error);
    ~ConsoleLog() { close(); }

    void byte(Dir dir, std::uint8_t b);
    // Ends the line under way and closes the file (at the run's end).
    void close();

  private:
    struct Line {
        std::string text;
        std::size_t bytes = 0;
        sim::Nanos started = 0;
    };
    void end_line(Dir dir);

    std::FILE *f_ = nullptr;
    Line lines_[2];  // by Dir
};

}  // namespace simmain

#endif
