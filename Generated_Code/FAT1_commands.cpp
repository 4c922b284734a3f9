// FAT1 shell face: the parser of the "FAT1" group, its help and status, and the file commands
// (dir, cd, copy, delete, create, mkdir, rename).
#include <string.h>

#include "FAT1.h"
#include "FAT1_internal.h"
#include "UTIL1.h"

namespace {

// Handlers keep their name buffers in frames of their own, so that the parser's frame stays
// small under the deep file operations (the shell task's stack is 2000 bytes).
#define FAT1_HANDLER __attribute__((noinline))

// Length of the group prefix "FAT1 " that the handlers do not see.
constexpr size_t kPrefixLen = 5;

// The handler's text: the line without "FAT1 ", taken only after a match.
const uint8_t *Handler(const uint8_t *cmd) { return cmd + kPrefixLen; }

// Exact match, for commands without an argument: trailing text leaves the line unhandled.
bool IsWhole(const uint8_t *cmd, const char *text) { return UTIL1_strcmp(cmd, text) == 0; }

// Compares only as many characters as text has and leaves what follows to the handler. A word that
// begins another one therefore matches both: "FAT1 print" also fits "FAT1 printhex x".
bool Starts(const uint8_t *cmd, const char *text) { return UTIL1_strncmp(cmd, text, strlen(text)) == 0; }

uint8_t PrintHelp(const CLS1_StdIOType *io) {
    // The left texts must fit the 26-column field of CLS1_SendHelpStr or they are cut; the
    // longest, for dir, has 23 characters.
    static const struct {
        const char *cmd;
        const char *text;
    } kHelp[] = {
        {"FAT1", "Group of FAT1 commands\r\n"},
        {"  help|status", "Print help or status information\r\n"},
        {"  cd [<directoryName>]", "Change the current directory or display the name of the current directory\r\n"},
        {"  dir [<directoryName>]", "Prints a directory\r\n"},
        {"  copy <src> <dst>", "Copy a file\r\n"},
        {"  delete <filename>", "Delete a file\r\n"},
        {"  create <filename>", "Create a file\r\n"},
        {"  mkdir <directory>", "Create a directory\r\n"},
        {"  rename <src> <dst>", "Rename a file\r\n"},
        {"  print <filename>", "Print a file\r\n"},
        {"  printhex <filename>", "Print a file as hexdump\r\n"},
        {"  printsector <number>", "Print disk sector\r\n"},
        {"  diskinfo", "Print disk information\r\n"},
        {"  benchmark", "Run disk benchmark\r\n"},
    };
    for (const auto &line : kHelp) {
        CLS1_SendHelpStr(S(line.cmd), S(line.text), io->stdOut);
    }
    return ERR_OK;
}

// The texts carry the line end, as CLS1_SendStatusStr adds none.
const uint8_t *YesNo(bool yes) { return yes ? S("drive0: yes\r\n") : S("drive0: no\r\n"); }

uint8_t PrintStatus(const CLS1_StdIOType *io) {
    CLS1_SendStatusStr(S("FAT1"), S("\r\n"), io->stdOut);
    CLS1_SendStatusStr(S("  present"), YesNo(FAT1_isDiskPresent(S("0"))), io->stdOut);
    CLS1_SendStatusStr(S("  protected"), YesNo(FAT1_isWriteProtected(S("0"))), io->stdOut);
    return ERR_OK;
}

// Current directory into a buffer of FAT1_CWD_SIZE; the error line on failure.
uint8_t GetCwd(uint8_t *buf, size_t size, const CLS1_StdIOType *io) {
    FRESULT res = f_getcwd((TCHAR *)buf, (UINT)size);
    if (res != FR_OK) {
        // A path that does not fit size ends here too, with FR_NOT_ENOUGH_CORE.
        FatFsFResultMsg(S("getcwd failed"), res, io);
        return ERR_FAILED;
    }
    return ERR_OK;
}

// Two steps, because # turns its argument into text unexpanded: FAT1_TEXT(FAT1_CWD_MAX) alone
// would give the name, while the outer macro expands it to 64 first.
#define FAT1_TEXT(x) #x
#define FAT1_NUMBER_TEXT(x) FAT1_TEXT(x)

// TRUE when the current directory's path no longer fits FAT1_CWD_MAX characters.
bool CwdTooLong(void) {
    uint8_t probe[FAT1_CWD_SIZE];
    // The FAT module builds the path anew from the directories on the card, so a rename above the
    // current directory shows at once. 64 characters and the NUL just fit the 65 bytes; one more
    // gives FR_NOT_ENOUGH_CORE. Other errors do not count as too long.
    return f_getcwd((TCHAR *)probe, (UINT)sizeof(probe)) == FR_NOT_ENOUGH_CORE;
}

// Called after the change has been taken back; what names the refused operation.
void SendCwdTooLong(const char *what, const CLS1_StdIOType *io) {
    CLS1_SendStr(S("ERROR: "), io->stdErr);
    CLS1_SendStr(S(what), io->stdErr);
    CLS1_SendStr(
        S(" refused: the current directory would be longer than " FAT1_NUMBER_TEXT(FAT1_CWD_MAX) " characters\r\n"),
        io->stdErr);
}

// A change of directory that would go deeper than FAT1_CWD_MAX goes back where it was.
uint8_t ChangeDirectoryWithin(const uint8_t *dirName, const CLS1_StdIOType *io) {
    uint8_t before[FAT1_CWD_SIZE];
    // Taken before the change, as it is the only way back. If it cannot be read, there is nothing
    // to return to and the new directory is kept whatever its length.
    bool known = f_getcwd((TCHAR *)before, (UINT)sizeof(before)) == FR_OK;
    uint8_t res = FAT1_ChangeDirectory(dirName, io);
    // The length is measured from inside the new directory, since a relative name or ".." does not
    // show how long the resulting path will be.
    if (res != ERR_OK || !known || !CwdTooLong()) {
        return res;
    }
    (void)f_chdir((const TCHAR *)before);
    SendCwdTooLong("chdir", io);
    return ERR_FAILED;
}

// A rename of a directory above the current one may lengthen its path: undone when too long.
uint8_t RenameWithin(const uint8_t *src, const uint8_t *dst, const CLS1_StdIOType *io) {
    // Done first, then measured and undone if needed. Checking beforehand would mean working out
    // whether src lies on the way to the current directory.
    uint8_t res = FAT1_RenameFile(src, dst, io);
    if (res != ERR_OK || !CwdTooLong()) {
        return res;
    }
    (void)f_rename((const TCHAR *)dst, (const TCHAR *)src);
    SendCwdTooLong("rename", io);
    return ERR_FAILED;
}

// cd and dir: an argument follows only when a blank comes right after the command word.
FAT1_HANDLER uint8_t CdCmd(const uint8_t *cmd, const CLS1_StdIOType *io) {
    // cmd starts at the word, so index 2 follows "cd": in "cd logs" the name begins at index 3.
    // Without a blank the current directory is printed.
    if (cmd[2] == ' ') {
        uint8_t name[FAT1_NAME_SIZE];
        size_t lenRead = 0;
        size_t lenWritten = 0;
        // A length above the buffer size means that the name was cut, and a cut name could lead to
        // another directory.
        if (UTIL1_ReadEscapedName(cmd + 3, name, sizeof(name), &lenRead, &lenWritten, NULL) != ERR_OK ||
            lenWritten > sizeof(name)) {
            CLS1_SendStr(S("reading directory name failed!\r\n"), io->stdErr);
            return ERR_FAILED;
        }
        return ChangeDirectoryWithin(name, io);
    }
    uint8_t cwd[FAT1_CWD_SIZE];
    if (GetCwd(cwd, sizeof(cwd), io) != ERR_OK) {
        return ERR_FAILED;
    }
    CLS1_SendStr(cwd, io->stdOut);
    CLS1_SendStr(S("\r\n"), io->stdOut);
    return ERR_OK;
}

FAT1_HANDLER uint8_t DirCmd(const uint8_t *cmd, const CLS1_StdIOType *io) {
    // Big enough for either: a name from the line or the current directory.
    static_assert(FAT1_CWD_SIZE >= FAT1_NAME_SIZE, "one buffer for both");
    uint8_t name[FAT1_CWD_SIZE];
    // Index 3 follows "dir". Without an argument the current directory is listed by its path, so
    // the heading shows where the user is.
    if (cmd[3] == ' ') {
        size_t lenRead = 0;
        size_t lenWritten = 0;
        if (UTIL1_ReadEscapedName(cmd + 4, name, sizeof(name), &lenRead, &lenWritten, NULL) != ERR_OK ||
            lenWritten > sizeof(name)) {
            CLS1_SendStr(S("reading directory name failed!\r\n"), io->stdErr);
            return ERR_FAILED;
        }
    } else if (GetCwd(name, sizeof(name), io) != ERR_OK) {
        // GetCwd has already printed the error line.
        return ERR_FAILED;
    }
    return FAT1_PrintDirectory(name, io);
}

// With the operations in these two shapes, one handler can read the arguments for several
// commands. What the operation returns becomes the command's result.
typedef uint8_t (*OneNameFct)(const uint8_t *name, const CLS1_StdIOType *io);
typedef uint8_t (*TwoNamesFct)(const uint8_t *src, const uint8_t *dst, const CLS1_StdIOType *io);

// wordLen is the length of the command word without the blank: 6 for "delete", which puts the name
// at index 7. If the name cannot be read, usage is printed and fct is not called.
FAT1_HANDLER uint8_t OneNameCmd(const uint8_t *cmd, size_t wordLen, const char *usage, OneNameFct fct,
                                const CLS1_StdIOType *io) {
    uint8_t name[FAT1_NAME_SIZE];
    if (!FAT1_ReadName(FAT1_ArgAt(cmd, wordLen), name, NULL)) {
        return FAT1_CmdUsageError(cmd, usage, io);
    }
    return fct(name, io);
}

FAT1_HANDLER uint8_t TwoNamesCmd(const uint8_t *cmd, size_t wordLen, const char *usage, TwoNamesFct fct,
                                 const CLS1_StdIOType *io) {
    uint8_t src[FAT1_NAME_SIZE];
    uint8_t dst[FAT1_NAME_SIZE];
    const uint8_t *p = FAT1_ArgAt(cmd, wordLen);
    size_t lenRead = 0;
    // lenRead counts the characters used up in the line, not those stored, so it also finds the
    // blank behind an escaped name. In "copy a.txt b.txt" the first name uses 5 characters, p[5]
    // is the blank and the second name begins at p + 6.
    if (!FAT1_ReadName(p, src, &lenRead) || p[lenRead] != ' ') {
        return FAT1_CmdUsageError(cmd, usage, io);
    }
    if (!FAT1_ReadName(p + lenRead + 1, dst, NULL)) {
        return FAT1_CmdUsageError(cmd, usage, io);
    }
    return fct(src, dst, io);
}

// Refuses a writing command on a protected drive.
bool WriteProtected(const CLS1_StdIOType *io) {
    if (FAT1_isWriteProtected(S(""))) {
        // Printed here, so that callers only have to return ERR_FAILED.
        CLS1_SendStr(S("disk is write protected!\r\n"), io->stdErr);
        return TRUE;
    }
    return FALSE;
}

// One listing line: attributes, date and time, size, name.
void PrintEntry(const FILINFO *info, const CLS1_StdIOType *io) {
    // Sized for the longest of the three pieces built in it: date and time take 16 characters and
    // the NUL.
    uint8_t buf[18];
    // Each attribute has a fixed position, so the columns line up: a read-only directory shows as
    // "DR---".
    buf[0] = (info->fattrib & AM_DIR) ? 'D' : '-';
    buf[1] = (info->fattrib & AM_RDO) ? 'R' : '-';
    buf[2] = (info->fattrib & AM_HID) ? 'H' : '-';
    buf[3] = (info->fattrib & AM_SYS) ? 'S' : '-';
    buf[4] = (info->fattrib & AM_ARC) ? 'A' : '-';
    buf[5] = ' ';
    buf[6] = '\0';
    CLS1_SendStr(buf, io->stdOut);

    // Emptied, because the UTIL1 calls below append.
    buf[0] = '\0';
    // fdate holds the year since 1980 in the top 7 bits, then 4 bits of month and 5 of day: 0x286F
    // gives 20 + 1980 = 2000, month 3, day 15.
    UTIL1_strcatNum16uFormatted(buf, sizeof(buf), (uint16_t)((info->fdate >> 9) + 1980), ' ', 4);
    UTIL1_chcat(buf, sizeof(buf), '-');
    UTIL1_strcatNum16uFormatted(buf, sizeof(buf), (uint16_t)((info->fdate >> 5) & 0x0F), '0', 2);
    UTIL1_chcat(buf, sizeof(buf), '-');
    UTIL1_strcatNum16uFormatted(buf, sizeof(buf), (uint16_t)(info->fdate & 0x1F), '0', 2);
    UTIL1_chcat(buf, sizeof(buf), ' ');
    // ftime holds 5 bits of hour, 6 of minute, and the seconds, which are not printed: 0x73CA
    // gives 14:30.
    UTIL1_strcatNum16uFormatted(buf, sizeof(buf), (uint16_t)(info->ftime >> 11), '0', 2);
    UTIL1_chcat(buf, sizeof(buf), ':');
    UTIL1_strcatNum16uFormatted(buf, sizeof(buf), (uint16_t)((info->ftime >> 5) & 0x3F), '0', 2);
    CLS1_SendStr(buf, io->stdOut);

    buf[0] = ' ';
    buf[1] = '\0';
    // Ten columns hold the largest 32-bit size, 4294967295.
    UTIL1_strcatNum32uFormatted(buf, sizeof(buf), info->fsize, ' ', 10);
    UTIL1_chcat(buf, sizeof(buf), ' ');
    CLS1_SendStr(buf, io->stdOut);
    CLS1_SendStr(S(info->fname), io->stdOut);
    CLS1_SendStr(S("\r\n"), io->stdOut);
}

uint8_t ListDirectory(const uint8_t *dirName, const CLS1_StdIOType *io) {
    DIR dir;
    FILINFO info;
    CLS1_SendStr(S("Directory of "), io->stdOut);
    CLS1_SendStr(dirName, io->stdOut);
    CLS1_SendStr(S("\r\n"), io->stdOut);
    FRESULT res = f_opendir(&dir, (const TCHAR *)dirName);
    if (res != FR_OK) {
        FatFsFResultMsg(S("opendir failed"), res, io);
        // A code of its own for this case; no directory is open yet, so there is nothing to close.
        return ERR_FAULT;
    }
    uint16_t nofFiles = 0;
    uint16_t nofDirs = 0;
    uint32_t totalBytes = 0;
    for (;;) {
        res = f_readdir(&dir, &info);
        if (res != FR_OK) {
            // Ends the listing but not the function: the directory is still closed, and the totals
            // cover the entries read so far.
            FatFsFResultMsg(S("readdir failed"), res, io);
            break;
        }
        // f_readdir reports the end of the directory as FR_OK with an empty name.
        if (info.fname[0] == '\0') {
            break;
        }
        PrintEntry(&info, io);
        if (info.fattrib & AM_DIR) {
            nofDirs++;
        } else {
            nofFiles++;
            totalBytes += info.fsize;
        }
    }
    (void)f_closedir(&dir);

    uint8_t num[12];
    UTIL1_Num16uToStr(num, sizeof(num), nofFiles);
    CLS1_SendStr(num, io->stdOut);
    CLS1_SendStr(S(" File(s), "), io->stdOut);
    UTIL1_Num32uToStr(num, sizeof(num), totalBytes);
    CLS1_SendStr(num, io->stdOut);
    CLS1_SendStr(S(" bytes total\r\n"), io->stdOut);
    UTIL1_Num16uToStr(num, sizeof(num), nofDirs);
    CLS1_SendStr(num, io->stdOut);
    CLS1_SendStr(S(" Dir(s)"), io->stdOut);

    DWORD freeClusters = 0;
    FATFS *fs = NULL;
    // dirName only selects the volume, so the figure is the free space of the whole volume. fs is
    // set to its work area, which supplies the cluster size.
    res = f_getfree((const TCHAR *)dirName, &freeClusters, &fs);
    if (res == FR_OK) {
        // Clusters times sectors per cluster gives sectors, and two sectors make one KB: 1000 free
        // clusters of 8 sectors are 8000 sectors, or 4000 KB.
        uint32_t kBytes = ((uint32_t)freeClusters * (uint32_t)fs->csize) >> 1;  // 512-byte sectors
        CLS1_SendStr(S(", "), io->stdOut);
        UTIL1_Num32uToStr(num, sizeof(num), kBytes);
        CLS1_SendStr(num, io->stdOut);
        CLS1_SendStr(S(" KBytes free"), io->stdOut);
    } else {
        FatFsFResultMsg(S("getfree failed"), res, io);
    }
    CLS1_SendStr(S("\r\n"), io->stdOut);
    return ERR_OK;
}

}  // namespace

