// The one-CPU model (an NVIC-like controller with PRIMASK): where firmware time passes, which
// interrupt is taken when, and what the idle CPU waits for.
#include "core/cpu.h"

#include "core/clock.h"
#include "core/machine.h"
#include "sim/cpu.h"

namespace sim {
namespace {

struct Cpu {
    std::uint64_t cycle_rest = 0;  // cycles not yet turned into whole nanoseconds (x1000/48)
    CpuStats stats;
    std::function<void()> input_poll;
};

// One CPU per process; a namespace-scope object keeps the hot path free of init guards.
Cpu g_cpu;

void run_event() {
    ++g_cpu.stats.events_run;
    run_next_event();
}

using detail::take_pending;

void poll_input() {
    check_exit_request();
    if (g_cpu.input_poll) {
        g_cpu.input_poll();
    }
}

}  // namespace

detail::Lines detail::g_lines;

// NVIC: no nesting between device handlers; PendSV (last line) only when nothing else is pending.
void detail::take_pending_now() {
    auto &l = g_lines;
    if (l.primask != 0 || l.depth != 0) {
        return;
    }
    // What is pending when a handler returns with interrupts masked waits for the unmask.
    for (std::uint32_t p = l.pending; p != 0 && l.primask == 0; p = l.pending) {
        const int irq = __builtin_ctz(p);
        l.pending = p & (p - 1);
        const IrqHandler h = l.handlers[irq];
        if (h == nullptr) {
            continue;
        }
        ++g_cpu.stats.interrupts_taken;
        l.depth = 1;
        h();
        l.depth = 0;
    }
}

// The step that is not quiet (sim/cpu.h has the quiet one inline). The wait counts its own time
// only: what runs on top of it (an event, the handlers it raises, the tasks they switch to) moves
// its end by as long, so it never ends before its full count and time never runs back.
void detail::spend_ns_stepwise(Nanos ns) {
    Nanos left = ns;
    check_exit_request();
    for (;;) {
        poll_input();
        const Nanos end = now() + left;
        if (!event_due(end)) {
            advance_to(end);
            break;
        }
        const Nanos at = next_event_at();
        if (pacing() == Pacing::RealTime) {
            // A long wait keeps to the wall clock event by event; host input that wakes it early
            // is taken first.
            pace_to(at);
            if (wall_virtual_now() < at) {
                continue;
            }
        }
        if (at > now()) {
            left -= at - now();  // the wait has run up to the event
        }
        run_event();
        take_pending();
    }
    pace_to(now());
    take_pending();
}

void spend_cycles(std::uint64_t cycles) {
    auto &c = g_cpu;
    // 1 cycle at 48 MHz = 1000/48 ns; keep the remainder so long waits stay exact.
    c.cycle_rest += cycles * 1000u;
    Nanos ns = c.cycle_rest / 48u;
    c.cycle_rest %= 48u;
    spend_ns(ns);
}

void enter_thread_mode() {
    auto &l = detail::g_lines;
    l.depth = 0;
    l.primask = 0;
    take_pending();
}

void wait_for_interrupt() {
    poll_input();
    take_pending();
    if (!events_pending()) {
        if (pacing() == Pacing::RealTime) {
            wait_for_wake(std::chrono::milliseconds(50));
            return;
        }
        halt("the CPU idles with no event left to wake it");
    }
    Nanos next = next_event_at();
    if (pacing() == Pacing::RealTime) {
        // Sleep until the event is due or host input arrives; input is then delivered at the
        // virtual time that matches the wall clock.
        pace_to(next);
        Nanos wall = wall_virtual_now();
        if (wall < next) {
            if (wall > now()) {
                advance_to(wall);
            }
            poll_input();
            take_pending();
            return;
        }
    }
    ++g_cpu.stats.idle_jumps;
    run_event();
    take_pending();
}

void set_input_poll(std::function<void()> poll) {
    g_cpu.input_poll = std::move(poll);
    set_input_polled(static_cast<bool>(g_cpu.input_poll));
}

void poll_host_input() { poll_input(); }

bool idle_step_is_next(Nanos at) {
    return pacing() == Pacing::Fast && !g_cpu.input_poll && detail::g_lines.pending == 0 &&
           detail::g_exit_request.load(std::memory_order_relaxed) < 0 && !event_due(at);
}

void idle_step_to(Nanos at) {
    ++g_cpu.stats.idle_jumps;
    ++g_cpu.stats.events_run;
    if (at > now()) {
        advance_to(at);
    }
}

const CpuStats &cpu_stats() { return g_cpu.stats; }

void reset_cpu() {
    auto &c = g_cpu;
    c.cycle_rest = 0;
    detail::g_lines = detail::Lines{};
    c.stats = CpuStats{};
}

}  // namespace sim
