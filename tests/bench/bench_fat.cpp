// Sector traffic of the FAT module at the disk interface for the card benchmark's pattern:
// write 100 kB in 10-byte pieces, read it back in 10-byte pieces, copy it in 32-byte pieces.
// Each figure is printed beside the least the operation needs (data sectors plus the FAT,
// directory and FSInfo sectors that must change).
#define FAT_DISK_DOUBLE_IMPL
#include "unit/fat/disk_double.h"

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "image/format.h"

namespace {

// 102400 bytes is exactly 200 sectors of 512, and equals the 10240 pieces of 10 bytes that the
// loops in run() write and read.
constexpr unsigned kSize = 10240 * 10;

// FAT sectors holding the entries of a file's chain.
std::set<DWORD> fat_sectors(FATFS *fs, const char *name) {
    std::set<DWORD> out;
    FILINFO fi;
    if (f_stat(name, &fi) != FR_OK) {
        return out;
    }
    // Walk the chain on the image itself, to keep the module's window out of the count.
    const auto &img = dd::disk().img;
    DWORD cl = 0;
    // Directory entries are 32 bytes and lie on 32-byte boundaries, so scanning the volume in such
    // steps finds the 8.3 name wherever the root directory is. The first cluster's low half is at
    // offset 26; its high half, at offset 20, counts only on FAT32.
    for (size_t i = size_t(fs->volbase) * 512; i + 32 <= img.size(); i += 32) {
        if (memcmp(&img[i], "BENCH   TXT", 11) == 0 && std::string(name) == "BENCH.TXT") {
            cl = img[i + 26] | (img[i + 27] << 8) | (fs->fs_type == 32 ? (img[i + 20] | (img[i + 21] << 8)) << 16 : 0);
            break;
        }
        if (memcmp(&img[i], "COPY    TXT", 11) == 0 && std::string(name) == "COPY.TXT") {
            cl = img[i + 26] | (img[i + 27] << 8) | (fs->fs_type == 32 ? (img[i + 20] | (img[i + 21] << 8)) << 16 : 0);
            break;
        }
    }
    const uint8_t *fat = img.data() + size_t(fs->fatbase) * 512;
    for (unsigned guard = 0; cl >= 2 && cl < fs->n_fatent && guard < 100000; guard++) {
        // A FAT12 entry takes one and a half bytes and may straddle two sectors: cluster 341
        // starts at byte 341 + 170 = 511, so sectors 0 and 1 both go into the set. Odd clusters
        // use the upper 12 bits of the 16 read, even ones the lower 12.
        DWORD off = fs->fs_type == 12 ? cl + cl / 2 : cl * (fs->fs_type / 8);
        out.insert(off / 512);
        if (fs->fs_type == 12) {
            out.insert((off + 1) / 512);
            DWORD v = fat[off] | (fat[off + 1] << 8);
            cl = (cl & 1) ? v >> 4 : v & 0xFFF;
            if (cl >= 0xFF8) {
                break;
            }
        } else if (fs->fs_type == 16) {
            cl = fat[off] | (fat[off + 1] << 8);
            if (cl >= 0xFFF8) {
                break;
            }
        } else {
            // The top four bits of a FAT32 entry are not part of the cluster number.
            cl = (fat[off] | (fat[off + 1] << 8) | (fat[off + 2] << 16) | (DWORD(fat[off + 3]) << 24)) & 0x0FFFFFFF;
            if (cl >= 0x0FFFFFF8) {
                break;
            }
        }
    }
    return out;
}

void row(const char *what, unsigned long got, unsigned long min) {
    std::printf("  %-22s %6lu   (minimum %6lu, +%lu)\n", what, got, min, got - min);
}

bool run(unsigned mib, int bits) {
    std::string err, img = "/tmp/bench_fat.img";
    if (!image_format(img, mib, bits, false, err) || !dd::disk().load(img)) {
        std::printf("cannot make image: %s\n", err.c_str());
        return false;
    }
    FATFS fs;
    f_mount(&fs, "", 0);
    DWORD fre;
    FATFS *p;
    // f_mount with option 0 only registers the work area; this first access mounts the volume and
    // fills the fs fields used below.
    f_getfree("", &fre, &p);
    std::printf("FAT%d, %u MiB card, %u-byte clusters, %u FATs\n", fs.fs_type, mib, fs.csize * 512, fs.n_fats);
    const unsigned long data = (kSize + 511) / 512;
    const unsigned long fsinfo = fs.fs_type == 32 ? 1 : 0;
    dd::Disk &d = dd::disk();

    FIL f;
    UINT n;
    // Each step starts on a cold cache: a fresh mount, triggered outside the figures.
    auto remount = [&] {
        f_mount(&fs, "", 0);
        f_chdir("/");
        d.reset_counters();
    };
    remount();
    f_open(&f, "./bench.txt", FA_WRITE | FA_CREATE_ALWAYS);
    // 512 is no multiple of 10, so some pieces cross a sector boundary: 51 pieces end at byte 510
    // and the 52nd spans two sectors.
    for (int i = 0; i < 10240; i++) {
        f_write(&f, "benchmark ", 10, &n);
    }
    f_close(&f);
    // Taken after f_close, which flushes the cached data and the directory entry, and before
    // fat_sectors, whose f_stat may read the disk.
    unsigned long w_r = d.reads, w_w = d.writes;
    if (getenv("BENCH_TRACE")) {
        for (DWORD x : d.written) {
            // Sectors below database are the volume's metadata, such as the FATs; file data is
            // left out of the trace.
            if (x < fs.database) {
                std::printf(" %u", x);
            }
        }
        std::printf("  (fat %u, data %u)\n", fs.fatbase, fs.database);
    }
    unsigned long fat1 = fat_sectors(&fs, "BENCH.TXT").size();
    std::printf(" write 100 kB in 10-byte pieces\n");
    // 200 data sectors, the chain's sectors in each FAT copy, one directory sector and, on FAT32,
    // FSInfo.
    row("sectors written", w_w, data + fat1 * fs.n_fats + 1 + fsinfo);
    row("sectors read", w_r, fat1 + 1);

    remount();
    char buf[32];
    f_open(&f, "./bench.txt", FA_READ);
    for (int i = 0; i < 10240; i++) {
        f_read(&f, buf, 10, &n);
    }
    f_close(&f);
    std::printf(" read it in 10-byte pieces\n");
    row("sectors read", d.reads, data + fat1 + 1);
    row("sectors written", d.writes, 0);

    remount();
    FIL src, dst;
    f_open(&src, "./bench.txt", FA_READ);
    f_open(&dst, "./copy.txt", FA_WRITE | FA_CREATE_ALWAYS);
    for (;;) {
        UINT br = 0, bw = 0;
        f_read(&src, buf, 32, &br);
        // A read of zero bytes marks the end of the file, here after 102400 / 32 = 3200 full
        // pieces.
        if (br == 0) {
            break;
        }
        f_write(&dst, buf, br, &bw);
    }
    f_close(&src);
    f_close(&dst);
    std::set<DWORD> s1 = fat_sectors(&fs, "BENCH.TXT"), s2 = fat_sectors(&fs, "COPY.TXT"), all = s1;
    // A FAT sector that holds entries of both chains needs reading only once, hence the union;
    // only the copy's own chain has to be written.
    all.insert(s2.begin(), s2.end());
    std::printf(" copy it in 32-byte pieces\n");
    row("sectors read", d.reads, data + all.size() + 1);
    row("sectors written", d.writes, data + s2.size() * fs.n_fats + 1 + fsinfo);
    // Unregisters fs before it goes out of scope.
    f_mount(nullptr, "", 0);
    std::remove(img.c_str());
    return true;
}

}  // namespace

int main() {
    std::printf("FAT module sector traffic, 102400-byte file\n");
    // The first run whose image cannot be made stops the rest and gives exit status 1; the figures
    // themselves do not affect the status.
    bool ok = run(8, 12) && run(64, 16) && run(64, 32) && run(1024, 16);
    return ok ? 0 : 1;
}
