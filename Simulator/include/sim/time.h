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

// The current virtual time.
Nanos now();

// Runs fn when virtual time reaches at (or at once on the next step if at is in the past).
// Events at equal times run in the order they were scheduled.
EventId schedule_at(Nanos at, std::function<void()> fn);
EventId schedule_in(Nanos delay, std::function<void()> fn);
// Removes a pending event; unknown or already run ids are ignored.
void cancel(EventId id);

}  // namespace sim

#endif
