// Processor services of the simulated board: busy-wait cycles cost virtual time, a halt ends the
// simulation.
#include "Cpu.h"

#include "sim/cpu.h"

void Cpu_BoardInit(void) { sim::primask_set(1); }

void Cpu_Delay10Cycles(void) { sim::spend_cycles(10); }
void Cpu_Delay100Cycles(void) { sim::spend_cycles(100); }

namespace {

// The cycles one round of the chip's steps adds up to.
constexpr uint32_t steppedCycles(uint32_t cycles) {
    const uint32_t hundreds = cycles > 100 ? (cycles - 1) / 100 : 0;
    const uint32_t rest = cycles - 100 * hundreds;
    const uint32_t tens = rest > 10 ? (rest - 1) / 10 : 0;
    return 100 * hundreds + 10 * tens;
}

static_assert(steppedCycles(48000) == 47990 && steppedCycles(101) == 100 && steppedCycles(11) == 10 &&
                  steppedCycles(10) == 0 && steppedCycles(2400) == 2390,
              "the chip's steps");

}  // namespace

// Events due inside still run at their time and stretch the wait (sim::spend_cycles).
void Cpu_DelayCycles(uint32_t cycles, uint32_t rounds) {
    sim::spend_cycles(static_cast<uint64_t>(steppedCycles(cycles)) * rounds);
}

void Cpu_Halt(const char *why) {
    sim::primask_set(1);
    sim::halt(why);
}

void Cpu_DisableInt(void) { sim::primask_set(1); }
void Cpu_EnableInt(void) { sim::primask_set(0); }
