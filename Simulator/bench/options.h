// The kl25z-sim command line.
#ifndef SIM_BENCH_OPTIONS_H
#define SIM_BENCH_OPTIONS_H

#include <cstdint>
#include <optional>
#include <string>

#include "vcd_trace.h"

namespace simmain {

struct Options {
    std::string card;
    std::string card_type = "sdhc";
    std::string card_timing = "typical";
    bool no_card = false;
    std::string rtc_state;
    bool no_rtc = false;
    std::optional<bool> realtime;  // unset: real time on a terminal, fast otherwise
    bool pty = false;
    std::string pty_link;              // a symbolic link to the pty, removed at exit
    std::optional<std::uint16_t> tcp;  // the console as a TCP server on 127.0.0.1
    bool wait_client = false;          // held in reset until a client opens the console
    std::string log;                   // console traffic, stamped with virtual time
    bool driver = false;               // under a script's control (bench/driver.h)
    bool no_flow_control = false;      // input at line rate whatever the firmware does (overruns show)
    bool no_echo = false;              // no local echo of typing on the simulator's own terminal
    bool trace_leds = false;
    std::optional<std::uint64_t> run_for_ms;
    // --trace-vcd: the wires as a Value Change Dump, the groups named, within a window of
    // virtual time.
    std::string trace_vcd;
    unsigned trace_groups = kTraceAll;
    std::uint64_t trace_from_ms = 0;
    std::optional<std::uint64_t> trace_to_ms;
    bool help = false;
    bool version = false;
    // Image tool: write a fresh card image and exit.
    std::string format;
    unsigned size_mib = 0;
    int fat_bits = 0;
    bool superfloppy = false;
    bool force = false;  // --format over an existing non-empty file
    // Test option (not in --help): the card loses power right after its n-th written sector.
    std::uint64_t card_cut_after = 0;
};

// Parses argv; on a bad command line returns false with a message in error.
bool parse_options(int argc, char **argv, Options &opt, std::string &error);
const char *help_text();

}  // namespace simmain

#endif
