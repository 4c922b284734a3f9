// Raw terminal handling: no line editing, no echo, no signal keys (Ctrl-C reaches the firmware as
// on a serial line; Ctrl-A x quits).
#include "terminal.h"

#include <csignal>
#include <termios.h>
#include <unistd.h>

namespace simmain {

namespace {
termios saved;
int saved_fd = -1;

void on_signal(int sig) {
    terminal_restore();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}
}  // namespace

bool terminal_raw(int fd) {
    if (!isatty(fd)) {
        return false;
    }
    if (tcgetattr(fd, &saved) != 0) {
        return false;
    }
    termios raw = saved;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &raw) != 0) {
        return false;
    }
    saved_fd = fd;
    // SIGTERM, SIGINT and SIGHUP end the run through its exit handlers (core/signals.h).
    std::signal(SIGQUIT, on_signal);
    return true;
}

void terminal_restore() {
    if (saved_fd >= 0) {
        tcsetattr(saved_fd, TCSANOW, &saved);
        saved_fd = -1;
    }
}

}  // namespace simmain
