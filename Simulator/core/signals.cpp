// The signals are taken synchronously (sigwait) so that nothing runs inside a signal handler: the
// run ends from the simulation's own thread, between two steps of the machine.
#include "core/signals.h"

#include <pthread.h>
#include <signal.h>

#include <thread>

#include "core/machine.h"

namespace sim {

void exit_on_signals() {
    static sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) {
        return;
    }
    std::thread([] {
        for (;;) {
            int sig = 0;
            if (sigwait(&set, &sig) == 0) {
                request_exit(128 + sig);
            }
        }
    }).detach();
}

}  // namespace sim
