// The KL25Z's DMA controller (four channels) and its request multiplexer DMAMUX0, after the KL25
// Sub-Family Reference Manual (DMA and DMAMUX chapters):
//   - per channel SAR, DAR, DSR_BCR (byte count; DONE, BSY, REQ, BED, BES, CE) and DCR (EINT, ERQ,
//     CS, AA, SINC, SSIZE, DINC, DSIZE, START, SMOD, DMOD, D_REQ, LINKCC);
//   - a channel runs on its DMAMUX source's request while ERQ is set, one transfer per request
//     with CS (cycle steal), or the whole count at once without; START runs it by software;
//   - fixed priority, channel 0 first; DONE with EINT raises the channel's interrupt (IRQ 0..3);
//   - a configuration error (sizes, alignment, byte count, address ranges, a request at count 0)
//     sets CE, a bus error on the read or the write BES or BED; either stops the channel with DONE.
// A transfer takes no time of its own: the peripheral's request pacing is the bus time (the
// crossbar cycles a transfer steals from the core are not charged). Channel linking and
// auto-align are not modelled (said once when used).
#ifndef SIM_EMU_DMA_H
#define SIM_EMU_DMA_H

#include <cstdint>
#include <string>

namespace emu {

class CortexM;

// What the DMA sees of the chip around it.
class DmaChip {
  public:
    virtual ~DmaChip() = default;
    // A DMAMUX source's request line (the KL25Z's source numbers).
    virtual bool dma_request(int source) = 0;
    // A peripheral register access by the DMA; false is a bus error.
    virtual bool dma_read(std::uint32_t addr, unsigned size, std::uint32_t *value) = 0;
    virtual bool dma_write(std::uint32_t addr, unsigned size, std::uint32_t value) = 0;
};

class Dma {
  public:
    static constexpr int kChannels = 4;
    // DMAMUX0 source numbers.
    static constexpr int kSourceSpi0Rx = 16, kSourceSpi0Tx = 17;

    Dma(CortexM &cpu, DmaChip &chip);
    void reset();

    // DMA registers (32-bit, with the byte lanes written) and DMAMUX0's (8-bit), by address.
    bool read(std::uint32_t a, std::uint32_t *v);
    bool write(std::uint32_t a, std::uint32_t v, std::uint32_t lanes);
    bool mux_read(std::uint32_t a, std::uint8_t *v);
    bool mux_write(std::uint32_t a, std::uint8_t v);

    // Serves the requests asserted now (a request line may have changed).
    void service();

    // A byte's end on a peripheral whose data register at data feeds one channel (rx_source's
    // request, up with the byte in) and may be fed by another (tx_source's, up while tx_takes:
    // the buffer is empty behind a busy shifter). Served as service() would serve them, in
    // priority order, when nothing else can be and each is a cycle-steal byte copy between data
    // and memory: Rx, or Both with *out the byte written to data. None, with nothing done, for
    // any other set-up (service() then).
    enum class Pair { None, Rx, Both };
    Pair byte_pair(std::uint32_t data, int rx_source, int tx_source, std::uint8_t in, bool tx_takes, std::uint8_t *out);
    // Up to most such byte ends with both channels taking part, none of them the last of either
    // count, and their memory apart: how many (0: byte by byte), with the receive channel's
    // destination and the transmit channel's source (each stepping by 1 or staying). The caller
    // moves the bytes, then pair_run_done(n) moves the channels on.
    struct PairRun {
        std::uint8_t *to = nullptr;
        const std::uint8_t *from = nullptr;
        std::uint32_t to_step = 0, from_step = 0;
        int rx = 0, tx = 0;
    };
    std::uint32_t pair_run(std::uint32_t data, int rx_source, int tx_source, std::uint32_t most, PairRun *run);
    void pair_run_done(const PairRun &run, std::uint32_t n);
    // Counts the register writes and resets: what pair_run refuses stays refused until it moves.
    std::uint32_t changes() const { return changes_; }

    std::uint64_t transfers() const { return transfers_; }
    std::string describe() const;

  private:
    struct Channel {
        std::uint32_t sar = 0, dar = 0, bcr = 0, dcr = 0;
        bool done = false, bsy = false, bed = false, bes = false, ce = false;
        std::uint8_t chcfg = 0;
    };

    struct PlainPair {
        int rx = -1, tx = -1;
        std::uint8_t *to = nullptr;
        const std::uint8_t *from = nullptr;
    };
    bool plain_pair(std::uint32_t data, int rx_source, int tx_source, bool tx_takes, PlainPair *p);
    bool requested(int n) const;
    bool armed(const Channel &c) const;
    // armed() of channel n into armed_, after anything it depends on changed.
    void rearm(int n);
    bool halted(const Channel &c) const { return c.ce || c.bes || c.bed; }
    std::uint32_t dsr_bcr(int n) const;
    const char *config_error(const Channel &c) const;
    void run(int n, bool burst);
    bool transfer(int n);
    bool mem_read(std::uint32_t addr, unsigned size, std::uint32_t *v);
    bool mem_write(std::uint32_t addr, unsigned size, std::uint32_t v);
    void stop(int n, const char *why, bool config, bool read_side);
    void finish(int n);
    void update_irq(int n);

    CortexM &cpu_;
    DmaChip &chip_;
    Channel ch_[kChannels];
    std::uint8_t armed_ = 0;     // by channel: armed() as last worked out
    std::uint8_t irq_high_ = 0;  // by channel: the interrupt line as last told
    bool serving_ = false, again_ = false;
    std::uint64_t transfers_ = 0;
    std::uint32_t changes_ = 0;
};

}  // namespace emu

#endif
