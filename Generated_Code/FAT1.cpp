// FAT1 lower half: disk glue to the SD card driver, the FAT module's time and lock hooks, card
// presence, mounting, and the result texts and error lines of the FAT module and the disk layer.
#include "FAT1.h"

#include "CD2.h"
#include "FreeRTOS.h"
#include "SD1.h"
#include "TmDt1.h"
#include "UTIL1.h"
#include "semphr.h"

namespace {

// Answer of the disk layer for a drive that does not exist.
constexpr uint8_t kNoSuchDrive = 4;

// Indexed by the FRESULT value, so the order must follow that enum: code 4 gives "Could not find
// the file". The 19 texts cover 0 to 18.
constexpr const char *kFResultText[] = {
    "Succeeded",
    "A hard error occurred in the low level disk I/O layer",
    "Assertion failed",
    "The physical drive cannot work",
    "Could not find the file",
    "Could not find the path",
    "The path name format is invalid",
    "Access denied due to prohibited access or directory full",
    "Access denied due to prohibited access",
    "The file/directory object is invalid",
    "The physical drive is write protected",
    "The logical drive number is invalid",
    "The volume has no work area",
    "There is no valid FAT volume on the physical drive",
    "The f_mkfs() aborted due to any parameter error",
    "Could not get a grant to access the volume within defined period",
    "The operation is rejected according to the file sharing policy",
    "LFN working buffer could not be allocated",
    "Number of open files > _FS_SHARE",
};

// Indexed the same way by DRESULT, 0 to 4.
constexpr const char *kDResultText[] = {
    "Successful", "R/W Error", "Write Protected", "Not Ready", "Invalid Parameter",
};

constexpr const char *kUnknownText = "*error*";

void SendErrorLine(const uint8_t *msg, int code, const char *text, const CLS1_StdIOType *io) {
    // Room for four characters and the NUL, ample for the one- and two-digit codes of both enums.
    uint8_t num[5];
    UTIL1_Num16sToStr(num, sizeof(num), (int16_t)code);
    CLS1_SendStr(S("ERROR: "), io->stdErr);
    CLS1_SendStr(msg, io->stdErr);
    CLS1_SendStr(S(": ("), io->stdErr);
    CLS1_SendStr(num, io->stdErr);
    CLS1_SendStr(S(") "), io->stdErr);
    CLS1_SendStr(S(text), io->stdErr);
    CLS1_SendStr(S("\r\n"), io->stdErr);
}

}  // namespace

// ---- Drive and disk layer ------------------------------------------------------------------

uint8_t StrToDriveNumber(const uint8_t *drvStr) {
    uint8_t drv = 0;
    if (drvStr != NULL && *drvStr != '\0') {
        // The scan gets the address of this copy, so drvStr itself stays in place.
        const unsigned char *p = drvStr;
        if (UTIL1_ScanDecimal8uNumber(&p, &drv) != ERR_OK) {
            // Set back to the default, as a failed scan may have stored part of a number.
            drv = 0;
        }
    }
    return drv;
}

bool FAT1_isDiskPresent(const uint8_t *drvStr) {
    if (StrToDriveNumber(drvStr) != 0) {
        return FALSE;
    }
    // Any nonzero answer of the input counts as a card in the slot.
    return CD2_GetVal(CD2_DeviceData) != 0 ? TRUE : FALSE;
}

DSTATUS disk_initialize(BYTE pdrv) {
    if (pdrv != 0) {
        return kNoSuchDrive;
    }
    return SD1_disk_initialize(pdrv);
}

DSTATUS disk_status(BYTE pdrv) {
    if (pdrv != 0) {
        return kNoSuchDrive;
    }
    return SD1_disk_status(pdrv);
}

DRESULT disk_read(BYTE pdrv, BYTE *buff, DWORD sector, UINT count) {
    if (pdrv != 0) {
        return RES_PARERR;
    }
    // The driver's answer is only cast, so its codes must agree with DRESULT in number.
    return (DRESULT)SD1_disk_read(pdrv, buff, sector, count);
}

DRESULT disk_write(BYTE pdrv, const BYTE *buff, DWORD sector, UINT count) {
    if (pdrv != 0) {
        return RES_PARERR;
    }
    return (DRESULT)SD1_disk_write(pdrv, buff, sector, count);
}

DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void *buff) {
    if (pdrv != 0) {
        return RES_PARERR;
    }
    return (DRESULT)SD1_disk_ioctl(pdrv, cmd, buff);
}

// ---- Hooks of the FAT module ---------------------------------------------------------------

uint32_t FAT1_get_fattime(void) {
    TIMEREC time;
    DATEREC date;
    // The FAT module's time hook has no way to report an error, so a failed clock read yields the
    // stamp 0.
    if (TmDt1_GetTime(&time) != ERR_OK) {
        return 0;
    }
    if (TmDt1_GetDate(&date) != ERR_OK) {
        return 0;
    }
    // Packs the FAT layout from the top: 7 bits for the year since 1980, 4 month, 5 day, 5 hour, 6
    // minute and 5 for seconds in steps of two. The year 2000 is stored as 20; 14:30:21 is stored
    // as 14, 30 and 10, so the odd second is lost. PrintEntry takes the same fields apart again.
    return ((uint32_t)(date.Year - 1980) << 25) | ((uint32_t)date.Month << 21) | ((uint32_t)date.Day << 16) |
           ((uint32_t)time.Hour << 11) | ((uint32_t)time.Min << 5) | ((uint32_t)time.Sec / 2);
}

