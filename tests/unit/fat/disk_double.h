// Disk double for the FAT module: an in-memory image behind disk_*, with sector counters and
// fault injection, plus the lock and time hooks. Define FAT_DISK_DOUBLE_IMPL in exactly one
// source file of an executable before including it, to get the hook definitions.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "diskio.h"
#include "ff.h"

namespace dd {

struct Disk {
    std::vector<uint8_t> img;  // the medium, 512-byte sectors
    // Parameters and faults.
    bool fail_init = false;      // disk_initialize reports STA_NOINIT
    bool protect = false;        // STA_PROTECT
    bool changed = false;        // disk_status reports STA_NOINIT until the next initialise
    long fail_read_after = -1;   // reads fail once this many sectors were read (-1 never)
    long cut_after_writes = -1;  // power cut: writes beyond this many sectors are lost and fail
    bool refuse_grant = false;   // ff_req_grant answers 0
    bool refuse_create = false;  // ff_cre_syncobj answers 0
    uint32_t fattime = (uint32_t(2016 - 1980) << 25) | (3u << 21) | (1u << 16) | (10u << 11) | (30u << 5) | 10u;
    // Counters.
    unsigned long reads = 0, writes = 0, inits = 0, syncs = 0, out_of_range = 0;
    int grant_depth = 0, grant_max = 0, grants = 0, releases = 0, creates = 0, deletes = 0;
    std::vector<uint32_t> written;  // sector numbers in write order

    void reset_counters() {
        reads = writes = inits = syncs = out_of_range = 0;
        written.clear();
    }
    uint32_t sectors() const { return uint32_t(img.size() / 512); }
    bool load(const std::string &path) {
        std::FILE *f = std::fopen(path.c_str(), "rb");
        if (!f) {
            return false;
        }
        std::fseek(f, 0, SEEK_END);
        long n = std::ftell(f);
        std::fseek(f, 0, SEEK_SET);
        img.assign(size_t(n), 0);
        bool ok = std::fread(img.data(), 1, img.size(), f) == img.size();
        std::fclose(f);
        return ok;
    }
    bool save(const std::string &path) const {
        std::FILE *f = std::fopen(path.c_str(), "wb");
        if (!f) {
            return false;
        }
        bool ok = std::fwrite(img.data(), 1, img.size(), f) == img.size();
        return std::fclose(f) == 0 && ok;
    }
};

Disk &disk();

}  // namespace dd

#ifdef FAT_DISK_DOUBLE_IMPL
#include <cstring>

namespace dd {
Disk &disk() {
    static Disk d;
    return d;
}
}  // namespace dd

static int g_token;
static bool g_inited;

extern "C" {
DSTATUS disk_initialize(BYTE pdrv) {
    dd::Disk &d = dd::disk();
    d.inits++;
    if (pdrv != 0 || d.fail_init || d.img.empty()) {
        g_inited = false;
        return STA_NOINIT;
    }
    g_inited = true;
    d.changed = false;
    return d.protect ? STA_PROTECT : 0;
}
DSTATUS disk_status(BYTE pdrv) {
    dd::Disk &d = dd::disk();
    if (pdrv != 0 || !g_inited || d.changed) {
        return STA_NOINIT;
    }
    return d.protect ? STA_PROTECT : 0;
}
DRESULT disk_read(BYTE pdrv, BYTE *buff, DWORD sector, UINT count) {
    dd::Disk &d = dd::disk();
    if (pdrv != 0 || count == 0) {
        return RES_PARERR;
    }
    if (uint64_t(sector) + count > d.sectors()) {
        d.out_of_range++;
        return RES_ERROR;
    }
    if (d.fail_read_after >= 0 && long(d.reads + count) > d.fail_read_after) {
        return RES_ERROR;
    }
    std::memcpy(buff, d.img.data() + size_t(sector) * 512, size_t(count) * 512);
    d.reads += count;
    return RES_OK;
}
DRESULT disk_write(BYTE pdrv, const BYTE *buff, DWORD sector, UINT count) {
    dd::Disk &d = dd::disk();
    if (pdrv != 0 || count == 0) {
        return RES_PARERR;
    }
    if (d.protect) {
        return RES_WRPRT;
    }
    if (uint64_t(sector) + count > d.sectors()) {
        d.out_of_range++;
        return RES_ERROR;
    }
    for (UINT i = 0; i < count; i++) {
        if (d.cut_after_writes >= 0 && long(d.writes) >= d.cut_after_writes) {
            return RES_ERROR;
        }
        std::memcpy(d.img.data() + size_t(sector + i) * 512, buff + size_t(i) * 512, 512);
        d.writes++;
        d.written.push_back(sector + i);
    }
    return RES_OK;
}
DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void *buff) {
    dd::Disk &d = dd::disk();
    if (pdrv != 0) {
        return RES_PARERR;
    }
    if (cmd == CTRL_SYNC) {
        d.syncs++;
        return RES_OK;
    }
    return RES_PARERR;
}
DWORD get_fattime(void) { return dd::disk().fattime; }
int ff_cre_syncobj(BYTE, _SYNC_t *sobj) {
    dd::Disk &d = dd::disk();
    if (d.refuse_create) {
        return 0;
    }
    d.creates++;
    *sobj = &g_token;
    return 1;
}
int ff_del_syncobj(_SYNC_t) {
    dd::disk().deletes++;
    return 1;
}
int ff_req_grant(_SYNC_t sobj) {
    dd::Disk &d = dd::disk();
    if (d.refuse_grant || sobj != &g_token) {
        return 0;
    }
    d.grants++;
    if (++d.grant_depth > d.grant_max) {
        d.grant_max = d.grant_depth;
    }
    return 1;
}
void ff_rel_grant(_SYNC_t) {
    dd::Disk &d = dd::disk();
    d.releases++;
    d.grant_depth--;
}
}
#endif
