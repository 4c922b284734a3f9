// The shell task: watches the card, serves the console, and paces itself with the kernel.
#include "Shell.h"

#include "Cpu.h"
#include "FAT1.h"
#include "FRTOS1.h"
#include "FreeRTOS.h"
#include "LEDs.h"
#include "RTC1.h"
#include "UTIL1.h"
#include "task.h"

const CLS1_ParseCommandCallback CmdParserTable[] = {
    CLS1_ParseCommand, FRTOS1_ParseCommand, RTC1_ParseCommand, FAT1_ParseCommand, NULL,
};

// The volume work area; the FAT module keeps a reference to it while the card is mounted.
static FATFS fileSystemObject;

void ShellTask(void *pvParameters) {
    bool cardMounted = FALSE;
    uint8_t buf[CLS1_LINE_SIZE];
    (void)pvParameters;
    buf[0] = '\0';
    (void)CLS1_ParseWithCommandTable(S(CLS1_CMD_HELP), CLS1_GetStdio(), CmdParserTable);
    (void)FAT1_Init();
    for (;;) {
        (void)FAT1_CheckCardPresence(&cardMounted, S("0"), &fileSystemObject, CLS1_GetStdio());
        if (cardMounted) {
            SD_GreenLed_On();
            SD_RedLed_Off();
        } else {
            SD_GreenLed_Off();
            SD_RedLed_On();
        }
        (void)CLS1_ReadAndParseWithCommandTable(buf, sizeof(buf), CLS1_GetStdio(), CmdParserTable);
        vTaskDelay(5);
        LEDG_Neg();
    }
}

void SHELL_Init(void) {
    if (xTaskCreate(ShellTask, "Shell", 500, NULL, 1, NULL) != pdPASS) {
        Cpu_Halt("creating the shell task failed");
    }
}
