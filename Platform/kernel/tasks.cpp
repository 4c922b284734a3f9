// Tasks and the scheduler. All scheduling decisions are made here; the port only switches
// contexts, masks interrupts and delivers the tick.
#include <stddef.h>
#include <string.h>

#include "task_debug.h"
#include "task_internal.h"

// Keeps tasks in lists by state and picks which one runs. A task's state item moves between a
// ready list, the delayed lists and the suspended list, while its event item queues it for a
// mutex. The port calls xTaskIncrementTick, which readies tasks whose wait is over, and
// vTaskSwitchContext, which sets pxCurrentTCB to the next task of the highest occupied priority.
// While the scheduler is suspended, ticks, wake-ups and switches are only noted, and the outermost
// xTaskResumeAll carries them out. xTaskCreate must come first, because it sets up the lists.
TCB_t *volatile pxCurrentTCB = nullptr;

namespace {

constexpr uint8_t kStackFill = 0xA5;

// Indexed by priority; a task's uxPriority must match the list its state item is in.
List_t readyLists[configMAX_PRIORITIES];
List_t delayedList1;
List_t delayedList2;
// The two pointers swap when the tick count wraps; the lists themselves stay put, so the debug
// view can hold their fixed addresses.
List_t *delayedList = nullptr;
List_t *overflowDelayedList = nullptr;
// Tasks woken while the scheduler is suspended, linked by their event items, since their state
// items stay in the list they waited in.
List_t pendingReadyList;
List_t suspendedList;

volatile UBaseType_t numberOfTasks = 0;
// Only counts up, so it gives out unique task numbers independently of numberOfTasks.
UBaseType_t taskNumber = 0;
volatile TickType_t tickCount = 0;
// An upper bound, not an exact value: addToReady raises it, and vTaskSwitchContext lowers it once
// it finds the lists above empty.
volatile UBaseType_t topReadyPriority = 0;
volatile BaseType_t schedulerRunning = pdFALSE;
// A nesting count; switches and tick processing resume at zero.
volatile UBaseType_t schedulerSuspended = 0;
volatile UBaseType_t pendedTicks = 0;
// Remembers a switch that is due but not yet made; cleared when vTaskSwitchContext really chooses
// a task.
volatile BaseType_t yieldPending = pdFALSE;
// Wake tick of the head of delayedList, or portMAX_DELAY when it is empty, so most ticks need one
// comparison and no list access.
volatile TickType_t nextUnblockTime = portMAX_DELAY;
bool listsReady = false;

void initialiseLists() {
    for (auto &l : readyLists) {
        vListInitialise(&l);
    }
    vListInitialise(&delayedList1);
    vListInitialise(&delayedList2);
    vListInitialise(&pendingReadyList);
    vListInitialise(&suspendedList);
    delayedList = &delayedList1;
    overflowDelayedList = &delayedList2;
    listsReady = true;
}

void addToReady(TCB_t *tcb) {
    if (tcb->uxPriority > topReadyPriority) {
        topReadyPriority = tcb->uxPriority;
    }
    vListInsertEnd(&readyLists[tcb->uxPriority], &tcb->xStateListItem);
}

void resetNextUnblockTime() {
    if (listLIST_IS_EMPTY(delayedList)) {
        nextUnblockTime = portMAX_DELAY;
    } else {
        nextUnblockTime = listGET_ITEM_VALUE_OF_HEAD_ENTRY(delayedList);
    }
}

// Puts the running task on the delayed list (or suspended, for an endless wait).
void addCurrentToDelayed(TickType_t ticks) {
    TCB_t *tcb = pxCurrentTCB;
    // The item must leave its ready list before its links are reused for another list.
    if (uxListRemove(&tcb->xStateListItem) == 0) {
        // topReadyPriority is recomputed lazily when a switch looks for work.
    }
    if (ticks == portMAX_DELAY) {
        // No wake tick is set here, as the tick handler does not look at this list.
        vListInsertEnd(&suspendedList, &tcb->xStateListItem);
        return;
    }
    TickType_t wake = tickCount + ticks;
    tcb->xStateListItem.xItemValue = wake;
    // A sum smaller than the current tick has wrapped. Ten ticks before the wrap, a delay of 15
    // gives wake tick 5, which belongs in the overflow list until the count passes zero.
    if (wake < tickCount) {
        vListInsert(overflowDelayedList, &tcb->xStateListItem);
    } else {
        vListInsert(delayedList, &tcb->xStateListItem);
        // Only the current list affects nextUnblockTime; the overflow list gets its turn in
        // switchDelayedLists.
        if (wake < nextUnblockTime) {
            nextUnblockTime = wake;
        }
    }
}

void switchDelayedLists() {
    List_t *tmp = delayedList;
    delayedList = overflowDelayedList;
    overflowDelayedList = tmp;
    resetNextUnblockTime();
}

void checkStackOverflow() {
    TCB_t *tcb = pxCurrentTCB;
    // Reaching the lowest address already counts as an overflow, not just passing it.
    if (tcb != nullptr && tcb->pxTopOfStack <= tcb->pxStack) {
        FRTOS1_vApplicationStackOverflowHook(tcb, tcb->pcTaskName);
    }
}

// Counts the fill bytes still untouched from the lowest address up and stops at the first changed
// one. With 4-byte stack words, 42 untouched bytes give 10 words.
uint16_t highWaterMark(const TCB_t *tcb) {
    const uint8_t *p = reinterpret_cast<const uint8_t *>(tcb->pxStack);
    const uint8_t *end = reinterpret_cast<const uint8_t *>(tcb->pxStartOfStack + 1);
    uint32_t count = 0;
    while (p < end && *p == kStackFill) {
        ++p;
        ++count;
    }
    return static_cast<uint16_t>(count / sizeof(StackType_t));
}

void idleTask(void *) {
    for (;;) {
        // Other tasks of the idle priority get the processor at once.
        if (listCURRENT_LIST_LENGTH(&readyLists[tskIDLE_PRIORITY]) > 1) {
            taskYIELD();
        }
        vPortIdle();
    }
}

// Walks a list once, starting after its current entry, without moving its index.
UBaseType_t collectFromList(List_t *list, TaskHandle_t *out, UBaseType_t room, UBaseType_t count) {
    // Starting after the index lists ready tasks in the order in which vTaskSwitchContext would
    // pick them.
    ListItem_t *it = list->pxIndex;
    for (UBaseType_t n = 0; n < list->uxNumberOfItems;) {
        it = it->pxNext;
        // The end marker is a link in the ring but not a task, so it is passed without being
        // counted.
        if (it == &list->xListEnd) {
            continue;
        }
        // Counting goes on when the array is full: with room for 4 and 7 tasks, 4 handles are
        // stored and 7 is returned.
        if (count < room) {
            out[count] = static_cast<TaskHandle_t>(it->pvOwner);
        }
        ++count;
        ++n;
    }
    return count;
}

}  // namespace

