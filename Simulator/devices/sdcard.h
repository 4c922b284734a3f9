// SD/MMC card in SPI mode on an image file, after the SD Association's simplified Physical Layer document
// (SPI mode chapter) and the MMC system document for the MMC kind.
//
// Kinds: sdhc (SD v2, CSD 2.0, block addressed), sdsc (SD v2, CSD 1.0, byte addressed), sdv1
// (SD v1, no CMD8) and mmc (rejects CMD55/CMD8, starts with CMD1). CSD, CID, OCR and SD status
// are derived from the image size (see derive_registers in sdcard.cpp):
//   - sdhc: C_SIZE = size / 512 KiB - 1 (22 bits, at most 0x3FFEFF, just under 2 TiB); images under 512 KiB are
//   refused.
//   - the other kinds: the largest (C_SIZE + 1) * 2^(C_SIZE_MULT + 2) * 2^READ_BL_LEN that fits in
//     the image, READ_BL_LEN 9 up to 1 GiB, 10 up to 2 GiB, 11 up to 4 GiB (more is not exposed).
//   - AU_SIZE: the largest the SD rules allow: 512 KB up to 64 MB, 1 MB up to 256 MB, 2 MB up to
//     512 MB, 4 MB above (also for the SDXC range, where the model stays at 4 MB).
// Choices where the standard leaves room:
//   - A start address at or beyond the card's end is refused with the parameter-error bit (0x40,
//     "argument out of range"); a byte address not aligned to the block length with the
//     address-error bit (0x20). CMD18 running past the end sends the error token 0x08 instead of the
//     next block; a CMD25 block past the end gets the data response 0x0D and is not written.
//   - The byte after CMD12 is a stuff byte (the next data byte, or 0xFF); R1b follows at once.
//   - Chip select high never loses the card's place: pending response bytes, a data block in
//     progress and programming busy all continue when it is selected again.
//   - A CMD0 before 74 clocks with CS high since power-up is ignored.
//   - CMD8 naming a voltage other than 2.7-3.6 V gets R7 with the voltage field 0 and the pattern
//     echoed; the card then stays idle (ACMD41 answers 0x01) until a CMD8 names 2.7-3.6 V or it is
//     powered again. sdv1 and mmc answer CMD8 as an illegal command.
//   - CMD16: 0 or more than 512 (MMC: more than 2^READ_BL_LEN) is refused with the parameter-error
//     bit; sdhc accepts up to 512 yet reads and writes stay at 512; sdsc and sdv1 read partial
//     blocks, which may not span two physical blocks (address error), and refuse a write command
//     while the length is not 512 (parameter error).
// The image is read and written with pread/pwrite per block: nothing is cached, a sparse image of
// any size costs nothing, and while the card is out of the socket the image file is closed.
#ifndef SIM_DEVICES_SDCARD_H
#define SIM_DEVICES_SDCARD_H

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/spi.h"
#include "sim/time.h"

namespace sim {

enum class CardKind { Sdhc, Sdsc, Sdv1, Mmc };

// "sdhc", "sdsc", "sdv1", "mmc"; false for any other text.
bool parse_card_kind(const std::string &text, CardKind *kind);
const char *card_kind_name(CardKind kind);

// Timing profiles: fast, typical (the default) and slow, the slowest card the SD standard
// allows in SPI mode (and the MMC standard for the mmc kind).
enum class CardTiming { Fast, Typical, Slow };

// "fast", "typical", "slow"; false for any other text.
bool parse_card_timing(const std::string &text, CardTiming *timing);
const char *card_timing_name(CardTiming timing);

// Timing of the model. Every rate measured in virtual time follows from these.
struct SdTiming {
    // N_CR: fill bytes (0xFF) between the end of a command frame and its R1.
    static constexpr int kResponseDelayBytes = 1;
    // N_CX for a register block (CSD, CID, SD status): fill bytes before the 0xFE token.
    static constexpr int kRegisterDelayBytes = 1;
    // Access time from the read command (or the end of the previous block of CMD18) to the token.
    static constexpr Nanos kReadLatencyNs = 100 * kUs;
    // Programming busy after each accepted written block (data-out held at 0x00).
    static constexpr Nanos kWriteBusyNs = 500 * kUs;
    // Busy after the stop token of a multiple write and after CMD12 (R1b).
    static constexpr Nanos kStopBusyNs = 50 * kUs;
    // Time in the idle state from the first ACMD41 (or CMD1) after a reset until the card is ready.
    static constexpr Nanos kInitNs = 40 * kMs;

    // The figures of a profile for a kind of card; typical gives the defaults above.
    static SdTiming of(CardTiming profile, CardKind kind);

