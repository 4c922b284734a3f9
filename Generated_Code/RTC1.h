// RTC1: DS1307 real-time clock on the I2C bus (register access through GI2C1) and the shell
// command group "RTC1" (time, date, help, status). Keeps no state: every call reads the chip.
#ifndef RTC1_H
#define RTC1_H

#include <stdint.h>

#include "CLS1.h"
#include "PE_Error.h"
#include "PE_Types.h"

#define RTC1_DEVICE_ADDRESS 0x68U

#define RTC1_MEM_SECONDS_ADDR 0x00U
#define RTC1_MEM_MINUTES_ADDR 0x01U
#define RTC1_MEM_HOURS_ADDR 0x02U
#define RTC1_MEM_DAY_ADDR 0x03U
#define RTC1_MEM_DATE_ADDR 0x04U
#define RTC1_MEM_MONTH_ADDR 0x05U
#define RTC1_MEM_YEAR_ADDR 0x06U
#define RTC1_MEM_CTRL_ADDR 0x07U
#define RTC1_MEM_RAM_START_ADDR 0x08U
#define RTC1_MEM_RAM_END_ADDR 0x3FU
#define RTC1_MEM_SIZE (RTC1_MEM_RAM_END_ADDR - RTC1_MEM_RAM_START_ADDR + 1U)

#define RTC1_MEM_TIME_STRUCT_ADDR RTC1_MEM_SECONDS_ADDR
#define RTC1_MEM_TIME_STRUCT_SIZE 3U
#define RTC1_MEM_DATE_STRUCT_ADDR RTC1_MEM_DAY_ADDR
#define RTC1_MEM_DATE_STRUCT_SIZE 4U

#define RTC1_TTIME_MODE_12H 0
#define RTC1_TTIME_MODE_24H 1
#define RTC1_TTIME_AMPM_AM 0U
#define RTC1_TTIME_AMPM_PM 1U

typedef struct {
    uint8_t hour;
    uint8_t min;
    uint8_t sec;
    bool mode;      // RTC1_TTIME_MODE_12H or RTC1_TTIME_MODE_24H
    uint8_t am_pm;  // RTC1_TTIME_AMPM_AM or _PM, 12-hour mode only
} RTC1_TTIME;

typedef struct {
    uint8_t year;       // years since 2000, 0..99
    uint8_t month;      // 1..12
    uint8_t day;        // 1..31
    uint8_t dayOfWeek;  // 0 = Sunday .. 6 = Saturday
} RTC1_TDATE;

// Register access on device 0x68 with one register-address byte; the GI2C1 result unchanged
// (ERR_OK, ERR_FAILED, ERR_QFULL, ERR_BUSY or a driver code).
uint8_t RTC1_Read(uint8_t addr, uint8_t *buf, uint8_t bufSize);
uint8_t RTC1_Write(uint8_t addr, uint8_t *buf, uint8_t bufSize);

// Chip-level time and date: ERR_OK; ERR_RANGE for a bad record (nothing written); ERR_FAILED
// when the I2C access fails. A date whose day does not exist in its month is ERR_RANGE.
uint8_t RTC1_GetRTCTime(RTC1_TTIME *time);
uint8_t RTC1_SetRTCTime(RTC1_TTIME *time);
uint8_t RTC1_GetRTCDate(RTC1_TDATE *date);
uint8_t RTC1_SetRTCDate(RTC1_TDATE *date);

// Sets Hour:Min:Sec in 24-hour mode and starts the oscillator; Sec100 is ignored.
// ERR_OK, ERR_RANGE, ERR_FAILED.
uint8_t RTC1_SetTime(uint8_t Hour, uint8_t Min, uint8_t Sec, uint8_t Sec100);
// Sets the date (full year 2000..2099) and its day of the week. ERR_OK, ERR_RANGE (year out of
// range, or a day the month does not have), ERR_FAILED.
uint8_t RTC1_SetDate(uint16_t Year, uint8_t Month, uint8_t Day);

// Shell parser of the "RTC1" group: ERR_OK, or ERR_FAILED when a command failed.
uint8_t RTC1_ParseCommand(const uint8_t *cmd, bool *handled, const CLS1_StdIOType *io);

#endif
