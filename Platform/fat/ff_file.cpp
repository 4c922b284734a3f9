// FAT module, file objects: open/create/truncate, read, write (cluster allocation), seek,
// sync and close. Each file keeps its own sector buffer; FAT and directory sectors go through
// the volume window.
#include "ff_internal.h"

using namespace fat;

namespace {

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

// Successor of fp->clust. Open files cannot have their chain changed by anyone else (the
// open-object table sees to that), so a run of consecutive links once seen stays true.
FRESULT next_clust(FIL *fp, DWORD *cl) {
  if (fp->clust < fp->run_end) {
    *cl = fp->clust + 1;
    return FR_OK;
  }
  FRESULT res = fat_get(fp->fs, fp->clust, cl);
  if (res == FR_OK && clust_valid(fp->fs, *cl)) {
    fp->run_end = fat_run(fp->fs, *cl);
  }
  return res;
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
    if (ifptr > 0 && (ofs - 1) / bcs >= (ifptr - 1) / bcs) { // forward from the current cluster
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
          if (nxt == 0) { // volume full: stop at the end of the last cluster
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
      res = lock_check(fs, kNone, 0, 1); // a free slot in the table?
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
      if (res != FR_OK) {
        return res;
      }
      if ((res = win_move(fs, dj.sect)) != FR_OK) {
        return res;
      }
      e = dir_entry(&dj);
      if (e[kDirAttr] & (AM_RDO | AM_DIR)) {
        return FR_DENIED;
      }
      if (mode & FA_CREATE_NEW) {
        return FR_EXIST;
      }
      if (mode & FA_CREATE_ALWAYS) { // truncate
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
          fs->last_clst = cl - 1; // reuse the freed space first
        }
        mode |= kFaModified;
      }
    }
  } else {
    if (res != FR_OK) {
      return res;
    }
    if ((res = win_move(fs, dj.sect)) != FR_OK) {
      return res;
    }
    e = dir_entry(&dj);
    if (e[kDirAttr] & AM_DIR) {
      return FR_NO_FILE;
    }
    if ((mode & FA_WRITE) && (e[kDirAttr] & AM_RDO)) {
      return FR_DENIED;
    }
  }
  if ((res = win_move(fs, dj.sect)) != FR_OK) {
    return res;
  }
  e = dir_entry(&dj);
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

} // namespace

FRESULT f_open(FIL *fp, const TCHAR *path, BYTE mode) {
  if (fp == 0) {
    return FR_INVALID_OBJECT;
  }
  fp->fs = 0;
  if (path == 0) {
    return FR_INVALID_NAME;
  }
  mode &= FA_READ | FA_WRITE | FA_CREATE_ALWAYS | FA_CREATE_NEW | FA_OPEN_ALWAYS | FA_OPEN_APPEND;
  bool wr = (mode & (FA_WRITE | FA_CREATE_ALWAYS | FA_CREATE_NEW | FA_OPEN_ALWAYS)) != 0;
  FATFS *fs;
  FRESULT res = vol_enter(&path, &fs, wr);
  if (res != FR_OK) {
    return res;
  }
  res = open_locked(fs, fp, path, mode);
  if (res != FR_OK) {
    fp->fs = 0;
  }
  vol_leave(fs);
  return res;
}

