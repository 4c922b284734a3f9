// TmDt1: software clock driven by the 100 Hz tick; a leap year is every year divisible by 4,
// which is right for the accepted years 1998..2099.
#include "TmDt1.h"

#include "CS1.h"

namespace {

// With 100 ticks per second the four constants are 100, 6000, 360000 and 8640000; at the last one
// tickCntr rolls over and the date advances.
constexpr uint32_t kTicksPerSec = TmDt1_TICKS_PER_S;
constexpr uint32_t kTicksPerMin = 60U * kTicksPerSec;
constexpr uint32_t kTicksPerHour = 60U * kTicksPerMin;
constexpr uint32_t kTicksPerDay = 24U * kTicksPerHour;

const uint8_t ULY[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
const uint8_t LY[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Shared with the tick interrupt.
volatile uint32_t tickCntr;
// The date is three separate fields, so code outside the tick must read or write them in one
// critical section, or a midnight carry could fall between them.
volatile uint8_t CntDay;
volatile uint8_t CntMonth;
volatile uint16_t CntYear;

// The month indexes the tables directly and must be 1..12. 2012 & 3 is 0, so February has 29 days;
// 2013 & 3 is 1, so it has 28.
uint8_t MonthLength(uint16_t year, uint8_t month) { return ((year & 3U) == 0U) ? LY[month - 1] : ULY[month - 1]; }

}  // namespace

void TmDt1_Init(void) {
    (void)TmDt1_SetTime(17, 51, 31, 0);
    (void)TmDt1_SetDate(2013, 1, 1);
}

// Carries run from ticks to day, month and year, returning at the first field that does not
// overflow. After 31 December 2013 the day becomes 32 and resets to 1, the month becomes 13 and
// resets to 1, and the year becomes 2014.
void TmDt1_AddTick(void) {
    CS1_CriticalVariable();
    CS1_EnterCritical();
    tickCntr = tickCntr + 1U;
    CS1_ExitCritical();
    if (tickCntr < kTicksPerDay) {
        return;
    }
    // A day has passed. Only this interrupt writes the counters, so the plain stores are safe.
    tickCntr = tickCntr - kTicksPerDay;
    CS1_EnterCritical();
    CntDay = (uint8_t)(CntDay + 1U);
    CS1_ExitCritical();
    uint8_t month = CntMonth;
    if (month < 1 || month > 12) {
        month = 1;  // never set so; keeps the table lookup inside its bounds
    }
    if (CntDay <= MonthLength(CntYear, month)) {
        return;
    }
    CntDay = 1;
    CS1_EnterCritical();
    CntMonth = (uint8_t)(CntMonth + 1U);
    CS1_ExitCritical();
    if (CntMonth <= 12) {
        return;
    }
    CntMonth = 1;
    CS1_EnterCritical();
    CntYear = (uint16_t)(CntYear + 1U);
    CS1_ExitCritical();
}

uint8_t TmDt1_SetTime(uint8_t Hour, uint8_t Min, uint8_t Sec, uint8_t Sec100) {
    CS1_CriticalVariable();
    if (Sec100 > 99U || Sec > 59U || Min > 59U || Hour > 23U) {
        return ERR_RANGE;
    }
    // Converted before the critical section to keep interrupts out only for the store. 17:51:31.00
    // gives 6120000 + 306000 + 3100 = 6429100 ticks.
    TIMEREC tr = {Hour, Min, Sec, Sec100};
    uint32_t ticks = 0;
    (void)TmDt1_TimeToTicks(&tr, &ticks);
    CS1_EnterCritical();
    tickCntr = ticks;
    CS1_ExitCritical();
    return ERR_OK;
}

uint8_t TmDt1_GetTime(TIMEREC *Time) {
    CS1_CriticalVariable();
    if (Time == NULL) {
        return ERR_FAILED;
    }
    CS1_EnterCritical();
    // One snapshot supplies all four fields, so a tick during the conversion cannot mix two
    // moments.
    uint32_t ticks = tickCntr;
    CS1_ExitCritical();
    return TmDt1_TicksToTime(ticks, Time);
}

uint8_t TmDt1_SetDate(uint16_t Year, uint8_t Month, uint8_t Day) {
    CS1_CriticalVariable();
    if (Year < 1998U || Year > 2099U || Month == 0U || Month > 12U || Day == 0U || Day > 31U) {
        return ERR_RANGE;
    }
    // Must follow the month check above, which keeps the table index in bounds.
    if (Day > MonthLength(Year, Month)) {
        return ERR_RANGE;
    }
    CS1_EnterCritical();
    CntDay = Day;
    CntMonth = Month;
    CntYear = Year;
    CS1_ExitCritical();
    return ERR_OK;
}

uint8_t TmDt1_GetDate(DATEREC *Date) {
    CS1_CriticalVariable();
    if (Date == NULL) {
        return ERR_FAILED;
    }
    CS1_EnterCritical();
    Date->Year = CntYear;
    Date->Month = CntMonth;
    Date->Day = CntDay;
    CS1_ExitCritical();
    return ERR_OK;
}

uint8_t TmDt1_TicksToTime(uint32_t ticks, TIMEREC *Time) {
    if (Time == NULL) {
        return ERR_FAILED;
    }
    uint32_t t = ticks;
    // Each division takes one unit and the remainder goes on to the next: 6429100 gives 17 h, then
    // 309100 gives 51 min, then 3100 gives 31 s. Ticks of a full day or more would give an hour
    // above 23.
    Time->Hour = (uint8_t)(t / kTicksPerHour);
    t %= kTicksPerHour;
    Time->Min = (uint8_t)(t / kTicksPerMin);
    t %= kTicksPerMin;
    Time->Sec = (uint8_t)(t / kTicksPerSec);
    t %= kTicksPerSec;
    Time->Sec100 = (uint8_t)(t * TmDt1_TICK_TIME_MS / 10U);
    return ERR_OK;
}

// Does not check field ranges; TmDt1_SetTime does that first. Sec100 is added unscaled because one
// tick is one hundredth of a second.
uint8_t TmDt1_TimeToTicks(TIMEREC *Time, uint32_t *ticks) {
    if (Time == NULL || ticks == NULL) {
        return ERR_FAILED;
    }
    *ticks = (uint32_t)Time->Hour * kTicksPerHour + (uint32_t)Time->Min * kTicksPerMin +
             (uint32_t)Time->Sec * kTicksPerSec + Time->Sec100;
    return ERR_OK;
}
