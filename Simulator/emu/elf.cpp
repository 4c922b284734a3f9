// ELF32 reader for the emulator: program headers for the memory image, .symtab for names.
#include "emu/elf.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace emu {
namespace {

std::uint32_t u32(const std::vector<std::uint8_t> &f, std::size_t off) {
    return static_cast<std::uint32_t>(f[off]) | static_cast<std::uint32_t>(f[off + 1]) << 8 |
           static_cast<std::uint32_t>(f[off + 2]) << 16 | static_cast<std::uint32_t>(f[off + 3]) << 24;
}
std::uint16_t u16(const std::vector<std::uint8_t> &f, std::size_t off) {
    return static_cast<std::uint16_t>(f[off] | f[off + 1] << 8);
}
bool within(const std::vector<std::uint8_t> &f, std::uint64_t off, std::uint64_t len) {
    return off <= f.size() && len <= f.size() - off;
}

}  // namespace

bool ElfImage::find(const std::string &name, ElfSymbol *out) const {
    auto it = symbols.find(name);
    if (it == symbols.end()) {
        return false;
    }
    *out = it->second;
    return true;
}

std::string ElfImage::describe(std::uint32_t addr) const {
    addr &= ~1u;
    for (const auto &s : symbols) {
        std::uint32_t start = s.second.value & ~1u;
        if (s.second.function && addr >= start && addr < start + (s.second.size ? s.second.size : 1)) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "+0x%x", addr - start);
            return s.first + buf;
        }
    }
    return "";
}

bool load_elf(const std::string &path, ElfImage *image, std::string *error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot open " + path;
        return false;
    }
    std::vector<std::uint8_t> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parse_elf(f, path, image, error);
}

bool parse_elf(const std::vector<std::uint8_t> &f, const std::string &path, ElfImage *image, std::string *error) {
    if (f.size() < 52 || std::memcmp(f.data(), "\x7f" "ELF", 4) != 0 || f[4] != 1 || f[5] != 1) {
        *error = path + " is not a 32-bit little-endian ELF file";
        return false;
    }
    if (u16(f, 18) != 40) {
        *error = path + " is not an ARM executable";
        return false;
    }
    *image = ElfImage{};
    image->entry = u32(f, 24);
    std::uint32_t phoff = u32(f, 28), shoff = u32(f, 32);
    std::uint16_t phentsize = u16(f, 42), phnum = u16(f, 44), shentsize = u16(f, 46), shnum = u16(f, 48);
    if (phnum != 0 && (phentsize < 32 || !within(f, phoff, static_cast<std::uint64_t>(phentsize) * phnum))) {
        *error = path + ": program headers out of the file";
        return false;
    }
    std::uint64_t loaded = 0;
    for (unsigned i = 0; i < phnum; ++i) {
        std::size_t p = phoff + static_cast<std::size_t>(i) * phentsize;
        if (u32(f, p) != 1) {  // PT_LOAD
            continue;
        }
        std::uint32_t off = u32(f, p + 4), paddr = u32(f, p + 12), filesz = u32(f, p + 16), memsz = u32(f, p + 20);
        if (!within(f, off, filesz) || memsz < filesz) {
            *error = path + ": a segment lies outside the file";
            return false;
        }
        // Segments that overlap in the file could copy it many times over.
        loaded += filesz;
        if (loaded > f.size()) {
            *error = path + ": segments overlap in the file";
            return false;
        }
        ElfSegment seg;
        seg.paddr = paddr;
        seg.memsz = memsz;
        seg.bytes.assign(f.begin() + off, f.begin() + off + filesz);
        image->segments.push_back(std::move(seg));
    }
    // Symbols: the first SHT_SYMTAB and its string table.
    if (shnum != 0 && shentsize >= 40 && within(f, shoff, static_cast<std::uint64_t>(shentsize) * shnum)) {
        for (unsigned i = 0; i < shnum; ++i) {
            std::size_t s = shoff + static_cast<std::size_t>(i) * shentsize;
            if (u32(f, s + 4) != 2) {
                continue;
            }
            std::uint32_t off = u32(f, s + 16), size = u32(f, s + 20), link = u32(f, s + 24);
            if (link >= shnum || !within(f, off, size)) {
                break;
            }
            std::size_t ls = shoff + static_cast<std::size_t>(link) * shentsize;
            std::uint32_t stroff = u32(f, ls + 16), strsize = u32(f, ls + 20);
            if (!within(f, stroff, strsize)) {
                break;
            }
            for (std::uint32_t e = 0; e + 16 <= size; e += 16) {
                std::uint32_t name = u32(f, off + e);
                if (name >= strsize) {
                    continue;
                }
                const char *start = reinterpret_cast<const char *>(f.data() + stroff + name);
                std::size_t len = strnlen(start, strsize - name);
                if (len == 0 || len == strsize - name) {
                    continue;
                }
                std::uint8_t type = f[off + e + 12] & 0x0F;
                if (type != 1 && type != 2) {  // objects and functions only
                    continue;
                }
                ElfSymbol sym;
                sym.value = u32(f, off + e + 4);
                sym.size = u32(f, off + e + 8);
                sym.function = type == 2;
                image->symbols.emplace(std::string(start, len), sym);
            }
            break;
        }
    }
    return true;
}

}  // namespace emu
