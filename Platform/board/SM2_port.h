// The two halves of SM2. SM2.cpp, the same on every board, checks the arguments, keeps the armed
// reception and the block being sent, and calls the event; the board half only puts bytes on the
// wire and hands back the bytes clocked in, through the steps below.
#ifndef SM2_PORT_H
#define SM2_PORT_H

#include "PE_Types.h"
#include "SM2.h"

// Board half, called by the driver.
// SPI0 as a mode-0 master at configuration 0, its interrupt enabled.
void SM2_PortInit(void);
// Configuration 0 or 1 (driver locked, nothing in flight).
void SM2_PortSetConfiguration(uint8_t config);
// A block is set up (driver locked): a board that moves the bytes from its interrupt puts the
// first one on the wire here.
void SM2_PortStart(void);
// Right after, with the driver unlocked: a board that moves the bytes itself does it here.
void SM2_PortRun(void);

// The driver's state and its per-byte steps, for the board half (interrupts masked or in its SPI
// interrupt). Inline, since they run once per byte.
namespace sm2 {

struct Device {
    LDD_TUserData *user;
    uint8_t *rxBuf;
    volatile uint16_t rxSize;
    volatile uint16_t rxDone;
    const uint8_t *txBuf;
    volatile uint16_t txSize;
    volatile uint16_t txDone;
    volatile bool inFlight;  // a byte is on the wire
    uint8_t config;
};

extern Device dev;

// Hands the next byte of the block to put, which puts it on the wire, and counts it in flight;
// false once the block has gone.
template <typename Put>
inline bool sendNext(Put put) {
    if (dev.txDone < dev.txSize) {
        put(dev.txBuf[dev.txDone]);
        dev.txDone = static_cast<uint16_t>(dev.txDone + 1u);
        dev.inFlight = true;
        return true;
    }
    dev.inFlight = false;
    return false;
}

// The byte clocked in with the one in flight, stored while reception is armed; true when it
// filled the armed block.
inline bool storeIn(uint8_t byte) {
    if (dev.rxDone < dev.rxSize) {
        dev.rxBuf[dev.rxDone] = byte;
        dev.rxDone = static_cast<uint16_t>(dev.rxDone + 1u);
        return dev.rxDone == dev.rxSize;
    }
    return false;
}

// For a board that moves a whole block at once (by DMA): the reception still armed, which the
// block's bytes go to when it holds them all (0 when none is armed).
inline uint16_t armedLeft() { return static_cast<uint16_t>(dev.rxSize - dev.rxDone); }
// Takes the block as on its way (none of it is sent byte by byte).
[[gnu::always_inline]] inline void blockStarted() {
    dev.txDone = dev.txSize;
    dev.inFlight = true;
}
// The block has gone and `stored` of its bytes were stored; true when they filled the armed block.
[[gnu::always_inline]] inline bool blockMoved(uint16_t stored) {
    dev.inFlight = false;
    if (stored == 0) {
        return false;
    }
    dev.rxDone = static_cast<uint16_t>(dev.rxDone + stored);
    return dev.rxDone == dev.rxSize;
}

// From the SPI (or DMA) interrupt, after the block filled (and the next byte went out).
inline void blockReceived() { SM2_OnBlockReceived(dev.user); }

}  // namespace sm2

#endif
