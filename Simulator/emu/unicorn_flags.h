// The library's translation flags and the next block's lookup (see unicorn_flags.cpp).
#ifndef SIM_EMU_UNICORN_FLAGS_H
#define SIM_EMU_UNICORN_FLAGS_H

#include <unicorn/unicorn.h>

namespace emu {

// Finds where the library keeps the core's Thumb state, through its own register calls (a PC
// written with bit 0 clear and then set again), and from then on, while on, answers the block
// lookup's question from what it answered last unless the flags were made again since or the core
// left Thumb state. Off with a debugger (it may write the IT bits). Before the first run only.
// Indirect jumps' blocks are then found again from a table while the state holds.
bool lookup_state_init(uc_engine *uc, void *state);
void lookup_state(bool on);
// After translations were dropped (a debugger's breakpoint or write).
void lookup_forget();

}  // namespace emu

#endif
