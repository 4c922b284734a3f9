// Console line model: 10-bit characters at 38400 baud in both directions. Piped input is read on
// demand and honours the receiver's ready line, so a scripted session loses nothing and runs the
// same every time; terminal input arrives in wall-clock time like on the bench.
#include "devices/console.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/clock.h"
#include "core/cpu.h"
#include "core/machine.h"
#include "sim/cpu.h"
#include "sim/uart.h"

namespace sim {
namespace {
// Moves characters between host descriptors and a one-character receive register and transmitter,
// timed by scheduled events. Input gathers in input_, from blocking reads or, in real time, from a
// reader thread whose bytes poll_thread_input moves over. try_deliver schedules one deliver, which
// fills the register and raises the UART interrupt; receive empties it and asks for the next.
// Output goes through transmit, write_out a character time later, and flush_output. The monitor
// descriptor must be set before start, which leaves this in events and handlers, so the console
// has to outlive them.
Console *g_console = nullptr;
// Measured in virtual time: the run may end after a second without characters, tested every 100
// ms.
constexpr Nanos kQuietEnd = kSec;
constexpr Nanos kEndCheck = 100 * kMs;
}  // namespace

void set_console(Console *console) { g_console = console; }

bool uart0_transmit(std::uint8_t ch) { return g_console != nullptr ? g_console->transmit(ch) : true; }
bool uart0_tx_idle() { return g_console == nullptr || g_console->tx_idle(); }
bool uart0_receive(std::uint8_t *ch, bool *error) { return g_console != nullptr && g_console->receive(ch, error); }
void uart0_set_ready(bool ready) {
    if (g_console != nullptr) {
        g_console->set_ready(ready);
    }
}

Console::Console(const Options &options) : opt_(options) {
    on_key('x', "quit", [] { sim::exit(0); });
    on_key('w', "hold further input for one second of virtual time", [this] {
        // Bytes behind this key stay in input_ until the hold ends. The event restarts delivery
        // then, since try_deliver simply returns during the hold.
        held_until_ = now() + kSec;
        schedule_at(held_until_, [this] { try_deliver(); });
    });
    on_key('s', "print the simulator's state", [] {
        std::string r = state_report();
        std::fputs(r.c_str(), stderr);
        std::fflush(stderr);
    });
}

Console::~Console() {
    // The readers poll this pipe but do not read it, so one byte stops both. They must be joined
    // before the pipe is closed.
    if (stop_pipe_[1] >= 0) {
        (void)!write(stop_pipe_[1], "x", 1);
    }
    for (Reader *r : {&console_reader_, &monitor_reader_}) {
        if (r->thread.joinable()) {
            r->thread.join();
        }
    }
    for (int fd : stop_pipe_) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

void Console::on_key(char key, std::string help, std::function<void()> action) {
    keys_[key] = Key{std::move(help), std::move(action)};
}

// Reads fd into r.bytes until end of file. A pty master without a client reads as an error with
// POLLHUP; that is no end, so it waits and tries again.
void Console::start_reader(Reader &r) {
    r.thread = std::thread([this, &r] {
        for (;;) {
            pollfd fds[2] = {{r.fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
            int n = ::poll(fds, stop_pipe_[0] >= 0 ? 2 : 1, -1);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 || (fds[1].revents & POLLIN)) {
                return;
            }
            std::uint8_t buf[256];
            ssize_t got = read(r.fd, buf, sizeof buf);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
            if (got < 0 && errno == EIO) {
                ::poll(nullptr, 0, 100);
                continue;
            }
            {
                std::lock_guard<std::mutex> lk(mtx_);
                if (got <= 0) {
                    r.eof = true;
                } else {
                    r.bytes.insert(r.bytes.end(), buf, buf + got);
                }
            }
            // Set after the bytes are stored, so a poll that sees the flag also finds them.
            news_ = true;
            wake_idle();
            if (got <= 0) {
                return;
            }
        }
    });
}

void Console::start() {
    if (opt_.realtime || monitor_fd_ >= 0) {
        if (pipe(stop_pipe_) != 0) {
            stop_pipe_[0] = stop_pipe_[1] = -1;
        }
    }
    if (opt_.realtime) {
        console_reader_.fd = opt_.in_fd;
        start_reader(console_reader_);
    }
    if (monitor_fd_ >= 0) {
        monitor_reader_.fd = monitor_fd_;
        start_reader(monitor_reader_);
    }
    if (opt_.realtime || monitor_fd_ >= 0) {
        set_input_poll([this] { poll_thread_input(); });
    }
    at_exit([this] { flush_output(); });
    // Queued instead of called directly, because a delivery attempt can block reading in_fd.
    schedule_in(0, [this] { try_deliver(); });
    if (opt_.end_on_input) {
        schedule_in(kEndCheck, [this] { check_end(); });
    }
}

void Console::push_input(const std::string &bytes) {
    input_.insert(input_.end(), bytes.begin(), bytes.end());
    try_deliver();
}

void Console::poll_thread_input() {
    // The flag is cleared before the lock is taken: bytes stored after that set it again and are
    // taken by the next poll.
    if (!news_.exchange(false)) {
        return;
    }
    std::deque<std::uint8_t> monitor;
    bool had = false;
    {
        std::lock_guard<std::mutex> lk(mtx_);
        had = !console_reader_.bytes.empty();
        input_.insert(input_.end(), console_reader_.bytes.begin(), console_reader_.bytes.end());
        console_reader_.bytes.clear();
        if (console_reader_.eof) {
            eof_ = true;
        }
        // Swapped out so that the monitor actions below run without the lock held.
        monitor.swap(monitor_reader_.bytes);
    }
    for (std::uint8_t b : monitor) {
        // This descriptor carries commands only: 0x01 and then a key runs that key, while a
        // doubled 0x01 and bytes without the prefix are dropped.
        if (monitor_ctrl_a_) {
            monitor_ctrl_a_ = false;
            if (b != 0x01) {
                run_monitor(b);
            }
        } else if (b == 0x01) {
            monitor_ctrl_a_ = true;
        }
    }
    if (had) {
        // Delivery is scheduled from the CPU loop, outside this lock.
        schedule_in(0, [this] { try_deliver(); });
    }
}

void Console::fill_blocking() {
    if (opt_.realtime || eof_ || !input_.empty()) {
        return;
    }
    // Output goes out before the read can block, so a program feeding the pipe sees a prompt
    // before it has to answer.
    flush_output();
    std::uint8_t buf[4096];
    for (;;) {
        wait_readable(opt_.in_fd);
        ssize_t r = read(opt_.in_fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r <= 0) {
            eof_ = true;
        } else {
            input_.insert(input_.end(), buf, buf + r);
        }
        return;
    }
}

bool Console::input_available() {
    fill_blocking();
    return !input_.empty();
}

// Takes the next byte for the line, running monitor commands on the way; false when none is ready.
bool Console::take_byte(std::uint8_t *out) {
    // With a, 0x01, w, b queued, the first call gives a. The second runs the w key, loops, finds
    // the hold in force and returns false with b still queued. A doubled 0x01 puts a single 0x01
    // on the line. The prefix is remembered in ctrl_a_, so the key may come in a later read.
    while (input_available()) {
        if (now() < held_until_) {
            return false;
        }
        std::uint8_t b = input_.front();
        input_.pop_front();
        if (ctrl_a_) {
            ctrl_a_ = false;
            if (b == 0x01) {
                *out = b;
                return true;
            }
            run_monitor(b);
            continue;
        }
        if (b == 0x01) {
            ctrl_a_ = true;
            continue;
        }
        *out = b;
        return true;
    }
    return false;
}

void Console::run_monitor(std::uint8_t key) {
    auto it = keys_.find(static_cast<char>(key));
    if (it == keys_.end()) {
        std::fprintf(stderr, "kl25z-sim: unknown monitor key 0x%02x; keys:", key);
        for (auto &k : keys_) {
            std::fprintf(stderr, " %c (%s)", k.first, k.second.help.c_str());
        }
        std::fprintf(stderr, "\n");
        return;
    }
    it->second.action();
}

void Console::try_deliver() {
    // One delivery at a time is pending, so callers may ask whenever a condition changes.
    if (delivery_scheduled_) {
        return;
    }
    if (opt_.flow_control && (rdrf_ || !ready_)) {
        return;
    }
    if (now() < held_until_) {
        return;
    }
    if (!input_available()) {
        return;
    }
    // Characters start no closer than one character time apart. With a character time of 260 us
    // and the last one at 1000 us, a call at 1100 us schedules for 1260 us, and a call at 1500 us
    // schedules for now.
    Nanos at = any_rx_ && last_rx_ + kUartCharNs > now() ? last_rx_ + kUartCharNs : now();
    delivery_scheduled_ = true;
    schedule_at(at, [this] { deliver(); });
}

void Console::deliver() {
    delivery_scheduled_ = false;
    // The receiver may have lowered its ready line since this character was scheduled (its
    // buffer filled with the one before); the character then waits for the line to rise again.
    if (opt_.flow_control && (rdrf_ || !ready_)) {
        return;
    }
    std::uint8_t b = 0;
    if (!take_byte(&b)) {
        return;
    }
    last_rx_ = now();
    any_rx_ = true;
    last_activity_ = now();
    ++chars_in_;
    // With flow control the check above has already returned when the register is full, so an
    // overrun arises only without it.
    if (rdrf_) {
        // Overrun: the character in the register was not read in time; the new one is lost.
        rx_error_ = true;
    } else {
        rdr_ = b;
        rdrf_ = true;
        if (inject_error_) {
            rx_error_ = true;
            inject_error_ = false;
        }
    }
    irq_set_pending(Irq::Uart0);
    // With flow control the next character waits for receive or a rising ready line; without it
    // the sender carries on regardless.
    if (!opt_.flow_control) {
        try_deliver();
    }
}

bool Console::receive(std::uint8_t *ch, bool *error) {
    if (!rdrf_) {
        return false;
    }
    *ch = rdr_;
    *error = rx_error_;
    rx_error_ = false;
    // Emptied before try_deliver, which under flow control refuses while the register is full.
    rdrf_ = false;
    try_deliver();
    return true;
}

void Console::set_ready(bool ready) {
    bool was = ready_;
    ready_ = ready;
    // Only a rising edge restarts delivery; a lowered line is noticed by the checks in try_deliver
    // and deliver.
    if (ready && !was) {
        try_deliver();
    }
}

bool Console::transmit(std::uint8_t ch) {
    if (tx_busy_) {
        return false;
    }
    // The transmitter holds one character and refuses another until this event. The byte reaches
    // the output buffer at the end of its character time, and the interrupt follows once the
    // transmitter is free again.
    tx_busy_ = true;
    schedule_in(kUartCharNs, [this, ch] {
        tx_busy_ = false;
        write_out(ch);
        last_activity_ = now();
        irq_set_pending(Irq::Uart0);
    });
    return true;
}

void Console::write_out(std::uint8_t ch) {
    ++chars_out_;
    out_buf_.push_back(static_cast<char>(ch));
    // Piped output is gathered up to 4096 bytes; a blocking input read and the exit handler flush
    // what is left sooner.
    if (opt_.realtime || out_buf_.size() >= 4096) {
        flush_output();
    }
}

void Console::flush_output() {
    std::size_t off = 0;
    // A write may take fewer bytes than offered, so the loop goes on from off.
    while (off < out_buf_.size()) {
        ssize_t w = write(opt_.out_fd, out_buf_.data() + off, out_buf_.size() - off);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            break;
        }
        off += static_cast<std::size_t>(w);
    }
    out_buf_.clear();
}

void Console::check_end() {
    // A CPU that has not idled since the last check is still at work (a slow card, say): not quiet.
    std::uint64_t idle = cpu_stats().idle_jumps;
    if (idle == idle_jumps_seen_) {
        last_activity_ = now();
    }
    idle_jumps_seen_ = idle;
    // End of file alone is not enough: queued input, an unread register, a scheduled delivery or a
    // running hold each keep the run going.
    bool drained = eof_ && input_.empty() && !rdrf_ && !delivery_scheduled_ && now() >= held_until_;
    // With the last activity at 2.0 s, the first check at or after 3.0 s ends the run.
    if (drained && tx_busy_ == false && now() >= last_activity_ + kQuietEnd) {
        sim::exit(0);
    }
    schedule_in(kEndCheck, [this] { check_end(); });
}

}  // namespace sim
