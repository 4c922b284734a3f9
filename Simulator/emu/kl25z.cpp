// KL25Z peripheral registers (see kl25z.h). Register offsets, reset values and bit positions from
// the KL25 Sub-Family Reference Manual; the buses and pins behind them are the simulator's.
#include "emu/kl25z.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/cpu.h"
#include "sim/cpu.h"
#include "sim/gpio.h"
#include "sim/i2c.h"
#include "sim/spi.h"
#include "sim/uart.h"

namespace emu {
namespace {

constexpr std::uint32_t kAips = 0x40000000, kAipsSize = 0x80000;
constexpr std::uint32_t kGpio = 0x400FF000, kFgpio = 0xF80FF000;
constexpr std::uint32_t kSim1 = 0x40047000, kSim2 = 0x40048000;
constexpr std::uint32_t kPortA = 0x40049000;
constexpr std::uint32_t kMcg = 0x40064000, kOsc = 0x40065000;
constexpr std::uint32_t kI2c1 = 0x40067000, kUart0 = 0x4006A000, kSpi0 = 0x40076000;
constexpr std::uint32_t kDma = 0x40008000, kDmaMux = 0x40021000;
constexpr int kIrqI2c1 = 9, kIrqSpi0 = 10, kIrqUart0 = 12;
constexpr std::uint32_t kCrystalHz = 8000000;
constexpr std::uint32_t kSlowIrcHz = 32768, kFastIrcHz = 4000000;
constexpr std::uint32_t kSdid = 0x25151A86;  // KL25, 16 KB SRAM, 80-pin (model value)
// MCG timing. A clock or reference switch shows in MCG_S some clocks later: 2 us taken. The 8 MHz
// crystal's start-up (OSCINIT0): 1 ms taken (the data sheet's typical figures are below it).
// The PLL's lock detection: 150 us + 1075 reference clocks at 4 MHz, about 420 us (data sheet).
constexpr sim::Nanos kMcgSwitchNs = 2 * sim::kUs;
constexpr sim::Nanos kCrystalStartNs = 1 * sim::kMs;
constexpr sim::Nanos kPllLockNs = 150 * sim::kUs + 1075ull * 1000000000ull / 4000000;
constexpr std::uint32_t kCoreMaxHz = 48000000, kBusMaxHz = 24000000;
// SPI0_C2: the DMA enables, and the bits that may change while SPI0 is enabled (the DMA enables
// and the match interrupt; the others set the mode).
constexpr std::uint8_t kSpiTxDmae = 0x20, kSpiRxDmae = 0x04, kSpiC2Live = 0x80 | kSpiTxDmae | kSpiRxDmae;

// I2C SCL divider by ICR (F register), from the manual's divider table.
constexpr std::uint16_t kSclDivider[64] = {20,   22,   24,   26,   28,   30,   34,   40,   28,   32,   36,   40,  44,
                                           48,   56,   68,   48,   56,   64,   72,   80,   88,   104,  128,  80,  96,
                                           112,  128,  144,  160,  192,  240,  160,  192,  224,  256,  288,  320, 384,
                                           480,  320,  384,  448,  512,  576,  640,  768,  960,  640,  768,  896, 1024,
                                           1152, 1280, 1536, 1920, 1280, 1536, 1792, 2048, 2304, 2560, 3072, 3840};

Kl25z *g_chip = nullptr;

// A 32-bit register written through some byte lanes, of which only the writable bits change.
void merge(std::uint32_t &reg, std::uint32_t v, std::uint32_t lanes, std::uint32_t writable) {
    reg = (reg & ~(lanes & writable)) | (v & lanes & writable);
}

}  // namespace

Kl25zRegisters::Kl25zRegisters() {
    // Debug and reset pins come out of reset in their special function.
    for (int pin : {0, 3, 20}) {
        pcr_[0][pin] = 7u << 8;
    }
    pcr_[0][4] = 7u << 8;
}

Kl25z::Kl25z(CortexM &cpu, const FirmwareDoor &door) : cpu_(cpu), door_(door), dma_(cpu, *this) { index_peripherals(); }

void Kl25z::reset() {
    if (cop_armed_) {
        sim::cancel(cop_event_);
    }
    if (s_busy_ && s_auto_cs_) {
        sim::spi0_chip_select(false);
    }
    if (i_busy_) {
        sim::i2c1_stop();
    }
    ++resets_;
    s_line_told_high_ = true;  // told again, whatever it is
    static_cast<Kl25zRegisters &>(*this) = Kl25zRegisters();
    dma_.reset();
    cop_serviced_ = cpu_.now_exact();  // the watchdog counts from the reset, not from power-on
    for (int p = 0; p < 5; ++p) {
        port_outputs(p);
    }
    uart_update();
    spi_update();
    i2c_update();
    cop_check();
}

bool Kl25z::attach(std::string *error) {
    g_chip = this;
    if (!cpu_.map_device(kAips, kAipsSize, this, error) || !cpu_.map_device(kGpio, 0x1000, this, error) ||
        !cpu_.map_device(kFgpio, 0x1000, this, error)) {
        return false;
    }
    sim::irq_attach(sim::Irq::Uart0, [] { g_chip->uart_line_event(); });
    cop_step_ = 0;
    cop_check();
    return true;
}

// ------------------------------------------------------------------------- clocks

std::uint32_t Kl25z::mcgout_hz() const {
    std::uint8_t c1 = mcg_[0], c2 = mcg_[1], c4 = mcg_[3], c5 = mcg_[4], c6 = mcg_[5];
    std::uint64_t fll_ref;
    if (c1 & 0x04) {
        fll_ref = kSlowIrcHz;
    } else {
        unsigned frdiv = (c1 >> 3) & 7;
        std::uint32_t div = (c2 & 0x30) ? (frdiv < 6 ? 32u << frdiv : (frdiv == 6 ? 1280u : 1536u)) : 1u << frdiv;
        fll_ref = kCrystalHz / div;
    }
    static const std::uint32_t kFll[2][4] = {{640, 1280, 1920, 2560}, {732, 1464, 2197, 2929}};
    std::uint64_t fll = fll_ref * kFll[(c4 >> 7) & 1][(c4 >> 5) & 3];
    std::uint64_t pll = static_cast<std::uint64_t>(kCrystalHz) / ((c5 & 0x1F) + 1) * ((c6 & 0x1F) + 24);
    // The clock MCG_S shows (CLKST): FLL, internal reference, external reference, PLL.
    (void)c6;
    switch (clkst_) {
    case 0: return static_cast<std::uint32_t>(fll);
    case 1: return (c2 & 1) ? kFastIrcHz >> ((mcg_[8] >> 1) & 7) : kSlowIrcHz;
    case 2: return kCrystalHz;
    default: return static_cast<std::uint32_t>(pll);
    }
}

std::uint32_t Kl25z::core_hz() const { return mcgout_hz() / ((clkdiv1_ >> 28) + 1); }
// Asked for every SPI byte: worked out again only when the MCG's registers, its clock status or
// the dividers changed.
std::uint32_t Kl25z::bus_hz() const {
    if (clkdiv1_ != bus_memo_.clkdiv1 || clkst_ != bus_memo_.clkst ||
        std::memcmp(mcg_, bus_memo_.mcg, sizeof mcg_) != 0) {
        std::memcpy(bus_memo_.mcg, mcg_, sizeof mcg_);
        bus_memo_.clkst = clkst_;
        bus_memo_.clkdiv1 = clkdiv1_;
        bus_memo_.hz = core_hz() / (((clkdiv1_ >> 16) & 7) + 1);
    }
    return bus_memo_.hz;
}

std::uint32_t Kl25z::uart0_clock_hz() const {
    switch ((sopt2_ >> 26) & 3) {
    case 1:
        if (sopt2_ & (1u << 16)) {
            return static_cast<std::uint32_t>(static_cast<std::uint64_t>(kCrystalHz) / ((mcg_[4] & 0x1F) + 1) *
                                              ((mcg_[5] & 0x1F) + 24) / 2);
        }
        return (mcg_[0] >> 6) == 0 && !(mcg_[5] & 0x40) ? mcgout_hz() : 20971520;
    case 2: return (osc_cr_ & 0x80) ? kCrystalHz : 0;
    case 3: return (mcg_[1] & 1) ? kFastIrcHz : kSlowIrcHz;
    default: return 0;
    }
}

// ------------------------------------------------------------------------- access paths

// Every register block the model covers: its clock gate (none for the always-clocked ones) and
// its handlers, for 8-bit registers (taken a byte at a time) or 32-bit ones (with byte lanes).
const Kl25z::Peripheral Kl25z::kPeripherals[] = {
    // base           name     gate                     bit  8-bit read, write                   32-bit read, write
    {kSim1, "SIM", nullptr, nullptr, 0, nullptr, nullptr, &Kl25z::sim_read, &Kl25z::sim_write},
    {kSim2, "SIM", nullptr, nullptr, 0, nullptr, nullptr, &Kl25z::sim_read, &Kl25z::sim_write},
    {kPortA, "PORTA", &Kl25z::scgc5_, "SIM_SCGC5", 9, nullptr, nullptr, &Kl25z::port_read, &Kl25z::port_write},
    {kPortA + 0x1000, "PORTB", &Kl25z::scgc5_, "SIM_SCGC5", 10, nullptr, nullptr, &Kl25z::port_read,
     &Kl25z::port_write},
    {kPortA + 0x2000, "PORTC", &Kl25z::scgc5_, "SIM_SCGC5", 11, nullptr, nullptr, &Kl25z::port_read,
     &Kl25z::port_write},
    {kPortA + 0x3000, "PORTD", &Kl25z::scgc5_, "SIM_SCGC5", 12, nullptr, nullptr, &Kl25z::port_read,
     &Kl25z::port_write},
    {kPortA + 0x4000, "PORTE", &Kl25z::scgc5_, "SIM_SCGC5", 13, nullptr, nullptr, &Kl25z::port_read,
     &Kl25z::port_write},
    {kMcg, "MCG", nullptr, nullptr, 0, &Kl25z::mcg_read, &Kl25z::mcg_write, nullptr, nullptr},
    {kOsc, "OSC0", nullptr, nullptr, 0, &Kl25z::osc_read, &Kl25z::osc_write, nullptr, nullptr},
    {kI2c1, "I2C1", &Kl25z::scgc4_, "SIM_SCGC4", 7, &Kl25z::i2c_read, &Kl25z::i2c_write, nullptr, nullptr},
    {kUart0, "UART0", &Kl25z::scgc4_, "SIM_SCGC4", 10, &Kl25z::uart_read, &Kl25z::uart_write, nullptr, nullptr},
    {kSpi0, "SPI0", &Kl25z::scgc4_, "SIM_SCGC4", 22, &Kl25z::spi_read, &Kl25z::spi_write, nullptr, nullptr},
    {kGpio, "GPIO", nullptr, nullptr, 0, nullptr, nullptr, &Kl25z::gpio_read, &Kl25z::gpio_write},
    {kDma, "DMA", &Kl25z::scgc7_, "SIM_SCGC7", 8, nullptr, nullptr, &Kl25z::dma_reg_read, &Kl25z::dma_reg_write},
    {kDmaMux, "DMAMUX0", &Kl25z::scgc6_, "SIM_SCGC6", 1, &Kl25z::dmamux_read, &Kl25z::dmamux_write, nullptr, nullptr},
};

// The block of addr (FGPIO is GPIO on the single-cycle port), after its clock gate is checked;
// none for an address no block covers or a debugger's access to a gated one.
void Kl25z::index_peripherals() {
    static const std::uint32_t kUngated = ~0u;
    const std::size_t n = sizeof kPeripherals / sizeof kPeripherals[0];
    for (std::size_t i = n; i-- > 0;) {  // the first block of a page wins, as a search would find it
        const Peripheral &p = kPeripherals[i];
        std::uint32_t page = (p.base - kAips) >> 12;
        if (p.base >= kAips && page < kPages) {
            by_page_[page] = p.gate != nullptr ? Page{&p, &(this->*p.gate), 1u << p.gate_bit} : Page{&p, &kUngated, 1};
        }
    }
}

// Every register access comes through here: one look-up by page and the gate's bit.
const Kl25z::Peripheral *Kl25z::peripheral(std::uint32_t *addr) {
    std::uint32_t page = (*addr - kAips) >> 12;
    if (page >= kPages) {
        if (*addr - kFgpio >= 0x1000) {
            return nullptr;
        }
        *addr = *addr - kFgpio + kGpio;
        page = (kGpio - kAips) >> 12;
    }
    const Page &e = by_page_[page];
    if (e.block != nullptr && (*e.gate & e.gate_mask) == 0) {
        return gated(*e.block, *addr);
    }
    return e.block;
}

// An access to a block with its clock gate off.
const Kl25z::Peripheral *Kl25z::gated(const Peripheral &p, std::uint32_t addr) {
    if (cpu_.probe_access() || dma_access_) {
        return nullptr;  // a debugger's access fails, the DMA's is its bus error; the core runs on
    }
    char buf[128];
    std::snprintf(buf, sizeof buf, "hard fault: bus error: access to %s (0x%08x) with its clock gate %s[%s] off",
                  p.name, addr, p.gate_name, p.name);
    cpu_.fatal(buf);
}

// The 8-bit blocks' accesses a byte at a time, out of the way of the 32-bit blocks' (the DMA's
// registers, written eight times a block).
__attribute__((noinline)) bool Kl25z::read_bytes(const Peripheral &p, std::uint32_t addr, unsigned size,
                                                 std::uint32_t *value) {
    std::uint32_t v = 0;
    for (unsigned i = 0; i < size; ++i) {
        std::uint8_t b = 0;
        if (!(this->*p.read8)(addr + i, &b)) {
            return false;
        }
        v |= static_cast<std::uint32_t>(b) << (8 * i);
    }
    *value = v;
    return true;
}

__attribute__((noinline)) bool Kl25z::write_bytes(const Peripheral &p, std::uint32_t addr, unsigned size,
                                                  std::uint32_t value) {
    for (unsigned i = 0; i < size; ++i) {
        if (!(this->*p.write8)(addr + i, static_cast<std::uint8_t>(value >> (8 * i)))) {
            return false;
        }
    }
    return true;
}

bool Kl25z::read(std::uint32_t addr, unsigned size, std::uint32_t *value) {
    const Peripheral *p = peripheral(&addr);
    if (p == nullptr) {
        return false;
    }
    if (p->read8 != nullptr) {
        return read_bytes(*p, addr, size, value);
    }
    std::uint32_t w = 0;
    if (!(this->*p->read32)(addr & ~3u, &w)) {
        return false;
    }
    unsigned shift = 8 * (addr & 3);
    *value = size >= 4 ? w : (w >> shift) & ((1u << (8 * size)) - 1);
    return true;
}

bool Kl25z::write(std::uint32_t addr, unsigned size, std::uint32_t value) {
    const Peripheral *p = peripheral(&addr);
    if (p == nullptr) {
        return false;
    }
    if (p->write8 != nullptr) {
        return write_bytes(*p, addr, size, value);
    }
    unsigned shift = 8 * (addr & 3);
    std::uint32_t lanes = size >= 4 ? 0xFFFFFFFFu : ((1u << (8 * size)) - 1) << shift;
    return (this->*p->write32)(addr & ~3u, size >= 4 ? value : value << shift, lanes);
}

// The status registers a firmware polls: reading them changes nothing (the data registers'
// reads do). A clock-gated block is no such register: its access faults.
bool Kl25z::read_is_pure(std::uint32_t addr) const {
    if (addr >= kFgpio && addr < kFgpio + 0x1000) {
        addr = addr - kFgpio + kGpio;
    }
    switch (addr) {
    case kMcg + 0x6:  // MCG_S
        return true;
    case kUart0 + 0x4:  // UART0_S1
    case kUart0 + 0x5:  // UART0_S2
        return (scgc4_ & (1u << 10)) != 0;
    case kSpi0 + 0x3:  // SPI0_S
        return (scgc4_ & (1u << 22)) != 0;
    case kI2c1 + 0x3:  // I2C1_S
        return (scgc4_ & (1u << 7)) != 0;
    case kDma + 0x108:  // DMA DSR_BCR0..3, polled for DONE
    case kDma + 0x118:
    case kDma + 0x128:
    case kDma + 0x138:
    case kDma + 0x10B:  // their DSR byte
    case kDma + 0x11B:
    case kDma + 0x12B:
    case kDma + 0x13B: return (scgc7_ & (1u << 8)) != 0;
    default:
        // GPIO PDIR of ports A..E.
        return addr >= kGpio && addr < kGpio + 5 * 0x40 && (addr - kGpio) % 0x40 == 0x10;
    }
}

// ------------------------------------------------------------------------- SIM

bool Kl25z::sim_read(std::uint32_t a, std::uint32_t *v) {
    switch (a) {
    case kSim1: *v = sopt1_; return true;
    case kSim2 + 0x004: *v = sopt2_; return true;
    case kSim2 + 0x00C: *v = sopt4_; return true;
    case kSim2 + 0x010: *v = sopt5_; return true;
    case kSim2 + 0x018: *v = sopt7_; return true;
    case kSim2 + 0x024: *v = kSdid; return true;
    case kSim2 + 0x034: *v = scgc4_; return true;
    case kSim2 + 0x038: *v = scgc5_; return true;
    case kSim2 + 0x03C: *v = scgc6_; return true;
    case kSim2 + 0x040: *v = scgc7_; return true;
    case kSim2 + 0x044: *v = clkdiv1_; return true;
    case kSim2 + 0x04C: *v = 0x0F000000; return true;  // FCFG1: 128 KB program flash
    case kSim2 + 0x050: *v = 0x7F000000; return true;  // FCFG2
    case kSim2 + 0x058: *v = 0x00000000; return true;  // unique id (model value)
    case kSim2 + 0x05C: *v = 0x0000025C; return true;
    case kSim2 + 0x060: *v = 0x4E453131; return true;
    case kSim2 + 0x100: *v = copc_; return true;
    case kSim2 + 0x104: *v = 0; return true;
    default: return false;
    }
}

bool Kl25z::sim_write(std::uint32_t a, std::uint32_t v, std::uint32_t lanes) {
    switch (a) {
    case kSim1: merge(sopt1_, v, lanes, 0x000C0000u); return true;
    case kSim2 + 0x004:
        merge(sopt2_, v, lanes, 0x0F0500E0u);
        uart_check_baud();
        return true;
    case kSim2 + 0x00C: merge(sopt4_, v, lanes, 0x07000000u | 0x00FC0000u); return true;
    case kSim2 + 0x010: merge(sopt5_, v, lanes, 0x00070007u); return true;
    case kSim2 + 0x018: merge(sopt7_, v, lanes, 0x0000008Fu); return true;
    case kSim2 + 0x034: merge(scgc4_, v, lanes, 0x00CC1CC0u); return true;
    case kSim2 + 0x038: merge(scgc5_, v, lanes, 0x00003E21u); return true;
    case kSim2 + 0x03C: merge(scgc6_, v, lanes, 0xAF800003u); return true;
    case kSim2 + 0x040: merge(scgc7_, v, lanes, 0x00000100u); return true;
    case kSim2 + 0x044:
        merge(clkdiv1_, v, lanes, 0xF0070000u);
        clock_check("SIM_CLKDIV1", a, v);
        uart_check_baud();
        return true;
    case kSim2 + 0x100:
        // COPC is write-once after reset.
        if (!copc_written_) {
            copc_written_ = true;
            copc_ = v & 0x0F;
            cop_serviced_ = cpu_.now_exact();
            cop_check();
        }
        return true;
    case kSim2 + 0x104: {
        std::uint8_t b = static_cast<std::uint8_t>(v);
        if (cop_step_ == 0 && b == 0x55) {
            cop_step_ = 1;
        } else if (cop_step_ == 1 && b == 0xAA) {
            cop_step_ = 0;
            cop_serviced_ = cpu_.now_exact();
            cop_check();
        } else {
            cpu_.fatal("the COP watchdog reset the chip: wrong service sequence written to SIM_SRVCOP");
        }
        return true;
    }
    default: return false;
    }
}

// The COP: LPO (1 kHz) or bus clock, 2^5/2^8/2^10 or 2^13/2^16/2^18 cycles.
void Kl25z::cop_check() {
    if (cop_armed_) {
        sim::cancel(cop_event_);
        cop_armed_ = false;
    }
    unsigned copt = (copc_ >> 2) & 3;
    if (copt == 0) {
        return;
    }
    static const unsigned kLpoBits[4] = {0, 5, 8, 10}, kBusBits[4] = {0, 13, 16, 18};
    sim::Nanos timeout = (copc_ & 2) ? (1ull << kBusBits[copt]) * 1000000000ull / (bus_hz() ? bus_hz() : 1)
                                     : (1ull << kLpoBits[copt]) * sim::kMs;
    cop_armed_ = true;
    cop_event_ = sim::schedule_at(cop_serviced_ + timeout, [this] {
        cop_armed_ = false;
        cpu_.fatal("the COP watchdog timed out and reset the chip (SIM_COPC not cleared or not serviced)");
    });
}

// ------------------------------------------------------------------------- MCG and OSC0

// MCG_S as of now: a switch asked for shows kMcgSwitchNs after the write that asked for it, the
// external clock only once the crystal runs, the PLL's output only once it locked.
std::uint8_t Kl25z::mcg_status() {
    sim::Nanos now = cpu_.now_exact();
    std::uint8_t c1 = mcg_[0], c2 = mcg_[1], c5 = mcg_[4], c6 = mcg_[5];
    std::uint32_t ref = kCrystalHz / ((c5 & 0x1F) + 1);
    bool oscinit = erefs_on_ && now >= erefs_since_ + kCrystalStartNs;
    bool lock = pll_on_ && oscinit && ref >= 2000000 && ref <= 4000000 && now >= pll_since_ + kPllLockNs;
    if (now >= mcg_changed_ + kMcgSwitchNs) {
        irefst_ = (c1 >> 2) & 1;
        pllst_ = (c6 >> 6) & 1;
        unsigned want = (c1 >> 6) == 0 ? (pllst_ ? 3u : 0u) : (c1 >> 6);
        if ((want == 2 && oscinit) || (want == 3 && lock) || want < 2) {
            clkst_ = static_cast<std::uint8_t>(want);
        }
    }
    return static_cast<std::uint8_t>((lock ? 0x40 : 0) | (pllst_ ? 0x20 : 0) | (irefst_ ? 0x10 : 0) | (clkst_ << 2) |
                                     (oscinit ? 0x02 : 0) | (c2 & 0x01));
}

// An event when MCG_S will change, so a poll of it passes the time to there.
void Kl25z::mcg_settle(sim::Nanos at) {
    cpu_.deadline(at);
    sim::schedule_at(at, [this] { mcg_status(); });
}

// The dividers' limits, for the clock MCG_S shows now.
void Kl25z::clock_check(const char *reg, std::uint32_t addr, std::uint32_t value) {
    mcg_status();
    char buf[120];
    if (core_hz() > kCoreMaxHz) {
        std::snprintf(buf, sizeof buf, "core clock %u Hz above 48 MHz", core_hz());
        cpu_.breach(buf, reg, addr, value);
    }
    if (bus_hz() > kBusMaxHz) {
        std::snprintf(buf, sizeof buf, "bus and flash clock %u Hz above 24 MHz", bus_hz());
        cpu_.breach(buf, reg, addr, value);
    }
}

bool Kl25z::mcg_read(std::uint32_t a, std::uint8_t *v) {
    std::uint32_t off = a & 0xFFF;
    if (off >= 16) {
        return false;
    }
    *v = off == 6 ? mcg_status() : mcg_[off];
    return true;
}

bool Kl25z::mcg_write(std::uint32_t a, std::uint8_t v) {
    std::uint32_t off = a & 0xFFF;
    if (off >= 16) {
        return false;
    }
    if (off == 6) {
        if (v & 0x80) {
            mcg_[6] &= 0x7F;
        }
        return true;
    }
    if (off == 5 && (v & 0x80)) {
        cpu_.note_once("MCG loss-of-lock interrupt is not modelled");
    }
    static const char *const kNames[16] = {"MCG_C1", "MCG_C2", "MCG_C3", "MCG_C4", "MCG_C5",    "MCG_C6",
                                           "MCG_S",  "MCG_7",  "MCG_SC", "MCG_9",  "MCG_ATCVH", "MCG_ATCVL",
                                           "MCG_C7", "MCG_C8", "MCG_C9", "MCG_C10"};
    std::uint8_t s = mcg_status();
    bool settled = (s >> 2 & 3) == ((mcg_[0] >> 6) == 0 ? ((mcg_[5] & 0x40) ? 3 : 0) : (mcg_[0] >> 6)) &&
                   ((s >> 4) & 1) == ((mcg_[0] >> 2) & 1);
    if (!settled && (off == 0 || off == 4 || off == 5)) {
        cpu_.breach("written before MCG_S shows the last mode change (CLKST, IREFST)", kNames[off], a, v);
    }
    if (off == 5 && (v & 0x40) && !(mcg_[5] & 0x40) && (s >> 2 & 3) != 2) {
        cpu_.breach("PLL selected outside FBE mode (PBE is entered from FBE)", kNames[off], a, v);
    }
    if (off == 0 && (v >> 6) == 0 && (mcg_[5] & 0x40) && !(s & 0x40)) {
        cpu_.breach("PLL selected as the clock before it locked (MCG_S LOCK0 clear)", kNames[off], a, v);
    }
    sim::Nanos now = cpu_.now_exact();
    if (off == 1 && (v & 0x04) && !erefs_on_) {
        erefs_on_ = true;
        erefs_since_ = now;
        mcg_settle(now + kCrystalStartNs);
    } else if (off == 1 && !(v & 0x04)) {
        erefs_on_ = false;
    }
    if (off == 5 && (v & 0x40) && !pll_on_) {
        pll_on_ = true;
        pll_since_ = now;
        mcg_settle(now + kPllLockNs);
    } else if (off == 5 && !(v & 0x40)) {
        pll_on_ = false;
    }
    mcg_[off] = v;
    mcg_changed_ = now;
    mcg_settle(now + kMcgSwitchNs);
    uart_check_baud();
    return true;
}

bool Kl25z::osc_read(std::uint32_t a, std::uint8_t *v) {
    if ((a & 0xFFF) != 0) {
        return false;
    }
    *v = osc_cr_;
    return true;
}

bool Kl25z::osc_write(std::uint32_t a, std::uint8_t v) {
    if ((a & 0xFFF) != 0) {
        return false;
    }
    osc_cr_ = v & 0xAF;
    return true;
}

// ------------------------------------------------------------------------- PORT

bool Kl25z::port_read(std::uint32_t a, std::uint32_t *v) {
    int p = static_cast<int>((a - kPortA) >> 12);
    std::uint32_t off = (a - kPortA) & 0xFFF;
    if (off < 0x80) {
        *v = pcr_[p][off / 4];
        return true;
    }
    if (off == 0x80 || off == 0x84) {
        *v = 0;
        return true;
    }
    if (off == 0xA0) {
        std::uint32_t isf = 0;
        for (int i = 0; i < 32; ++i) {
            isf |= ((pcr_[p][i] >> 24) & 1u) << i;
        }
        *v = isf;
        return true;
    }
    return false;
}

bool Kl25z::port_write(std::uint32_t a, std::uint32_t v, std::uint32_t lanes) {
    int p = static_cast<int>((a - kPortA) >> 12);
    std::uint32_t off = (a - kPortA) & 0xFFF;
    // PCR: IRQC, MUX, DSE, PFE, SRE, PE, PS writable; ISF write-1-to-clear.
    constexpr std::uint32_t kPcrRw = 0x000F0757;
    auto pcr_write = [&](int pin, std::uint32_t val, std::uint32_t ln) {
        std::uint32_t &r = pcr_[p][pin];
        r = (r & ~(ln & kPcrRw)) | (val & ln & kPcrRw);
        if (val & ln & (1u << 24)) {
            r &= ~(1u << 24);
        }
        if (((r >> 16) & 0xF) != 0) {
            cpu_.note_once("pin interrupts (PORT PCR IRQC) are not modelled");
        }
    };
    if (off < 0x80) {
        pcr_write(static_cast<int>(off / 4), v, lanes);
    } else if (off == 0x80 || off == 0x84) {
        if (lanes != 0xFFFFFFFFu) {
            return false;
        }
        int base = off == 0x80 ? 0 : 16;
        for (int i = 0; i < 16; ++i) {
            if (v & (1u << (16 + i))) {
                pcr_write(base + i, v & 0xFFFF, 0xFFFF);
            }
        }
    } else if (off == 0xA0) {
        for (int i = 0; i < 32; ++i) {
            if (v & lanes & (1u << i)) {
                pcr_[p][i] &= ~(1u << 24);
            }
        }
    } else {
        return false;
    }
    if (p == 3) {
        s_pins_ = ((pcr_[3][1] >> 8) & 7) == 2 && ((pcr_[3][2] >> 8) & 7) == 2 && ((pcr_[3][3] >> 8) & 7) == 2;
    }
    port_outputs(p);
    return true;
}

// ------------------------------------------------------------------------- GPIO

bool Kl25z::gpio_read(std::uint32_t a, std::uint32_t *v) {
    if (a - kGpio >= 5 * 0x40) {
        return false;
    }
    int p = static_cast<int>((a - kGpio) / 0x40);
    switch ((a - kGpio) % 0x40) {
    case 0x00: *v = pdor_[p]; return true;
    case 0x04:
    case 0x08:
    case 0x0C: *v = 0; return true;  // write-only, read as zero
    case 0x10: *v = pdir(p); return true;
    case 0x14: *v = pddr_[p]; return true;
    default: return false;
    }
}

bool Kl25z::gpio_write(std::uint32_t a, std::uint32_t v, std::uint32_t lanes) {
    if (a - kGpio >= 5 * 0x40) {
        return false;
    }
    int p = static_cast<int>((a - kGpio) / 0x40);
    switch ((a - kGpio) % 0x40) {
    case 0x00: merge(pdor_[p], v, lanes, 0xFFFFFFFFu); break;
    case 0x04: pdor_[p] |= v & lanes; break;
    case 0x08: pdor_[p] &= ~(v & lanes); break;
    case 0x0C: pdor_[p] ^= v & lanes; break;
    case 0x10: return true;  // PDIR is read-only
    case 0x14: merge(pddr_[p], v, lanes, 0xFFFFFFFFu); break;
    default: return false;
    }
    port_outputs(p);
    return true;
}

// A pin is driven when its PCR selects GPIO (MUX 1) and PDDR makes it an output.
void Kl25z::port_outputs(int p) {
    std::uint32_t drive = 0;
    for (std::uint32_t out = pddr_[p]; out != 0; out &= out - 1) {
        int i = __builtin_ctz(out);
        if (((pcr_[p][i] >> 8) & 7) == 1) {
            drive |= 1u << i;
        }
    }
    std::uint32_t lv = pdor_[p] & drive;
    // Only pins newly driven, changed, or (PTD0) released do anything, in ascending order.
    std::uint32_t touched =
        (drive & ~driven_[p]) | (drive & (levels_[p] ^ lv)) | (p == 3 ? ~drive & driven_[p] & 1u : 0);
    for (; touched != 0; touched &= touched - 1) {
        int i = __builtin_ctz(touched);
        std::uint32_t m = 1u << i;
        bool was = driven_[p] & m, now = drive & m;
        if (now && (!was || ((levels_[p] ^ lv) & m))) {
            bool high = (lv & m) != 0;
            sim::gpio_write(static_cast<sim::Port>(p), i, high);
            if (p == 3 && i == 0 && !s_auto_cs_) {
                sim::spi0_chip_select(!high);  // PTD0: the card's select
            }
        } else if (!now && was && p == 3 && i == 0) {
            sim::spi0_chip_select(false);  // released: the card's pull-up deselects it
        }
    }
    driven_[p] = drive;
    levels_[p] = lv;
    if (p == 4) {
        i2c_lines();
    }
}

// PTE0 (SDA) and PTE1 (SCL) driven by hand as GPIO, as a bus clear does: the bus sees a pin
// driven low pull its line low, and a released (or high) pin let it rise. SCL rising is a clock
// pulse; SDA rising while SCL is high a stop condition.
void Kl25z::i2c_lines() {
    bool sda_low = (driven_[4] & 1u) && !(levels_[4] & 1u);
    bool scl_low = (driven_[4] & 2u) && !(levels_[4] & 2u);
    if (i_scl_low_ && !scl_low) {
        sim::i2c1_scl_pulse();
    }
    if (i_sda_low_ && !sda_low && !scl_low) {
        sim::i2c1_line_stop();
    }
    i_sda_low_ = sda_low;
    i_scl_low_ = scl_low;
}

std::uint32_t Kl25z::pdir(int p) const {
    std::uint32_t v = 0;
    for (int i = 0; i < 32; ++i) {
        std::uint32_t m = 1u << i;
        if (((pcr_[p][i] >> 8) & 7) == 0) {
            continue;  // analog or disabled: the digital input reads 0
        }
        bool high = (driven_[p] & m) ? (levels_[p] & m) != 0 : sim::gpio_read(static_cast<sim::Port>(p), i);
        if (p == 4 && i <= 1 && !(driven_[p] & m)) {
            high = i == 1 || sim::i2c1_sda_high();  // the I2C lines and their pull-ups
        }
        if (high) {
            v |= m;
        }
    }
    return v;
}

// ------------------------------------------------------------------------- UART0

bool Kl25z::uart_read(std::uint32_t a, std::uint8_t *v) {
    std::uint32_t off = a & 0xFFF;
    switch (off) {
    case 0x0: *v = u_bdh_; return true;
    case 0x1: *v = u_bdl_; return true;
    case 0x2: *v = u_c1_; return true;
    case 0x3: *v = u_c2_; return true;
    case 0x4: *v = uart_s1(); return true;
    case 0x5: *v = u_s2_; return true;
    case 0x6: *v = u_c3_; return true;
    case 0x7:
        *v = u_rdr_;
        u_rdrf_ = false;
        uart_pull();
        uart_update();
        return true;
    case 0x8: *v = u_ma1_; return true;
    case 0x9: *v = u_ma2_; return true;
    case 0xA: *v = u_c4_; return true;
    case 0xB: *v = u_c5_; return true;
    default: return false;
    }
}

bool Kl25z::uart_write(std::uint32_t a, std::uint8_t v) {
    std::uint32_t off = a & 0xFFF;
    static const char *const kFormat[] = {"UART0_BDH", "UART0_BDL", "UART0_C1"};
    if ((off <= 2 || off == 0xA) && (u_c2_ & 0x0C) && !cpu_.probe_access()) {
        cpu_.breach("UART0 rate or format changed with the transmitter or receiver on (C2 TE, RE)",
                    off == 0xA ? "UART0_C4" : kFormat[off], a, v);
    }
    switch (off) {
    case 0x0:
        u_bdh_ = v;
        uart_check_baud();
        return true;
    case 0x1:
        u_bdl_ = v;
        uart_check_baud();
        return true;
    case 0x2: u_c1_ = v; return true;
    case 0x3:
        u_c2_ = v;
        uart_pull();
        uart_update();
        return true;
    case 0x4:
        u_err_ &= static_cast<std::uint8_t>(~(v & 0x1F));  // IDLE OR NF FE PF: write 1 to clear
        uart_update();
        return true;
    case 0x5:
        u_s2_ = static_cast<std::uint8_t>((u_s2_ & ~0x3E) | (v & 0x3E)) & static_cast<std::uint8_t>(~(v & 0xC0));
        return true;
    case 0x6:
        u_c3_ = v;
        uart_update();
        return true;
    case 0x7:
        if (!(u_c2_ & 0x08)) {
            cpu_.note_once("UART0_D written with the transmitter off (C2 TE clear): the character is lost");
            return true;
        }
        u_tx_ = v;
        u_tx_full_ = true;
        ++u_tx_chars_;
        uart_update();
        return true;
    case 0x8: u_ma1_ = v; return true;
    case 0x9: u_ma2_ = v; return true;
    case 0xA:
        u_c4_ = v;
        uart_check_baud();
        return true;
    case 0xB: u_c5_ = v; return true;
    default: return false;
    }
}

std::uint8_t Kl25z::uart_s1() const {
    bool tdre = !u_tx_full_;
    bool tc = tdre && sim::uart0_tx_idle();
    return static_cast<std::uint8_t>((tdre ? 0x80 : 0) | (tc ? 0x40 : 0) | (u_rdrf_ ? 0x20 : 0) | u_err_);
}

// Moves a waiting character from the line into the data register, while the firmware has room.
void Kl25z::uart_pull() {
    if (u_rdrf_ || !(u_c2_ & 0x04)) {
        return;
    }
    // Room for two: the character the firmware has just read from D may not be in its ring yet
    // (its handler reads D before it stores), and the one moved in now follows it.
    if (!door_.rx_ring_has_room(door_.rx_ring_size() >= 2 ? 2 : 1)) {
        return;
    }
    std::uint8_t c = 0;
    bool err = false;
    if (sim::uart0_receive(&c, &err)) {
        u_rdr_ = c;
        u_rdrf_ = true;
        ++u_rx_chars_;
        if (err) {
            u_err_ |= 0x08;  // overrun on the line
        }
    }
}

void Kl25z::uart_update() {
    // Transmit buffer to the line when the shifter (the console line) is idle.
    if (u_tx_full_ && (u_c2_ & 0x08) && sim::uart0_tx_idle()) {
        if (!u_baud_checked_) {
            u_baud_checked_ = true;
            uart_check_baud();
        }
        sim::uart0_transmit(u_tx_);
        u_tx_full_ = false;
    }
    std::uint8_t s1 = uart_s1();
    bool irq = ((u_c2_ & 0x80) && (s1 & 0x80)) || ((u_c2_ & 0x40) && (s1 & 0x40)) || ((u_c2_ & 0x20) && (s1 & 0x20)) ||
               ((u_c2_ & 0x10) && (s1 & 0x10)) || ((u_c3_ & 0x08) && (s1 & 0x08)) || ((u_c3_ & 0x04) && (s1 & 0x04)) ||
               ((u_c3_ & 0x02) && (s1 & 0x02)) || ((u_c3_ & 0x01) && (s1 & 0x01));
    cpu_.set_irq_line(kIrqUart0, irq);
}

void Kl25z::uart_line_event() {
    uart_pull();
    uart_update();
}

void Kl25z::poll() {
    if (!u_rdrf_ && (u_c2_ & 0x04)) {
        uart_pull();
        uart_update();
    }
    // The firmware has drained its input once its ring is empty and marked as asked: read only
    // outside its handlers (one cut off between reading D and storing the character would show
    // the mark of the character before), and only while the line does not know yet.
    if (!u_rdrf_ && !sim::uart0_rx_drained_known() && !cpu_.in_handler() && door_.rx_ring_asked_empty()) {
        sim::uart0_rx_drained();
    }
}

void Kl25z::uart_check_baud() {
    if (!u_baud_checked_) {
        return;
    }
    std::uint32_t sbr = static_cast<std::uint32_t>(u_bdh_ & 0x1F) << 8 | u_bdl_;
    std::uint32_t osr = (u_c4_ & 0x1F) + 1u;
    std::uint32_t clk = uart0_clock_hz();
    if (sbr == 0 || clk == 0) {
        cpu_.note_once("UART0 transmits with no baud clock (SBR 0 or UART0SRC off)");
        return;
    }
    double baud = static_cast<double>(clk) / (osr * sbr);
    if (baud < 38400 * 0.97 || baud > 38400 * 1.03) {
        char buf[120];
        std::snprintf(buf, sizeof buf, "UART0 runs at %.0f baud (clock %u Hz); the console line expects 38400", baud,
                      clk);
        cpu_.note_once(buf);
    }
}

// ------------------------------------------------------------------------- SPI0

bool Kl25z::spi_read(std::uint32_t a, std::uint8_t *v) {
    std::uint32_t off = a & 0xFFF;
    switch (off) {
    case 0x0: *v = s_c1_; return true;
    case 0x1: *v = s_c2_; return true;
    case 0x2: *v = s_br_; return true;
    case 0x3:
        *v = static_cast<std::uint8_t>((s_rx_full_ ? 0x80 : 0) | (s_modf_ ? 0x10 : 0) | (!s_tx_full_ ? 0x20 : 0));
        return true;
    case 0x5:
        *v = s_rx_;
        s_rx_full_ = false;
        spi_update();
        return true;
    case 0x7: *v = s_m_; return true;
    default: return false;
    }
}

bool Kl25z::spi_write(std::uint32_t a, std::uint8_t v) {
    std::uint32_t off = a & 0xFFF;
    // The mode (MSTR, CPOL, CPHA, SSOE, LSBFE) changes with SPE clear; the rate between transfers.
    if (!cpu_.probe_access()) {
        if (off == 0x0 && (s_c1_ & 0x40) && (v & 0x40) && ((s_c1_ ^ v) & 0x1F) != 0) {
            cpu_.breach("SPI0 mode changed while enabled (C1 SPE)", "SPI0_C1", a, v);
        } else if (off == 0x1 && (s_c1_ & 0x40) && ((s_c2_ ^ v) & ~kSpiC2Live) != 0) {
            cpu_.breach("SPI0 reconfigured while enabled (C1 SPE)", "SPI0_C2", a, v);
        } else if (off == 0x2 && s_busy_ && (v & 0x7F) != s_br_) {
            cpu_.breach("SPI0 rate changed during a transfer", "SPI0_BR", a, v);
        }
    }
    switch (off) {
    case 0x0:
        s_c1_ = v;
        spi_update();
        return true;
    case 0x1:
        s_c2_ = v;
        spi_update();
        return true;
    case 0x2: s_br_ = v & 0x7F; return true;
    case 0x3: return true;
    case 0x5:
        if ((s_c1_ & 0x50) != 0x50) {
            cpu_.note_once("SPI0_D written while SPI0 is not an enabled master: nothing is sent");
            return true;
        }
        if (s_busy_) {
            s_tx_ = v;
            s_tx_full_ = true;
        } else {
            spi_start(v, false);
        }
        spi_update();
        return true;
    case 0x7: s_m_ = v; return true;
    default: return false;
    }
}

namespace {
// SPI0_BR: bus clock / (SPPR + 1) / 2^(SPR + 1).
std::uint64_t spi_divider(std::uint8_t br) {
    return static_cast<std::uint64_t>(((br >> 4) & 7) + 1) << ((br & 0x0F) + 1);
}
}  // namespace

sim::Nanos Kl25z::spi_byte_ns(std::uint32_t bus_hz) const {
    std::uint64_t div = spi_divider(s_br_);
    std::uint64_t bus = std::max<std::uint64_t>(bus_hz, 1);
    return 8 * div * 1000000000ull / bus;
}

void Kl25z::spi_start(std::uint8_t byte, bool may_chain) {
    // Automatic select: PTD0 as SPI0_PCS0 with MODFEN and SSOE.
    s_auto_cs_ = ((pcr_[3][0] >> 8) & 7) == 2 && (s_c2_ & 0x10) && (s_c1_ & 0x02);
    if (s_auto_cs_) {
        sim::spi0_chip_select(true);
    }
    if (!s_pins_) {
        cpu_.note_once("SPI0 clocks a byte with PTD1..PTD3 not all routed to SPI0 (PCR MUX 2)");
    }
    s_busy_ = true;
    ++s_bytes_;
    std::uint32_t bus = bus_hz();
    sim::spi0_set_clock_hz(static_cast<std::uint32_t>(bus / spi_divider(s_br_)));
    s_shift_in_ = sim::spi0_exchange(byte);
    sim::Nanos at = cpu_.now_exact() + spi_byte_ns(bus);
    // While the core waits for an exception that this byte does not bring, and the byte's end
    // would be the idle loop's next event anyway, the end is run from here (spi_byte_end), as
    // that loop would run it: no event, no deadline.
    if (may_chain && cpu_.waits_for_exception() && sim::idle_step_is_next(at)) {
        s_chain_at_ = at;
        s_chained_ = true;
        return;
    }
    cpu_.deadline(at);
    // A plain call (one per byte), with the reset count it started under: a byte cut off by a
    // reset ends unseen.
    sim::schedule_call_at(at, &Kl25z::spi_byte_end, reinterpret_cast<void *>(static_cast<std::uintptr_t>(resets_)));
}

void Kl25z::spi_byte_end(void *resets) {
    Kl25z &c = *g_chip;
    if (static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(resets)) != c.resets_) {
        return;
    }
    c.spi_done();
    while (c.s_chained_) {
        if (c.spi_chain_run()) {
            continue;
        }
        c.s_chained_ = false;
        sim::idle_step_to(c.s_chain_at_);
        c.spi_done();
    }
}

