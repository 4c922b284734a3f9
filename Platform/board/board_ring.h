// Fixed-size byte ring of the interrupt-driven drivers. Not locked: the task side calls it inside
// a critical section, the interrupt side from the handler.
#ifndef BOARD_RING_H
#define BOARD_RING_H

#include <stddef.h>
#include <stdint.h>

namespace board {

template <uint16_t N>
struct ByteRing {
    static_assert(N > 0 && N < 256, "count is one byte");
    uint8_t buf[N];
    uint8_t head;        // next to read
    uint8_t count;       // bytes held
    uint8_t askedEmpty;  // the reader asked and found it empty since the last put
};

// Where a reader outside the firmware (the emulator, a debugger) finds a ring: its address,
// capacity and the offsets of its one-byte head, count and asked-empty mark, each one word.
struct RingView {
    const void *ring;
    uint32_t size;
    uint32_t headOffset;
    uint32_t countOffset;
    uint32_t askedEmptyOffset;
};

template <uint16_t N>
constexpr RingView ringView(const ByteRing<N> &r) {
    return {&r, N, offsetof(ByteRing<N>, head), offsetof(ByteRing<N>, count), offsetof(ByteRing<N>, askedEmpty)};
}

template <uint16_t N>
void ringReset(ByteRing<N> &r) {
    r.head = 0;
    r.count = 0;
    r.askedEmpty = 0;
}

// false (nothing stored) when the ring already holds N bytes.
template <uint16_t N>
bool ringPut(ByteRing<N> &r, uint8_t c) {
    if (r.count >= N) {
        return false;
    }
    uint16_t at = static_cast<uint16_t>(r.head + r.count);
    if (at >= N) {
        at = static_cast<uint16_t>(at - N);
    }
    r.buf[at] = c;
    r.count = static_cast<uint8_t>(r.count + 1u);
    r.askedEmpty = 0;
    return true;
}

// false (c untouched) when the ring is empty.
template <uint16_t N>
bool ringGet(ByteRing<N> &r, uint8_t *c) {
    if (r.count == 0) {
        return false;
    }
    *c = r.buf[r.head];
    r.head = static_cast<uint8_t>(r.head + 1u >= N ? 0u : r.head + 1u);
    r.count = static_cast<uint8_t>(r.count - 1u);
    return true;
}

// The reader found the ring empty: marked once until the next put; true when this is the first
// time since.
template <uint16_t N>
bool ringMarkAskedEmpty(ByteRing<N> &r) {
    if (r.askedEmpty != 0) {
        return false;
    }
    r.askedEmpty = 1;
    return true;
}

// The fill level as the other side last wrote it.
template <uint16_t N>
uint8_t ringCount(const ByteRing<N> &r) {
    return *static_cast<const volatile uint8_t *>(&r.count);
}

}  // namespace board

#endif
