// Build-time configuration of the FAT module (FatFs R0.12 option names).
#ifndef FAT_FFCONF_H
#define FAT_FFCONF_H

#define _FFCONF 68020  // configuration revision

#define _FS_READONLY 0
#define _USE_LFN 0  // 8.3 names only, stored upper case
#define _CODE_PAGE 437
#define _FS_RPATH 2  // relative paths, "." / "..", f_getcwd
#define _VOLUMES 1   // drive "0:" only
#define _MIN_SS 512
#define _MAX_SS 512
#define _FS_EXFAT 0
#define _FS_TINY 0        // each file object keeps its own sector buffer
#define _FS_NORTC 0       // time stamps from get_fattime
#define _FS_REENTRANT 1   // volume lock through the ff_*_syncobj / grant hooks
#define _FS_TIMEOUT 1000  // ticks the lock hook may wait
#define _SYNC_t void *

// Open objects remembered per volume, so that an open file cannot be truncated, deleted or
// renamed under its reader (a copy onto itself would otherwise destroy the file).
#define _FS_LOCK 4

#endif
