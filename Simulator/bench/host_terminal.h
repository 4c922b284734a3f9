// The host end of the console line: stdin and stdout (or a pseudo-terminal), byte for byte, and
// the simulator's own terminal when the monitor keys are typed there.
#ifndef SIM_BENCH_HOST_TERMINAL_H
#define SIM_BENCH_HOST_TERMINAL_H

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace simmain {

class HostTerminal {
  public:
    struct Options {
        int in_fd = 0;
        int out_fd = 1;
        bool realtime = false;  // wall-clock input (reader thread) instead of reading on demand
        // A listening TCP socket: the console is its one client at a time (in_fd and out_fd
        // unused); output while no client is connected is dropped, as on an unplugged line.
        int listen_fd = -1;
    };

    explicit HostTerminal(const Options &options);
    ~HostTerminal();
    HostTerminal(const HostTerminal &) = delete;
    HostTerminal &operator=(const HostTerminal &) = delete;

    // Monitor keys come from this terminal too (console on a pty); its bytes go to key_byte.
    void set_monitor_fd(int fd, std::function<void(std::uint8_t)> key_byte);
    // Starts the readers of wall-clock input; new_input runs in the CPU loop when console bytes
    // came in. Output is flushed when the run ends.
    void start(std::function<void()> new_input);

    // Input for the line. Piped input is read on demand (output is flushed first).
    bool input_available();
    std::uint8_t take();  // only after input_available()
    // End of input seen and every byte taken.
    bool input_done() const { return eof_ && input_.empty(); }
    // Bytes as if typed (tests).
    void push_input(const std::string &bytes);
    // The first TCP client, accepted before the run (the board waited for it).
    void adopt_client(int fd) {
        client_fd_ = fd;
        adopted_ = true;
    }

    void write(std::uint8_t ch);
    void flush_output();
    // What has been written since the last new line (at most a screen line's worth).
    std::string partial_line() const;

  private:
    // A thread reading an fd in wall-clock time.
    struct Reader {
        int fd = -1;
        std::thread thread;
        std::deque<std::uint8_t> bytes;  // guarded by mtx_
        bool eof = false;
    };
    void start_reader(Reader &r);
    bool next_client(Reader &r);
    void poll_thread_input();
    void fill_blocking();

    Options opt_;
    std::deque<std::uint8_t> input_;
    bool eof_ = false;
    char out_buf_[4096];  // written out when full, and at once in real time
    std::size_t out_len_ = 0;
    // The line being written: where it starts in out_buf_, and its start when that has been
    // written out already (at most kLineKept bytes in all).
    static constexpr std::size_t kLineKept = 512;
    std::size_t line_start_ = 0;
    std::string line_flushed_;
    std::function<void()> new_input_;
    Reader console_reader_;
    Reader monitor_reader_;
    std::function<void(std::uint8_t)> key_byte_;
    std::mutex mtx_;
    std::atomic<bool> news_{false};  // a reader has something for poll_thread_input
    // Console bytes read but not yet taken by the line; a reader waits while there are too many,
    // so a client sending faster than the board takes is held back by the kernel's buffers.
    std::atomic<std::size_t> backlog_{0};
    std::mutex client_mtx_;  // the TCP client's descriptor, between its reader and output
    int client_fd_ = -1;
    bool adopted_ = false;
    int stop_pipe_[2] = {-1, -1};
};

}  // namespace simmain

#endif
