// Virtual time, the event queue and the one-CPU model (an NVIC-like controller with PRIMASK).
// Time only moves inside spend_ns() and wait_for_interrupt(); no model reads the host clock.
#include "core/machine.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "core/event_queue.h"
#include "sim/cpu.h"
#include "sim/time.h"

namespace sim {
namespace {

struct State {
    Nanos now = 0;
    std::uint64_t cycle_rest = 0;  // cycles not yet turned into whole nanoseconds (x1000/48)
    EventQueue events;
    // Interrupt controller.
    IrqHandler handlers[static_cast<int>(Irq::Count)] = {};
    std::uint32_t pending = 0;
    std::uint32_t primask = 0;
    int depth = 0;
    CpuStats stats;
    Pacing pacing = Pacing::Fast;
    std::chrono::steady_clock::time_point wall_start{};
    Nanos virt_start = 0;
    bool wall_started = false;
    std::function<void()> input_poll;
    std::vector<std::function<void()>> exit_handlers;
    bool exiting = false;
    std::vector<std::function<void(std::string &)>> state_printers;
};

// One machine per process; a namespace-scope object keeps the hot path free of init guards.
State g_state;
inline State &st() { return g_state; }

std::mutex wake_mutex;
std::condition_variable wake_cv;
bool wake_flag = false;

// An exit asked for from another thread, and the pipe that wakes a blocked wait_readable.
std::atomic<int> exit_request{-1};
int exit_pipe[2] = {-1, -1};
const bool exit_pipe_made = pipe2(exit_pipe, O_CLOEXEC) == 0;
int failed_status = 0;

inline void check_exit_request() {
    int status = exit_request.load(std::memory_order_relaxed);
    if (__builtin_expect(status >= 0, 0)) {
        sim::exit(status);
    }
}

void run_one_event() {
    auto &s = st();
    Nanos at = 0;
    auto fn = s.events.pop(&at);
    if (at > s.now) {
        s.now = at;
    }
    ++s.stats.events_run;
    fn();
}

// NVIC: no nesting between device handlers; PendSV (last line) only when nothing else is pending.
void take_pending_now() {
    auto &s = st();
    while (s.primask == 0 && s.depth == 0 && s.pending != 0) {
        int irq = __builtin_ctz(s.pending);
        s.pending &= ~(1u << irq);
        IrqHandler h = s.handlers[irq];
        if (h == nullptr) {
            continue;
        }
        ++s.stats.interrupts_taken;
        s.depth = 1;
        h();
        s.depth = 0;
    }
}

// Called wherever an interrupt may become takeable; nearly always nothing is pending.
inline void take_pending() {
    if (__builtin_expect(st().pending != 0, 0)) {
        take_pending_now();
    }
}

void poll_input() {
    auto &s = st();
    check_exit_request();
    if (s.input_poll) {
        s.input_poll();
    }
}

// Real-time pacing: virtual time never runs ahead of the wall clock.
void pace_to(Nanos target) {
    auto &s = st();
    if (__builtin_expect(s.pacing != Pacing::RealTime, 1)) {
        return;
    }
    if (!s.wall_started) {
        s.wall_started = true;
        s.wall_start = std::chrono::steady_clock::now();
        s.virt_start = s.now;
    }
    auto due = s.wall_start + std::chrono::nanoseconds(target - s.virt_start);
    std::unique_lock<std::mutex> lk(wake_mutex);
    if (std::chrono::steady_clock::now() + std::chrono::microseconds(500) < due) {
        wake_cv.wait_until(lk, due, [] { return wake_flag; });
    }
    wake_flag = false;
}

Nanos wall_virtual_now() {
    auto &s = st();
    if (!s.wall_started) {
        return s.now;
    }
    auto el = std::chrono::steady_clock::now() - s.wall_start;
    return s.virt_start + static_cast<Nanos>(std::chrono::duration_cast<std::chrono::nanoseconds>(el).count());
}

}  // namespace

Nanos now() { return st().now; }

EventId schedule_at(Nanos at, std::function<void()> fn) {
    auto &s = st();
    return s.events.push(at, std::move(fn));
}

EventId schedule_in(Nanos delay, std::function<void()> fn) { return schedule_at(st().now + delay, std::move(fn)); }

void cancel(EventId id) {
    auto &s = st();
    s.events.cancel(id);
}

void spend_ns(Nanos ns) {
    auto &s = st();
    Nanos end = s.now + ns;
    check_exit_request();
    // Fast path: nothing falls due, nothing to poll, nothing pending.
    if (!s.input_poll && (s.events.empty() || s.events.next_at() > end) && s.pending == 0 &&
        s.pacing == Pacing::Fast) {
        s.now = end;
        return;
    }
    for (;;) {
        poll_input();
        if (!s.events.empty() && s.events.next_at() <= end) {
            if (s.pacing == Pacing::RealTime) {
                // A long wait keeps to the wall clock event by event; host input that wakes it
                // early is taken first.
                Nanos at = s.events.next_at();
                pace_to(at);
                if (wall_virtual_now() < at) {
                    continue;
                }
            }
            run_one_event();
            // An interrupt still pending after the event runs on top of the wait: the wait's end
            // moves by its time.
            Nanos t0 = s.now;
            take_pending();
            end += (s.now - t0);
            continue;
        }
        // The wait ends at its own end, even where a handler run inside an event spent time past
        // it (kept as the board has always timed it).
        s.now = end;
        break;
    }
    pace_to(s.now);
    take_pending();
}

void spend_cycles(std::uint64_t cycles) {
    auto &s = st();
    // 1 cycle at 48 MHz = 1000/48 ns; keep the remainder so long waits stay exact.
    s.cycle_rest += cycles * 1000u;
    Nanos ns = s.cycle_rest / 48u;
    s.cycle_rest %= 48u;
    spend_ns(ns);
}

void irq_attach(Irq irq, IrqHandler handler) { st().handlers[static_cast<int>(irq)] = handler; }

void irq_set_pending(Irq irq) {
    st().pending |= 1u << static_cast<int>(irq);
    take_pending();
}

void irq_clear_pending(Irq irq) { st().pending &= ~(1u << static_cast<int>(irq)); }

bool irq_is_pending(Irq irq) { return (st().pending & (1u << static_cast<int>(irq))) != 0; }

std::uint32_t primask_get() { return st().primask; }

void primask_set(std::uint32_t value) {
    st().primask = value ? 1u : 0u;
    take_pending();
}

bool in_handler() { return st().depth != 0; }

void enter_thread_mode() {
    auto &s = st();
    s.depth = 0;
    s.primask = 0;
    take_pending();
}

void wait_for_interrupt() {
    auto &s = st();
    poll_input();
    take_pending();
    if (s.events.empty()) {
        if (s.pacing == Pacing::RealTime) {
            std::unique_lock<std::mutex> lk(wake_mutex);
            wake_cv.wait_for(lk, std::chrono::milliseconds(50), [] { return wake_flag; });
            wake_flag = false;
            return;
        }
        halt("the CPU idles with no event left to wake it");
    }
    Nanos next = s.events.next_at();
    if (s.pacing == Pacing::RealTime) {
        // Sleep until the event is due or host input arrives; input is then delivered at the
        // virtual time that matches the wall clock.
        pace_to(next);
        Nanos wall = wall_virtual_now();
        if (wall < next) {
            if (wall > s.now) {
                s.now = wall;
            }
            poll_input();
            take_pending();
            return;
        }
    }
    ++s.stats.idle_jumps;
    run_one_event();
    take_pending();
}

void halt(const char *why) {
    std::fflush(stdout);
    run_exit_handlers();
    std::fprintf(stderr, "kl25z-sim: firmware halted at t=%.3f ms: %s\n", static_cast<double>(st().now) / 1e6, why);
    std::fflush(stderr);
    _exit(3);
}

void exit(int status) {
    run_exit_handlers();
    if (status == 0) {
        status = failed_status;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
}

void set_pacing(Pacing p) { st().pacing = p; }
Pacing pacing() { return st().pacing; }

void at_exit(std::function<void()> fn) { st().exit_handlers.push_back(std::move(fn)); }

void run_exit_handlers() {
    auto &s = st();
    if (s.exiting) {
        return;
    }
    s.exiting = true;
    for (auto it = s.exit_handlers.rbegin(); it != s.exit_handlers.rend(); ++it) {
        (*it)();
    }
}

void fail_exit_status(int status) { failed_status = status; }

void request_exit(int status) {
    int none = -1;
    if (exit_request.compare_exchange_strong(none, status) && exit_pipe_made) {
        (void)!write(exit_pipe[1], "x", 1);
    }
    wake_idle();
}

void wait_readable(int fd) {
    for (;;) {
        check_exit_request();
        pollfd fds[2] = {{fd, POLLIN, 0}, {exit_pipe_made ? exit_pipe[0] : -1, POLLIN, 0}};
        int n = ::poll(fds, 2, exit_pipe_made ? -1 : 100);
        if (n < 0 && errno != EINTR) {
            return;
        }
        if (n > 0 && fds[0].revents != 0) {
            check_exit_request();
            return;
        }
    }
}

void set_input_poll(std::function<void()> poll) { st().input_poll = std::move(poll); }

void poll_host_input() { poll_input(); }

void restart_pacing() { st().wall_started = false; }

void wake_idle() {
    {
        std::lock_guard<std::mutex> lk(wake_mutex);
        wake_flag = true;
    }
    wake_cv.notify_all();
}

void add_state_printer(std::function<void(std::string &)> printer) { st().state_printers.push_back(std::move(printer)); }

std::string state_report() {
    auto &s = st();
    char line[200];
    std::snprintf(line, sizeof line,
                  "t=%.3f ms, pacing %s, %zu events pending, %llu events run, %llu interrupts, primask %u\n",
                  static_cast<double>(s.now) / 1e6, s.pacing == Pacing::Fast ? "fast" : "real time", s.events.size(),
                  static_cast<unsigned long long>(s.stats.events_run),
                  static_cast<unsigned long long>(s.stats.interrupts_taken), s.primask);
    std::string out = line;
    for (auto &p : s.state_printers) {
        p(out);
    }
    return out;
}

const CpuStats &cpu_stats() { return st().stats; }

void reset_machine() {
    auto &s = st();
    s.now = 0;
    s.cycle_rest = 0;
    s.events.clear();
    s.pending = 0;
    s.primask = 0;
    s.depth = 0;
    s.stats = CpuStats{};
    s.wall_started = false;
    for (auto &h : s.handlers) {
        h = nullptr;
    }
}

}  // namespace sim
