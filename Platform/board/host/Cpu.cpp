// Processor services of the simulated board: busy-wait cycles cost virtual time, a halt ends the
// simulation.
#include "Cpu.h"

#include "sim/cpu.h"

void Cpu_BoardInit(void) { sim::primask_set(1); }

void Cpu_Delay10Cycles(void) { sim::spend_cycles(10); }
void Cpu_Delay100Cycles(void) { sim::spend_cycles(100); }

void Cpu_Halt(const char *why) {
    sim::primask_set(1);
    sim::halt(why);
}

void Cpu_DisableInt(void) { sim::primask_set(1); }
void Cpu_EnableInt(void) { sim::primask_set(0); }