FRESULT f_read(FIL *fp, void *buff, UINT btr, UINT *br) {
  UINT dummy;
  if (br == 0) {
    br = &dummy;
  }
  *br = 0;
  if (fp == 0) {
    return FR_INVALID_OBJECT;
  }
  FATFS *fs = fp->fs;
  FRESULT res = obj_enter(fs, fp->id);
  if (res != FR_OK) {
    return res;
  }
  BYTE *out = (BYTE *)buff;
  if (fp->err) {
    res = (FRESULT)fp->err;
  } else if (!(fp->flag & FA_READ)) {
    res = FR_DENIED;
  } else if (out == 0 && btr > 0) {
    res = FR_INVALID_PARAMETER;
  }
  FSIZE_t remain = fp->objsize - fp->fptr;
  if (btr > remain) {
    btr = (UINT)remain;
  }
  while (res == FR_OK && btr > 0) {
    UINT off = fp->fptr % kSectorSize;
    if (off == 0) { // sector boundary
      DWORD csect = (fp->fptr / kSectorSize) & (fs->csize - 1);
      if (csect == 0) { // cluster boundary
        DWORD cl;
        if (fp->fptr == 0) {
          cl = fp->sclust;
        } else if ((res = next_clust(fp, &cl)) != FR_OK) {
          break;
        }
        if (!clust_valid(fs, cl)) { // the chain ends before the size says
          res = FR_INT_ERR;
          break;
        }
        fp->clust = cl;
      }
      DWORD sect = clust2sect(fs, fp->clust);
      if (sect == 0) {
        res = FR_INT_ERR;
        break;
      }
      sect += csect;
      UINT cc = btr / kSectorSize;
      if (cc > 0) { // whole sectors straight into the caller's buffer
        if (csect + cc > fs->csize) {
          cc = fs->csize - csect;
        }
        if (disk_read(fs->drv, out, sect, cc) != RES_OK) {
          res = FR_DISK_ERR;
          break;
        }
        if ((fp->flag & kFaDirty) && fp->sect - sect < cc) {
          memcpy(out + (fp->sect - sect) * kSectorSize, fp->buf, kSectorSize);
        }
        UINT n = cc * kSectorSize;
        out += n;
        fp->fptr += n;
        *br += n;
        btr -= n;
        continue;
      }
      if ((res = buf_load(fp, sect, true)) != FR_OK) {
        break;
      }
    }
    UINT n = kSectorSize - off;
    if (n > btr) {
      n = btr;
    }
    memcpy(out, fp->buf + off, n);
    out += n;
    fp->fptr += n;
    *br += n;
    btr -= n;
  }
  if (res != FR_OK && res != FR_DENIED && res != FR_INVALID_PARAMETER) {
    fp->err = (BYTE)res;
  }
  vol_leave(fs);
  return res;
}

