// SM2's board half on the simulator's SPI0 bus (sim/spi.h): each byte costs 8 bit times of virtual
// time at the selected clock, and the block-received event comes from the SPI0 interrupt before
// the call that completes the block returns.
#include "SM2_port.h"

#include "SM2.h"
#include "sim/cpu.h"
#include "sim/spi.h"

namespace {

// 8 bit times at the selected clock: whole nanoseconds per byte and the fractions carried over
// (times the clock in Hz), so long transfers stay exact.
struct BytePace {
    uint32_t hz = 0;
    sim::Nanos whole = 0;  // 8e9 / hz
    uint32_t part = 0;     // 8e9 % hz
    uint64_t rest = 0;     // carried fractions, times hz
};

BytePace pace;

void spiIsr() { sm2::blockReceived(); }

void setPace(uint32_t hz) {
    if (hz != pace.hz) {
        pace.hz = hz;
        pace.whole = 8ull * 1000000000ull / hz;
        pace.part = static_cast<uint32_t>(8ull * 1000000000ull % hz);
    }
}

// The time of the next count bytes, as count charges of one byte would add it up.
sim::Nanos bytesNs(size_t count) {
    sim::Nanos ns = 0;
    for (size_t i = 0; i < count; ++i) {
        ns += pace.whole;
        pace.rest += pace.part;
        while (pace.rest >= pace.hz) {  // more than once only after a change of clock
            pace.rest -= pace.hz;
            ++ns;
        }
    }
    return ns;
}

// Where no event can fall inside what is left of the block, bytes go in runs (the slave takes
// them at once) and their time is charged per run. Returns when the block has gone, or at the
// first point where an event could fall inside the rest (the caller then goes on per byte).
void runQuiet() {
    auto &d = sm2::dev;
    uint8_t scratch[64];  // bytes clocked in with no reception armed
    while (d.txDone < d.txSize) {
        const size_t left = d.txSize - d.txDone;
        const sim::Nanos carried = pace.rest >= pace.hz ? pace.rest / pace.hz : 0;  // after a change of clock
        if (!sim::quiet_for((pace.whole + 1) * left + carried)) {
            return;
        }
        const bool storing = d.rxDone < d.rxSize;
        size_t room = storing ? d.rxSize - d.rxDone : sizeof scratch;
        uint8_t *in = storing ? d.rxBuf + d.rxDone : scratch;
        const uint8_t *out = d.txBuf + d.txDone;
        size_t n = left > 1 ? sim::spi0_exchange_run(out, in, left < room ? left : room) : 0;
        if (n == 0) {
            in[0] = sim::spi0_exchange(out[0]);
            n = 1;
        }
        d.txDone = static_cast<uint16_t>(d.txDone + n);
        d.inFlight = true;
        sim::spend_ns(bytesNs(n));
        if (storing) {
            d.rxDone = static_cast<uint16_t>(d.rxDone + n);
            if (d.rxDone == d.rxSize) {
                sim::irq_set_pending(sim::Irq::Spi0);
            }
        }
    }
}

// A block of one byte with no event due inside it (the driver's polls): runQuiet's steps for it,
// straight through. False, with nothing done, when it is not that case.
bool oneQuietByte() {
    auto &d = sm2::dev;
    if (d.txDone + 1u != d.txSize || pace.rest >= pace.hz || !sim::quiet_for(pace.whole + 1)) {
        return false;
    }
    pace.rest += pace.part;
    sim::Nanos ns = pace.whole;
    if (pace.rest >= pace.hz) {  // rest and part are each below hz
        pace.rest -= pace.hz;
        ++ns;
    }
    const uint8_t in = sim::spi0_exchange(d.txBuf[d.txDone]);
    d.txDone = d.txSize;
    d.inFlight = true;
    sim::spend_ns(ns);
    if (sm2::storeIn(in)) {
        sim::irq_set_pending(sim::Irq::Spi0);
    }
    return true;
}

// Any other block: in runs while no event can fall inside the rest, then byte by byte. Out of
// line, so that a poll's one byte pays for none of it.
[[gnu::noinline]] void runBlock() {
    runQuiet();
    uint8_t in = 0;
    while (sm2::sendNext([&in](uint8_t out) { in = sim::spi0_exchange(out); })) {
        sim::spend_ns(bytesNs(1));
        if (sm2::storeIn(in)) {
            sim::irq_set_pending(sim::Irq::Spi0);
        }
    }
}

}  // namespace

void SM2_PortInit(void) {
    sim::spi0_set_clock_source(SM2_GetClockHz);
    pace = BytePace{};
    sim::irq_attach(sim::Irq::Spi0, spiIsr);
}

void SM2_PortSetConfiguration(uint8_t config) { (void)config; }

void SM2_PortStart(void) {}

// Every byte in turn, in the calling task with interrupts open, as the chip's block transfer
// takes its time.
void SM2_PortRun(void) {
    // The handler may have been cleared by a machine reset; the device keeps its vector.
    sim::irq_attach(sim::Irq::Spi0, spiIsr);
    setPace(SM2_GetClockHz());
    if (oneQuietByte()) {
        (void)sm2::sendNext([](uint8_t) {});  // the block has gone: nothing in flight
        return;
    }
    runBlock();
}
