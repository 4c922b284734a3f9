// Kernel configuration of this firmware.
#ifndef FREERTOS_CONFIG_H
#define FREERTOS_CONFIG_H

// Compile-time settings that fix the kernel's tick rate, heap size and limits. At 100 Hz a tick
// lasts 10 ms, which the host port repeats in its own constant, kTickNs.
#define configTICK_RATE_HZ ((TickType_t)100)
#define configMAX_PRIORITIES 6
#define configMINIMAL_STACK_SIZE ((uint16_t)300)
#define configMAX_TASK_NAME_LEN 12
#define configTOTAL_HEAP_SIZE ((size_t)8192)
#define configUSE_MUTEXES 1
#define configUSE_TRACE_FACILITY 1
#define configCHECK_FOR_STACK_OVERFLOW 1
#define configUSE_TICK_HOOK 1
#define configUSE_MALLOC_FAILED_HOOK 1
#define configUSE_PREEMPTION 1
#define configUSE_TIME_SLICING 1
#define configIDLE_SHOULD_YIELD 1
#define configGENERATE_RUN_TIME_STATS 0

#endif
