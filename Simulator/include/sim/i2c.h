// I2C1 bus of the simulated board. Models sit on the slave side; the board layer is the master.
#ifndef SIM_I2C_H
#define SIM_I2C_H

#include <cstdint>

namespace sim {

// Bus side of an I2C slave.
class I2cSlave {
  public:
    virtual ~I2cSlave() = default;
    // A start (or repeated start) with a 7-bit address and direction; true when acknowledged.
    virtual bool start(std::uint8_t addr7, bool read) = 0;
    // A byte from the master after an acknowledged write start; true when acknowledged.
    virtual bool write(std::uint8_t byte) = 0;
    // A byte to the master after an acknowledged read start; ack tells whether the master acks it.
    virtual std::uint8_t read(bool ack) = 0;
    virtual void stop() = 0;
    // Line level, for a master freeing a stuck bus by hand: true while the slave pulls SDA low,
    // and one SCL clock pulse given with the master leaving SDA alone.
    virtual bool holds_sda() const { return false; }
    virtual void scl_pulse() {}
};

// Wiring (simulator side). Several slaves may share the bus.
void i2c1_attach(I2cSlave *slave);
void i2c1_detach_all();

// Master side (board layer). A start nobody acknowledges returns false.
bool i2c1_start(std::uint8_t addr7, bool read);
bool i2c1_write(std::uint8_t byte);
std::uint8_t i2c1_read(bool ack);
void i2c1_stop();
// The lines, as a master drives them by hand to free a stuck bus (bus clear): SDA as the master
// reads it when not driving it (low while a slave holds it; then no start can be made either),
// one clock pulse on SCL, and a stop condition made on the lines (it ends every slave's transfer).
bool i2c1_sda_high();
void i2c1_scl_pulse();
void i2c1_line_stop();
// When the byte handed to the bus next began and how long its nine clocks take, for the bus's
// observers (it changes no timing). Without it the byte is taken to begin at the call.
void i2c1_byte_timing(std::uint64_t start_ns, std::uint64_t byte_ns);

// Bus timing: 9 bit times at 100 kHz per byte (address bytes included).
constexpr std::uint64_t kI2cByteNs = 90000;

}  // namespace sim

#endif
