// ELF32 little-endian ARM executables as the target build links them (System V ABI, the ELF
// format): loadable segments at their load addresses, and the symbol table.
#ifndef SIM_EMU_ELF_H
#define SIM_EMU_ELF_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace emu {

struct ElfSegment {
    std::uint32_t paddr = 0;          // load address (flash for initialised data)
    std::vector<std::uint8_t> bytes;  // file image; memsz beyond it is zero
    std::uint32_t memsz = 0;
};

struct ElfSymbol {
    std::uint32_t value = 0;
    std::uint32_t size = 0;
    bool function = false;
};

struct ElfImage {
    std::uint32_t entry = 0;
    std::vector<ElfSegment> segments;
    std::map<std::string, ElfSymbol> symbols;  // by raw (mangled) name

    // Address of a symbol; false when it is absent.
    bool find(const std::string &name, ElfSymbol *out) const;
    // The function symbol that contains addr, as "name+0xoff", or "" when none does.
    std::string describe(std::uint32_t addr) const;
};

// Reads an ELF32 ARM executable. False with a message when the file cannot be read or is not one;
// every offset and size in it is checked against the file before use.
bool load_elf(const std::string &path, ElfImage *image, std::string *error);
// The same on the file's bytes (path names it in messages).
bool parse_elf(const std::vector<std::uint8_t> &file, const std::string &path, ElfImage *image, std::string *error);

}  // namespace emu

#endif
