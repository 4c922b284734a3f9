// FAT12/16/32 file system module with the FatFs R0.12 application interface (8.3 names, one
// volume, 512-byte sectors), written from the Microsoft FAT on-disk format.
#ifndef FAT_FF_H
#define FAT_FF_H

#include "integer.h"
#include "ffconf.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef DWORD FSIZE_t;

// Result of every f_* call.
typedef enum {
    FR_OK = 0,               // succeeded
    FR_DISK_ERR,             // the disk layer failed
    FR_INT_ERR,              // inconsistent volume structure (broken chain, bad cluster number)
    FR_NOT_READY,            // disk_initialize left STA_NOINIT set
    FR_NO_FILE,              // file not found
    FR_NO_PATH,              // directory on the path not found
    FR_INVALID_NAME,         // name not a valid 8.3 name
    FR_DENIED,               // read-only entry, non-empty directory, directory or volume full
    FR_EXIST,                // the object already exists
    FR_INVALID_OBJECT,       // stale or closed file / directory object
    FR_WRITE_PROTECTED,      // the drive reports STA_PROTECT
    FR_INVALID_DRIVE,        // drive number other than 0
    FR_NOT_ENABLED,          // no work area registered
    FR_NO_FILESYSTEM,        // no valid FAT volume
    FR_MKFS_ABORTED,         // (not produced: no f_mkfs)
    FR_TIMEOUT,              // the volume lock was not granted
    FR_LOCKED,               // refused by the open-object table
    FR_NOT_ENOUGH_CORE,      // result buffer too small (f_getcwd)
    FR_TOO_MANY_OPEN_FILES,  // the open-object table is full
    FR_INVALID_PARAMETER     // bad argument
} FRESULT;

// Open-object table entry: a file is known by the sector and slot of its directory entry.
typedef struct {
    DWORD sect;  // directory sector, 0 = free slot
    WORD slot;   // entry index inside the sector
    WORD ctr;    // readers, or 0x100 for the single writer
} FF_LOCK;

// Volume work area. Callers read only csize.
typedef struct {
    BYTE fs_type;     // 0 = not mounted, else 12, 16 or 32
    BYTE drv;         // physical drive
    BYTE csize;       // sectors per cluster
    BYTE n_fats;      // FAT copies
    BYTE wflag;       // win[] holds changes
    BYTE fsi_flag;    // bit 0: FSInfo needs writing; bit 7: volume has an FSInfo sector
    WORD id;          // mount generation, binds FIL/DIR to this mount
    WORD n_rootdir;   // root entries (FAT12/16)
    _SYNC_t sobj;     // volume lock
    DWORD last_clst;  // last allocated cluster (allocation hint)
    DWORD free_clst;  // free clusters, 0xFFFFFFFF unknown
    DWORD cdir;       // current directory start cluster, 0 = root
    DWORD n_fatent;   // clusters + 2
    DWORD fsize;      // sectors per FAT
    DWORD volbase;    // first sector of the volume
    DWORD fatbase;    // first FAT sector
    DWORD dirbase;    // root directory: first sector (FAT12/16) or cluster (FAT32)
    DWORD database;   // first sector of cluster 2
    DWORD fsi_sect;   // FSInfo sector (FAT32)
    DWORD winsect;    // sector in win[], 0xFFFFFFFF = none
    FF_LOCK locks[_FS_LOCK];
    BYTE win[_MAX_SS];  // window on FAT, directory and FSInfo sectors
} FATFS;

// Open file. Opaque to callers.
typedef struct {
    FATFS *fs;
    WORD id;
    BYTE flag;     // FA_* mode plus internal state bits
    BYTE err;      // sticky error
    DWORD sclust;  // first cluster, 0 = none yet
    FSIZE_t objsize;
    FSIZE_t fptr;
    DWORD clust;     // cluster of fptr
    DWORD run_end;   // clusters below it, from clust on, link to their successor + 1
    DWORD sect;      // sector held in buf, 0 = none
    DWORD dir_sect;  // directory entry location
    WORD dir_slot;
    WORD lockid;  // index + 1 in the open-object table
    BYTE buf[_MAX_SS];
} FIL;

// Open directory. Opaque to callers.
typedef struct {
    FATFS *fs;
    WORD id;
    DWORD sclust;     // 0 = root
    DWORD clust;      // current cluster, 0 = fixed root area
    DWORD sect;       // current sector, 0 = end
    DWORD index;      // entry index
    DWORD lfn_index;  // first long-name part before the entry found, 0xFFFFFFFF none
    BYTE fn[12];      // name searched, 8+3 blank padded, then flags
} DIR;

// Directory entry information.
typedef struct {
    FSIZE_t fsize;
    WORD fdate;    // bits 15-9 year-1980, 8-5 month, 4-0 day
    WORD ftime;    // bits 15-11 hour, 10-5 minute, 4-0 second/2
    BYTE fattrib;  // AM_*
    TCHAR fname[13];
} FILINFO;

// Open modes.
#define FA_READ 0x01
#define FA_WRITE 0x02
#define FA_OPEN_EXISTING 0x00
#define FA_CREATE_NEW 0x04
#define FA_CREATE_ALWAYS 0x08
#define FA_OPEN_ALWAYS 0x10
#define FA_OPEN_APPEND 0x30

// Attributes.
#define AM_RDO 0x01
#define AM_HID 0x02
#define AM_SYS 0x04
#define AM_VOL 0x08
#define AM_LFN 0x0F
#define AM_DIR 0x10
#define AM_ARC 0x20
#define AM_MASK 0x3F

