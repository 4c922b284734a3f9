// The DS1307 model on the simulated I2C1 bus: power-up state, register pointer, BCD counting in
// virtual time, 12/24-hour modes, calendar carries, burst-read consistency, absence, battery file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/wiring.h"
#include "core/machine.h"
#include "devices/ds1307.h"
#include "sim/cpu.h"
#include "sim/i2c.h"
#include "sim/time.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The calls of sim/i2c.h play the master, with the chip under test as the slave. Tests set
// registers with write(), move virtual time with seconds() and check with read() or straight
// through rtc. Values are in BCD, so 0x59 is 59.
class Ds1307Model : public ::testing::Test {
  protected:
    void SetUp() override {
        sim::reset_machine();
        sim::i2c1_detach_all();
        rtc = std::make_unique<sim::Ds1307>();
        sim::wire_rtc(*rtc);
    }
    void TearDown() override {
        // The bus refers to the chip by pointer, so it has to let go before the chip is destroyed.
        sim::i2c1_detach_all();
        rtc.reset();
        for (auto &p : files) {
            ::unlink(p.c_str());
        }
    }
    // A register write as the master sends it: start, 0xD0, pointer, data, stop.
    bool write(std::uint8_t ptr, const Bytes &data) {
        // The && chain ends at the first byte that is refused: later bytes are not sent, and the
        // result is false. The stop is sent in either case, so the next transfer starts from an
        // idle bus.
        bool ok = sim::i2c1_start(0x68, false) && sim::i2c1_write(ptr);
        for (auto b : data) {
            ok = ok && sim::i2c1_write(b);
        }
        sim::i2c1_stop();
        return ok;
    }
    // Pointer write, repeated start, n bytes read (the last one not acknowledged), stop.
    Bytes read(std::uint8_t ptr, std::size_t n) {
        Bytes out;
        EXPECT_TRUE(sim::i2c1_start(0x68, false));
        EXPECT_TRUE(sim::i2c1_write(ptr));
        EXPECT_TRUE(sim::i2c1_start(0x68, true));
        for (std::size_t i = 0; i < n; ++i) {
            // True for all but the last byte: with n = 3 the acknowledge flags are true, true,
            // false. With n = 0 nothing is read.
            out.push_back(sim::i2c1_read(i + 1 < n));
        }
        sim::i2c1_stop();
        return out;
    }
    void seconds(double s) { sim::spend_ns(static_cast<sim::Nanos>(s * 1e9)); }
    std::string temp(const char *name) {
        std::string p = "/tmp/ds1307_test_" + std::to_string(::getpid()) + "_" + name;
        // Noted before the file exists, so TearDown removes it even when an assertion ends the
        // test early.
        files.push_back(p);
        ::unlink(p.c_str());
        return p;
    }
    std::unique_ptr<sim::Ds1307> rtc;
    std::vector<std::string> files;
};

TEST_F(Ds1307Model, PowerUpStateIsHaltedAtMidnightFirstOfJanuary) {
    EXPECT_EQ(read(0x00, 8), (Bytes{0x80, 0x00, 0x00, 0x01, 0x01, 0x01, 0x00, 0x03}));
    seconds(5);
    EXPECT_EQ(read(0x00, 3), (Bytes{0x80, 0x00, 0x00}));
    EXPECT_FALSE(rtc->running());
    EXPECT_EQ(rtc->counters().seconds_counted, 0u);
}

TEST_F(Ds1307Model, OnlyItsOwnAddressIsAcknowledged) {
    EXPECT_FALSE(sim::i2c1_start(0x50, false));
    EXPECT_FALSE(sim::i2c1_write(0x00));
    EXPECT_EQ(sim::i2c1_read(false), 0xFF);
    sim::i2c1_stop();
    EXPECT_TRUE(sim::i2c1_start(0x68, false));
    sim::i2c1_stop();
}

