// FRTOS1: the shell command group "FRTOS1" (help, status, task list) on top of the RTOS kernel.
// The kernel hooks of this component live with the application's events.
#ifndef FRTOS1_H
#define FRTOS1_H

#include <stdint.h>

#include "CLS1.h"
#include "PE_Error.h"
#include "PE_Types.h"

// Most task handles the task list collects, and so the most rows it prints.
#define SHELL_MAX_NOF_TASKS 16

// Column widths of the task list; a full row is 111 characters.
#define PAD_STAT_TASK_TCB 4
#define PAD_STAT_TASK_STATIC 7
#define PAD_STAT_TASK_HANDLE 11
#define PAD_STAT_TASK_NAME (configMAX_TASK_NAME_LEN + 1)
#define PAD_STAT_TASK_STATE 9
#define PAD_STAT_TASK_PRIO 8
#define PAD_STAT_TASK_STACK_BEG 11
#define PAD_STAT_TASK_STACK_END 11
#define PAD_STAT_TASK_STACK_SIZE 8
#define PAD_STAT_TASK_STACK_TOP 21
#define PAD_STAT_TASK_STACK_MARK 8

// Parser callback of the group: "help", "status", "FRTOS1 help", "FRTOS1 status" and
// "FRTOS1 tasklist", compared as whole strings. Sets *handled for those and returns ERR_OK;
// anything else returns ERR_OK with *handled untouched.
uint8_t FRTOS1_ParseCommand(const uint8_t *cmd, bool *handled, const CLS1_StdIOType *io);

#endif