// Chained bytes in the middle of a DMA block, many at once: what as many rounds of idle_step_to
// and spi_done above would do, when no event comes before the last of them ends, the card takes
// them as a run (sim::spi0_exchange_run: never while the bus is traced) and the DMA's memory
// allows (Dma::pair_run). The chain goes on from the last byte, started and shifting.
bool Kl25z::spi_chain_run() {
    constexpr std::uint32_t kMost = 512, kLeast = 4;
    if (!s_tx_full_ || s_rx_full_ || !s_busy_ || !spi_on_dma() || dma_.changes() == s_run_refused_ ||
        cpu_.now_exact() != sim::now() || !cpu_.waits_for_exception()) {
        return false;
    }
    Dma::PairRun run;
    std::uint32_t n = dma_.pair_run(kSpi0 + 0x5, Dma::kSourceSpi0Rx, Dma::kSourceSpi0Tx, kMost, &run);
    if (n < kLeast) {
        s_run_refused_ = dma_.changes();  // until the DMA is programmed again: its counts only go down
        return false;
    }
    sim::Nanos ns = spi_byte_ns(bus_hz());
    while (n >= kLeast && !sim::idle_step_is_next(s_chain_at_ + n * ns)) {
        n /= 2;
    }
    if (n < kLeast) {
        return false;
    }
    // The bytes started at each end: the one in the buffer, then what the transmit channel loads.
    std::uint8_t mosi[kMost], miso[kMost];
    mosi[0] = s_tx_;
    for (std::uint32_t j = 1; j < n; ++j) {
        mosi[j] = run.from[(j - 1) * run.from_step];
    }
    n = static_cast<std::uint32_t>(sim::spi0_exchange_run(mosi, miso, n));
    if (n == 0) {
        return false;
    }
    // Each end stores the byte shifted in, the first the one shifting now.
    std::uint8_t last_in = n == 1 ? s_shift_in_ : miso[n - 2];
    if (run.to_step != 0) {
        run.to[0] = s_shift_in_;
        std::memcpy(run.to + 1, miso, n - 1);
    } else {
        run.to[0] = last_in;
    }
    s_rx_ = last_in;
    s_tx_ = run.from[(n - 1) * run.from_step];
    s_shift_in_ = miso[n - 1];
    dma_.pair_run_done(run, n);
    s_bytes_ += n;
    sim::Nanos at = s_chain_at_;
    for (std::uint32_t i = 0; i < n; ++i) {
        sim::idle_step_to(at);
        at = cpu_.now_exact() + ns;
    }
    s_chain_at_ = at;
    spi_irq_line();
    return true;
}

