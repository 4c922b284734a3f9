// Creates the shell and heartbeat tasks and starts the scheduler.
#include "Application.h"

#include "Cpu.h"
#include "FreeRTOS.h"
#include "LEDs.h"
#include "Shell.h"
#include "task.h"

void Task1(void *pvParameters) {
    (void)pvParameters;
    for (;;) {
        LEDR_Neg();
        vTaskDelay(100);
    }
}

void APP_Run(void) {
    SHELL_Init();
    if (xTaskCreate(Task1, "Task1", 300, NULL, 0, NULL) != pdPASS) {
        Cpu_Halt("creating Task1 failed");
    }
    vTaskStartScheduler();
}
