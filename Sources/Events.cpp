// Kernel hooks and interrupt events of the application.
#include "Events.h"

#include "Cpu.h"
#include "TMOUT1.h"
#include "TmDt1.h"

// Passes each kernel tick on to TMOUT1 and TmDt1, and turns a stack overflow or failed kernel
// allocation into Cpu_Halt with a reason.
void FRTOS1_vApplicationTickHook(void) {
    TMOUT1_AddTick();
    TmDt1_AddTick();
}

void FRTOS1_vApplicationStackOverflowHook(TaskHandle_t pxTask, char *pcTaskName) {
    (void)pxTask;
    (void)pcTaskName;
    Cpu_Halt("task stack overflow");
}

void FRTOS1_vApplicationMallocFailedHook(void) { Cpu_Halt("kernel heap allocation failed"); }

void Cpu_OnNMIINT(void) {}