void Kl25z::spi_done() {
    s_busy_ = false;
    // A byte arriving while the last one is unread is lost (no overrun flag on this SPI).
    if (!s_rx_full_) {
        s_rx_ = s_shift_in_;
        s_rx_full_ = true;
    }
    bool next = s_tx_full_;
    std::uint8_t next_byte = s_tx_;
    s_tx_full_ = false;
    // A DMA block's byte: the receive request (and the transmit one, when the next byte is about
    // to start and leaves the buffer empty) served at once when the DMA finds them a plain copy.
    // The shifter's next byte starts after that, the DMA touching neither it nor the card.
    Dma::Pair moved = Dma::Pair::None;
    if (spi_on_dma()) {
        std::uint8_t out = 0;
        moved = dma_.byte_pair(kSpi0 + 0x5, Dma::kSourceSpi0Rx, Dma::kSourceSpi0Tx, s_rx_, next, &out);
        if (moved != Dma::Pair::None) {
            s_rx_full_ = false;  // the receive channel read SPI0_D
        }
        if (moved == Dma::Pair::Both) {
            s_tx_ = out;  // the transmit channel wrote it into the buffer
            s_tx_full_ = true;
        }
    }
    bool served = moved != Dma::Pair::None;
    if (next) {
        spi_start(next_byte, served);
    } else if (s_auto_cs_) {
        sim::spi0_chip_select(false);
    }
    // Served: no request is left up for the DMA's scan to find.
    if (served) {
        spi_irq_line();
    } else {
        spi_update();
    }
}

