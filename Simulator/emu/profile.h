// A flat cycle profile of the firmware (kl25z-emu --profile FILE): the cycles of every block run,
// charged to the function the block lies in, with the times the function was entered at its first
// instruction. Exception entries and returns and the passed busy waits are not in any function.
#ifndef SIM_EMU_PROFILE_H
#define SIM_EMU_PROFILE_H

#include <cstdint>
#include <string>
#include <vector>

#include "emu/elf.h"

namespace emu {

class Profile {
  public:
    explicit Profile(std::uint32_t flash_size) : cycles_(flash_size / 2), runs_(flash_size / 2) {}
    // A block at addr (in flash) ran, costing cycles.
    void add(std::uint32_t addr, std::uint64_t cycles) {
        std::uint32_t i = addr / 2;
        if (i < cycles_.size()) {
            cycles_[i] += cycles;
            ++runs_[i];
        }
    }
    // Cycles charged at addr's block after it ran (a peripheral access, a taken branch).
    void extra(std::uint32_t addr, std::uint64_t cycles) {
        std::uint32_t i = addr / 2;
        if (i < cycles_.size()) {
            cycles_[i] += cycles;
        }
    }
    // One line per function, the most cycles first: cycles, share, entries, cycles per entry, name.
    // total is the run's cycles (for the share). False when the file cannot be written.
    bool write(const std::string &path, const ElfImage &image, std::uint64_t total) const;

  private:
    std::vector<std::uint64_t> cycles_, runs_;  // per halfword address
};

}  // namespace emu

#endif
