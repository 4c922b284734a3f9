// --trace-vcd: the board's wires as a Value Change Dump for logic-analyzer tools (PulseView,
// GTKWave, sigrok-cli's protocol decoders). The buses report bytes; the waveform follows from
// each byte's place in virtual time and its bus's bit timing.
#ifndef SIM_BENCH_VCD_TRACE_H
#define SIM_BENCH_VCD_TRACE_H

#include <cstdint>
#include <functional>
#include <string>

#include "sim/time.h"

namespace simmain {

// Signal groups of --trace-signals.
enum TraceGroup : unsigned { kTraceSpi = 1, kTraceI2c = 2, kTraceUart = 4, kTraceLeds = 8, kTraceCard = 16 };
constexpr unsigned kTraceAll = 31;

struct TraceSetup {
    std::string file;
    unsigned groups = kTraceAll;
    sim::Nanos from = 0;
    sim::Nanos to = UINT64_MAX;
};

// Creates the file, writes its header and starts watching the wires; the rest is written at the
// end of the run. False with a message in error.
bool trace_start(const TraceSetup &setup, std::string &error);
// The time bus calls happen at, where it runs ahead of the machine's clock (the emulated CPU
// within its slice). Default: sim::now().
void trace_set_clock(std::function<sim::Nanos()> clock);

}  // namespace simmain

#endif
