// The shell task and the application's table of command parsers.
#ifndef SHELL_H
#define SHELL_H

#include "CLS1.h"

extern const CLS1_ParseCommandCallback CmdParserTable[];

void SHELL_Init(void);
void ShellTask(void *pvParameters);

#endif
