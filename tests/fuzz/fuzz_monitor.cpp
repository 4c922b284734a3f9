// Fuzz target: the monitor keys in the console input, through the bench's console (host terminal,
// monitor, line) to the serial driver AS1 and a reader standing in for the shell. Byte 0: bit 0 a
// script's input (keys in sequence, the run's end on), bit 1 no flow control, bit 2 local echo;
// byte 1: the reader's pass (1 to 32 ms) and how many characters a pass takes (1 to 8); byte 2: how
// long a line end keeps the reader busy (0 to 63 ms); the rest is the input.
// Checked: the line gets exactly the input without the keys (Ctrl-A twice is one Ctrl-A), in order,
// nothing during a hold; the keys run in their order, each once, after the bytes before them and
// before those after; in a script each runs only once the reader has taken every byte before it and
// asked for more, and the run ends (after Ctrl-A x: stops) with every byte taken, within the time the
// script can take, a quiet second after the last traffic and the reader's last ask.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "AS1.h"
#include "bench/console.h"
#include "core/clock.h"
#include "core/machine.h"
#include "sim/cpu.h"
#include "sim/time.h"
#include "sim/uart.h"

namespace {

constexpr std::uint8_t kCtrlA = 0x01;

void require(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_monitor: %s\n", what);
        std::abort();
    }
}

struct Key {
    std::uint8_t key;
    std::size_t before;  // input bytes for the line ahead of it
};

// What the input means: the bytes for the line and the keys, as the monitor should split it.
void split(const std::uint8_t *in, std::size_t n, std::string &bytes, std::vector<Key> &keys) {
    bool ctrl_a = false;
    for (std::size_t i = 0; i < n; ++i) {
        if (ctrl_a) {
            ctrl_a = false;
            if (in[i] == kCtrlA) {
                bytes.push_back(static_cast<char>(kCtrlA));
            } else {
                keys.push_back({in[i], bytes.size()});
            }
        } else if (in[i] == kCtrlA) {
            ctrl_a = true;
        } else {
            bytes.push_back(static_cast<char>(in[i]));
        }
    }
}

// The stand-in for the shell: every pass it asks whether characters wait and takes a few; a line
// end keeps it busy (a command running) before its next pass.
struct Reader {
    sim::Nanos pass = 0;
    unsigned per_pass = 1;
    sim::Nanos busy = 0;
    std::string got;

    void run() {
        sim::Nanos next = pass;
        if (AS1_GetCharsInRxBuf() != 0) {
            for (unsigned i = 0; i < per_pass; ++i) {
                AS1_TComData c = 0;
                if (AS1_RecvChar(&c) == ERR_RXEMPTY) {
                    break;
                }
                got.push_back(static_cast<char>(c));
                if (c == '\r') {
                    next += busy;
                    break;
                }
            }
        }
        sim::schedule_in(next, [this] { run(); });
    }
};