    CardTiming profile = CardTiming::Typical;  // the name shown; the figures below are what counts
    int response_delay = kResponseDelayBytes;  // the standard allows 1 to 8
    int register_delay = kRegisterDelayBytes;  // 0 to 8
    Nanos read_latency = kReadLatencyNs;
    Nanos write_busy = kWriteBusyNs;
    Nanos stop_busy = kStopBusyNs;
    Nanos init_time = kInitNs;
};

// One entry of the model's record of what crossed the bus.
struct SdBusRecord {
    enum class Kind { Command, WriteToken, DataResponse, ReadToken };
    Kind kind;
    Nanos at;
    // Command: the six frame bytes as received; cmd is the index, app marks an ACMD.
    std::array<std::uint8_t, 6> frame{};
    std::uint8_t cmd = 0;
    bool app = false;
    std::uint32_t arg = 0;
    std::uint8_t r1 = 0xFF;
    // WriteToken / DataResponse / ReadToken: the token byte.
    std::uint8_t token = 0;
};

class SdCard : public SpiSlave {
  public:
    // ---------------------------------------------------------------- construction
    // Opens the image (read-write, else read-only: writes are then refused with 0x0D) and holds
    // an exclusive lock on it while the card is inserted. Returns null with a message in error
    // when the image cannot be opened, is locked by another open file or is too small for the kind.
    static std::unique_ptr<SdCard> open(const std::string &path, CardKind kind, std::string *error);
    ~SdCard() override;
    SdCard(const SdCard &) = delete;
    SdCard &operator=(const SdCard &) = delete;

    // ---------------------------------------------------------------- bus side (SPI slave)
    void select() override;
    void deselect() override;
    std::uint8_t exchange(std::uint8_t mosi) override;
    std::size_t exchange_run(const std::uint8_t *mosi, std::uint8_t *miso, std::size_t n) override;

    // ---------------------------------------------------------------- socket
    // The socket the card sits in, as the bench wires it (bench/wiring): told the card each time
    // it goes in and null each time it goes out, to connect its contacts to a bus and set the
    // card-detect switch.
    using Socket = std::function<void(SdCard *inserted)>;
    // Puts the card in socket, inserted or out. Only one card is in a socket at a time.
    bool attach_to_socket(Socket socket, bool inserted, std::string *error);
    // Takes it out of the socket for good (the socket is told it is out).
    void detach_from_socket();
    // Insertion reopens and locks the image (its size may have changed while out) and powers the
    // card up; false with a message when the image cannot be opened or locked, the socket then
    // stays empty.
    bool insert(std::string *error);
    // Removal powers the card down and closes the image file: no lock, no cached data.
    void remove();
    bool inserted() const { return inserted_; }
    // A power cycle in place (as after a power cut): the card restarts in SD mode.
    void power_cycle();

    // ---------------------------------------------------------------- control side
    CardKind kind() const { return kind_; }
    const std::string &path() const { return path_; }
    // The image opened read-only (as of the last insertion): every write is refused.
    bool read_only() const { return read_only_; }
    std::uint64_t image_bytes() const { return image_bytes_; }
    // Capacity the registers expose, in 512-byte sectors.
    std::uint64_t sectors() const { return capacity_ / 512; }
    std::uint64_t capacity_bytes() const { return capacity_; }
    const std::array<std::uint8_t, 16> &csd() const { return csd_; }
    const std::array<std::uint8_t, 16> &cid() const { return cid_; }
    std::uint32_t ocr() const;
    const std::array<std::uint8_t, 64> &sd_status() const { return sd_status_; }
    bool initialised() const { return state_ == State::Ready; }

    SdTiming &timing() { return timing_; }
    const SdTiming &timing() const { return timing_; }
    void set_timing(CardTiming profile) { timing_ = SdTiming::of(profile, kind_); }
    // Empty when the card reaches the whole image; else a line for the user: the image's size,
    // the card's and the bytes at the end that no command reaches.
    std::string size_note() const;

    // Register overrides for driver tests (kept until the next insertion or reset_registers).
    void set_csd(const std::array<std::uint8_t, 16> &csd) { csd_ = csd; }
    void set_cid(const std::array<std::uint8_t, 16> &cid) { cid_ = cid; }
    void set_sd_status(const std::array<std::uint8_t, 64> &status) { sd_status_ = status; }
    void reset_registers();

    // Faults.
    void set_no_answer(bool on) { fault_no_answer_ = on; }    // MISO stays high, nothing is obeyed
    void set_stuck_busy(bool on) { fault_stuck_busy_ = on; }  // data-out held at 0x00 while selected
    // The next n written blocks get data response token (0x0B CRC error, 0x0D write error) and are
    // not written.
    void refuse_writes(int n, std::uint8_t token = 0x0D) {
        refuse_writes_ = n;
        refuse_token_ = token;
    }
    // The next n read blocks get the error token instead of 0xFE (bit 0 error, 2 ECC, 3 range).
    void fail_reads(int n, std::uint8_t error_token = 0x01) {
        fail_reads_ = n;
        fail_token_ = error_token;
    }
    // Power is cut right after the n-th sector written from now reaches the image (n >= 1): the
    // card then answers nothing until power_cycle() or a new insertion. 0 disarms.
    void cut_power_after_writes(std::uint64_t n) { cut_after_ = n; }
    bool power_cut() const { return power_cut_; }
    // The R7 trailer answers this check pattern instead of echoing the host's (-1: echo).
    void set_r7_echo(int pattern) { r7_echo_override_ = pattern; }
    // The card never leaves the idle state (ACMD41/CMD1 answer 0x01 for ever).
    void set_never_ready(bool on) { fault_never_ready_ = on; }

