// Mutexes with priority inheritance. A give hands the mutex straight to the highest-priority
// waiter, so a woken taker never has to try again.
#include "semphr.h"
#include "task_internal.h"

struct KernelMutex {
    TCB_t *holder;
    List_t waiting;
};

SemaphoreHandle_t xSemaphoreCreateMutex(void) {
    auto *m = static_cast<KernelMutex *>(pvPortMalloc(sizeof(KernelMutex)));
    if (m == nullptr) {
        return nullptr;
    }
    m->holder = nullptr;
    vListInitialise(&m->waiting);
    return m;
}

namespace {

// The slow paths apart, so that the fast ones need no registers saved.
[[gnu::noinline]] BaseType_t takeHeld(SemaphoreHandle_t xSemaphore, TickType_t xTicksToWait) {
    taskENTER_CRITICAL();
    TCB_t *self = pxCurrentTCB;
    if (xSemaphore->holder == nullptr) {
        xSemaphore->holder = self;
        ++self->uxMutexesHeld;
        taskEXIT_CRITICAL();
        return pdTRUE;
    }
    if (xTicksToWait == 0) {
        taskEXIT_CRITICAL();
        return pdFALSE;
    }
    vTaskRaisePriority(xSemaphore->holder, self->uxPriority);
    self->ucWaitResult = 0;
    vTaskPlaceOnEventListAndDelay(&xSemaphore->waiting, xTicksToWait);
    taskYIELD();  // taken once the critical section ends
    taskEXIT_CRITICAL();

    taskENTER_CRITICAL();
    BaseType_t got = self->ucWaitResult != 0 ? pdTRUE : pdFALSE;
    if (got == pdFALSE && self->xEventListItem.pvContainer != nullptr) {
        uxListRemove(&self->xEventListItem);
    }
    if (got == pdFALSE && xSemaphore->holder != nullptr && xSemaphore->holder->uxMutexesHeld == 1) {
        // The holder keeps the priority of the waiters still there, else drops to its own.
        TCB_t *holder = xSemaphore->holder;
        UBaseType_t highest = holder->uxBasePriority;
        if (!listLIST_IS_EMPTY(&xSemaphore->waiting)) {
            TCB_t *w = static_cast<TCB_t *>(listGET_OWNER_OF_HEAD_ENTRY(&xSemaphore->waiting));
            if (w->uxPriority > highest) {
                highest = w->uxPriority;
            }
        }
        vTaskSetPriorityInternal(holder, highest);
    }
    taskEXIT_CRITICAL();
    return got;
}

[[gnu::noinline]] BaseType_t giveInCritical(SemaphoreHandle_t xSemaphore) {
    taskENTER_CRITICAL();
    TCB_t *self = pxCurrentTCB;
    if (xSemaphore->holder != self) {
        taskEXIT_CRITICAL();
        return pdFALSE;
    }
    --self->uxMutexesHeld;
    bool lowered = self->uxPriority != self->uxBasePriority && self->uxMutexesHeld == 0;
    if (lowered) {
        vTaskRestorePriority(self);  // only then does it change anything
    }
    xSemaphore->holder = nullptr;
    BaseType_t yield = pdFALSE;
    if (!listLIST_IS_EMPTY(&xSemaphore->waiting)) {
        TCB_t *next = static_cast<TCB_t *>(listGET_OWNER_OF_HEAD_ENTRY(&xSemaphore->waiting));
        xSemaphore->holder = next;
        ++next->uxMutexesHeld;
        next->ucWaitResult = 1;
        yield = xTaskRemoveFromEventList(&xSemaphore->waiting);
    }
    if (yield != pdFALSE || lowered) {
        taskYIELD();
    }
    taskEXIT_CRITICAL();
    return pdTRUE;
}

}  // namespace

BaseType_t xSemaphoreTake(SemaphoreHandle_t xSemaphore, TickType_t xTicksToWait) {
    {
        // Free: taken under the bare interrupt mask (the common case, every file call).
        taskMASK_INTERRUPTS(saved);
        if (xSemaphore->holder == nullptr) {
            xSemaphore->holder = pxCurrentTCB;
            ++pxCurrentTCB->uxMutexesHeld;
            taskUNMASK_INTERRUPTS(saved);
            return pdTRUE;
        }
        taskUNMASK_INTERRUPTS(saved);
    }
    return takeHeld(xSemaphore, xTicksToWait);
}

BaseType_t xSemaphoreGive(SemaphoreHandle_t xSemaphore) {
    {
        // Nobody waits and no priority was inherited: released under the bare interrupt mask.
        taskMASK_INTERRUPTS(saved);
        TCB_t *self = pxCurrentTCB;
        if (xSemaphore->holder == self && listLIST_IS_EMPTY(&xSemaphore->waiting) &&
            self->uxPriority == self->uxBasePriority) {
            xSemaphore->holder = nullptr;
            --self->uxMutexesHeld;
            taskUNMASK_INTERRUPTS(saved);
            return pdTRUE;
        }
        taskUNMASK_INTERRUPTS(saved);
    }
    return giveInCritical(xSemaphore);
}

void vSemaphoreDelete(SemaphoreHandle_t xSemaphore) { vPortFree(xSemaphore); }

TaskHandle_t xSemaphoreGetMutexHolder(SemaphoreHandle_t xSemaphore) { return xSemaphore->holder; }
