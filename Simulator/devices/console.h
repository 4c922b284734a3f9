// The console line on UART0: host stdin feeds the receive line, the transmit line goes to stdout,
// byte for byte. Ctrl-A starts a monitor command in the input.
#ifndef SIM_DEVICES_CONSOLE_H
#define SIM_DEVICES_CONSOLE_H

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "sim/time.h"

namespace sim {

class Console {
public:
    struct Options {
        int in_fd = 0;
        int out_fd = 1;
        bool realtime = false;      // wall-clock input (reader thread) instead of reading on demand
        bool end_on_input = true;   // end the run once input is exhausted and the line is quiet
        bool flow_control = true;   // honour the receiver's ready line (piped input loses nothing)
    };

    explicit Console(const Options &options);
    ~Console();
    Console(const Console &) = delete;
    Console &operator=(const Console &) = delete;

    // Starts delivering input at the current virtual time.
    void start();
    // Monitor keys come from this terminal instead of the console input (console on a pty).
    void set_monitor_fd(int fd) { monitor_fd_ = fd; }
    // A monitor key (after Ctrl-A) and its action.
    void on_key(char key, std::string help, std::function<void()> action);
    void flush_output();

    // Bus side, called through the sim/uart.h functions.
    bool transmit(std::uint8_t ch);
    bool tx_idle() const { return !tx_busy_; }
    bool receive(std::uint8_t *ch, bool *error);
    void set_ready(bool ready);

    // Control side: counters, and error injection on the next delivered character.
    std::uint64_t chars_out() const { return chars_out_; }
    std::uint64_t chars_in() const { return chars_in_; }
    void inject_line_error() { inject_error_ = true; }
    // Bytes to deliver as if typed (tests).
    void push_input(const std::string &bytes);

private:
    void try_deliver();
    void deliver();
    bool input_available();
    bool take_byte(std::uint8_t *out);
    void fill_blocking();
    void poll_thread_input();
    void run_monitor(std::uint8_t key);
    void check_end();
    void write_out(std::uint8_t ch);

    Options opt_;
    // Receive side.
    std::deque<std::uint8_t> input_;
    bool eof_ = false;
    bool ctrl_a_ = false;
    Nanos held_until_ = 0;
    bool rdrf_ = false;
    std::uint8_t rdr_ = 0;
    bool rx_error_ = false;
    bool inject_error_ = false;
    bool ready_ = true;
    bool delivery_scheduled_ = false;
    Nanos last_rx_ = 0;
    bool any_rx_ = false;
    // Transmit side.
    bool tx_busy_ = false;
    std::string out_buf_;
    Nanos last_activity_ = 0;
    std::uint64_t idle_jumps_seen_ = 0;  // the CPU's idle count at the last end check
    std::uint64_t chars_out_ = 0;
    std::uint64_t chars_in_ = 0;
    // Monitor.
    struct Key {
        std::string help;
        std::function<void()> action;
    };
    std::map<char, Key> keys_;
    // Reader threads (real-time input, and the monitor's own terminal).
    struct Reader {
        int fd = -1;
        std::thread thread;
        std::deque<std::uint8_t> bytes;  // guarded by mtx_
        bool eof = false;
    };
    void start_reader(Reader &r);
    Reader console_reader_;
    Reader monitor_reader_;
    int monitor_fd_ = -1;
    bool monitor_ctrl_a_ = false;
    std::mutex mtx_;
    std::atomic<bool> news_{false};  // a reader has something for poll_thread_input
    int stop_pipe_[2] = {-1, -1};
};

// The console the sim/uart.h functions reach; null when none is wired.
void set_console(Console *console);

}  // namespace sim

#endif