    // Counters.
    struct Counters {
        std::array<std::uint64_t, 64> cmd{};   // by index, CMD
        std::array<std::uint64_t, 64> acmd{};  // by index, after CMD55
        std::uint64_t sectors_read = 0;
        std::uint64_t sectors_written = 0;
        std::uint64_t bus_bytes = 0;       // every byte clocked, selected or not
        std::uint64_t selected_bytes = 0;  // bytes clocked with CS low
        std::uint64_t crc_errors = 0;
        std::uint64_t illegal_commands = 0;
    };
    const Counters &counters() const { return counters_; }
    void reset_counters() { counters_ = Counters{}; }

    // Record of command frames and tokens, oldest first (bounded; the oldest are dropped).
    const std::deque<SdBusRecord> &records() const { return records_; }
    void clear_records() { records_.clear(); }
    static constexpr std::size_t kMaxRecords = 100000;
    // The standard's name of a command the model knows ("READ_SINGLE_BLOCK"), for traces; null for
    // any other index.
    static const char *command_name(std::uint8_t cmd, bool app);

    // Lines for the simulator's state report (kind, size, state, timing, counters).
    std::string describe() const;

  private:
    enum class State { Off, SdMode, Idle, Ready };
    enum class Rx { Command, WriteWait, WriteData };
    enum class Tx { None, Read, Busy };

    SdCard(std::string path, CardKind kind);
    bool open_image(std::string *error);
    void close_image();
    void derive_registers();
    void power_up();
    void reset_to_idle();

    // The command handlers and their table (sdcard.cpp).
    struct Commands;
    void on_command();
    void respond(std::uint8_t r1, const std::uint8_t *extra = nullptr, int n_extra = 0);
    std::uint8_t r1_flags() const;
    void start_register_block(const std::uint8_t *data, int n);
    void start_read(std::uint64_t byte_addr, bool multiple);
    void queue_next_read_block();
    void end_block_write();
    std::uint8_t next_output();
    bool address_ok(std::uint32_t arg, bool write, std::uint8_t *err_r1, std::uint64_t *byte_addr) const;
    void record(const SdBusRecord &r);

    // Image.
    std::string path_;
    CardKind kind_;
    int fd_ = -1;
    bool read_only_ = false;
    std::uint64_t image_bytes_ = 0;
    std::uint64_t capacity_ = 0;

    // Registers.
    std::array<std::uint8_t, 16> csd_{};
    std::array<std::uint8_t, 16> cid_{};
    std::array<std::uint8_t, 64> sd_status_{};
    int read_bl_len_ = 9;

    // Protocol state.
    State state_ = State::Off;
    bool selected_ = false;
    bool inserted_ = false;
    Socket socket_;  // empty while in no socket
    std::uint64_t clocks_deselected_ = 0;
    std::array<std::uint8_t, 6> frame_{};
    int frame_len_ = 0;
    bool app_next_ = false;         // the last command was CMD55
    bool cmd8_seen_ = false;        // since the last CMD0
    bool voltage_refused_ = false;  // the last CMD8 named a voltage the card cannot work on
    bool hcs_latched_ = false;
    bool hcs_ = false;
    bool init_started_ = false;
    Nanos init_done_at_ = 0;
    bool crc_on_ = false;
    std::uint32_t block_len_ = 512;

    // Output: bytes queued for the next exchanges, then the transfer in progress.
    std::deque<std::uint8_t> out_;
    Tx tx_ = Tx::None;
    Nanos tx_ready_at_ = 0;        // Read: token due; Busy: busy ends
    std::uint64_t read_addr_ = 0;  // next byte address of a read
    bool read_multiple_ = false;
    std::vector<std::uint8_t> block_;  // the read block in flight (data then CRC)
    std::size_t block_pos_ = 0;
    bool block_active_ = false;

    // Write reception.
    Rx rx_ = Rx::Command;
    bool write_multiple_ = false;
    std::uint64_t write_addr_ = 0;
    std::vector<std::uint8_t> wbuf_;
    std::uint8_t wtoken_ = 0;

    SdTiming timing_;
    Counters counters_;
    std::deque<SdBusRecord> records_;

    bool fault_no_answer_ = false;
    bool fault_stuck_busy_ = false;
    bool fault_never_ready_ = false;
    int refuse_writes_ = 0;
    std::uint8_t refuse_token_ = 0x0D;
    int fail_reads_ = 0;
    std::uint8_t fail_token_ = 0x01;
    std::uint64_t cut_after_ = 0;
    bool power_cut_ = false;
    int r7_echo_override_ = -1;
};

// CRC7 of a command frame or register (the value in bits 7..1 of the check byte, unshifted) and
// CRC16-CCITT of a data block, as the SD standard uses them.
std::uint8_t sd_crc7(const std::uint8_t *data, std::size_t n);
std::uint16_t sd_crc16(const std::uint8_t *data, std::size_t n);

}  // namespace sim

#endif