int g_null_out = -1;
int g_null_in = -1;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    g_null_out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    require(g_null_out >= 0, "/dev/null");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 3 || size > 512) {
        return 0;
    }
    const bool script = (data[0] & 1) != 0;
    const bool flow_control = (data[0] & 2) == 0;
    Reader reader;
    reader.pass = (1 + data[1] % 32) * sim::kMs;
    reader.per_pass = 1 + (data[1] >> 5);
    reader.busy = (data[2] % 64) * sim::kMs;
    const std::uint8_t *in = data + 3;
    const std::size_t n = size - 3;
    std::string want;
    std::vector<Key> want_keys;
    split(in, n, want, want_keys);

    sim::reset_machine();
    sim::set_pacing(sim::Pacing::Fast);
    g_null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    require(g_null_in >= 0, "/dev/null");
    simmain::Console::Options opt;
    opt.in_fd = g_null_in;  // the input is pushed; then the pipe ends
    opt.out_fd = g_null_out;
    opt.end_on_input = script;
    opt.flow_control = flow_control;
    opt.monitor.keys_in_sequence = script;
    opt.monitor.echo = (data[0] & 4) != 0;
    bool ended = false, quit = false;
    opt.ended = [&ended] { ended = true; };
    simmain::Console console(opt);
    sim::set_uart_line(&console.line());

    simmain::Monitor &monitor = console.monitor();
    std::string tapped, tapped_at_quit;
    std::vector<std::uint8_t> keys_run;
    std::size_t keys_at_quit = 0;
    auto key_check = [&](std::uint8_t k) {
        const std::size_t i = keys_run.size();
        require(i < want_keys.size() && want_keys[i].key == k, "a key ran that is not the next in the input");
        require(tapped.size() == want_keys[i].before, "a key ran before the bytes ahead of it or after those behind");
        if (script) {
            require(console.line().receiver_drained(), "a key in a script ran before the reader drained its input");
            require(AS1_GetCharsInRxBuf() == 0, "a key in a script ran with characters in the receive buffer");
            if (flow_control) {
                require(reader.got == tapped, "a key in a script ran before the reader had every byte");
            }
        }
        keys_run.push_back(k);
    };
    // Every key but the hold counts itself; x ends the run as it would.
    for (int k = 0; k < 256; ++k) {
        if (k == 'w' || k == kCtrlA) {
            continue;
        }
        const auto key = static_cast<std::uint8_t>(k);
        console.on_key(static_cast<char>(key), "", [&, key] {
            key_check(key);
            if (key == 'x' && !quit) {
                // The program ends here; what the monitor does after the action returns is moot.
                quit = true;
                tapped_at_quit = tapped;
                keys_at_quit = keys_run.size();
            }
        });
    }
    console.on_key('w', "", [&] {
        key_check('w');
        monitor.hold_input(sim::kSec);
    });
    monitor.set_input_tap([&](std::uint8_t b) {
        require(!monitor.holding(), "a byte went down the line during a hold");
        tapped.push_back(static_cast<char>(b));
    });

    AS1_Init();
    sim::primask_set(0);
    console.push_input(std::string(reinterpret_cast<const char *>(in), n));
    console.start();
    sim::schedule_in(reader.pass, [&reader] { reader.run(); });

    // All a script can take: each byte its character time, a pass and a busy time, each key as much,
    // the holds, and the quiet second with the end checks.
    const sim::Nanos step = sim::kUartCharNs + reader.pass + reader.busy;
    const auto holds = std::count_if(want_keys.begin(), want_keys.end(), [](const Key &k) { return k.key == 'w'; });
    const sim::Nanos budget = (n + want_keys.size() + 1) * step + holds * sim::kSec + 3 * sim::kSec;
    while (!ended && !quit && sim::now() < budget) {
        sim::spend_ns(sim::kMs);
        if (!script && tapped.size() == want.size() && keys_run.size() == want_keys.size() &&
            (!flow_control || reader.got.size() == want.size())) {
            break;
        }
    }
    if (quit) {
        std::size_t x = 0;
        while (want_keys[x].key != 'x') {
            ++x;
        }
        require(keys_at_quit == x + 1, "Ctrl-A x ran out of turn");
        require(tapped_at_quit == want.substr(0, want_keys[x].before),
                "the line did not get the input before Ctrl-A x");
    } else {
        require(!script || ended, "a script's run did not end");
        require(tapped == want, "the line did not get the input without the keys");
        require(keys_run.size() == want_keys.size(), "a key did not run");
        if (flow_control) {
            require(reader.got == want, "the reader did not get every byte");
        }
        if (ended) {
            require(AS1_GetCharsInRxBuf() == 0 && console.line().receiver_drained(),
                    "the run ended before the reader drained its input");
            require(sim::now() >= console.line().last_activity() + sim::kSec &&
                        sim::now() >= console.line().drained_at() + sim::kSec,
                    "the run ended within a second of the last traffic");
        }
    }
    sim::set_uart_line(nullptr);
    sim::reset_machine();
    ::close(g_null_in);
    return 0;
}
