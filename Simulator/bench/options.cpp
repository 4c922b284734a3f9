// Command-line parsing of kl25z-sim.
#include "options.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "image/format.h"
#include "vcd_trace.h"

namespace simmain {

namespace {
// Turns the command line into an Options value, or into one error message and false.
// parse_options() walks the arguments once, checking each value on its own as it is stored. When
// the walk is over, check_together() judges the combination, so the order in which options are
// typed does not matter there. The number helpers refuse anything but plain decimal digits that
// fit 64 bits, and the range checks come before any narrowing or later multiplication. On failure
// opt may already be partly filled, so it is of use only after true.
bool to_u64(const char *s, std::uint64_t &out) {
    // strtoull would skip leading blanks and accept a sign, turning "-1" into the largest value.
    // Demanding a digit first refuses those, and the empty string too.
    if (s == nullptr || *s < '0' || *s > '9') {
        return false;
    }
    char *end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old error would
    // otherwise make a good number fail.
    errno = 0;
    unsigned long long v = std::strtoull(s, &end, 10);
    // Text left after the digits makes the whole value bad: "12x" stops at the x.
    // 18446744073709551616, one more than 64 bits hold, is caught by errno.
    if (errno != 0 || *end != '\0') {
        return false;
    }
    out = v;
    return true;
}

// A decimal number from lo to hi; else false with the valid range in error.
bool in_range(const char *name, const char *s, std::uint64_t lo, std::uint64_t hi, const char *unit, std::uint64_t &out,
              std::string &error) {
    // to_u64() goes first because out is not set when it fails. A number that parses but lies
    // outside the range has already been written to out, so callers must not use out after false.
    if (!to_u64(s, out) || out < lo || out > hi) {
        error = std::string(name) + " needs a number of " + unit + " from " + std::to_string(lo) + " to " +
                std::to_string(hi);
        return false;
    }
    return true;
}

// An argument as a message shows it: bytes that are not printable as \xNN, so that a message
// stays one line and sends the terminal nothing.
std::string shown(const std::string &arg) {
    std::string out;
    // Read as unsigned, a byte such as 0xE9 compares above 0x7F and prints as \xe9; as a negative
    // char it would be sign-extended to more digits than hex has room for.
    for (unsigned char c : arg) {
        if (c < 0x20 || c >= 0x7F) {
            // Backslash, x, two digits and the terminating zero make five.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

struct GroupName {
    const char *name;
    unsigned group;
};
// A new group needs a row here, and its name added by hand to the --trace-signals error message
// and to help_text().
constexpr GroupName kTraceGroups[] = {
    {"spi", kTraceSpi}, {"i2c", kTraceI2c}, {"uart", kTraceUart}, {"leds", kTraceLeds}, {"card", kTraceCard}};

// --trace-signals: a comma-separated list of group names; false for an unknown name or none.
bool parse_trace_groups(const std::string &list, unsigned *groups) {
    unsigned g = 0;
    std::size_t pos = 0;
    // The test is <= so that an empty last name is still looked up and refused. "spi," has size 4
    // and continues at pos 4 with "", which matches no group; an empty list fails the same way at
    // pos 0. For "spi,uart" the names are cut at 0 and 4, and the missing second comma ends the
    // loop.
    while (pos <= list.size()) {
        std::size_t comma = list.find(',', pos);
        std::string name = list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        const GroupName *found = nullptr;
        for (const GroupName &n : kTraceGroups) {
            if (name == n.name) {
                found = &n;
            }
        }
        if (found == nullptr) {
            return false;
        }
        // Naming a group twice sets the same bits again and is harmless.
        g |= found->group;
        if (comma == std::string::npos) {
            break;
        }
        pos = comma + 1;
    }
    *groups = g;
    return g != 0;
}

// --run-for is turned into nanoseconds of virtual time, which must not wrap.
constexpr std::uint64_t kMaxRunForMs = UINT64_MAX / 1000000u;
}  // namespace

// The pieces join into one string literal, so the pointer stays valid for the whole run and the
// caller frees nothing. The defaults and ranges quoted in it are plain text and have to be kept in
// step with the parser by hand.
const char *help_text() {
    return "usage: kl25z-sim [options]\n"
           "The data-logging board (KL25Z, SD card, DS1307, LEDs, serial shell) simulated on this host.\n"
           "stdin is the console's receive line and stdout its transmit line, byte for byte; the\n"
           "simulator's own messages go to stderr.\n"
           "\n"
           "Board:\n"
           "  --card IMAGE          SD card image in the socket (without it the socket is empty)\n"
           "  --card-type KIND      sdhc (default), sdsc, sdv1 or mmc\n"
           "  --card-timing T       fast, typical (default) or slow: the slowest card the SD standard allows\n"
           "  --no-card             start with the socket empty (insert IMAGE later with Ctrl-A c)\n"
           "  --rtc-state FILE      the DS1307's battery: registers kept in FILE across runs\n"
           "  --no-rtc              no DS1307 on the I2C bus\n"
           "Running:\n"
           "  --fast                virtual time jumps when the CPU idles (default when stdin is not a terminal)\n"
           "  --realtime            virtual time follows the wall clock (default on a terminal)\n"
           "  --pty                 put the console on a new pseudo-terminal (path printed on stderr)\n"
           "  --pty-link PATH       and a symbolic link to it at PATH (removed at exit)\n"
           "  --tcp PORT            put the console on a TCP server at 127.0.0.1:PORT (one client at a time)\n"
           "  --wait-client         hold the board in reset until a client opens the pty or connects\n"
           "  --driver              the run under a script's control on stdin and stdout (python/kl25zsim)\n"
           "  --log FILE            write the console traffic to FILE, each line stamped with virtual time\n"
           "  --no-flow-control     send input at line rate, not paced by the firmware (shows its overruns)\n"
           "  --no-echo             do not show typing on the terminal (the board itself does not echo)\n"
           "  --trace-leds          one stderr line per LED change: t=<ms> <LED> on|off\n"
           "  --run-for MS          stop after MS milliseconds of virtual time\n"
           "Logic-analyzer trace:\n"
           "  --trace-vcd FILE      the board's wires as a Value Change Dump (1 ns): spi0_sck, spi0_mosi,\n"
           "                        spi0_miso, sd_cs, i2c1_scl, i2c1_sda, uart0_tx, uart0_rx, led_red,\n"
           "                        led_green, sd_led_red, sd_led_green, sd_detect\n"
           "  --trace-signals LIST  only these groups: spi, i2c, uart, leds, card (comma-separated; default all)\n"
           "  --trace-from MS       trace from MS milliseconds of virtual time on (default 0)\n"
           "  --trace-to MS         trace up to MS milliseconds of virtual time (default: the end)\n"
           "  --help, --version\n"
           "Card images:\n"
           "  --format IMAGE --size MIB [--fat 12|16|32] [--superfloppy] [--force]\n"
           "                        write a fresh FAT volume as a new SD card has it (1 to 32768 MiB),\n"
           "                        then exit; an existing non-empty file only with --force\n"
           "\n"
           "Monitor keys, typed as Ctrl-A then the key:\n"
           "  c  insert or remove the card      w  hold further input for one second of virtual time\n"
           "  l  print the LED states           s  print the simulator's state\n"
           "  h  print the keys                 x  quit\n"
           "  i  the DS1307 holds SDA low (a read cut off by a reset)\n"
           "  Ctrl-A  send a literal Ctrl-A (with --pty the keys are typed on this terminal only)\n"
           "\n"
           "With piped input the run ends once all input has been read and the console has been quiet,\n"
           "with the CPU idling, for one second of virtual time. Exit status 0, 1 when the battery file\n"
           "could not be saved, 3 when the firmware halted, 2 on a bad command line, 128 + N on signal N\n"
           "(SIGTERM, SIGINT, SIGHUP end the run in order: output written, battery saved, terminal\n"
           "restored).\n";
}

namespace {
// Options that do not go together are refused rather than one of them ignored.
bool check_together(int argc, char **argv, const Options &opt, std::string &error) {
    // Looks at the raw arguments because a parsed value does not tell whether it was typed:
    // "--trace-from 0" leaves the same number as the default given in the help.
    auto given = [&](const char *name) {
        for (int i = 1; i < argc; ++i) {
            if (std::strcmp(argv[i], name) == 0) {
                return true;
            }
        }
        return false;
    };
    // realtime has three states: unset, false from --fast and true from --realtime. Only the last
    // conflicts with --driver, so value_or(false) lets the other two pass.
    if (opt.driver && (opt.pty || opt.tcp || opt.realtime.value_or(false))) {
        error = "--driver does not go with --pty, --tcp or --realtime (the script has the console and the time)";
        return false;
    }
    if (opt.pty && opt.tcp) {
        error = "--pty and --tcp do not go together (the console is on one of them)";
        return false;
    }
    if (!opt.pty_link.empty() && !opt.pty) {
        error = "--pty-link goes only with --pty";
        return false;
    }
    if (opt.wait_client && !opt.pty && !opt.tcp) {
        error = "--wait-client goes only with --pty or --tcp";
        return false;
    }
    // An empty name means the option was not given, because parse_options() refuses an empty
    // --trace-vcd value.
    if (opt.trace_vcd.empty()) {
        for (const char *o : {"--trace-signals", "--trace-from", "--trace-to"}) {
            if (given(o)) {
                error = std::string(o) + " goes only with --trace-vcd FILE";
                return false;
            }
        }
    } else {
        // The trace would be written over a file that the same run uses for something else. The
        // names are compared as typed, and since trace_vcd is not empty here, an option left empty
        // cannot match.
        if (opt.trace_vcd == opt.card || opt.trace_vcd == opt.rtc_state || opt.trace_vcd == opt.log) {
            error = "--trace-vcd must not name the card image, the battery file or the console log";
            return false;
        }
        // Without --trace-to there is no end to compare with. Equal times are accepted.
        if (opt.trace_to_ms && *opt.trace_to_ms < opt.trace_from_ms) {
            error = "--trace-to must not be before --trace-from";
            return false;
        }
    }
    if (opt.format.empty()) {
        for (const char *o : {"--size", "--fat", "--superfloppy", "--force"}) {
            if (given(o)) {
                error = std::string(o) + " goes only with --format IMAGE";
                return false;
            }
        }
        // An ordinary simulator run ends its checks here; what follows concerns only --format.
        return true;
    }
    if (!opt.card.empty()) {
        error = "--card and --format do not go together (--format writes a new image and exits)";
        return false;
    }
    // Zero can only mean that --size is missing, as its range check starts at 1.
    if (opt.size_mib == 0) {
        error = "--format needs --size MIB";
        return false;
    }
    // Size, FAT width and layout depend on one another, so they are judged together once all are
    // known; a refusal's message comes back through error.
    return image_layout_ok(opt.size_mib, opt.fat_bits, opt.superfloppy, error);
}
}  // namespace

bool parse_options(int argc, char **argv, Options &opt, std::string &error) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the following argument and moves i past it, so the loop does not read the value as
        // an option. It is taken whatever it looks like, even with leading dashes. At the end of
        // the arguments it sets error and returns null, and each caller then stops at once.
        auto value = [&](const char *name) -> const char * {
            if (i + 1 >= argc) {
                error = std::string(name) + " needs a value";
                return nullptr;
            }
            return argv[++i];
        };
        if (a == "--card") {
            const char *v = value("--card");
            if (v == nullptr) return false;
            opt.card = v;
        } else if (a == "--card-type") {
            const char *v = value("--card-type");
            if (v == nullptr) return false;
            opt.card_type = v;
            // The match is exact and case-sensitive, so "SDHC" is refused.
            if (opt.card_type != "sdhc" && opt.card_type != "sdsc" && opt.card_type != "sdv1" &&
                opt.card_type != "mmc") {
                error = "--card-type must be sdhc, sdsc, sdv1 or mmc";
                return false;
            }
        } else if (a == "--card-timing") {
            const char *v = value("--card-timing");
            if (v == nullptr) return false;
            opt.card_timing = v;
            if (opt.card_timing != "fast" && opt.card_timing != "typical" && opt.card_timing != "slow") {
                error = "--card-timing must be fast, typical or slow";
                return false;
            }
        } else if (a == "--no-card") {
            opt.no_card = true;
        } else if (a == "--rtc-state") {
            const char *v = value("--rtc-state");
            if (v == nullptr) return false;
            opt.rtc_state = v;
        } else if (a == "--no-rtc") {
            opt.no_rtc = true;
        } else if (a == "--fast") {
            // Writes the same field as --realtime, so the later of the two on the command line
            // wins. Storing false differs from leaving it unset, which keeps the default open.
            opt.realtime = false;
        } else if (a == "--realtime") {
            opt.realtime = true;
        } else if (a == "--pty") {
            opt.pty = true;
        } else if (a == "--pty-link") {
            const char *v = value("--pty-link");
            if (v == nullptr) return false;
            opt.pty_link = v;
        } else if (a == "--tcp") {
            const char *v = value("--tcp");
            std::uint64_t port = 0;
            if (v == nullptr) return false;
            // The range is checked on the 64-bit number, before the cast below; 65537 cut to 16
            // bits would otherwise become port 1.
            if (!to_u64(v, port) || port < 1 || port > 65535) {
                error = "--tcp needs a port number from 1 to 65535";
                return false;
            }
            opt.tcp = static_cast<std::uint16_t>(port);
        } else if (a == "--driver") {
            opt.driver = true;
        } else if (a == "--wait-client") {
            opt.wait_client = true;
        } else if (a == "--log") {
            const char *v = value("--log");
            if (v == nullptr) return false;
            opt.log = v;
        } else if (a == "--no-flow-control") {
            opt.no_flow_control = true;
        } else if (a == "--no-echo") {
            opt.no_echo = true;
        } else if (a == "--trace-leds") {
            opt.trace_leds = true;
        } else if (a == "--run-for") {
            const char *v = value("--run-for");
            std::uint64_t ms = 0;
            if (v == nullptr) return false;
            // The limit is 18446744073709 ms, which times 1000000 still fits in 64 bits; one
            // millisecond more would wrap round to a short run. Zero is accepted.
            if (!in_range("--run-for", v, 0, kMaxRunForMs, "milliseconds", ms, error)) return false;
            opt.run_for_ms = ms;
        } else if (a == "--trace-vcd") {
            const char *v = value("--trace-vcd");
            if (v == nullptr) return false;
            opt.trace_vcd = v;
            // Refused here because check_together() reads an empty name as no trace at all.
            if (opt.trace_vcd.empty()) {
                error = "--trace-vcd needs a file name";
                return false;
            }
        } else if (a == "--trace-signals") {
            const char *v = value("--trace-signals");
            if (v == nullptr) return false;
            // The groups are stored only after every name in the list was recognised, so a bad
            // list leaves the earlier selection as it was.
            if (!parse_trace_groups(v, &opt.trace_groups)) {
                error = "--trace-signals needs a comma-separated list of spi, i2c, uart, leds, card";
                return false;
            }
        } else if (a == "--trace-from" || a == "--trace-to") {
            const char *v = value(a.c_str());
            std::uint64_t ms = 0;
            if (v == nullptr) return false;
            // Both ends share the limit of --run-for, as they too are milliseconds of virtual
            // time. Whether they are in order is checked after the loop, since --trace-to may be
            // typed first.
            if (!in_range(a.c_str(), v, 0, kMaxRunForMs, "milliseconds", ms, error)) return false;
            if (a == "--trace-from") {
                opt.trace_from_ms = ms;
            } else {
                opt.trace_to_ms = ms;
            }
        } else if (a == "--help" || a == "-h") {
            // Only sets a flag: parsing goes on, so a bad option after --help still gives an
            // error.
            opt.help = true;
        } else if (a == "--version") {
            opt.version = true;
        } else if (a == "--format") {
            const char *v = value("--format");
            if (v == nullptr) return false;
            opt.format = v;
        } else if (a == "--size") {
            const char *v = value("--size");
            std::uint64_t mib = 0;
            if (v == nullptr) return false;
            if (!in_range("--size", v, 1, kImageMaxMiB, "MiB", mib, error)) return false;
            opt.size_mib = static_cast<unsigned>(mib);
        } else if (a == "--fat") {
            const char *v = value("--fat");
            if (v == nullptr) return false;
            std::string f = v;
            // Comparing text rather than a number also refuses "012" and "12x", which atoi would
            // read as 12, so atoi below sees one of three known strings.
            if (f != "12" && f != "16" && f != "32") {
                error = "--fat must be 12, 16 or 32";
                return false;
            }
            opt.fat_bits = std::atoi(v);
        } else if (a == "--card-cut-after") {
            const char *v = value("--card-cut-after");
            if (v == nullptr) return false;
            // Goes straight into the option with no cast, unlike --size. With the top of the range
            // at UINT64_MAX, what is refused is zero, text that is not a number and a number too
            // big for 64 bits.
            if (!in_range("--card-cut-after", v, 1, UINT64_MAX, "sectors", opt.card_cut_after, error)) return false;
        } else if (a == "--superfloppy") {
            opt.superfloppy = true;
        } else if (a == "--force") {
            opt.force = true;
        } else {
            // The argument is arbitrary text, so it goes through shown(): an escape byte in it
            // appears as \x1b instead of acting on the terminal.
            error = "unknown option " + shown(a) + " (see --help)";
            return false;
        }
    }
    return check_together(argc, argv, opt, error);
}

}  // namespace simmain
