// The bench around the simulated chip, shared by kl25z-sim and kl25z-emu: the console (stdin and
// stdout, or a pseudo-terminal), the LEDs and their panel, the card socket, the DS1307 and its
// battery file, the monitor keys and the run's end.
#include "board.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "bench/console.h"
#include "bench/console_log.h"
#include "bench/console_port.h"
#include "bench/driver.h"
#include "bench/wiring.h"
#include "core/clock.h"
#include "core/machine.h"
#include "core/signals.h"
#include "devices/ds1307.h"
#include "devices/leds.h"
#include "devices/sdcard.h"
#include "devices/uart_line.h"
#include "files/atomic_file.h"
#include "files/image_lock.h"
#include "image/format.h"
#include "panel.h"
#include "sim/cpu.h"
#include "terminal.h"
#include "vcd_trace.h"

namespace simmain {

namespace {

const char *g_prog = "kl25z-sim";
Console *console = nullptr;

// Wall-clock time for the battery file: how long the board was off.
std::uint64_t wall_ns() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

}  // namespace

int run_image_tool(const Options &opt, const char *prog) {
    std::string error;
    int status = 2;
    // An existing file is looked at (and held locked) through one descriptor, so that what is
    // checked is what gets overwritten.
    int fd = ::open(opt.format.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        struct stat sb;
        if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
            error = "not a regular file; a card image is written only as one";
        } else if (sb.st_size > 0 && !opt.force) {
            error = "the file exists and is not empty (give --force to overwrite it)";
        } else if (sim::image_lock(fd, opt.format, &error)) {
            error.clear();
        }
    } else if (errno != ENOENT) {
        error = std::string("cannot open it: ") + std::strerror(errno);
    }
    if (error.empty()) {
        status = image_format(opt.format, opt.size_mib, opt.fat_bits, opt.superfloppy, error) ? 0 : 1;
    }
    if (fd >= 0) {
        close(fd);
    }
    if (status != 0) {
        std::fprintf(stderr, "%s: --format %s: %s\n", prog, opt.format.c_str(), error.c_str());
    } else {
        // Tools on the PC need to know where the volume starts.
        unsigned long long off = image_partition_offset(opt.size_mib, opt.superfloppy);
        std::printf("%s: FAT volume at byte offset %llu%s\nmtools: -i %s@@%llu (as in mdir -i %s@@%llu ::/)\n",
                    opt.format.c_str(), off, off == 0 ? " (no partition table)" : " (the first partition)",
                    opt.format.c_str(), off, opt.format.c_str(), off);
    }
    return status;
}

