// Disk interface between the FAT module and the block device driver (FatFs R0.12 names).
#ifndef FAT_DISKIO_H
#define FAT_DISKIO_H

#include "integer.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef BYTE DSTATUS;

// Status bits of disk_initialize / disk_status.
#define STA_NOINIT 0x01   // drive not initialised
#define STA_NODISK 0x02   // no medium in the drive
#define STA_PROTECT 0x04  // medium is write protected

typedef enum {
    RES_OK = 0,      // successful
    RES_ERROR = 1,   // read/write error
    RES_WRPRT = 2,   // write protected
    RES_NOTRDY = 3,  // not ready
    RES_PARERR = 4   // invalid parameter
} DRESULT;

// Control codes of disk_ioctl. The FAT module itself only issues CTRL_SYNC.
#define CTRL_SYNC 0
#define GET_SECTOR_COUNT 1
#define GET_SECTOR_SIZE 2
#define GET_BLOCK_SIZE 3
#define CTRL_TRIM 4
#define CTRL_POWER 5
#define CTRL_LOCK 6
#define CTRL_EJECT 7
#define CTRL_FORMAT 8
#define MMC_GET_TYPE 10
#define MMC_GET_CSD 11
#define MMC_GET_CID 12
#define MMC_GET_OCR 13
#define MMC_GET_SDSTAT 14
#define MMC_GET_SDC_VERSION 15
#define MMC_GET_READ_BL_LEN 16
#define MMC_GET_DRIVER_VERSION 17

// Provided by the disk glue. Sectors are 512 bytes.
DSTATUS disk_initialize(BYTE pdrv);
DSTATUS disk_status(BYTE pdrv);
DRESULT disk_read(BYTE pdrv, BYTE *buff, DWORD sector, UINT count);
DRESULT disk_write(BYTE pdrv, const BYTE *buff, DWORD sector, UINT count);
DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void *buff);

#ifdef __cplusplus
}
#endif

#endif
