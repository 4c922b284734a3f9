// FAT module, directory layer: entry cursor over the fixed root area or a cluster chain,
// 8.3 name parsing (code page 437 upper case), search, creation, deletion and path walking.
// Follows Microsoft's FAT32 file system document (directory entries).
#include "ff_internal.h"

namespace fat {

namespace {

// Code page 437 letters with an upper-case partner in the same page.
BYTE cp437_upper(BYTE c) {
    if (c >= 'a' && c <= 'z') {
        return (BYTE)(c - 0x20);
    }
    switch (c) {
    case 0x81: return 0x9A;  // u umlaut
    case 0x82: return 0x90;  // e acute
    case 0x84: return 0x8E;  // a umlaut
    case 0x86: return 0x8F;  // a ring
    case 0x87: return 0x80;  // c cedilla
    case 0x91: return 0x92;  // ae
    case 0x94: return 0x99;  // o umlaut
    case 0xA4: return 0xA5;  // n tilde
    default: return c;
    }
}

bool is_sep(TCHAR c) { return c == '/' || c == '\\'; }

// The dot and the two separators are missing from the list because create_name deals with them
// before it asks.
bool forbidden(BYTE c) { return c < 0x20 || c == 0x7F || strchr("\"*+,:;<=>?[]|", c) != 0 || c == ' '; }

// Takes one segment of the path into dp->fn. FR_OK or FR_INVALID_NAME.
FRESULT create_name(DIR *dp, const TCHAR **path) {
    const TCHAR *p = *path;
    BYTE *fn = dp->fn;
    // fn holds 11 blank-padded name bytes without the dot, then a flag byte in fn[11]:
    // "readme.txt" becomes "README  TXT".
    memset(fn, ' ', 11);
    fn[11] = 0;
    UINT n = 0;
    while (p[n] != 0 && !is_sep(p[n])) {
        n++;
    }
    // Runs of separators count as one, and trailing ones are swallowed here, so "log/" still marks
    // LOG as the last segment.
    const TCHAR *next = p + n;
    while (is_sep(*next)) {
        next++;
    }
    BYTE flags = *next == 0 ? kNsLast : 0;
    if ((n == 1 && p[0] == '.') || (n == 2 && p[0] == '.' && p[1] == '.')) {
        fn[0] = '.';
        if (n == 2) {
            fn[1] = '.';
        }
        fn[11] = (BYTE)(flags | kNsDot);
        *path = next;
        return FR_OK;
    }
    // pos is the place in fn, limit the end of the current field, i the characters stored. For
    // "ab.c" the dot moves pos from 2 to 8, so C lands in fn[8]. A ninth base character or a
    // fourth extension character is refused, not cut off.
    UINT i = 0, limit = 8, pos = 0;
    bool ext = false;
    for (UINT k = 0; k < n; k++) {
        BYTE c = (BYTE)p[k];
        if (c == '.') {
            if (ext || i == 0) {
                return FR_INVALID_NAME;  // second dot, or no base name
            }
            ext = true;
            pos = 8;
            limit = 11;
            continue;
        }
        if (forbidden(c) || pos >= limit) {
            return FR_INVALID_NAME;
        }
        fn[pos++] = cp437_upper(c);
        i++;
    }
    // Blanks are refused above, so a blank first byte can only mean an empty segment.
    if (fn[0] == ' ') {
        return FR_INVALID_NAME;
    }
    // Stored as it is, the byte would make dir_read skip the entry and dir_register reuse its
    // slot. get_fileinfo reverses the swap.
    if (fn[0] == kDeleted) {
        fn[0] = 0x05;  // a real first byte 0xE5 is stored as 0x05
    }
    fn[11] = flags;
    *path = next;
    return FR_OK;
}

// Returns 0 for the fixed root area, which has no cluster chain; dir_sdi relies on that to tell
// the two layouts apart.
DWORD root_clust(const FATFS *fs) { return fs->fs_type == 32 ? fs->dirbase : 0; }

// Rotates the sum right by one bit before adding each name byte, modulo 256. For a name starting
// "AB": 0x41 after the A, then 0x80 + 0x20 + 0x42 = 0xE2.
BYTE sfn_sum(const BYTE *name) {
    BYTE sum = 0;
    for (UINT i = 0; i < 11; i++) {
        sum = (BYTE)(((sum & 1) << 7) + (sum >> 1) + name[i]);
    }
    return sum;
}

// Tracks the run of long-name parts in front of a short entry so a deletion can take them too.
struct LfnRun {
    DWORD start = kNone;
    BYTE sum = 0;
    BYTE next_ord = 0;

