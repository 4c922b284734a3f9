// SPI0 bus of the simulated board. Models sit on the slave side; the board layer drives the master
// side and charges the bus time itself.
#ifndef SIM_SPI_H
#define SIM_SPI_H

#include <cstddef>
#include <cstdint>

namespace sim {

// Bus side of an SPI slave (mode 0, MSB first). Select and deselect follow its chip-select line.
class SpiSlave {
  public:
    virtual ~SpiSlave() = default;
    virtual void select() = 0;
    virtual void deselect() = 0;
    // One byte out of the master, one byte back, in the same eight clocks.
    virtual std::uint8_t exchange(std::uint8_t mosi) = 0;
    // Bytes clocked back to back while no event can fall among them: the slave takes the first
    // ones whose answers depend on no time and no state but its own (a data block's middle), as
    // exchange() would one by one, and returns how many it took; 0 when the next byte needs
    // exchange().
    virtual std::size_t exchange_run(const std::uint8_t *mosi, std::uint8_t *miso, std::size_t n) {
        (void)mosi;
        (void)miso;
        (void)n;
        return 0;
    }
};

// Wiring (simulator side): the slave on SPI0 with PTD0 as its chip select; null for none.
void spi0_attach(SpiSlave *slave);

namespace detail {
// The slave a byte goes straight to: the one attached while no observer watches the bus, else
// null (core/spi_bus.cpp keeps it).
extern SpiSlave *g_spi0_direct;
std::uint8_t spi0_exchange_observed(std::uint8_t mosi);
}  // namespace detail

// Master side (board layer). Without a slave, MISO floats high (0xFF).
void spi0_chip_select(bool low);
inline std::uint8_t spi0_exchange(std::uint8_t mosi) {
    if (SpiSlave *s = detail::g_spi0_direct) {
        return s->exchange(mosi);
    }
    return detail::spi0_exchange_observed(mosi);
}
// Up to n bytes at once where the slave can take them so (SpiSlave::exchange_run), for a master
// that charges their time itself with no event due among them; how many went (0: use
// spi0_exchange for the next). Never while the bus is observed, which sees every byte.
std::size_t spi0_exchange_run(const std::uint8_t *mosi, std::uint8_t *miso, std::size_t n);
// The clock the master shifts at, for the bus's observers (it changes no timing): a value, or a
// function the bus asks only while it is observed.
void spi0_set_clock_hz(std::uint32_t hz);
void spi0_set_clock_source(std::uint32_t (*source)());

}  // namespace sim

#endif