BaseType_t xTaskCreate(TaskFunction_t pxTaskCode, const char *pcName, uint16_t usStackDepth, void *pvParameters,
                       UBaseType_t uxPriority, TaskHandle_t *pxCreatedTask) {
    // The stack first, then the control block, as for a stack growing down.
    StackType_t *stack =
        static_cast<StackType_t *>(pvPortMalloc(static_cast<size_t>(usStackDepth) * sizeof(StackType_t)));
    if (stack == nullptr) {
        return errCOULD_NOT_ALLOCATE_REQUIRED_MEMORY;
    }
    TCB_t *tcb = static_cast<TCB_t *>(pvPortMalloc(sizeof(TCB_t)));
    if (tcb == nullptr) {
        // The stack is given back, so a failed creation leaves nothing allocated.
        vPortFree(stack);
        return errCOULD_NOT_ALLOCATE_REQUIRED_MEMORY;
    }
    // Zeroing also sets the mutex count, the wait result and the port context, which are not
    // assigned below.
    memset(tcb, 0, sizeof(TCB_t));
    memset(stack, kStackFill, static_cast<size_t>(usStackDepth) * sizeof(StackType_t));
    // Too high a priority is lowered to the top one, since it is used as an index into readyLists.
    if (uxPriority >= configMAX_PRIORITIES) {
        uxPriority = configMAX_PRIORITIES - 1;
    }
    tcb->pxStack = stack;
    tcb->pxStartOfStack = stack + usStackDepth - 1;
    // Rounds down, so the aligned address stays inside the stack. With an alignment of 8, an
    // address ending in 0x3FC becomes 0x3F8.
    StackType_t *top = reinterpret_cast<StackType_t *>(reinterpret_cast<uintptr_t>(tcb->pxStartOfStack) &
                                                       ~static_cast<uintptr_t>(portBYTE_ALIGNMENT - 1));
    size_t i = 0;
    if (pcName != nullptr) {
        for (; i < configMAX_TASK_NAME_LEN - 1 && pcName[i] != '\0'; ++i) {
            tcb->pcTaskName[i] = pcName[i];
        }
    }
    tcb->pcTaskName[i] = '\0';
    tcb->uxPriority = uxPriority;
    tcb->uxBasePriority = uxPriority;
    vListInitialiseItem(&tcb->xStateListItem);
    vListInitialiseItem(&tcb->xEventListItem);
    tcb->xStateListItem.pvOwner = tcb;
    tcb->xEventListItem.pvOwner = tcb;
    // Inverted because event lists are sorted by ascending value: with 8 priorities, priority 5
    // gets 3 and priority 2 gets 6, so the more urgent waiter stands at the head.
    tcb->xEventListItem.xItemValue = configMAX_PRIORITIES - uxPriority;
    tcb->pxTopOfStack = pxPortInitialiseStack(top, pxTaskCode, pvParameters);

    taskENTER_CRITICAL();
    // The first task created sets up the lists; there is no separate kernel initialisation call.
    if (!listsReady) {
        initialiseLists();
    }
    ++numberOfTasks;
    tcb->uxTCBNumber = ++taskNumber;
    if (pxCurrentTCB == nullptr) {
        pxCurrentTCB = tcb;
    } else if (schedulerRunning == pdFALSE && pxCurrentTCB->uxPriority <= uxPriority) {
        // Before the start, pxCurrentTCB follows the highest priority created so far, with a tie
        // going to the later task; the port starts that one.
        pxCurrentTCB = tcb;
    }
    addToReady(tcb);
    // Still inside the critical section, so no switch can pick the task before the port has
    // prepared it.
    vPortTaskCreated(tcb);
    taskEXIT_CRITICAL();

    if (pxCreatedTask != nullptr) {
        *pxCreatedTask = tcb;
    }
    // Only a higher priority takes over at once; an equal one waits for its turn in the round
    // robin.
    if (schedulerRunning != pdFALSE && pxCurrentTCB->uxPriority < uxPriority) {
        taskYIELD();
    }
    return pdPASS;
}