TEST_F(Ds1307Model, AbsentChipAcknowledgesNothing) {
    rtc->set_present(false);
    EXPECT_FALSE(sim::i2c1_start(0x68, false));
    EXPECT_FALSE(sim::i2c1_write(0x00));
    sim::i2c1_stop();
    EXPECT_FALSE(sim::i2c1_start(0x68, true));
    EXPECT_EQ(sim::i2c1_read(false), 0xFF);
    sim::i2c1_stop();
    EXPECT_EQ(rtc->counters().starts_refused, 2u);
    rtc->set_present(true);
    EXPECT_TRUE(sim::i2c1_start(0x68, true));
    sim::i2c1_stop();
}

TEST_F(Ds1307Model, PointerAutoIncrementsAndWrapsAfter3F) {
    // The four bytes land in 0x3E, 0x3F, 0x00 and 0x01, which leaves the pointer at 0x02. The
    // later three-byte read from 0x3F takes the same path round the end and stops at 0x02 again.
    ASSERT_TRUE(write(0x3E, {0xA1, 0xA2, 0x00, 0x05}));
    EXPECT_EQ(rtc->registers()[0x3E], 0xA1);
    EXPECT_EQ(rtc->registers()[0x3F], 0xA2);
    EXPECT_EQ(rtc->registers()[0x00], 0x00);  // clock halt cleared
    EXPECT_EQ(rtc->registers()[0x01], 0x05);
    EXPECT_EQ(rtc->pointer(), 0x02);
    EXPECT_EQ(read(0x3F, 3), (Bytes{0xA2, 0x00, 0x05}));
    // A read without a pointer write goes on from where the last one stopped.
    ASSERT_TRUE(sim::i2c1_start(0x68, true));
    EXPECT_EQ(sim::i2c1_read(false), 0x00);  // register 0x02
    sim::i2c1_stop();
    EXPECT_EQ(rtc->pointer(), 0x03);
}

