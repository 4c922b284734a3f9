// What the portable kernel needs of a port (host simulator or Cortex-M0+), and the heap.
#ifndef PORTABLE_H
#define PORTABLE_H

#include "FreeRTOS.h"

struct tskTaskControlBlock;

// Writes the first context frame below pxTopOfStack; returns the new saved stack pointer.
StackType_t *pxPortInitialiseStack(StackType_t *pxTopOfStack, void (*pxCode)(void *), void *pvParameters);
// A task has been created (the host port gives it an execution context).
void vPortTaskCreated(struct tskTaskControlBlock *pxTCB);
// Starts the tick and the first task (pxCurrentTCB); does not return.
BaseType_t xPortStartScheduler(void);
// Requests a context switch (PendSV); taken as soon as interrupts allow.
void vPortYield(void);
void vPortYieldFromISR(void);
void vPortEnterCritical(void);
void vPortExitCritical(void);
void vPortDisableInterrupts(void);
void vPortStopTickTimer(void);
// The idle task's wait for the next interrupt.
void vPortIdle(void);
// The 8-byte aligned area the heap manages (configTOTAL_HEAP_SIZE bytes).
uint8_t *pucPortHeapArea(void);

void *pvPortMalloc(size_t xWantedSize);
void vPortFree(void *pv);
size_t xPortGetFreeHeapSize(void);

// Called by the port.
BaseType_t xTaskIncrementTick(void);
void vTaskSwitchContext(void);

#endif
