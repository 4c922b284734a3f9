// RTC1: DS1307 driver (time, date, BCD registers from 0x00 and 0x03) and its shell commands.
#include "RTC1.h"

#include <string.h>

#include "GI2C1.h"
#include "UTIL1.h"

namespace {

// Indexed by RTC1_TDATE.dayOfWeek, so Sunday must stay first; the index needs a check against 6
// before use.
const char *const kWeekDays[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Tens go to the high nibble and units to the low one: 59 gives 0x59. This holds up to 99, so the
// setters check their ranges before converting.
uint8_t ToBcd(uint8_t v) { return (uint8_t)(((v / 10U) << 4) | (v % 10U)); }
// Inverse of ToBcd: 0x59 gives 5 * 10 + 9 = 59. The nibbles are not checked, so flag bits sharing
// a register must be masked off first.
uint8_t FromBcd(uint8_t b) { return (uint8_t)((b >> 4) * 10U + (b & 0x0FU)); }

// The month must already be known to be 1..12, because it indexes the table as month - 1. The year
// is the full one, such as 2016, for the leap-year test.
uint8_t DaysInMonth(uint16_t year, uint8_t month) {
    static const uint8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2U && UTIL1_IsLeapYear(year)) {
        return 29U;
    }
    return kDays[month - 1U];
}

void Cat2Digits(uint8_t *buf, uint16_t bufSize, uint8_t val) { UTIL1_strcatNum16uFormatted(buf, bufSize, val, '0', 2); }

}  // namespace

// The address of the parameter addr can be handed down because GI2C1_ReadAddress blocks, and
// cancels a transfer that outlasts its wait before returning.
uint8_t RTC1_Read(uint8_t addr, uint8_t *buf, uint8_t bufSize) {
    return GI2C1_ReadAddress(RTC1_DEVICE_ADDRESS, &addr, 1, buf, bufSize);
}

// The register address shares the 16-byte GI2C1 write buffer with the data, so bufSize can be at
// most 15; a larger block returns ERR_FAILED with nothing sent.
uint8_t RTC1_Write(uint8_t addr, uint8_t *buf, uint8_t bufSize) {
    return GI2C1_WriteAddress(RTC1_DEVICE_ADDRESS, &addr, 1, buf, bufSize);
}

uint8_t RTC1_SetRTCTime(RTC1_TTIME *time) {
    // The hour limits depend on the mode: 1..12 on the 12-hour clock, 0..23 on the 24-hour clock.
    // Hour 0 is therefore refused in 12-hour mode.
    uint8_t maxHour = (time->mode == RTC1_TTIME_MODE_12H) ? 12U : 23U;
    uint8_t minHour = (time->mode == RTC1_TTIME_MODE_12H) ? 1U : 0U;
    if (time->hour < minHour || time->hour > maxHour || time->min > 59U || time->sec > 59U) {
        return ERR_RANGE;
    }
    uint8_t bytes[RTC1_MEM_TIME_STRUCT_SIZE];
    // Seconds of at most 59 become at most 0x59, which leaves bit 7, the clock-halt bit, clear.
    bytes[0] = ToBcd(time->sec);  // clock-halt bit 0: the oscillator runs
    bytes[1] = ToBcd(time->min);
    bytes[2] = ToBcd(time->hour);
    if (time->mode == RTC1_TTIME_MODE_12H) {
        // Bit 6 of the hours register selects 12-hour mode and bit 5 then means PM. An hour up to
        // 0x12 leaves both bits free: 7 pm becomes 0x07 | 0x40 | 0x20 = 0x67.
        bytes[2] |= 0x40U;
        if (time->am_pm == RTC1_TTIME_AMPM_PM) {
            bytes[2] |= 0x20U;
        }
    }
    if (RTC1_Write(RTC1_MEM_TIME_STRUCT_ADDR, bytes, sizeof(bytes)) != ERR_OK) {
        return ERR_FAILED;
    }
    return ERR_OK;
}

