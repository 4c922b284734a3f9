// Soundness of a FAT12/16/32 volume in a card image, judged the way fsck.fat judges it but in
// process (the fuzz targets call it after every input): the boot sector, every directory reached
// from the root, each chain followed from its entry. Reported: a cluster out of range or used
// twice (cross-linked), a chain that does not end or is longer or shorter than its file, a
// cluster marked used that no chain reaches (lost), and FAT copies that differ. Not judged: the
// FAT32 free-cluster count (a hint that fsck.fat corrects on its own).
// Follows Microsoft's FAT32 file system document; independent of Platform/fat.
#ifndef TESTS_FUZZ_FAT_CHECK_H
#define TESTS_FUZZ_FAT_CHECK_H

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace fatcheck {

namespace detail {

inline std::uint32_t le(const std::uint8_t *p, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) {
        v = v << 8 | p[i];
    }
    return v;
}

// Reads the image's 512-byte sector lba into out; false beyond its end.
using Reader = std::function<bool(std::uint64_t lba, std::uint8_t *out)>;

struct Volume {
    const Reader &read_image;
    std::uint64_t base = 0;  // sector of the boot sector
    std::uint32_t csize = 0, rsvd = 0, nfats = 0, root_ent = 0, fatsz = 0, tot = 0, root_clus = 0;
    std::uint32_t clusters = 0;
    int bits = 0;
    std::vector<std::uint32_t> fat;
    std::vector<std::uint8_t> used;
    std::string problem;

    explicit Volume(const Reader &reader) : read_image(reader) {}

    // Sector lba of the volume into out; false beyond the image.
    bool sector(std::uint64_t lba, std::uint8_t *out) const { return read_image(base + lba, out); }
    std::uint64_t data_start() const { return rsvd + std::uint64_t(nfats) * fatsz + (root_ent * 32 + 511) / 512; }
    bool eoc(std::uint32_t v) const { return bits == 12 ? v >= 0xFF8 : bits == 16 ? v >= 0xFFF8 : v >= 0x0FFFFFF8; }
    bool fail(const std::string &what) {
        if (problem.empty()) {
            problem = what;
        }
        return false;
    }

    std::uint32_t entry(const std::uint8_t *f, std::uint32_t n) const {
        if (bits == 12) {
            std::uint32_t v = le(f + n * 3 / 2, 2);
            return n & 1 ? v >> 4 : v & 0xFFF;
        }
        return bits == 16 ? le(f + n * 2, 2) : le(f + n * 4, 4) & 0x0FFFFFFF;
    }

    bool read_boot() {
        std::uint8_t s[512];
        bool ok = sector(0, s);
        if (ok && s[510] == 0x55 && s[511] == 0xAA && s[0] != 0xEB && s[0] != 0xE9) {
            base = le(s + 446 + 8, 4);  // the first partition
            ok = sector(0, s);
        }
        if (!ok || le(s + 11, 2) != 512) {
            return fail("no boot sector with 512-byte sectors");
        }
        csize = s[13];
        rsvd = le(s + 14, 2);
        nfats = s[16];
        root_ent = le(s + 17, 2);
        tot = le(s + 19, 2) != 0 ? le(s + 19, 2) : le(s + 32, 4);
        fatsz = le(s + 22, 2) != 0 ? le(s + 22, 2) : le(s + 36, 4);
        root_clus = le(s + 44, 4);
        if (csize == 0 || (csize & (csize - 1)) != 0 || rsvd == 0 || nfats == 0 || fatsz == 0 || data_start() >= tot) {
            return fail("a boot sector with impossible values");
        }
        clusters = std::uint32_t((tot - data_start()) / csize);
        bits = clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
        if ((bits == 32) != (root_ent == 0)) {
            return fail("root directory entries do not match the FAT type");
        }
        std::vector<std::uint8_t> f(std::size_t(fatsz) * 512);
        for (std::uint32_t copy = 0; copy < nfats; ++copy) {
            for (std::uint32_t i = 0; i < fatsz; ++i) {
                std::uint8_t fs[512];
                if (!sector(rsvd + std::uint64_t(copy) * fatsz + i, fs)) {
                    return fail("the FAT lies beyond the image");
                }
                if (copy == 0) {
                    std::memcpy(f.data() + std::size_t(i) * 512, fs, 512);
                } else if (std::memcmp(f.data() + std::size_t(i) * 512, fs, 512) != 0) {
                    return fail("FAT copies differ (sector " + std::to_string(i) + ")");
                }
            }
        }
        if (std::uint64_t(clusters + 2) * bits > std::uint64_t(fatsz) * 512 * 8) {
            return fail("the FAT is too small for the clusters");
        }
        fat.resize(clusters + 2);
        for (std::uint32_t n = 0; n < clusters + 2; ++n) {
            fat[n] = entry(f.data(), n);
        }
        used.assign(clusters + 2, 0);
        return true;
    }

    // Follows a chain from first, marking it; the number of clusters, or -1 after a problem.
    long chain(std::uint32_t first, const std::string &who, std::vector<std::uint32_t> *list) {
        long n = 0;
        for (std::uint32_t c = first;; c = fat[c]) {
            if (c < 2 || c >= clusters + 2) {
                fail(who + ": cluster " + std::to_string(c) + " out of range");
                return -1;
            }
            if (used[c]) {
                fail(who + ": cluster " + std::to_string(c) + " used twice");
                return -1;
            }
            used[c] = 1;
            ++n;
            if (list != nullptr) {
                list->push_back(c);
            }
            if (eoc(fat[c])) {
                return n;
            }
        }
    }

    bool walk(const std::vector<std::uint64_t> &sectors, const std::string &path, int depth) {
        if (depth > 32) {
            return fail(path + ": directories nested too deep");
        }
        for (std::uint64_t lba : sectors) {
            std::uint8_t s[512];
            if (!sector(lba, s)) {
                return fail(path + ": directory beyond the image");
            }
            for (int e = 0; e < 16; ++e) {
                const std::uint8_t *d = s + e * 32;
                if (d[0] == 0x00) {
                    return true;
                }
                std::uint8_t attr = d[11];
                if (d[0] == 0xE5 || attr == 0x0F || (attr & 0x08) != 0) {
                    continue;
                }
                std::string name(reinterpret_cast<const char *>(d), 11);
                if (name == ".          " || name == "..         ") {
                    continue;
                }
                std::string who = path + "/" + name;
                std::uint32_t first = le(d + 26, 2) | (bits == 32 ? le(d + 20, 2) << 16 : 0);
                std::uint32_t size = le(d + 28, 4);
                if ((attr & 0x10) != 0) {
                    std::vector<std::uint32_t> list;
                    if (chain(first, who, &list) < 0) {
                        return false;
                    }
                    std::vector<std::uint64_t> sub;
                    for (std::uint32_t c : list) {
                        for (std::uint32_t i = 0; i < csize; ++i) {
                            sub.push_back(data_start() + std::uint64_t(c - 2) * csize + i);
                        }
                    }
                    if (!walk(sub, who, depth + 1)) {
                        return false;
                    }
                    continue;
                }
                std::uint64_t need = (std::uint64_t(size) + csize * 512 - 1) / (csize * 512);
                if (size == 0 && first == 0) {
                    continue;
                }
                long n = chain(first, who, nullptr);
                if (n < 0) {
                    return false;
                }
                if (std::uint64_t(n) != need) {
                    return fail(who + ": " + std::to_string(size) + " bytes in " + std::to_string(n) + " clusters");
                }
            }
        }
        return true;
    }
};

}  // namespace detail

// "" when the volume is sound, else the first problem found.
inline std::string check(const detail::Reader &read) {
    detail::Volume v(read);
    if (!v.read_boot()) {
        return v.problem;
    }
    std::vector<std::uint64_t> root;
    if (v.bits == 32) {
        std::vector<std::uint32_t> list;
        if (v.chain(v.root_clus, "/", &list) < 0) {
            return v.problem;
        }
        for (std::uint32_t c : list) {
            for (std::uint32_t i = 0; i < v.csize; ++i) {
                root.push_back(v.data_start() + std::uint64_t(c - 2) * v.csize + i);
            }
        }
    } else {
        for (std::uint64_t i = v.rsvd + std::uint64_t(v.nfats) * v.fatsz; i < v.data_start(); ++i) {
            root.push_back(i);
        }
    }
    if (!v.walk(root, "", 0)) {
        return v.problem;
    }
    for (std::uint32_t c = 2; c < v.clusters + 2; ++c) {
        if (v.fat[c] != 0 && !v.used[c]) {
            return "cluster " + std::to_string(c) + " marked used but in no chain (lost)";
        }
    }
    return "";
}

}  // namespace fatcheck

#endif