TEST_F(Ds1307Model, BitsThatReadZeroAreDropped) {
    // What comes back is the mask of each register from 0x01 to 0x07, such as 0x7F for the
    // minutes. The hours get 0x80 alone, to show bit 7 dropped. The seconds are not written, so
    // the clock stays halted.
    ASSERT_TRUE(write(0x01, {0xFF, 0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(read(0x01, 7), (Bytes{0x7F, 0x00, 0x07, 0x3F, 0x1F, 0xFF, 0x93}));
}

// Seven registers in BCD: seconds, minutes, hours, day of the week, date, month, year. secs is the
// time from writing before to the tick that gives after.
struct Step {
    const char *what;
    Bytes before;  // registers 0x00..0x06 (CH 0)
    double secs;
    Bytes after;
};

TEST_F(Ds1307Model, CountersCarryThroughTheCalendar) {
    // In 12-hour mode the hour byte holds 0x40 for the mode, 0x20 for PM and the hour in BCD: 0x51
    // is 11 AM and turns into 0x72, 12 PM; 0x71 is 11 PM and turns into 0x52, 12 AM of the next
    // day.
    const Step steps[] = {
        {"second", {0x00, 0x00, 0x00, 0x01, 0x01, 0x01, 0x00}, 1.0, {0x01, 0x00, 0x00, 0x01, 0x01, 0x01, 0x00}},
        {"minute", {0x59, 0x00, 0x00, 0x01, 0x01, 0x01, 0x00}, 1.0, {0x00, 0x01, 0x00, 0x01, 0x01, 0x01, 0x00}},
        {"hour", {0x59, 0x59, 0x09, 0x01, 0x01, 0x01, 0x00}, 1.0, {0x00, 0x00, 0x10, 0x01, 0x01, 0x01, 0x00}},
        {"new year", {0x58, 0x59, 0x23, 0x07, 0x31, 0x12, 0x99}, 2.0, {0x00, 0x00, 0x00, 0x01, 0x01, 0x01, 0x00}},
        {"leap day", {0x59, 0x59, 0x23, 0x01, 0x28, 0x02, 0x16}, 1.0, {0x00, 0x00, 0x00, 0x02, 0x29, 0x02, 0x16}},
        {"after leap day", {0x59, 0x59, 0x23, 0x02, 0x29, 0x02, 0x16}, 1.0, {0x00, 0x00, 0x00, 0x03, 0x01, 0x03, 0x16}},
        {"common February",
         {0x59, 0x59, 0x23, 0x06, 0x28, 0x02, 0x15},
         1.0,
         {0x00, 0x00, 0x00, 0x07, 0x01, 0x03, 0x15}},
        {"30-day month", {0x59, 0x59, 0x23, 0x04, 0x30, 0x04, 0x16}, 1.0, {0x00, 0x00, 0x00, 0x05, 0x01, 0x05, 0x16}},
        {"impossible date",
         {0x59, 0x59, 0x23, 0x04, 0x31, 0x04, 0x16},
         1.0,
         {0x00, 0x00, 0x00, 0x05, 0x01, 0x05, 0x16}},
        {"invalid seconds",
         {0x7F, 0x00, 0x00, 0x01, 0x01, 0x01, 0x00},
         1.0,
         {0x00, 0x01, 0x00, 0x01, 0x01, 0x01, 0x00}},
        {"day register 0", {0x59, 0x59, 0x23, 0x00, 0x01, 0x01, 0x16}, 1.0, {0x00, 0x00, 0x00, 0x01, 0x02, 0x01, 0x16}},
        {"12h AM to noon", {0x59, 0x59, 0x51, 0x01, 0x01, 0x01, 0x16}, 1.0, {0x00, 0x00, 0x72, 0x01, 0x01, 0x01, 0x16}},
        {"12h 12 to 1", {0x59, 0x59, 0x72, 0x01, 0x01, 0x01, 0x16}, 1.0, {0x00, 0x00, 0x61, 0x01, 0x01, 0x01, 0x16}},
        {"12h midnight", {0x59, 0x59, 0x71, 0x01, 0x01, 0x01, 0x16}, 1.0, {0x00, 0x00, 0x52, 0x02, 0x02, 0x01, 0x16}},
        {"12h 12 AM to 1 AM",
         {0x59, 0x59, 0x52, 0x01, 0x01, 0x01, 0x16},
         1.0,
         {0x00, 0x00, 0x41, 0x01, 0x01, 0x01, 0x16}},
        {"a minute", {0x00, 0x00, 0x00, 0x01, 0x01, 0x01, 0x00}, 60.0, {0x00, 0x01, 0x00, 0x01, 0x01, 0x01, 0x00}},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.what);
        ASSERT_TRUE(write(0x00, s.before));
        // Checked 1 ms before the tick and 1 ms after it, so a carry that comes too early fails as
        // well as a late one. For the new year row, 1.999 s gives 23:59:59 and 2.001 s midnight.
        // Writing the seconds restarts the divider, so the extra millisecond does not add up over
        // the rows.
        seconds(s.secs - 0.001);
        EXPECT_NE(read(0x00, 7), s.after);
        seconds(0.002);
        EXPECT_EQ(read(0x00, 7), s.after);
    }
}

TEST_F(Ds1307Model, ClockHaltStopsAndRestartsTheCount) {
    ASSERT_TRUE(write(0x00, {0x10}));
    seconds(3.5);
    EXPECT_EQ(read(0x00, 1), Bytes{0x13});
    ASSERT_TRUE(write(0x00, {0x80 | 0x13}));
    seconds(10);
    EXPECT_EQ(read(0x00, 1), Bytes{0x93});
    // Writing the seconds starts a new full second, so the half second left from before the halt
    // is lost: 2.5 s give two ticks, 0x15. Had it been kept, the sum would be three ticks, 0x16.
    ASSERT_TRUE(write(0x00, {0x13}));
    seconds(2.5);
    EXPECT_EQ(read(0x00, 1), Bytes{0x15});
}

TEST_F(Ds1307Model, WritingTheSecondsRestartsTheDivider) {
    ASSERT_TRUE(write(0x00, {0x00}));
    seconds(0.7);
    ASSERT_TRUE(write(0x00, {0x10}));
    seconds(0.9);  // 1.6 s after the first write, 0.9 s after the second
    // A divider that ran on from the first write would have ticked at 1.0 s, 0.3 s after the
    // second one, and given 0x11.
    EXPECT_EQ(read(0x00, 1), Bytes{0x10});
    seconds(0.2);
    EXPECT_EQ(read(0x00, 1), Bytes{0x11});
    // Writing other registers leaves the divider alone.
    seconds(0.5);
    ASSERT_TRUE(write(0x01, {0x22}));
    seconds(0.6);
    // By now 2.2 s have passed since 0x10 was written, hence 0x12. A restart by the minutes write
    // would leave 0x11, the last 0.6 s being too short for a tick.
    EXPECT_EQ(read(0x00, 2), (Bytes{0x12, 0x22}));
}

TEST_F(Ds1307Model, BurstReadIsCopiedAtTheStart) {
    ASSERT_TRUE(write(0x00, {0x59, 0x59, 0x23, 0x07, 0x31, 0x12, 0x99}));
    seconds(0.999);
    ASSERT_TRUE(sim::i2c1_start(0x68, false));
    ASSERT_TRUE(sim::i2c1_write(0x00));
    // The registers are copied by the time this start is done. Without the copy, the bytes read
    // after the tick would come from the new time, and 59 seconds would be joined to 00:00 on 1
    // January.
    ASSERT_TRUE(sim::i2c1_start(0x68, true));
    EXPECT_EQ(sim::i2c1_read(true), 0x59);
    seconds(0.01);  // the carry through every register happens here
    EXPECT_EQ(sim::i2c1_read(true), 0x59);
    EXPECT_EQ(sim::i2c1_read(true), 0x23);
    EXPECT_EQ(sim::i2c1_read(true), 0x07);
    EXPECT_EQ(sim::i2c1_read(true), 0x31);
    EXPECT_EQ(sim::i2c1_read(true), 0x12);
    EXPECT_EQ(sim::i2c1_read(false), 0x99);
    sim::i2c1_stop();
    EXPECT_EQ(read(0x00, 7), (Bytes{0x00, 0x00, 0x00, 0x01, 0x01, 0x01, 0x00}));
}

TEST_F(Ds1307Model, RamKeepsAllBits) {
    Bytes ram;
    for (int i = 0; i < 56; ++i) {
        ram.push_back(static_cast<std::uint8_t>(0xFF - i));
    }
    ASSERT_TRUE(write(0x08, ram));
    EXPECT_EQ(read(0x08, 56), ram);
}

TEST_F(Ds1307Model, BulkAdvanceMatchesSecondBySecondCounting) {
    // Sunday 28.02.2016 23:59:00, then 400 days, 3 h, 2 min and 5 s (through a leap day).
    const Bytes start{0x00, 0x59, 0x23, 0x01, 0x28, 0x02, 0x16};
    // That is 34570925 seconds with 401 midnights, since 23:59:00 plus 3:02:05 passes one more
    // than the 400 days do. Day 1 stands for Sunday here; 401 leaves 2 when divided by 7, so the
    // day ends at 3.
    const std::uint64_t total = 400ull * 86400 + 3 * 3600 + 2 * 60 + 5;
    ASSERT_TRUE(write(0x00, start));
    rtc->advance_seconds(total);
    // Tuesday 04.04.2017 03:01:05.
    const Bytes expected{0x05, 0x01, 0x03, 0x03, 0x04, 0x04, 0x17};
    EXPECT_EQ(read(0x00, 7), expected);
    // The same in steps shorter than a day (second by second inside the model).
    sim::Ds1307 other;
    for (std::uint8_t i = 0; i < 7; ++i) {
        other.set_register(i, start[i]);
    }
    for (std::uint64_t left = total; left > 0;) {
        // One second under a day per step: 400 steps of 86399 and a last one of 11325. This chip
        // is on no bus, so it is set and looked at through its own methods.
        std::uint64_t step = left < 86399 ? left : 86399;
        other.advance_seconds(step);
        left -= step;
    }
    EXPECT_EQ(Bytes(other.registers().begin(), other.registers().begin() + 7), expected);
}

TEST_F(Ds1307Model, BatteryKeepsARunningClockGoingWhileTheBoardIsOff) {
    std::string path = temp("running");
    ASSERT_TRUE(write(0x00, {0x00, 0x30, 0x12, 0x06, 0x09, 0x07, 0x16}));
    ASSERT_TRUE(write(0x20, {0xAB}));
    seconds(10.25);  // 12:30:10 and a quarter second into the divider
    std::string err;
    const std::uint64_t wall = 1000 * sim::kSec;
    ASSERT_TRUE(rtc->save_state(path, wall, &err)) << err;

    // The board starts again 1 h 1 min 1.5 s later (wall clock).
    sim::reset_machine();
    sim::i2c1_detach_all();
    rtc = std::make_unique<sim::Ds1307>();
    ASSERT_TRUE(rtc->load_state(path, wall + 3661 * sim::kSec + 500 * sim::kMs, &err)) << err;
    sim::wire_rtc(*rtc);
    // 12:30:10.25 plus 1:01:01.5 is 13:31:11.75; the quarter second saved with the state counts in
    // the sum.
    EXPECT_EQ(read(0x00, 7), (Bytes{0x11, 0x31, 0x13, 0x06, 0x09, 0x07, 0x16}));
    EXPECT_EQ(read(0x20, 1), Bytes{0xAB});
    // 0.75 s of phase: the next second comes after 0.25 s.
    seconds(0.24);
    EXPECT_EQ(read(0x00, 1), Bytes{0x11});
    seconds(0.02);
    EXPECT_EQ(read(0x00, 1), Bytes{0x12});
}

TEST_F(Ds1307Model, BatteryKeepsAHaltedClockStanding) {
    std::string path = temp("halted");
    ASSERT_TRUE(write(0x00, {0x80 | 0x45, 0x10, 0x08}));
    std::string err;
    ASSERT_TRUE(rtc->save_state(path, 0, &err)) << err;
    sim::reset_machine();
    sim::i2c1_detach_all();
    rtc = std::make_unique<sim::Ds1307>();
    // A whole day passes on the wall clock and then 3 s in virtual time. The saved halt bit holds
    // the count in both, so 0x80 | 0x45 comes back as 0xC5.
    ASSERT_TRUE(rtc->load_state(path, 86400 * sim::kSec, &err)) << err;
    sim::wire_rtc(*rtc);
    seconds(3);
    EXPECT_EQ(read(0x00, 3), (Bytes{0xC5, 0x10, 0x08}));
}

TEST_F(Ds1307Model, BatteryFileMissingOrMalformed) {
    std::string err;
    std::string missing = temp("missing");
    EXPECT_TRUE(rtc->load_state(missing, 0, &err));
    EXPECT_EQ(read(0x00, 1), Bytes{0x80});
    const char *bad[] = {"", "DS1307 battery state 1\nregisters 00 01\n", "something else\n",
                         "DS1307 battery state 1\nregisters zz\n"};
    int i = 0;
    for (const char *text : bad) {
        std::string p = temp(("bad" + std::to_string(i++)).c_str());
        std::ofstream(p) << text;
        // Cleared so that the check below sees the message of this file and not one from the round
        // before.
        err.clear();
        EXPECT_FALSE(rtc->load_state(p, 0, &err)) << text;
        EXPECT_NE(err, "");
    }
    EXPECT_EQ(read(0x00, 1), Bytes{0x80});
    EXPECT_FALSE(rtc->save_state("/nonexistent-dir/x", 0, &err));
}

}  // namespace