// Reads all three registers in one transfer, since separate reads could straddle a rollover and
// mix two moments. On failure the caller's record is left unchanged.
uint8_t RTC1_GetRTCTime(RTC1_TTIME *time) {
    uint8_t bytes[RTC1_MEM_TIME_STRUCT_SIZE];
    if (RTC1_Read(RTC1_MEM_TIME_STRUCT_ADDR, bytes, sizeof(bytes)) != ERR_OK) {
        return ERR_FAILED;
    }
    // Drops the clock-halt bit, which would otherwise count as tens: 0xB0 must read as 30, not
    // 110.
    time->sec = FromBcd((uint8_t)(bytes[0] & 0x7FU));
    time->min = FromBcd(bytes[1]);
    if ((bytes[2] & 0x40U) != 0U) {
        time->mode = RTC1_TTIME_MODE_12H;
        time->am_pm = ((bytes[2] & 0x20U) != 0U) ? RTC1_TTIME_AMPM_PM : RTC1_TTIME_AMPM_AM;
        // Mode and PM bits are masked away, so 0x67 gives hour 7.
        time->hour = FromBcd((uint8_t)(bytes[2] & 0x1FU));
    } else {
        time->mode = RTC1_TTIME_MODE_24H;
        // In 24-hour mode bit 5 belongs to the tens digit, hence the wider mask: 0x23 gives 23.
        // am_pm is not written on this path.
        time->hour = FromBcd((uint8_t)(bytes[2] & 0x3FU));
    }
    return ERR_OK;
}

uint8_t RTC1_SetRTCDate(RTC1_TDATE *date) {
    // The month has to pass here before DaysInMonth uses it as a table index. The weekday is
    // checked for range only, not against the date.
    if (date->year > 99U || date->month < 1U || date->month > 12U || date->day < 1U || date->dayOfWeek > 6U) {
        return ERR_RANGE;
    }
    // The chip would count on from a day its month does not have.
    if (date->day > DaysInMonth((uint16_t)(2000U + date->year), date->month)) {
        return ERR_RANGE;
    }
    uint8_t bytes[RTC1_MEM_DATE_STRUCT_SIZE];
    // The register counts weekdays from 1 while the record counts from 0: Sunday 0 is stored as 1,
    // Saturday 6 as 7.
    bytes[0] = (uint8_t)(date->dayOfWeek + 1U);
    bytes[1] = ToBcd(date->day);
    bytes[2] = ToBcd(date->month);
    bytes[3] = ToBcd(date->year);
    if (RTC1_Write(RTC1_MEM_DATE_STRUCT_ADDR, bytes, sizeof(bytes)) != ERR_OK) {
        return ERR_FAILED;
    }
    return ERR_OK;
}

// Converts the registers as they stand, without range checks, so callers must allow for odd
// values, above all in dayOfWeek.
uint8_t RTC1_GetRTCDate(RTC1_TDATE *date) {
    uint8_t bytes[RTC1_MEM_DATE_STRUCT_SIZE];
    if (RTC1_Read(RTC1_MEM_DATE_STRUCT_ADDR, bytes, sizeof(bytes)) != ERR_OK) {
        return ERR_FAILED;
    }
    date->dayOfWeek = (uint8_t)(bytes[0] - 1U);  // a register holding 0 gives 255: no name
    date->day = FromBcd(bytes[1]);
    date->month = FromBcd(bytes[2]);
    date->year = FromBcd(bytes[3]);
    return ERR_OK;
}

uint8_t RTC1_SetTime(uint8_t Hour, uint8_t Min, uint8_t Sec, uint8_t Sec100) {
    (void)Sec100;  // the chip has no hundredths
    RTC1_TTIME time;
    time.hour = Hour;
    time.min = Min;
    time.sec = Sec;
    time.mode = RTC1_TTIME_MODE_24H;
    // Not used in 24-hour mode; set so that the record is fully initialised.
    time.am_pm = RTC1_TTIME_AMPM_AM;
    return RTC1_SetRTCTime(&time);
}

uint8_t RTC1_SetDate(uint16_t Year, uint8_t Month, uint8_t Day) {
    // The year is checked before it is narrowed to 8 bits: 2300 - 2000 = 300 would wrap to 44 and
    // pass as 2044.
    if (Year < 2000U || Year > 2099U || Month < 1U || Month > 12U || Day < 1U) {
        return ERR_RANGE;
    }
    if (Day > DaysInMonth(Year, Month)) {
        return ERR_RANGE;
    }
    RTC1_TDATE date;
    date.year = (uint8_t)(Year - 2000U);
    date.month = Month;
    date.day = Day;
    // The weekday is derived from the date, so callers cannot supply one that disagrees with it.
    date.dayOfWeek = UTIL1_WeekDay(Year, Month, Day);
    return RTC1_SetRTCDate(&date);
}

// ---- Commands ----------------------------------------------------------------------------

