// kl25z-sim: wires the device models to the simulated board and runs the firmware on it.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "core/machine.h"
#include "devices/console.h"
#include "devices/leds.h"
#include "options.h"
#include "sim/cpu.h"
#include "terminal.h"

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

    int in_fd = 0;
    int out_fd = 1;
    bool tty_in = isatty(in_fd) != 0;
    bool realtime = opt.realtime.value_or(tty_in);
    sim::set_pacing(realtime ? sim::Pacing::RealTime : sim::Pacing::Fast);

    if (simmain::terminal_raw(in_fd)) {
        sim::at_exit([] { simmain::terminal_restore(); });
    }

    static sim::Leds leds;
    if (opt.trace_leds) {
        leds.set_trace(stderr);
    }

    sim::Console::Options copt;
    copt.in_fd = in_fd;
    copt.out_fd = out_fd;
    copt.realtime = realtime || tty_in;
    copt.end_on_input = !tty_in && !opt.run_for_ms.has_value();
    copt.flow_control = !tty_in;
    static sim::Console console(copt);
    sim::set_console(&console);
    console.on_key('l', "print the LED states", [] {
        std::fputs(leds.describe().c_str(), stderr);
        std::fflush(stderr);
    });

    if (opt.run_for_ms) {
        sim::schedule_at(*opt.run_for_ms * sim::kMs, [] { sim::exit(0); });
    }
    console.start();
    firmware_main();
    sim::halt("the firmware's main returned");
}
