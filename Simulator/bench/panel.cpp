// LED panel: ANSI terminal sequences only (scrolling region, save and restore cursor).
#include "panel.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>

#include "sim/time.h"

namespace simmain {

namespace {
sim::Leds *g_leds = nullptr;
int g_fd = -1;
bool g_status_line = false;
int g_rows = 0;
int g_cols = 80;
std::function<std::string()> g_partial_line;
volatile std::sig_atomic_t g_resized = 0;
constexpr sim::Nanos kResizeCheck = 100 * sim::kMs;

void put(const std::string &s) { (void)!write(g_fd, s.data(), s.size()); }

void on_winch(int) { g_resized = 1; }

bool read_size() {
    winsize ws{};
    if (ioctl(g_fd, TIOCGWINSZ, &ws) != 0) {
        return false;
    }
    g_rows = ws.ws_row;
    g_cols = ws.ws_col > 0 ? ws.ws_col : 80;
    return true;
}

// Keeps the last line for the panel; console output scrolls above it.
std::string set_region() {
    return "\x1b[1;" + std::to_string(g_rows - 1) + "r\x1b[" + std::to_string(g_rows - 1) + ";1H";
}

// The panel text, cut to one column less than the terminal has (the last column would wrap).
std::string line() {
    std::string out;
    int width = 0;
    const int room = g_cols - 1;
    for (int i = 0; i < sim::Leds::kCount && width < room; ++i) {
        std::string text = std::string(g_leds->lit(i) ? "[*] " : "[ ] ") + sim::Leds::info(i).role + "  ";
        if (width + static_cast<int>(text.size()) > room) {
            text.resize(static_cast<std::size_t>(room - width));
        }
        width += static_cast<int>(text.size());
        out += g_leds->lit(i) ? "\x1b[1m" : "\x1b[2m";
        out += text;
        out += "\x1b[0m";
    }
    return out;
}

void draw() {
    if (g_status_line) {
        put("\x1b"
            "7\x1b[" +
            std::to_string(g_rows) + ";1H\x1b[2K" + line() +
            "\x1b"
            "8");
    } else {
        put("\r\x1b[2K" + line());
    }
}

// A resize: the scrolling region is set for the new height (which puts the cursor at its
// bottom), the console's unfinished line is written again there, and the panel drawn anew.
void resized() {
    g_resized = 0;
    const int old_rows = g_rows;
    if (!read_size()) {
        return;
    }
    if (g_status_line) {
        if (g_rows < 3) {
            g_rows = old_rows;
            return;
        }
        std::string s = "\r\x1b[2K";
        if (old_rows <= g_rows) {
            s += "\x1b[" + std::to_string(old_rows) + ";1H\x1b[2K";
        }
        s += set_region() + "\x1b[2K" + (g_partial_line ? g_partial_line() : std::string());
        put(s);
    }
    draw();
}

void check_resize() {
    if (g_leds == nullptr) {
        return;
    }
    if (g_resized) {
        resized();
    }
    sim::schedule_in(kResizeCheck, check_resize);
}
}  // namespace

void panel_start(sim::Leds &leds, int fd, bool status_line, std::function<std::string()> partial_line) {
    g_leds = &leds;
    g_fd = fd;
    g_status_line = status_line;
    g_partial_line = std::move(partial_line);
    if (!read_size() || g_rows < 3) {
        g_status_line = false;
    }
    if (g_status_line) {
        put("\n" + set_region());
    }
    struct sigaction sa {};
    sa.sa_handler = on_winch;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGWINCH, &sa, nullptr);
    leds.set_listener([](int, bool) {
        if (g_resized) {
            resized();
        } else {
            draw();
        }
    });
    draw();
    sim::schedule_in(kResizeCheck, check_resize);
}

void panel_message_begin() {
    if (g_leds != nullptr && !g_status_line) {
        put("\r\x1b[2K");
    }
}

void panel_message_end() {
    if (g_leds != nullptr && !g_status_line) {
        draw();
    }
}

void panel_stop() {
    if (g_leds == nullptr) {
        return;
    }
    g_leds->set_listener(nullptr);
    if (g_status_line) {
        put("\x1b"
            "7\x1b[" +
            std::to_string(g_rows) +
            ";1H\x1b[2K\x1b"
            "8\x1b[r\x1b[" +
            std::to_string(g_rows - 1) + ";1H\n");
    } else {
        put("\r\n");
    }
    g_leds = nullptr;
}

}  // namespace simmain
