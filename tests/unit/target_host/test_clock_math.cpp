// Divisor arithmetic of the KL25Z drivers (UART0, SPI0, I2C1, SysTick), checked off the chip.
#include <gtest/gtest.h>

#include "kl25z/kl25z_clock_math.h"

using namespace kl25;

TEST(Uart0Divisor, ConsoleRateFromThePllClock) {
    // 48 MHz / (4 * 38400) = 312.5, rounded to 313: 38338 baud, 0.16 % slow.
    EXPECT_EQ(uart0Sbr(48000000u, 38400u, 4u), 313u);
    EXPECT_EQ(uart0Baud(48000000u, 4u, 313u), 38338u);
}

TEST(Uart0Divisor, RoundsToTheNearestAndRejectsWhatDoesNotFit) {
    struct Case {
        uint32_t clock, baud, osr, sbr;
    };
    const Case cases[] = {
        {48000000u, 115200u, 16u, 26u},                             // 26.04
        {48000000u, 9600u, 16u, 313u},                              // 312.5 -> 313
        {48000000u, 38400u, 16u, 78u},                              // 78.125
        {48000000u, 38400u, 3u, 0u},                                // oversampling below 4 is not allowed
        {48000000u, 38400u, 33u, 0u},                               // nor above 32
        {48000000u, 0u, 4u, 0u},        {48000000u, 100u, 4u, 0u},  // 120000 does not fit 13 bits
    };
    for (const Case &c : cases) {
        EXPECT_EQ(uart0Sbr(c.clock, c.baud, c.osr), c.sbr) << c.baud << " osr " << c.osr;
    }
}

TEST(SpiDivisor, TheTwoConfigurations) {
    // Configuration 0: 24 MHz / 64 = 375 kHz; configuration 1: 24 MHz / 2 = 12 MHz.
    EXPECT_EQ(spiBaudRegister(64), 0x05);
    EXPECT_EQ(spiBaudRegister(2), 0x00);
    EXPECT_EQ(kBusClockHz / spiDivisor(spiBaudRegister(64)), 375000u);
    EXPECT_EQ(kBusClockHz / spiDivisor(spiBaudRegister(2)), 12000000u);
}

TEST(SpiDivisor, EveryReachableDivisorRoundTrips) {
    for (uint32_t d = 1; d <= 4096; ++d) {
        const uint8_t br = spiBaudRegister(d);
        if (br == 0xFF) {
            continue;
        }
        EXPECT_EQ(spiDivisor(br), d) << d;
        EXPECT_LE(br & 0x0Fu, 8u);
    }
    EXPECT_EQ(spiBaudRegister(3), 0xFF);     // odd divisors need a factor of 2
    EXPECT_EQ(spiBaudRegister(6), 0x20);     // prescaler 3, divisor 2
    EXPECT_EQ(spiBaudRegister(4096), 0x78);  // the largest: prescaler 8, divisor 512
    EXPECT_EQ(spiBaudRegister(8192), 0xFF);
}

TEST(I2cDivider, HundredKilohertzFromTheBus) {
    const uint8_t icr = i2cIcr(24000000u, 100000u);
    EXPECT_EQ(icr, 0x1F);
    EXPECT_EQ(kI2cSclDivider[icr], 240u);
    EXPECT_EQ(24000000u / kI2cSclDivider[icr], 100000u);
}

TEST(I2cDivider, NeverFasterThanAsked) {
    const uint32_t rates[] = {10000u, 50000u, 100000u, 400000u, 1000000u};
    for (uint32_t r : rates) {
        const uint8_t icr = i2cIcr(24000000u, r);
        EXPECT_LE(24000000u / kI2cSclDivider[icr], r) << r;
        // and no smaller divider would do
        for (uint8_t i = 0; i < 64; ++i) {
            if (kI2cSclDivider[i] < kI2cSclDivider[icr]) {
                EXPECT_GT(24000000u / kI2cSclDivider[i], r) << r << " icr " << int(i);
            }
        }
    }
    EXPECT_EQ(i2cIcr(24000000u, 1000u), 0x3F);  // slowest it can go
}

TEST(SysTick, HundredHertzFromTheCore) {
    EXPECT_EQ(sysTickReload(48000000u, 100u), 479999u);
    EXPECT_EQ(sysTickReload(48000000u, 1u), 0u);  // 48e6 does not fit 24 bits
    EXPECT_EQ(sysTickReload(48000000u, 0u), 0u);
}
