// Plain mutexes (with priority inheritance), as used for the file system's volume lock.
#ifndef SEMPHR_H
#define SEMPHR_H

#include "task.h"

typedef struct KernelMutex *SemaphoreHandle_t;

// Null when the heap cannot hold it.
SemaphoreHandle_t xSemaphoreCreateMutex(void);
// pdTRUE when obtained within xTicksToWait ticks, else pdFALSE. Not recursive.
BaseType_t xSemaphoreTake(SemaphoreHandle_t xSemaphore, TickType_t xTicksToWait);
// pdTRUE; pdFALSE when the caller does not hold it.
BaseType_t xSemaphoreGive(SemaphoreHandle_t xSemaphore);
void vSemaphoreDelete(SemaphoreHandle_t xSemaphore);
TaskHandle_t xSemaphoreGetMutexHolder(SemaphoreHandle_t xSemaphore);

#endif
