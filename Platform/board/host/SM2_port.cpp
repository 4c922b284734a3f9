// SM2's board half on the simulator's SPI0 bus (sim/spi.h): each byte costs 8 bit times of virtual
// time at the selected clock, and the block-received event comes from the SPI0 interrupt before
// the call that completes the block returns.
#include "SM2_port.h"

#include "SM2.h"
#include "sim/cpu.h"
#include "sim/spi.h"

namespace {

uint64_t timeRest = 0;  // fractions of a nanosecond, times the clock in Hz

void spiIsr() { sm2::blockReceived(); }

// 8 bit times at the selected clock, fractions carried over so long transfers stay exact.
void chargeByte() {
    const uint32_t hz = SM2_GetClockHz();
    timeRest += 8ull * 1000000000ull;
    const sim::Nanos ns = timeRest / hz;
    timeRest %= hz;
    sim::spend_ns(ns);
}

}  // namespace

void SM2_PortInit(void) {
    sim::spi0_set_clock_source(SM2_GetClockHz);
    timeRest = 0;
    sim::irq_attach(sim::Irq::Spi0, spiIsr);
}

void SM2_PortSetConfiguration(uint8_t config) { (void)config; }

void SM2_PortStart(void) {}

// Every byte in turn, in the calling task with interrupts open, as the chip's block transfer
// takes its time.
void SM2_PortRun(void) {
    // The handler may have been cleared by a machine reset; the device keeps its vector.
    sim::irq_attach(sim::Irq::Spi0, spiIsr);
    uint8_t in = 0;
    while (sm2::sendNext([&in](uint8_t out) { in = sim::spi0_exchange(out); })) {
        chargeByte();
        if (sm2::storeIn(in)) {
            sim::irq_set_pending(sim::Irq::Spi0);
        }
    }
}