void vTaskStartScheduler(void) {
    // The idle task keeps the lowest ready list occupied, which the search in vTaskSwitchContext
    // relies on. Without it the scheduler is not started and the call returns.
    if (xTaskCreate(idleTask, "IDLE", configMINIMAL_STACK_SIZE, nullptr, tskIDLE_PRIORITY, nullptr) != pdPASS) {
        return;
    }
    // Keeps a tick from arriving while the scheduler state below is being set.
    vPortDisableInterrupts();
    nextUnblockTime = portMAX_DELAY;
    schedulerRunning = pdTRUE;
    tickCount = 0;
    xPortStartScheduler();
}

void vTaskSuspendAll(void) { ++schedulerSuspended; }

// Undoes one vTaskSuspendAll; the outermost call does the postponed work. Returns pdTRUE when it
// has requested a switch itself.
BaseType_t xTaskResumeAll(void) {
    BaseType_t yielded = pdFALSE;
    taskENTER_CRITICAL();
    // Must come before the replay below: with the count still above zero, xTaskIncrementTick would
    // add to pendedTicks instead of advancing the time, and the loop would not end.
    --schedulerSuspended;
    if (schedulerSuspended == 0 && numberOfTasks > 0) {
        while (!listLIST_IS_EMPTY(&pendingReadyList)) {
            TCB_t *tcb = static_cast<TCB_t *>(listGET_OWNER_OF_HEAD_ENTRY(&pendingReadyList));
            uxListRemove(&tcb->xEventListItem);
            // The state item is still in the delayed or suspended list where the task waited, and
            // has to leave it before it can be made ready.
            if (tcb->xStateListItem.pvContainer != nullptr) {
                uxListRemove(&tcb->xStateListItem);
            }
            addToReady(tcb);
            if (tcb->uxPriority >= pxCurrentTCB->uxPriority) {
                yieldPending = pdTRUE;
            }
        }
        // The tasks just moved may have included the head of the delayed list, so the next wake
        // tick is worked out before the ticks are replayed.
        resetNextUnblockTime();
        while (pendedTicks > 0) {
            if (xTaskIncrementTick() != pdFALSE) {
                yieldPending = pdTRUE;
            }
            --pendedTicks;
        }
        if (yieldPending != pdFALSE && schedulerRunning != pdFALSE) {
            yielded = pdTRUE;
            // Only a request at this point; the switch can happen once the critical section ends.
            taskYIELD();
        }
    }
    taskEXIT_CRITICAL();
    return yielded;
}

