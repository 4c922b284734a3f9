// FAT module, directory and name operations: opendir/readdir, stat, getfree, getcwd, chdir,
// unlink, mkdir and rename. Each entry point takes the volume lock, works through the
// internal layers (which never lock) and releases it.
#include "ff_internal.h"

using namespace fat;

namespace {

// Parent of directory cl (0 = root) through its ".." entry.
FRESULT dir_parent(FATFS *fs, DWORD cl, DWORD *parent) {
    DIR dj;
    dj.fs = fs;
    dj.sclust = cl;
    // The search name is laid out as on disk: two dots, then nine blanks.
    memset(dj.fn, ' ', 11);
    dj.fn[0] = '.';
    dj.fn[1] = '.';
    FRESULT res = dir_find(&dj);
    if (res == FR_NO_FILE) {
        return FR_INT_ERR;  // a subdirectory without ".."
    }
    // The result is 0 when the parent is the root, which is what ends the climbing loops of the
    // callers.
    if (res == FR_OK) {
        *parent = ld_clust(fs, dir_entry(&dj));
    }
    return res;
}

// Testing the first character is enough, because no ordinary 8.3 name begins with a dot.
bool is_dot_entry(const BYTE *e) { return e[0] == '.'; }

// Answers from the cached count when it is plausible; otherwise counts the zero entries of the FAT
// and caches the result.
FRESULT getfree_count(FATFS *fs, DWORD *nclst) {
    // n_fatent is the cluster count plus 2, so 1000 clusters allow a count up to 1000. The unknown
    // mark 0xFFFFFFFF fails this test and forces the scan.
    if (fs->free_clst <= fs->n_fatent - 2) {
        *nclst = fs->free_clst;
        return FR_OK;
    }
    DWORD n = 0;
    FRESULT res;
    if (fs->fs_type == 12) {
        // A 12-bit entry can straddle two sectors, so each one goes through fat_get instead of
        // being read straight from the window.
        for (DWORD c = 2; c < fs->n_fatent; c++) {
            DWORD v;
            if ((res = fat_get(fs, c, &v)) != FR_OK) {
                return res;
            }
            n += v == 0;
        }
    } else {
        // FAT16 has 2-byte entries, 256 to a sector; FAT32 has 4-byte entries, 128 to a sector.
        DWORD width = fs->fs_type / 8;
        DWORD per = kSectorSize / width;
        // Starts at 0, although clusters begin at 2, because the sector is loaded only when c is a
        // multiple of per. Entry 300 of a FAT16 volume is found in the second FAT sector at byte
        // 44 * 2 = 88.
        for (DWORD c = 0; c < fs->n_fatent; c++) {
            if (c % per == 0 && (res = win_move(fs, fs->fatbase + c / per)) != FR_OK) {
                return res;
            }
            const BYTE *p = fs->win + (c % per) * width;
            // The top four bits of a FAT32 entry are reserved and must not make a free cluster
            // look used.
            DWORD v = width == 2 ? ld16(p) : (ld32(p) & 0x0FFFFFFF);
            n += (c >= 2 && v == 0);
        }
    }
    fs->free_clst = n;
    // Marks FSInfo as needing a write; nothing is written here.
    fs->fsi_flag |= 1;
    *nclst = n;
    return FR_OK;
}

// Climbs from the current directory to the root. Each round gets the parent from "..", searches
// the parent for the entry that starts at cl, and puts "/NAME" in front of the text. For /A/B with
// len 16 the terminator is at 15, "/B" at 13 and "/A" at 11, and the last five bytes are moved to
// the start. len must be at least 1.
FRESULT getcwd_locked(FATFS *fs, TCHAR *buff, UINT len) {
    // Built from the end of the buffer towards its start, then moved down.
    UINT i = len - 1;
    buff[i] = 0;
    DWORD cl = fs->cdir;
    for (UINT guard = 0; cl != 0; guard++) {
        if (guard > 4096) {
            return FR_INT_ERR;  // ".." entries that never reach the root
        }
        DWORD pcl;
        FRESULT res = dir_parent(fs, cl, &pcl);
        if (res != FR_OK) {
            return res;
        }
        DIR dj;
        dj.fs = fs;
        dj.sclust = pcl;
        if ((res = dir_sdi(&dj, 0)) != FR_OK) {
            return res;
        }
        for (;;) {  // the entry of the parent that points at cl
            res = dir_read(&dj);
            if (res == FR_NO_FILE) {
                return FR_INT_ERR;
            }
            if (res != FR_OK) {
                return res;
            }
            const BYTE *e = dir_entry(&dj);
            if ((e[kDirAttr] & AM_DIR) && !is_dot_entry(e) && ld_clust(fs, e) == cl) {
                break;
            }
            if ((res = dir_next(&dj, false)) != FR_OK) {
                return res == FR_NO_FILE ? FR_INT_ERR : res;
            }
        }
        FILINFO fi;
        get_fileinfo(dir_entry(&dj), &fi);
        UINT n = (UINT)strlen(fi.fname);
        // Room for the name and its slash. The test also keeps the unsigned index from wrapping
        // below 0; n + 1 == i still fits and fills the buffer exactly.
        if (n + 1 > i) {
            return FR_NOT_ENOUGH_CORE;
        }
        i -= n;
        memcpy(buff + i, fi.fname, n);
        buff[--i] = '/';
        cl = pcl;
    }
    // Nothing was put in front, so the current directory is the root; "/" and its terminator need
    // two bytes.
    if (i == len - 1) {  // root
        if (len < 2) {
            return FR_NOT_ENOUGH_CORE;
        }
        buff[--i] = '/';
    }
    // Source and destination may overlap, hence memmove; the length includes the terminator.
    memmove(buff, buff + i, len - i);
    return FR_OK;
}

// The entry a delete or rename acts on: found, a real name (not "." or the root), not open, and
// its sector in the window.
FRESULT find_entry_to_change(FATFS *fs, const TCHAR *path, DIR *dj) {
    dj->fs = fs;
    FRESULT res = follow_path(dj, path);
    if (res != FR_OK) {
        return res;
    }
    // The path led to no entry of its own, as with the root, so there is nothing to remove or
    // rename.
    if (dj->fn[11] & kNsNoName) {
        return FR_INVALID_NAME;
    }
    // The slot is the entry's position in its sector: with 16 entries to a sector, index 35 is
    // slot 3. Sector and slot together identify a file in the open-object table.
    if ((res = lock_check(fs, dj->sect, (WORD)(dj->index % kEntriesPerSector), 2)) != FR_OK) {
        return res;
    }
    return win_move(fs, dj->sect);
}

// All checks come before the first change: read-only, cluster range, current directory and
// emptiness. Then the entry goes, then its cluster chain.
FRESULT unlink_locked(FATFS *fs, const TCHAR *path) {
    DIR dj;
    FRESULT res = find_entry_to_change(fs, path, &dj);
    if (res != FR_OK) {
        return res;
    }
    // Points into the shared window, so it is used up before the scan below, which can load other
    // sectors.
    const BYTE *e = dir_entry(&dj);
    if (e[kDirAttr] & AM_RDO) {
        return FR_DENIED;
    }
    DWORD dcl = ld_clust(fs, e);
    // Start cluster 0 is legal for a file without data; such a file has no chain to free.
    if (dcl != 0 && !clust_valid(fs, dcl)) {
        return FR_INT_ERR;
    }
    if (e[kDirAttr] & AM_DIR) {
        if (dcl == 0) {
            return FR_INT_ERR;  // a subdirectory cannot start at the root
        }
        // Removing it would leave cdir pointing at freed clusters.
        if (dcl == fs->cdir) {
            return FR_DENIED;
        }
        DIR sd;
        sd.fs = fs;
        sd.sclust = dcl;
        if ((res = dir_sdi(&sd, 0)) != FR_OK) {
            return res;
        }
        for (;;) {  // empty means nothing but "." and ".."
            res = dir_read(&sd);
            if (res == FR_NO_FILE) {
                break;
            }
            if (res != FR_OK) {
                return res;
            }
            if (!is_dot_entry(dir_entry(&sd))) {
                return FR_DENIED;
            }
            res = dir_next(&sd, false);
            if (res == FR_NO_FILE) {
                break;
            }
            if (res != FR_OK) {
                return res;
            }
        }
    }
    // The entry goes before the chain: a failure in between loses clusters, but no entry is left
    // naming clusters that are already free.
    if ((res = dir_remove(&dj)) != FR_OK) {
        return res;
    }
    if (dcl != 0 && (res = chain_remove(fs, dcl, 0)) != FR_OK) {
        return res;
    }
    return vol_sync(fs);
}

// Builds the new directory completely in its own cluster before registering it in the parent, so
// that the parent never names a half-made directory.
FRESULT mkdir_locked(FATFS *fs, const TCHAR *path) {
    DIR dj;
    dj.fs = fs;
    FRESULT res = follow_path(&dj, path);
    if (res == FR_OK) {
        return FR_EXIST;
    }
    // FR_NO_FILE is the wanted outcome: the parent exists and the name is free. dj then holds the
    // parent and the name that dir_register uses.
    if (res != FR_NO_FILE) {
        return res;
    }
    DWORD dcl;
    if ((res = chain_create(fs, 0, &dcl)) != FR_OK) {
        return res;
    }
    if (dcl == 0) {
        return FR_DENIED;  // volume full
    }
    DWORD tm = get_fattime();
    if ((res = clust_zero(fs, dcl)) != FR_OK) {
        return res;
    }
    BYTE *d = fs->win;  // first sector of the new directory: "." and ".."
    memset(d, ' ', 11);
    d[0] = '.';
    d[kDirAttr] = AM_DIR;
    st32(d + kDirCrtTime, tm);
    st32(d + kDirWrtTime, tm);
    // The timestamp has the date in its upper half and the time in its lower half; the access
    // field holds only a date.
    st16(d + kDirLstAccDate, (WORD)(tm >> 16));
    st_clust(fs, d, dcl);
    // The second 32-byte entry starts as a copy of the first, taking over attribute and times.
    // Only the second dot and the cluster differ.
    memcpy(d + 32, d, 32);
    d[33] = '.';
    // The parent's start cluster, 0 when the parent is the root.
    st_clust(fs, d + 32, dj.sclust);
    // The window was edited directly; without this flag the changes would be lost when another
    // sector is loaded.
    fs->wflag = 1;
    res = dir_register(&dj);
    if (res != FR_OK) {
        // The parent could not take the entry, so the cluster allocated above is given back.
        chain_remove(fs, dcl, 0);
        return res;
    }
    BYTE *e = dir_entry(&dj);
    e[kDirAttr] = AM_DIR;
    st32(e + kDirCrtTime, tm);
    st32(e + kDirWrtTime, tm);
    st16(e + kDirLstAccDate, (WORD)(tm >> 16));
    st_clust(fs, e, dcl);
    fs->wflag = 1;
    return vol_sync(fs);
}

// Writes a second entry for the same cluster chain and then removes the old one; file data is not
// moved.
FRESULT rename_locked(FATFS *fs, const TCHAR *path_old, const TCHAR *path_new) {
    DIR djo;
    FRESULT res = find_entry_to_change(fs, path_old, &djo);
    if (res != FR_OK) {
        return res;
    }
    // 21 bytes are the 32 of an entry less the 11 of the name. They are copied out because
    // resolving the new path can replace the window.
    BYTE body[21];  // everything after the name
    memcpy(body, dir_entry(&djo) + kDirAttr, sizeof body);
    bool is_dir = body[0] & AM_DIR;
    DWORD dcl = ld_clust(fs, dir_entry(&djo));
    // vol_call has dealt only with the old path, so the drive of the new one is checked here.
    if (drive_number(&path_new) != 0) {
        return FR_INVALID_DRIVE;
    }
    DIR djn;
    djn.fs = fs;
    res = follow_path(&djn, path_new);
    // An existing target is never overwritten, and giving the object's present name also ends
    // here.
    if (res == FR_OK) {
        return FR_EXIST;
    }
    if (res != FR_NO_FILE) {
        return res;
    }
    if (is_dir && djn.sclust != djo.sclust) {
        // A directory moved below itself would be cut off from the tree.
        DWORD cl = djn.sclust;
        // Climbs from the new parent to the root. Moving /A to /A/B/C starts at B, reaches A,
        // which is dcl, and is refused.
        for (UINT guard = 0; cl != 0; guard++) {
            if (cl == dcl) {
                return FR_DENIED;
            }
            if (guard > 4096) {
                return FR_INT_ERR;
            }
            if ((res = dir_parent(fs, cl, &cl)) != FR_OK) {
                return res;
            }
        }
    }
    // The new entry is made before the old one goes, so a failure in between leaves two names for
    // the object, not none.
    if ((res = dir_register(&djn)) != FR_OK) {
        return res;
    }
    BYTE *e = dir_entry(&djn);
    memcpy(e + kDirAttr, body, sizeof body);
    if (!is_dir) {
        e[kDirAttr] |= AM_ARC;
    }
    fs->wflag = 1;
    if (is_dir && dcl != 0 && djn.sclust != djo.sclust) {  // its ".." must name the new parent
        DIR sd;
        sd.fs = fs;
        sd.sclust = dcl;
        memset(sd.fn, ' ', 11);
        sd.fn[0] = '.';
        sd.fn[1] = '.';
        // On success the ".." entry is in the window and can be patched in place.
        res = dir_find(&sd);
        if (res == FR_OK) {
            st_clust(fs, dir_entry(&sd), djn.sclust);
            fs->wflag = 1;
        } else if (res != FR_NO_FILE) {
            return res;
        }
    }
    if ((res = dir_remove(&djo)) != FR_OK) {
        return res;
    }
    return vol_sync(fs);
}

FRESULT opendir_locked(FATFS *fs, DIR *dp, const TCHAR *path) {
    dp->fs = fs;
    FRESULT res = follow_path(dp, path);
    if (res == FR_OK && !(dp->fn[11] & kNsNoName)) {
        const BYTE *e = dir_entry(dp);
        if (e[kDirAttr] & AM_DIR) {
            // follow_path leaves the directory that contains the entry in sclust; reading needs
            // the start of the directory found.
            dp->sclust = ld_clust(fs, e);
        } else {
            res = FR_NO_PATH;
        }
    }
    if (res == FR_OK) {
        res = dir_sdi(dp, 0);
    }
    // A missing directory is reported as a path error, since no file was asked for.
    if (res == FR_NO_FILE) {
        res = FR_NO_PATH;
    }
    if (res == FR_OK) {
        // Ties the object to this mount. On failure fs is zeroed instead, so that dp does not pass
        // for an open directory.
        dp->id = fs->id;
    } else {
        dp->fs = 0;
    }
    return res;
}

// Returns the entry at the current position and then steps past it, so the position always stands
// on what the next call will examine.
FRESULT readdir_locked(DIR *dp, FILINFO *fno) {
    if (fno == 0) {
        return dir_sdi(dp, 0);
    }
    FRESULT res = dir_read(dp);
    if (res == FR_NO_FILE) {
        fno->fname[0] = 0;
        return FR_OK;
    }
    if (res != FR_OK) {
        return res;
    }
    // The entry is copied out before the step, which can load another sector over it.
    get_fileinfo(dir_entry(dp), fno);
    res = dir_next(dp, false);
    // Running off the end while stepping is no error for the entry just returned; the next call
    // reports the end with an empty name.
    return res == FR_NO_FILE ? FR_OK : res;
}

FRESULT stat_locked(FATFS *fs, const TCHAR *path, FILINFO *fno) {
    DIR dj;
    dj.fs = fs;
    FRESULT res = follow_path(&dj, path);
    if (res != FR_OK) {
        return res;
    }
    if (dj.fn[11] & kNsNoName) {
        return FR_INVALID_NAME;
    }
    // With a null fno the call is a plain existence test.
    if (fno != 0) {
        get_fileinfo(dir_entry(&dj), fno);
    }
    return FR_OK;
}

FRESULT chdir_locked(FATFS *fs, const TCHAR *path) {
    DIR dj;
    dj.fs = fs;
    FRESULT res = follow_path(&dj, path);
    if (res == FR_NO_FILE) {
        return FR_NO_PATH;
    }
    if (res != FR_OK) {
        return res;
    }
    // The path ended without an entry of its own, so the directory it resolved to is taken
    // directly.
    if (dj.fn[11] & kNsNoName) {
        fs->cdir = dj.sclust;
        return FR_OK;
    }
    const BYTE *e = dir_entry(&dj);
    if (!(e[kDirAttr] & AM_DIR)) {
        return FR_NO_PATH;
    }
    DWORD cl = ld_clust(fs, e);
    // 0 is accepted because it stands for the root. Any other number is checked before it becomes
    // the base of relative paths.
    if (cl != 0 && !clust_valid(fs, cl)) {
        return FR_INT_ERR;
    }
    fs->cdir = cl;
    return FR_OK;
}

}  // namespace

