// SPI master SM2 of the simulated board: bytes go through the simulator's SPI0 bus (sim/spi.h),
// each costs 8 bit times of virtual time at the selected clock, and the block-received event comes
// from the SPI0 interrupt before the call that completes the block returns.
#include "SM2.h"

#include "Cpu.h"
#include "sim/cpu.h"
#include "sim/spi.h"

namespace {

constexpr uint32_t kClockHz[2] = {CPU_BUS_CLK_HZ / 64, CPU_BUS_CLK_HZ / 2};  // 375 kHz, 12 MHz

struct Sm2 {
    LDD_TUserData *user = nullptr;
    uint8_t config = 0;
    LDD_TData *rx = nullptr;   // armed reception
    uint16_t rx_size = 0;
    uint16_t rx_count = 0;
    uint64_t time_rest = 0;    // fractions of a nanosecond, times the clock in Hz
};

Sm2 sm2;
int sm2_device;

// SPI0 interrupt: the armed block is full.
void Sm2Interrupt() { SM2_OnBlockReceived(sm2.user); }

// 8 bit times at the selected clock, fractions carried over so long transfers stay exact.
void ChargeByte() {
    uint32_t hz = kClockHz[sm2.config];
    sm2.time_rest += 8ull * 1000000000ull;
    sim::Nanos ns = sm2.time_rest / hz;
    sm2.time_rest %= hz;
    sim::spend_ns(ns);
}

}  // namespace

LDD_TDeviceData *SM2_DeviceData = nullptr;

LDD_TDeviceData *SM2_Init(LDD_TUserData *UserDataPtr) {
    sm2 = Sm2{};
    sm2.user = UserDataPtr;
    sim::irq_attach(sim::Irq::Spi0, Sm2Interrupt);
    SM2_DeviceData = &sm2_device;
    return SM2_DeviceData;
}

LDD_TError SM2_ReceiveBlock(LDD_TDeviceData *DeviceDataPtr, LDD_TData *BufferPtr, uint16_t Size) {
    (void)DeviceDataPtr;
    sim::board_call();
    if (sm2.rx_count < sm2.rx_size) {
        return ERR_BUSY;
    }
    sm2.rx = BufferPtr;
    sm2.rx_size = Size;
    sm2.rx_count = 0;
    return ERR_OK;
}

LDD_TError SM2_SendBlock(LDD_TDeviceData *DeviceDataPtr, LDD_TData *BufferPtr, uint16_t Size) {
    (void)DeviceDataPtr;
    sim::board_call();
    // The handler may have been cleared by a machine reset; the device keeps its vector.
    sim::irq_attach(sim::Irq::Spi0, Sm2Interrupt);
    for (uint16_t i = 0; i < Size; ++i) {
        uint8_t in = sim::spi0_exchange(BufferPtr[i]);
        ChargeByte();
        if (sm2.rx_count < sm2.rx_size) {
            sm2.rx[sm2.rx_count++] = in;
            if (sm2.rx_count == sm2.rx_size) {
                sim::irq_set_pending(sim::Irq::Spi0);
            }
        }
    }
    return ERR_OK;
}

LDD_TError SM2_SelectConfiguration(LDD_TDeviceData *DeviceDataPtr, uint8_t ChipSelect, uint8_t AttributeSet) {
    (void)DeviceDataPtr;
    (void)ChipSelect;
    sim::board_call();
    if (sm2.rx_count < sm2.rx_size) {
        return ERR_BUSY;
    }
    if (AttributeSet > 1) {
        return ERR_PARAM_MASK;
    }
    sm2.config = AttributeSet;
    return ERR_OK;
}

uint32_t SM2_GetClockHz(void) { return kClockHz[sm2.config]; }