// Waits until the tick count has advanced by xTicksToDelay: called at tick 100 with 5, the task is
// ready at tick 105. Zero just yields, and portMAX_DELAY puts the task on the suspended list.
void vTaskDelay(TickType_t xTicksToDelay) {
    if (xTicksToDelay > 0) {
        // With the scheduler suspended, a tick is only counted and cannot walk the delayed lists
        // while they are being changed.
        vTaskSuspendAll();
        addCurrentToDelayed(xTicksToDelay);
        xTaskResumeAll();
    }
    taskYIELD();
}

TickType_t xTaskGetTickCount(void) {
    taskENTER_CRITICAL();
    TickType_t t = tickCount;
    taskEXIT_CRITICAL();
    return t;
}

// Advances the time by one tick and readies the tasks that are due; pdTRUE tells the caller that a
// switch is needed.
BaseType_t xTaskIncrementTick(void) {
    BaseType_t switchRequired = pdFALSE;
    if (schedulerSuspended == 0) {
        const TickType_t t = tickCount + 1;
        tickCount = t;
        if (t == 0) {
            // At the wrap, tasks filed in the overflow list become the current ones, with wake
            // ticks that compare correctly against the new count.
            switchDelayedLists();
        }
        if (t >= nextUnblockTime) {
            for (;;) {
                if (listLIST_IS_EMPTY(delayedList)) {
                    nextUnblockTime = portMAX_DELAY;
                    break;
                }
                TCB_t *tcb = static_cast<TCB_t *>(listGET_OWNER_OF_HEAD_ENTRY(delayedList));
                TickType_t wake = tcb->xStateListItem.xItemValue;
                // The list is sorted by wake tick, so the first entry still in the future ends the
                // search.
                if (t < wake) {
                    nextUnblockTime = wake;
                    break;
                }
                uxListRemove(&tcb->xStateListItem);
                // A task whose mutex wait timed out must also leave the waiting list, or a later
                // wake-up could still pick it from there.
                if (tcb->xEventListItem.pvContainer != nullptr) {
                    uxListRemove(&tcb->xEventListItem);
                }
                addToReady(tcb);
                if (tcb->uxPriority >= pxCurrentTCB->uxPriority) {
                    switchRequired = pdTRUE;
                }
            }
        }
        // Round robin among tasks of the running priority.
        if (listCURRENT_LIST_LENGTH(&readyLists[pxCurrentTCB->uxPriority]) > 1) {
            switchRequired = pdTRUE;
        }
    } else {
        // The time stands still for now; xTaskResumeAll catches up on these ticks.
        ++pendedTicks;
    }
    // The hook runs on every tick, also while the scheduler is suspended.
    FRTOS1_vApplicationTickHook();
    if (yieldPending != pdFALSE) {
        switchRequired = pdTRUE;
    }
    return switchRequired;
}