FRESULT f_opendir(DIR *dp, const TCHAR *path) {
    if (dp == 0) {
        return FR_INVALID_OBJECT;
    }
    // Cleared before the volume call, so that dp is also left closed when that call fails before
    // opendir_locked runs.
    dp->fs = 0;
    return vol_call(path, false, [&](FATFS *fs, const TCHAR *p) { return opendir_locked(fs, dp, p); });
}

FRESULT f_closedir(DIR *dp) {
    return obj_call(dp, [&](FATFS *) {
        // Nothing needs writing; closing only detaches the object from the volume.
        dp->fs = 0;
        return FR_OK;
    });
}

FRESULT f_readdir(DIR *dp, FILINFO *fno) {
    return obj_call(dp, [&](FATFS *) { return readdir_locked(dp, fno); });
}

FRESULT f_stat(const TCHAR *path, FILINFO *fno) {
    return vol_call(path, false, [&](FATFS *fs, const TCHAR *p) { return stat_locked(fs, p, fno); });
}

FRESULT f_getfree(const TCHAR *path, DWORD *nclst, FATFS **fatfs) {
    // A null path is treated as the empty one. Both outputs are optional, and the work area is
    // handed out even if the count then fails.
    return vol_call(path ? path : "", false, [&](FATFS *fs, const TCHAR *) {
        if (fatfs != 0) {
            *fatfs = fs;
        }
        DWORD n = 0;
        FRESULT res = getfree_count(fs, &n);
        if (res == FR_OK && nclst != 0) {
            *nclst = n;
        }
        return res;
    });
}

