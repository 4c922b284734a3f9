// kl25z-sim: wires the device models to the simulated board and runs the firmware on it.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "core/machine.h"
#include "devices/console.h"
#include "devices/leds.h"
#include "devices/sdcard.h"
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

    // The card socket: the image is known from the start, the card may be in it or not.
    static std::unique_ptr<sim::SdCard> card;
    if (!opt.card.empty()) {
        sim::CardKind kind = sim::CardKind::Sdhc;
        sim::parse_card_kind(opt.card_type, &kind);
        card = sim::SdCard::open(opt.card, kind, &error);
        if (!card || !card->attach_to_socket(!opt.no_card, &error)) {
            std::fprintf(stderr, "kl25z-sim: card %s: %s\n", opt.card.c_str(), error.c_str());
            return 2;
        }
        sim::add_state_printer([](std::string &out) { out += card->describe(); });
    }
    console.on_key('c', "insert or remove the card", [] {
        if (!card) {
            std::fprintf(stderr, "kl25z-sim: no card image given (--card IMAGE)\n");
            return;
        }
        std::string err;
        if (card->inserted()) {
            card->remove();
            std::fprintf(stderr, "kl25z-sim: card removed at t=%.3f ms\n", static_cast<double>(sim::now()) / 1e6);
        } else if (card->insert(&err)) {
            std::fprintf(stderr, "kl25z-sim: card inserted at t=%.3f ms\n", static_cast<double>(sim::now()) / 1e6);
        } else {
            std::fprintf(stderr, "kl25z-sim: card not inserted: %s\n", err.c_str());
        }
        std::fflush(stderr);
    });

    if (opt.run_for_ms) {
        sim::schedule_at(*opt.run_for_ms * sim::kMs, [] { sim::exit(0); });
    }
    console.start();
    firmware_main();
    sim::halt("the firmware's main returned");
}
