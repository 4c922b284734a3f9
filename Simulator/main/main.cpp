// kl25z-sim: the firmware, built for the host, on the simulated board.
#include <cstdio>
#include <string>

#include "bench/board.h"
#include "bench/options.h"
#include "sim/cpu.h"

// Turns the command line into one of three outcomes: a printed answer, an image job, or a firmware
// run. For a run, setup_board must return 0 before start_board and then firmware_main are called;
// any other value becomes the exit status.
int firmware_main(void);

#ifndef KL25Z_SIM_VERSION
#define KL25Z_SIM_VERSION "0.1"
#endif

int main(int argc, char **argv) {
    simmain::Options opt;
    std::string error;
    if (!simmain::parse_options(argc, argv, opt, error)) {
        std::fprintf(stderr, "kl25z-sim: %s\n", error.c_str());
        return 2;
    }
    if (opt.help) {
        std::fputs(simmain::help_text(), stdout);
        return 0;
    }
    if (opt.version) {
        std::printf("kl25z-sim %s\n", KL25Z_SIM_VERSION);
        return 0;
    }
    if (!opt.format.empty()) {
        return simmain::run_image_tool(opt, "kl25z-sim");
    }
    int status = simmain::setup_board(opt, "kl25z-sim");
    if (status != 0) {
        return status;
    }
    simmain::start_board();
    firmware_main();
    // halt does not return; it ends the process with status 3.
    sim::halt("the firmware's main returned");
}