FRESULT f_getcwd(TCHAR *buff, UINT len) {
    // A zero length must stop here, because getcwd_locked computes len - 1.
    if (buff == 0 || len == 0) {
        return FR_NOT_ENOUGH_CORE;
    }
    FRESULT res = vol_call("", false, [&](FATFS *fs, const TCHAR *) { return getcwd_locked(fs, buff, len); });
    if (res != FR_OK) {
        // A failure can leave part of a path at the end of the buffer; the caller gets an empty
        // string instead.
        buff[0] = 0;
    }
    return res;
}

FRESULT f_chdir(const TCHAR *path) {
    return vol_call(path, false, [&](FATFS *fs, const TCHAR *p) { return chdir_locked(fs, p); });
}

FRESULT f_unlink(const TCHAR *path) {
    // The three calls that change directory entries pass true here; those that only look things up
    // pass false.
    return vol_call(path, true, [&](FATFS *fs, const TCHAR *p) { return unlink_locked(fs, p); });
}

FRESULT f_mkdir(const TCHAR *path) {
    return vol_call(path, true, [&](FATFS *fs, const TCHAR *p) { return mkdir_locked(fs, p); });
}

FRESULT f_rename(const TCHAR *path_old, const TCHAR *path_new) {
    // vol_call is given only the old path, so a null new path has to be caught here.
    if (path_new == 0) {
        return FR_INVALID_NAME;
    }
    return vol_call(path_old, true, [&](FATFS *fs, const TCHAR *p) { return rename_locked(fs, p, path_new); });
}
