// ELF32 reader for the emulator: program headers for the memory image, .symtab for names.
#include "emu/elf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace emu {
namespace {

// Builds the value by shifts, so neither the host's byte order nor the alignment of off matters.
// It has no bounds check: callers first prove that off to off + 3 lie in the file.
std::uint32_t u32(const std::vector<std::uint8_t> &f, std::size_t off) {
    return static_cast<std::uint32_t>(f[off]) | static_cast<std::uint32_t>(f[off + 1]) << 8 |
           static_cast<std::uint32_t>(f[off + 2]) << 16 | static_cast<std::uint32_t>(f[off + 3]) << 24;
}
std::uint16_t u16(const std::vector<std::uint8_t> &f, std::size_t off) {
    return static_cast<std::uint16_t>(f[off] | f[off + 1] << 8);
}
// Subtracting only after the first test keeps the sum off + len from ever being formed, so it
// cannot wrap. With 100 bytes, off 90 takes len 10 but not 11; off 100 takes only len 0.
bool within(const std::vector<std::uint8_t> &f, std::uint64_t off, std::uint64_t len) {
    return off <= f.size() && len <= f.size() - off;
}

// A firmware ELF for a 128 KB flash is far below this; a larger file is no firmware.
constexpr off_t kMaxElfBytes = 64 << 20;

// Reads a regular file whole; a directory, device or pipe is refused before any read.
bool read_file(const std::string &path, std::vector<std::uint8_t> *out, std::string *error) {
    // O_NONBLOCK keeps the open of a pipe without a writer from hanging before the file type can
    // be tested.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    bool ok = false;
    // Asks the open descriptor, not the path again, so the file tested is the one read even if the
    // path is replaced meanwhile.
    if (fstat(fd, &st) != 0) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
    } else if (S_ISDIR(st.st_mode)) {
        *error = path + " is a directory, not a firmware ELF file";
    } else if (!S_ISREG(st.st_mode)) {
        *error = path + " is not a regular file (a device or pipe), not a firmware ELF file";
    } else if (st.st_size == 0) {
        *error = path + " is empty, not a firmware ELF file";
    } else if (st.st_size > kMaxElfBytes) {
        *error = path + " is larger than 64 MiB, not a firmware ELF file";
    } else {
        out->resize(static_cast<std::size_t>(st.st_size));
        std::size_t got = 0;
        // read() may return fewer bytes than asked for, so each round continues at got.
        while (got < out->size()) {
            ssize_t n = ::read(fd, out->data() + got, out->size() - got);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        out->resize(got);  // a file that shrank while read is judged by what was read
        ok = true;
    }
    ::close(fd);
    return ok;
}

}  // namespace

// *out is left untouched when the name is unknown.
bool ElfImage::find(const std::string &name, ElfSymbol *out) const {
    auto it = symbols.find(name);
    if (it == symbols.end()) {
        return false;
    }
    *out = it->second;
    return true;
}

std::string ElfImage::describe(std::uint32_t addr) const {
    // Bit 0 of a Thumb function's symbol value marks the instruction set and is not part of the
    // address, so it is cleared on both sides. A function with value 0x411 and size 0x20 gives
    // "+0xa" for address 0x41a.
    addr &= ~1u;
    for (const auto &s : symbols) {
        std::uint32_t start = s.second.value & ~1u;
        // A symbol of size 0, common for assembly labels, counts as one byte long and so matches
        // its start address only.
        if (s.second.function && addr >= start && addr < start + (s.second.size ? s.second.size : 1)) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "+0x%x", addr - start);
            return s.first + buf;
        }
    }
    return "";
}

bool load_elf(const std::string &path, ElfImage *image, std::string *error) {
    std::vector<std::uint8_t> f;
    if (!read_file(path, &f, error)) {
        return false;
    }
    return parse_elf(f, path, image, error);
}

