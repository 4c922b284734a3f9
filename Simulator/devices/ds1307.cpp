// DS1307 real-time clock model (Maxim DS1307 datasheet); the choices are listed in ds1307.h.
#include "devices/ds1307.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "files/atomic_file.h"

namespace sim {
namespace {

// These eight addresses hold the clock and its control byte. The other 56 bytes, 0x08 to 0x3F, are
// plain RAM, and no counter code touches them.
constexpr std::uint8_t kRegSeconds = 0x00;
constexpr std::uint8_t kRegMinutes = 0x01;
constexpr std::uint8_t kRegHours = 0x02;
constexpr std::uint8_t kRegDay = 0x03;
constexpr std::uint8_t kRegDate = 0x04;
constexpr std::uint8_t kRegMonth = 0x05;
constexpr std::uint8_t kRegYear = 0x06;
constexpr std::uint8_t kRegControl = 0x07;
constexpr std::uint8_t kClockHalt = 0x80;
constexpr std::uint8_t kHour12 = 0x40;
constexpr std::uint8_t kPm = 0x20;
// Days of the chip's century (2000..2099, 25 leap years): the date part repeats after this.
constexpr std::uint64_t kCenturyDays = 36525;
// The loader compares a file's first line with this text exactly, so changing it makes existing
// state files fail to load.
constexpr const char *kStateMagic = "DS1307 battery state 1";
constexpr std::size_t kMaxStateBytes = 4096;

// Bits that exist in each timekeeping register (the rest read 0); RAM keeps all eight.
constexpr std::uint8_t kWriteMask[8] = {0xFF, 0x7F, 0x7F, 0x07, 0x3F, 0x1F, 0xFF, 0x93};

// Nibbles above 9 are not rejected: 0x7F gives 7 * 10 + 15 = 85. bump() relies on such a value
// landing past the counter's limit, where it wraps.
int from_bcd(std::uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); }
std::uint8_t to_bcd(int v) { return static_cast<std::uint8_t>(((v / 10) << 4) | (v % 10)); }

// The year is the chip's two-digit one, 0 to 99. A month register can hold 0 or 13 and more, so
// those get 31 days instead of indexing outside the table.
int days_in_month(int month, int year) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) {
        return 31;
    }
    if (month == 2 && year % 4 == 0) {
        return 29;
    }
    return kDays[month - 1];
}

// Increments a BCD counter within [first, last]; a value beyond last wraps too. True on carry.
bool bump(std::uint8_t &reg, std::uint8_t mask, int first, int last) {
    // The mask selects the counter's bits and the remaining bits are put back unchanged. Seconds
    // at 0x59 become 0x00 and return true; 0x09 becomes 0x10 and returns false.
    int v = from_bcd(reg & mask);
    std::uint8_t other = reg & static_cast<std::uint8_t>(~mask);
    if (v >= last) {
        reg = other | to_bcd(first);
        return true;
    }
    reg = other | to_bcd(v + 1);
    return false;
}

}  // namespace

Ds1307::Ds1307() {
    regs_.fill(0);
    // CH is set, so running() is false and power_up() schedules nothing until the master writes
    // register 0x00 with CH clear or a state with a running clock is loaded.
    regs_[kRegSeconds] = kClockHalt;
    regs_[kRegDay] = 0x01;
    regs_[kRegDate] = 0x01;
    regs_[kRegMonth] = 0x01;
    regs_[kRegControl] = 0x03;
    user_ = regs_;
}

// The pending event's callback holds this object's address, so it has to be cancelled before the
// object goes away.
Ds1307::~Ds1307() { stop_oscillator(); }

void Ds1307::power_up() {
    powered_ = true;
    if (running()) {
        // A loaded state may stop part way through a second. With a phase of 0.3 s the first tick
        // comes after 0.7 s, and later ones follow at full seconds.
        Nanos phase = pending_phase_ % kSec;
        schedule_second(kSec - phase);
    }
}

// ---------------------------------------------------------------- bus side

bool Ds1307::start(std::uint8_t addr7, bool read) {
    // Cleared before the address check, so a repeated start meant for another device also ends
    // this chip's part in the transfer.
    addressed_ = false;
    if (addr7 != kAddress) {
        return false;
    }
    if (!present_) {
        ++counters_.starts_refused;
        return false;
    }
    ++counters_.starts_acked;
    addressed_ = true;
    reading_ = read;
    // The first byte after a write start sets the register pointer and the following ones are
    // data. A read start has no pointer byte and continues from the pointer left by earlier
    // traffic.
    expect_pointer_ = !read;
    user_ = regs_;
    return true;
}

bool Ds1307::write(std::uint8_t byte) {
    if (!addressed_ || reading_) {
        return false;
    }
    ++counters_.bytes_written;
    if (expect_pointer_) {
        // Only 64 registers: the upper pointer bits are not kept.
        pointer_ = byte & 0x3F;
        expect_pointer_ = false;
        return true;
    }
    set_register(pointer_, byte);
    // The pointer wraps from 63 to 0, so a long burst runs from RAM back into the clock registers.
    pointer_ = (pointer_ + 1) & 0x3F;
    return true;
}