namespace {

// Appends the chip's date ("Saturday 09.07.2016"); ERR_OK, or ERR_FAILED with buf untouched.
uint8_t AddHWRTCDate(uint8_t *buf, uint16_t bufSize) {
    RTC1_TDATE date;
    if (RTC1_GetRTCDate(&date) != ERR_OK) {
        return ERR_FAILED;
    }
    // Keeps the table index in range; for a weekday outside 0..6 the name is left out and the text
    // starts with the space.
    if (date.dayOfWeek <= 6U) {
        UTIL1_strcat(buf, bufSize, S(kWeekDays[date.dayOfWeek]));
    }
    UTIL1_chcat(buf, bufSize, ' ');
    Cat2Digits(buf, bufSize, date.day);
    UTIL1_chcat(buf, bufSize, '.');
    Cat2Digits(buf, bufSize, date.month);
    UTIL1_chcat(buf, bufSize, '.');
    UTIL1_strcatNum16u(buf, bufSize, (uint16_t)(date.year + 2000U));
    return ERR_OK;
}

// Appends the chip's time ("19:27:19 (24h)", "07:27:19pm"); ERR_OK or ERR_FAILED.
uint8_t AddHWRTCTime(uint8_t *buf, uint16_t bufSize) {
    RTC1_TTIME time;
    // RTC1_GetRTCTime leaves am_pm alone in 24-hour mode, so it gets a defined value here.
    time.am_pm = RTC1_TTIME_AMPM_AM;
    if (RTC1_GetRTCTime(&time) != ERR_OK) {
        return ERR_FAILED;
    }
    Cat2Digits(buf, bufSize, time.hour);
    UTIL1_chcat(buf, bufSize, ':');
    Cat2Digits(buf, bufSize, time.min);
    UTIL1_chcat(buf, bufSize, ':');
    Cat2Digits(buf, bufSize, time.sec);
    if (time.mode == RTC1_TTIME_MODE_24H) {
        UTIL1_strcat(buf, bufSize, S(" (24h)"));
    } else if (time.am_pm == RTC1_TTIME_AMPM_PM) {
        UTIL1_strcat(buf, bufSize, S("pm"));
    } else {
        UTIL1_strcat(buf, bufSize, S("am"));
    }
    return ERR_OK;
}

// With an argument, sets the date and then reads it back, so the printed line shows what the chip
// holds; without one, only reads. cmd must begin with the nine characters "RTC1 date", which makes
// cmd[9] either the terminator or the character after the command.
uint8_t DateCmd(const uint8_t *cmd, const CLS1_StdIOType *io) {
    // The longest regular text, "Wednesday 09.07.2016", takes 20 characters, plus line end and
    // terminator: 23 bytes.
    uint8_t buf[25];
    uint8_t res = ERR_OK;
    if (cmd[9] == ' ') {
        const unsigned char *p = cmd + 9;
        uint8_t day;
        uint8_t month;
        uint16_t year;
        if (UTIL1_ScanDate(&p, &day, &month, &year) != ERR_OK) {
            CLS1_SendStr(S("*** Error while reading command! ***"), io->stdErr);
            CLS1_SendStr(cmd, io->stdErr);
            CLS1_SendStr(S("\r\n"), io->stdErr);
            res = ERR_FAILED;
        } else if (RTC1_SetDate(year, month, day) != ERR_OK) {
            CLS1_SendStr(S("*** Failure setting RTC\r\n"), io->stdErr);
            res = ERR_FAILED;
        } else {
            CLS1_SendStr(S("Reading date from RTC: "), io->stdOut);
        }
    }
    if (res == ERR_OK) {
        // AddHWRTCDate appends, so the buffer must start as an empty string.
        buf[0] = '\0';
        if (AddHWRTCDate(buf, sizeof(buf)) != ERR_OK) {
            CLS1_SendStr(S("*** Failed to get RTC date\r\n"), io->stdErr);
            res = ERR_FAILED;
        } else {
            UTIL1_strcat(buf, sizeof(buf), S("\r\n"));
            CLS1_SendStr(buf, io->stdOut);
        }
    }
    return res;
}

// Same flow as DateCmd: optional set, then read back and print. Hundredths are parsed but
// RTC1_SetTime drops them.
uint8_t TimeCmd(const uint8_t *cmd, const CLS1_StdIOType *io) {
    uint8_t buf[22];
    uint8_t res = ERR_OK;
    if (cmd[9] == ' ') {
        const unsigned char *p = cmd + 9;
        uint8_t hour;
        uint8_t minute;
        uint8_t second;
        uint8_t hSecond;
        if (UTIL1_ScanTime(&p, &hour, &minute, &second, &hSecond) != ERR_OK) {
            CLS1_SendStr(S("*** Error while reading command: "), io->stdErr);
            CLS1_SendStr(cmd, io->stdErr);
            CLS1_SendStr(S("\r\n"), io->stdErr);
            res = ERR_FAILED;
        } else if (RTC1_SetTime(hour, minute, second, hSecond) != ERR_OK) {
            CLS1_SendStr(S("*** Failure setting RTC time\r\n"), io->stdErr);
            res = ERR_FAILED;
        } else {
            CLS1_SendStr(S("Reading time from RTC: "), io->stdOut);
        }
    }
    if (res == ERR_OK) {
        buf[0] = '\0';
        if (AddHWRTCTime(buf, sizeof(buf)) != ERR_OK) {
            CLS1_SendStr(S("*** Failed to get RTC time\r\n"), io->stdErr);
            res = ERR_FAILED;
        } else {
            UTIL1_strcat(buf, sizeof(buf), S("\r\n"));
            CLS1_SendStr(buf, io->stdOut);
        }
    }
    return res;
}

// Returns at the first failed chip read, so the device and RAM lines appear only after both date
// and time were read. One buffer serves each line in turn and is restarted before every use.
uint8_t PrintStatus(const CLS1_StdIOType *io) {
    uint8_t buf[32];
    CLS1_SendStatusStr(S("RTC1"), S("\r\n"), io->stdOut);
    buf[0] = '\0';
    if (AddHWRTCDate(buf, sizeof(buf)) != ERR_OK) {
        CLS1_SendStr(S("*** Failed to get RTC date!\r\n"), io->stdErr);
        return ERR_FAILED;
    }
    UTIL1_strcat(buf, sizeof(buf), S("\r\n"));
    CLS1_SendStatusStr(S("  date"), buf, io->stdOut);
    buf[0] = '\0';
    if (AddHWRTCTime(buf, sizeof(buf)) != ERR_OK) {
        CLS1_SendStr(S("*** Failed to get RTC time!\r\n"), io->stdErr);
        return ERR_FAILED;
    }
    UTIL1_strcat(buf, sizeof(buf), S("\r\n"));
    CLS1_SendStatusStr(S("  time"), buf, io->stdOut);
    UTIL1_strcpy(buf, sizeof(buf), S("DS1307, Addr 0x"));
    UTIL1_strcatNum8Hex(buf, sizeof(buf), RTC1_DEVICE_ADDRESS);
    UTIL1_strcat(buf, sizeof(buf), S("\r\n"));
    CLS1_SendStatusStr(S("  device"), buf, io->stdOut);
    UTIL1_strcpy(buf, sizeof(buf), S("0x"));
    UTIL1_strcatNum8Hex(buf, sizeof(buf), RTC1_MEM_RAM_START_ADDR);
    UTIL1_strcat(buf, sizeof(buf), S("..0x"));
    UTIL1_strcatNum8Hex(buf, sizeof(buf), RTC1_MEM_RAM_END_ADDR);
    UTIL1_strcat(buf, sizeof(buf), S("\r\n"));
    CLS1_SendStatusStr(S("  RAM"), buf, io->stdOut);
    return ERR_OK;
}

}  // namespace