FRESULT f_write(FIL *fp, const void *buff, UINT btw, UINT *bw) {
  UINT dummy;
  if (bw == 0) {
    bw = &dummy;
  }
  *bw = 0;
  if (fp == 0) {
    return FR_INVALID_OBJECT;
  }
  FATFS *fs = fp->fs;
  FRESULT res = obj_enter(fs, fp->id);
  if (res != FR_OK) {
    return res;
  }
  const BYTE *in = (const BYTE *)buff;
  if (fp->err) {
    res = (FRESULT)fp->err;
  } else if (!(fp->flag & FA_WRITE)) {
    res = FR_DENIED;
  } else if (in == 0 && btw > 0) {
    res = FR_INVALID_PARAMETER;
  } else if (disk_status(fs->drv) & STA_PROTECT) {
    res = FR_WRITE_PROTECTED;
  }
  if ((FSIZE_t)(fp->fptr + btw) < fp->fptr) {
    btw = (UINT)(0xFFFFFFFFu - fp->fptr); // files end below 4 GiB
  }
  while (res == FR_OK && btw > 0) {
    UINT off = fp->fptr % kSectorSize;
    if (off == 0) {
      DWORD csect = (fp->fptr / kSectorSize) & (fs->csize - 1);
      if (csect == 0) {
        DWORD cl;
        if (fp->fptr == 0) {
          cl = fp->sclust;
          if (cl == 0 && (res = chain_create(fs, 0, &cl)) != FR_OK) {
            break;
          }
        } else if (fp->clust < fp->run_end) {
          cl = fp->clust + 1; // known link: no FAT access
        } else if ((res = chain_create(fs, fp->clust, &cl)) != FR_OK) {
          break;
        }
        if (cl == 0) {
          break; // volume full: fewer bytes written
        }
        if (!clust_valid(fs, cl)) {
          res = FR_INT_ERR;
          break;
        }
        if (fp->sclust == 0) {
          fp->sclust = cl;
        }
        fp->clust = cl;
      }
      DWORD sect = clust2sect(fs, fp->clust);
      if (sect == 0) {
        res = FR_INT_ERR;
        break;
      }
      sect += csect;
      UINT cc = btw / kSectorSize;
      if (cc > 0) { // whole sectors straight from the caller's buffer
        if (csect + cc > fs->csize) {
          cc = fs->csize - csect;
        }
        if (disk_write(fs->drv, in, sect, cc) != RES_OK) {
          res = FR_DISK_ERR;
          break;
        }
        if (fp->sect - sect < cc) { // keep the buffered copy current
          memcpy(fp->buf, in + (fp->sect - sect) * kSectorSize, kSectorSize);
          fp->flag &= (BYTE)~kFaDirty;
        }
        UINT n = cc * kSectorSize;
        in += n;
        fp->fptr += n;
        *bw += n;
        btw -= n;
        if (fp->fptr > fp->objsize) {
          fp->objsize = fp->fptr;
        }
        fp->flag |= kFaModified;
        continue;
      }
      // A sector wholly past the end of the file holds no data worth reading.
      if ((res = buf_load(fp, sect, fp->fptr < fp->objsize)) != FR_OK) {
        break;
      }
    }
    UINT n = kSectorSize - off;
    if (n > btw) {
      n = btw;
    }
    memcpy(fp->buf + off, in, n);
    fp->flag |= kFaDirty | kFaModified;
    in += n;
    fp->fptr += n;
    *bw += n;
    btw -= n;
    if (fp->fptr > fp->objsize) {
      fp->objsize = fp->fptr;
    }
  }
  if (res != FR_OK && res != FR_DENIED && res != FR_INVALID_PARAMETER && res != FR_WRITE_PROTECTED) {
    fp->err = (BYTE)res;
  }
  vol_leave(fs);
  return res;
}

FRESULT f_lseek(FIL *fp, FSIZE_t ofs) {
  if (fp == 0) {
    return FR_INVALID_OBJECT;
  }
  FATFS *fs = fp->fs;
  FRESULT res = obj_enter(fs, fp->id);
  if (res != FR_OK) {
    return res;
  }
  res = fp->err ? (FRESULT)fp->err : file_seek(fp, ofs);
  if (res != FR_OK) {
    fp->err = (BYTE)res;
  }
  vol_leave(fs);
  return res;
}

FRESULT f_truncate(FIL *fp) {
  if (fp == 0) {
    return FR_INVALID_OBJECT;
  }
  FATFS *fs = fp->fs;
  FRESULT res = obj_enter(fs, fp->id);
  if (res != FR_OK) {
    return res;
  }
  if (fp->err) {
    res = (FRESULT)fp->err;
  } else if (!(fp->flag & FA_WRITE)) {
    res = FR_DENIED;
  } else if (fp->fptr < fp->objsize) {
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
  }
  vol_leave(fs);
  return res;
}

FRESULT f_sync(FIL *fp) {
  if (fp == 0) {
    return FR_INVALID_OBJECT;
  }
  FATFS *fs = fp->fs;
  FRESULT res = obj_enter(fs, fp->id);
  if (res != FR_OK) {
    return res;
  }
  res = file_sync(fp);
  vol_leave(fs);
  return res;
}

FRESULT f_close(FIL *fp) {
  if (fp == 0) {
    return FR_INVALID_OBJECT;
  }
  FATFS *fs = fp->fs;
  FRESULT res = obj_enter(fs, fp->id);
  if (res != FR_OK) {
    return res;
  }
  res = fp->err ? (FRESULT)fp->err : file_sync(fp);
  // The entry is released even after a failed flush, so the file can be opened again.
  lock_dec(fs, fp->lockid);
  fp->fs = 0;
  vol_leave(fs);
  return res;
}
