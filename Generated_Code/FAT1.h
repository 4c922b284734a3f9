// FAT1: the file system front-end. Disk glue between the FAT module and the SD card driver,
// card presence and mounting, result texts, the "FAT1" shell commands, dumps, disk information
// and the benchmark.
#ifndef FAT1_H
#define FAT1_H

#include <stddef.h>
#include <stdint.h>

#include "CLS1.h"
#include "PE_Error.h"
#include "PE_Types.h"
#include "TmDt1.h"
#include "diskio.h"
#include "ff.h"

// An 8.3 name of 12 characters and its NUL.
#define FAT1_8_3_SIZE 13
// A name or path argument of a file command: whatever fits the command line.
#define FAT1_NAME_SIZE CLS1_LINE_SIZE
// The deepest current directory the file commands allow, in characters ("/" and the names
// between): a cd or rename that would make it longer is refused and changes nothing.
#define FAT1_CWD_MAX 64
#define FAT1_CWD_SIZE (FAT1_CWD_MAX + 1)

// ---- Drive and disk layer ------------------------------------------------------------------
// Drive texts are decimal numbers; null, empty or not a number means drive 0.

uint8_t StrToDriveNumber(const uint8_t *drvStr);
// FALSE for drive 0 (no write-protect switch is read), TRUE for any other drive.
bool FAT1_isWriteProtected(const uint8_t *drvStr);
// Drive 0: the card-detect input; any other drive: FALSE without reading it.
bool FAT1_isDiskPresent(const uint8_t *drvStr);
// disk_initialize, disk_status, disk_read, disk_write and disk_ioctl (diskio.h) pass drive 0
// through to the SD card driver unchanged and answer 4 (RES_PARERR) for any other drive.

// Current moment as a FAT time stamp; 0 when the software clock cannot be read.
uint32_t FAT1_get_fattime(void);

// ---- Volume management ---------------------------------------------------------------------

// ERR_OK, or ERR_FAILED when the card driver's start-up fails.
uint8_t FAT1_Init(void);
// One step of the card state machine: mounts when a card has appeared, unmounts when it has gone.
// ERR_OK (mounted, unmounted or nothing to do), ERR_FAILED (mount or unmount refused; flag kept).
// drive null means drive 0; io null means no messages.
uint8_t FAT1_CheckCardPresence(bool *cardMounted, const uint8_t *drive, FATFS *fileSystemObject,
                               const CLS1_StdIOType *io);
// Register / unregister the work area (deferred mount). ERR_OK, or ERR_FAILED after the error line
// "mount failed" / "unmount failed" (printed only when io is not null).
uint8_t FAT1_MountFileSystem(FATFS *fileSystemObject, const uint8_t *logicalDrive, const CLS1_StdIOType *io);
uint8_t FAT1_UnMountFileSystem(const uint8_t *logicalDrive, const CLS1_StdIOType *io);

// ---- Result texts and error lines ----------------------------------------------------------

const char *FAT1_errFResultMsg(int errNo);
const char *FAT1_errDResultMsg(int errNo);
// "ERROR: <msg>: (<code>) <text>\r\n" on io->stdErr; io must not be null.
void FatFsFResultMsg(const uint8_t *msg, FRESULT errNo, const CLS1_StdIOType *io);
void FatFsDResultMsg(const uint8_t *msg, DRESULT errNo, const CLS1_StdIOType *io);

// ---- Shell commands ------------------------------------------------------------------------

// Parser callback of the "FAT1" group. Sets *handled only for its own lines and returns the
// command's result (ERR_OK, ERR_FAILED, or ERR_FAULT from a directory that cannot be opened);
// any other line gives ERR_OK with *handled untouched.
uint8_t FAT1_ParseCommand(const uint8_t *cmd, bool *handled, const CLS1_StdIOType *io);

// The file operations behind the commands. ERR_OK; ERR_FAILED after a message on io->stdErr.
// FAT1_PrintDirectory answers ERR_FAULT when the directory cannot be opened.
uint8_t FAT1_PrintDirectory(const uint8_t *dirName, const CLS1_StdIOType *io);
uint8_t FAT1_ChangeDirectory(const uint8_t *dirName, const CLS1_StdIOType *io);
uint8_t FAT1_CopyFile(const uint8_t *srcFileName, const uint8_t *dstFileName, const CLS1_StdIOType *io);
uint8_t FAT1_DeleteFile(const uint8_t *fileName, const CLS1_StdIOType *io);
uint8_t FAT1_CreateFile(const uint8_t *fileName, const CLS1_StdIOType *io);
uint8_t FAT1_MakeDirectory(const uint8_t *dirName, const CLS1_StdIOType *io);
uint8_t FAT1_RenameFile(const uint8_t *srcFileName, const uint8_t *dstFileName, const CLS1_StdIOType *io);

// ---- Dumps ---------------------------------------------------------------------------------
// ERR_OK or ERR_FAILED.

uint8_t FAT1_PrintFile(const uint8_t *fileName, const CLS1_StdIOType *io);
uint8_t FAT1_PrintHexFile(const uint8_t *fileName, const CLS1_StdIOType *io);
// Reads the sector straight from the drive, past the FAT module, into a kernel-heap buffer.
uint8_t FAT1_PrintSector(uint8_t drive, uint32_t sectorNo, const CLS1_StdIOType *io);
// The ASCII column of a dump line: a blank, each byte (0x20..0x7F as itself, else nonASCIIchar),
// then fillChar up to LineLen positions.
void PrintInASCII(const uint8_t *buf, size_t bufSize, size_t LineLen, uint8_t nonASCIIchar, uint8_t fillChar,
                  const CLS1_StdIOType *io);

// ---- Disk information and benchmark --------------------------------------------------------
// ERR_OK or ERR_FAILED.

uint8_t FAT1_PrintDiskInfo(const uint8_t *drive, const CLS1_StdIOType *io);
uint8_t FAT1_Benchmark(const CLS1_StdIOType *io);
// Milliseconds from start to end on the software clock; an end before the start lies in the
// next day.
int32_t FAT1_ElapsedMs(const TIMEREC *start, const TIMEREC *end);
// kB/s for 100 kB moved in elapsedMs; 0 ms gives INT32_MAX.
int32_t FAT1_BenchRate(int32_t elapsedMs);

#endif