void Kl25z::spi_update() {
    spi_irq_line();
    dma_.service();
}

// SPI0 clocked, an enabled master, with both its DMA requests on (RXDMAE and TXDMAE).
bool Kl25z::spi_on_dma() const {
    constexpr std::uint8_t kDmae = kSpiTxDmae | kSpiRxDmae;
    return (s_c1_ & 0x50) == 0x50 && (s_c2_ & kDmae) == kDmae && (scgc4_ & (1u << 22)) != 0;
}

void Kl25z::spi_irq_line() {
    // With RXDMAE or TXDMAE set, SPRF or SPTEF requests the DMA instead of the interrupt.
    bool rx = s_rx_full_ && !(s_c2_ & kSpiRxDmae), tx = !s_tx_full_ && !(s_c2_ & kSpiTxDmae);
    bool irq = ((s_c1_ & 0x80) && (rx || s_modf_)) || ((s_c1_ & 0x20) && tx);
    bool high = irq && (s_c1_ & 0x40);
    // Low and staying low (every byte of a DMA block): not told again.
    if (!high && !s_line_told_high_) {
        return;
    }
    s_line_told_high_ = high;
    cpu_.set_irq_line(kIrqSpi0, high);
}

// ------------------------------------------------------------------------- DMA and DMAMUX0