void vTaskSwitchContext(void) {
    if (schedulerSuspended != 0) {
        // The current task keeps the processor, and the request is kept for xTaskResumeAll.
        yieldPending = pdTRUE;
        return;
    }
    yieldPending = pdFALSE;
    // Checks the outgoing task, so it has to run before pxCurrentTCB changes.
    checkStackOverflow();
    UBaseType_t top = topReadyPriority;
    while (listLIST_IS_EMPTY(&readyLists[top])) {
        // The idle task is always ready, so this ends.
        --top;
    }
    // Taking the next entry moves the list's index on, which gives tasks of equal priority their
    // turns.
    pxCurrentTCB = static_cast<TCB_t *>(pvListGetOwnerOfNextEntry(&readyLists[top]));
    topReadyPriority = top;
}

// Puts the caller in two lists at once, so either a wake-up or the timeout can end the wait. It
// does not request the switch itself.
void vTaskPlaceOnEventListAndDelay(List_t *pxEventList, TickType_t xTicksToWait) {
    vListInsert(pxEventList, &pxCurrentTCB->xEventListItem);
    addCurrentToDelayed(xTicksToWait);
}

// The list must not be empty, as its head is used unchecked.
BaseType_t xTaskRemoveFromEventList(List_t *pxEventList) {
    TCB_t *tcb = static_cast<TCB_t *>(listGET_OWNER_OF_HEAD_ENTRY(pxEventList));
    uxListRemove(&tcb->xEventListItem);
    if (schedulerSuspended == 0) {
        uxListRemove(&tcb->xStateListItem);
        addToReady(tcb);
        resetNextUnblockTime();
    } else {
        // The state lists are left alone while the scheduler is suspended; the event item, just
        // freed, carries the task until xTaskResumeAll.
        vListInsertEnd(&pendingReadyList, &tcb->xEventListItem);
    }
    if (tcb->uxPriority > pxCurrentTCB->uxPriority) {
        // Noted here too, so the switch still comes at a later tick or resume if the caller
        // ignores the result.
        yieldPending = pdTRUE;
        return pdTRUE;
    }
    return pdFALSE;
}

void vTaskSetPriorityInternal(TCB_t *tcb, UBaseType_t prio) {
    if (tcb->uxPriority == prio) {
        return;
    }
    // Must be checked before uxPriority changes, since the old priority tells which ready list to
    // look in. A blocked task only gets the new number and joins the right list when it wakes.
    bool ready = listIS_CONTAINED_WITHIN(&readyLists[tcb->uxPriority], &tcb->xStateListItem);
    if (ready) {
        uxListRemove(&tcb->xStateListItem);
    }
    tcb->uxPriority = prio;
    tcb->xEventListItem.xItemValue = configMAX_PRIORITIES - prio;
    if (ready) {
        addToReady(tcb);
    }
}

// Never lowers a priority, so a less urgent waiter cannot undo an earlier raise.
void vTaskRaisePriority(TCB_t *pxTCB, UBaseType_t uxPriority) {
    if (pxTCB->uxPriority < uxPriority) {
        vTaskSetPriorityInternal(pxTCB, uxPriority);
    }
}

