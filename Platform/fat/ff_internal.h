// Internal interface between the parts of the FAT module (volume, directory, API).
#ifndef FAT_FF_INTERNAL_H
#define FAT_FF_INTERNAL_H

#include <string.h>

#include "diskio.h"
#include "ff.h"

namespace fat {

constexpr DWORD kSectorSize = 512;
constexpr DWORD kEntriesPerSector = kSectorSize / 32;
constexpr DWORD kMaxDirEntries = 0x10000;  // FAT limit on entries in one directory
constexpr DWORD kNone = 0xFFFFFFFF;
constexpr DWORD kEoc = 0x0FFFFFFF;     // end of chain as stored (cut to the FAT width)
constexpr DWORD kEocMin = 0x0FFFFFF8;  // normalised values at or above: end of chain

// Directory entry layout.
constexpr UINT kDirName = 0;
constexpr UINT kDirAttr = 11;
constexpr UINT kDirNtRes = 12;
constexpr UINT kDirCrtTime10 = 13;
constexpr UINT kDirCrtTime = 14;
constexpr UINT kDirLstAccDate = 18;
constexpr UINT kDirClusHi = 20;
constexpr UINT kDirWrtTime = 22;
constexpr UINT kDirClusLo = 26;
constexpr UINT kDirFileSize = 28;
constexpr BYTE kDeleted = 0xE5;

// Flags in DIR::fn[11].
constexpr BYTE kNsLast = 0x04;    // last segment of the path
constexpr BYTE kNsDot = 0x20;     // "." or ".."
constexpr BYTE kNsNoName = 0x80;  // the path named a directory itself (root, ".", "..")

// Internal file flags in FIL::flag above the FA_* bits.
constexpr BYTE kFaModified = 0x40;
constexpr BYTE kFaDirty = 0x80;

inline WORD ld16(const BYTE *p) { return (WORD)(p[0] | (p[1] << 8)); }
inline DWORD ld32(const BYTE *p) {
    return (DWORD)p[0] | ((DWORD)p[1] << 8) | ((DWORD)p[2] << 16) | ((DWORD)p[3] << 24);
}
inline void st16(BYTE *p, WORD v) {
    p[0] = (BYTE)v;
    p[1] = (BYTE)(v >> 8);
}
inline void st32(BYTE *p, DWORD v) {
    p[0] = (BYTE)v;
    p[1] = (BYTE)(v >> 8);
    p[2] = (BYTE)(v >> 16);
    p[3] = (BYTE)(v >> 24);
}

// --- volume (ff_volume.cpp) ---
int drive_number(const TCHAR **path);  // skips an "N:" prefix; 0 or -1 (not drive 0)
extern FATFS *g_volume;                // work area registered for drive 0
FRESULT vol_enter(const TCHAR **path, FATFS **rfs, bool write);
inline void vol_leave(FATFS *fs) { ff_rel_grant(fs->sobj); }
// Validates a FIL/DIR binding and takes the lock. Inline: every file call starts here.
inline FRESULT obj_enter(FATFS *fs, WORD id) {
    if (fs == 0 || fs != g_volume) {
        return FR_INVALID_OBJECT;
    }
    if (!ff_req_grant(fs->sobj)) {
        return FR_TIMEOUT;
    }
    if (fs->fs_type == 0 || fs->id != id || (disk_status(fs->drv) & STA_NOINIT)) {
        ff_rel_grant(fs->sobj);
        return FR_INVALID_OBJECT;
    }
    return FR_OK;
}
FRESULT win_sync(FATFS *fs);
FRESULT win_move(FATFS *fs, DWORD sect);
FRESULT vol_sync(FATFS *fs);
DWORD clust2sect(const FATFS *fs, DWORD clst);  // 0 when out of range
bool clust_valid(const FATFS *fs, DWORD clst);
FRESULT fat_get(FATFS *fs, DWORD clst, DWORD *val);  // val normalised: >= kEocMin end of chain
FRESULT fat_put(FATFS *fs, DWORD clst, DWORD val);
DWORD fat_run(FATFS *fs, DWORD clst);  // last cluster of the consecutive run from clst visible in the window
FRESULT chain_create(FATFS *fs, DWORD clst, DWORD *ncl);  // *ncl 0: volume full
FRESULT chain_remove(FATFS *fs, DWORD clst, DWORD pclst);
FRESULT clust_zero(FATFS *fs, DWORD clst);  // first sector left zeroed and dirty in the window

// The shape of every public call: the lock is taken, body runs, the lock is released; body
// never locks. vol_call: a call on a path (null: FR_INVALID_NAME), body(fs, path) gets the
// path past its drive prefix, the volume mounted first when needed. obj_call: a call on an open
// FIL or DIR (null or stale: FR_INVALID_OBJECT), body(fs).
template <typename Body>
FRESULT vol_call(const TCHAR *path, bool write, Body body) {
    if (path == 0) {
        return FR_INVALID_NAME;
    }
    FATFS *fs;
    FRESULT res = vol_enter(&path, &fs, write);
    if (res != FR_OK) {
        return res;
    }
    res = body(fs, path);
    vol_leave(fs);
    return res;
}

template <typename Obj, typename Body>
FRESULT obj_call(Obj *obj, Body body) {
    if (obj == 0) {
        return FR_INVALID_OBJECT;
    }
    FATFS *fs = obj->fs;
    FRESULT res = obj_enter(fs, obj->id);
    if (res != FR_OK) {
        return res;
    }
    res = body(fs);
    vol_leave(fs);
    return res;
}

// Open-object table. acc 0 read, 1 write, 2 delete/rename.
FRESULT lock_check(const FATFS *fs, DWORD sect, WORD slot, int acc);
WORD lock_inc(FATFS *fs, DWORD sect, WORD slot, int acc);  // 0: table full
void lock_dec(FATFS *fs, WORD id);

// --- directories and paths (ff_dir.cpp) ---
FRESULT dir_sdi(DIR *dp, DWORD idx);
FRESULT dir_next(DIR *dp, bool stretch);  // FR_NO_FILE at the end, FR_DENIED if it cannot grow
BYTE *dir_entry(DIR *dp);                 // current entry in the window (after win_move)
FRESULT dir_read(DIR *dp);                // next visible entry from the current position
FRESULT dir_find(DIR *dp);                // entry named dp->fn
FRESULT dir_register(DIR *dp);            // new entry named dp->fn, window positioned on it
FRESULT dir_remove(DIR *dp);              // deletes the entry found and its long-name parts
FRESULT follow_path(DIR *dp, const TCHAR *path);
DWORD ld_clust(const FATFS *fs, const BYTE *dir);  // 0 = root
void st_clust(const FATFS *fs, BYTE *dir, DWORD cl);
void get_fileinfo(const BYTE *dir, FILINFO *fno);

}  // namespace fat

#endif
