// TmDt1: the software clock, time of day and date in RAM, advanced by the kernel tick.
// Starts at 17:51:31.00 on 1 January 2013 after every reset.
#ifndef TMDT1_H
#define TMDT1_H

#include <stdint.h>

#include "PE_Error.h"
#include "PE_Types.h"

#define TmDt1_TICK_TIME_MS 10
#define TmDt1_TICKS_PER_S (1000 / TmDt1_TICK_TIME_MS)

typedef struct {
    uint8_t Hour;    // 0..23
    uint8_t Min;     // 0..59
    uint8_t Sec;     // 0..59
    uint8_t Sec100;  // hundredths, 0..99
} TIMEREC;

typedef struct {
    uint16_t Year;  // full year
    uint8_t Month;  // 1..12
    uint8_t Day;    // 1..31
} DATEREC;

// Sets the start moment. Runs before the scheduler starts.
void TmDt1_Init(void);
// One tick (10 ms). Called from the tick hook, interrupt context.
void TmDt1_AddTick(void);
// ERR_OK, or ERR_RANGE (nothing changed) for a field beyond 23:59:59.99.
uint8_t TmDt1_SetTime(uint8_t Hour, uint8_t Min, uint8_t Sec, uint8_t Sec100);
// ERR_OK; ERR_FAILED for a null record.
uint8_t TmDt1_GetTime(TIMEREC *Time);
// ERR_OK, or ERR_RANGE (nothing changed) outside 1998..2099 or for a day the month lacks.
uint8_t TmDt1_SetDate(uint16_t Year, uint8_t Month, uint8_t Day);
// ERR_OK; ERR_FAILED for a null record.
uint8_t TmDt1_GetDate(DATEREC *Date);
// Ticks since midnight to a time record and back. ERR_OK; ERR_FAILED for a null pointer.
uint8_t TmDt1_TicksToTime(uint32_t ticks, TIMEREC *Time);
uint8_t TmDt1_TimeToTicks(TIMEREC *Time, uint32_t *ticks);

#endif
