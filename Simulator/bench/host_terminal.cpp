// Host end of the console. Piped input is read on demand, so a scripted session runs the same
// every time; terminal input arrives in wall-clock time like on the bench.
#include "bench/host_terminal.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "bench/console_port.h"
#include "core/clock.h"
#include "core/cpu.h"
#include "core/machine.h"
#include "sim/time.h"

namespace simmain {
namespace {
// Bounds the console bytes read by the thread but not yet taken. The check comes before a read of
// up to 256 bytes, so the count can pass the limit by 255.
constexpr std::size_t kMaxBacklog = 64 * 1024;
}  // namespace

HostTerminal::HostTerminal(const Options &options) : opt_(options) {}

// The order matters: wake the readers, join them, then close the pipe they poll. One byte is
// enough for both, since neither reads it and the pipe stays readable.
HostTerminal::~HostTerminal() {
    if (stop_pipe_[1] >= 0) {
        (void)!::write(stop_pipe_[1], "x", 1);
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

// Call before start(), which looks at this descriptor to decide whether to run the monitor's
// thread. The callback runs from poll_thread_input(), not on that thread.
void HostTerminal::set_monitor_fd(int fd, std::function<void(std::uint8_t)> key_byte) {
    monitor_reader_.fd = fd;
    key_byte_ = std::move(key_byte);
}

// Reads fd into r.bytes until end of file. A pty master without a client reads as an error with
// POLLHUP; that is no end, so it waits and tries again.
void HostTerminal::start_reader(Reader &r) {
    r.thread = std::thread([this, &r] {
        const bool console = &r == &console_reader_;
        for (;;) {
            // While the backlog is full nothing is read, so the sender is held back by the host's
            // own buffers. Polling the stop pipe for 10 ms serves as the sleep and still ends the
            // thread promptly.
            if (console && backlog_ >= kMaxBacklog) {
                pollfd stop{stop_pipe_[0], POLLIN, 0};
                if (::poll(&stop, 1, 10) > 0) {
                    return;
                }
                continue;
            }
            if (console && opt_.listen_fd >= 0 && r.fd < 0 && !next_client(r)) {
                return;
            }
            pollfd fds[2] = {{r.fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
            // Without a stop pipe only the first entry is polled, and the second keeps its zero
            // revents, so the test below stays valid.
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
            if (got < 0 && errno == EIO && opt_.listen_fd < 0) {
                ::poll(nullptr, 0, 100);
                continue;
            }
            if (got <= 0 && console && opt_.listen_fd >= 0) {
                // The client has stopped sending (it may still read): it keeps the output until
                // the next client connects.
                r.fd = -1;
                continue;
            }
            {
                // Bytes and the end-of-file mark are shared with poll_thread_input(), which takes
                // them under the same lock.
                std::lock_guard<std::mutex> lk(mtx_);
                if (got <= 0) {
                    r.eof = true;
                } else {
                    r.bytes.insert(r.bytes.end(), buf, buf + got);
                    if (console) {
                        backlog_ += static_cast<std::size_t>(got);
                    }
                }
            }
            // Set after the data is in place, so whoever sees the flag also finds the bytes. The
            // wake-up then keeps an idle machine from sleeping through them.
            news_ = true;
            sim::wake_idle();
            if (got <= 0) {
                return;
            }
        }
    });
}

// Waits for a TCP client, which takes the place of the one before; false when told to stop.
bool HostTerminal::next_client(Reader &r) {
    // A client already held in client_fd_ is used first, and only once; later calls wait on the
    // listening socket.
    if (adopted_) {
        adopted_ = false;
        r.fd = client_fd_;
        return true;
    }
    for (;;) {
        pollfd fds[2] = {{opt_.listen_fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 || (fds[1].revents & POLLIN)) {
            return false;
        }
        int c = tcp_accept(opt_.listen_fd);
        if (c < 0) {
            continue;
        }
        // flush_output() holds this lock while it sends, so the old client's descriptor cannot be
        // closed, and its number reused, in the middle of a write.
        std::lock_guard<std::mutex> lk(client_mtx_);
        if (client_fd_ >= 0) {
            close(client_fd_);
        }
        client_fd_ = r.fd = c;
        return true;
    }
}

// A piped run without a monitor starts no thread: fill_blocking() reads its input on demand. With
// realtime input or a monitor, reader threads collect bytes and the input poll moves them to the
// machine's side.
void HostTerminal::start(std::function<void()> new_input) {
    new_input_ = std::move(new_input);
    const bool monitor = monitor_reader_.fd >= 0;
    if (opt_.realtime || monitor) {
        if (pipe(stop_pipe_) != 0) {
            stop_pipe_[0] = stop_pipe_[1] = -1;
        }
    }
    if (opt_.realtime) {
        // -1 sends the reader to next_client() before its first read.
        console_reader_.fd = opt_.listen_fd >= 0 ? -1 : opt_.in_fd;
        start_reader(console_reader_);
    }
    if (monitor) {
        start_reader(monitor_reader_);
    }
    if (opt_.realtime || monitor) {
        sim::set_input_poll([this] { poll_thread_input(); });
    }
    // Without realtime, output can sit in the buffer until it is full, so what is left must be
    // written at exit.
    sim::at_exit([this] { flush_output(); });
}

// Only queues the bytes. The caller must announce them, as Console::push_input() does, and they do
// not count in the backlog.
void HostTerminal::push_input(const std::string &bytes) { input_.insert(input_.end(), bytes.begin(), bytes.end()); }

void HostTerminal::poll_thread_input() {
    // The flag is cleared before the data is taken. Bytes that arrive later set it again, so they
    // are picked up on the next poll instead of being missed.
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
        // Swapped out here and handled after the lock is released, so a key's action does not hold
        // up the readers.
        monitor.swap(monitor_reader_.bytes);
    }
    for (std::uint8_t b : monitor) {
        key_byte_(b);
    }
    if (had) {
        // Delivery is scheduled from the CPU loop, outside this lock.
        sim::schedule_in(0, [this] { new_input_(); });
    }
}

// Reads only when the queue is empty, up to 4096 bytes at a time. The machine waits in here, so
// how fast the other end writes does not change what the firmware sees.
void HostTerminal::fill_blocking() {
    if (opt_.realtime || eof_ || !input_.empty()) {
        return;
    }
    // The other end may be waiting for this output, such as a prompt, before it sends more.
    flush_output();
    std::uint8_t buf[4096];
    for (;;) {
        sim::wait_readable(opt_.in_fd);
        ssize_t r = read(opt_.in_fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        // A read error counts as the end of input, like a real end of file.
        if (r <= 0) {
            eof_ = true;
        } else {
            input_.insert(input_.end(), buf, buf + r);
        }
        return;
    }
}

// In a piped run this can block until input or its end comes, so false then means that no more
// will be read.
bool HostTerminal::input_available() {
    fill_blocking();
    return !input_.empty();
}

// The queue must not be empty: call it only after input_available() has returned true.
std::uint8_t HostTerminal::take() {
    std::uint8_t b = input_.front();
    input_.pop_front();
    // Bytes from fill_blocking() and push_input() were not added to the backlog, so the count may
    // already be zero here.
    if (backlog_ > 0) {
        --backlog_;
    }
    return b;
}

void HostTerminal::write(std::uint8_t ch) {
    // There is room on entry, because a full buffer is flushed below before the call returns.
    out_buf_[out_len_++] = static_cast<char>(ch);
    if (ch == '\n') {
        // The current line is kept in two parts: line_flushed_ holds what has left the buffer, and
        // line_start_ marks where the rest begins in it. A newline resets both.
        line_start_ = out_len_;
        line_flushed_.clear();
    }
    if (opt_.realtime || out_len_ == sizeof out_buf_) {
        flush_output();
    }
}

// With "CMD" already flushed and ">" still buffered this gives "CMD>". The subtraction cannot
// wrap, as flush_output() keeps line_flushed_ within kLineKept.
std::string HostTerminal::partial_line() const {
    std::string line = line_flushed_;
    const std::size_t room = kLineKept - line.size();
    line.append(out_buf_ + line_start_, std::min(room, out_len_ - line_start_));
    return line;
}

void HostTerminal::flush_output() {
    std::unique_lock<std::mutex> lk(client_mtx_, std::defer_lock);
    int fd = opt_.out_fd;
    if (opt_.listen_fd >= 0) {
        // Only a TCP console needs the lock, as its descriptor can be replaced by the reader
        // thread in next_client().
        lk.lock();
        fd = client_fd_;
    }
    std::size_t off = 0;
    while (fd >= 0 && off < out_len_) {
        // MSG_NOSIGNAL turns a write to a departed client into an error instead of a SIGPIPE that
        // would end the process.
        ssize_t w = opt_.listen_fd >= 0 ? ::send(fd, out_buf_ + off, out_len_ - off, MSG_NOSIGNAL)
                                        : ::write(fd, out_buf_ + off, out_len_ - off);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            break;
        }
        off += static_cast<std::size_t>(w);
    }
    // The unfinished line is saved before the buffer is emptied, or partial_line() would lose it.
    // After a newline line_start_ equals out_len_ and nothing is added. The buffer is emptied even
    // if no client is there or the write failed, so that output is dropped.
    const std::size_t room = kLineKept - line_flushed_.size();
    line_flushed_.append(out_buf_ + line_start_, std::min(room, out_len_ - line_start_));
    line_start_ = 0;
    out_len_ = 0;
}

}  // namespace simmain
