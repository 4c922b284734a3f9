// Virtual time and the event queue, and real-time pacing. Time moves only when the one-CPU model
// spends it or idles; nothing here reads the host clock except the pacing.
#include "core/clock.h"

#include <condition_variable>
#include <functional>
#include <mutex>

namespace sim {

ClockState g_clock;
detail::Time detail::g_time;

namespace {
std::mutex wake_mutex;
std::condition_variable wake_cv;
bool wake_flag = false;

// An event was added: the queue's head is now the earlier of the two, and a step that must look
// (0) still must.
void added_at(Nanos at) {
    auto &quiet = detail::g_time.quiet_until;
    if (at < quiet) {
        quiet = at;
    }
}
}  // namespace

EventId schedule_at(Nanos at, std::function<void()> fn) {
    EventId id = g_clock.events.push(at, std::move(fn));
    added_at(at);
    return id;
}

EventId schedule_in(Nanos delay, std::function<void()> fn) { return schedule_at(now() + delay, std::move(fn)); }

EventId schedule_call_at(Nanos at, EventCall call, void *ctx) {
    EventId id = g_clock.events.push_call(at, call, ctx);
    added_at(at);
    return id;
}

EventId schedule_call_in(Nanos delay, EventCall call, void *ctx) { return schedule_call_at(now() + delay, call, ctx); }

void cancel(EventId id) {
    g_clock.events.cancel(id);
    refresh_quiet();
}

void run_next_event() {
    auto &c = g_clock;
    Nanos at = 0;
    std::function<void()> fn;
    const EventQueue::Action action = c.events.pop(&at, &fn);
    refresh_quiet();
    if (at > now()) {
        advance_to(at);
    }
    if (action.call != nullptr) {
        action.call(action.ctx);
    } else {
        fn();
    }
}

void set_pacing(Pacing p) {
    g_clock.pacing = p;
    refresh_quiet();
}

void set_input_polled(bool polled) {
    g_clock.input_polled = polled;
    refresh_quiet();
}

// Real-time pacing: virtual time never runs ahead of the wall clock.
void pace_to(Nanos target) {
    auto &c = g_clock;
    if (__builtin_expect(c.pacing != Pacing::RealTime, 1)) {
        return;
    }
    if (!c.wall_started) {
        c.wall_started = true;
        c.wall_start = std::chrono::steady_clock::now();
        c.virt_start = now();
    }
    auto due = c.wall_start + std::chrono::nanoseconds(target - c.virt_start);
    std::unique_lock<std::mutex> lk(wake_mutex);
    if (std::chrono::steady_clock::now() + std::chrono::microseconds(500) < due) {
        wake_cv.wait_until(lk, due, [] { return wake_flag; });
    }
    wake_flag = false;
}

void wait_for_wake(std::chrono::milliseconds at_most) {
    std::unique_lock<std::mutex> lk(wake_mutex);
    wake_cv.wait_for(lk, at_most, [] { return wake_flag; });
    wake_flag = false;
}

void wake_idle() {
    {
        std::lock_guard<std::mutex> lk(wake_mutex);
        wake_flag = true;
    }
    wake_cv.notify_all();
}

Nanos wall_virtual_now() {
    auto &c = g_clock;
    if (!c.wall_started) {
        return now();
    }
    auto el = std::chrono::steady_clock::now() - c.wall_start;
    return c.virt_start + static_cast<Nanos>(std::chrono::duration_cast<std::chrono::nanoseconds>(el).count());
}

void restart_pacing() { g_clock.wall_started = false; }

void reset_clock() {
    auto &c = g_clock;
    advance_to(0);
    c.events.clear();
    c.wall_started = false;
    refresh_quiet();
}

}  // namespace sim