bool Kl25z::dma_reg_read(std::uint32_t a, std::uint32_t *v) { return dma_.read(a, v); }
bool Kl25z::dma_reg_write(std::uint32_t a, std::uint32_t v, std::uint32_t lanes) { return dma_.write(a, v, lanes); }
bool Kl25z::dmamux_read(std::uint32_t a, std::uint8_t *v) { return dma_.mux_read(a, v); }
bool Kl25z::dmamux_write(std::uint32_t a, std::uint8_t v) { return dma_.mux_write(a, v); }

bool Kl25z::dma_request(int source) {
    bool spe = (s_c1_ & 0x40) != 0;
    switch (source) {
    case 0: return false;  // disabled
    case Dma::kSourceSpi0Rx: return spe && (s_c2_ & kSpiRxDmae) && s_rx_full_;
    case Dma::kSourceSpi0Tx: return spe && (s_c2_ & kSpiTxDmae) && !s_tx_full_;
    case 60:
    case 61:
    case 62:
    case 63: return true;  // always enabled
    default: unmodelled_source(source); return false;
    }
}

void Kl25z::unmodelled_source(int source) {
    cpu_.note_once(("DMAMUX0 source " + std::to_string(source) + " is not modelled: it never requests").c_str());
}

bool Kl25z::dma_read(std::uint32_t addr, unsigned size, std::uint32_t *value) {
    dma_access_ = true;
    bool ok = read(addr, size, value);
    dma_access_ = false;
    return ok;
}

