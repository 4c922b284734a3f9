// FAT1 helpers shared by its units (commands, dumps, benchmark); not for other components.
#ifndef FAT1_INTERNAL_H
#define FAT1_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "CLS1.h"
#include "PE_Types.h"

// The argument of a command word of wordLen characters: one character later (meant to be the
// blank, not checked), or the empty text when the line ends at the word.
const uint8_t *FAT1_ArgAt(const uint8_t *cmd, size_t wordLen);
// One name, bare or quoted, into a FAT1_NAME_SIZE buffer. FALSE for an opening quote without its
// closing one, and for a name longer than the buffer (only from a text longer than a command line). *lenRead (may be
// null): characters used, quotes included.
bool FAT1_ReadName(const uint8_t *text, uint8_t *name, size_t *lenRead);
// "*** error while reading command: <cmd>\r\n*** Usage: <usage>\r\n" on stdErr; ERR_FAILED.
uint8_t FAT1_CmdUsageError(const uint8_t *cmd, const char *usage, const CLS1_StdIOType *io);
// TRUE, after "disk is write protected!\r\n" on stdErr, when drive 0 is write protected.
bool FAT1_RefuseWriting(const CLS1_StdIOType *io);

// Handlers of the dump commands; cmd is the line without "FAT1 ". ERR_OK or ERR_FAILED.
uint8_t FAT1_PrintCmd(const uint8_t *cmd, const CLS1_StdIOType *io);
uint8_t FAT1_PrintHexCmd(const uint8_t *cmd, const CLS1_StdIOType *io);
uint8_t FAT1_SectorCmd(const uint8_t *cmd, const CLS1_StdIOType *io);

#endif
