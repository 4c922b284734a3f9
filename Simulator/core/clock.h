// The simulator's own control of virtual time: pacing against the wall clock, and what the
// one-CPU model needs of the event queue. The door the board layer uses is sim/time.h.
#ifndef SIM_CORE_CLOCK_H
#define SIM_CORE_CLOCK_H

#include <chrono>
#include <cstddef>

#include "core/event_queue.h"
#include "sim/time.h"

namespace sim {

enum class Pacing { Fast, RealTime };

// The clock's state. One per process, at namespace scope and read inline, so that the CPU's hot
// path pays no call and no init guard for it.
struct ClockState {
    EventQueue events;
    Pacing pacing = Pacing::Fast;
    std::chrono::steady_clock::time_point wall_start{};
    Nanos virt_start = 0;
    bool wall_started = false;
    bool input_polled = false;  // the CPU polls host input at every step (core/cpu.h)
};
extern ClockState g_clock;

// detail::g_time.quiet_until anew, after the queue's head, the pacing or the polling changed.
inline void refresh_quiet() {
    const auto &c = g_clock;
    Nanos until = c.events.empty() ? ~Nanos{0} : c.events.next_at();
    if (c.input_polled || c.pacing != Pacing::Fast) {
        until = 0;
    }
    detail::g_time.quiet_until = until;
}

void set_pacing(Pacing pacing);
// The CPU polls host input at every step while a poll is set: no step is quiet.
void set_input_polled(bool polled);
inline Pacing pacing() { return g_clock.pacing; }

// The CPU's side of the event queue.
inline bool event_due(Nanos by) { return !g_clock.events.empty() && g_clock.events.next_at() <= by; }
inline bool events_pending() { return !g_clock.events.empty(); }
inline std::size_t events_count() { return g_clock.events.size(); }
inline Nanos next_event_at() { return g_clock.events.next_at(); }  // only while events_pending()
// Runs the earliest event, first moving time to it if it lies ahead.
void run_next_event();
// Virtual time moves forward to t, where the CPU has spent it.
inline void advance_to(Nanos t) { detail::g_time.now = t; }

// Real-time pacing: sleeps until virtual time target is due on the wall clock, or until
// wake_idle() is called (from any host thread).
void pace_to(Nanos target);
void wait_for_wake(std::chrono::milliseconds at_most);
void wake_idle();
// The virtual time the wall clock has reached since pacing started.
Nanos wall_virtual_now();
// Real-time pacing starts afresh, as when a debugger lets the machine run on after a halt: the
// halt is not made up by running ahead.
void restart_pacing();

// Time 0 and no events (for tests that build a fresh machine).
void reset_clock();

}  // namespace sim

#endif