bool Kl25z::dma_write(std::uint32_t addr, unsigned size, std::uint32_t value) {
    // SPI0_D, the transmit channel's every byte of a block: the look-up's result known, SPI0 clocked.
    if (addr == kSpi0 + 0x5 && size == 1 && (scgc4_ & (1u << 22)) != 0) {
        return spi_write(addr, static_cast<std::uint8_t>(value));
    }
    dma_access_ = true;
    bool ok = write(addr, size, value);
    dma_access_ = false;
    return ok;
}

// ------------------------------------------------------------------------- I2C1

bool Kl25z::i2c_read(std::uint32_t a, std::uint8_t *v) {
    std::uint32_t off = a & 0xFFF;
    switch (off) {
    case 0x0: *v = i_a1_; return true;
    case 0x1: *v = i_f_; return true;
    case 0x2: *v = i_c1_; return true;
    case 0x3:
        *v = static_cast<std::uint8_t>((i_tcf_ ? 0x80 : 0) | (i_busy_ || !sim::i2c1_sda_high() ? 0x20 : 0) |
                                       (i_arbl_ ? 0x10 : 0) | (i_iicif_ ? 0x02 : 0) | (i_rxak_ ? 0x01 : 0) |
                                       (i_reading_ ? 0x04 : 0));
        return true;
    case 0x4: {
        *v = i_d_;
        // In master receive, reading D starts the next byte.
        bool master = i_c1_ & 0x20, tx = i_c1_ & 0x10;
        if (master && !tx && !i_transferring_) {
            i2c_transfer(true, 0);
        }
        return true;
    }
    case 0x5: *v = i_c2_; return true;
    case 0x6: *v = i_flt_; return true;
    case 0x7: *v = i_ra_; return true;
    case 0x8: *v = i_smb_; return true;
    case 0x9: *v = i_a2_; return true;
    case 0xA: *v = i_slth_; return true;
    case 0xB: *v = i_sltl_; return true;
    default: return false;
    }
}