// The checks go from the header inwards, each proving the range that the next unchecked u16 and
// u32 reads rely on; their order matters.
bool parse_elf(const std::vector<std::uint8_t> &f, const std::string &path, ElfImage *image, std::string *error) {
    if (f.size() < 4 || std::memcmp(f.data(),
                                    "\x7f"
                                    "ELF",
                                    4) != 0) {
        *error = path + " is not an ELF file";
        return false;
    }
    if (f.size() < 52) {
        *error = path + " is truncated: " + std::to_string(f.size()) + " bytes, shorter than an ELF header";
        return false;
    }
    if (f[4] != 1 || f[5] != 1) {
        *error = path + " is not a 32-bit little-endian ELF file";
        return false;
    }
    if (u16(f, 18) != 40 || u16(f, 16) != 2) {
        *error = path + " is not an ARM executable";
        return false;
    }
    *image = ElfImage{};
    // From here on a false return can leave image partly filled, so it is for use only after true.
    image->entry = u32(f, 24);
    std::uint32_t phoff = u32(f, 28), shoff = u32(f, 32);
    std::uint16_t phentsize = u16(f, 42), phnum = u16(f, 44), shentsize = u16(f, 46), shnum = u16(f, 48);
    // The product is taken in 64 bits. Entries larger than 32 bytes are accepted and stepped over
    // by phentsize.
    if (phnum != 0 && (phentsize < 32 || !within(f, phoff, static_cast<std::uint64_t>(phentsize) * phnum))) {
        *error = path + " is truncated: its program headers lie outside the file";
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
            *error = path + " is truncated: a segment lies outside the file";
            return false;
        }
        // Segments that overlap in the file could copy it many times over.
        loaded += filesz;
        // Each segment may fit the file and the sum still not: two of 600 bytes in a 1000-byte
        // file stop here, before the second is copied.
        if (loaded > f.size()) {
            *error = path + ": segments overlap in the file";
            return false;
        }
        ElfSegment seg;
        // The physical address is where the bytes are loaded: initialised data goes to its place
        // in flash, not to its run address in RAM.
        seg.paddr = paddr;
        seg.memsz = memsz;
        seg.bytes.assign(f.begin() + off, f.begin() + off + filesz);
        image->segments.push_back(std::move(seg));
    }
    bool loads = false;
    // Segments without file bytes, such as zero-filled RAM, are kept but do not count as something
    // to load.
    for (const ElfSegment &seg : image->segments) {
        loads = loads || !seg.bytes.empty();
    }
    if (!loads) {
        *error = path + " has no loadable segment";
        return false;
    }
    // Symbols: the first SHT_SYMTAB and its string table.
    if (shnum != 0 && shentsize >= 40 && within(f, shoff, static_cast<std::uint64_t>(shentsize) * shnum)) {
        // Symbols are optional: trouble from here on ends or thins the table, and the image still
        // loads.
        for (unsigned i = 0; i < shnum; ++i) {
            std::size_t s = shoff + static_cast<std::size_t>(i) * shentsize;
            if (u32(f, s + 4) != 2) {
                continue;
            }
            std::uint32_t off = u32(f, s + 16), size = u32(f, s + 20), link = u32(f, s + 24);
            // link must be tested before it is used as an index, as only shnum section headers are
            // known to lie in the file.
            if (link >= shnum || !within(f, off, size)) {
                break;
            }
            std::size_t ls = shoff + static_cast<std::size_t>(link) * shentsize;
            std::uint32_t stroff = u32(f, ls + 16), strsize = u32(f, ls + 20);
            if (!within(f, stroff, strsize)) {
                break;
            }
            // Entries are 16 bytes and a partial last one is ignored: size 40 gives those at 0 and
            // 16.
            for (std::uint32_t e = 0; e + 16 <= size; e += 16) {
                std::uint32_t name = u32(f, off + e);
                if (name >= strsize) {
                    continue;
                }
                const char *start = reinterpret_cast<const char *>(f.data() + stroff + name);
                std::size_t len = strnlen(start, strsize - name);
                // A length equal to the space left means no terminating zero was found inside the
                // string table.
                if (len == 0 || len == strsize - name) {
                    continue;
                }
                // The upper four bits hold the binding, which is dropped, so static functions are
                // named as well as global ones.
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
