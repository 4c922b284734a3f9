// FRTOS1: shell commands showing the kernel's tick rate, free heap and task list.
#include "FRTOS1.h"

#include "FreeRTOS.h"
#include "task.h"

#include "UTIL1.h"

namespace {

// The shell's output operations take byte strings.

uint8_t PrintHelp(const CLS1_StdIOType *io) {
    // These lines are kept by hand: a command added to FRTOS1_ParseCommand needs its own line
    // here.
    CLS1_SendHelpStr(S("FRTOS1"), S("Group of FRTOS1 commands\r\n"), io->stdOut);
    CLS1_SendHelpStr(S("  help|status"), S("Print help or status information\r\n"), io->stdOut);
    CLS1_SendHelpStr(S("  tasklist"), S("Print tasklist\r\n"), io->stdOut);
    return ERR_OK;
}

uint8_t PrintStatus(const CLS1_StdIOType *io) {
    // Large enough for any 32-bit decimal number, which has at most 10 digits and a terminator.
    uint8_t buf[16];
    CLS1_SendStatusStr(S("FRTOS1"), S("\r\n"), io->stdOut);
    CLS1_SendStatusStr(S("  RTOS ticks"), S(""), io->stdOut);
    UTIL1_Num32uToStr(buf, sizeof(buf), (uint32_t)configTICK_RATE_HZ);
    CLS1_SendStr(buf, io->stdOut);
    CLS1_SendStr(S(" Hz, "), io->stdOut);
    // The period is an integer division of 1000 by the tick rate: 200 Hz shows 5 ms, while a rate
    // above 1000 Hz shows 0 ms.
    UTIL1_Num32uToStr(buf, sizeof(buf), (uint32_t)portTICK_PERIOD_MS);
    CLS1_SendStr(buf, io->stdOut);
    CLS1_SendStr(S(" ms\r\n"), io->stdOut);
    CLS1_SendStatusStr(S("  Free heap"), S(""), io->stdOut);
    UTIL1_Num32uToStr(buf, sizeof(buf), (uint32_t)xPortGetFreeHeapSize());
    CLS1_SendStr(buf, io->stdOut);
    CLS1_SendStr(S(" bytes\r\n"), io->stdOut);
    return ERR_OK;
}

// Cell output: the text padded or cut to the column width, written in one piece.
struct CellWriter {
    // Bounds the column widths: a width has to stay below 32 to leave room for the terminator.
    uint8_t cell[32];
    // Has to be set before the first Put, as there is no constructor to do it.
    CLS1_StdIO_OutErr_FctType out;