DWORD get_fattime(void) { return FAT1_get_fattime(); }

int ff_cre_syncobj(BYTE vol, _SYNC_t *sobj) {
    (void)vol;
    // The FAT module asks for this mutex while a volume is being registered and gives it back
    // through ff_del_syncobj. If it cannot be created, the answer 0 makes f_mount fail.
    SemaphoreHandle_t mutex = xSemaphoreCreateMutex();
    *sobj = (_SYNC_t)mutex;
    return mutex != NULL ? 1 : 0;
}

int ff_del_syncobj(_SYNC_t sobj) {
    vSemaphoreDelete((SemaphoreHandle_t)sobj);
    return 1;
}

// Waits at most _FS_TIMEOUT ticks; on 0 the FAT module ends its call with FR_TIMEOUT.
int ff_req_grant(_SYNC_t sobj) { return xSemaphoreTake((SemaphoreHandle_t)sobj, _FS_TIMEOUT) == pdTRUE ? 1 : 0; }

// A FreeRTOS mutex must be given back by the task that took it. This holds because the FAT module
// takes and releases it within one call.
void ff_rel_grant(_SYNC_t sobj) { (void)xSemaphoreGive((SemaphoreHandle_t)sobj); }

// ---- Volume management ---------------------------------------------------------------------

uint8_t FAT1_Init(void) { return SD1_Init(NULL) == ERR_OK ? ERR_OK : ERR_FAILED; }

uint8_t FAT1_MountFileSystem(FATFS *fileSystemObject, const uint8_t *logicalDrive, const CLS1_StdIOType *io) {
    const TCHAR *path = logicalDrive != NULL ? (const TCHAR *)logicalDrive : "";
    // Option 0 only registers the work area, so the card is not read here and a bad volume shows
    // at the first file access. The FAT module keeps the pointer, so the object must outlive the
    // mount.
    FRESULT res = f_mount(fileSystemObject, path, 0);
    if (res != FR_OK) {
        if (io != NULL) {
            FatFsFResultMsg(S("mount failed"), res, io);
        }
        return ERR_FAILED;
    }
    return ERR_OK;
}

uint8_t FAT1_UnMountFileSystem(const uint8_t *logicalDrive, const CLS1_StdIOType *io) {
    const TCHAR *path = logicalDrive != NULL ? (const TCHAR *)logicalDrive : "";
    // A null work area unregisters the drive.
    FRESULT res = f_mount(NULL, path, 0);
    if (res != FR_OK) {
        if (io != NULL) {
            FatFsFResultMsg(S("unmount failed"), res, io);
        }
        return ERR_FAILED;
    }
    return ERR_OK;
}

// Compares the caller's flag with the card-detect input and acts only on a difference, so it can
// be polled. The caller has to keep the flag between calls, as no state is held here.
uint8_t FAT1_CheckCardPresence(bool *cardMounted, const uint8_t *drive, FATFS *fileSystemObject,
                               const CLS1_StdIOType *io) {
    if (drive == NULL) {
        drive = S("");
    }
    // Read once, so both branches judge the same state of the input.
    bool present = FAT1_isDiskPresent(drive);
    if (!*cardMounted && present) {
        if (FAT1_MountFileSystem(fileSystemObject, drive, io) != ERR_OK) {
            return ERR_FAILED;  // tried again on the next call
        }
        *cardMounted = TRUE;
        if (io != NULL) {
            CLS1_SendStr(S("File System mounted\r\n"), io->stdOut);
        }
    } else if (*cardMounted && !present) {
        // The card is already gone at this point; only the registration is dropped.
        if (FAT1_UnMountFileSystem(drive, io) != ERR_OK) {
            return ERR_FAILED;
        }
        *cardMounted = FALSE;
        if (io != NULL) {
            CLS1_SendStr(S("File System unmounted\r\n"), io->stdOut);
        }
    }
    return ERR_OK;
}

// ---- Result texts and error lines ----------------------------------------------------------

const char *FAT1_errFResultMsg(int errNo) {
    // The size is taken from the table itself, so the bound follows when a text is added. Negative
    // codes and codes past the end get kUnknownText.
    if (errNo >= 0 && errNo < (int)(sizeof(kFResultText) / sizeof(kFResultText[0]))) {
        return kFResultText[errNo];
    }
    return kUnknownText;
}

const char *FAT1_errDResultMsg(int errNo) {
    if (errNo >= 0 && errNo < (int)(sizeof(kDResultText) / sizeof(kDResultText[0]))) {
        return kDResultText[errNo];
    }
    return kUnknownText;
}

void FatFsFResultMsg(const uint8_t *msg, FRESULT errNo, const CLS1_StdIOType *io) {
    SendErrorLine(msg, (int)errNo, FAT1_errFResultMsg((int)errNo), io);
}

void FatFsDResultMsg(const uint8_t *msg, DRESULT errNo, const CLS1_StdIOType *io) {
    SendErrorLine(msg, (int)errNo, FAT1_errDResultMsg((int)errNo), io);
}