// ---- Helpers shared by the command units ---------------------------------------------------

const uint8_t *FAT1_ArgAt(const uint8_t *cmd, size_t wordLen) {
    // The one character after the word is skipped unchecked, unless the line ends there.
    if (cmd[wordLen] == '\0') {
        // Points at the NUL, so that reading an argument does not start behind the end of the
        // line.
        return cmd + wordLen;
    }
    return cmd + wordLen + 1;
}

// name must have room for FAT1_NAME_SIZE bytes, as no size is passed. lenRead may be null when the
// caller does not go on reading; on FALSE it is not set.
bool FAT1_ReadName(const uint8_t *text, uint8_t *name, size_t *lenRead) {
    size_t used = 0;
    size_t needed = 0;
    // A name that does not fit is refused: cut, it would name another file or directory.
    if (UTIL1_ReadEscapedName(text, name, FAT1_NAME_SIZE, &used, &needed, NULL) != ERR_OK || needed > FAT1_NAME_SIZE) {
        return FALSE;
    }
    if (lenRead != NULL) {
        *lenRead = used;
    }
    return TRUE;
}

// cmd is the handler's text, so the echo lacks the group prefix. The fixed ERR_FAILED lets a
// handler return this call directly.
uint8_t FAT1_CmdUsageError(const uint8_t *cmd, const char *usage, const CLS1_StdIOType *io) {
    CLS1_SendStr(S("*** error while reading command: "), io->stdErr);
    CLS1_SendStr(cmd, io->stdErr);
    CLS1_SendStr(S("\r\n*** Usage: "), io->stdErr);
    CLS1_SendStr(S(usage), io->stdErr);
    CLS1_SendStr(S("\r\n"), io->stdErr);
    return ERR_FAILED;
}

