// Divisor arithmetic of the KL25Z's UART0, SPI, I2C and SysTick, as constexpr functions so the
// drivers and the host unit tests use the same code. Formulas from the KL25 Reference Manual:
// UART0 baud = clock / ((OSR + 1) * SBR); SPI baud = bus / ((SPPR + 1) * 2^(SPR + 1));
// I2C SCL = bus / (mul * SCL divider of ICR).
#ifndef KL25Z_CLOCK_MATH_H
#define KL25Z_CLOCK_MATH_H

#include <stdint.h>

namespace kl25 {

constexpr uint32_t kCoreClockHz = 48000000u;
constexpr uint32_t kBusClockHz = 24000000u;
constexpr uint32_t kUart0ClockHz = 48000000u;  // MCGPLLCLK / 2

// UART0 baud divisor for an oversampling ratio (4..32), rounded to the nearest; 0 when it does not
// fit the 13-bit field.
constexpr uint32_t uart0Sbr(uint32_t clockHz, uint32_t baud, uint32_t osr) {
    if (baud == 0 || osr < 4 || osr > 32) {
        return 0;
    }
    const uint32_t sbr = (clockHz + osr * baud / 2u) / (osr * baud);
    return (sbr >= 1 && sbr <= 0x1FFFu) ? sbr : 0;
}

constexpr uint32_t uart0Baud(uint32_t clockHz, uint32_t osr, uint32_t sbr) {
    return (osr == 0 || sbr == 0) ? 0 : clockHz / (osr * sbr);
}

// The SPI baud register value (SPPR in bits 6-4, SPR in bits 3-0) giving exactly this divisor of
// the bus clock, with the smallest prescaler; 0xFF when no setting gives it.
constexpr uint8_t spiBaudRegister(uint32_t divisor) {
    for (uint32_t sppr = 0; sppr < 8; ++sppr) {
        for (uint32_t spr = 0; spr < 9; ++spr) {
            if ((sppr + 1u) * (2u << spr) == divisor) {
                return static_cast<uint8_t>((sppr << 4) | spr);
            }
        }
    }
    return 0xFF;
}

constexpr uint32_t spiDivisor(uint8_t br) { return ((((br >> 4) & 7u) + 1u) * (2u << (br & 0x0Fu))); }

// SCL dividers of the I2C frequency divider register, indexed by ICR (0x00..0x3F).
constexpr uint16_t kI2cSclDivider[64] = {20,   22,   24,   26,   28,   30,   34,   40,   28,   32,   36,   40,  44,
                                         48,   56,   68,   48,   56,   64,   72,   80,   88,   104,  128,  80,  96,
                                         112,  128,  144,  160,  192,  240,  160,  192,  224,  256,  288,  320, 384,
                                         480,  320,  384,  448,  512,  576,  640,  768,  960,  640,  768,  896, 1024,
                                         1152, 1280, 1536, 1920, 1280, 1536, 1792, 2048, 2304, 2560, 3072, 3840};

// The ICR (multiplier 1) with the smallest divider that keeps SCL at or below maxSclHz; 0x3F when
// even the largest is too fast.
constexpr uint8_t i2cIcr(uint32_t busHz, uint32_t maxSclHz) {
    uint8_t best = 0x3F;
    for (uint8_t icr = 0; icr < 64; ++icr) {
        if (busHz / kI2cSclDivider[icr] <= maxSclHz && kI2cSclDivider[icr] < kI2cSclDivider[best]) {
            best = icr;
        }
    }
    return best;
}

// SysTick reload for a tick rate from the core clock; 0 when it does not fit the 24-bit counter.
constexpr uint32_t sysTickReload(uint32_t coreHz, uint32_t tickHz) {
    if (tickHz == 0) {
        return 0;
    }
    const uint32_t reload = coreHz / tickHz - 1u;
    return reload <= 0x00FFFFFFu ? reload : 0;
}

}  // namespace kl25

#endif
