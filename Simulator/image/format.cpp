// Card-image writer: MBR, boot sector with BPB, FSInfo, FATs and an empty root directory.
// Follows Microsoft's FAT32 file system document and the classic MBR layout.
#include "image/format.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <unistd.h>

namespace sim {

namespace {

// Plans a blank FAT volume and writes it as a card image. image_layout_ok and image_format share
// plan_volume, so both judge a request alike: it checks the arguments, fixes the volume's start
// and size, and lets choose try cluster sizes until plan finds a legal Layout. The writer then
// fills the boot sector from that Layout and places each structure by sector number. The file is
// opened only after planning succeeds, so a refused request leaves an existing image untouched.
constexpr uint32_t kSector = 512;

// Stores the low 16 bits, least significant byte first as FAT and MBR fields require, whatever the
// host's byte order.
void put16(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(uint8_t *p, uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}

// Sizes are in sectors: csize per cluster, rsvd before the first FAT, fatsz for one FAT copy.
// rootEnt counts the entries of the fixed root directory.
struct Layout {
    int bits = 0;
    uint32_t csize = 0, rsvd = 0, fatsz = 0, rootEnt = 0, clusters = 0;
};

// Cluster numbers start at 2, hence two extra entries. FAT12 packs an entry in 1.5 bytes: 339
// clusters need 512 bytes, one sector, while 340 need 513 and so two.
uint32_t fat_sectors(int bits, uint32_t clusters) {
    uint64_t bytes = bits == 12 ? (uint64_t(clusters + 2) * 3 + 1) / 2 : uint64_t(clusters + 2) * (bits / 8);
    return uint32_t((bytes + kSector - 1) / kSector);
}

// Lays out a volume of tot sectors starting at absolute sector start. False if it cannot.
bool plan(int bits, uint32_t start, uint32_t tot, uint32_t csize, Layout &out) {
    Layout l;
    l.bits = bits;
    l.csize = csize;
    // FAT12 and FAT16 have a fixed root of 512 entries of 32 bytes, 32 sectors; a FAT32 root is an
    // ordinary cluster chain.
    l.rootEnt = bits == 32 ? 0 : 512;
    uint32_t rootSec = l.rootEnt * 32 / kSector;
    uint32_t baseRsvd = bits == 32 ? 32 : 1;
    l.fatsz = 1;
    for (int guard = 0; guard < 64; guard++) {  // FAT size and cluster count settle in a few rounds
        // The FAT takes room from the clusters it describes, so it grows from one sector until it
        // covers them. For 1 MiB FAT12 (tot 1920, csize 1), 1885 clusters need 6 sectors; with 6,
        // 1875 clusters remain and still need 6.
        uint64_t sys = uint64_t(baseRsvd) + 2ull * l.fatsz + rootSec;
        if (sys >= tot) {
            return false;
        }
        uint32_t cl = uint32_t((tot - sys) / csize);
        uint32_t need = fat_sectors(bits, cl);
        if (need <= l.fatsz) {
            break;
        }
        l.fatsz = need;
    }
    // Pad the reserved area so the data area starts on a cluster boundary of the card.
    uint32_t sys = baseRsvd + 2 * l.fatsz + rootSec;
    // For 64 MiB FAT16, start 2048 plus sys 285 is 2333, one past a multiple of 4, so pad is 3 and
    // the data begins at sector 2336.
    uint32_t pad = (csize - (start + sys) % csize) % csize;
    l.rsvd = baseRsvd + pad;
    sys += pad;
    if (sys >= tot) {
        return false;
    }
    l.clusters = (tot - sys) / csize;
    if (fat_sectors(bits, l.clusters) > l.fatsz) {
        return false;
    }
    // Readers tell the FAT width from the cluster count alone, so a count outside these ranges
    // would be read as another type.
    bool fits = bits == 12   ? l.clusters >= 1 && l.clusters < 4085
                : bits == 16 ? l.clusters >= 4085 && l.clusters < 65525
                             : l.clusters >= 65525 && l.clusters < 0x0FFFFFF5;
    if (!fits) {
        return false;
    }
    out = l;
    return true;
}

// The result is in sectors, so 4 means 2 KiB clusters.
uint32_t preferred_csize(int bits, uint64_t bytes) {
    const uint64_t M = 1024 * 1024;
    if (bits == 12) {
        return 1;
    }
    if (bits == 16) {
        return bytes <= 128 * M ? 4 : bytes <= 256 * M ? 8 : bytes <= 512 * M ? 16 : bytes <= 1024 * M ? 32 : 64;
    }
    return bytes <= 260 * M ? 1 : bytes <= 8192 * M ? 8 : bytes <= 16384 * M ? 16 : bytes <= 32768 * M ? 32 : 64;
}

// Halving raises the cluster count and doubling lowers it. For 16 MiB FAT12, sizes 1, 2 and 4 give
// too many clusters, and 8 gives 3832, which is legal.
bool choose(int bits, uint32_t start, uint32_t tot, Layout &out) {
    // From the usual cluster size, the nearest one that gives a cluster count legal for the type.
    uint32_t pref = preferred_csize(bits, uint64_t(tot) * kSector);
    for (uint32_t c = pref; c >= 1; c /= 2) {
        if (plan(bits, start, tot, c, out)) {
            return true;
        }
    }
    for (uint32_t c = pref * 2; c <= 128; c *= 2) {
        if (plan(bits, start, tot, c, out)) {
            return true;
        }
    }
    return false;
}

// Converts a sector number to the MBR's packed form for 255 heads and 63 sectors, with sectors
// counted from 1: 2048 becomes cylinder 0, head 32, sector 33. Beyond cylinder 1023 the field
// holds its maximum.
void chs(uint32_t lba, uint8_t *p) {
    uint32_t cyl = lba / (255 * 63), head = (lba / 63) % 255, sec = lba % 63 + 1;
    if (cyl > 1023) {
        cyl = 1023;
        head = 254;
        sec = 63;
    }
    p[0] = uint8_t(head);
    // Cylinder bits 8 and 9 share this byte with the six-bit sector number.
    p[1] = uint8_t(sec | ((cyl >> 2) & 0xC0));
    p[2] = uint8_t(cyl);
}

// The volume's place and layout for a request; false with a reason when it cannot be made.
bool plan_volume(unsigned mib, int fatBits, bool superfloppy, uint32_t &start, uint32_t &tot, int &bits, Layout &l,
                 std::string &error) {
    if (mib < 1 || mib > kImageMaxMiB) {
        error = "size must be 1 to " + std::to_string(kImageMaxMiB) + " MiB";
        return false;
    }
    if (fatBits != 0 && fatBits != 12 && fatBits != 16 && fatBits != 32) {
        error = "FAT width must be 12, 16 or 32";
        return false;
    }
    start = uint32_t(image_partition_offset(mib, superfloppy) / kSector);
    // 2048 sectors make a MiB; even the largest image, 67108864 sectors, fits in 32 bits.
    tot = mib * 2048u - start;
    bits = fatBits ? fatBits : mib <= 16 ? 12 : mib <= 2048 ? 16 : 32;
    if (!choose(bits, start, tot, l)) {
        error = "a " + std::to_string(mib) + " MiB volume cannot be FAT" + std::to_string(bits);
        return false;
    }
    return true;
}

}  // namespace

uint64_t image_partition_offset(unsigned mib, bool superfloppy) {
    // On an erase-friendly boundary, as card formatters place it.
    const uint32_t sectors = superfloppy ? 0 : mib >= 256 ? 8192 : mib >= 16 ? 2048 : 128;
    return uint64_t(sectors) * kSector;
}

bool image_layout_ok(unsigned mib, int fatBits, bool superfloppy, std::string &error) {
    uint32_t start = 0, tot = 0;
    int bits = 0;
    Layout l;
    return plan_volume(mib, fatBits, superfloppy, start, tot, bits, l, error);
}

bool image_format(const std::string &path, unsigned mib, int fatBits, bool superfloppy, std::string &error) {
    uint32_t start = 0, tot = 0;
    int bits = 0;
    Layout l;
    if (!plan_volume(mib, fatBits, superfloppy, start, tot, bits, l, error)) {
        return false;
    }
    const uint32_t disk = mib * 2048u;

    std::vector<uint8_t> boot(kSector, 0);
    uint8_t *b = boot.data();
    b[0] = 0xEB;
    // The jump lands just past the header fields, at byte 90 for FAT32 and 62 otherwise.
    b[1] = bits == 32 ? 0x58 : 0x3C;
    b[2] = 0x90;
    memcpy(b + 3, "KL25ZSIM", 8);
    put16(b + 11, kSector);
    b[13] = uint8_t(l.csize);
    put16(b + 14, l.rsvd);
    b[16] = 2;
    put16(b + 17, l.rootEnt);
    // The 16-bit total holds only smaller volumes; when it stays zero, readers take the 32-bit
    // one.
    if (bits != 32 && tot < 65536) {
        put16(b + 19, tot);
    } else {
        put32(b + 32, tot);
    }
    b[21] = 0xF8;
    put16(b + 24, 63);
    put16(b + 26, 255);
    put32(b + 28, start);
    // Derived from size and width alone, so equal requests get the same volume ID.
    uint32_t volId = 0x4B4C0000u ^ disk ^ uint32_t(bits << 8);
    // These closing fields have the same order in all widths but start at byte 64 for FAT32, after
    // its additional fields.
    uint8_t *ext = b + 36;
    if (bits == 32) {
        put32(b + 36, l.fatsz);
        put16(b + 40, 0);
        put16(b + 42, 0);
        // Root directory at cluster 2, FSInfo at sector 1 and the backup boot sector at 6,
        // matching the writes below.
        put32(b + 44, 2);
        put16(b + 48, 1);
        put16(b + 50, 6);
        ext = b + 64;
    } else {
        put16(b + 22, l.fatsz);
    }
    ext[0] = 0x80;
    ext[2] = 0x29;
    put32(ext + 3, volId);
    memcpy(ext + 7, "NO NAME    ", 11);
    memcpy(ext + 18, bits == 12 ? "FAT12   " : bits == 16 ? "FAT16   " : "FAT32   ", 8);
    b[510] = 0x55;
    b[511] = 0xAA;

    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) {
        error = "cannot create " + path;
        return false;
    }
    bool ok = ftruncate(fileno(f), off_t(disk) * kSector) == 0;
    auto put = [&](uint32_t lba, const uint8_t *data, size_t n) {
        // After one failure the remaining writes are skipped, and the error is reported once at
        // the end.
        ok = ok && std::fseek(f, long(uint64_t(lba) * kSector), SEEK_SET) == 0 && std::fwrite(data, 1, n, f) == n;
    };
    if (!superfloppy) {
        std::vector<uint8_t> mbr(kSector, 0);
        uint8_t *pe = mbr.data() + 446;
        chs(start, pe + 1);
        pe[4] = bits == 12 ? 0x01 : bits == 16 ? (tot < 65536 ? 0x04 : 0x06) : 0x0C;
        chs(disk - 1, pe + 5);
        put32(pe + 8, start);
        put32(pe + 12, tot);
        put32(mbr.data() + 440, volId);
        mbr[510] = 0x55;
        mbr[511] = 0xAA;
        put(0, mbr.data(), kSector);
    }
    put(start, b, kSector);
    if (bits == 32) {
        std::vector<uint8_t> fsi(kSector, 0);
        put32(fsi.data(), 0x41615252);
        put32(fsi.data() + 484, 0x61417272);
        put32(fsi.data() + 488, l.clusters - 1);  // the root directory holds one cluster
        put32(fsi.data() + 492, 3);
        put32(fsi.data() + 508, 0xAA550000);
        put(start + 1, fsi.data(), kSector);
        put(start + 6, b, kSector);  // backup boot sector and FSInfo
        put(start + 7, fsi.data(), kSector);
    }
    // Entries 0 and 1 are reserved; the low byte of entry 0 repeats the media byte 0xF8 from the
    // boot sector.
    std::vector<uint8_t> fat0(kSector, 0);
    if (bits == 12) {
        fat0[0] = 0xF8, fat0[1] = 0xFF, fat0[2] = 0xFF;
    } else if (bits == 16) {
        put16(fat0.data(), 0xFFF8);
        put16(fat0.data() + 2, 0xFFFF);
    } else {
        put32(fat0.data(), 0x0FFFFFF8);
        put32(fat0.data() + 4, 0x0FFFFFFF);
        put32(fat0.data() + 8, 0x0FFFFFFF);  // root directory chain
    }
    for (uint32_t i = 0; i < 2; i++) {
        put(start + l.rsvd + i * l.fatsz, fat0.data(), kSector);
    }
    // The rest (other FAT sectors, root directory, data) is zero from the truncate.
    ok = (std::fclose(f) == 0) && ok;
    // ok includes the result of fclose, since buffered data may fail only when it is flushed
    // there.
    if (!ok) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace sim
