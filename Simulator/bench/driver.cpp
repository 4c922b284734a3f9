// The script's hold on the run: the machine stops in an event of its own and reads the next
// command there, so nothing moves while the script thinks.
#include "bench/driver.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/machine.h"
#include "sim/cpu.h"

namespace simmain {

namespace {
// Output a script does not collect is kept up to this much (the newest); an `until` needs no more.
constexpr std::size_t kMaxOut = 1 << 20;

// Empty input becomes "-", so the output field of an answer is present even when there is nothing
// to report. The loop variable is unsigned because a byte such as 0xE9 would otherwise give a
// negative index.
std::string to_hex(const std::string &s) {
    static const char *digits = "0123456789abcdef";
    std::string h;
    for (unsigned char c : s) {
        h += digits[c >> 4];
        h += digits[c & 15];
    }
    return h.empty() ? "-" : h;
}

// Takes either case. An empty string succeeds with empty output, so a caller that needs bytes must
// check for that itself.
bool from_hex(const std::string &h, std::string &out) {
    auto val = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                      : -1;
    };
    if (h.size() % 2 != 0) {
        return false;
    }
    out.clear();
    for (std::size_t i = 0; i < h.size(); i += 2) {
        int a = val(h[i]);
        int b = val(h[i + 1]);
        if (a < 0 || b < 0) {
            return false;
        }
        out += static_cast<char>(a * 16 + b);
    }
    return true;
}

// Digits only, so a sign or a fraction is refused. Twelve digits at most keep the product in
// range: 999999999999 ms is just under 10^18 ns, which fits in 64 bits.
bool to_ms(const std::string &s, sim::Nanos &out) {
    if (s.empty() || s.size() > 12 || s.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    out = static_cast<sim::Nanos>(std::stoull(s)) * sim::kMs;
    return true;
}
}  // namespace

Driver::Driver(int in_fd, int out_fd, std::function<void(const std::string &)> send)
    : in_fd_(in_fd), out_fd_(out_fd), send_(std::move(send)) {}

void Driver::add_command(const std::string &name, Command fn) { commands_[name] = std::move(fn); }

void Driver::start() {
    sim::schedule_in(0, [this] { pause(); });
}

void Driver::output(std::uint8_t b) {
    out_.push_back(static_cast<char>(b));
    if (out_.size() > kMaxOut) {
        // Cuts to half the limit rather than by one byte, so a long uncollected output is moved
        // once per 512 KiB and not on each new byte.
        out_.erase(0, out_.size() - kMaxOut / 2);
    }
    // Only the tail is compared, as each byte can complete the pattern only at the end. A match
    // already present when `until` arrives is found in pause().
    if (!pattern_.empty() && !stop_scheduled_ && out_.size() >= pattern_.size() &&
        out_.compare(out_.size() - pattern_.size(), pattern_.size(), pattern_) == 0) {
        // The pattern and the timeout go together, so that one `until` gets a single answer.
        pattern_.clear();
        sim::cancel(timeout_);
        stop_scheduled_ = true;
        // The answer waits for an event of its own, so pause() does not block inside the call that
        // delivers the byte. Bytes sent before that event runs are still part of this answer.
        sim::schedule_in(0, [this] {
            stop_scheduled_ = false;
            answer("ok", "");
            pause();
        });
    }
}

// One read may bring several commands; what follows the newline stays in in_buf_ for the next
// call. False means end of input, a read error or an overlong line, and an unfinished last line is
// dropped.
bool Driver::read_line(std::string &line) {
    for (;;) {
        std::size_t nl = in_buf_.find('\n');
        if (nl != std::string::npos) {
            line = in_buf_.substr(0, nl);
            in_buf_.erase(0, nl + 1);
            return true;
        }
        if (in_buf_.size() > 4 * kMaxOut) {
            return false;  // no line this long is a command
        }
        char buf[4096];
        sim::wait_readable(in_fd_);
        ssize_t n = read(in_fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        in_buf_.append(buf, static_cast<std::size_t>(n));
    }
}

// Reports and clears the collected output, so the next answer starts from nothing. With "OK"
// collected at 5 ms the line is "ok 5000000 4f4b".
void Driver::answer(const char *status, const std::string &fields) {
    std::string line = std::string(status) + " " + std::to_string(sim::now()) + " " + to_hex(out_);
    if (!fields.empty()) {
        line += " " + fields;
    }
    line += "\n";
    out_.clear();
    std::size_t off = 0;
    // A pipe may take only part of the line, so the rest is written in turn; on an error it is
    // dropped.
    while (off < line.size()) {
        ssize_t w = ::write(out_fd_, line.data() + off, line.size() - off);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            break;
        }
        off += static_cast<std::size_t>(w);
    }
}

// Commands are taken until one lets time run on; the script's end (or `quit`) ends the run.
void Driver::pause() {
    // `send` and the added commands are answered at once and the loop goes on. `run` and `until`
    // schedule an event that answers and calls pause() again, then return, which is what lets the
    // machine move. A known name with bad arguments for these two falls through to the last
    // branches.
    std::string line;
    while (read_line(line)) {
        std::size_t sp = line.find(' ');
        const std::string name = line.substr(0, sp);
        const std::string args = sp == std::string::npos ? "" : line.substr(sp + 1);
        sim::Nanos span = 0;
        std::string bytes;
        if (name == "quit") {
            break;
        } else if (name == "send") {
            if (!from_hex(args, bytes)) {
                answer("error", "send needs hex bytes");
                continue;
            }
            send_(bytes);
            answer("ok", "");
        } else if (name == "run" && to_ms(args, span)) {
            sim::schedule_in(span, [this] {
                answer("ok", "");
                pause();
            });
            return;
        } else if (name == "until" && to_ms(args.substr(0, args.find(' ')), span) &&
                   args.find(' ') != std::string::npos && from_hex(args.substr(args.find(' ') + 1), bytes) &&
                   !bytes.empty()) {
            // "until 500 4f4b" gives a span of 500 ms and the pattern "OK". The test for a space
            // comes before the hex is decoded, because without one find() + 1 wraps to 0 and the
            // whole text would be taken as hex.
            pattern_ = bytes;
            // The pattern may already be there.
            if (out_.find(pattern_) != std::string::npos) {
                pattern_.clear();
                answer("ok", "");
                continue;
            }
            // output() cancels this event on a match. If it fires first, it clears the pattern so
            // that a late match cannot give a second answer.
            timeout_ = sim::schedule_in(span, [this] {
                pattern_.clear();
                answer("timeout", "");
                pause();
            });
            return;
        } else if (commands_.count(name) != 0) {
            std::string out;
            bool ok = commands_[name](args, out);
            answer(ok ? "ok" : "error", out);
        } else {
            answer("error", "unknown command");
        }
    }
    sim::exit(0);
}

}  // namespace simmain