int setup_board(const Options &opt, const char *prog) {
    g_prog = prog;
    sim::exit_on_signals();
    std::string error;
    int in_fd = 0;
    int out_fd = 1;
    bool tty_in = isatty(0) != 0;
    std::string pty_path;
    int listen_fd = -1;
    if (opt.pty) {
        if (!pty_open(in_fd, pty_path, error)) {
            std::fprintf(stderr, "%s: %s\n", prog, error.c_str());
            return 2;
        }
        out_fd = in_fd;
        if (!opt.pty_link.empty() && !pty_link(opt.pty_link, pty_path, error)) {
            std::fprintf(stderr, "%s: --pty-link %s: %s\n", prog, opt.pty_link.c_str(), error.c_str());
            return 2;
        }
        std::fprintf(stderr, "console on %s\n", pty_path.c_str());
        std::fflush(stderr);
    } else if (opt.tcp) {
        listen_fd = tcp_listen(*opt.tcp, error);
        if (listen_fd < 0) {
            std::fprintf(stderr, "%s: --tcp: %s\n", prog, error.c_str());
            return 2;
        }
        std::fprintf(stderr, "console on 127.0.0.1:%u\n", static_cast<unsigned>(*opt.tcp));
        std::fflush(stderr);
    }
    if (opt.driver) {
        // The script has stdin and stdout; the console line is fed and read through it.
        in_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        out_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        tty_in = false;
    }
    const bool port = opt.pty || opt.tcp;
    // A person at a terminal (or on the pty or port) gets real time; scripts get fast, repeatable runs.
    bool interactive = tty_in || port;
    bool realtime = opt.realtime.value_or(interactive);
    sim::set_pacing(realtime ? sim::Pacing::RealTime : sim::Pacing::Fast);

    if (simmain::terminal_raw(0)) {
        sim::at_exit([] { simmain::terminal_restore(); });
    }

    // The wire trace first, so that it sees the card's detect pin from the start.
    if (!opt.trace_vcd.empty()) {
        simmain::TraceSetup trace;
        trace.file = opt.trace_vcd;
        trace.groups = opt.trace_groups;
        trace.from = opt.trace_from_ms * sim::kMs;
        if (opt.trace_to_ms) {
            trace.to = *opt.trace_to_ms * sim::kMs;
        }
        if (!simmain::trace_start(trace, error)) {
            std::fprintf(stderr, "%s: %s\n", prog, error.c_str());
            return 2;
        }
    }

    static sim::Leds leds;
    sim::wire_leds(leds);
    if (opt.trace_leds) {
        leds.set_trace(stderr);
    }

    Console::Options copt;
    copt.in_fd = in_fd;
    copt.out_fd = out_fd;
    copt.realtime = realtime || interactive;
    copt.listen_fd = listen_fd;
    copt.end_on_input = !interactive && !opt.run_for_ms.has_value() && !opt.driver;
    // Typed, pasted or sent by a client, input is paced by the receiver as piped input is.
    copt.flow_control = !opt.no_flow_control;
    // A client on the pty owns every byte it sends; the monitor listens on this terminal.
    copt.monitor.keys_in_input = !port && !opt.driver;
    // In a script a key acts where it stands: after the firmware has dealt with the bytes before it.
    copt.monitor.keys_in_sequence = copt.monitor.keys_in_input && !interactive;
    const bool own_terminal = !port && tty_in && isatty(out_fd);
    copt.monitor.echo = own_terminal && !opt.no_echo;
    static Console console_(copt);
    console = &console_;
    Console &console = console_;
    sim::set_uart_line(&console.line());
    if (port) {
        console.set_monitor_fd(0);
    }
    if (!opt.log.empty()) {
        static ConsoleLog log;
        if (!log.open(opt.log, error)) {
            std::fprintf(stderr, "%s: --log %s: %s\n", prog, opt.log.c_str(), error.c_str());
            return 2;
        }
        console.set_log(&log);
        sim::at_exit([] { log.close(); });
    }
    if (tty_in) {
        std::fputs("Ctrl-A h for help, Ctrl-A x to quit\n", stderr);
        std::fflush(stderr);
    }
    // The LED panel, on a terminal only, and not when the LED trace is on stderr.
    if (!opt.trace_leds) {
        if (opt.pty && isatty(2)) {
            simmain::panel_start(leds, 2, false);
            sim::at_exit([] { simmain::panel_stop(); });
        } else if (own_terminal) {
            simmain::panel_start(leds, out_fd, true, [&console] { return console.terminal().partial_line(); });
            sim::at_exit([] { simmain::panel_stop(); });
        }
    }
    // The simulator's messages on the console's terminal start on a line of their own.
    console.set_message_frame(
        [&console, own_terminal] {
            console.flush_output();
            if (own_terminal && !console.terminal().partial_line().empty()) {
                console.terminal().write('\r');
                console.terminal().write('\n');
                console.flush_output();
            }
            simmain::panel_message_begin();
        },
        [] { simmain::panel_message_end(); });
    console.on_key('l', "print the LED states", [] {
        std::fputs(leds.describe().c_str(), stderr);
        std::fflush(stderr);
    });

    // The card socket: the image is known from the start, the card may be in it or not.
    static std::unique_ptr<sim::SdCard> card;
    if (!opt.card.empty()) {
        sim::CardKind kind = sim::CardKind::Sdhc;
        sim::parse_card_kind(opt.card_type, &kind);
        card = sim::SdCard::open(opt.card, kind, &error);
        if (!card || !card->attach_to_socket(sim::card_socket(), !opt.no_card, &error)) {
            std::fprintf(stderr, "%s: card %s: %s\n", prog, opt.card.c_str(), error.c_str());
            return 2;
        }
        if (!opt.no_card && card->read_only()) {
            std::fprintf(stderr, "%s: card %s is read-only: writes to it will fail\n", prog, opt.card.c_str());
        }
        sim::CardTiming timing = sim::CardTiming::Typical;
        sim::parse_card_timing(opt.card_timing, &timing);
        card->set_timing(timing);
        card->cut_power_after_writes(opt.card_cut_after);
        std::string note = card->size_note();
        if (!note.empty()) {
            std::fprintf(stderr, "%s: %s", prog, note.c_str());
        }
        sim::add_state_printer([](std::string &out) { out += card->describe(); });
    }
    if (opt.driver) {
        static Driver driver(0, 1, [&console](const std::string &bytes) { console.push_input(bytes); });
        console.set_output_tap([](std::uint8_t b) { driver.output(b); });
        driver.add_command("leds", [](const std::string &, std::string &out) {
            for (int i = 0; i < sim::Leds::kCount; ++i) {
                out += std::string(i ? " " : "") + sim::Leds::info(i).name + "=" + (leds.lit(i) ? "1" : "0");
            }
            return true;
        });
        driver.add_command("card", [](const std::string &args, std::string &out) {
            if (!card) {
                out = "no card image given";
                return false;
            }
            if (args == "out") {
                if (card->inserted()) {
                    card->remove();
                }
                return true;
            }
            if (args == "in") {
                return card->inserted() || card->insert(&out);
            }
            out = "card needs in or out";
            return false;
        });
        driver.start();
    }
    console.on_key('c', "insert or remove the card", [] {
        if (!card) {
            std::fprintf(stderr, "%s: no card image given (--card IMAGE)\n", g_prog);
            return;
        }
        std::string err;
        if (card->inserted()) {
            card->remove();
            std::fprintf(stderr, "%s: card removed at t=%.3f ms\n", g_prog, static_cast<double>(sim::now()) / 1e6);
        } else if (card->insert(&err)) {
            std::fprintf(stderr, "%s: card inserted at t=%.3f ms%s\n", g_prog, static_cast<double>(sim::now()) / 1e6,
                         card->read_only() ? " (read-only: writes to it will fail)" : "");
        } else {
            std::fprintf(stderr, "%s: card not inserted: %s\n", g_prog, err.c_str());
        }
        std::fflush(stderr);
    });

    // The DS1307, its battery state kept in a file across runs.
    static sim::Ds1307 rtc;
    if (!opt.no_rtc) {
        if (!opt.rtc_state.empty()) {
            if (!sim::file_folder_exists(opt.rtc_state, &error) || !rtc.load_state(opt.rtc_state, wall_ns(), &error)) {
                std::fprintf(stderr, "%s: --rtc-state %s: %s\n", prog, opt.rtc_state.c_str(), error.c_str());
                return 2;
            }
            static std::string state_path = opt.rtc_state;
            sim::at_exit([] {
                std::string err;
                if (!rtc.save_state(state_path, wall_ns(), &err)) {
                    std::fprintf(stderr, "%s: --rtc-state %s: %s\n", g_prog, state_path.c_str(), err.c_str());
                    sim::fail_exit_status(1);
                }
            });
        }
        sim::wire_rtc(rtc);
        console.on_key('i', "the DS1307 holds SDA low, as after a reset in the middle of a read",
                       [] { rtc.hold_sda(9); });
        sim::add_state_printer([](std::string &out) { out += rtc.describe(); });
    }

    if (opt.run_for_ms) {
        sim::schedule_at(*opt.run_for_ms * sim::kMs, [] { sim::exit(0); });
    }
    // Held in reset until someone listens: the start-up text reaches the client.
    if (opt.wait_client) {
        if (opt.pty) {
            pty_wait_client(in_fd, pty_path);
        } else {
            console.terminal().adopt_client(tcp_wait_client(listen_fd));
        }
        sim::restart_pacing();
    }
    return 0;
}

void start_board() { console->start(); }

}  // namespace simmain
