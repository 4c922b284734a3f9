// LED panel: ANSI terminal sequences only (scrolling region, save and restore cursor).
#include "panel.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

namespace simmain {

namespace {
sim::Leds *g_leds = nullptr;
int g_fd = -1;
bool g_status_line = false;
int g_rows = 0;

void put(const std::string &s) { (void)!write(g_fd, s.data(), s.size()); }

void draw() {
    std::string line;
    for (int i = 0; i < sim::Leds::kCount; ++i) {
        const bool lit = g_leds->lit(i);
        line += lit ? "\x1b[1m[*] " : "\x1b[2m[ ] ";
        line += sim::Leds::info(i).role;
        line += "\x1b[0m  ";
    }
    if (g_status_line) {
        put("\x1b" "7\x1b[" + std::to_string(g_rows) + ";1H\x1b[2K" + line + "\x1b" "8");
    } else {
        put("\r\x1b[2K" + line);
    }
}
}  // namespace

void panel_start(sim::Leds &leds, int fd, bool status_line) {
    g_leds = &leds;
    g_fd = fd;
    g_status_line = status_line;
    if (status_line) {
        winsize ws{};
        if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_row < 3) {
            g_status_line = false;
        } else {
            g_rows = ws.ws_row;
            // Keep the last line for the panel; console output scrolls above it.
            put("\n\x1b[1;" + std::to_string(g_rows - 1) + "r\x1b[" + std::to_string(g_rows - 1) + ";1H");
        }
    }
    leds.set_listener([](int, bool) { draw(); });
    draw();
}

void panel_stop() {
    if (g_leds == nullptr) {
        return;
    }
    g_leds->set_listener(nullptr);
    if (g_status_line) {
        put("\x1b" "7\x1b[" + std::to_string(g_rows) + ";1H\x1b[2K\x1b" "8\x1b[r\x1b[" + std::to_string(g_rows - 1) + ";1H\n");
    } else {
        put("\r\n");
    }
    g_leds = nullptr;
}

}  // namespace simmain