// ---- File operations -----------------------------------------------------------------------

uint8_t FAT1_PrintDirectory(const uint8_t *dirName, const CLS1_StdIOType *io) {
    uint8_t res = ListDirectory(dirName, io);
    if (res != ERR_OK) {
        // Follows the error line from ListDirectory, which names the cause.
        CLS1_SendStr(S("PrintDir failed\r\n"), io->stdErr);
    }
    return res;
}

uint8_t FAT1_ChangeDirectory(const uint8_t *dirName, const CLS1_StdIOType *io) {
    // No limit on the depth at this level; the cd command goes through ChangeDirectoryWithin,
    // which adds it.
    FRESULT res = f_chdir((const TCHAR *)dirName);
    if (res != FR_OK) {
        FatFsFResultMsg(S("chdir failed"), res, io);
        return ERR_FAILED;
    }
    return ERR_OK;
}

uint8_t FAT1_CopyFile(const uint8_t *srcFileName, const uint8_t *dstFileName, const CLS1_StdIOType *io) {
    // Two file objects with their sector buffers would take more than half of the shell task's
    // stack; only the shell task copies, so they can be static.
    static FIL src;
    static FIL dst;
    uint8_t buf[32];
    if (WriteProtected(io)) {
        return ERR_FAILED;
    }
    // The source comes first: if it is missing, the destination is neither created nor emptied by
    // FA_CREATE_ALWAYS.
    FRESULT res = f_open(&src, (const TCHAR *)srcFileName, FA_READ);
    if (res != FR_OK) {
        FatFsFResultMsg(S("open source file failed"), res, io);
        return ERR_FAILED;
    }
    res = f_open(&dst, (const TCHAR *)dstFileName, FA_WRITE | FA_CREATE_ALWAYS);
    if (res != FR_OK) {
        FatFsFResultMsg(S("open destination file failed"), res, io);
        (void)f_close(&src);  // the source must not stay open
        return ERR_FAILED;
    }
    // From here on errors are only noted and end the loop, so that both files are closed below
    // whatever went wrong.
    uint8_t result = ERR_OK;
    for (;;) {
        UINT nofRead = 0;
        res = f_read(&src, buf, sizeof(buf), &nofRead);
        if (res != FR_OK) {
            FatFsFResultMsg(S("reading source file failed"), res, io);
            result = ERR_FAILED;
            break;
        }
        // FR_OK with no bytes is the end of the file. An empty source gives an empty destination.
        if (nofRead == 0) {
            break;
        }
        UINT nofWritten = 0;
        res = f_write(&dst, buf, nofRead, &nofWritten);
        if (res != FR_OK) {
            FatFsFResultMsg(S("writing destination file failed"), res, io);
            result = ERR_FAILED;
            break;
        }
        // The FAT module answers FR_OK with a short count when the volume is full, so the count
        // needs a check of its own.
        if (nofWritten < nofRead) {
            CLS1_SendStr(S("failed writing destination file, or disk full\r\n"), io->stdErr);
            result = ERR_FAILED;
            break;
        }
    }
    res = f_close(&src);
    if (res != FR_OK) {
        FatFsFResultMsg(S("closing source file failed"), res, io);
        result = ERR_FAILED;
    }
    // Closing writes out the remaining data and the directory entry, so a failure here means an
    // incomplete copy even if every write succeeded. After a failed copy the destination file
    // stays on the card.
    res = f_close(&dst);
    if (res != FR_OK) {
        FatFsFResultMsg(S("closing destination file failed"), res, io);
        result = ERR_FAILED;
    }
    return result;
}

