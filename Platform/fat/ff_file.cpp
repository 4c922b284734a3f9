// FAT module, file objects: open/create/truncate, read, write (cluster allocation), seek,
// sync and close. Each file keeps its own sector buffer; FAT and directory sectors go through
// the volume window.
#include "ff_internal.h"

using namespace fat;

namespace {

constexpr UINT kSmallCopy = 32;  // bytes copied by a loop rather than memcpy

FRESULT buf_flush(FIL *fp) {
    if (fp->flag & kFaDirty) {
        if (disk_write(fp->fs->drv, fp->buf, fp->sect, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
        fp->flag &= (BYTE)~kFaDirty;
    }
    return FR_OK;
}

FRESULT buf_load(FIL *fp, DWORD sect, bool read) {
    if (fp->sect == sect) {
        return FR_OK;
    }
    FRESULT res = buf_flush(fp);
    if (res != FR_OK) {
        return res;
    }
    if (read && disk_read(fp->fs->drv, fp->buf, sect, 1) != RES_OK) {
        fp->sect = 0;
        return FR_DISK_ERR;
    }
    fp->sect = sect;
    return FR_OK;
}

FRESULT file_sync(FIL *fp) {
    if (!(fp->flag & kFaModified)) {
        return FR_OK;
    }
    FATFS *fs = fp->fs;
    FRESULT res = buf_flush(fp);
    if (res != FR_OK) {
        return res;
    }
    if ((res = win_move(fs, fp->dir_sect)) != FR_OK) {
        return res;
    }
    BYTE *e = fs->win + fp->dir_slot * 32;
    DWORD tm = get_fattime();
    e[kDirAttr] |= AM_ARC;
    st_clust(fs, e, fp->sclust);
    st32(e + kDirFileSize, fp->objsize);
    st32(e + kDirWrtTime, tm);
    st16(e + kDirLstAccDate, (WORD)(tm >> 16));
    fs->wflag = 1;
    if ((res = vol_sync(fs)) != FR_OK) {
        return res;
    }
    fp->flag &= (BYTE)~kFaModified;
    return FR_OK;
}

FRESULT file_seek(FIL *fp, FSIZE_t ofs) {
    FATFS *fs = fp->fs;
    bool wr = fp->flag & FA_WRITE;
    if (ofs > fp->objsize && !wr) {
        ofs = fp->objsize;
    }
    FSIZE_t ifptr = fp->fptr;
    DWORD bcs = (DWORD)fs->csize * kSectorSize;
    DWORD nsect = 0;
    FRESULT res;
    fp->fptr = 0;
    fp->run_end = 0;
    if (ofs > 0) {
        DWORD clst;
        if (ifptr > 0 && (ofs - 1) / bcs >= (ifptr - 1) / bcs) {  // forward from the current cluster
            fp->fptr = (ifptr - 1) & ~(FSIZE_t)(bcs - 1);
            ofs -= fp->fptr;
            clst = fp->clust;
        } else {
            clst = fp->sclust;
            if (clst == 0 && wr) {
                if ((res = chain_create(fs, 0, &clst)) != FR_OK) {
                    return res;
                }
                fp->sclust = clst;
            }
            fp->clust = clst;
        }
        if (clst != 0) {
            while (ofs > bcs) {
                ofs -= bcs;
                fp->fptr += bcs;
                DWORD nxt;
                if (wr) {
                    if ((res = chain_create(fs, clst, &nxt)) != FR_OK) {
                        return res;
                    }
                    if (nxt == 0) {  // volume full: stop at the end of the last cluster
                        ofs = 0;
                        break;
                    }
                } else if ((res = fat_get(fs, clst, &nxt)) != FR_OK) {
                    return res;
                }
                if (!clust_valid(fs, nxt)) {
                    return FR_INT_ERR;
                }
                clst = nxt;
                fp->clust = clst;
            }
            fp->fptr += ofs;
            if (ofs % kSectorSize) {
                nsect = clust2sect(fs, clst);
                if (nsect == 0) {
                    return FR_INT_ERR;
                }
                nsect += (ofs / kSectorSize) % fs->csize;
            }
        }
    }
    if (fp->fptr > fp->objsize) {
        fp->objsize = fp->fptr;
        fp->flag |= kFaModified;
    }
    if (nsect != 0) {
        // Mid-sector: the buffer must hold it (its old part is file data when inside the file).
        DWORD base = fp->fptr & ~(kSectorSize - 1);
        return buf_load(fp, nsect, base < fp->objsize);
    }
    return FR_OK;
}

// The cluster of fp->fptr at a cluster boundary: the first of the file at offset 0, else the
// successor of fp->clust. Open files cannot have their chain changed by anyone else (the
// open-object table sees to that), so a run of consecutive links once seen stays true. Writing
// grows the chain at its end (*cl 0: the volume is full).
FRESULT clust_next(FIL *fp, bool write, DWORD *cl) {
    FATFS *fs = fp->fs;
    if (fp->fptr == 0) {
        *cl = fp->sclust;
        return (*cl == 0 && write) ? chain_create(fs, 0, cl) : FR_OK;
    }
    if (fp->clust < fp->run_end) {
        *cl = fp->clust + 1;  // known link: no FAT access
        return FR_OK;
    }
    if (write) {
        return chain_create(fs, fp->clust, cl);
    }
    FRESULT res = fat_get(fs, fp->clust, cl);
    if (res == FR_OK && clust_valid(fs, *cl)) {
        fp->run_end = fat_run(fs, *cl);
    }
    return res;
}

// The walk shared by reading and writing, at a sector boundary of fp->fptr: moves fp->clust on
// at a cluster boundary, then gives the sector of fp->fptr and how many whole sectors of the len
// bytes still to move lie in this cluster from there (0: less than a sector, through the
// buffer). *sect 0 with FR_OK: the volume is full (writing only).
FRESULT sector_walk(FIL *fp, bool write, UINT len, DWORD *sect, UINT *whole) {
    FATFS *fs = fp->fs;
    DWORD csect = (fp->fptr / kSectorSize) & (fs->csize - 1);
    *sect = 0;
    if (csect == 0) {  // cluster boundary
        DWORD cl;
        FRESULT res = clust_next(fp, write, &cl);
        if (res != FR_OK) {
            return res;
        }
        if (cl == 0 && write) {
            return FR_OK;
        }
        if (!clust_valid(fs, cl)) {  // the chain ends before the size says
            return FR_INT_ERR;
        }
        if (write && fp->sclust == 0) {
            fp->sclust = cl;
        }
        fp->clust = cl;
    }
    DWORD first = clust2sect(fs, fp->clust);
    if (first == 0) {
        return FR_INT_ERR;
    }
    *sect = first + csect;
    UINT cc = len / kSectorSize;
    if (csect + cc > fs->csize) {
        cc = fs->csize - csect;
    }
    *whole = cc;
    return FR_OK;
}

// Why a transfer of len bytes at mem cannot start on fp (mode FA_READ or FA_WRITE); FR_OK if it can.
FRESULT transfer_check(const FIL *fp, BYTE mode, const void *mem, UINT len) {
    if (fp->err) {
        return (FRESULT)fp->err;
    }
    if (!(fp->flag & mode)) {
        return FR_DENIED;
    }
    if (mem == 0 && len > 0) {
        return FR_INVALID_PARAMETER;
    }
    return FR_OK;
}

// Whole sectors between the card and mem, the file's buffered sector kept in step: a dirty
// buffer is newer than the card (reading), a written copy makes the buffer current (writing).
FRESULT transfer_whole(FIL *fp, BYTE *mem, DWORD sect, UINT count, bool write) {
    BYTE drv = fp->fs->drv;
    if ((write ? disk_write(drv, mem, sect, count) : disk_read(drv, mem, sect, count)) != RES_OK) {
        return FR_DISK_ERR;
    }
    if (fp->sect - sect < count) {
        BYTE *copy = mem + (fp->sect - sect) * kSectorSize;
        if (write) {
            memcpy(fp->buf, copy, kSectorSize);
            fp->flag &= (BYTE)~kFaDirty;
        } else if (fp->flag & kFaDirty) {
            memcpy(copy, fp->buf, kSectorSize);
        }
    }
    return FR_OK;
}

// The loop of f_read and f_write: len bytes between mem and the file at fp->fptr, whole sectors
// straight to or from mem, the rest through the file's buffer. mem is only read when writing.
// Writing stops early, without an error, when the volume is full.
FRESULT file_transfer(FIL *fp, BYTE *mem, UINT len, UINT *done, bool write) {
    FRESULT res = FR_OK;
    while (len > 0) {
        UINT off = fp->fptr % kSectorSize;
        UINT whole = 0;
        if (off == 0) {
            DWORD sect;
            if ((res = sector_walk(fp, write, len, &sect, &whole)) != FR_OK || sect == 0) {
                break;
            }
            if (whole > 0) {
                if ((res = transfer_whole(fp, mem, sect, whole, write)) != FR_OK) {
                    break;
                }
            } else if ((res = buf_load(fp, sect, !write || fp->fptr < fp->objsize)) != FR_OK) {
                // (A sector wholly past the end of the file holds no data worth reading.)
                break;
            }
        }
        UINT n = whole * kSectorSize;
        if (whole == 0) {
            n = kSectorSize - off;
            if (n > len) {
                n = len;
            }
            if (write) {
                memcpy(fp->buf + off, mem, n);
                fp->flag |= kFaDirty;
            } else {
                memcpy(mem, fp->buf + off, n);
            }
        }
        mem += n;
        fp->fptr += n;
        *done += n;
        len -= n;
        if (write) {
            fp->flag |= kFaModified;
            if (fp->fptr > fp->objsize) {
                fp->objsize = fp->fptr;
            }
        }
    }
    if (res != FR_OK) {
        fp->err = (BYTE)res;
    }
    return res;
}

// A few bytes at a time are the common case (a logger's records): within the sector the buffer
// holds (fp->fptr not on a sector boundary), a byte loop beats the library's memcpy.
inline bool in_buffer(const FIL *fp, UINT len) {
    UINT off = fp->fptr % kSectorSize;
    return off != 0 && len <= kSmallCopy && off + len <= kSectorSize;
}

typedef uint16_t __attribute__((may_alias)) Half;  // two bytes of any buffer

// Out of line: inlined, it makes f_read and f_write save more registers than it saves cycles.
[[gnu::noinline]] void copy_small(BYTE *to, const BYTE *from, UINT n) {
    if (((reinterpret_cast<uintptr_t>(to) | reinterpret_cast<uintptr_t>(from)) & 1) == 0) {
        for (; n >= 2; n -= 2) {  // both even: a halfword a round
            *reinterpret_cast<Half *>(to) = *reinterpret_cast<const Half *>(from);
            to += 2;
            from += 2;
        }
    }
    if (n == 0) {
        return;
    }
    do {  // one block per byte
        *to++ = *from++;
    } while (--n != 0);
}

FRESULT read_locked(FIL *fp, BYTE *out, UINT btr, UINT *br) {
    FRESULT res = transfer_check(fp, FA_READ, out, btr);
    if (res != FR_OK) {
        return res;
    }
    FSIZE_t remain = fp->objsize - fp->fptr;
    if (btr > remain) {
        btr = (UINT)remain;
    }
    if (in_buffer(fp, btr)) {
        copy_small(out, fp->buf + fp->fptr % kSectorSize, btr);
        fp->fptr += btr;
        *br = btr;
        return FR_OK;
    }
    return file_transfer(fp, out, btr, br, false);
}

FRESULT write_locked(FIL *fp, const BYTE *in, UINT btw, UINT *bw) {
    FRESULT res = transfer_check(fp, FA_WRITE, in, btw);
    if (res != FR_OK) {
        return res;
    }
    if (disk_status(fp->fs->drv) & STA_PROTECT) {
        return FR_WRITE_PROTECTED;
    }
    if ((FSIZE_t)(fp->fptr + btw) < fp->fptr) {
        btw = (UINT)(0xFFFFFFFFu - fp->fptr);  // files end below 4 GiB
    }
    if (in_buffer(fp, btw)) {
        copy_small(fp->buf + fp->fptr % kSectorSize, in, btw);
        fp->flag |= kFaDirty | kFaModified;
        fp->fptr += btw;
        if (fp->fptr > fp->objsize) {
            fp->objsize = fp->fptr;
        }
        *bw = btw;
        return FR_OK;
    }
    return file_transfer(fp, (BYTE *)in, btw, bw, true);  // in is only read
}

// The entry the lookup found (res its result), into the window: *e points at it.
FRESULT entry_in_window(FATFS *fs, DIR *dj, FRESULT res, BYTE **e) {
    if (res != FR_OK) {
        return res;
    }
    if ((res = win_move(fs, dj->sect)) != FR_OK) {
        return res;
    }
    *e = dir_entry(dj);
    return FR_OK;
}

FRESULT open_locked(FATFS *fs, FIL *fp, const TCHAR *path, BYTE mode) {
    bool wr = (mode & (FA_WRITE | FA_CREATE_ALWAYS | FA_CREATE_NEW | FA_OPEN_ALWAYS)) != 0;
    DIR dj;
    dj.fs = fs;
    FRESULT res = follow_path(&dj, path);
    if (res == FR_OK && (dj.fn[11] & kNsNoName)) {
        return FR_INVALID_NAME;
    }
    if (res == FR_OK) {
        res = lock_check(fs, dj.sect, (WORD)(dj.index % kEntriesPerSector), wr ? 1 : 0);
    }
    BYTE *e;
    if (mode & (FA_CREATE_ALWAYS | FA_OPEN_ALWAYS | FA_CREATE_NEW)) {
        if (res == FR_NO_FILE) {
            // Only create what can then be opened.
            res = lock_check(fs, kNone, 0, 1);  // a free slot in the table?
            if (res == FR_OK) {
                res = dir_register(&dj);
            }
            if (res != FR_OK) {
                return res;
            }
            e = dir_entry(&dj);
            DWORD tm = get_fattime();
            e[kDirAttr] = AM_ARC;
            st32(e + kDirCrtTime, tm);
            st32(e + kDirWrtTime, tm);
            st16(e + kDirLstAccDate, (WORD)(tm >> 16));
            fs->wflag = 1;
            mode |= kFaModified;
        } else {
            if ((res = entry_in_window(fs, &dj, res, &e)) != FR_OK) {
                return res;
            }
            if (e[kDirAttr] & (AM_RDO | AM_DIR)) {
                return FR_DENIED;
            }
            if (mode & FA_CREATE_NEW) {
                return FR_EXIST;
            }
            if (mode & FA_CREATE_ALWAYS) {  // truncate
                DWORD cl = ld_clust(fs, e);
                DWORD tm = get_fattime();
                e[kDirAttr] = AM_ARC;
                st_clust(fs, e, 0);
                st32(e + kDirFileSize, 0);
                st32(e + kDirCrtTime, tm);
                st32(e + kDirWrtTime, tm);
                fs->wflag = 1;
                if (cl != 0) {
                    if ((res = chain_remove(fs, cl, 0)) != FR_OK) {
                        return res;
                    }
                    fs->last_clst = cl - 1;  // reuse the freed space first
                }
                mode |= kFaModified;
            }
        }
    } else {
        if ((res = entry_in_window(fs, &dj, res, &e)) != FR_OK) {
            return res;
        }
        if (e[kDirAttr] & AM_DIR) {
            return FR_NO_FILE;
        }
        if ((mode & FA_WRITE) && (e[kDirAttr] & AM_RDO)) {
            return FR_DENIED;
        }
    }
    // Creating or truncating may have moved the window.
    if ((res = entry_in_window(fs, &dj, FR_OK, &e)) != FR_OK) {
        return res;
    }
    fp->fs = fs;
    fp->id = fs->id;
    fp->flag = mode;
    fp->err = 0;
    fp->sclust = ld_clust(fs, e);
    fp->objsize = ld32(e + kDirFileSize);
    fp->fptr = 0;
    fp->clust = 0;
    fp->run_end = 0;
    fp->sect = 0;
    fp->dir_sect = dj.sect;
    fp->dir_slot = (WORD)(dj.index % kEntriesPerSector);
    fp->lockid = lock_inc(fs, fp->dir_sect, fp->dir_slot, wr ? 1 : 0);
    if (fp->lockid == 0) {
        fp->fs = 0;
        return FR_INT_ERR;
    }
    if ((mode & FA_OPEN_APPEND) == FA_OPEN_APPEND && fp->objsize > 0) {
        if ((res = file_seek(fp, fp->objsize)) != FR_OK) {
            lock_dec(fs, fp->lockid);
            fp->fs = 0;
            return res;
        }
    }
    return FR_OK;
}

}  // namespace

FRESULT f_open(FIL *fp, const TCHAR *path, BYTE mode) {
    if (fp == 0) {
        return FR_INVALID_OBJECT;
    }
    fp->fs = 0;
    mode &= FA_READ | FA_WRITE | FA_CREATE_ALWAYS | FA_CREATE_NEW | FA_OPEN_ALWAYS | FA_OPEN_APPEND;
    bool wr = (mode & (FA_WRITE | FA_CREATE_ALWAYS | FA_CREATE_NEW | FA_OPEN_ALWAYS)) != 0;
    return vol_call(path, wr, [&](FATFS *fs, const TCHAR *p) {
        FRESULT res = open_locked(fs, fp, p, mode);
        if (res != FR_OK) {
            fp->fs = 0;
        }
        return res;
    });
}

FRESULT f_read(FIL *fp, void *buff, UINT btr, UINT *br) {
    UINT dummy;
    if (br == 0) {
        br = &dummy;
    }
    *br = 0;
    return obj_call(fp, [&](FATFS *) { return read_locked(fp, (BYTE *)buff, btr, br); });
}

FRESULT f_write(FIL *fp, const void *buff, UINT btw, UINT *bw) {
    UINT dummy;
    if (bw == 0) {
        bw = &dummy;
    }
    *bw = 0;
    return obj_call(fp, [&](FATFS *) { return write_locked(fp, (const BYTE *)buff, btw, bw); });
}

FRESULT f_lseek(FIL *fp, FSIZE_t ofs) {
    return obj_call(fp, [&](FATFS *) {
        FRESULT res = fp->err ? (FRESULT)fp->err : file_seek(fp, ofs);
        if (res != FR_OK) {
            fp->err = (BYTE)res;
        }
        return res;
    });
}

FRESULT f_truncate(FIL *fp) {
    return obj_call(fp, [&](FATFS *fs) {
        if (fp->err) {
            return (FRESULT)fp->err;
        }
        if (!(fp->flag & FA_WRITE)) {
            return FR_DENIED;
        }
        if (fp->fptr >= fp->objsize) {
            return FR_OK;
        }
        FRESULT res = FR_OK;
        fp->run_end = 0;
        if (fp->fptr == 0) {
            if (fp->sclust != 0) {
                res = chain_remove(fs, fp->sclust, 0);
            }
            fp->sclust = 0;
        } else {
            DWORD nxt;
            res = fat_get(fs, fp->clust, &nxt);
            if (res == FR_OK && clust_valid(fs, nxt)) {
                res = chain_remove(fs, nxt, fp->clust);
            }
        }
        fp->objsize = fp->fptr;
        fp->flag |= kFaModified;
        if (res != FR_OK) {
            fp->err = (BYTE)res;
        }
        return res;
    });
}

FRESULT f_sync(FIL *fp) {
    return obj_call(fp, [&](FATFS *) { return file_sync(fp); });
}

FRESULT f_close(FIL *fp) {
    return obj_call(fp, [&](FATFS *fs) {
        FRESULT res = fp->err ? (FRESULT)fp->err : file_sync(fp);
        // The entry is released even after a failed flush, so the file can be opened again.
        lock_dec(fs, fp->lockid);
        fp->fs = 0;
        return res;
    });
}
