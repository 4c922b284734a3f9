// The command shell: console I/O record on the serial port, line input over several calls,
// dispatch of each line over a table of parsers, and the output helpers of every command group.
#ifndef CLS1_H
#define CLS1_H

#include "PE_Error.h"
#include "PE_Types.h"

typedef void (*CLS1_StdIO_In_FctType)(uint8_t *c);
typedef void (*CLS1_StdIO_OutErr_FctType)(uint8_t ch);
typedef bool (*CLS1_StdIO_KeyPressed_FctType)(void);

typedef struct {
    CLS1_StdIO_In_FctType stdIn;
    CLS1_StdIO_OutErr_FctType stdOut;
    CLS1_StdIO_OutErr_FctType stdErr;
    CLS1_StdIO_KeyPressed_FctType keyPressed;
} CLS1_StdIOType;
typedef const CLS1_StdIOType CLS1_ConstStdIOType;

typedef uint8_t (*CLS1_ParseCommandCallback)(const uint8_t *cmd, bool *handled, const CLS1_StdIOType *io);
typedef const CLS1_ParseCommandCallback CLS1_ConstParseCommandCallback;

#define CLS1_ECHO_ENABLED 0
#define CLS1_HISTORY_ENABLED 0
#define CLS1_MULTI_CMD_ENABLED 0
#define CLS1_SILENT_PREFIX_CHAR '#'
#define CLS1_CMD_HELP "help"
#define CLS1_CMD_STATUS "status"
// The shell task's line buffer, its NUL included: no command line is longer.
#define CLS1_LINE_SIZE 48
#define CLS1_DASH_LINE "--------------------------------------------------------------"

extern CLS1_ConstStdIOType CLS1_stdio;
extern const CLS1_StdIOType *CLS1_currStdIO;

void CLS1_Init(void);

void CLS1_SendCh(uint8_t ch, CLS1_StdIO_OutErr_FctType io);
void CLS1_SendStr(const uint8_t *str, CLS1_StdIO_OutErr_FctType io);
// strCmd in a 26-column field, "; ", then strHelp (which carries its own line end).
void CLS1_SendHelpStr(const uint8_t *strCmd, const uint8_t *strHelp, CLS1_StdIO_OutErr_FctType io);
// strItem in a 13-column field, ": ", then strStatus.
void CLS1_SendStatusStr(const uint8_t *strItem, const uint8_t *strStatus, CLS1_StdIO_OutErr_FctType io);
void CLS1_SendNum32s(int32_t val, CLS1_StdIO_OutErr_FctType io);
void CLS1_SendNum32u(uint32_t val, CLS1_StdIO_OutErr_FctType io);
void CLS1_PrintPrompt(const CLS1_StdIOType *io);

// Appends waiting characters at buf (the line starts at bufStart; bufSize is the room from buf).
// FALSE when nothing was waiting.
bool CLS1_ReadLine(uint8_t *bufStart, uint8_t *buf, size_t bufSize, const CLS1_StdIOType *io);
// ERR_OK (nothing or a partial line), the parse result of a complete line, ERR_OVERFLOW for a full
// buffer, ERR_FAILED for a null record or a NUL on an empty line.
uint8_t CLS1_ReadAndParseWithCommandTable(uint8_t *cmdBuf, size_t cmdBufSize, const CLS1_StdIOType *io,
                                          const CLS1_ParseCommandCallback *parseCallback);
// ERR_OK, or ERR_FAILED when unhandled, failed, or io is null.
uint8_t CLS1_ParseWithCommandTable(const uint8_t *cmd, const CLS1_StdIOType *io,
                                   const CLS1_ParseCommandCallback *parseCallback);
// ERR_OK, or ERR_FAILED when an entry failed or an argument is null.
uint8_t CLS1_IterateTable(const uint8_t *cmd, bool *handled, const CLS1_StdIOType *io,
                          const CLS1_ParseCommandCallback *parserTable);
uint8_t CLS1_ParseCommand(const uint8_t *cmd, bool *handled, const CLS1_StdIOType *io);
uint8_t CLS1_PrintStatus(const CLS1_StdIOType *io);
void CLS1_PrintCommandFailed(const uint8_t *cmd, const CLS1_StdIOType *io);
const CLS1_StdIOType *CLS1_GetStdio(void);

void CLS1_ReadChar(uint8_t *c);
void CLS1_SendChar(uint8_t ch);
bool CLS1_KeyPressed(void);

#endif
