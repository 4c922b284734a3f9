// FRTOS1 commands against the real kernel: exact figures of the task list, the row limit and its
// warning, the status block and the parser's whole-string comparisons.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "FRTOS1.h"
#include "console_capture.h"
#include "kernel_harness.h"

namespace {

using capture::err;
using capture::io;
using capture::out;

// The comparisons use sizeof kInfo - 1, which leaves out the terminating NUL. The same length cuts
// this line off before the table is split.
const char kInfo[] = "Info: Enable configGENERATE_RUN_TIME_STATS for runtime statistics.\r\n";

// Runs one command; returns whether it was handled and its result.
bool RunCmd(const char *cmd, uint8_t *res = nullptr) {
    // Both captures start empty, so what a test reads afterwards belongs to this one command. A
    // test that needs earlier output must copy it first.
    out.clear();
    err.clear();
    // The parser can set this flag but does not clear it, so it has to start FALSE or a refused
    // command would look handled.
    bool handled = FALSE;
    uint8_t r = FRTOS1_ParseCommand(S(cmd), &handled, &io);
    if (res != nullptr) {
        *res = r;
    }
    return handled;
}

// Lines of the output (without CR LF); every line must end in CR LF.
int SplitLines(const std::string &text, std::string lines[], int max) {
    // Empty text gives 0. Splitting stops silently at max lines, so an array that is too small
    // hides the rest; a last line without CR LF gives -1, which cannot equal an expected line
    // count.
    int n = 0;
    size_t pos = 0;
    while (pos < text.size() && n < max) {
        size_t e = text.find("\r\n", pos);
        if (e == std::string::npos) {
            return -1;
        }
        lines[n++] = text.substr(pos, e - pos);
        pos = e + 2;
    }
    return n;
}

// Keeps the low 32 bits, so a wider host pointer is cut. The text is 10 characters long and leaves
// one blank in an 11-wide cell.
std::string Hex8(uintptr_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", (unsigned)(uint32_t)v);
    return b;
}

// Gives exactly w characters: longer text is cut, shorter text is filled with blanks on the right.
// "Shell" in a 13-wide cell gets 8 blanks, while "Suspended" fills its 9-wide cell completely.
std::string Pad(const std::string &s, size_t w) {
    std::string r = s.substr(0, w);
    r.resize(w, ' ');
    return r;
}

std::string Num5(unsigned v) {
    char b[16];
    std::snprintf(b, sizeof b, "%5u", v);
    return b;
}

// The row the kernel's own figures give for a task, built independently of FRTOS1.
std::string ExpectedRow(TaskHandle_t h) {
    TaskStatus_t st;
    // eInvalid makes the kernel work out the task's state itself, and pdTRUE asks for the stack
    // high water mark that the last cell needs.
    vTaskGetInfo(h, &st, pdTRUE, eInvalid);
    StackType_t *beg, *end, *top;
    uint8_t stat;
    vTaskGetStackInfo(h, &beg, &end, &top, &stat);
    uint32_t b = (uint32_t)(uintptr_t)beg, e = (uint32_t)(uintptr_t)end, t = (uint32_t)(uintptr_t)top;
    const char *state = st.eCurrentState == eRunning     ? "Running"
                        : st.eCurrentState == eReady     ? "Ready"
                        : st.eCurrentState == eBlocked   ? "Blocked"
                        : st.eCurrentState == eSuspended ? "Suspended"
                                                         : "UNKNOWN!";
    std::string row;
    row += Pad(std::to_string(st.xTaskNumber), 4);
    row += Pad("no (0)", 7);
    row += Pad(Hex8((uintptr_t)h), 11);
    row += Pad(pcTaskGetName(h), 13);
    row += Pad(state, 9);
    row += Pad("(" + std::to_string(st.uxBasePriority) + "," + std::to_string(st.uxCurrentPriority) + ")", 8);
    row += Pad(Hex8(b), 11);
    row += Pad(Hex8(e), 11);
    // beg and end are the highest and lowest words of the stack, so their distance misses one word
    // of 4 bytes. For 500 words they lie 1996 bytes apart, and adding 4 gives 2000.
    row += Pad(Num5((uint16_t)(b - e + 4)) + " B", 8);
    row += Pad(Hex8(t) + " (" + Num5((uint16_t)(b - t + 4)) + " B)", 21);
    // The kernel gives the mark in words, the least that was ever left free; the column shows
    // bytes.
    row += Pad(Num5((uint16_t)(st.usStackHighWaterMark * 4u)) + " B", 8);
    return row;
}

// The widths must stay equal to those in ExpectedRow. They add up to the 111 characters checked
// for each row: 4 + 7 + 11 + 13 + 9 + 8 + 11 + 11 + 8 + 21 + 8.
std::string Header() {
    return Pad("TCB", 4) + Pad("Static", 7) + Pad("Handle", 11) + Pad("Name", 13) + Pad("State", 9) + Pad("Prio", 8) +
           Pad("Stack Beg", 11) + Pad("Stack End", 11) + Pad("Size", 8) + Pad("Stack Top", 21) + Pad("Unused", 8);
}

void Idle(void *) {
    for (;;) {
        vTaskDelay(1000);
    }
}

// Creates `extra` waiting tasks besides the calling one, lists the tasks and checks the rows.
void ListWithTasks(int extra, int wantRows, bool wantWarning) {
    static char names[32][12];
    for (int i = 0; i < extra; i++) {
        std::snprintf(names[i], sizeof names[i], "W%02d", i);
        // The calling task has priority 1 as well, so a new task does not take the CPU at its
        // creation.
        kh::check(xTaskCreate(Idle, names[i], 40, nullptr, 1, nullptr) == pdPASS, "extra task");
    }
    vTaskDelay(2);  // let every waiting task reach its delay
    uint8_t res = 0xFF;
    kh::check(RunCmd("FRTOS1 tasklist", &res), "tasklist handled");
    kh::check(res == ERR_OK, "ERR_OK");
    const char kWarning[] = "WARNING: more tasks than Shell maximum number of tasks.\r\n";
    kh::check(err == (wantWarning ? kWarning : ""), "warning on standard error only when too many");
    kh::check(out.find("WARNING") == std::string::npos, "no warning on standard output");
    kh::check(out.compare(0, sizeof kInfo - 1, kInfo) == 0, "info line first");
    static std::string lines[64];
    int n = SplitLines(out.substr(sizeof kInfo - 1), lines, 64);
    kh::check(n == wantRows + 1, "header and the expected number of rows");
    kh::check(lines[0] == Header(), "header cells");
    TaskHandle_t handles[40];
    UBaseType_t visited = xGetTaskHandles(handles, 40);
    kh::check(visited == uxTaskGetNumberOfTasks(), "kernel visits every task");
    for (int i = 1; i <= wantRows; i++) {
        kh::check(lines[i].size() == 111, "row of 111 characters");
        // The expected row is read from the kernel after the command has printed, so the two agree
        // only if state, stack top and high water mark have not changed in between.
        if (lines[i] != ExpectedRow(handles[i - 1])) {
            std::fprintf(stderr, "row %d\n got  [%s]\n want [%s]\n", i, lines[i].c_str(),
                         ExpectedRow(handles[i - 1]).c_str());
            kh::check(false, "row matches the kernel's figures, in the kernel's order");
        }
    }
}

TEST(Frtos1Kernel, SeventeenTasksGiveTheWarningAndSixteenRows) {
    KERNEL_SCENARIO({
        kh::boot();
        kh::deadline(10000);
        xTaskCreate(
            [](void *) {
                ListWithTasks(15, 16, true);  // 15 + this one + IDLE = 17
                kh::pass();
            },
            "Shell", 200, nullptr, 1, nullptr);
        vTaskStartScheduler();
    });
}

TEST(Frtos1Kernel, SixteenTasksAreAllListedWithoutWarning) {
    KERNEL_SCENARIO({
        kh::boot();
        kh::deadline(10000);
        xTaskCreate(
            [](void *) {
                // 14 + this one + IDLE = 16, which just fills the list, so no warning is due.
                ListWithTasks(14, 16, false);
                kh::pass();
            },
            "Shell", 200, nullptr, 1, nullptr);
        vTaskStartScheduler();
    });
}

TEST(Frtos1Kernel, SystemTasksWithTheirFigures) {
    KERNEL_SCENARIO({
        kh::boot();
        kh::deadline(10000);
        xTaskCreate(
            [](void *) {
                // Shell outranks Task1 (priority 1 over 0), so it must wait for Task1 to get the
                // CPU and reach its own delay.
                vTaskDelay(10);
                ListWithTasks(0, 3, false);
                // The kernel's own rows: Shell running first, IDLE ready, Task1 waiting.
                static std::string lines[8];
                SplitLines(out.substr(sizeof kInfo - 1), lines, 8);
                // The handle differs between builds, so the row's own 11 characters from offset 11
                // are put into the expected text. The first five cells make up the 44 characters:
                // 4 + 7 + 11 + 13 + 9.
                kh::check(
                    lines[1].compare(0, 44, "1   no (0) " + lines[1].substr(11, 11) + "Shell        Running  ") == 0,
                    "Shell row");
                // The Prio cell starts at 44 and the Size cell at 74, after Prio (8) and the two
                // stack addresses (11 each). 500 words of 4 bytes are 2000 bytes.
                kh::check(lines[1].find("(1,1)") == 44 && lines[1].find(" 2000 B ") == 74, "Shell prio and size");
                // Offset 22 is where the Name cell starts. IDLE has number 3 because the scheduler
                // creates it when it starts, after Shell (1) and Task1 (2).
                kh::check(lines[2].compare(22, 22, "IDLE         Ready    ") == 0 && lines[2][0] == '3', "IDLE row");
                kh::check(lines[3].compare(22, 22, "Task1        Blocked  ") == 0 && lines[3][0] == '2', "Task1 row");
                kh::check(lines[3].find(" 1200 B ") == 74 && lines[2].find(" 1200 B ") == 74, "sizes");
                kh::pass();
            },
            "Shell", 500, nullptr, 1, nullptr);
        xTaskCreate(
            [](void *) {
                for (;;) {
                    vTaskDelay(100);
                }
            },
            "Task1", 300, nullptr, 0, nullptr);
        vTaskStartScheduler();
    });
}

TEST(Frtos1Kernel, StatusShowsTickAndFreeHeap) {
    KERNEL_SCENARIO({
        kh::boot();
        kh::deadline(10000);
        xTaskCreate(
            [](void *) {
                uint8_t res = 0xFF;
                kh::check(RunCmd("FRTOS1 status", &res) && res == ERR_OK, "handled");
                // The free heap is read after the command has run, so the texts match only if the
                // command leaves the kernel heap as it found it.
                std::string want = "FRTOS1       : \r\n  RTOS ticks : 100 Hz, 10 ms\r\n  Free heap  : " +
                                   std::to_string(xPortGetFreeHeapSize()) + " bytes\r\n";
                kh::check(out == want, "status block with the kernel's free heap");
                // A copy is needed because the next RunCmd clears out.
                std::string first = out;
                kh::check(RunCmd("status") && out == first, "bare status gives the same block");
                kh::pass();
            },
            "Shell", 200, nullptr, 1, nullptr);
        vTaskStartScheduler();
    });
}

struct ParseCase {
    const char *cmd;
    bool handled;
};

TEST(Frtos1Parser, WholeStringComparisons) {
    // help and status are accepted with or without the group name, tasklist only with it. One
    // trailing blank, one extra letter or another case is enough for a refusal.
    const ParseCase cases[] = {
        {"help", true},
        {"FRTOS1 help", true},
        {"status", true},
        {"FRTOS1 status", true},
        {"tasklist", false},
        {"FRTOS1 tasklist ", false},
        {"FRTOS1 tasklistx", false},
        {"frtos1 help", false},
        {"FRTOS1", false},
        {"FRTOS1 ", false},
        {"help ", false},
        {"", false},
        {"CLS1 help", false},
    };
    for (const ParseCase &c : cases) {
        uint8_t res = 0xFF;
        EXPECT_EQ(RunCmd(c.cmd, &res), c.handled) << c.cmd;
        // A command that is not recognised is no error: the result is ERR_OK there too, and only
        // the flag tells the two apart.
        EXPECT_EQ(res, ERR_OK) << c.cmd;
        if (!c.handled) {
            EXPECT_EQ(out, "") << c.cmd;
        }
    }
}

// A flag that is already TRUE survives an unknown command, so TRUE after a call proves nothing
// unless the caller reset the flag first.
TEST(Frtos1Parser, HandledFlagIsNeverCleared) {
    bool handled = TRUE;
    EXPECT_EQ(FRTOS1_ParseCommand(S("nothing"), &handled, &io), ERR_OK);
    EXPECT_TRUE(handled);
}

TEST(Frtos1Parser, HelpLines) {
    ASSERT_TRUE(RunCmd("FRTOS1 help"));
    EXPECT_EQ(out,
              "FRTOS1                    ; Group of FRTOS1 commands\r\n"
              "  help|status             ; Print help or status information\r\n"
              "  tasklist                ; Print tasklist\r\n");
    std::string first = out;
    ASSERT_TRUE(RunCmd("help"));
    EXPECT_EQ(out, first);
    EXPECT_EQ(err, "");
}

}  // namespace
