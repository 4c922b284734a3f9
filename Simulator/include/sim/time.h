// Virtual time and the event queue of the simulated board.
// One clock, in nanoseconds, owned by the simulator; nothing here reads the host clock.
#ifndef SIM_TIME_H
#define SIM_TIME_H

#include <cstdint>
#include <functional>

namespace sim {

using Nanos = std::uint64_t;
using EventId = std::uint64_t;

constexpr Nanos kUs = 1000;
constexpr Nanos kMs = 1000 * kUs;
constexpr Nanos kSec = 1000 * kMs;

namespace detail {
// The clock's hot state, read inline at every step of firmware time; only core/ writes it.
struct Time {
    Nanos now = 0;
    // Time spent that ends before this passes no event, no host input and no pacing: the CPU
    // only moves the clock (0 while every step must look).
    Nanos quiet_until = 0;
};
extern Time g_time;
}  // namespace detail

// The current virtual time.
inline Nanos now() { return detail::g_time.now; }

// Runs fn when virtual time reaches at (or at once on the next step if at is in the past).
// Events at equal times run in the order they were scheduled.
EventId schedule_at(Nanos at, std::function<void()> fn);
EventId schedule_in(Nanos delay, std::function<void()> fn);
// The same for a plain call(ctx): nothing to wrap or move, for the events raised per byte.
using EventCall = void (*)(void *ctx);
EventId schedule_call_at(Nanos at, EventCall call, void *ctx);
EventId schedule_call_in(Nanos delay, EventCall call, void *ctx);
// Removes a pending event; unknown or already run ids are ignored.
void cancel(EventId id);

}  // namespace sim

#endif
