// Processor-level services of the board: component initialisation, the busy-wait primitives and
// the fatal stop.
#ifndef CPU_H
#define CPU_H

#include "PE_Types.h"

#define CPU_CORE_CLK_HZ 48000000UL
#define CPU_BUS_CLK_HZ 24000000UL

// Component initialisation, interrupts masked, in the components' fixed start-up order
// (defined with the components).
void PE_low_level_init(void);
// Its first step: clocks already set by the start-up code; pin routing, interrupt mask.
void Cpu_BoardInit(void);

// Busy-wait primitives: about 10 and 100 core cycles, call and return included.
void Cpu_Delay10Cycles(void);
void Cpu_Delay100Cycles(void);
// A busy wait of `rounds` times `cycles`: each round in 100-cycle steps while more than 100 are
// left, then in 10-cycle steps while more than 10 are left. The chip runs the steps one by one;
// the simulated board spends the whole wait in one go.
void Cpu_DelayCycles(uint32_t cycles, uint32_t rounds);

// Masks all interrupts and stops for good (fatal hooks). Never returns.
void Cpu_Halt(const char *why);

// Interrupt mask helpers for code that does not keep a saved state.
void Cpu_DisableInt(void);
void Cpu_EnableInt(void);

// Event, from the non-maskable interrupt, implemented by the user.
void Cpu_OnNMIINT(void);

#endif
