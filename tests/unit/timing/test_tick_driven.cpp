// TMOUT1 and TmDt1 under the real kernel tick of the simulated board: the board's component
// initialisation sets them up and the application's tick hook drives them.
#include <gtest/gtest.h>

#include "Cpu.h"
#include "TMOUT1.h"
#include "TmDt1.h"
#include "kernel_harness.h"

namespace {

// The three values belong to the same tick when they come from Read, which is what lets the tests
// compare clock and tick count exactly.
struct Snapshot {
    TIMEREC t;
    DATEREC d;
    TickType_t tick;
};

// Time, date and tick count read without a tick in between.
Snapshot Read() {
    // Starts over when the tick count has moved during the reads. Otherwise a time of 23:59:59.99
    // could be paired with the date of the following day.
    for (;;) {
        Snapshot s;
        TickType_t before = xTaskGetTickCount();
        TmDt1_GetTime(&s.t);
        TmDt1_GetDate(&s.d);
        s.tick = xTaskGetTickCount();
        if (s.tick == before) {
            return s;
        }
    }
}

// Works on a copy, because the parameter is const and TmDt1_TimeToTicks is given a writable
// pointer. Tests compare times as plain tick numbers this way.
uint32_t Ticks(const TIMEREC &t) {
    TIMEREC copy = t;
    uint32_t ticks = 0;
    TmDt1_TimeToTicks(&copy, &ticks);
    return ticks;
}

// Has to run before Start: the harness comes up first, then the component initialisation, so the
// timeout counters and the clock are set up before a task uses them.
void Boot() {
    kh::boot();
    PE_low_level_init();
}

// Takes a plain function pointer, as xTaskCreate does, so the lambdas passed in cannot capture
// anything. The task has priority 1, above the idle task, and a stack of 300 words, not bytes.
void Start(void (*body)(void *)) {
    if (xTaskCreate(body, "Test", 300, nullptr, 1, nullptr) != pdPASS) {
        kh::check(false, "task created");
    }
    vTaskStartScheduler();
}

TEST(TickDriven, ClockStartsAtTheResetMomentAndCountersAreFree) {
    KERNEL_SCENARIO({
        Boot();
        kh::deadline(10000);
        Start([](void *) {
            Snapshot s = Read();
            TIMEREC start = {17, 51, 31, 0};
            kh::check(s.d.Year == 2013 && s.d.Month == 1 && s.d.Day == 1, "date 2013-01-01");
            // A tick is a hundredth of a second, so after 3 ticks the clock must read 17:51:31.03.
            // Adding the tick count keeps the check exact however many ticks start-up took.
            kh::check(Ticks(s.t) == Ticks(start) + s.tick, "time is 17:51:31.00 plus the ticks run");
            TMOUT1_CounterHandle a = TMOUT1_GetCounter(10);
            TMOUT1_CounterHandle b = TMOUT1_GetCounter(10);
            // Handles are given out from 0 upwards, so 0 and 1 show that start-up left no counter
            // taken.
            kh::check(a == 0 && b == 1, "both counters free after start-up");
            TMOUT1_LeaveCounter(a);
            TMOUT1_LeaveCounter(b);
            kh::pass();
        });
    });
}

TEST(TickDriven, CounterOfNTicksExpiresAtTheNthTick) {
    KERNEL_SCENARIO({
        Boot();
        kh::deadline(60000);
        Start([](void *) {
            static const TMOUT1_CounterType counts[] = {0, 1, 2, 5, 50, 500};
            for (TMOUT1_CounterType n : counts) {
                // A count of 0 behaves like 1: it expires at the first tick, not at once.
                const TickType_t want = n == 0 ? 1 : n;
                vTaskDelay(1);  // start just after a tick
                TickType_t t0 = xTaskGetTickCount();
                TMOUT1_CounterHandle h = TMOUT1_GetCounter(n);
                kh::check(h == 0, "counter taken");
                // Makes sure t0 and the counter start in the same tick; a tick between them would
                // put each elapsed value below off by one.
                kh::check(xTaskGetTickCount() == t0, "no tick while taking it");
                bool seenExpired = false;
                for (;;) {
                    TickType_t a = xTaskGetTickCount();
                    // Read between two looks at the tick count, so that the answer can be tied to
                    // one known tick.
                    bool expired = TMOUT1_CounterExpired(h);
                    TickType_t b = xTaskGetTickCount();
                    if (a != b) {
                        continue;  // a tick came in between; read again
                    }
                    TickType_t elapsed = a - t0;
                    // An equality, so expiring early fails as well as expiring late. For n = 5 the
                    // answer must be false at 0 to 4 ticks and true from 5 on.
                    kh::check(expired == (elapsed >= want), "expired exactly from the n-th tick on");
                    seenExpired = seenExpired || expired;
                    // Goes on for two ticks after the expiry, to see that an expired counter stays
                    // expired.
                    if (elapsed >= want + 2) {
                        break;
                    }
                    sim::spend_ns(50 * sim::kUs);  // polling work between two looks
                }
                kh::check(seenExpired, "expiry seen");
                // Given back so that the next round gets handle 0 again, as its check demands.
                TMOUT1_LeaveCounter(h);
            }
            kh::pass();
        });
    });
}

TEST(TickDriven, TwentyFourHoursLandOnTheNextDayAtTheSameTime) {
    KERNEL_SCENARIO({
        Boot();
        kh::deadline(25ULL * 3600 * 1000);
        Start([](void *) {
            vTaskDelay(1);
            Snapshot before = Read();
            // 24 x 3600 x 100 ticks. The 25-hour deadline leaves an hour to spare.
            vTaskDelay(8640000);
            Snapshot after = Read();
            kh::check(after.tick - before.tick == 8640000u, "one day of ticks");
            // The time of day has gone round exactly once, so equal tick numbers together with the
            // next date mean that no tick was lost or counted twice.
            kh::check(Ticks(after.t) == Ticks(before.t), "same time of day");
            kh::check(after.d.Year == 2013 && after.d.Month == 1 && after.d.Day == 2, "next day");
            kh::check(sim::now() >= 24ULL * 3600 * sim::kSec, "a day of virtual time passed");
            kh::pass();
        });
    });
}

// The date to set, followed by the date expected one tick later.
struct Roll {
    uint16_t y;
    uint8_t m, d;
    uint16_t ny;
    uint8_t nm, nd;
};

TEST(TickDriven, MonthYearAndLeapDayRolloversAtTheTick) {
    KERNEL_SCENARIO({
        Boot();
        kh::deadline(10000);
        Start([](void *) {
            // 2000 is a leap year because 400 divides it. The last row rolls into 2100, a year
            // that TmDt1_SetDate itself refuses, so the tick is not bound by the setter's range.
            static const Roll rolls[] = {
                {2013, 1, 31, 2013, 2, 1},  {2014, 2, 28, 2014, 3, 1},  {2016, 2, 28, 2016, 2, 29},
                {2016, 2, 29, 2016, 3, 1},  {2013, 12, 31, 2014, 1, 1}, {2013, 4, 30, 2013, 5, 1},
                {2000, 2, 28, 2000, 2, 29}, {2099, 12, 31, 2100, 1, 1},
            };
            for (const Roll &r : rolls) {
                // Waking just after a tick leaves nearly 10 ms for both setters, so the next tick
                // is the one that crosses midnight.
                vTaskDelay(1);
                TickType_t t0 = xTaskGetTickCount();
                kh::check(TmDt1_SetDate(r.y, r.m, r.d) == ERR_OK, "date set");
                kh::check(TmDt1_SetTime(23, 59, 59, 99) == ERR_OK, "time set");
                vTaskDelay(1);
                Snapshot s = Read();
                // With a second tick the time would already be 00:00:00.01 and the midnight check
                // would fail for the wrong reason.
                kh::check(s.tick == t0 + 1, "exactly one tick");
                kh::check(s.t.Hour == 0 && s.t.Min == 0 && s.t.Sec == 0 && s.t.Sec100 == 0, "midnight");
                kh::check(s.d.Year == r.ny && s.d.Month == r.nm && s.d.Day == r.nd, "next day");
            }
            kh::pass();
        });
    });
}

TEST(TickDriven, RefusedSettersChangeNothingAndTheClockRunsOn) {
    KERNEL_SCENARIO({
        Boot();
        kh::deadline(10000);
        Start([](void *) {
            vTaskDelay(3);
            // Taken before the refused calls, so that a setter which stored part of its arguments
            // before returning ERR_RANGE would show in the comparison at the end.
            Snapshot before = Read();
            kh::check(TmDt1_SetDate(2014, 2, 29) == ERR_RANGE, "29 Feb 2014 refused");
            kh::check(TmDt1_SetDate(2013, 4, 31) == ERR_RANGE, "31 Apr refused");
            kh::check(TmDt1_SetDate(1997, 12, 31) == ERR_RANGE, "1997 refused");
            kh::check(TmDt1_SetDate(2100, 1, 1) == ERR_RANGE, "2100 refused");
            kh::check(TmDt1_SetDate(2016, 13, 1) == ERR_RANGE, "month 13 refused");
            kh::check(TmDt1_SetDate(2016, 1, 0) == ERR_RANGE, "day 0 refused");
            kh::check(TmDt1_SetTime(24, 0, 0, 0) == ERR_RANGE, "hour 24 refused");
            kh::check(TmDt1_SetTime(0, 60, 0, 0) == ERR_RANGE, "minute 60 refused");
            kh::check(TmDt1_SetTime(0, 0, 60, 0) == ERR_RANGE, "second 60 refused");
            kh::check(TmDt1_SetTime(0, 0, 0, 100) == ERR_RANGE, "hundredths 100 refused");
            vTaskDelay(7);
            Snapshot after = Read();
            // The clock starts at 17:51:31 and runs for only a few ticks here, so the subtraction
            // does not cross midnight and both differences must be equal.
            kh::check(Ticks(after.t) - Ticks(before.t) == after.tick - before.tick, "time moved by the ticks only");
            kh::check(after.d.Year == 2013 && after.d.Month == 1 && after.d.Day == 1, "date kept");
            kh::pass();
        });
    });
}

}  // namespace