void vTaskRestorePriority(TCB_t *pxTCB) {
    // A raised priority lasts until the last mutex is given back. With base 2, raised to 5 and two
    // mutexes held, the first give leaves 5 and the second restores 2, provided uxMutexesHeld was
    // counted down before this call.
    if (pxTCB->uxMutexesHeld == 0 && pxTCB->uxPriority != pxTCB->uxBasePriority) {
        vTaskSetPriorityInternal(pxTCB, pxTCB->uxBasePriority);
        yieldPending = pdTRUE;
    }
}

UBaseType_t uxTaskGetNumberOfTasks(void) { return numberOfTasks; }

char *pcTaskGetName(TaskHandle_t xTaskToQuery) {
    TCB_t *tcb = xTaskToQuery != nullptr ? xTaskToQuery : pxCurrentTCB;
    return tcb->pcTaskName;
}

TaskHandle_t xTaskGetCurrentTaskHandle(void) { return pxCurrentTCB; }

eTaskState eTaskGetState(TaskHandle_t xTask) {
    TCB_t *tcb = xTask;
    if (tcb == pxCurrentTCB) {
        return eRunning;
    }
    taskENTER_CRITICAL();
    // Both containers are read in one critical section, so they describe the same moment.
    List_t *in = tcb->xStateListItem.pvContainer;
    bool waitsForEvent = tcb->xEventListItem.pvContainer != nullptr;
    taskEXIT_CRITICAL();
    if (in == delayedList || in == overflowDelayedList) {
        return eBlocked;
    }
    if (in == &suspendedList) {
        // Endless mutex waits and endless delays share this list; only the former have their event
        // item in a list.
        return waitsForEvent ? eBlocked : eSuspended;
    }
    if (in == nullptr) {
        return eDeleted;
    }
    return eReady;
}

void vTaskGetInfo(TaskHandle_t xTask, TaskStatus_t *pxTaskStatus, BaseType_t xGetFreeStackSpace, eTaskState eState) {
    TCB_t *tcb = xTask != nullptr ? xTask : pxCurrentTCB;
    pxTaskStatus->xHandle = tcb;
    pxTaskStatus->pcTaskName = tcb->pcTaskName;
    pxTaskStatus->xTaskNumber = tcb->uxTCBNumber;
    pxTaskStatus->uxCurrentPriority = tcb->uxPriority;
    pxTaskStatus->uxBasePriority = tcb->uxBasePriority;
    pxTaskStatus->ulRunTimeCounter = 0;
    pxTaskStatus->pxStackBase = tcb->pxStack;
    // eInvalid asks for the state to be looked up; another value is stored as given.
    pxTaskStatus->eCurrentState = eState != eInvalid ? eState : eTaskGetState(tcb);
    // The stack is scanned byte by byte, so a caller that does not need the figure can skip the
    // scan and gets 0.
    pxTaskStatus->usStackHighWaterMark = xGetFreeStackSpace != pdFALSE ? highWaterMark(tcb) : 0;
}

UBaseType_t xGetTaskHandles(TaskHandle_t pxTaskHandleArray[], UBaseType_t xNofTaskHandlesInArray) {
    UBaseType_t count = 0;
    // Keeps tasks from moving between lists during the walk, which could miss one or count it
    // twice.
    vTaskSuspendAll();
    // Runs from configMAX_PRIORITIES to 1 and uses p - 1, because an unsigned index could not fall
    // below 0 to end the loop.
    for (UBaseType_t p = configMAX_PRIORITIES; p > 0; --p) {
        count = collectFromList(&readyLists[p - 1], pxTaskHandleArray, xNofTaskHandlesInArray, count);
    }
    count = collectFromList(delayedList, pxTaskHandleArray, xNofTaskHandlesInArray, count);
    count = collectFromList(overflowDelayedList, pxTaskHandleArray, xNofTaskHandlesInArray, count);
    count = collectFromList(&suspendedList, pxTaskHandleArray, xNofTaskHandlesInArray, count);
    (void)xTaskResumeAll();
    return count;
}

