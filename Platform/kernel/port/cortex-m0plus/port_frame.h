// The Cortex-M0+ port's saved context, lowest address first: r4-r7 and r8-r11 as PendSV stores
// them, then the frame the processor stacks on exception entry (ARMv6-M ARM, B1.5.6): r0-r3,
// r12, lr, the return address and xPSR.
#ifndef PORT_FRAME_H
#define PORT_FRAME_H

#include <stdint.h>

namespace m0port {

enum FrameWord : uint32_t {
    kR4 = 0,
    kR5,
    kR6,
    kR7,
    kR8,
    kR9,
    kR10,
    kR11,
    kR0,
    kR1,
    kR2,
    kR3,
    kR12,
    kLR,
    kPC,
    kXPSR,
    kFrameWords
};

constexpr uint32_t kSoftwareFrameBytes = 8u * 4u;  // r4-r11, stored by PendSV
constexpr uint32_t kHardwareFrameBytes = 8u * 4u;  // stacked by the processor
constexpr uint32_t kAlignPadBytes = 4u;            // the processor may align the stack to 8
constexpr uint32_t kInitialXpsr = 0x01000000u;     // Thumb state, no exception
constexpr uint32_t kExcReturnThreadPsp = 0xFFFFFFFDu;

// Writes a task's first frame into frame[0..kFrameWords-1]: started by the first switch, the task
// runs code(param) in Thumb state and returns into exitFn, which stops the system.
inline void fillFirstFrame(uint32_t *frame, uint32_t code, uint32_t param, uint32_t exitFn) {
    for (uint32_t i = 0; i < kFrameWords; ++i) {
        frame[i] = 0;
    }
    frame[kXPSR] = kInitialXpsr;
    frame[kPC] = code & ~1u;  // a stacked return address is halfword aligned, no Thumb bit
    frame[kLR] = exitFn | 1u;
    frame[kR0] = param;
}

}  // namespace m0port

#endif
