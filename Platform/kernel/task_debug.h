// The kernel's view for a debugger: one record, xTaskDebugView, that says where the task lists
// and the running task are and how a control block and a list are laid out, so a tool that reads
// the image and its memory (kl25z-emu, a GDB server) walks the tasks without knowing this source.
// Every field is one machine word except the last; version 1 is the layout below, field by field.
#ifndef TASK_DEBUG_H
#define TASK_DEBUG_H

#include "task_internal.h"

#define tskDEBUG_VIEW_VERSION 1U

typedef struct {
    UBaseType_t uxVersion;  // tskDEBUG_VIEW_VERSION
    UBaseType_t uxSize;     // sizeof(TaskDebugView_t)

    // Where the kernel keeps its state.
    TCB_t *volatile const *ppxCurrentTCB;  // the running task; null before the first task is created
    const volatile UBaseType_t *puxNumberOfTasks;
    const volatile BaseType_t *pxSchedulerRunning;
    const List_t *pxReadyLists;  // uxPriorities lists, priority 0 first
    UBaseType_t uxPriorities;
    const List_t *pxDelayedLists[2];   // by wake tick: this and the next tick-count wrap
    const List_t *pxPendingReadyList;  // holds event items, not state items: walk the others
    const List_t *pxSuspendedList;     // endless waits; a task here with an event item waits for a mutex

    // List_t and ListItem_t: a list is walked from its end marker along pxNext, uxNumberOfItems times.
    UBaseType_t uxListSize;
    UBaseType_t uxListNumberOfItems;  // byte offsets in List_t
    UBaseType_t uxListEnd;
    UBaseType_t uxItemNext;  // byte offsets in ListItem_t
    UBaseType_t uxItemOwner;
    UBaseType_t uxItemContainer;

    // TCB_t: byte offsets of its fields.
    UBaseType_t uxTcbSize;
    UBaseType_t uxTcbTopOfStack;  // the saved stack pointer while the task does not run
    UBaseType_t uxTcbStateItem;   // in a ready, delayed or suspended list
    UBaseType_t uxTcbEventItem;   // in a mutex's waiting list
    UBaseType_t uxTcbPriority;
    UBaseType_t uxTcbStack;         // lowest address of the stack: the overflow check's limit
    UBaseType_t uxTcbStartOfStack;  // highest word of the stack
    UBaseType_t uxTcbName;
    UBaseType_t uxTcbNameLength;  // bytes, the terminating zero included
    UBaseType_t uxTcbNumber;
    UBaseType_t uxStackFill;  // the byte a new stack is filled with (untouched = never used)

    // The port's saved context, from the saved stack pointer up: the register in each of its
    // first uxSavedContextWords words (0-12 r0-r12, 14 lr, 15 pc, 16 xPSR); no words when the
    // port keeps the context elsewhere.
    UBaseType_t uxSavedContextWords;
    uint8_t ucSavedContext[16];
} TaskDebugView_t;

extern const TaskDebugView_t xTaskDebugView;

#endif
