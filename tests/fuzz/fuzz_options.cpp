// Fuzz target: the command line of kl25z-sim and kl25z-emu. The input is the arguments, split at
// NUL bytes. Checked: a refused command line says why in one line; an accepted one holds only
// values in range and no options that do not go together.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/options.h"
#include "image/format.h"

namespace {

// Aborting rather than returning is what makes the fuzzer keep the input as a failure; the message
// tells which check tripped.
void require(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_options: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Takes the place of argv[0], so the fuzzed arguments start at index 1.
    std::vector<std::string> args{"kl25z-sim"};
    std::string cur;
    // The 63rd NUL brings args to 64 and ends the loop; the push after it makes 65 at most, and
    // the rest of the input is ignored.
    for (size_t i = 0; i < size && args.size() < 64; ++i) {
        if (data[i] == 0) {
            args.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(static_cast<char>(data[i]));
        }
    }
    // The last piece has no NUL behind it. Empty input therefore still gives one empty argument.
    args.push_back(cur);
    std::vector<char *> argv;
    for (auto &a : args) {
        // These pointers reach into the strings of args, so args must not grow or change until
        // parsing is done. For an empty string, &a[0] points at its terminating NUL.
        argv.push_back(&a[0]);
    }
    argv.push_back(nullptr);
    simmain::Options opt;
    std::string error;
    if (!simmain::parse_options(static_cast<int>(args.size()), argv.data(), opt, error)) {
        require(!error.empty() && error.find('\n') == std::string::npos, "a refusal without one line");
        return 0;
    }
    if (opt.format.empty()) {
        // Options are recognised here by values that differ from the defaults.
        require(opt.size_mib == 0 && opt.fat_bits == 0 && !opt.superfloppy && !opt.force,
                "an image option accepted without --format");
    } else {
        std::string why;
        require(opt.card.empty(), "--card accepted with --format");
        require(opt.size_mib >= 1 && opt.size_mib <= kImageMaxMiB, "--size out of range");
        require(image_layout_ok(opt.size_mib, opt.fat_bits, opt.superfloppy, why), "an impossible volume accepted");
    }
    if (opt.trace_vcd.empty()) {
        require(opt.trace_groups == simmain::kTraceAll && opt.trace_from_ms == 0 && !opt.trace_to_ms,
                "a trace option accepted without --trace-vcd");
    } else {
        // At least one group, and no bit outside kTraceAll.
        require(opt.trace_groups != 0 && (opt.trace_groups & ~simmain::kTraceAll) == 0, "no trace signals");
        require(!opt.trace_to_ms || *opt.trace_to_ms >= opt.trace_from_ms, "a trace window that ends before it starts");
        // Milliseconds times 1000000 must fit 64 bits: 18446744073709 is the last value that does,
        // one more wraps.
        require(opt.trace_from_ms <= UINT64_MAX / 1000000u &&
                    (!opt.trace_to_ms || *opt.trace_to_ms <= UINT64_MAX / 1000000u),
                "a trace window that wraps");
        // trace_vcd is not empty in this branch, so unset paths cannot match it.
        require(opt.trace_vcd != opt.card && opt.trace_vcd != opt.rtc_state && opt.trace_vcd != opt.log,
                "a trace over the card image, battery file or console log");
    }
    // --run-for becomes nanoseconds of virtual time.
    require(!opt.run_for_ms || *opt.run_for_ms <= UINT64_MAX / 1000000u, "--run-for wraps");
    require(opt.card_type == "sdhc" || opt.card_type == "sdsc" || opt.card_type == "sdv1" || opt.card_type == "mmc",
            "an unknown card type accepted");
    return 0;
}
