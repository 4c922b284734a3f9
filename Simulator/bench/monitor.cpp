// Monitor keys and the input hold.
#include "bench/monitor.h"

#include <cstdio>

#include "core/machine.h"
#include "sim/cpu.h"

namespace simmain {

// Sorts typed bytes into monitor keys, which run an action from the keys_ table, and bytes meant
// for the firmware. take() relies on settle(), which reads from the terminal until one byte is
// left over in next_; pass() then echoes that byte and shows it to the tap. A hold makes ready()
// and take() return false until virtual time reaches held_until_. terminal_byte() is a second way
// in for keys, with its own prefix flag.
Monitor::Monitor(const Options &options, HostTerminal &terminal, std::function<void()> released)
    : opt_(options), terminal_(terminal), released_(std::move(released)) {
    on_key('x', "quit", [] { sim::exit(0); });
    on_key('h', "print these keys", [this] {
        std::fputs(help().c_str(), stderr);
        std::fflush(stderr);
    });
    on_key('w', "hold further input for one second of virtual time", [this] { hold_input(sim::kSec); });
    on_key('s', "print the simulator's state", [] {
        std::string r = sim::state_report();
        std::fputs(r.c_str(), stderr);
        std::fflush(stderr);
    });
}

void Monitor::hold_input(sim::Nanos span) {
    // A second hold replaces the end of the first, but the first one's event still fires, so
    // released_ can run while input is still held; holding() decides. At held_until_ itself
    // holding() is already false. The event captures this, so the Monitor must outlive it.
    held_until_ = sim::now() + span;
    sim::schedule_at(held_until_, [this] { released_(); });
}

void Monitor::on_key(char key, std::string help, std::function<void()> action) {
    keys_[key] = Key{std::move(help), std::move(action)};
}

void Monitor::set_message_frame(std::function<void()> before, std::function<void()> after) {
    before_message_ = std::move(before);
    after_message_ = std::move(after);
}

std::string Monitor::help() const {
    std::string out = "kl25z-sim: monitor keys, typed as Ctrl-A then the key:\n";
    for (auto &k : keys_) {
        out += "  ";
        out += k.first;
        out += "  " + k.second.help + "\n";
    }
    out += "  Ctrl-A  send a literal Ctrl-A\n";
    return out;
}

void Monitor::terminal_byte(std::uint8_t b) {
    if (terminal_ctrl_a_) {
        terminal_ctrl_a_ = false;
        // A second Ctrl-A only ends the pair here, since nothing typed on this terminal goes to
        // the firmware.
        if (b != 0x01) {
            run(b);
        }
    } else if (b == 0x01) {
        terminal_ctrl_a_ = true;
    }
}

bool Monitor::ready() {
    // Without keys_in_sequence, true may still be followed by take() returning false, as when the
    // waiting byte is a Ctrl-A. With it, merely asking can run a key.
    if (!opt_.keys_in_sequence) {
        // Keys act when the line takes its next byte.
        return !holding() && (have_next_ || terminal_.input_available());
    }
    return settle();
}

// Runs the monitor keys ahead of the line's next byte that may act now; true when that byte is
// known and may go.
bool Monitor::settle() {
    // For Ctrl-A, w, b in sequence mode, the first pass sets ctrl_a_, the next parks w in key_,
    // and once drained the hold starts and the loop returns false with b unread.
    while (!have_next_) {
        if (holding()) {
            return false;
        }
        if (key_waiting_) {
            if (drained_ && !drained_()) {
                return false;
            }
            key_waiting_ = false;
            run(key_);
            continue;
        }
        if (!terminal_.input_available()) {
            return false;
        }
        std::uint8_t b = terminal_.take();
        if (opt_.keys_in_input && ctrl_a_) {
            ctrl_a_ = false;
            if (b != 0x01) {
                if (opt_.keys_in_sequence) {
                    key_ = b;
                    key_waiting_ = true;
                } else {
                    run(b);
                }
                continue;
            }
        } else if (opt_.keys_in_input && b == 0x01) {
            ctrl_a_ = true;
            continue;
        }
        next_ = b;
        have_next_ = true;
    }
    // A hold can start after next_ was filled; the byte then stays in next_ until the hold ends.
    return !holding();
}

// The next byte for the line, running monitor commands on the way; false when none is ready.
bool Monitor::take(std::uint8_t *out) {
    if (!settle()) {
        return false;
    }
    have_next_ = false;
    return pass(next_, out);
}

bool Monitor::pass(std::uint8_t b, std::uint8_t *out) {
    echo(b);
    if (tap_) {
        tap_(b);
    }
    *out = b;
    return true;
}

// As a serial terminal's local echo shows typing: Enter as a new line, a rub-out erases.
void Monitor::echo(std::uint8_t b) {
    if (!opt_.echo) {
        return;
    }
    // Only the echo gains a line feed; the firmware still gets the bare '\r'.
    if (b == '\r') {
        terminal_.write('\r');
        terminal_.write('\n');
    } else if (b == '\b' || b == 0x7F) {
        for (char c : {'\b', ' ', '\b'}) {
            terminal_.write(static_cast<std::uint8_t>(c));
        }
    } else if (b >= 0x20 && b < 0x7F) {
        terminal_.write(b);
    }
}

void Monitor::run(std::uint8_t key) {
    if (before_message_) {
        before_message_();
    }
    auto it = keys_.find(static_cast<char>(key));
    if (it == keys_.end()) {
        std::fprintf(stderr, "kl25z-sim: unknown monitor key 0x%02x; keys:", key);
        for (auto &k : keys_) {
            std::fprintf(stderr, " %c (%s)", k.first, k.second.help.c_str());
        }
        std::fprintf(stderr, "\n");
    } else {
        it->second.action();
    }
    std::fflush(stderr);
    if (after_message_) {
        after_message_();
    }
}

}  // namespace simmain