uint8_t FAT1_DeleteFile(const uint8_t *fileName, const CLS1_StdIOType *io) {
    if (WriteProtected(io)) {
        return ERR_FAILED;
    }
    // f_unlink also removes an empty directory, so the delete command does as well.
    FRESULT res = f_unlink((const TCHAR *)fileName);
    if (res != FR_OK) {
        FatFsFResultMsg(S("unlink failed"), res, io);
        return ERR_FAILED;
    }
    return ERR_OK;
}

uint8_t FAT1_CreateFile(const uint8_t *fileName, const CLS1_StdIOType *io) {
    FIL fp;
    if (WriteProtected(io)) {
        return ERR_FAILED;
    }
    // FA_CREATE_NEW fails with FR_EXIST when the name is taken, so an existing file keeps its
    // contents.
    FRESULT res = f_open(&fp, (const TCHAR *)fileName, FA_CREATE_NEW);
    if (res != FR_OK) {
        FatFsFResultMsg(S("creating new file failed"), res, io);
        return ERR_FAILED;
    }
    res = f_close(&fp);
    if (res != FR_OK) {
        FatFsFResultMsg(S("closing file failed"), res, io);
        return ERR_FAILED;
    }
    return ERR_OK;
}

uint8_t FAT1_MakeDirectory(const uint8_t *dirName, const CLS1_StdIOType *io) {
    if (WriteProtected(io)) {
        return ERR_FAILED;
    }
    // Creates the last part of the path only; its parents must exist.
    FRESULT res = f_mkdir((const TCHAR *)dirName);
    if (res != FR_OK) {
        FatFsFResultMsg(S("mkdir failed"), res, io);
        return ERR_FAILED;
    }
    return ERR_OK;
}

