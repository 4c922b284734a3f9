// The DMA controller and DMAMUX0 (see dma.h). Register layout and bits from the KL25 Sub-Family
// Reference Manual's DMA and DMAMUX chapters.
#include "emu/dma.h"

#include <algorithm>
#include <cstdio>

#include "emu/cortexm.h"

namespace emu {
namespace {

constexpr std::uint32_t kDmaBase = 0x40008000, kMuxBase = 0x40021000;

// DCR bits.
constexpr std::uint32_t kEint = 1u << 31, kErq = 1u << 30, kCs = 1u << 29, kAa = 1u << 28, kSinc = 1u << 22,
                        kDinc = 1u << 19, kStart = 1u << 16, kDreq = 1u << 7;
constexpr std::uint32_t kDcrWritable = 0xF0FFFFBFu;
// DSR bits (in DSR_BCR).
constexpr std::uint32_t kDone = 1u << 24;
constexpr std::uint32_t kBcrMax = 0x0FFFFF;
// DMAMUX CHCFG.
constexpr std::uint8_t kEnbl = 0x80, kTrig = 0x40;

// SSIZE, DSIZE: 00 32-bit, 01 8-bit, 10 16-bit, 11 reserved (0 here).
unsigned size_of(unsigned field) {
    static const unsigned kSizes[4] = {4, 1, 2, 0};
    return kSizes[field & 3];
}
unsigned ssize(std::uint32_t dcr) { return size_of(dcr >> 20); }
unsigned dsize(std::uint32_t dcr) { return size_of(dcr >> 17); }

// SAR and DAR may point into flash, SRAM_L, SRAM_U or the peripherals only (address bits 31:20).
bool in_range(std::uint32_t addr) {
    std::uint32_t top = addr >> 20;
    return top == 0x000 || top == 0x1FF || top == 0x200 || top == 0x400;
}

// An address after one access of size bytes, with SMOD/DMOD's circular buffer of 16 B << (mod - 1).
std::uint32_t advance(std::uint32_t addr, unsigned size, unsigned mod) {
    if (mod == 0) {
        return addr + size;
    }
    std::uint32_t span = 16u << (mod - 1);
    return (addr & ~(span - 1)) | ((addr + size) & (span - 1));
}

}  // namespace

Dma::Dma(CortexM &cpu, DmaChip &chip) : cpu_(cpu), chip_(chip) {}

void Dma::reset() {
    ++changes_;
    for (int n = 0; n < kChannels; ++n) {
        ch_[n] = Channel{};
        update_irq(n);
    }
    armed_ = 0;
    serving_ = again_ = false;
}

// ------------------------------------------------------------------------- registers

std::uint32_t Dma::dsr_bcr(int n) const {
    const Channel &c = ch_[n];
    // REQ: a request waits that the channel has not served (never for long: requests are served
    // as they come).
    bool req = (c.chcfg & kEnbl) && !halted(c) && c.bcr != 0 && chip_.dma_request(c.chcfg & 0x3F);
    return (c.ce ? 1u << 30 : 0) | (c.bes ? 1u << 29 : 0) | (c.bed ? 1u << 28 : 0) | (req ? 1u << 26 : 0) |
           (c.bsy ? 1u << 25 : 0) | (c.done ? kDone : 0) | c.bcr;
}

bool Dma::read(std::uint32_t a, std::uint32_t *v) {
    std::uint32_t off = a - kDmaBase;
    if (off < 0x100 || off >= 0x100 + 0x10 * kChannels) {
        return false;
    }
    int n = static_cast<int>((off - 0x100) / 0x10);
    const Channel &c = ch_[n];
    switch (off & 0xC) {
    case 0x0: *v = c.sar; return true;
    case 0x4: *v = c.dar; return true;
    case 0x8: *v = dsr_bcr(n); return true;
    default: *v = c.dcr; return true;
    }
}

bool Dma::write(std::uint32_t a, std::uint32_t v, std::uint32_t lanes) {
    std::uint32_t off = a - kDmaBase;
    if (off < 0x100 || off >= 0x100 + 0x10 * kChannels) {
        return false;
    }
    ++changes_;
    int n = static_cast<int>((off - 0x100) / 0x10);
    Channel &c = ch_[n];
    // Requests are served as they come (service() leaves none up): only a write that may arm a
    // channel (its DCR, or DONE clearing an error) can let one through, and only this channel's.
    switch (off & 0xC) {
    case 0x0: c.sar = (c.sar & ~lanes) | (v & lanes); return true;
    case 0x4: c.dar = (c.dar & ~lanes) | (v & lanes); return true;
    case 0x8: {
        // DONE written 1 clears every status bit; the count is the low three bytes.
        bool cleared = (lanes & kDone) && (v & kDone);
        if (cleared) {
            c.done = c.bsy = c.ce = c.bes = c.bed = false;
        }
        c.bcr = (c.bcr & ~(lanes & 0xFFFFFF)) | (v & lanes & 0xFFFFFF);
        update_irq(n);
        if (!cleared) {
            return true;
        }
        rearm(n);
        break;
    }
    default: {
        std::uint32_t w = lanes & kDcrWritable;
        c.dcr = ((c.dcr & ~w) | (v & w)) & ~kStart;
        if (c.dcr & kAa) {
            cpu_.note_once("DMA auto-align (DCR AA) is not modelled");
        }
        if (c.dcr & 0x30) {
            cpu_.note_once("DMA channel linking (DCR LINKCC) is not modelled");
        }
        update_irq(n);
        rearm(n);
        if (v & lanes & kStart) {
            run(n, (c.dcr & kCs) == 0);
            service();
            return true;
        }
        break;
    }
    }
    if (requested(n)) {
        service();
    }
    return true;
}

bool Dma::mux_read(std::uint32_t a, std::uint8_t *v) {
    std::uint32_t off = a - kMuxBase;
    if (off >= kChannels) {
        return false;
    }
    *v = ch_[off].chcfg;
    return true;
}

bool Dma::mux_write(std::uint32_t a, std::uint8_t v) {
    std::uint32_t off = a - kMuxBase;
    if (off >= kChannels) {
        return false;
    }
    ++changes_;
    Channel &c = ch_[off];
    if ((c.chcfg & kEnbl) && (v & kEnbl) && ((c.chcfg ^ v) & 0x3F) != 0 && !cpu_.probe_access()) {
        static const char *const kNames[kChannels] = {"DMAMUX0_CHCFG0", "DMAMUX0_CHCFG1", "DMAMUX0_CHCFG2",
                                                      "DMAMUX0_CHCFG3"};
        cpu_.breach("DMAMUX source changed while the channel is enabled (CHCFG ENBL)", kNames[off], a, v);
    }
    if (v & kTrig) {
        cpu_.note_once("DMAMUX periodic triggering (CHCFG TRIG) is not modelled");
    }
    c.chcfg = off < 2 ? v : v & static_cast<std::uint8_t>(~kTrig);  // TRIG exists on channels 0 and 1
    rearm(static_cast<int>(off));
    service();
    return true;
}

// ------------------------------------------------------------------------- transfers

bool Dma::armed(const Channel &c) const { return (c.chcfg & kEnbl) && (c.dcr & kErq) && !halted(c); }

void Dma::rearm(int n) { armed_ = static_cast<std::uint8_t>((armed_ & ~(1u << n)) | (armed(ch_[n]) ? 1u << n : 0)); }

bool Dma::requested(int n) const { return ((armed_ >> n) & 1) != 0 && chip_.dma_request(ch_[n].chcfg & 0x3F); }

void Dma::service() {
    if (serving_) {
        again_ = true;  // a transfer changed a request line: looked at once it is over
        return;
    }
    serving_ = true;
    do {
        again_ = false;
        for (unsigned m = armed_; m != 0; m &= m - 1) {  // channel 0 first
            int n = __builtin_ctz(m);
            if (chip_.dma_request(ch_[n].chcfg & 0x3F)) {
                run(n, (ch_[n].dcr & kCs) == 0);
                again_ = true;  // the highest-priority request first, every time
                break;
            }
        }
    } while (again_);
    serving_ = false;
}

// The steady state of a DMA-driven SPI block: a receive channel storing data's byte into RAM and,
// when tx_takes, a transmit channel loading data from memory, each a cycle-steal byte copy
// without a circular buffer and with its count in range, every other channel idle. False for any
// other set-up (a bus or configuration error, a third armed channel, other sizes, a peripheral or
// flash as the target): service()'s way then.
bool Dma::plain_pair(std::uint32_t data, int rx_source, int tx_source, bool tx_takes, PlainPair *p) {
    int rx = -1, tx = -1;
    for (unsigned m = armed_; m != 0; m &= m - 1) {  // in priority order
        int n = __builtin_ctz(m);
        int source = ch_[n].chcfg & 0x3F;
        if (source == rx_source && rx < 0) {
            rx = n;
        } else if (source == tx_source && tx < 0 && tx_takes) {
            tx = n;
        } else {
            return false;  // another request may be up
        }
    }
    // Cycle steal, 8-bit both sides, no circular buffer, the count within its range (a count of
    // 0 is a configuration error): a run without errors is then one plain transfer.
    constexpr std::uint32_t kMode = kErq | kCs | (3u << 20) | (3u << 17) | 0xFF00u;
    constexpr std::uint32_t kByte = kErq | kCs | (1u << 20) | (1u << 17);
    auto plain = [](const Channel &c) { return (c.dcr & kMode) == kByte && c.bcr != 0 && c.bcr <= kBcrMax; };
    if (rx < 0) {
        return false;
    }
    const Channel &r = ch_[rx];
    p->rx = rx;
    p->to = r.dar >> 20 == 0x400 ? nullptr : cpu_.ram_at(r.dar, 1);
    if (!plain(r) || r.sar != data || (r.dcr & kSinc) || p->to == nullptr) {
        return false;
    }
    p->tx = tx;
    p->from = nullptr;
    if (tx >= 0) {
        const Channel &t = ch_[tx];
        p->from = t.sar >> 20 == 0x400 ? nullptr : cpu_.memory_at(t.sar, 1);
        if (!plain(t) || t.dar != data || (t.dcr & kDinc) || p->from == nullptr) {
            return false;
        }
    }
    return true;
}

// A byte's end in that steady state, as service() would serve its requests.
Dma::Pair Dma::byte_pair(std::uint32_t data, int rx_source, int tx_source, std::uint8_t in, bool tx_takes,
                         std::uint8_t *out) {
    PlainPair p;
    if (!plain_pair(data, rx_source, tx_source, tx_takes, &p)) {
        return Pair::None;
    }
    // One byte's transfer of channel n, its address stepped when inc is set in its DCR.
    auto transfer_byte = [this](int n, std::uint32_t Channel::*addr, std::uint32_t inc) {
        Channel &c = ch_[n];
        c.bsy = true;
        if (c.dcr & inc) {
            ++(c.*addr);
        }
        ++transfers_;
        if (--c.bcr == 0) {
            finish(n);
        }
    };
    // In priority order: the receive side's store may be what the transmit side reads.
    auto receive = [&] {
        *p.to = in;
        transfer_byte(p.rx, &Channel::dar, kDinc);
    };
    if (p.tx < 0) {
        receive();
        return Pair::Rx;
    }
    auto transmit = [&] {
        *out = *p.from;
        transfer_byte(p.tx, &Channel::sar, kSinc);
    };
    if (p.rx < p.tx) {
        receive();
        transmit();
    } else {
        transmit();
        receive();
    }
    return Pair::Both;
}

// n byte ends of that steady state at once, both channels taking part and neither count running
// out: the memory they read and write, and its span, for the caller to move the bytes.
std::uint32_t Dma::pair_run(std::uint32_t data, int rx_source, int tx_source, std::uint32_t most, PairRun *run) {
    PlainPair p;
    if (!plain_pair(data, rx_source, tx_source, true, &p) || p.tx < 0) {
        return 0;
    }
    const Channel &r = ch_[p.rx], &t = ch_[p.tx];
    std::uint32_t n = std::min({most, r.bcr - 1, t.bcr - 1});
    if (n == 0) {
        return 0;
    }
    run->to_step = (r.dcr & kDinc) ? 1 : 0;
    run->from_step = (t.dcr & kSinc) ? 1 : 0;
    std::uint32_t to_len = run->to_step ? n : 1, from_len = run->from_step ? n : 1;
    run->to = cpu_.ram_at(r.dar, to_len);
    run->from = cpu_.memory_at(t.sar, from_len);
    // Apart, so that the order of the two copies within each byte's end does not matter.
    if (run->to == nullptr || run->from == nullptr || (r.dar < t.sar + from_len && t.sar < r.dar + to_len)) {
        return 0;
    }
    run->rx = p.rx;
    run->tx = p.tx;
    return n;
}

void Dma::pair_run_done(const PairRun &run, std::uint32_t n) {
    Channel &r = ch_[run.rx], &t = ch_[run.tx];
    r.bsy = t.bsy = true;
    r.dar += run.to_step * n;
    t.sar += run.from_step * n;
    r.bcr -= n;
    t.bcr -= n;
    transfers_ += 2ull * n;
}

// Why the channel cannot start as programmed (the configuration errors of DSR CE), or null.
const char *Dma::config_error(const Channel &c) const {
    unsigned ss = ssize(c.dcr), ds = dsize(c.dcr);
    if (ss == 0 || ds == 0) {
        return "SSIZE or DSIZE is the reserved 11";
    }
    if (c.bcr == 0) {
        return "a request or START with a byte count of 0";
    }
    if (c.bcr > kBcrMax) {
        return "byte count above 0x0FFFFF";
    }
    // The sizes are 1, 2 or 4: a mask does for the remainder.
    if ((c.bcr & (std::max(ss, ds) - 1)) != 0) {
        return "byte count not a multiple of the transfer size";
    }
    if ((c.sar & (ss - 1)) != 0) {
        return "SAR not aligned to the source size";
    }
    if ((c.dar & (ds - 1)) != 0) {
        return "DAR not aligned to the destination size";
    }
    if (!in_range(c.sar)) {
        return "SAR outside flash, SRAM and the peripherals";
    }
    if (!in_range(c.dar)) {
        return "DAR outside flash, SRAM and the peripherals";
    }
    return nullptr;
}

// One transfer, or all that are left (without cycle steal, or by START without it).
void Dma::run(int n, bool burst) {
    Channel &c = ch_[n];
    if (halted(c)) {
        return;
    }
    if (const char *why = config_error(c)) {
        stop(n, why, true, false);
        return;
    }
    c.bsy = true;
    do {
        if (!transfer(n)) {
            return;
        }
    } while (burst && c.bcr != 0);
}

// One read and write of the larger of the two sizes (several accesses of the smaller one).
bool Dma::transfer(int n) {
    Channel &c = ch_[n];
    unsigned ss = ssize(c.dcr), ds = dsize(c.dcr), size = std::max(ss, ds);
    std::uint32_t data = 0;
    for (unsigned off = 0; off < size; off += ss) {
        std::uint32_t v = 0;
        if (!mem_read(c.sar, ss, &v)) {
            stop(n, "bus error reading the source", false, true);
            return false;
        }
        data |= v << (8 * off);
        if (c.dcr & kSinc) {
            c.sar = advance(c.sar, ss, (c.dcr >> 12) & 0xF);
        }
    }
    for (unsigned off = 0; off < size; off += ds) {
        std::uint32_t v = ds == 4 ? data : (data >> (8 * off)) & ((1u << (8 * ds)) - 1);
        if (!mem_write(c.dar, ds, v)) {
            stop(n, "bus error writing the destination", false, false);
            return false;
        }
        if (c.dcr & kDinc) {
            c.dar = advance(c.dar, ds, (c.dcr >> 8) & 0xF);
        }
    }
    ++transfers_;
    c.bcr -= size;
    if (c.bcr == 0) {
        finish(n);
    }
    return true;
}

bool Dma::mem_read(std::uint32_t addr, unsigned size, std::uint32_t *v) {
    if (addr >> 20 == 0x400) {
        return chip_.dma_read(addr, size, v);
    }
    const std::uint8_t *b = cpu_.memory_at(addr, size);
    if (b == nullptr) {
        return false;
    }
    std::uint32_t x = 0;
    for (unsigned i = 0; i < size; ++i) {
        x |= static_cast<std::uint32_t>(b[i]) << (8 * i);
    }
    *v = x;
    return true;
}

bool Dma::mem_write(std::uint32_t addr, unsigned size, std::uint32_t v) {
    if (addr >> 20 == 0x400) {
        return chip_.dma_write(addr, size, v);
    }
    std::uint8_t *b = cpu_.ram_at(addr, size);  // flash is not written by the crossbar: a bus error
    if (b == nullptr) {
        return false;
    }
    for (unsigned i = 0; i < size; ++i) {
        b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    return true;
}

void Dma::finish(int n) {
    Channel &c = ch_[n];
    c.done = true;
    c.bsy = false;
    if (c.dcr & kDreq) {
        c.dcr &= ~kErq;
        rearm(n);
    }
    update_irq(n);
}

// An error stops the channel with DONE and its bit, and is reported with the channel's registers.
void Dma::stop(int n, const char *why, bool config, bool read_side) {
    Channel &c = ch_[n];
    std::uint32_t dsr_before = dsr_bcr(n);
    (config ? c.ce : read_side ? c.bes : c.bed) = true;
    c.done = true;
    c.bsy = false;
    rearm(n);
    update_irq(n);
    char buf[320];
    std::snprintf(buf, sizeof buf,
                  "DMA channel %d stopped with DSR %s: %s; SAR%d 0x%08x DAR%d 0x%08x DSR_BCR%d 0x%08x (before 0x%08x) "
                  "DCR%d 0x%08x, DMAMUX0_CHCFG%d 0x%02x",
                  n,
                  config      ? "CE"
                  : read_side ? "BES"
                              : "BED",
                  why, n, c.sar, n, c.dar, n, dsr_bcr(n), dsr_before, n, c.dcr, n, c.chcfg);
    cpu_.chip_error(buf);
}

// A line low that stays low is not told again (most register writes of a block's set-up).
void Dma::update_irq(int n) {
    bool high = (ch_[n].dcr & kEint) && ch_[n].done;
    if (!high && (irq_high_ & (1u << n)) == 0) {
        return;
    }
    irq_high_ = static_cast<std::uint8_t>((irq_high_ & ~(1u << n)) | (high ? 1u << n : 0));
    cpu_.set_irq_line(n, high);
}

std::string Dma::describe() const {
    char buf[96];
    std::snprintf(buf, sizeof buf, "DMA %llu transfers", static_cast<unsigned long long>(transfers_));
    return buf;
}

}  // namespace emu
