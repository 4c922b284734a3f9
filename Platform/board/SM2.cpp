// SPI master SM2, the part the boards share: the argument and state checks, the armed reception,
// the block being sent (one byte in flight) and the block-received event. The board half
// (SM2_port.h) moves the bytes.
#include "SM2.h"

#include "CS1.h"
#include "Cpu.h"
#include "SM2_port.h"

// Runs full-duplex block transfers: a caller arms a reception, then sends a block, since only sent
// bytes clock bytes in. Both directions share sm2::dev, whose counters tell whether a block is
// running; the board half advances them. SM2_Init comes first, as it publishes the handle callers
// pass.
LDD_TDeviceData *SM2_DeviceData = nullptr;

sm2::Device sm2::dev;

namespace {

using sm2::dev;

constexpr uint32_t kClockHz[2] = {CPU_BUS_CLK_HZ / 64, CPU_BUS_CLK_HZ / 2};  // 375 kHz, 12 MHz

// A Size of 0 leaves nothing armed, so no event follows.
bool receiving() { return dev.rxDone < dev.rxSize; }
// txDone counts bytes handed over: after the last of 4 it is already 4, and inFlight keeps the
// driver busy until that byte ends.
bool sending() { return dev.txDone < dev.txSize || dev.inFlight; }

}  // namespace

LDD_TDeviceData *SM2_Init(LDD_TUserData *UserDataPtr) {
    dev = sm2::Device{};
    dev.user = UserDataPtr;
    SM2_PortInit();
    SM2_DeviceData = &dev;
    return &dev;
}

LDD_TError SM2_ReceiveBlock(LDD_TDeviceData *DeviceDataPtr, LDD_TData *BufferPtr, uint16_t Size) {
    if (DeviceDataPtr == nullptr) {
        return ERR_DISABLED;
    }
    CS1_CriticalVariable();
    CS1_EnterCritical();
    if (receiving()) {
        CS1_ExitCritical();
        return ERR_BUSY;
    }
    dev.rxBuf = BufferPtr;
    dev.rxDone = 0;
    dev.rxSize = Size;
    CS1_ExitCritical();
    return ERR_OK;
}

LDD_TError SM2_SendBlock(LDD_TDeviceData *DeviceDataPtr, LDD_TData *BufferPtr, uint16_t Size) {
    if (DeviceDataPtr == nullptr) {
        return ERR_DISABLED;
    }
    CS1_CriticalVariable();
    CS1_EnterCritical();
    if (sending()) {
        CS1_ExitCritical();
        return ERR_BUSY;
    }
    dev.txBuf = BufferPtr;
    dev.txDone = 0;
    dev.txSize = Size;
    SM2_PortStart();
    CS1_ExitCritical();
    // Outside the critical section, as a board may move the whole block here with interrupts
    // running.
    SM2_PortRun();
    return ERR_OK;
}

LDD_TError SM2_SelectConfiguration(LDD_TDeviceData *DeviceDataPtr, uint8_t ChipSelect, uint8_t AttributeSet) {
    (void)ChipSelect;
    if (DeviceDataPtr == nullptr) {
        return ERR_DISABLED;
    }
    if (AttributeSet > 1) {
        return ERR_PARAM_MASK;
    }
    CS1_CriticalVariable();
    CS1_EnterCritical();
    // An armed reception refuses too, even before any byte is sent, so select the clock before
    // arming.
    if (sending() || receiving()) {
        CS1_ExitCritical();
        return ERR_BUSY;
    }
    dev.config = AttributeSet;
    SM2_PortSetConfiguration(AttributeSet);
    CS1_ExitCritical();
    return ERR_OK;
}

uint32_t SM2_GetClockHz(void) { return kClockHz[dev.config]; }
