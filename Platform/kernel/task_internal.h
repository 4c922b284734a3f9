// The task control block, shared by the portable kernel and its ports.
#ifndef TASK_INTERNAL_H
#define TASK_INTERNAL_H

#include "list.h"
#include "task.h"

typedef struct tskTaskControlBlock {
    volatile StackType_t *pxTopOfStack;  // saved stack pointer; first member, the port relies on it
    ListItem_t xStateListItem;           // ready, delayed or suspended list
    ListItem_t xEventListItem;           // a mutex's waiting list
    UBaseType_t uxPriority;
    StackType_t *pxStack;         // lowest address of the stack area
    StackType_t *pxStartOfStack;  // highest word, where the stack begins
    char pcTaskName[configMAX_TASK_NAME_LEN];
    UBaseType_t uxTCBNumber;
    UBaseType_t uxBasePriority;
    UBaseType_t uxMutexesHeld;
    uint8_t ucWaitResult;  // set when a mutex was handed over while waiting
    portTASK_CONTEXT xPortContext;
} TCB_t;

extern TCB_t *volatile pxCurrentTCB;

// Moves the calling task to the delayed list for xTicksToWait ticks (portMAX_DELAY: suspended).
void vTaskPlaceOnEventListAndDelay(List_t *pxEventList, TickType_t xTicksToWait);
// Wakes the highest-priority waiter of an event list; pdTRUE when it outranks the caller.
BaseType_t xTaskRemoveFromEventList(List_t *pxEventList);
// Moves a task to another priority, keeping it in the right ready list.
void vTaskSetPriorityInternal(TCB_t *pxTCB, UBaseType_t uxPriority);
void vTaskRaisePriority(TCB_t *pxTCB, UBaseType_t uxPriority);
void vTaskRestorePriority(TCB_t *pxTCB);

#endif