// Registers (fs) or unregisters (null) the work area of the drive in path ("", "0", "0:").
// opt 0 defers the mount to the first access, 1 mounts now.
// FR_OK, FR_INVALID_DRIVE, FR_INT_ERR (sync object not created/deleted); with opt 1 also the mount results.
FRESULT f_mount(FATFS *fs, const TCHAR *path, BYTE opt);
// Opens or creates a file. FR_OK, FR_NO_FILE, FR_NO_PATH, FR_INVALID_NAME, FR_DENIED, FR_EXIST,
// FR_LOCKED, FR_TOO_MANY_OPEN_FILES, FR_INT_ERR, FR_INVALID_PARAMETER and the mount results
// (FR_DISK_ERR, FR_NOT_READY, FR_WRITE_PROTECTED, FR_INVALID_DRIVE, FR_NOT_ENABLED,
// FR_NO_FILESYSTEM, FR_TIMEOUT).
FRESULT f_open(FIL *fp, const TCHAR *path, BYTE mode);
// Closes a file after flushing it; the table entry is released even when the flush fails.
// FR_OK, FR_DISK_ERR, FR_INT_ERR, FR_INVALID_OBJECT, FR_TIMEOUT.
FRESULT f_close(FIL *fp);
// Reads up to btr bytes; *br < btr only at the end of the file.
// FR_OK, FR_DISK_ERR, FR_INT_ERR, FR_DENIED (not open for reading), FR_INVALID_OBJECT, FR_TIMEOUT.
FRESULT f_read(FIL *fp, void *buff, UINT btr, UINT *br);
// Writes up to btw bytes; *bw < btw when the volume is full.
// FR_OK, FR_DISK_ERR, FR_INT_ERR, FR_DENIED (not open for writing), FR_INVALID_OBJECT, FR_TIMEOUT.
FRESULT f_write(FIL *fp, const void *buff, UINT btw, UINT *bw);
// Moves the file pointer; beyond the end of a writable file the file grows.
// FR_OK, FR_DISK_ERR, FR_INT_ERR, FR_INVALID_OBJECT, FR_TIMEOUT.
FRESULT f_lseek(FIL *fp, FSIZE_t ofs);
// Cuts the file at the file pointer. FR_OK, FR_DISK_ERR, FR_INT_ERR, FR_DENIED, FR_INVALID_OBJECT, FR_TIMEOUT.
FRESULT f_truncate(FIL *fp);
// Flushes cached data and the directory entry. FR_OK, FR_DISK_ERR, FR_INT_ERR, FR_INVALID_OBJECT, FR_TIMEOUT.
FRESULT f_sync(FIL *fp);
// Opens a directory (root for "" or "/"). FR_OK, FR_NO_PATH, FR_INVALID_NAME, FR_INT_ERR and the mount results.
FRESULT f_opendir(DIR *dp, const TCHAR *path);
// FR_OK, FR_INVALID_OBJECT, FR_TIMEOUT.
FRESULT f_closedir(DIR *dp);
// Reads the next entry ("." and ".." included; long-name parts and labels skipped); an empty fname
// marks the end. fno null rewinds. FR_OK, FR_DISK_ERR, FR_INT_ERR, FR_INVALID_OBJECT, FR_TIMEOUT.
FRESULT f_readdir(DIR *dp, FILINFO *fno);
// Information on one object. FR_OK, FR_NO_FILE, FR_NO_PATH, FR_INVALID_NAME and the mount results.
FRESULT f_stat(const TCHAR *path, FILINFO *fno);
// Free clusters of the volume; *fatfs receives the work area.
// FR_OK, FR_DISK_ERR, FR_INT_ERR and the mount results.
FRESULT f_getfree(const TCHAR *path, DWORD *nclst, FATFS **fatfs);
// Current directory as an absolute path without drive ("/" at the root).
// FR_OK, FR_NOT_ENOUGH_CORE (does not fit in len bytes), FR_DISK_ERR, FR_INT_ERR and the mount results.
FRESULT f_getcwd(TCHAR *buff, UINT len);
// Changes the current directory. FR_OK, FR_NO_PATH, FR_INVALID_NAME and the mount results.
FRESULT f_chdir(const TCHAR *path);
// Removes a file or an empty directory. FR_OK, FR_NO_FILE, FR_NO_PATH, FR_INVALID_NAME,
// FR_DENIED (read-only, non-empty or current directory), FR_LOCKED, FR_INT_ERR and the mount results.
FRESULT f_unlink(const TCHAR *path);
// Creates a directory with "." and "..". FR_OK, FR_EXIST, FR_NO_PATH, FR_INVALID_NAME,
// FR_DENIED (volume or directory full), FR_INT_ERR and the mount results.
FRESULT f_mkdir(const TCHAR *path);
// Renames or moves a file or directory. FR_OK, FR_NO_FILE, FR_NO_PATH, FR_INVALID_NAME, FR_EXIST,
// FR_DENIED (destination directory full, or a directory moved into itself), FR_LOCKED,
// FR_INT_ERR and the mount results.
FRESULT f_rename(const TCHAR *path_old, const TCHAR *path_new);

#define f_eof(fp) ((int)((fp)->fptr == (fp)->objsize))
#define f_error(fp) ((fp)->err)
#define f_tell(fp) ((fp)->fptr)
#define f_size(fp) ((fp)->objsize)
#define f_rewind(fp) f_lseek((fp), 0)
#define f_rewinddir(dp) f_readdir((dp), 0)

// Hooks provided by the system.
DWORD get_fattime(void);
int ff_cre_syncobj(BYTE vol, _SYNC_t *sobj);  // 1 = created
int ff_req_grant(_SYNC_t sobj);               // 1 = granted within _FS_TIMEOUT
void ff_rel_grant(_SYNC_t sobj);
int ff_del_syncobj(_SYNC_t sobj);  // 1 = deleted

#ifdef __cplusplus
}
#endif

#endif
