// Fuzz target: the FAT module on damaged volumes. Each input patches bytes of the boot sector,
// the FAT copies, the FSInfo sector, the root directory or the first data clusters of a small
// populated FAT12, FAT16 or FAT32 image held by the unit tests' RAM disk double, then runs a short
// script of file operations on it. Every call must return (no hang, no wild access), and the
// module must never write the partition table or the volume's boot sector.
#define FAT_DISK_DOUBLE_IMPL
#include "unit/fat/disk_double.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image/format.h"

namespace {

struct Base {
    std::vector<uint8_t> img;   // pristine
    std::vector<uint8_t> work;  // the medium of a run, put back to pristine after it
    uint32_t volbase, fatbase, fsize, nfats, dirbase, database, csize, fsi;
    int type;
};
std::vector<Base> g_bases;
FATFS g_fs;

void require(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_fat_image: %s\n", what);
        std::abort();
    }
}

bool put_file(const char *name, size_t n, unsigned seed) {
    FIL f;
    if (f_open(&f, name, FA_WRITE | FA_CREATE_ALWAYS) != FR_OK) {
        return false;
    }
    std::vector<uint8_t> data(n);
    for (size_t i = 0; i < n; i++) {
        data[i] = uint8_t(i * seed + (i >> 7));
    }
    UINT bw = 0;
    bool ok = f_write(&f, data.data(), UINT(n), &bw) == FR_OK && bw == n;
    return f_close(&f) == FR_OK && ok;
}

// A fresh image with a few files and directories, and its geometry.
void make_base(unsigned mib, int bits, bool superfloppy) {
    std::string path = "/tmp/fuzz_fat_base_" + std::to_string(getpid()) + ".img", err;
    // The smallest size the writer accepts for this FAT width.
    while (!image_format(path, mib, bits, superfloppy, err)) {
        require(mib < 1024, err.c_str());
        mib *= 2;
    }
    dd::Disk &d = dd::disk();
    d = dd::Disk();
    require(d.load(path), "load base");
    ::unlink(path.c_str());
    require(f_mount(&g_fs, "", 1) == FR_OK, "mount base");
    require(put_file("A.TXT", 700, 3), "A.TXT");
    require(f_mkdir("DIR1") == FR_OK && f_mkdir("DIR1/SUB") == FR_OK, "mkdir");
    require(put_file("DIR1/B.BIN", 5000, 7), "B.BIN");
    require(put_file("DIR1/SUB/C.TXT", 100, 11), "C.TXT");
    for (int i = 0; i < 20; i++) {
        char name[16];
        std::snprintf(name, sizeof name, "DIR1/F%02d.DAT", i);
        require(put_file(name, 10 + i * 97, 13 + i), "many");
    }
    Base b;
    b.volbase = g_fs.volbase;
    b.fatbase = g_fs.fatbase;
    b.fsize = g_fs.fsize;
    b.nfats = g_fs.n_fats;
    b.type = g_fs.fs_type;
    b.csize = g_fs.csize;
    b.database = g_fs.database;
    b.dirbase = b.type == 32 ? g_fs.database + (g_fs.dirbase - 2) * g_fs.csize : g_fs.dirbase;
    b.fsi = g_fs.fsi_sect;
    require(f_mount(nullptr, "", 0) == FR_OK, "unmount base");
    b.img = d.img;
    b.work = d.img;
    g_bases.push_back(std::move(b));
}

// Region k of a base: first sector and length in sectors.
void region(const Base &b, int k, uint32_t &first, uint32_t &count) {
    switch (k) {
    case 0:
        first = 0;
        count = 1;
        break;  // MBR or boot sector
    case 1:
        first = b.volbase;
        count = 1;
        break;  // boot sector
    case 2:
        first = b.volbase + 1;
        count = 2;
        break;  // FSInfo, reserved
    case 3:
        first = b.fatbase;
        count = b.fsize < 4 ? b.fsize : 4;
        break;  // FAT, first copy
    case 4:
        first = b.fatbase + b.fsize;
        count = b.fsize < 4 ? b.fsize : 4;
        break;  // second copy
    case 5:
        first = b.dirbase;
        count = 4;
        break;  // root directory
    default:
        first = b.database;
        count = 64;
        break;  // subdirectories, data
    }
}

const char *const kNames[] = {"A.TXT",        "DIR1", "DIR1/B.BIN", "DIR1/SUB",    "DIR1/SUB/C.TXT", "NEW.TXT",
                              "DIR1/F07.DAT", "..",   "/",          "DIR1/SUB/..", "X/Y.TXT",        "DIR1/NEWDIR"};
constexpr int kNofNames = sizeof(kNames) / sizeof(kNames[0]);

// Each open costs a share of the budget: on a directory whose chain loops, every path lookup may
// scan the FAT limit of 65536 entries, so thousands of opens would take the input half a minute.
constexpr int kOpenCost = 100;