std::uint8_t Ds1307::read(bool ack) {
    (void)ack;
    if (!addressed_ || !reading_) {
        return 0xFF;
    }
    ++counters_.bytes_read;
    std::uint8_t v = user_[pointer_];
    pointer_ = (pointer_ + 1) & 0x3F;
    return v;
}

void Ds1307::stop() {
    ++counters_.stops;
    // The pointer is left alone, so a later read start carries on from the register after the last
    // one accessed.
    addressed_ = false;
}

void Ds1307::scl_pulse() {
    ++counters_.scl_pulses;
    if (sda_held_pulses_ > 0) {
        --sda_held_pulses_;
    }
}

// ---------------------------------------------------------------- counters

void Ds1307::set_register(std::uint8_t addr, std::uint8_t value) {
    addr &= 0x3F;
    if (addr < 8) {
        value &= kWriteMask[addr];
    }
    regs_[addr] = value;
    if (addr != kRegSeconds) {
        return;
    }
    // A write to the seconds register sets the divider as well as the count. Clearing CH on a
    // powered chip gives a full second before the next tick; without power the phase is only
    // reset, and power_up() starts the event.
    if ((value & kClockHalt) != 0) {
        stop_oscillator();
        pending_phase_ = 0;
    } else if (powered_) {
        schedule_second(kSec);
    } else {
        pending_phase_ = 0;
    }
}

void Ds1307::schedule_second(Nanos in) {
    // Cancelling first keeps at most one second event outstanding; two would make the clock run at
    // double speed.
    stop_oscillator();
    // The start of the second is dated back from its end. With 0.7 s to go it lies 0.3 s in the
    // past, which is what divider_phase() then reports.
    second_started_ = now() + in - kSec;
    second_pending_ = true;
    second_event_ = schedule_in(in, [this] {
        // The event has already fired, so the flag is cleared before tick_second() schedules the
        // next one; otherwise stop_oscillator() would try to cancel a spent event.
        second_pending_ = false;
        tick_second();
    });
}

void Ds1307::stop_oscillator() {
    if (second_pending_) {
        cancel(second_event_);
        second_pending_ = false;
    }
}

Nanos Ds1307::divider_phase() const {
    if (second_pending_) {
        return now() - second_started_;
    }
    return pending_phase_;
}

void Ds1307::tick_second() {
    if (!running()) {
        return;
    }
    advance_seconds(1);
    ++counters_.seconds_counted;
    schedule_second(kSec);
}

void Ds1307::next_day(std::uint64_t days) {
    if (days == 0) {
        return;
    }
    // Day of the week: 1..7, a stray 0 counts as 7.
    int dow = regs_[kRegDay] & 0x07;
    if (dow == 0) {
        dow = 7;
    }
    // Counted from zero for the modulo and then shifted back to 1..7: day 7 plus one day gives (6
    // + 1) % 7 + 1 = 1.
    regs_[kRegDay] = static_cast<std::uint8_t>((dow - 1 + days % 7) % 7 + 1);
    for (std::uint64_t i = 0; i < days % kCenturyDays; ++i) {
        // Month and year are read again for each day because the previous step may have carried
        // into them. The month's length must be taken before the month itself is bumped.
        int year = from_bcd(regs_[kRegYear]);
        int month = from_bcd(regs_[kRegMonth] & 0x1F);
        if (!bump(regs_[kRegDate], 0x3F, 1, days_in_month(month, year))) {
            continue;
        }
        if (bump(regs_[kRegMonth], 0x1F, 1, 12)) {
            bump(regs_[kRegYear], 0xFF, 0, 99);
        }
    }
}

void Ds1307::advance_seconds(std::uint64_t n) {
    if (!running()) {
        return;
    }
    // Whole days are split off so that a long time without board power costs fewer than 86400
    // steps here. Midnights reached in the remainder are added, and next_day() applies the sum
    // once.
    std::uint64_t days = n / 86400;
    for (std::uint64_t i = 0; i < n % 86400; ++i) {
        if (!bump(regs_[kRegSeconds], 0x7F, 0, 59)) {
            continue;
        }
        if (!bump(regs_[kRegMinutes], 0x7F, 0, 59)) {
            continue;
        }
        std::uint8_t &h = regs_[kRegHours];
        if ((h & kHour12) != 0) {
            int hour = from_bcd(h & 0x1F);
            bool pm = (h & kPm) != 0;
            // AM and PM swap on the step from 11 to 12, not on the step from 12 to 1. At 11 PM the
            // flag turns to AM, which is the one hour step here that adds a day.
            if (hour == 11) {
                hour = 12;
                pm = !pm;
                h = static_cast<std::uint8_t>(kHour12 | (pm ? kPm : 0) | to_bcd(hour));
                if (!pm) {
                    ++days;  // 11 PM -> 12 AM: midnight
                }
            } else {
                hour = hour >= 12 ? 1 : hour + 1;
                h = static_cast<std::uint8_t>(kHour12 | (pm ? kPm : 0) | to_bcd(hour));
            }
        } else if (bump(h, 0x3F, 0, 23)) {
            ++days;
        }
    }
    next_day(days);
}

