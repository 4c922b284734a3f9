// The console as the bench wires it: the host terminal, the monitor on its input and UART0's line,
// and the end of a scripted run (all input read and taken by the firmware, which asked for more,
// and the line quiet for one second of virtual time since).
#ifndef SIM_BENCH_CONSOLE_H
#define SIM_BENCH_CONSOLE_H

#include <cstdint>
#include <functional>
#include <string>

#include "bench/console_log.h"
#include "bench/host_terminal.h"
#include "bench/monitor.h"
#include "devices/uart_line.h"

namespace simmain {

class Console {
  public:
    struct Options : HostTerminal::Options {
        bool end_on_input = true;     // end the run once input is exhausted and the line is quiet
        std::function<void()> ended;  // what that end does (default: the simulator exits, status 0)
        bool flow_control = true;     // honour the receiver's ready line (piped input loses nothing)
        Monitor::Options monitor;
    };

    explicit Console(const Options &options);
    Console(const Console &) = delete;
    Console &operator=(const Console &) = delete;

    // Starts delivering input at the current virtual time.
    void start();
    // Monitor keys come from this terminal instead of the console input (console on a pty).
    void set_monitor_fd(int fd);
    void on_key(char key, std::string help, std::function<void()> action);
    void flush_output() { terminal_.flush_output(); }
    // Around each monitor key's action (its messages start on a fresh line).
    void set_message_frame(std::function<void()> before, std::function<void()> after) {
        monitor_.set_message_frame(std::move(before), std::move(after));
    }
    HostTerminal &terminal() { return terminal_; }
    Monitor &monitor() { return monitor_; }
    // A record of the traffic in both directions (--log).
    void set_log(ConsoleLog *log);
    // Sees each byte the board sends (--driver).
    void set_output_tap(std::function<void(std::uint8_t)> tap) { output_tap_ = std::move(tap); }
    // Bytes to deliver as if typed (tests).
    void push_input(const std::string &bytes);

    sim::UartLine &line() { return line_; }

  private:
    void check_end();

    Options opt_;
    HostTerminal terminal_;
    Monitor monitor_;
    ConsoleLog *log_ = nullptr;
    std::function<void(std::uint8_t)> output_tap_;
    sim::UartLine line_;
};

}  // namespace simmain

#endif
