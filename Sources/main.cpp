// Entry point after the start-up code: component initialisation, then the application.
#include "Application.h"
#include "Cpu.h"
#include "FreeRTOS.h"
#include "task.h"

int main(void) {
    PE_low_level_init();
    APP_Run();
    // Only reached if the scheduler could not start.
    vTaskStartScheduler();
    for (;;) {
    }
}