// Sets *handled only on a match and never clears it. An unknown command returns ERR_OK with the
// flag untouched, so the caller must initialise it and use it to tell the cases apart.
uint8_t RTC1_ParseCommand(const uint8_t *cmd, bool *handled, const CLS1_StdIOType *io) {
    const char *c = (const char *)cmd;
    if (strcmp(c, "help") == 0 || strcmp(c, "RTC1 help") == 0) {
        CLS1_SendHelpStr(S("RTC1"), S("Group of RTC1 commands\r\n"), io->stdOut);
        CLS1_SendHelpStr(S("  help|status"), S("Print help or status information\r\n"), io->stdOut);
        CLS1_SendHelpStr(S("  time [hh:mm:ss[,z]]"),
                         S("Set the current time. Prints the current time if no argument\r\n"), io->stdOut);
        CLS1_SendHelpStr(S("  date [dd.mm.yyyy]"),
                         S("Set the current date. Prints the current date if no argument\r\n"), io->stdOut);
        *handled = TRUE;
        return ERR_OK;
    }
    if (strcmp(c, "status") == 0 || strcmp(c, "RTC1 status") == 0) {
        *handled = TRUE;
        return PrintStatus(io);
    }
    // Compares only the prefix because an argument may follow; the match also guarantees that
    // DateCmd can read cmd[9].
    if (strncmp(c, "RTC1 date", 9) == 0) {
        *handled = TRUE;
        return DateCmd(cmd, io);
    }
    if (strncmp(c, "RTC1 time", 9) == 0) {
        *handled = TRUE;
        return TimeCmd(cmd, io);
    }
    return ERR_OK;
}
