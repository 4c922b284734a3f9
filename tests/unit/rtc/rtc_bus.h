// Bench for the I2C and DS1307 driver tests: a fresh simulated machine, the DS1307 model behind a
// recording tap on I2C1, TMOUT1 driven by a 10 ms tick event, GI2C1 initialised.
#ifndef TESTS_UNIT_RTC_RTC_BUS_H
#define TESTS_UNIT_RTC_RTC_BUS_H

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "GI2C1.h"
#include "TMOUT1.h"
#include "bench/wiring.h"
#include "core/clock.h"
#include "core/machine.h"
#include "devices/ds1307.h"
#include "sim/cpu.h"
#include "sim/i2c.h"
#include "sim/time.h"

namespace rtctest {

// Records what crosses the bus in front of the model: "S D0", "Sr D1", "03", "r29", "r16-"
// (not acknowledged by the master), "nack" after a refused byte, "P", "C" for a clock pulse given
// by hand (bus clear).
class Tap : public sim::I2cSlave {
  public:
    explicit Tap(sim::I2cSlave *inner) : inner_(inner) {}
    bool start(std::uint8_t a, bool read) override {
        bool ack = inner_->start(a, read);
        log.push_back(std::string(open_ ? "Sr " : "S ") + hex(static_cast<std::uint8_t>(a << 1 | (read ? 1 : 0))) +
                      (ack ? "" : " nack"));
        open_ = true;
        return ack;
    }
    bool write(std::uint8_t b) override {
        bool ack = inner_->write(b);
        log.push_back(hex(b) + (ack ? "" : " nack"));
        return ack;
    }
    std::uint8_t read(bool ack) override {
        std::uint8_t v = inner_->read(ack);
        log.push_back("r" + hex(v) + (ack ? "" : "-"));
        return v;
    }
    void stop() override {
        inner_->stop();
        log.push_back("P");
        open_ = false;
    }
    bool holds_sda() const override { return inner_->holds_sda(); }
    void scl_pulse() override {
        inner_->scl_pulse();
        log.push_back("C");
    }
    static std::string hex(std::uint8_t v) {
        char b[4];
        std::snprintf(b, sizeof b, "%02X", v);
        return b;
    }
    std::vector<std::string> log;

  private:
    sim::I2cSlave *inner_;
    bool open_ = false;
};

class Bus : public ::testing::Test {
  protected:
    void SetUp() override {
        sim::reset_machine();
        sim::set_pacing(sim::Pacing::Fast);
        sim::i2c1_detach_all();
        rtc = new sim::Ds1307();
        tap = new Tap(rtc);
        // The model runs its oscillator only once wired; the tap stands in front of it.
        sim::wire_rtc(*rtc);
        sim::i2c1_detach_all();
        sim::i2c1_attach(tap);
        ticks = 0;
        TMOUT1_Init();
        GI2C1_Init();
        scheduleTick();
    }
    void TearDown() override {
        sim::i2c1_detach_all();
        sim::reset_machine();
        delete tap;
        delete rtc;
    }
    // The kernel tick: every 10 ms of virtual time, as the tick hook does.
    static void scheduleTick() {
        sim::schedule_in(10 * sim::kMs, [] {
            ++ticks;
            TMOUT1_AddTick();
            scheduleTick();
        });
    }
    // Lets virtual time pass with the CPU idle (events, the tick and interrupts run).
    static void idle(sim::Nanos ns) { sim::spend_ns(ns); }
    // Moves time so that the next tick comes in ns.
    static void alignBeforeTick(sim::Nanos ns) {
        sim::Nanos t = sim::now() % (10 * sim::kMs);
        sim::Nanos to = 10 * sim::kMs - t;
        if (to < ns) {
            to += 10 * sim::kMs;
        }
        idle(to - ns);
    }
    std::vector<std::string> takeLog() {
        std::vector<std::string> l = tap->log;
        tap->log.clear();
        return l;
    }
    sim::Ds1307 *rtc = nullptr;
    Tap *tap = nullptr;
    static inline unsigned ticks = 0;
};

}  // namespace rtctest

#endif