    // Parts lie on disk highest ordinal first, the first one flagged 0x40. A three-part name reads
    // 0x43, 0x02, 0x01 and takes next_ord through 2, 1, 0.
    void see(const BYTE *e, DWORD idx) {
        if ((e[kDirAttr] & AM_MASK) == AM_LFN && e[0] != kDeleted) {
            BYTE ord = e[0];
            if (ord & 0x40) {
                start = idx;
                sum = e[13];
                next_ord = (BYTE)((ord & 0x3F) - 1);
            } else if (start != kNone && ord == next_ord && e[13] == sum && next_ord != 0) {
                next_ord--;
            } else {
                start = kNone;
            }
            return;
        }
        start = kNone;
    }
    // The run belongs to e only if it counted down to 0 and its checksum fits the short name.
    // Otherwise kNone is returned, and a deletion takes the short entry alone.
    DWORD owner_start(const BYTE *e) const {
        return (start != kNone && next_ord == 0 && sfn_sum(e) == sum) ? start : kNone;
    }
};

}  // namespace

// Cluster 0 stands for the root on every FAT type, and dir_sdi turns it back into the real start
// through root_clust.
DWORD ld_clust(const FATFS *fs, const BYTE *dir) {
    DWORD cl = ld16(dir + kDirClusLo);
    if (fs->fs_type == 32) {
        cl |= (DWORD)ld16(dir + kDirClusHi) << 16;
        if (cl == fs->dirbase) {
            cl = 0;  // the root, however it is written
        }
    }
    return cl;
}

// Changes only the bytes of the entry; the caller sets wflag so that the window gets written.
void st_clust(const FATFS *fs, BYTE *dir, DWORD cl) {
    st16(dir + kDirClusLo, (WORD)cl);
    st16(dir + kDirClusHi, fs->fs_type == 32 ? (WORD)(cl >> 16) : 0);
}

// Walks the chain from its start for any idx, without loading the sector. With 16 entries per
// sector and 4 sectors per cluster, index 100 follows one link (100 / 64) and lands in sector 2 of
// that cluster (36 / 16).
FRESULT dir_sdi(DIR *dp, DWORD idx) {
    FATFS *fs = dp->fs;
    dp->index = idx;
    if (idx >= kMaxDirEntries) {
        return FR_INT_ERR;
    }
    DWORD cl = dp->sclust ? dp->sclust : root_clust(fs);
    if (cl == 0) {  // fixed root area of FAT12/16
        if (idx >= fs->n_rootdir) {
            return FR_INT_ERR;
        }
        dp->clust = 0;
        dp->sect = fs->dirbase + idx / kEntriesPerSector;
        return FR_OK;
    }
    DWORD per_clust = fs->csize * kEntriesPerSector;
    for (DWORD n = idx / per_clust; n > 0; n--) {
        DWORD nxt;
        FRESULT res = fat_get(fs, cl, &nxt);
        if (res != FR_OK) {
            return res;
        }
        if (!clust_valid(fs, nxt)) {
            return FR_INT_ERR;
        }
        cl = nxt;
    }
    dp->clust = cl;
    dp->sect = clust2sect(fs, cl);
    if (dp->sect == 0) {
        return FR_INT_ERR;
    }
    dp->sect += (idx % per_clust) / kEntriesPerSector;
    return FR_OK;
}

// Steps to the next entry; stretch lets a cluster chain grow instead of ending. A sect of 0 marks
// a cursor that has run off the end, and further calls then return FR_NO_FILE at once.
FRESULT dir_next(DIR *dp, bool stretch) {
    FATFS *fs = dp->fs;
    DWORD idx = dp->index + 1;
    if (dp->sect == 0) {
        return FR_NO_FILE;
    }
    if (idx >= kMaxDirEntries) {
        dp->sect = 0;
        return stretch ? FR_DENIED : FR_NO_FILE;
    }
    if (idx % kEntriesPerSector == 0) {
        if (dp->clust == 0) {  // fixed root: no growth
            if (idx >= fs->n_rootdir) {
                dp->sect = 0;
                return stretch ? FR_DENIED : FR_NO_FILE;
            }
            dp->sect++;
        } else if ((idx / kEntriesPerSector) % fs->csize == 0) {  // next cluster
            DWORD nxt;
            FRESULT res = fat_get(fs, dp->clust, &nxt);
            if (res != FR_OK) {
                return res;
            }
            if (nxt >= kEocMin) {
                if (!stretch) {
                    dp->sect = 0;
                    return FR_NO_FILE;
                }
                if ((res = chain_create(fs, dp->clust, &nxt)) != FR_OK) {
                    return res;
                }
                if (nxt == 0) {
                    return FR_DENIED;  // volume full
                }
                // A zero first byte is the end mark, so the new cluster must be cleared before
                // use, or its old contents would be read as entries.
                if ((res = clust_zero(fs, nxt)) != FR_OK) {
                    return res;
                }
            } else if (!clust_valid(fs, nxt)) {
                return FR_INT_ERR;
            }
            dp->clust = nxt;
            dp->sect = clust2sect(fs, nxt);
        } else {
            dp->sect++;
        }
    }
    // The index moves only once the step has succeeded.
    dp->index = idx;
    return FR_OK;
}

// Points into the shared volume window, so dp->sect must be loaded first, and the pointer is stale
// once the window moves to another sector.
BYTE *dir_entry(DIR *dp) { return dp->fs->win + (dp->index % kEntriesPerSector) * 32; }

// Stops on the first live short entry at or after the cursor, with its sector in the window. The
// cursor stays on it, so the caller must call dir_next before reading again.
FRESULT dir_read(DIR *dp) {
    FATFS *fs = dp->fs;
    LfnRun run;
    FRESULT res = FR_NO_FILE;
    while (dp->sect != 0) {
        if ((res = win_move(fs, dp->sect)) != FR_OK) {
            return res;
        }
        BYTE *e = dir_entry(dp);
        BYTE c = e[0];
        if (c == 0) {  // end mark
            dp->sect = 0;
            return FR_NO_FILE;
        }
        BYTE a = e[kDirAttr] & AM_MASK;
        if (c != kDeleted && a != AM_LFN && !(a & AM_VOL)) {
            // run starts empty on each call, so long-name parts before the starting position are
            // not seen.
            dp->lfn_index = run.owner_start(e);
            return FR_OK;
        }
        run.see(e, dp->index);
        if ((res = dir_next(dp, false)) != FR_OK) {
            return res;
        }
    }
    return FR_NO_FILE;
}

// Compares short names only. create_name has already upper-cased and padded fn, so one 11-byte
// comparison is enough.
FRESULT dir_find(DIR *dp) {
    FRESULT res = dir_sdi(dp, 0);
    if (res != FR_OK) {
        return res;
    }
    for (;;) {
        if ((res = dir_read(dp)) != FR_OK) {
            return res;
        }
        if (memcmp(dir_entry(dp), dp->fn, 11) == 0) {
            return FR_OK;
        }
        if ((res = dir_next(dp, false)) != FR_OK) {
            return res;
        }
    }
}

// Takes the first free slot for the name in dp->fn. It rewinds first because a failed dir_find
// leaves the cursor at the end of the directory.
FRESULT dir_register(DIR *dp) {
    FATFS *fs = dp->fs;
    FRESULT res = dir_sdi(dp, 0);
    if (res != FR_OK) {
        return res;
    }
    for (;;) {
        if ((res = win_move(fs, dp->sect)) != FR_OK) {
            return res;
        }
        BYTE c = dir_entry(dp)[0];
        if (c == 0 || c == kDeleted) {
            break;
        }
        if ((res = dir_next(dp, true)) != FR_OK) {
            return res == FR_NO_FILE ? FR_DENIED : res;
        }
    }
    if ((res = win_move(fs, dp->sect)) != FR_OK) {
        return res;
    }
    // Attributes, cluster and size start at zero; the caller fills in the rest while the entry is
    // still in the window.
    BYTE *e = dir_entry(dp);
    memset(e, 0, 32);
    memcpy(e, dp->fn, 11);
    fs->wflag = 1;
    return FR_OK;
}

// Needs the cursor as dir_find left it. With lfn_index 5 and index 7, entries 5, 6 and 7 are
// marked. The file's clusters are not freed here.
FRESULT dir_remove(DIR *dp) {
    FATFS *fs = dp->fs;
    DWORD last = dp->index;
    DWORD first = (dp->lfn_index != kNone && dp->lfn_index < last) ? dp->lfn_index : last;
    FRESULT res = dir_sdi(dp, first);
    while (res == FR_OK) {
        if ((res = win_move(fs, dp->sect)) != FR_OK) {
            break;
        }
        dir_entry(dp)[0] = kDeleted;
        fs->wflag = 1;
        if (dp->index >= last) {
            break;
        }
        res = dir_next(dp, false);
    }
    // Running out of directory before reaching last means that the chain contradicts the cursor,
    // hence an internal error.
    return res == FR_NO_FILE ? FR_INT_ERR : res;
}

// On FR_OK the cursor is on the last segment's entry, or fn[11] has kNsNoName when the path names
// a directory without an entry to point at. FR_NO_FILE means that only the last segment is
// missing, with sclust and fn ready for dir_register; a gap earlier gives FR_NO_PATH.
FRESULT follow_path(DIR *dp, const TCHAR *path) {
    FATFS *fs = dp->fs;
    if (is_sep(*path)) {
        dp->sclust = 0;
    } else {
        dp->sclust = fs->cdir;
    }
    while (is_sep(*path)) {
        path++;
    }
    dp->lfn_index = kNone;
    if (*path == 0) {  // the start directory itself
        dp->fn[11] = kNsNoName;
        return dir_sdi(dp, 0);
    }
    for (;;) {
        FRESULT res = create_name(dp, &path);
        if (res != FR_OK) {
            return res;
        }
        BYTE ns = dp->fn[11];
        if (ns & kNsDot) {
            // In the root ".." stays where it is, since the root has no such entry to find.
            if (dp->fn[1] == '.' && dp->sclust != 0) {  // up one level through the ".." entry
                if ((res = dir_find(dp)) != FR_OK) {
                    return res == FR_NO_FILE ? FR_NO_PATH : res;
                }
                dp->sclust = ld_clust(fs, dir_entry(dp));
            }
            if (ns & kNsLast) {
                dp->fn[11] = (BYTE)(ns | kNsNoName);
                return dir_sdi(dp, 0);
            }
            continue;
        }
        res = dir_find(dp);
        if (res == FR_NO_FILE && !(ns & kNsLast)) {
            return FR_NO_PATH;
        }
        if (res != FR_OK || (ns & kNsLast)) {
            return res;
        }
        const BYTE *e = dir_entry(dp);
        if (!(e[kDirAttr] & AM_DIR)) {
            return FR_NO_PATH;
        }
        dp->sclust = ld_clust(fs, e);
    }
}

// Rebuilds the dotted name, at most 8 + 1 + 3 characters and the closing zero. The dot appears
// only if there is an extension.
void get_fileinfo(const BYTE *dir, FILINFO *fno) {
    UINT j = 0;
    for (UINT i = 0; i < 8; i++) {
        BYTE c = dir[i];
        if (c != ' ') {
            fno->fname[j++] = (TCHAR)((i == 0 && c == 0x05) ? kDeleted : c);
        }
    }
    if (dir[8] != ' ') {
        fno->fname[j++] = '.';
        for (UINT i = 8; i < 11; i++) {
            if (dir[i] != ' ') {
                fno->fname[j++] = (TCHAR)dir[i];
            }
        }
    }
    fno->fname[j] = 0;
    fno->fattrib = dir[kDirAttr] & AM_MASK;
    fno->fsize = ld32(dir + kDirFileSize);
    fno->ftime = ld16(dir + kDirWrtTime);
    // The date is the upper half of the 32-bit stamp that is written at kDirWrtTime.
    fno->fdate = ld16(dir + kDirWrtTime + 2);
}

}  // namespace fat
