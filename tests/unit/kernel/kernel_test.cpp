// The kernel's scheduling, delays, mutex, heap and task information, on the simulated CPU.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kernel_harness.h"
#include "semphr.h"
#include "task.h"

// Sets how many bytes of stack the running task counts as using, so a test can go past the limit
// without really filling the stack.
void vPortHostSetStackUse(uint32_t bytes);

namespace {

std::vector<char> trail;  // which task ran, in order
// Indexed by the number each spinning task gets as its parameter; the test uses entries 0 and 1.
volatile uint32_t counters[4];

// Lets virtual time pass while the calling task stays runnable. It does not block, so another task
// gets the CPU through a tick.
void spin(sim::Nanos ns) { sim::spend_ns(ns); }

// Low writes L, then creating High runs it at once, so H comes before l. High sleeps for 2 ticks,
// at most 20 ms, and its h therefore falls inside Low's busy 50 ms, before e.
TEST(Kernel, HigherPriorityTaskPreemptsAtOnce) {
    KERNEL_SCENARIO({
        kh::boot();
        kh::deadline(5000);
        static TaskHandle_t low;
        xTaskCreate(
            [](void *) {
                trail.push_back('L');
                // Creating a higher-priority task switches to it before this call returns.
                xTaskCreate(
                    [](void *) {
                        trail.push_back('H');
                        vTaskDelay(2);
                        trail.push_back('h');
                        for (;;) {
                            vTaskDelay(1000);
                        }
                    },
                    "High", 200, nullptr, 3, nullptr);
                trail.push_back('l');
                // Busy for 50 ms: the high task wakes after 2 ticks and takes the CPU at that tick.
                sim::Nanos start = sim::now();
                // The time is spent in steps of 1 ms, and Low never gives up the CPU itself: h can
                // only get into the trail if the tick preempts it.
                while (sim::now() - start < 50 * sim::kMs) {
                    spin(sim::kMs);
                }
                trail.push_back('e');
                kh::check(std::string(trail.begin(), trail.end()) == "LHlhe", "order L H l h e");
                kh::pass();
            },
            "Low", 200, nullptr, 1, &low);
        vTaskStartScheduler();
    });
}

TEST(Kernel, EqualPrioritiesShareTheCpuByTicks) {
    KERNEL_SCENARIO({
        kh::boot();
        kh::deadline(5000);
        for (int i = 0; i < 2; ++i) {
            // The loop index travels inside the pointer value itself, so the task does not depend
            // on i still existing when it starts.
            xTaskCreate(
                [](void *p) {
                    int me = static_cast<int>(reinterpret_cast<intptr_t>(p));
                    TickType_t last = xTaskGetTickCount();
                    for (;;) {
                        spin(100 * sim::kUs);  // never blocks
                        TickType_t now = xTaskGetTickCount();
                        // A task adds one when it first sees a new tick, however many ticks passed
                        // while the other one ran. With a switch at each tick, 100 ticks give
                        // about 50 to each, and the limit of 40 leaves room for the start and end.
                        if (now != last) {
                            last = now;
                            ++counters[me];
                        }
                        if (now >= 100) {
                            // Each had about half of the 100 ticks.
                            kh::check(counters[0] > 40 && counters[1] > 40, "both tasks ran");
                            kh::pass();
                        }
                    }
                },
                "Spin", 200, reinterpret_cast<void *>(static_cast<intptr_t>(i)), 2, nullptr);
        }
        vTaskStartScheduler();
    });
}

TEST(Kernel, DelayWakesAtTheTick) {
    KERNEL_SCENARIO({
        kh::boot();
        kh::deadline(5000);
        xTaskCreate(
            [](void *) {
                // Starting just after a tick makes all 37 ticks full ones of 10 ms. Started in the
                // middle of a tick, the delay could last only about 365 ms and miss the window of
                // 369 to 371 ms.
                vTaskDelay(1);  // align to a tick
                TickType_t t0 = xTaskGetTickCount();
                sim::Nanos n0 = sim::now();
                vTaskDelay(37);
                kh::check(xTaskGetTickCount() - t0 == 37, "37 ticks");
                sim::Nanos el = sim::now() - n0;
                kh::check(el >= 369 * sim::kMs && el <= 371 * sim::kMs, "370 ms of virtual time");
                kh::pass();
            },
            "D", 200, nullptr, 1, nullptr);
        vTaskStartScheduler();
    });
}

// Created before the scheduler starts, so both tasks find it ready whichever runs first.
SemaphoreHandle_t mtx;

TEST(Kernel, MutexTakeTimesOutAndIsHandedOver) {
    KERNEL_SCENARIO({
        kh::boot();
        kh::deadline(20000);
        mtx = xSemaphoreCreateMutex();
        kh::check(mtx != nullptr, "mutex created");
        // Holder: priority 1, holds the mutex for 300 ms (blocking in a delay).
        xTaskCreate(
            [](void *) {
                // A wait of 0 ticks means this take cannot block: it succeeds only because Taker
                // is still in its first delay.
                kh::check(xSemaphoreTake(mtx, 0) == pdTRUE, "free mutex taken at once");
                vTaskDelay(30);
                kh::check(xSemaphoreGive(mtx) == pdTRUE, "given");
                for (;;) {
                    vTaskDelay(1000);
                }
            },
            "Holder", 200, nullptr, 1, nullptr);
        xTaskCreate(
            [](void *) {
                // Taker has the higher priority and runs first. Without this delay it would get
                // the mutex before Holder does.
                vTaskDelay(1);
                TickType_t t0 = xTaskGetTickCount();
                // Begins at about tick 1 and gives up at about tick 11, well before Holder's give
                // at tick 30.
                kh::check(xSemaphoreTake(mtx, 10) == pdFALSE, "times out while held");
                kh::check(xTaskGetTickCount() - t0 == 10, "after 10 ticks");
                // The refused give must also leave the mutex held; otherwise the next take would
                // succeed at about tick 11 and fail the check for tick 30.
                kh::check(xSemaphoreGive(mtx) == pdFALSE, "a non-holder cannot give");
                kh::check(xSemaphoreTake(mtx, 1000) == pdTRUE, "handed over when given");
                // Holder took the mutex at about tick 0 and slept for 30 ticks. Taker outranks it,
                // so it runs as soon as the mutex is given.
                kh::check(xTaskGetTickCount() >= 30 && xTaskGetTickCount() <= 31, "at the holder's give");
                kh::check(xSemaphoreGetMutexHolder(mtx) == xTaskGetCurrentTaskHandle(), "holder is the taker");
                kh::pass();
            },
            "Taker", 200, nullptr, 2, nullptr);
        vTaskStartScheduler();
    });
}

// Each block takes its size plus 8 bytes, rounded up to a multiple of 8: 100 becomes 108, then
// 112. The blocks b and d keep the holes of a (112) and c (48) apart from each other and from the
// rest of the heap. The request for 30 needs 40, so both holes fit and the smaller one is taken.
// Merged, a and b would give 112 + 24 = 136 bytes, enough for the last request of 128, which would
// then start at a.
TEST(Kernel, HeapIsBestFitAndNotMerged) {
    KERNEL_SCENARIO({
        kh::boot();
        kh::check(xPortGetFreeHeapSize() == 8184, "8184 bytes allocatable");
        void *a = pvPortMalloc(100);  // 112 with its header
        void *b = pvPortMalloc(16);
        void *c = pvPortMalloc(40);  // 48
        void *d = pvPortMalloc(16);
        kh::check(a && b && c && d, "allocated");
        kh::check(xPortGetFreeHeapSize() == 8184 - 112 - 24 - 48 - 24, "sizes with 8-byte headers");
        vPortFree(a);
        vPortFree(c);
        // 30 bytes fit both holes; best fit takes the 48-byte one.
        void *e = pvPortMalloc(30);
        kh::check(e == c, "best fit");
        vPortFree(b);
        vPortFree(d);
        // a and b are neighbours but not merged: 120 bytes (128 with the header) do not go there.
        void *f = pvPortMalloc(120);
        kh::check(f != a, "freed neighbours are not merged");
        kh::pass();
    });
}

// The first block takes 8008 of the 8184 bytes and leaves 176, so the second, which needs 208,
// cannot fit. The failure ends the process with code 3 instead of returning a null pointer.
TEST(Kernel, HeapExhaustionCallsTheMallocFailedHook) {
    EXPECT_EXIT(
        {
            kh::boot();
            void *p = pvPortMalloc(8000);
            kh::check(p != nullptr, "big block");
            (void)pvPortMalloc(200);
        },
        ::testing::ExitedWithCode(3), "kernel heap allocation failed");
}

TEST(Kernel, StackOverflowIsCaughtAtTheSwitch) {
    EXPECT_EXIT(
        {
            kh::boot();
            kh::deadline(5000);
            xTaskCreate(
                [](void *) {
                    // The stack has 200 words or 800 bytes, so 808 puts the task 8 bytes past its
                    // end. Nothing happens yet; the delay that follows forces the switch at which
                    // the overflow is found.
                    vPortHostSetStackUse(4 * 200 + 8);  // below the stack's lowest word
                    vTaskDelay(1);
                    kh::check(false, "not reached");
                },
                "Deep", 200, nullptr, 1, nullptr);
            vTaskStartScheduler();
        },
        ::testing::ExitedWithCode(3), "task stack overflow");
}

// Filled at creation and read later by the main task: 0 is Sleeper, 1 the main task, 2 Other.
TaskHandle_t handles[8];

TEST(Kernel, TaskHandlesInListOrderAndTaskInfo) {
    KERNEL_SCENARIO({
        kh::boot();
        kh::deadline(5000);
        // Sleeper (priority 2) blocks; Other (priority 1) is ready; Main (priority 1) runs.
        xTaskCreate(
            [](void *) {
                for (;;) {
                    vTaskDelay(500);
                }
            },
            "Sleeper", 100, nullptr, 2, &handles[0]);
        xTaskCreate(
            [](void *) {
                vTaskDelay(2);  // let Sleeper block, Other become ready
                TaskHandle_t got[2];
                // The result counts all tasks visited, not the handles stored: it is 4 although
                // the array has room for 2. A caller must limit its loop to the size of its array.
                UBaseType_t n = xGetTaskHandles(got, 2);
                kh::check(n == 4, "four tasks visited");
                // Which of the two tasks of priority 1 comes first depends on how the ticks have
                // rotated them, so either is accepted.
                kh::check(got[0] == xTaskGetCurrentTaskHandle() || got[0] == handles[2], "priority 1 first");
                TaskHandle_t all[8];
                n = xGetTaskHandles(all, 8);
                // Ready 5..0: the two of priority 1, then IDLE; then the delayed Sleeper.
                kh::check(std::strcmp(pcTaskGetName(all[2]), "IDLE") == 0, "IDLE third");
                kh::check(all[3] == handles[0], "delayed task last");
                TaskStatus_t st;
                vTaskGetInfo(handles[0], &st, pdTRUE, eInvalid);
                // Tasks are numbered from 1 in order of creation, and Sleeper was created first.
                kh::check(st.eCurrentState == eBlocked && st.xTaskNumber == 1 && st.uxBasePriority == 2,
                          "sleeper info");
                // A null handle stands for the calling task, here and in the stack and name calls
                // below.
                vTaskGetInfo(nullptr, &st, pdTRUE, eInvalid);
                kh::check(st.eCurrentState == eRunning, "caller running");
                // The first frame (16 words) sits below the 8-byte aligned top.
                kh::check(st.usStackHighWaterMark >= 200 - 18 && st.usStackHighWaterMark <= 200 - 16,
                          "only the first frame used");
                StackType_t *beg, *end, *top;
                // Starts at a value other than the expected 0, so the check shows that the call
                // really wrote it.
                uint8_t stat = 9;
                vTaskGetStackInfo(nullptr, &beg, &end, &top, &stat);
                // beg is the highest word and end the lowest, both inside the stack, so 200 words
                // lie 199 apart.
                kh::check(beg - end == 199 && stat == 0, "stack bounds");
                kh::check(uxTaskGetNumberOfTasks() == 4, "task count");
                // The name given has 12 characters; the kernel keeps 11 and drops the last one.
                kh::check(std::strcmp(pcTaskGetName(nullptr), "MainTaskNam") == 0, "name cut to 11");
                kh::pass();
            },
            "MainTaskName", 200, nullptr, 1, &handles[1]);
        xTaskCreate(
            [](void *) {
                for (;;) {
                    // Other never blocks, so it stays in the ready list next to the main task, and
                    // IDLE comes third.
                    spin(sim::kMs);
                }
            },
            "Other", 100, nullptr, 1, &handles[2]);
        vTaskStartScheduler();
    });
}

}  // namespace