void vTaskGetStackInfo(TaskHandle_t xTask, StackType_t **ppxStart, StackType_t **ppxEnd, StackType_t **ppxTopOfStack,
                       uint8_t *pucStaticallyAllocated) {
    // Keeps the three stack values from one moment. For the running task, the stack pointer is the
    // last saved one, not the live one.
    taskENTER_CRITICAL();
    TCB_t *tcb = xTask != nullptr ? xTask : pxCurrentTCB;
    *ppxStart = tcb->pxStartOfStack;
    *ppxEnd = tcb->pxStack;
    *ppxTopOfStack = const_cast<StackType_t *>(tcb->pxTopOfStack);
    *pucStaticallyAllocated = 0;
    taskEXIT_CRITICAL();
}

// ------------------------------------------------------------------------- the debugger's view

// A reader takes each field as one word of the image, at its place in the version 1 layout.
static_assert(sizeof(UBaseType_t) == sizeof(void *) && sizeof(StackType_t *) == sizeof(void *),
              "counts, offsets and addresses of the view are machine words");
// With 4-byte words, the register numbers start at byte 116 and the record is 132 bytes long; a
// field added or moved across that boundary stops the build.
static_assert(offsetof(TaskDebugView_t, ucSavedContext) == 29 * sizeof(void *) &&
                  sizeof(TaskDebugView_t) == 29 * sizeof(void *) + 16,
              "the version 1 layout: 29 words, then the saved context's 16 register numbers");
// What the view does not spell out: the widths of the fields it points to.
static_assert(offsetof(TCB_t, pxTopOfStack) == 0, "the saved stack pointer is the first word");
static_assert(sizeof(TCB_t::uxPriority) == sizeof(void *) && sizeof(TCB_t::uxTCBNumber) == sizeof(void *),
              "priority and task number are words");
// Fails if the name ever becomes a pointer, which a reader would wrongly take for the characters
// themselves.
static_assert(sizeof(TCB_t::pcTaskName) == configMAX_TASK_NAME_LEN, "the name is an array of its full length");
static_assert(sizeof(List_t::uxNumberOfItems) == sizeof(void *) && sizeof(ListItem_t::pxNext) == sizeof(void *),
              "list counts and links are words");
static_assert(portSAVED_CONTEXT_WORDS <= sizeof(TaskDebugView_t::ucSavedContext), "the saved context fits the view");

// Nothing in the firmware reads it; the target link keeps it (--require-defined).
__attribute__((used)) const TaskDebugView_t xTaskDebugView = {
    tskDEBUG_VIEW_VERSION,
    sizeof(TaskDebugView_t),
    &pxCurrentTCB,
    &numberOfTasks,
    &schedulerRunning,
    readyLists,
    configMAX_PRIORITIES,
    {&delayedList1, &delayedList2},
    &pendingReadyList,
    &suspendedList,
    sizeof(List_t),
    offsetof(List_t, uxNumberOfItems),
    offsetof(List_t, xListEnd),
    offsetof(ListItem_t, pxNext),
    offsetof(ListItem_t, pvOwner),
    offsetof(ListItem_t, pvContainer),
    sizeof(TCB_t),
    offsetof(TCB_t, pxTopOfStack),
    offsetof(TCB_t, xStateListItem),
    offsetof(TCB_t, xEventListItem),
    offsetof(TCB_t, uxPriority),
    offsetof(TCB_t, pxStack),
    offsetof(TCB_t, pxStartOfStack),
    offsetof(TCB_t, pcTaskName),
    configMAX_TASK_NAME_LEN,
    offsetof(TCB_t, uxTCBNumber),
    kStackFill,
    portSAVED_CONTEXT_WORDS,
    portSAVED_CONTEXT_REGS,
};
