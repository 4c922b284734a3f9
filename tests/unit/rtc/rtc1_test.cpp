// RTC1 against the DS1307 model: register conversions (BCD, 12/24-hour, day of the week), the
// range checks, and the shell commands with their exact texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "CLS1.h"
#include "RTC1.h"
#include "UTIL1.h"
#include "rtc_bus.h"

namespace {

using Log = std::vector<std::string>;
using rtctest::Bus;

std::string out;
std::string err;
void OutCh(uint8_t ch) { out += static_cast<char>(ch); }
void ErrCh(uint8_t ch) { err += static_cast<char>(ch); }
void InCh(uint8_t *ch) { *ch = '\0'; }
bool NoKey(void) { return false; }
const CLS1_StdIOType kIo = {InCh, OutCh, ErrCh, NoKey};

// Adds a shell console and register access to Bus. setRegs and regs go straight to the model, past
// the tap, so preparing or inspecting registers leaves no trace in the log that takeLog returns.
class RTC1Chip : public Bus {
  protected:
    void SetUp() override {
        Bus::SetUp();
        out.clear();
        err.clear();
    }
    void setRegs(uint8_t addr, std::initializer_list<uint8_t> v) {
        for (uint8_t b : v) {
            rtc->set_register(addr++, b);
        }
    }
    std::vector<uint8_t> regs(uint8_t addr, int n) {
        return std::vector<uint8_t>(rtc->registers().begin() + addr, rtc->registers().begin() + addr + n);
    }
    uint8_t run(const char *cmd, bool *handled) {
        *handled = false;
        return RTC1_ParseCommand(S(cmd), handled, &kIo);
    }
};

// At this level an absent chip gives ERR_BUSY; the time and date calls turn the same condition
// into ERR_FAILED, see AbsentChipFailsEveryAccess.
TEST_F(RTC1Chip, RegisterReadAndWritePassTheBusResult) {
    uint8_t b[2] = {0x12, 0x34};
    EXPECT_EQ(RTC1_Write(0x10, b, 2), ERR_OK);
    EXPECT_EQ(regs(0x10, 2), (std::vector<uint8_t>{0x12, 0x34}));
    uint8_t r[2] = {};
    EXPECT_EQ(RTC1_Read(0x10, r, 2), ERR_OK);
    EXPECT_EQ(r[1], 0x34);
    rtc->set_present(false);
    EXPECT_EQ(RTC1_Read(0x10, r, 2), ERR_BUSY);
    EXPECT_EQ(RTC1_Write(0x10, b, 2), ERR_BUSY);
}

// Registers 0 to 2 hold seconds, minutes and hours, two decimal digits per byte, so 23:59:59 is
// stored as 59 59 23. Bit 7 of the seconds register is the halt bit; plain BCD seconds leave it 0
// and so set the clock going. The hundredths (99) are accepted but do not appear in these
// registers.
TEST_F(RTC1Chip, SetTimeWritesBcdIn24HourModeAndStartsTheClock) {
    EXPECT_FALSE(rtc->running());
    EXPECT_EQ(RTC1_SetTime(7, 5, 0, 0), ERR_OK);
    EXPECT_EQ(regs(0, 3), (std::vector<uint8_t>{0x00, 0x05, 0x07}));
    EXPECT_TRUE(rtc->running());
    EXPECT_EQ(RTC1_SetTime(23, 59, 59, 99), ERR_OK);
    EXPECT_EQ(regs(0, 3), (std::vector<uint8_t>{0x59, 0x59, 0x23}));
    RTC1_TTIME t = {};
    EXPECT_EQ(RTC1_GetRTCTime(&t), ERR_OK);
    EXPECT_EQ(t.hour, 23);
    EXPECT_EQ(t.min, 59);
    EXPECT_EQ(t.sec, 59);
    EXPECT_EQ(t.mode, RTC1_TTIME_MODE_24H);
}

// In 12-hour mode the hour register carries bit 6 for the mode, bit 5 for PM and the BCD hour
// below. 7 pm is 0x40 + 0x20 + 0x07 = 0x67; 12 am is 0x40 + 0x12 = 0x52.
TEST_F(RTC1Chip, TwelveHourRecords) {
    RTC1_TTIME pm = {7, 27, 19, RTC1_TTIME_MODE_12H, RTC1_TTIME_AMPM_PM};
    EXPECT_EQ(RTC1_SetRTCTime(&pm), ERR_OK);
    EXPECT_EQ(regs(0, 3), (std::vector<uint8_t>{0x19, 0x27, 0x67}));
    RTC1_TTIME am = {12, 0, 0, RTC1_TTIME_MODE_12H, RTC1_TTIME_AMPM_AM};
    EXPECT_EQ(RTC1_SetRTCTime(&am), ERR_OK);
    EXPECT_EQ(regs(2, 1), (std::vector<uint8_t>{0x52}));
    // 0x71 is 0x40 + 0x20 + 0x11, 11 pm.
    setRegs(0, {0x80 | 0x45, 0x30, 0x71});
    RTC1_TTIME t = {};
    EXPECT_EQ(RTC1_GetRTCTime(&t), ERR_OK);
    EXPECT_EQ(t.sec, 45);  // clock halt dropped
    EXPECT_EQ(t.min, 30);
    EXPECT_EQ(t.hour, 11);
    EXPECT_EQ(t.mode, RTC1_TTIME_MODE_12H);
    EXPECT_EQ(t.am_pm, RTC1_TTIME_AMPM_PM);
    // 24-hour mode leaves am_pm as it was.
    setRegs(2, {0x23});
    // A marker value: finding it unchanged after the read shows that the field was not written.
    t.am_pm = 7;
    EXPECT_EQ(RTC1_GetRTCTime(&t), ERR_OK);
    EXPECT_EQ(t.hour, 23);
    EXPECT_EQ(t.am_pm, 7);
}

// The hour limits depend on the mode: 0 to 23 in 24-hour mode, 1 to 12 in 12-hour mode, so hour 0
// is valid in the first and refused in the second.
TEST_F(RTC1Chip, OutOfRangeTimesWriteNothing) {
    const RTC1_TTIME bad[] = {
        {24, 0, 0, RTC1_TTIME_MODE_24H, 0}, {23, 60, 0, RTC1_TTIME_MODE_24H, 0}, {0, 0, 60, RTC1_TTIME_MODE_24H, 0},
        {0, 0, 0, RTC1_TTIME_MODE_12H, 0},  {13, 0, 0, RTC1_TTIME_MODE_12H, 1},
    };
    for (RTC1_TTIME t : bad) {
        EXPECT_EQ(RTC1_SetRTCTime(&t), ERR_RANGE) << int(t.hour) << ":" << int(t.min) << ":" << int(t.sec);
    }
    EXPECT_EQ(RTC1_SetTime(24, 0, 0, 0), ERR_RANGE);
    EXPECT_EQ(RTC1_SetTime(23, 60, 0, 0), ERR_RANGE);
    // A millisecond of virtual time lets a transfer that was started but not waited for reach the
    // log before it is read.
    idle(sim::kMs);
    EXPECT_EQ(takeLog(), Log{});
}

// The day of the week is worked out from the date and stored as 1 for Sunday to 7 for Saturday,
// while the record counts from 0. 29.02.2016 is a Monday: register 0x02, field 1.
TEST_F(RTC1Chip, SetDateWritesDayOfWeekAndBcd) {
    EXPECT_EQ(RTC1_SetDate(2016, 2, 29), ERR_OK);
    // 0xD0 is address 0x68 shifted left, with the write bit 0. 03 sets the register pointer, then
    // day of the week, day, month and year go out in one transfer.
    EXPECT_EQ(takeLog(), (Log{"S D0", "03", "02", "29", "02", "16", "P"}));
    RTC1_TDATE d = {};
    EXPECT_EQ(RTC1_GetRTCDate(&d), ERR_OK);
    EXPECT_EQ(d.dayOfWeek, 1);  // Monday
    EXPECT_EQ(d.day, 29);
    EXPECT_EQ(d.month, 2);
    EXPECT_EQ(d.year, 16);
    EXPECT_EQ(RTC1_SetDate(2016, 7, 9), ERR_OK);
    EXPECT_EQ(regs(3, 4), (std::vector<uint8_t>{0x07, 0x09, 0x07, 0x16}));
    EXPECT_EQ(RTC1_SetDate(2099, 12, 31), ERR_OK);
    EXPECT_EQ(RTC1_SetDate(2000, 2, 29), ERR_OK);
    EXPECT_EQ(regs(3, 4), (std::vector<uint8_t>{0x03, 0x29, 0x02, 0x00}));
}

// SetDate takes full years from 2000 to 2099, while the record of SetRTCDate holds the year as 0
// to 99. Both check the day against the length of the month, leap years included.
TEST_F(RTC1Chip, ImpossibleDatesAndYearsAreRefused) {
    const struct {
        uint16_t y;
        uint8_t m, d;
    } bad[] = {{1999, 1, 1},  {2100, 1, 1}, {2016, 4, 31}, {2015, 2, 29}, {2016, 2, 30},
               {2016, 6, 31}, {2016, 0, 1}, {2016, 13, 1}, {2016, 1, 0},  {2016, 1, 32}};
    takeLog();
    for (const auto &c : bad) {
        EXPECT_EQ(RTC1_SetDate(c.y, c.m, c.d), ERR_RANGE) << c.d << "." << int(c.m) << "." << c.y;
    }
    // Fields are year, month, day, day of the week. The fourth record has a valid date and fails
    // on the day of the week alone.
    RTC1_TDATE rec[] = {{16, 4, 31, 0}, {15, 2, 29, 0}, {100, 1, 1, 0}, {16, 1, 1, 7}, {16, 1, 0, 0}};
    for (RTC1_TDATE &r : rec) {
        EXPECT_EQ(RTC1_SetRTCDate(&r), ERR_RANGE);
    }
    idle(sim::kMs);
    EXPECT_EQ(takeLog(), Log{});
    EXPECT_EQ(regs(3, 4), (std::vector<uint8_t>{0x01, 0x01, 0x01, 0x00}));
}

// The field is the register minus one in eight bits, so 0, which is outside the chip's range of 1
// to 7, wraps to 255.
TEST_F(RTC1Chip, DayRegisterZeroReadsAs255) {
    setRegs(3, {0x00, 0x01, 0x01, 0x16});
    RTC1_TDATE d = {};
    EXPECT_EQ(RTC1_GetRTCDate(&d), ERR_OK);
    EXPECT_EQ(d.dayOfWeek, 255);
}

TEST_F(RTC1Chip, AbsentChipFailsEveryAccess) {
    rtc->set_present(false);
    RTC1_TTIME t = {};
    RTC1_TDATE d = {};
    EXPECT_EQ(RTC1_GetRTCTime(&t), ERR_FAILED);
    EXPECT_EQ(RTC1_GetRTCDate(&d), ERR_FAILED);
    EXPECT_EQ(RTC1_SetTime(1, 2, 3, 0), ERR_FAILED);
    EXPECT_EQ(RTC1_SetDate(2016, 1, 1), ERR_FAILED);
}

struct CmdCase {
    const char *cmd;
    const char *out;
    const char *err;
    uint8_t res;
};

// The commands run in order on one chip and start from what the earlier ones left. "timexyz"
// prints 12:30:15 because the three refused time lines before it changed nothing; "datexyz" prints
// the date set by "9-7-16". Inserting or moving a line can change the text expected of later ones.
TEST_F(RTC1Chip, Commands) {
    setRegs(0, {0x19, 0x27, 0x19, 0x07, 0x09, 0x07, 0x16});  // running 19:27:19, Saturday 09.07.2016
    // A space after time or date starts an argument, so "date " fails for want of one, while
    // "datexyz" counts as no argument and prints. A two-digit year is taken as 20yy.
    const CmdCase cases[] = {
        {"RTC1 time", "19:27:19 (24h)\r\n", "", ERR_OK},
        {"RTC1 date", "Saturday 09.07.2016\r\n", "", ERR_OK},
        {"RTC1 time 7:05", "Reading time from RTC: 07:05:00 (24h)\r\n", "", ERR_OK},
        {"RTC1 time 12:30:15,50", "Reading time from RTC: 12:30:15 (24h)\r\n", "", ERR_OK},
        {"RTC1 time 24:00", "", "*** Failure setting RTC time\r\n", ERR_FAILED},
        {"RTC1 time 23:60", "", "*** Failure setting RTC time\r\n", ERR_FAILED},
        {"RTC1 time 12.30", "", "*** Error while reading command: RTC1 time 12.30\r\n", ERR_FAILED},
        {"RTC1 timexyz", "12:30:15 (24h)\r\n", "", ERR_OK},
        {"RTC1 date 29.2.2016", "Reading date from RTC: Monday 29.02.2016\r\n", "", ERR_OK},
        {"RTC1 date 9-7-16", "Reading date from RTC: Saturday 09.07.2016\r\n", "", ERR_OK},
        {"RTC1 date 01.01.1999", "", "*** Failure setting RTC\r\n", ERR_FAILED},
        {"RTC1 date 01.01.2100", "", "*** Failure setting RTC\r\n", ERR_FAILED},
        {"RTC1 date 31.04.2016", "", "*** Failure setting RTC\r\n", ERR_FAILED},
        {"RTC1 date 29.02.2015", "", "*** Failure setting RTC\r\n", ERR_FAILED},
        {"RTC1 date xx", "", "*** Error while reading command! ***RTC1 date xx\r\n", ERR_FAILED},
        {"RTC1 datexyz", "Saturday 09.07.2016\r\n", "", ERR_OK},
        {"RTC1 date ", "", "*** Error while reading command! ***RTC1 date \r\n", ERR_FAILED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cmd);
        out.clear();
        err.clear();
        bool handled = false;
        EXPECT_EQ(run(c.cmd, &handled), c.res);
        EXPECT_TRUE(handled);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(err, c.err);
    }
    EXPECT_EQ(regs(3, 4), (std::vector<uint8_t>{0x07, 0x09, 0x07, 0x16}));
}

TEST_F(RTC1Chip, OtherLinesAreLeftAlone) {
    // Unlike time and date, help and status must match to the end of the line. A line that is not
    // recognised returns ERR_OK with handled left false, so the result alone does not tell whether
    // a command ran.
    const char *lines[] = {"RTC1", "RTC1 dat", "rtc1 date", "FAT1 dir", "", "RTC1 help x", "RTC1 statusx"};
    for (const char *l : lines) {
        bool handled = false;
        EXPECT_EQ(run(l, &handled), ERR_OK) << l;
        EXPECT_FALSE(handled) << l;
    }
    EXPECT_EQ(out, "");
    EXPECT_EQ(takeLog(), Log{});
}

TEST_F(RTC1Chip, HelpAndStatus) {
    const std::string help =
        "RTC1                      ; Group of RTC1 commands\r\n"
        "  help|status             ; Print help or status information\r\n"
        "  time [hh:mm:ss[,z]]     ; Set the current time. Prints the current time if no argument\r\n"
        "  date [dd.mm.yyyy]       ; Set the current date. Prints the current date if no argument\r\n";
    bool handled = false;
    EXPECT_EQ(run("help", &handled), ERR_OK);
    EXPECT_TRUE(handled);
    EXPECT_EQ(out, help);
    out.clear();
    EXPECT_EQ(run("RTC1 help", &handled), ERR_OK);
    EXPECT_EQ(out, help);
    EXPECT_EQ(takeLog(), Log{});

    // Day register 0 has no weekday name, hence the two spaces before the date in the status text.
    // 0x67 is 7 pm in 12-hour mode, and the halt bit in the seconds does not show.
    setRegs(0, {0x80 | 0x19, 0x27, 0x67, 0x00, 0x09, 0x07, 0x16});
    const std::string status =
        "RTC1         : \r\n"
        "  date       :  09.07.2016\r\n"
        "  time       : 07:27:19pm\r\n"
        "  device     : DS1307, Addr 0x68\r\n"
        "  RAM        : 0x08..0x3F\r\n";
    out.clear();
    EXPECT_EQ(run("status", &handled), ERR_OK);
    EXPECT_EQ(out, status);
    out.clear();
    EXPECT_EQ(run("RTC1 status", &handled), ERR_OK);
    EXPECT_EQ(out, status);
    EXPECT_EQ(err, "");

    // Status prints its heading first and reads the date next, so with no chip the heading stands
    // alone on the output.
    rtc->set_present(false);
    out.clear();
    EXPECT_EQ(run("RTC1 status", &handled), ERR_FAILED);
    EXPECT_EQ(out, "RTC1         : \r\n");
    EXPECT_EQ(err, "*** Failed to get RTC date!\r\n");
    err.clear();
    out.clear();
    EXPECT_EQ(run("RTC1 time", &handled), ERR_FAILED);
    EXPECT_EQ(err, "*** Failed to get RTC time\r\n");
    err.clear();
    EXPECT_EQ(run("RTC1 date", &handled), ERR_FAILED);
    EXPECT_EQ(err, "*** Failed to get RTC date\r\n");
    EXPECT_EQ(out, "");
}

TEST_F(RTC1Chip, TheClockAdvancesInVirtualTime) {
    bool handled = false;
    ASSERT_EQ(run("RTC1 time 23:59:58", &handled), ERR_OK);
    ASSERT_EQ(run("RTC1 date 28.02.2016", &handled), ERR_OK);
    // Two seconds reach midnight; the extra 100 ms puts the reads inside the second 00:00:00. The
    // rollover has to respect the leap year: the 28th is followed by the 29th, not by 1 March.
    idle(2 * sim::kSec + 100 * sim::kMs);
    out.clear();
    EXPECT_EQ(run("RTC1 date", &handled), ERR_OK);
    EXPECT_EQ(run("RTC1 time", &handled), ERR_OK);
    EXPECT_EQ(out, "Monday 29.02.2016\r\n00:00:00 (24h)\r\n");
}

}  // namespace