uint8_t FAT1_RenameFile(const uint8_t *srcFileName, const uint8_t *dstFileName, const CLS1_StdIOType *io) {
    if (WriteProtected(io)) {
        return ERR_FAILED;
    }
    // An existing destination is refused with FR_EXIST. A destination path in another directory
    // moves the file there.
    FRESULT res = f_rename((const TCHAR *)srcFileName, (const TCHAR *)dstFileName);
    if (res != FR_OK) {
        FatFsFResultMsg(S("rename failed"), res, io);
        return ERR_FAILED;
    }
    return ERR_OK;
}

// Makes the check in the unnamed namespace reachable for FAT1_Benchmark.
bool FAT1_RefuseWriting(const CLS1_StdIOType *io) { return WriteProtected(io); }

// ---- Parser --------------------------------------------------------------------------------

uint8_t FAT1_ParseCommand(const uint8_t *cmd, bool *handled, const CLS1_StdIOType *io) {
    // The bare word is accepted too, as in CLS1_ParseCommand, so one "help" lists both groups.
    if (IsWhole(cmd, "help") || IsWhole(cmd, "FAT1 help")) {
        *handled = TRUE;
        return PrintHelp(io);
    }
    if (IsWhole(cmd, "status") || IsWhole(cmd, "FAT1 status")) {
        *handled = TRUE;
        return PrintStatus(io);
    }
    if (Starts(cmd, "FAT1 cd")) {
        *handled = TRUE;
        return CdCmd(Handler(cmd), io);
    }
    if (Starts(cmd, "FAT1 dir")) {
        *handled = TRUE;
        return DirCmd(Handler(cmd), io);
    }
    if (Starts(cmd, "FAT1 copy")) {
        *handled = TRUE;
        // 4 is the length of "copy" and has to change with the word, as FAT1_ArgAt relies on it to
        // find the argument.
        return TwoNamesCmd(Handler(cmd), 4, "copy srcFileName dstFileName", FAT1_CopyFile, io);
    }
    if (Starts(cmd, "FAT1 delete")) {
        *handled = TRUE;
        return OneNameCmd(Handler(cmd), 6, "delete fileName", FAT1_DeleteFile, io);
    }
    if (Starts(cmd, "FAT1 create")) {
        *handled = TRUE;
        return OneNameCmd(Handler(cmd), 6, "create fileName", FAT1_CreateFile, io);
    }
    if (Starts(cmd, "FAT1 mkdir")) {
        *handled = TRUE;
        return OneNameCmd(Handler(cmd), 5, "mkdir directoryName", FAT1_MakeDirectory, io);
    }
    if (Starts(cmd, "FAT1 rename")) {
        *handled = TRUE;
        // RenameWithin instead of FAT1_RenameFile, so that the limit on the current directory's
        // path holds.
        return TwoNamesCmd(Handler(cmd), 6, "rename srcFileName dstFileName", RenameWithin, io);
    }
    // printhex and printsector must be tested before print, which begins both words and would take
    // their lines.
    if (Starts(cmd, "FAT1 printhex")) {
        *handled = TRUE;
        return FAT1_PrintHexCmd(Handler(cmd), io);
    }
    if (Starts(cmd, "FAT1 printsector")) {
        *handled = TRUE;
        return FAT1_SectorCmd(Handler(cmd), io);
    }
    if (Starts(cmd, "FAT1 print")) {
        *handled = TRUE;
        return FAT1_PrintCmd(Handler(cmd), io);
    }
    if (IsWhole(cmd, "FAT1 diskinfo")) {
        *handled = TRUE;
        // Null stands for drive 0.
        return FAT1_PrintDiskInfo(NULL, io);
    }
    if (IsWhole(cmd, "FAT1 benchmark")) {
        *handled = TRUE;
        return FAT1_Benchmark(io);
    }
    // Not an error: another entry of the parser table may know the line, and an error from here
    // would make CLS1_IterateTable fail it.
    return ERR_OK;
}