bool Kl25z::i2c_write(std::uint32_t a, std::uint8_t v) {
    std::uint32_t off = a & 0xFFF;
    switch (off) {
    case 0x0: i_a1_ = v & 0xFE; return true;
    case 0x1: i_f_ = v; return true;
    case 0x2: {
        std::uint8_t old = i_c1_;
        i_c1_ = v & static_cast<std::uint8_t>(~0x04);  // RSTA reads as 0
        bool was_master = old & 0x20, master = v & 0x20;
        if (!(v & 0x80)) {
            i_busy_ = false;
            i_expect_addr_ = false;
            i2c_update();
            return true;
        }
        if (!was_master && master) {
            if (i_busy_ && !cpu_.probe_access()) {
                cpu_.breach("I2C1 START while the bus is busy (S BUSY)", "I2C1_C1", a, v);
            }
            // START: the next byte written is the address.
            i_busy_ = true;
            i_expect_addr_ = true;
            i_reading_ = false;
        } else if (was_master && !master) {
            sim::i2c1_stop();
            i_busy_ = false;
            i_expect_addr_ = false;
        } else if (master && (v & 0x04)) {
            i_expect_addr_ = true;  // repeated START
        }
        if (v & 0x01) {
            cpu_.note_once("I2C1 DMA is not modelled");
        }
        i2c_update();
        return true;
    }
    case 0x3:
        if (v & 0x02) i_iicif_ = false;  // IICIF, ARBL: write 1 to clear
        if (v & 0x10) i_arbl_ = false;
        i2c_update();
        return true;
    case 0x4:
        if (!(i_c1_ & 0x80)) {
            return true;
        }
        if ((i_c1_ & 0x30) == 0x30 && !i_transferring_) {
            i2c_transfer(false, v);
        } else if (!(i_c1_ & 0x20)) {
            i_d_ = v;  // slave mode: not modelled beyond storage
        }
        return true;
    case 0x5: i_c2_ = v; return true;
    case 0x6: i_flt_ = v; return true;
    case 0x7: i_ra_ = v; return true;
    case 0x8: i_smb_ = v; return true;
    case 0x9: i_a2_ = v; return true;
    case 0xA: i_slth_ = v; return true;
    case 0xB: i_sltl_ = v; return true;
    default: return false;
    }
}

