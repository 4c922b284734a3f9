// Shared fixture of the FAT module tests: a fresh image in the disk double, mounted lazily.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "disk_double.h"
#include "ff.h"
#include "image/format.h"

namespace fattest {

// Puts a freshly formatted FAT volume into the in-memory disk double and moves whole files and
// directory listings through the ff calls. A test calls fresh_image first, then f_mount, and then
// the helpers that write, read or list, because those work on the mounted volume. The helpers hand
// trouble back as an error text, an FRESULT or a marker name, so the calling test decides what
// counts as a failure.
struct Geometry {
    uint32_t fatbase, fsize, nfats, n_fatent;
    int type;
};

// One name per process: several builds may run this suite at once on one machine.
inline std::string tmp_image() { return ::testing::TempDir() + "fat_unit_" + std::to_string(getpid()) + ".img"; }

// Replacing the whole Disk also clears counters and injected faults, so it has to come before
// load. A failed ASSERT leaves just this function; the caller goes on.
inline void fresh_image(unsigned mib, int bits, bool superfloppy) {
    std::string err;
    ASSERT_TRUE(image_format(tmp_image(), mib, bits, superfloppy, err)) << err;
    dd::Disk &d = dd::disk();
    d = dd::Disk();
    bool loaded = d.load(tmp_image());
    ::unlink(tmp_image().c_str());  // the disk double holds the image in memory
    ASSERT_TRUE(loaded);
}

// Returns an empty string on success. A short write is reported too, since a full volume gives
// FR_OK with bw below n. chunk must not be 0, or pos would not advance.
inline std::string write_file(const char *name, const std::string &data, UINT chunk, FRESULT *why = nullptr) {
    FIL f;
    FRESULT r = f_open(&f, name, FA_WRITE | FA_CREATE_ALWAYS);
    if (why) {
        *why = r;
    }
    if (r != FR_OK) {
        return "open " + std::to_string(r);
    }
    for (size_t pos = 0; pos < data.size(); pos += chunk) {
        UINT n = UINT(std::min<size_t>(chunk, data.size() - pos)), bw = 0;
        r = f_write(&f, data.data() + pos, n, &bw);
        if (r != FR_OK || bw != n) {
            f_close(&f);
            return "write " + std::to_string(r) + " bw " + std::to_string(bw);
        }
    }
    r = f_close(&f);
    return r == FR_OK ? "" : "close " + std::to_string(r);
}

inline FRESULT read_file(const char *name, std::string &out, UINT chunk = 31) {
    FIL f;
    out.clear();
    FRESULT r = f_open(&f, name, FA_READ);
    if (r != FR_OK) {
        return r;
    }
    std::vector<char> buf(chunk);
    for (;;) {
        UINT br = 0;
        r = f_read(&f, buf.data(), chunk, &br);
        if (r != FR_OK) {
            f_close(&f);
            return r;
        }
        out.append(buf.data(), br);
        // A short count marks the end: 62 bytes read by 31 take a third read that returns 0.
        if (br < chunk) {
            break;
        }
    }
    return f_close(&f);
}

// The same n and seed give the same bytes, so tests recompute the expected data. Bits 16 to 23 are
// taken because the low bits of such a generator repeat quickly.
inline std::string pattern(size_t n, unsigned seed = 1) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 12345;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245u + 12345;
        s[i] = char(x >> 16);
    }
    return s;
}

// Names in a directory, in order, with a trailing '/' on directories.
inline std::vector<std::string> list_dir(const char *path) {
    std::vector<std::string> names;
    DIR d;
    if (f_opendir(&d, path) != FR_OK) {
        names.push_back("<opendir failed>");
        return names;
    }
    FILINFO fi;
    // The bound ends the listing even if f_readdir keeps finding entries on a looping chain.
    for (int guard = 0; guard < 100000; guard++) {
        if (f_readdir(&d, &fi) != FR_OK) {
            names.push_back("<readdir failed>");
            break;
        }
        if (fi.fname[0] == 0) {
            break;
        }
        names.push_back(std::string(fi.fname) + ((fi.fattrib & AM_DIR) ? "/" : ""));
    }
    f_closedir(&d);
    return names;
}

}  // namespace fattest
