// The console's parts wired together, and the end of a scripted run.
#include "bench/console.h"

#include <algorithm>

#include "sim/cpu.h"
#include "sim/time.h"

namespace simmain {
namespace {
constexpr sim::Nanos kQuietEnd = sim::kSec;
constexpr sim::Nanos kEndCheck = 100 * sim::kMs;
}  // namespace

Console::Console(const Options &options)
    : opt_(options),
      terminal_(options),
      monitor_(options.monitor, terminal_, [this] { line_.input_changed(); }),
      line_(sim::UartLine::Options{options.flow_control}, monitor_, [this](std::uint8_t ch) {
          if (log_ != nullptr) {
              log_->byte(ConsoleLog::Dir::FromBoard, ch);
          }
          if (output_tap_) {
              output_tap_(ch);
          }
          terminal_.write(ch);
      }) {
    monitor_.set_drained([this] { return line_.receiver_drained(); });
}

void Console::set_log(ConsoleLog *log) {
    log_ = log;
    monitor_.set_input_tap([log](std::uint8_t b) { log->byte(ConsoleLog::Dir::ToBoard, b); });
}

void Console::set_monitor_fd(int fd) {
    terminal_.set_monitor_fd(fd, [this](std::uint8_t b) { monitor_.terminal_byte(b); });
}

void Console::on_key(char key, std::string help, std::function<void()> action) {
    monitor_.on_key(key, std::move(help), std::move(action));
}

void Console::start() {
    terminal_.start([this] { line_.input_changed(); });
    sim::schedule_in(0, [this] { line_.input_changed(); });
    if (opt_.end_on_input) {
        sim::schedule_in(kEndCheck, [this] { check_end(); });
    }
}

void Console::push_input(const std::string &bytes) {
    terminal_.push_input(bytes);
    line_.input_changed();
}

// A piped run ends once all input is read, the firmware has taken every byte out of its receive
// buffer and asked for more in vain, and the line has been quiet for a second since.
void Console::check_end() {
    const sim::Nanos last_activity = std::max(line_.last_activity(), line_.drained_at());
    bool drained = terminal_.input_done() && !monitor_.waits_for_drain() && !monitor_.holding() &&
                   line_.receiver_drained() && line_.quiet();
    if (drained && sim::now() >= last_activity + kQuietEnd) {
        if (!opt_.ended) {
            sim::exit(0);
        }
        opt_.ended();
        return;
    }
    sim::schedule_in(kEndCheck, [this] { check_end(); });
}

}  // namespace simmain