sim::Nanos Kl25z::i2c_byte_ns() const {
    std::uint64_t mul = 1ull << std::min(2, (i_f_ >> 6) & 3);
    std::uint64_t div = kSclDivider[i_f_ & 0x3F];
    std::uint64_t bus = std::max<std::uint64_t>(bus_hz(), 1);
    return 9 * mul * div * 1000000000ull / bus;
}

void Kl25z::i2c_transfer(bool is_read, std::uint8_t byte) {
    i_transferring_ = true;
    i_tcf_ = false;
    ++i_bytes_;
    sim::i2c1_byte_timing(cpu_.now_exact(), i2c_byte_ns());
    if (is_read) {
        bool ack = !(i_c1_ & 0x08);  // TXAK 0: acknowledge
        i_next_d_ = sim::i2c1_read(ack);
    } else if (i_expect_addr_) {
        i_expect_addr_ = false;
        i_reading_ = byte & 1;
        i_rxak_ = !sim::i2c1_start(static_cast<std::uint8_t>(byte >> 1), byte & 1);
    } else {
        i_rxak_ = !sim::i2c1_write(byte);
    }
    bool was_read = is_read;
    sim::Nanos at = cpu_.now_exact() + i2c_byte_ns();
    cpu_.deadline(at);
    sim::schedule_at(at, [this, was_read, r = resets_] {
        if (r != resets_) {
            return;
        }
        if (was_read) {
            i_d_ = i_next_d_;
        }
        i2c_done();
    });
}

void Kl25z::i2c_done() {
    i_transferring_ = false;
    i_tcf_ = true;
    i_iicif_ = true;
    i2c_update();
}

void Kl25z::i2c_update() { cpu_.set_irq_line(kIrqI2c1, (i_c1_ & 0xC0) == 0xC0 && i_iicif_); }

std::string Kl25z::describe() const {
    char buf[320];
    std::snprintf(buf, sizeof buf,
                  "chip: core %u Hz, bus %u Hz, UART0 clock %u Hz; UART0 %llu chars out, %llu in; SPI0 %llu bytes; "
                  "%s; I2C1 %llu bytes; COP %s\n",
                  core_hz(), bus_hz(), uart0_clock_hz(), static_cast<unsigned long long>(u_tx_chars_),
                  static_cast<unsigned long long>(u_rx_chars_), static_cast<unsigned long long>(s_bytes_),
                  dma_.describe().c_str(), static_cast<unsigned long long>(i_bytes_),
                  (copc_ & 0x0C) ? "running" : "off");
    return buf;
}

}  // namespace emu
