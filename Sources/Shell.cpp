// The shell task: watches the card, serves the console, and paces itself with the kernel.
#include "Shell.h"

#include "Cpu.h"
#include "FRTOS1.h"
#include "FreeRTOS.h"
#include "LEDs.h"
#include "task.h"

const CLS1_ParseCommandCallback CmdParserTable[] = {
    CLS1_ParseCommand,
    FRTOS1_ParseCommand,
    NULL,
};

void ShellTask(void *pvParameters) {
    uint8_t buf[48];
    (void)pvParameters;
    buf[0] = '\0';
    (void)CLS1_ParseWithCommandTable(reinterpret_cast<const uint8_t *>(CLS1_CMD_HELP), CLS1_GetStdio(),
                                     CmdParserTable);
    for (;;) {
        SD_GreenLed_Off();
        SD_RedLed_On();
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
