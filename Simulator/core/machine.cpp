// The run around the clock and the CPU: how it ends (halt, exit, exit handlers) and what the
// monitor's state key prints.
#include "core/machine.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "core/clock.h"
#include "core/cpu.h"
#include "sim/cpu.h"

namespace sim {
namespace {

// Holds the exit handlers and state printers and carries out the end of a run. A request from
// another thread is only recorded, in an atomic and as a byte down a pipe; the simulation finds it
// in check_exit_request and calls exit from there. Both halt and exit run the handlers before
// _exit, which skips destructors and stdio flushing, hence the explicit fflush calls.
struct Run {
    std::vector<std::function<void()>> exit_handlers;
    bool exiting = false;
    std::vector<std::function<void(std::string &)>> state_printers;
};

Run &run() {
    static Run r;
    return r;
}

// The pipe that wakes a blocked wait_readable when an exit is asked for from another thread.
int exit_pipe[2] = {-1, -1};
const bool exit_pipe_made = pipe2(exit_pipe, O_CLOEXEC) == 0;
int failed_status = 0;

}  // namespace

std::atomic<int> detail::g_exit_request{-1};

void halt(const char *why) {
    std::fflush(stdout);
    run_exit_handlers();
    std::fprintf(stderr, "kl25z-sim: firmware halted at t=%.3f ms: %s\n", static_cast<double>(now()) / 1e6, why);
    std::fflush(stderr);
    _exit(3);
}

void exit(int status) {
    run_exit_handlers();
    // Tested after the handlers, because they may set failed_status; a nonzero status passed in is
    // kept.
    if (status == 0) {
        status = failed_status;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
}

void at_exit(std::function<void()> fn) { run().exit_handlers.push_back(std::move(fn)); }

void run_exit_handlers() {
    auto &r = run();
    if (r.exiting) {
        return;
    }
    // Set before the loop, so a handler that itself calls exit or halt does not start the handlers
    // again.
    r.exiting = true;
    for (auto it = r.exit_handlers.rbegin(); it != r.exit_handlers.rend(); ++it) {
        (*it)();
    }
}

void fail_exit_status(int status) { failed_status = status; }

void request_exit(int status) {
    int none = -1;
    // Only the first request replaces the -1; later ones change neither the status nor the pipe.
    if (detail::g_exit_request.compare_exchange_strong(none, status) && exit_pipe_made) {
        (void)!write(exit_pipe[1], "x", 1);
    }
    wake_idle();
}

void wait_readable(int fd) {
    for (;;) {
        check_exit_request();
        // The exit byte is not read here, so it keeps the poll from blocking and the next
        // check_exit_request ends the run. Without a pipe, a 100 ms timeout makes the loop look
        // again.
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

void add_state_printer(std::function<void(std::string &)> printer) {
    run().state_printers.push_back(std::move(printer));
}

std::string state_report() {
    const CpuStats &stats = cpu_stats();
    char line[200];
    std::snprintf(line, sizeof line,
                  "t=%.3f ms, pacing %s, %zu events pending, %llu events run, %llu interrupts, primask %u\n",
                  static_cast<double>(now()) / 1e6, pacing() == Pacing::Fast ? "fast" : "real time", events_count(),
                  static_cast<unsigned long long>(stats.events_run),
                  static_cast<unsigned long long>(stats.interrupts_taken), primask_get());
    std::string out = line;
    for (auto &p : run().state_printers) {
        p(out);
    }
    return out;
}

void reset_machine() {
    reset_clock();
    reset_cpu();
    // The last machine's handlers may point at what its test has destroyed.
    run() = Run{};
}

}  // namespace sim