// ---------------------------------------------------------------- battery state

std::string Ds1307::state_text(std::uint64_t wall_ns) const {
    std::ostringstream f;
    f << kStateMagic << "\nregisters";
    char hex[4];
    for (std::uint8_t r : regs_) {
        std::snprintf(hex, sizeof hex, " %02x", r);
        f << hex;
    }
    // The loader expects these labels in this order, with the registers in hex and these three
    // numbers in decimal.
    f << "\npointer " << static_cast<unsigned>(pointer_) << "\nphase_ns " << divider_phase() << "\nwall_ns " << wall_ns
      << "\n";
    return f.str();
}

bool Ds1307::save_state(const std::string &path, std::uint64_t wall_ns, std::string *error) const {
    return file_replace(path, state_text(wall_ns), error);
}

bool Ds1307::load_state(const std::string &path, std::uint64_t wall_ns, std::string *error) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        if (errno == ENOENT) {
            return true;  // a new battery: the chip starts in its power-up state
        }
        *error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    // A state file is a few lines; anything much longer is not one.
    std::string text(kMaxStateBytes + 1, '\0');
    // One byte more than the limit is asked for, so a file that is too long shows up as 4097 bytes
    // without being read whole.
    f.read(&text[0], static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(f.gcount()));
    if (f.bad() || text.size() > kMaxStateBytes) {
        *error = path + ": not a DS1307 state file";
        return false;
    }
    return load_state_text(text, path, wall_ns, error);
}

bool Ds1307::load_state_text(const std::string &text, const std::string &name, std::uint64_t wall_ns,
                             std::string *error) {
    std::istringstream f(text);
    std::string magic;
    std::getline(f, magic);
    // Everything is parsed into local variables first; a malformed text returns before the
    // registers, the pointer or a pending second are touched.
    Registers regs{};
    unsigned ptr = 0;
    std::uint64_t phase = 0;
    std::uint64_t saved_wall = 0;
    bool ok = magic == kStateMagic;
    std::string word;
    ok = ok && (f >> word) && word == "registers";
    for (std::size_t i = 0; ok && i < kRegisters; ++i) {
        unsigned v = 0;
        ok = static_cast<bool>(f >> std::hex >> v) && v <= 0xFF;
        regs[i] = static_cast<std::uint8_t>(v);
    }
    // The hex setting stays on the stream until changed. Without this, a saved pointer of 16 would
    // be read as 22.
    f >> std::dec;
    ok = ok && (f >> word) && word == "pointer" && (f >> ptr) && ptr < kRegisters;
    ok = ok && (f >> word) && word == "phase_ns" && (f >> phase) && phase < kSec;
    ok = ok && (f >> word) && word == "wall_ns" && (f >> saved_wall);
    if (!ok) {
        *error = name + ": not a DS1307 state file";
        return false;
    }
    // A second still pending belongs to the old registers and would tick the new ones at the wrong
    // moment.
    stop_oscillator();
    for (std::size_t i = 0; i < 8; ++i) {
        regs[i] &= kWriteMask[i];
    }
    regs_ = regs;
    user_ = regs_;
    pointer_ = static_cast<std::uint8_t>(ptr);
    pending_phase_ = 0;
    if (running()) {
        // The battery kept the oscillator going while the board was off.
        std::uint64_t off = wall_ns > saved_wall ? wall_ns - saved_wall : 0;
        // The saved phase counts towards the elapsed time: 0.6 s plus 2.7 s off is 3.3 s, so three
        // seconds are added and the divider resumes at 0.3 s. A wall clock that went backwards
        // counts as no time off.
        std::uint64_t total = phase + off;
        advance_seconds(total / kSec);
        pending_phase_ = total % kSec;
        if (powered_) {
            schedule_second(kSec - pending_phase_);
        }
    }
    return true;
}

std::string Ds1307::describe() const {
    char line[160];
    const std::uint8_t h = regs_[kRegHours];
    char hour[16];
    if ((h & kHour12) != 0) {
        std::snprintf(hour, sizeof hour, "%02x%s", h & 0x1F, (h & kPm) ? "pm" : "am");
    } else {
        std::snprintf(hour, sizeof hour, "%02x", h & 0x3F);
    }
    std::snprintf(line, sizeof line,
                  "ds1307: %s, 20%02x-%02x-%02x day %u %s:%02x:%02x, %s, pointer 0x%02x, %" PRIu64 " accesses%s\n",
                  present_ ? "present" : "absent", regs_[kRegYear], regs_[kRegMonth], regs_[kRegDate], regs_[kRegDay],
                  hour, regs_[kRegMinutes], regs_[kRegSeconds] & 0x7F, running() ? "running" : "halted", pointer_,
                  counters_.starts_acked, holds_sda() ? ", holding SDA low" : "");
    return line;
}

}  // namespace sim
