// The one wire observer of the board (core/wire_watch.h).
#include "core/wire_watch.h"

namespace sim {

namespace detail {
WireWatch *g_wire_watch = nullptr;
}

void set_wire_watch(WireWatch *watch) {
    detail::g_wire_watch = watch;
    detail::spi0_refresh_direct();
}

}  // namespace sim
