// Fuzz target: the ELF reader of kl25z-emu on arbitrary files. Checked: every segment it returns
// lies in the file (its bytes no more than its size in memory, all of them no more than the
// file), every symbol has a name, and describing any address is safe.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "emu/elf.h"

namespace {

void require(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_elf: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<std::uint8_t> file(data, data + size);
    emu::ElfImage image;
    std::string error;
    if (!emu::parse_elf(file, "fw.elf", &image, &error)) {
        require(!error.empty(), "a refused file without a reason");
        return 0;
    }
    std::uint64_t total = 0;
    for (const auto &seg : image.segments) {
        require(seg.bytes.size() <= seg.memsz, "a segment larger in the file than in memory");
        total += seg.bytes.size();
    }
    require(total <= size, "segments hold more bytes than the file");
    for (const auto &s : image.symbols) {
        require(!s.first.empty(), "a symbol without a name");
        (void)image.describe(s.second.value);
    }
    (void)image.describe(image.entry);
    emu::ElfSymbol sym;
    (void)image.find("main", &sym);
    return 0;
}
