/*
 * Turns cycle counts kept per halfword of flash into a text table of cycles per firmware function,
 * the costliest first. The function symbols are sorted by address and walked once alongside the
 * counts, then sorted again by cycles for printing. Counts that fall outside the known functions
 * go to a row of their own, so the table still adds up.
 */
#include "emu/profile.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace emu {

namespace {

// A name that does not decode, such as main, is returned as it is. The decoded text is allocated
// with malloc, hence std::free.
std::string demangle(const std::string &name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void *)> d(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), std::free);
    return status == 0 && d ? std::string(d.get()) : name;
}

struct Row {
    std::string name;
    std::uint32_t start = 0, end = 0;
    std::uint64_t cycles = 0, entries = 0;
};

}  // namespace

bool Profile::write(const std::string &path, const ElfImage &image, std::uint64_t total) const {
    std::vector<Row> rows;
    for (const auto &s : image.symbols) {
        if (s.second.function && s.second.size > 0) {
            // Bit 0 of a Thumb function's symbol marks the instruction set, not the address: 0x411
            // starts at 0x410.
            std::uint32_t start = s.second.value & ~1u;
            rows.push_back({demangle(s.first), start, start + s.second.size, 0, 0});
        }
    }
    std::sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) { return a.start < b.start; });
    Row other{"(outside any function)", 0, 0, 0, 0};
    std::size_t r = 0;
    for (std::uint32_t i = 0; i < cycles_.size(); ++i) {
        if (cycles_[i] == 0 && runs_[i] == 0) {
            continue;
        }
        std::uint32_t addr = i * 2;
        // Addresses and rows both ascend, so r never has to go back.
        while (r < rows.size() && rows[r].end <= addr) {
            ++r;
        }
        Row &row = r < rows.size() && rows[r].start <= addr ? rows[r] : other;
        row.cycles += cycles_[i];
        // Runs starting at the first instruction count as entries; others add cycles alone.
        if (addr == row.start) {
            row.entries += runs_[i];
        }
    }
    rows.push_back(other);
    std::sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) { return a.cycles > b.cycles; });
    std::FILE *f = std::fopen(path.c_str(), "w");
    if (f == nullptr) {
        return false;
    }
    std::uint64_t in_blocks = 0;
    for (const Row &row : rows) {
        in_blocks += row.cycles;
    }
    std::fprintf(f, "# %llu cycles in all, %llu of them in the blocks below\n", static_cast<unsigned long long>(total),
                 static_cast<unsigned long long>(in_blocks));
    std::fprintf(f, "# %12s %6s %10s %9s  %s\n", "cycles", "share", "entries", "per entry", "function");
    for (const Row &row : rows) {
        // The rows are in falling order, so the rest are zero too.
        if (row.cycles == 0) {
            break;
        }
        std::fprintf(f, "%14llu %5.1f%% %10llu %9.0f  %s\n", static_cast<unsigned long long>(row.cycles),
                     total > 0 ? 100.0 * static_cast<double>(row.cycles) / static_cast<double>(total) : 0.0,
                     static_cast<unsigned long long>(row.entries),
                     row.entries > 0 ? static_cast<double>(row.cycles) / static_cast<double>(row.entries) : 0.0,
                     row.name.c_str());
    }
    // Buffered text may reach the disk only here, so a failed close counts as a failed write.
    return std::fclose(f) == 0;
}

}  // namespace emu
