// Tasks, the scheduler, delays and task information.
#ifndef TASK_H
#define TASK_H

#include "FreeRTOS.h"

typedef void (*TaskFunction_t)(void *);
typedef struct tskTaskControlBlock *TaskHandle_t;

typedef enum { eRunning = 0, eReady, eBlocked, eSuspended, eDeleted, eInvalid } eTaskState;

typedef struct xTASK_STATUS {
    TaskHandle_t xHandle;
    const char *pcTaskName;
    UBaseType_t xTaskNumber;
    eTaskState eCurrentState;
    UBaseType_t uxCurrentPriority;
    UBaseType_t uxBasePriority;
    uint32_t ulRunTimeCounter;
    StackType_t *pxStackBase;
    uint16_t usStackHighWaterMark;
} TaskStatus_t;

#define tskIDLE_PRIORITY ((UBaseType_t)0U)

// pdPASS, or errCOULD_NOT_ALLOCATE_REQUIRED_MEMORY when the heap cannot hold the stack and the
// control block (the malloc-failed hook has run then). Names keep configMAX_TASK_NAME_LEN - 1 chars.
BaseType_t xTaskCreate(TaskFunction_t pxTaskCode, const char *pcName, uint16_t usStackDepth, void *pvParameters,
                       UBaseType_t uxPriority, TaskHandle_t *pxCreatedTask);
// Adds "IDLE", starts the tick and the first task; does not return while the scheduler runs.
void vTaskStartScheduler(void);
void vTaskDelay(TickType_t xTicksToDelay);
TickType_t xTaskGetTickCount(void);
void vTaskSuspendAll(void);
BaseType_t xTaskResumeAll(void);

UBaseType_t uxTaskGetNumberOfTasks(void);
char *pcTaskGetName(TaskHandle_t xTaskToQuery);
TaskHandle_t xTaskGetCurrentTaskHandle(void);
void vTaskGetInfo(TaskHandle_t xTask, TaskStatus_t *pxTaskStatus, BaseType_t xGetFreeStackSpace, eTaskState eState);
eTaskState eTaskGetState(TaskHandle_t xTask);
// With the scheduler suspended: the ready lists from the highest priority down, then the delayed,
// overflow-delayed and suspended lists, each walked once from after its current entry. Stores the
// first xNofTaskHandlesInArray handles; returns how many were visited.
UBaseType_t xGetTaskHandles(TaskHandle_t pxTaskHandleArray[], UBaseType_t xNofTaskHandlesInArray);
// For xTask (null: the caller): the stack's highest word, its lowest address, the saved stack
// pointer, and 0 (never statically allocated).
void vTaskGetStackInfo(TaskHandle_t xTask, StackType_t **ppxStart, StackType_t **ppxEnd, StackType_t **ppxTopOfStack,
                       uint8_t *pucStaticallyAllocated);

#define taskYIELD() vPortYield()
#ifdef portENTER_CRITICAL
#define taskENTER_CRITICAL() portENTER_CRITICAL()
#define taskEXIT_CRITICAL() portEXIT_CRITICAL()
#else
#define taskENTER_CRITICAL() vPortEnterCritical()
#define taskEXIT_CRITICAL() vPortExitCritical()
#endif
// A critical section of a few instructions that neither call the kernel nor yield: the port's
// cheapest form (the bare interrupt mask where it has one), the saved state in `saved`.
#ifdef portMASK_INTERRUPTS
#define taskMASK_INTERRUPTS(saved) UBaseType_t saved = portMASK_INTERRUPTS()
#define taskUNMASK_INTERRUPTS(saved) portUNMASK_INTERRUPTS(saved)
#else
#define taskMASK_INTERRUPTS(saved) \
    taskENTER_CRITICAL();          \
    UBaseType_t saved = 0
#define taskUNMASK_INTERRUPTS(saved) \
    do {                             \
        (void)(saved);               \
        taskEXIT_CRITICAL();         \
    } while (0)
#endif
#define taskDISABLE_INTERRUPTS() vPortDisableInterrupts()

// Hooks the application provides.
void FRTOS1_vApplicationTickHook(void);
void FRTOS1_vApplicationStackOverflowHook(TaskHandle_t pxTask, char *pcTaskName);
void FRTOS1_vApplicationMallocFailedHook(void);

#include "portable.h"

#endif