void walk(const char *path, int depth, int &budget) {
    DIR dir;
    budget -= kOpenCost;
    if (depth > 4 || budget <= 0 || f_opendir(&dir, path) != FR_OK) {
        return;
    }
    FILINFO fi;
    while (budget-- > 0 && f_readdir(&dir, &fi) == FR_OK && fi.fname[0] != 0) {
        if ((fi.fattrib & AM_DIR) && std::strcmp(fi.fname, ".") != 0 && std::strcmp(fi.fname, "..") != 0) {
            std::string sub = std::string(path) + "/" + fi.fname;
            walk(sub.c_str(), depth + 1, budget);
        }
    }
    f_closedir(&dir);
}

void read_all(const char *name) {
    FIL f;
    if (f_open(&f, name, FA_READ) != FR_OK) {
        return;
    }
    uint8_t buf[700];
    UINT br = 0;
    for (int i = 0; i < 40 && f_read(&f, buf, sizeof buf, &br) == FR_OK && br == sizeof buf; i++) {
    }
    f_close(&f);
}

void run_op(uint8_t op, uint8_t arg) {
    const char *a = kNames[arg % kNofNames];
    const char *b = kNames[(arg / kNofNames) % kNofNames];
    FIL f;
    FILINFO fi;
    UINT bw = 0;
    uint8_t buf[1500];
    std::memset(buf, op, sizeof buf);
    switch (op % 12) {
    case 0: {
        int budget = 3000;
        walk("", 0, budget);
        break;
    }
    case 1: read_all(a); break;
    case 2: f_stat(a, &fi); break;
    case 3:
        if (f_open(&f, a, FA_WRITE | FA_CREATE_ALWAYS) == FR_OK) {
            f_write(&f, buf, sizeof buf, &bw);
            f_write(&f, buf, UINT(arg * 7u % sizeof buf), &bw);
            f_close(&f);
        }
        break;
    case 4:
        if (f_open(&f, a, FA_WRITE | FA_OPEN_APPEND) == FR_OK) {
            f_write(&f, buf, 300, &bw);
            f_close(&f);
        }
        break;
    case 5: f_mkdir(a); break;
    case 6: f_unlink(a); break;
    case 7: f_rename(a, b); break;
    case 8: {
        DWORD n;
        FATFS *fs;
        f_getfree("", &n, &fs);
        break;
    }
    case 9: {
        char cwd[40];
        f_chdir(a);
        f_getcwd(cwd, sizeof cwd);
        break;
    }
    case 10:
        if (f_open(&f, a, FA_READ | FA_WRITE) == FR_OK) {
            f_lseek(&f, arg * 37u);
            f_truncate(&f);
            f_close(&f);
        }
        break;
    default:
        if (f_open(&f, a, FA_READ) == FR_OK) {
            f_lseek(&f, arg * 211u);
            f_read(&f, buf, sizeof buf, &bw);
            f_close(&f);
        }
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    make_base(1, 12, true);
    make_base(2, 12, false);
    make_base(8, 16, false);
    make_base(32, 32, false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) {
        return 0;
    }
    Base &b = g_bases[data[0] % g_bases.size()];
    dd::Disk &d = dd::disk();
    d = dd::Disk();
    d.img.swap(b.work);
    std::vector<uint32_t> touched;
    size_t pos = 2;
    int patches = data[1] % 16;
    for (int i = 0; i < patches && pos + 4 <= size; i++) {
        uint32_t first, count;
        region(b, data[pos] % 7, first, count);
        uint32_t off = (uint32_t(data[pos + 1]) | uint32_t(data[pos + 2]) << 8) % (count * 512);
        size_t len = 1 + data[pos + 3] % 8;
        pos += 4;
        for (size_t j = 0; j < len && pos < size; j++, pos++) {
            size_t at = size_t(first) * 512 + off + j;
            if (at < d.img.size()) {
                d.img[at] = data[pos];
            }
        }
        for (uint32_t k = 0; k < 2; k++) {
            touched.push_back(first + (off / 512) + k);
        }
    }

    f_mount(&g_fs, "", 1);
    for (int ops = 0; ops < 12 && pos + 2 <= size; ops++, pos += 2) {
        run_op(data[pos], data[pos + 1]);
    }
    for (uint32_t s : d.written) {
        require(s != 0, "wrote sector 0");
        require(s != b.volbase, "wrote the boot sector");
        if (g_fs.fs_type != 0) {
            require(s != g_fs.volbase, "wrote the mounted boot sector");
        }
    }
    f_chdir("/");
    f_mount(nullptr, "", 0);
    touched.insert(touched.end(), d.written.begin(), d.written.end());
    for (uint32_t s : touched) {
        size_t at = size_t(s) * 512;
        if (at < d.img.size()) {
            std::memcpy(d.img.data() + at, b.img.data() + at, 512);
        }
    }
    d.img.swap(b.work);
    return 0;
}
