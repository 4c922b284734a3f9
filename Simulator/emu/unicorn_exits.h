// Translated blocks' exits to the library's main loop, made jumps (see unicorn_exits.cpp).
#ifndef SIM_EMU_UNICORN_EXITS_H
#define SIM_EMU_UNICORN_EXITS_H

namespace emu {

// From the next translation on, blocks that would end with an exit to the main loop end with a
// jump to the next block. False (the library's exits) with a unicorn other than 2.0.x, whose
// translator may end blocks otherwise.
bool direct_exits(bool on);

}  // namespace emu

#endif
