// FAT module, volume layer: mounting (MBR, boot sector / BPB checks), the sector window,
// FAT entry access and cluster chains, FSInfo, the volume lock and the open-object table.
// Follows Microsoft's FAT32 file system document (on-disk format).
#include "ff_internal.h"

namespace fat {

FATFS *g_volume;  // work area registered for drive 0

namespace {

WORD g_mount_id;  // bumped on every mount so stale objects are recognised

// --- sector window ---------------------------------------------------------------------

bool in_fat_area(const FATFS *fs, DWORD sect) { return sect - fs->fatbase < fs->fsize; }

}  // namespace

FRESULT win_sync(FATFS *fs) {
    if (!fs->wflag) {
        return FR_OK;
    }
    if (disk_write(fs->drv, fs->win, fs->winsect, 1) != RES_OK) {
        return FR_DISK_ERR;
    }
    // Every FAT copy gets the same sector, so the copies never differ.
    if (in_fat_area(fs, fs->winsect)) {
        for (BYTE i = 1; i < fs->n_fats; i++) {
            if (disk_write(fs->drv, fs->win, fs->winsect + i * fs->fsize, 1) != RES_OK) {
                return FR_DISK_ERR;
            }
        }
    }
    fs->wflag = 0;
    return FR_OK;
}

FRESULT win_move(FATFS *fs, DWORD sect) {
    if (sect == fs->winsect) {  // already in the window?
        return FR_OK;
    }
    FRESULT res = win_sync(fs);
    if (res != FR_OK) {
        return res;
    }
    if (disk_read(fs->drv, fs->win, sect, 1) != RES_OK) {
        fs->winsect = kNone;
        return FR_DISK_ERR;
    }
    fs->winsect = sect;
    return FR_OK;
}

FRESULT vol_sync(FATFS *fs) {
    FRESULT res = win_sync(fs);
    if (res != FR_OK) {
        return res;
    }
    if (fs->fs_type == 32 && fs->fsi_flag == 0x81) {
        BYTE *w = fs->win;
        memset(w, 0, kSectorSize);
        st32(w + 0, 0x41615252);
        st32(w + 484, 0x61417272);
        st32(w + 488, fs->free_clst);
        st32(w + 492, clust_valid(fs, fs->last_clst + 1) ? fs->last_clst + 1 : kNone);  // where to look next
        st32(w + 508, 0xAA550000);
        fs->winsect = fs->fsi_sect;
        if (disk_write(fs->drv, w, fs->fsi_sect, 1) != RES_OK) {
            fs->winsect = kNone;
            return FR_DISK_ERR;
        }
        fs->fsi_flag = 0x80;
    }
    if (disk_ioctl(fs->drv, CTRL_SYNC, 0) != RES_OK) {
        return FR_DISK_ERR;
    }
    return FR_OK;
}

// --- clusters and FAT entries ------------------------------------------------------------

bool clust_valid(const FATFS *fs, DWORD clst) { return clst >= 2 && clst < fs->n_fatent; }

DWORD clust2sect(const FATFS *fs, DWORD clst) {
    if (!clust_valid(fs, clst)) {
        return 0;
    }
    return fs->database + (clst - 2) * fs->csize;
}

FRESULT fat_get(FATFS *fs, DWORD clst, DWORD *val) {
    if (!clust_valid(fs, clst)) {
        return FR_INT_ERR;
    }
    FRESULT res;
    DWORD v;
    switch (fs->fs_type) {
    case 12: {
        DWORD bc = clst + clst / 2;
        if ((res = win_move(fs, fs->fatbase + bc / kSectorSize)) != FR_OK) {
            return res;
        }
        DWORD lo = fs->win[bc % kSectorSize];
        bc++;
        if ((res = win_move(fs, fs->fatbase + bc / kSectorSize)) != FR_OK) {
            return res;
        }
        v = lo | ((DWORD)fs->win[bc % kSectorSize] << 8);
        v = (clst & 1) ? (v >> 4) : (v & 0xFFF);
        if (v >= 0xFF7) {
            v |= 0x0FFFF000;
        }
        break;
    }
    case 16:
        if ((res = win_move(fs, fs->fatbase + clst / (kSectorSize / 2))) != FR_OK) {
            return res;
        }
        v = ld16(fs->win + (clst * 2) % kSectorSize);
        if (v >= 0xFFF7) {
            v |= 0x0FFF0000;
        }
        break;
    default:
        if ((res = win_move(fs, fs->fatbase + clst / (kSectorSize / 4))) != FR_OK) {
            return res;
        }
        v = ld32(fs->win + (clst * 4) % kSectorSize) & 0x0FFFFFFF;
        break;
    }
    *val = v;
    return FR_OK;
}

FRESULT fat_put(FATFS *fs, DWORD clst, DWORD val) {
    if (!clust_valid(fs, clst)) {
        return FR_INT_ERR;
    }
    FRESULT res;
    switch (fs->fs_type) {
    case 12: {
        val &= 0xFFF;
        DWORD bc = clst + clst / 2;
        if ((res = win_move(fs, fs->fatbase + bc / kSectorSize)) != FR_OK) {
            return res;
        }
        BYTE *p = fs->win + bc % kSectorSize;
        *p = (clst & 1) ? (BYTE)((*p & 0x0F) | (val << 4)) : (BYTE)val;
        fs->wflag = 1;
        bc++;
        if ((res = win_move(fs, fs->fatbase + bc / kSectorSize)) != FR_OK) {
            return res;
        }
        p = fs->win + bc % kSectorSize;
        *p = (clst & 1) ? (BYTE)(val >> 4) : (BYTE)((*p & 0xF0) | ((val >> 8) & 0x0F));
        fs->wflag = 1;
        break;
    }
    case 16:
        if ((res = win_move(fs, fs->fatbase + clst / (kSectorSize / 2))) != FR_OK) {
            return res;
        }
        st16(fs->win + (clst * 2) % kSectorSize, (WORD)val);
        fs->wflag = 1;
        break;
    default: {
        if ((res = win_move(fs, fs->fatbase + clst / (kSectorSize / 4))) != FR_OK) {
            return res;
        }
        BYTE *p = fs->win + (clst * 4) % kSectorSize;
        // The top four bits are reserved and kept as found.
        st32(p, (val & 0x0FFFFFFF) | (ld32(p) & 0xF0000000));
        fs->wflag = 1;
        break;
    }
    }
    return FR_OK;
}

namespace {

DWORD fat_sector(const FATFS *fs, DWORD clst) {
    DWORD off = fs->fs_type == 12 ? clst + clst / 2 : clst * (fs->fs_type / 8);
    return fs->fatbase + off / kSectorSize;
}

}  // namespace

DWORD fat_run(FATFS *fs, DWORD clst) {
    // Only entries already in the window are looked at, so this never costs a sector read.
    for (;;) {
        DWORD first, last;
        if (fs->fs_type == 12) {
            first = fs->fatbase + (clst + clst / 2) / kSectorSize;
            last = fs->fatbase + (clst + clst / 2 + 1) / kSectorSize;
        } else {
            first = last = fs->fatbase + clst / (kSectorSize / (fs->fs_type / 8));
        }
        DWORD v;
        if (first != fs->winsect || last != fs->winsect || clst + 1 >= fs->n_fatent || fat_get(fs, clst, &v) != FR_OK ||
            v != clst + 1) {
            return clst;
        }
        clst++;
    }
}

namespace {

void free_count_add(FATFS *fs, int delta) {
    if (fs->free_clst <= fs->n_fatent - 2) {
        DWORD n = fs->free_clst + (DWORD)delta;
        fs->free_clst = (n <= fs->n_fatent - 2) ? n : kNone;
    }
    fs->fsi_flag |= 1;
}

}  // namespace

FRESULT chain_create(FATFS *fs, DWORD clst, DWORD *ncl) {
    FRESULT res;
    DWORD scl;
    *ncl = 0;
    if (clst == 0) {  // a new chain: start the search after the last allocation
        scl = fs->last_clst;
        if (!clust_valid(fs, scl)) {
            scl = 1;
        }
    } else {
        DWORD cs;
        if ((res = fat_get(fs, clst, &cs)) != FR_OK) {
            return res;
        }
        if (cs < 2) {
            return FR_INT_ERR;
        }
        if (cs < fs->n_fatent) {  // already linked: follow it
            *ncl = cs;
            return FR_OK;
        }
        if (cs < kEocMin) {  // bad-cluster mark or a value out of range inside a chain
            return FR_INT_ERR;
        }
        scl = clst;
    }
    if (fs->free_clst == 0) {
        return FR_OK;  // full
    }
    // When the next cluster's entry lies in the following FAT sector, link to it before leaving
    // this sector: otherwise the window would come back here to link and go out again.
    bool early = clst != 0 && clst + 1 < fs->n_fatent && fat_sector(fs, clst + 1) != fat_sector(fs, clst);
    if (early && (res = fat_put(fs, clst, clst + 1)) != FR_OK) {
        return res;
    }
    DWORD n = scl;
    bool found = false;
    for (;;) {
        n++;
        if (n >= fs->n_fatent) {
            n = 2;
            if (n > scl) {
                break;
            }
        }
        DWORD cs;
        if ((res = fat_get(fs, n, &cs)) != FR_OK) {
            return res;
        }
        if (cs == 0) {
            found = true;
            break;
        }
        if (n == scl) {  // came round: nothing free
            break;
        }
    }
    if (!found) {
        fs->free_clst = 0;
        return early ? fat_put(fs, clst, kEoc) : FR_OK;
    }
    if ((res = fat_put(fs, n, kEoc)) != FR_OK) {
        return res;
    }
    if (clst != 0 && !(early && n == clst + 1) && (res = fat_put(fs, clst, n)) != FR_OK) {
        return res;
    }
    fs->last_clst = n;
    free_count_add(fs, -1);
    *ncl = n;
    return FR_OK;
}

FRESULT chain_remove(FATFS *fs, DWORD clst, DWORD pclst) {
    FRESULT res;
    if (!clust_valid(fs, clst)) {
        return FR_INT_ERR;
    }
    if (pclst != 0 && (res = fat_put(fs, pclst, kEoc)) != FR_OK) {
        return res;
    }
    // Each freed entry reads 0 if met again, so a looping chain ends; the count bounds it anyway.
    for (DWORD guard = 0; guard < fs->n_fatent; guard++) {
        DWORD nxt;
        if ((res = fat_get(fs, clst, &nxt)) != FR_OK) {
            return res;
        }
        if (nxt == 0) {
            break;
        }
        if ((res = fat_put(fs, clst, 0)) != FR_OK) {
            return res;
        }
        free_count_add(fs, 1);
        if (!clust_valid(fs, nxt)) {
            break;  // end of chain (or a bad mark, which ends it too)
        }
        clst = nxt;
    }
    return FR_OK;
}

FRESULT clust_zero(FATFS *fs, DWORD clst) {
    DWORD sect = clust2sect(fs, clst);
    if (sect == 0) {
        return FR_INT_ERR;
    }
    FRESULT res = win_sync(fs);
    if (res != FR_OK) {
        return res;
    }
    memset(fs->win, 0, kSectorSize);
    fs->winsect = kNone;
    for (DWORD i = 1; i < fs->csize; i++) {
        if (disk_write(fs->drv, fs->win, sect + i, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
    }
    // The first sector stays in the window, dirty, so its caller can fill it before it goes out.
    fs->winsect = sect;
    fs->wflag = 1;
    return FR_OK;
}

// --- open-object table ---------------------------------------------------------------------

FRESULT lock_check(const FATFS *fs, DWORD sect, WORD slot, int acc) {
    bool room = false;
    for (UINT i = 0; i < _FS_LOCK; i++) {
        const FF_LOCK &l = fs->locks[i];
        if (l.sect == 0) {
            room = true;
        } else if (l.sect == sect && l.slot == slot) {
            // Readers share; a writer, a deletion or a rename needs the object to itself.
            return (acc != 0 || l.ctr == 0x100) ? FR_LOCKED : FR_OK;
        }
    }
    return (room || acc == 2) ? FR_OK : FR_TOO_MANY_OPEN_FILES;
}

WORD lock_inc(FATFS *fs, DWORD sect, WORD slot, int acc) {
    UINT i;
    for (i = 0; i < _FS_LOCK; i++) {
        if (fs->locks[i].sect == sect && fs->locks[i].slot == slot) {
            break;
        }
    }
    if (i == _FS_LOCK) {
        for (i = 0; i < _FS_LOCK && fs->locks[i].sect != 0; i++) {
        }
        if (i == _FS_LOCK) {
            return 0;
        }
        fs->locks[i].sect = sect;
        fs->locks[i].slot = slot;
        fs->locks[i].ctr = 0;
    }
    if (acc != 0 && fs->locks[i].ctr != 0) {
        return 0;
    }
    fs->locks[i].ctr = acc ? 0x100 : (WORD)(fs->locks[i].ctr + 1);
    return (WORD)(i + 1);
}

void lock_dec(FATFS *fs, WORD id) {
    if (id == 0 || id > _FS_LOCK) {
        return;
    }
    FF_LOCK &l = fs->locks[id - 1];
    if (l.ctr == 0x100 || l.ctr <= 1) {
        l.sect = 0;
        l.ctr = 0;
    } else {
        l.ctr--;
    }
}

// --- mounting ------------------------------------------------------------------------------

namespace {

bool is_pow2(DWORD v) { return v != 0 && (v & (v - 1)) == 0; }

// 0: a FAT boot sector; 1: signed sector but no FAT volume; 2: not signed; 3: disk error.
int check_boot(FATFS *fs, DWORD sect) {
    fs->wflag = 0;
    if (win_move(fs, sect) != FR_OK) {
        return 3;
    }
    const BYTE *b = fs->win;
    if (ld16(b + 510) != 0xAA55) {
        return 2;
    }
    bool jump = (b[0] == 0xEB && b[2] == 0x90) || b[0] == 0xE9 || b[0] == 0xE8;
    if (jump && ld16(b + 11) == kSectorSize && is_pow2(b[13]) && ld16(b + 14) != 0 && (b[16] == 1 || b[16] == 2)) {
        return 0;
    }
    return 1;
}

// Reads the BPB in the window (boot sector at bsect) into fs. FR_OK or FR_NO_FILESYSTEM.
FRESULT parse_bpb(FATFS *fs, DWORD bsect) {
    const BYTE *b = fs->win;
    DWORD csize = b[13];
    DWORD rsvd = ld16(b + 14);
    DWORD nfats = b[16];
    DWORD nroot = ld16(b + 17);
    DWORD tot = ld16(b + 19) ? ld16(b + 19) : ld32(b + 32);
    DWORD fsz16 = ld16(b + 22);
    DWORD fsz = fsz16 ? fsz16 : ld32(b + 36);
    if (fsz == 0 || tot == 0 || nroot % kEntriesPerSector != 0) {
        return FR_NO_FILESYSTEM;
    }
    uint64_t sysect = (uint64_t)rsvd + (uint64_t)fsz * nfats + nroot / kEntriesPerSector;
    if ((uint64_t)bsect + tot > 0xFFFFFFFFull || sysect >= tot) {
        return FR_NO_FILESYSTEM;
    }
    DWORD nclst = (tot - (DWORD)sysect) / csize;
    if (nclst == 0 || nclst > 0x0FFFFFF5) {
        return FR_NO_FILESYSTEM;
    }
    BYTE type = nclst < 4085 ? 12 : (nclst < 65525 ? 16 : 32);
    uint64_t fatbytes = type == 12 ? ((uint64_t)(nclst + 2) * 3 + 1) / 2 : (uint64_t)(nclst + 2) * (type / 8);
    if ((fatbytes + kSectorSize - 1) / kSectorSize > fsz) {
        return FR_NO_FILESYSTEM;  // FAT too small for the clusters it must describe
    }
    DWORD dirbase;
    if (type == 32) {
        if (nroot != 0 || fsz16 != 0 || ld16(b + 42) != 0) {
            return FR_NO_FILESYSTEM;
        }
        dirbase = ld32(b + 44);
        if (dirbase < 2 || dirbase >= nclst + 2) {
            return FR_NO_FILESYSTEM;
        }
    } else {
        if (nroot == 0) {
            return FR_NO_FILESYSTEM;
        }
        dirbase = bsect + rsvd + fsz * nfats;
    }
    fs->fs_type = 0;
    fs->csize = (BYTE)csize;
    fs->n_fats = (BYTE)nfats;
    fs->n_rootdir = (WORD)nroot;
    fs->n_fatent = nclst + 2;
    fs->fsize = fsz;
    fs->volbase = bsect;
    fs->fatbase = bsect + rsvd;
    fs->dirbase = dirbase;
    fs->database = bsect + (DWORD)sysect;
    fs->free_clst = kNone;
    fs->last_clst = kNone;
    fs->fsi_flag = 0;
    fs->fsi_sect = 0;
    DWORD fsi = ld16(b + 48);
    if (type == 32 && fsi >= 1 && fsi < rsvd) {
        fs->fsi_sect = bsect + fsi;
    }
    fs->fs_type = type;  // provisional; the caller completes the mount
    return FR_OK;
}

FRESULT read_fsinfo(FATFS *fs) {
    if (fs->fsi_sect == 0) {
        return FR_OK;
    }
    if (win_move(fs, fs->fsi_sect) != FR_OK) {
        return FR_DISK_ERR;
    }
    const BYTE *w = fs->win;
    if (ld32(w) == 0x41615252 && ld32(w + 484) == 0x61417272 && ld32(w + 508) == 0xAA550000) {
        DWORD fre = ld32(w + 488);
        DWORD nxt = ld32(w + 492);
        fs->free_clst = fre <= fs->n_fatent - 2 ? fre : kNone;
        fs->last_clst = clust_valid(fs, nxt) ? nxt - 1 : kNone;  // the hint names the next cluster to try
        fs->fsi_flag = 0x80;                                     // present and trusted: kept up to date
    }
    return FR_OK;
}

FRESULT vol_mount(FATFS *fs, bool write) {
    if (fs->fs_type != 0) {
        DSTATUS st = disk_status(fs->drv);
        if (!(st & STA_NOINIT)) {
            return (write && (st & STA_PROTECT)) ? FR_WRITE_PROTECTED : FR_OK;
        }
    }
    // (Re)mount: everything cached or open belongs to the previous medium.
    fs->fs_type = 0;
    fs->drv = 0;
    fs->wflag = 0;
    fs->winsect = kNone;
    memset(fs->locks, 0, sizeof fs->locks);
    DSTATUS st = disk_initialize(fs->drv);
    if (st & STA_NOINIT) {
        return FR_NOT_READY;
    }
    if (write && (st & STA_PROTECT)) {
        return FR_WRITE_PROTECTED;
    }
    DWORD bsect = 0;
    int fmt = check_boot(fs, 0);
    if (fmt == 1) {  // an MBR: the volume is in the first partition
        const BYTE *pe = fs->win + 446;
        DWORD start = ld32(pe + 8);
        if (pe[4] != 0 && start != 0) {
            bsect = start;
            fmt = check_boot(fs, bsect);
        }
    }
    if (fmt == 3) {
        return FR_DISK_ERR;
    }
    if (fmt != 0) {
        return FR_NO_FILESYSTEM;
    }
    FRESULT res = parse_bpb(fs, bsect);
    if (res != FR_OK) {
        fs->fs_type = 0;
        return res;
    }
    BYTE type = fs->fs_type;
    fs->fs_type = 0;
    if (type == 32 && (res = read_fsinfo(fs)) != FR_OK) {
        return res;
    }
    fs->cdir = 0;
    if (++g_mount_id == 0) {
        g_mount_id = 1;
    }
    fs->id = g_mount_id;
    fs->fs_type = type;
    return FR_OK;
}

}  // namespace

int drive_number(const TCHAR **path) {
    const TCHAR *p = *path;
    if (p == 0) {
        return 0;
    }
    const TCHAR *t = p;
    while ((BYTE)*t >= '!' && *t != ':') {
        t++;
    }
    if (*t != ':') {
        return 0;  // no drive prefix
    }
    if (t - p == 1 && p[0] == '0') {
        *path = t + 1;
        return 0;
    }
    return -1;
}

FRESULT vol_enter(const TCHAR **path, FATFS **rfs, bool write) {
    if (drive_number(path) != 0) {
        return FR_INVALID_DRIVE;
    }
    FATFS *fs = g_volume;
    if (fs == 0) {
        return FR_NOT_ENABLED;
    }
    if (!ff_req_grant(fs->sobj)) {
        return FR_TIMEOUT;
    }
    FRESULT res = vol_mount(fs, write);
    if (res != FR_OK) {
        ff_rel_grant(fs->sobj);
        return res;
    }
    *rfs = fs;
    return FR_OK;
}

}  // namespace fat

using namespace fat;

FRESULT f_mount(FATFS *fs, const TCHAR *path, BYTE opt) {
    const TCHAR *p = path;
    if (drive_number(&p) != 0) {
        return FR_INVALID_DRIVE;
    }
    FATFS *cfs = g_volume;
    if (cfs != 0) {
        g_volume = 0;  // never leave a work area registered whose lock is gone
        cfs->fs_type = 0;
        memset(cfs->locks, 0, sizeof cfs->locks);
        if (!ff_del_syncobj(cfs->sobj)) {
            return FR_INT_ERR;
        }
    }
    if (fs == 0) {
        return FR_OK;
    }
    memset(fs, 0, sizeof *fs);
    fs->winsect = kNone;
    if (!ff_cre_syncobj(0, &fs->sobj)) {
        return FR_INT_ERR;
    }
    g_volume = fs;
    if (opt != 1) {
        return FR_OK;
    }
    FATFS *rfs;
    FRESULT res = vol_enter(&p, &rfs, false);
    if (res == FR_OK) {
        vol_leave(rfs);
    }
    return res;
}
