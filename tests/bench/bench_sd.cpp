// SD card path figures: 1 MB read and written through SD1_disk_read / SD1_disk_write, one and
// eight sectors per call, on the simulated board (host SM2/SS2, card model, virtual time).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "SD1.h"
#include "SM2.h"
#include "SS2.h"
#include "TMOUT1.h"
#include "bench/wiring.h"
#include "core/machine.h"
#include "devices/sdcard.h"
#include "sim/cpu.h"
#include "sim/time.h"

namespace {

// Schedules itself again, so once main() has started it the tick interrupt becomes pending every
// 10 ms of virtual time.
void TickEvent() {
    sim::irq_set_pending(sim::Irq::SysTick);
    sim::schedule_in(10 * sim::kMs, TickEvent);
}

void TickHandler() { TMOUT1_AddTick(); }

constexpr std::uint32_t kBytes = 1u << 20;
// SPI moves one bit per clock, so 12 MHz gives at most 1.5 million bytes per second.
constexpr double kLimit = 12e6 / 8;  // payload bytes per second at 12 MHz

// perCall must divide the 2048 sectors of kBytes, or the last call would move more than the rates
// count: 1 gives 2048 calls, 8 gives 256.
void Run(sim::SdCard &card, bool write, unsigned perCall) {
    std::vector<std::uint8_t> buf(perCall * 512);
    for (std::size_t i = 0; i < buf.size(); ++i) {
        buf[i] = static_cast<std::uint8_t>(i * 7);
    }
    card.reset_counters();
    sim::Nanos v0 = sim::now();
    auto h0 = std::chrono::steady_clock::now();
    int failures = 0;
    for (std::uint32_t s = 0; s < kBytes / 512; s += perCall) {
        // Transfers cover sectors 64 to 2111, well inside the 16384 sectors of the 8 MiB image.
        DRESULT r =
            write ? SD1_disk_write(0, buf.data(), 64 + s, perCall) : SD1_disk_read(0, buf.data(), 64 + s, perCall);
        if (r != RES_OK) {
            // A failed call does not end the run, but the printed line is then marked, as its rate
            // still assumes the full payload.
            ++failures;
        }
    }
    if (write) {
        SD1_disk_ioctl(0, CTRL_SYNC, nullptr);  // the last block's programming counts
    }
    double host = std::chrono::duration<double>(std::chrono::steady_clock::now() - h0).count();
    // Virtual time is in nanoseconds and yields the rate; host time only shows how long the
    // simulation took.
    double virt = static_cast<double>(sim::now() - v0) / 1e9;
    double rate = kBytes / virt;
    // A ratio of 1.000 would mean no bus overhead at all; 1,200,000 bytes per virtual second would
    // print as 1200 KB/s and 80.0 %.
    std::printf(
        "%-5s %u sector%s per call: %.3f bus bytes per payload byte, %.0f KB/s virtual = %.1f %% of "
        "1.5 MB/s, %.3f s virtual, %.3f s host%s\n",
        write ? "write" : "read", perCall, perCall == 1 ? " " : "s", double(card.counters().bus_bytes) / kBytes,
        rate / 1000, 100 * rate / kLimit, virt, host, failures ? "  (FAILURES)" : "");
}

}  // namespace

int main() {
    sim::reset_machine();
    TMOUT1_Init();
    SM2_Init(nullptr);
    SS2_Init(nullptr);
    sim::irq_attach(sim::Irq::SysTick, TickHandler);
    // The handler is attached before the first tick is scheduled.
    sim::schedule_in(10 * sim::kMs, TickEvent);

    // The process id keeps the images of simultaneous runs apart.
    std::string path = "/tmp/bench_sd_" + std::to_string(getpid()) + ".img";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ftruncate(fd, 8 << 20) != 0) {
        std::perror("bench image");
        return 1;
    }
    ::close(fd);
    std::string err;
    auto card = sim::SdCard::open(path, sim::CardKind::Sdhc, &err);
    if (!card || !card->attach_to_socket(sim::card_socket(), true, &err)) {
        std::fprintf(stderr, "%s\n", err.c_str());
        return 1;
    }
    // A non-zero status means the drive is not ready, so no transfer is tried.
    if (SD1_disk_initialize(0) != 0) {
        std::fprintf(stderr, "card not initialised\n");
        return 1;
    }
    const auto &t = card->timing();
    std::printf(
        "SD path, sdhc card, SPI 12 MHz; model: read latency %llu us, write busy %llu us/block, "
        "stop busy %llu us, response after %d byte\n",
        static_cast<unsigned long long>(t.read_latency / sim::kUs),
        static_cast<unsigned long long>(t.write_busy / sim::kUs),
        static_cast<unsigned long long>(t.stop_busy / sim::kUs), t.response_delay);
    // Reads run first, on the still empty image, then writes, each with one and then eight sectors
    // per call.
    for (bool write : {false, true}) {
        for (unsigned n : {1u, 8u}) {
            Run(*card, write, n);
        }
    }
    // The card leaves the socket before its image file is removed.
    card->detach_from_socket();
    ::unlink(path.c_str());
    return 0;
}
