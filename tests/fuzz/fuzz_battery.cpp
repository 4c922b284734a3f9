// Fuzz target: the DS1307 battery file as --rtc-state reads it. The first 8 input bytes are the
// wall time of the load, the rest is the file. Checked: a file that loads is saved again as a
// file that loads back to the same text (nothing the file holds is lost or changed by a save),
// and a refused file says why.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/machine.h"
#include "devices/ds1307.h"

namespace {

void require(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_battery: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 8) {
        return 0;
    }
    std::uint64_t wall = 0;
    std::memcpy(&wall, data, 8);
    const std::string text(reinterpret_cast<const char *>(data + 8), size - 8);
    sim::reset_machine();
    std::string err;
    sim::Ds1307 chip;
    if (!chip.load_state_text(text, "state", wall, &err)) {
        require(!err.empty(), "a refused file without a reason");
        return 0;
    }
    const std::string saved = chip.state_text(wall);
    sim::Ds1307 again;
    require(again.load_state_text(saved, "state", wall, &err), "a saved state does not load");
    require(again.state_text(wall) == saved, "a saved state loads as another");
    (void)again.describe();
    return 0;
}
