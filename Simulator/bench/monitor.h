// The monitor: Ctrl-A and a key, typed in the console input or, with the console on a pty, on the
// simulator's own terminal only (a client's bytes all go to the firmware). It sits between the host
// terminal and the line: its keys never reach the firmware, Ctrl-A twice sends one Ctrl-A, and `w`
// holds the input for a second of virtual time.
#ifndef SIM_BENCH_MONITOR_H
#define SIM_BENCH_MONITOR_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "bench/host_terminal.h"
#include "devices/uart_line.h"
#include "sim/time.h"

namespace simmain {

class Monitor : public sim::UartLine::Source {
  public:
    struct Options {
        bool keys_in_input = true;  // the console input is the simulator's own (not a client's)
        bool echo = false;          // show what goes to the firmware, as a terminal's local echo
        // A key in the console input acts only once the firmware has taken the bytes before it
        // and asked for more (piped input: a script reads as it runs); else when it is read.
        bool keys_in_sequence = false;
    };
    // Input comes from terminal; released runs when a hold ends (the line may send again).
    Monitor(const Options &options, HostTerminal &terminal, std::function<void()> released);

    // A key (after Ctrl-A) and its action; x, w and s are the monitor's own.
    void on_key(char key, std::string help, std::function<void()> action);
    // A byte typed on the simulator's own terminal (console on a pty).
    void terminal_byte(std::uint8_t b);
    // Runs around each key's action, so that what it prints starts on a fresh line.
    void set_message_frame(std::function<void()> before, std::function<void()> after);
    // Whether the firmware has taken every byte given to it and asked for more (keys_in_sequence).
    void set_drained(std::function<bool()> drained) { drained_ = std::move(drained); }
    // Sees each byte that goes on to the firmware.
    void set_input_tap(std::function<void(std::uint8_t)> tap) { tap_ = std::move(tap); }
    // The keys and what they do, one line each.
    std::string help() const;

    // The line's source: console input without the monitor's keys.
    bool ready() override;
    bool take(std::uint8_t *out) override;
    bool waits_for_drain() const override { return key_waiting_; }
    bool holding() const { return sim::now() < held_until_; }
    // Holds further input for span of virtual time (the key w).
    void hold_input(sim::Nanos span);

  private:
    bool settle();
    void run(std::uint8_t key);
    void echo(std::uint8_t b);
    bool pass(std::uint8_t b, std::uint8_t *out);

    struct Key {
        std::string help;
        std::function<void()> action;
    };
    Options opt_;
    HostTerminal &terminal_;
    std::function<void()> released_;
    std::function<void(std::uint8_t)> tap_;
    std::function<bool()> drained_;
    std::function<void()> before_message_;
    std::function<void()> after_message_;
    std::map<char, Key> keys_;
    bool ctrl_a_ = false;       // in the console input
    bool key_waiting_ = false;  // key_ waits for the firmware to drain its input
    std::uint8_t key_ = 0;
    bool have_next_ = false;  // next_ is the line's next byte
    std::uint8_t next_ = 0;
    bool terminal_ctrl_a_ = false;  // on the simulator's own terminal
    sim::Nanos held_until_ = 0;
};

}  // namespace simmain

#endif
