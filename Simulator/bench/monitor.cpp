// Monitor keys and the input hold.
#include "bench/monitor.h"

#include <cstdio>

#include "core/machine.h"
#include "sim/cpu.h"

namespace simmain {

Monitor::Monitor(HostTerminal &terminal, std::function<void()> released)
    : terminal_(terminal), released_(std::move(released)) {
    on_key('x', "quit", [] { sim::exit(0); });
    on_key('w', "hold further input for one second of virtual time", [this] {
        held_until_ = sim::now() + sim::kSec;
        sim::schedule_at(held_until_, [this] { released_(); });
    });
    on_key('s', "print the simulator's state", [] {
        std::string r = sim::state_report();
        std::fputs(r.c_str(), stderr);
        std::fflush(stderr);
    });
}

void Monitor::on_key(char key, std::string help, std::function<void()> action) {
    keys_[key] = Key{std::move(help), std::move(action)};
}

void Monitor::terminal_byte(std::uint8_t b) {
    if (terminal_ctrl_a_) {
        terminal_ctrl_a_ = false;
        if (b != 0x01) {
            run(b);
        }
    } else if (b == 0x01) {
        terminal_ctrl_a_ = true;
    }
}

bool Monitor::ready() {
    if (holding()) {
        return false;
    }
    return terminal_.input_available();
}

// The next byte for the line, running monitor commands on the way; false when none is ready.
bool Monitor::take(std::uint8_t *out) {
    while (terminal_.input_available()) {
        if (holding()) {
            return false;
        }
        std::uint8_t b = terminal_.take();
        if (ctrl_a_) {
            ctrl_a_ = false;
            if (b == 0x01) {
                *out = b;
                return true;
            }
            run(b);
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

void Monitor::run(std::uint8_t key) {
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

}  // namespace simmain
