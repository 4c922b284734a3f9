// DS1307 serial real-time clock on I2C (Maxim DS1307 datasheet): 64-byte register file, BCD
// counters, clock-halt bit, 12/24-hour mode, register pointer wrap, optional battery state file.
//
// Choices where the datasheet leaves room:
//   - Power-up (no battery state): 00:00:00 with CH = 1, day 1, 01.01.00, control 0x03, RAM 0x00.
//   - Bits shown as 0 in the register map (minutes bit 7, hours bit 7, day bits 7..3, date bits
//     7..6, month bits 7..5, control bits 6, 5, 3, 2) are dropped on write.
//   - A counter holding a value beyond its range (invalid BCD, date 31 in April) wraps to its first
//     value on its next increment and carries; so 31.04 at midnight becomes 01.05.
//   - Leap years: every year divisible by 4 (the chip's rule, right for 2000..2099).
//   - The user buffer for reads is copied from the registers at every acknowledged start, so a
//     burst read never sees a carry half done; writes go to the registers at once.
//   - Writing register 0x00 restarts the one-second divider; setting CH stops it.
//   - 12-hour mode: 11:59:59 AM -> 12:00:00 PM, 12:59:59 -> 01:00:00, 11:59:59 PM -> 12:00:00 AM
//     and the next day.
#ifndef SIM_DEVICES_DS1307_H
#define SIM_DEVICES_DS1307_H

#include <array>
#include <cstdint>
#include <string>

#include "sim/i2c.h"
#include "sim/time.h"

namespace sim {

class Ds1307 : public I2cSlave {
  public:
    static constexpr std::uint8_t kAddress = 0x68;
    static constexpr std::size_t kRegisters = 64;
    using Registers = std::array<std::uint8_t, kRegisters>;

    // A chip in its first power-up state, not yet counting in virtual time. The bench places it on
    // a bus (bench/wiring); the chip answers at its one address, kAddress.
    Ds1307();
    ~Ds1307() override;
    Ds1307(const Ds1307 &) = delete;
    Ds1307 &operator=(const Ds1307 &) = delete;

    // ---------------------------------------------------------------- power
    // The board is on: from now the oscillator counts in virtual time while CH is 0.
    void power_up();

    // ---------------------------------------------------------------- bus side (I2C slave)
    bool start(std::uint8_t addr7, bool read) override;
    bool write(std::uint8_t byte) override;
    std::uint8_t read(bool ack) override;
    void stop() override;
    bool holds_sda() const override { return present_ && sda_held_pulses_ > 0; }
    void scl_pulse() override;

    // ---------------------------------------------------------------- control side
    // Battery state file. The file keeps the registers, the divider phase and the wall time of the
    // save; loading a running clock advances it by the wall time between save and load. A missing
    // file is a fresh chip (true). False with a message for an unreadable or malformed file (the
    // chip is then left in its power-up state).
    bool load_state(const std::string &path, std::uint64_t wall_ns, std::string *error);
    // The same from the file's contents (name: the file, for the message).
    bool load_state_text(const std::string &text, const std::string &name, std::uint64_t wall_ns, std::string *error);
    // Replaces the file atomically (see files/atomic_file.h); false with a message when it cannot,
    // the old file then stays as it was.
    bool save_state(const std::string &path, std::uint64_t wall_ns, std::string *error) const;
    std::string state_text(std::uint64_t wall_ns) const;

    // Fault: the chip cut off in the middle of a read (the board reset, or a dip in its supply)
    // drives a 0 bit on SDA and holds it low until the master has clocked SCL pulses times (the
    // rest of its byte and the acknowledge slot: at most 9; more stands for a chip that never
    // lets go). Starts cannot be made meanwhile; a stop afterwards ends the cut read.
    void hold_sda(int pulses) { sda_held_pulses_ = pulses > 0 ? pulses : 0; }

    // An absent (or unpowered) chip acknowledges nothing.
    void set_present(bool present) { present_ = present; }
    bool present() const { return present_; }

    const Registers &registers() const { return regs_; }
    // Sets a register as the master would (masks applied; 0x00 restarts the divider).
    void set_register(std::uint8_t addr, std::uint8_t value);
    std::uint8_t pointer() const { return pointer_; }
    bool running() const { return (regs_[0] & 0x80) == 0; }
    // Lets n seconds pass on the counters at once (if CH is 0), as the battery does while off.
    void advance_seconds(std::uint64_t n);
    // Nanoseconds into the current second of the divider.
    Nanos divider_phase() const;

    struct Counters {
        std::uint64_t starts_acked = 0;
        std::uint64_t starts_refused = 0;  // addressed to us while absent, or another address
        std::uint64_t bytes_written = 0;   // pointer bytes included
        std::uint64_t bytes_read = 0;
        std::uint64_t seconds_counted = 0;
        std::uint64_t scl_pulses = 0;  // clocked by hand (bus clear)
        std::uint64_t stops = 0;
    };
    const Counters &counters() const { return counters_; }

    // One line for the monitor's state key.
    std::string describe() const;

  private:
    void tick_second();
    void schedule_second(Nanos in);
    void stop_oscillator();
    void next_day(std::uint64_t days);

    Registers regs_{};
    Registers user_{};  // the buffer reads are served from
    std::uint8_t pointer_ = 0;
    bool present_ = true;
    bool powered_ = false;
    bool addressed_ = false;
    bool reading_ = false;
    bool expect_pointer_ = false;
    int sda_held_pulses_ = 0;
    EventId second_event_ = 0;
    bool second_pending_ = false;
    Nanos second_started_ = 0;  // virtual time the current second began
    Nanos pending_phase_ = 0;   // divider phase while no second is scheduled
    Counters counters_;
};

}  // namespace sim

#endif