    void Put(const uint8_t *text, uint8_t width) {
        cell[0] = '\0';
        UTIL1_strcatPad(cell, sizeof(cell), text, ' ', width);
        CLS1_SendStr(cell, out);
    }
};

// Addresses are shown as 32-bit numbers, as on the board.
uint32_t Addr32(const void *p) { return (uint32_t)(uintptr_t)p; }

// Starts with a copy, not an append, so buf may still hold the previous cell's text. The result is
// 10 characters, which leaves one blank in the 11-wide address columns.
void Hex32(uint8_t *buf, size_t size, uint32_t val) {
    UTIL1_strcpy(buf, size, S("0x"));
    UTIL1_strcatNum32Hex(buf, size, val);
}

const char *StateText(eTaskState state) {
    switch (state) {
    case eRunning: return "Running";
    case eReady: return "Ready";
    case eBlocked: return "Blocked";
    case eSuspended: return "Suspended";
    // Catches deleted and invalid states as well as any value the kernel may add. A longer text
    // than the 9 characters of "Suspended" would be cut by the column.
    default: return "UNKNOWN!";
    }
}

uint8_t PrintTaskList(const CLS1_StdIOType *io) {
    // The entries must stay in the order of the Put calls in the row loop below. Titles and cells
    // use the same width macros, which is what lines them up.
    static const struct {
        const char *title;
        uint8_t width;
    } kColumns[] = {
        {"TCB", PAD_STAT_TASK_TCB},
        {"Static", PAD_STAT_TASK_STATIC},
        {"Handle", PAD_STAT_TASK_HANDLE},
        {"Name", PAD_STAT_TASK_NAME},
        {"State", PAD_STAT_TASK_STATE},
        {"Prio", PAD_STAT_TASK_PRIO},
        {"Stack Beg", PAD_STAT_TASK_STACK_BEG},
        {"Stack End", PAD_STAT_TASK_STACK_END},
        {"Size", PAD_STAT_TASK_STACK_SIZE},
        {"Stack Top", PAD_STAT_TASK_STACK_TOP},
        {"Unused", PAD_STAT_TASK_STACK_MARK},
    };
    TaskHandle_t handles[SHELL_MAX_NOF_TASKS];
    TaskStatus_t status;
    StackType_t *stackBeg;
    StackType_t *stackEnd;
    StackType_t *topOfStack;
    uint8_t staticallyAllocated;
    uint8_t buf[32];
    CellWriter w;
    w.out = io->stdOut;

    CLS1_SendStr(S("Info: Enable configGENERATE_RUN_TIME_STATS for runtime statistics.\r\n"), io->stdOut);
    for (const auto &col : kColumns) {
        w.Put(S(col.title), col.width);
    }
    CLS1_SendStr(S("\r\n"), io->stdOut);

    // Only a warning: the list goes on with the handles that fit.
    if (uxTaskGetNumberOfTasks() > SHELL_MAX_NOF_TASKS) {
        CLS1_SendStr(S("WARNING: more tasks than Shell maximum number of tasks.\r\n"), io->stdErr);
    }
    UBaseType_t nofRows = xGetTaskHandles(handles, SHELL_MAX_NOF_TASKS);
    // Without this limit the loop would read past the end of handles. With 20 tasks and a returned
    // count of 20, 16 rows are printed.
    if (nofRows > SHELL_MAX_NOF_TASKS) {
        nofRows = SHELL_MAX_NOF_TASKS;  // the kernel counts all it visited
    }
    for (UBaseType_t i = 0; i < nofRows; i++) {
        TaskHandle_t h = handles[i];
        if (h == NULL) {
            continue;
        }
        // pdTRUE has the kernel work out the stack high water mark, which would otherwise be
        // reported as 0. eInvalid makes it look up the task's real state instead of taking over
        // the one passed in.
        vTaskGetInfo(h, &status, pdTRUE, eInvalid);
        // Cleared for each task so that no value of the previous row can carry over.
        stackBeg = NULL;
        stackEnd = NULL;
        topOfStack = NULL;
        staticallyAllocated = 0;
        vTaskGetStackInfo(h, &stackBeg, &stackEnd, &topOfStack, &staticallyAllocated);
        uint32_t beg = Addr32(stackBeg);
        uint32_t end = Addr32(stackEnd);
        uint32_t top = Addr32(topOfStack);
        // The stack grows down, so beg is the higher address. Both ends point at usable 4-byte
        // words, hence the added 4: beg 0x200003FC and end 0x20000000 give 0x3FC + 4 = 1024 bytes.
        uint16_t size = (uint16_t)(beg - end + 4U);
        // The same count from the start down to the top of stack: with that beg and a top of
        // 0x200002FC, 0x100 + 4 = 260 bytes are in use.
        uint16_t inUse = (uint16_t)(beg - top + 4U);
        // The high water mark is the least free stack the task has ever had, counted in words. A
        // mark of 50 becomes 200 bytes.
        uint16_t unused = (uint16_t)(status.usStackHighWaterMark * 4U);

        // The column titled "TCB" shows the kernel's task number, not an address.
        UTIL1_Num32uToStr(buf, sizeof(buf), (uint32_t)status.xTaskNumber);
        w.Put(buf, PAD_STAT_TASK_TCB);

        if (staticallyAllocated == 0) {
            UTIL1_strcpy(buf, sizeof(buf), S("no (0)"));
        } else {
            // The nonzero value itself is shown, so 2 reads "yes(2)".
            UTIL1_strcpy(buf, sizeof(buf), S("yes("));
            UTIL1_strcatNum8u(buf, sizeof(buf), staticallyAllocated);
            UTIL1_strcat(buf, sizeof(buf), S(")"));
        }
        w.Put(buf, PAD_STAT_TASK_STATIC);

        Hex32(buf, sizeof(buf), Addr32(h));
        w.Put(buf, PAD_STAT_TASK_HANDLE);

        w.Put(S(pcTaskGetName(h)), PAD_STAT_TASK_NAME);

        w.Put(S(StateText(status.eCurrentState)), PAD_STAT_TASK_STATE);

        // Base priority first, then the current one. They differ while a task inherits a higher
        // priority through a mutex, for example "(1,3)".
        UTIL1_strcpy(buf, sizeof(buf), S("("));
        UTIL1_strcatNum32u(buf, sizeof(buf), (uint32_t)status.uxBasePriority);
        UTIL1_chcat(buf, sizeof(buf), ',');
        UTIL1_strcatNum32u(buf, sizeof(buf), (uint32_t)status.uxCurrentPriority);
        UTIL1_chcat(buf, sizeof(buf), ')');
        w.Put(buf, PAD_STAT_TASK_PRIO);

        Hex32(buf, sizeof(buf), beg);
        w.Put(buf, PAD_STAT_TASK_STACK_BEG);

        Hex32(buf, sizeof(buf), end);
        w.Put(buf, PAD_STAT_TASK_STACK_END);

        // The formatted append needs a terminated string to add to. Padding to 5 places keeps the
        // units aligned, as in " 1024 B".
        buf[0] = '\0';
        UTIL1_strcatNum16uFormatted(buf, sizeof(buf), size, ' ', 5);
        UTIL1_strcat(buf, sizeof(buf), S(" B"));
        w.Put(buf, PAD_STAT_TASK_STACK_SIZE);

        // The longest fixed-width cell: "0x200002FC (  260 B)" is 20 characters in a column of 21.
        Hex32(buf, sizeof(buf), top);
        UTIL1_strcat(buf, sizeof(buf), S(" ("));
        UTIL1_strcatNum16uFormatted(buf, sizeof(buf), inUse, ' ', 5);
        UTIL1_strcat(buf, sizeof(buf), S(" B)"));
        w.Put(buf, PAD_STAT_TASK_STACK_TOP);

        buf[0] = '\0';
        UTIL1_strcatNum16uFormatted(buf, sizeof(buf), unused, ' ', 5);
        UTIL1_strcat(buf, sizeof(buf), S(" B"));
        w.Put(buf, PAD_STAT_TASK_STACK_MARK);

        CLS1_SendStr(S("\r\n"), io->stdOut);
    }
    return ERR_OK;
}

// Compares the whole string, so a trailing blank or an extra word means no match.
bool Is(const uint8_t *cmd, const char *word) { return UTIL1_strcmp(cmd, word) == 0; }

}  // namespace

uint8_t FRTOS1_ParseCommand(const uint8_t *cmd, bool *handled, const CLS1_StdIOType *io) {
    // A missing pointer is not reported as an error; the call simply does nothing.
    if (cmd == NULL || handled == NULL || io == NULL) {
        return ERR_OK;
    }
    if (Is(cmd, "help") || Is(cmd, "FRTOS1 help")) {
        *handled = TRUE;
        return PrintHelp(io);
    }
    if (Is(cmd, "status") || Is(cmd, "FRTOS1 status")) {
        *handled = TRUE;
        return PrintStatus(io);
    }
    if (Is(cmd, "FRTOS1 tasklist")) {
        *handled = TRUE;
        return PrintTaskList(io);
    }
    // Not recognised is no error, so the caller has to look at *handled, and must have set it
    // beforehand, to tell this from a command that ran.
    return ERR_OK;
}