namespace {

// A DS1307 cut off in a read holds SDA for the rest of its byte: 1 to 9 clock pulses.
TEST_F(RTC1Chip, StuckBusIsClearedByTheNextClockCommand) {
    setRegs(0, {0x19, 0x27, 0x19, 0x07, 0x09, 0x07, 0x16});
    for (int pulses : {1, 5, 9}) {
        SCOPED_TRACE(pulses);
        rtc->hold_sda(pulses);
        takeLog();
        out.clear();
        err.clear();
        bool handled = false;
        EXPECT_EQ(run("RTC1 date", &handled), ERR_OK);
        EXPECT_EQ(out, "Saturday 09.07.2016\r\n");
        EXPECT_EQ(err, "");
        // One clock per held pulse, then a stop, then the usual date read: write pointer 03,
        // repeated start with the read address 0xD1, and four bytes, the last not acknowledged to
        // end the read.
        Log want(static_cast<std::size_t>(pulses), "C");
        for (const char *e : {"P", "S D0", "03", "Sr D1", "r07", "r09", "r07", "r16-", "P"}) {
            want.push_back(e);
        }
        EXPECT_EQ(takeLog(), want);
        EXPECT_FALSE(rtc->holds_sda());
    }
}

TEST_F(RTC1Chip, ChipThatNeverLetsGoGetsNineClocksAndTheCommandFails) {
    // Ten pulses are one more than the nine a command gives, so one is still owed when the command
    // fails.
    rtc->hold_sda(10);
    takeLog();
    bool handled = false;
    EXPECT_EQ(run("RTC1 time", &handled), ERR_FAILED);
    EXPECT_EQ(err, "*** Failed to get RTC time\r\n");  // as for any chip that does not answer
    EXPECT_EQ(takeLog(), Log(9, "C"));                 // no stop: SDA never rose
    // One more clock at the next command lets it go.
    out.clear();
    err.clear();
    EXPECT_EQ(run("RTC1 time", &handled), ERR_OK);
    EXPECT_EQ(err, "");
    EXPECT_EQ(takeLog().front(), "C");
}

// Bus::SetUp has already initialised GI2C1 on a free bus; the second GI2C1_Init, called with SDA
// held, plays the restart. The log is emptied between the two so that it shows the second one
// alone.
class StuckAtReset : public Bus {
  protected:
    void SetUp() override {
        Bus::SetUp();
        // The board restarts while the chip holds SDA: the initialisation clears the bus.
        rtc->hold_sda(7);
        takeLog();
        GI2C1_Init();
    }
};

TEST_F(StuckAtReset, InitialisationClearsTheBus) {
    // Seven held pulses take seven clocks, not a fixed nine: the clocking ends as soon as SDA is
    // free.
    EXPECT_EQ(takeLog(), (Log{"C", "C", "C", "C", "C", "C", "C", "P"}));
    EXPECT_FALSE(rtc->holds_sda());
    uint8_t r[1] = {};
    EXPECT_EQ(RTC1_Read(0x08, r, 1), ERR_OK);
    EXPECT_EQ(takeLog().front(), "S D0");
}

TEST_F(Bus, FreeBusIsLeftAloneAtInitialisation) {
    takeLog();
    GI2C1_Init();
    EXPECT_EQ(takeLog(), Log{});
}

}  // namespace
