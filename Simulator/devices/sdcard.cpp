// SD/MMC card in SPI mode on an image file (the SD Association's simplified Physical Layer document, SPI mode;
// MMC system document for the MMC kind). Choices are listed in sdcard.h.
#include "devices/sdcard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "files/image_lock.h"

namespace sim {

// ================================================================ helpers

std::uint8_t sd_crc7(const std::uint8_t *data, std::size_t n) {
    // CRC-7 with polynomial x^7 + x^3 + 1 (0x09), starting at 0 and taking each byte from its top
    // bit. The CRC is shifted left once for the comparison so that its bit 6 lines up with the
    // data's bit 7. For the CMD0 bytes 40 00 00 00 00 the result is 0x4A.
    std::uint8_t crc = 0;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t d = data[i];
        for (int b = 0; b < 8; ++b) {
            bool top = ((d ^ (crc << 1)) & 0x80) != 0;
            crc = static_cast<std::uint8_t>((crc << 1) & 0x7F);
            if (top) {
                crc ^= 0x09;
            }
            d = static_cast<std::uint8_t>(d << 1);
        }
    }
    return crc & 0x7F;
}

namespace {

// Entry i is the CRC-16 (polynomial 0x1021) of the single byte i, so sd_crc16() can take a byte
// per step instead of a bit. Entry 1 is 0x1021 itself.
struct Crc16Table {
    std::uint16_t t[256];
    Crc16Table() {
        for (int i = 0; i < 256; ++i) {
            std::uint16_t c = static_cast<std::uint16_t>(i << 8);
            for (int b = 0; b < 8; ++b) {
                c = static_cast<std::uint16_t>((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
            }
            t[i] = c;
        }
    }
};

// Bit msb of a big-endian register of n bytes is the top bit of field value; bit 0 is the last
// byte's LSB, as the standard numbers register bits.
void put_bits(std::uint8_t *reg, int nbytes, int msb, int width, std::uint64_t value) {
    // For a 16-byte register, msb 127, width 2 and value 1, bit 127 is byte 0 bit 7 and gets 0,
    // while bit 126 is byte 0 bit 6 and gets 1, so byte 0 starts 01. Zeros are written too, so a
    // field can be set again without clearing it first.
    for (int i = 0; i < width; ++i) {
        int pos = msb - i;
        int byte = nbytes - 1 - pos / 8;
        int bit = pos % 8;
        std::uint8_t mask = static_cast<std::uint8_t>(1u << bit);
        if ((value >> (width - 1 - i)) & 1u) {
            reg[byte] |= mask;
        } else {
            reg[byte] &= static_cast<std::uint8_t>(~mask);
        }
    }
}

void seal_crc7(std::array<std::uint8_t, 16> &reg) {
    // The last byte carries the CRC in its upper seven bits and a fixed 1 below it. This must come
    // after every other field is set, since the CRC covers the first 15 bytes.
    reg[15] = static_cast<std::uint8_t>((sd_crc7(reg.data(), 15) << 1) | 1);
}

constexpr std::uint32_t kOcrVoltage = 0x00FF8000;  // 2.7-3.6 V
constexpr std::uint32_t kOcrPowerUp = 0x80000000;
constexpr std::uint32_t kOcrCcs = 0x40000000;

constexpr std::uint8_t kVhs27To36 = 0x1;  // CMD8's voltage field: 2.7-3.6 V
constexpr std::uint32_t kSdMaxBlockLen = 512;

// Bits of the R1 response, combined with OR: an illegal command on an idle card answers 0x05. Bit
// 7 stays 0, which is how a host tells a response from the 0xFF filler.
constexpr std::uint8_t kR1Idle = 0x01;
constexpr std::uint8_t kR1Illegal = 0x04;
constexpr std::uint8_t kR1Crc = 0x08;
constexpr std::uint8_t kR1Address = 0x20;
constexpr std::uint8_t kR1Parameter = 0x40;

// Data response tokens have the form 0sss1 in their low five bits: status 010 gives 0x05, 101
// gives 0x0B and 110 gives 0x0D. 0x08 is a different thing, the error token sent in place of a
// read block.
constexpr std::uint8_t kDataAccepted = 0x05;
constexpr std::uint8_t kDataCrcError = 0x0B;
constexpr std::uint8_t kDataWriteError = 0x0D;
constexpr std::uint8_t kTokenOutOfRange = 0x08;

}  // namespace

std::uint16_t sd_crc16(const std::uint8_t *data, std::size_t n) {
    // The table is built once, on the first call, and is shared by all cards.
    static const Crc16Table table;
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // The CRC's top byte combined with the next data byte selects the entry, and the low byte
        // moves up. Starting from 0, a block of 512 bytes of 0xFF gives 0x7FA1.
        crc = static_cast<std::uint16_t>((crc << 8) ^ table.t[((crc >> 8) ^ data[i]) & 0xFF]);
    }
    return crc;
}

bool parse_card_kind(const std::string &text, CardKind *kind) {
    // The match is exact and case-sensitive. When nothing matches, the caller's value is left as
    // it was.
    static const std::pair<const char *, CardKind> names[] = {
        {"sdhc", CardKind::Sdhc}, {"sdsc", CardKind::Sdsc}, {"sdv1", CardKind::Sdv1}, {"mmc", CardKind::Mmc}};
    for (auto &n : names) {
        if (text == n.first) {
            *kind = n.second;
            return true;
        }
    }
    return false;
}

const char *card_kind_name(CardKind kind) {
    switch (kind) {
    case CardKind::Sdhc: return "sdhc";
    case CardKind::Sdsc: return "sdsc";
    case CardKind::Sdv1: return "sdv1";
    case CardKind::Mmc: return "mmc";
    }
    return "?";
}

bool parse_card_timing(const std::string &text, CardTiming *timing) {
    static const std::pair<const char *, CardTiming> names[] = {
        {"fast", CardTiming::Fast}, {"typical", CardTiming::Typical}, {"slow", CardTiming::Slow}};
    for (auto &n : names) {
        if (text == n.first) {
            *timing = n.second;
            return true;
        }
    }
    return false;
}

const char *card_timing_name(CardTiming timing) {
    switch (timing) {
    case CardTiming::Fast: return "fast";
    case CardTiming::Typical: return "typical";
    case CardTiming::Slow: return "slow";
    }
    return "?";
}

SdTiming SdTiming::of(CardTiming profile, CardKind kind) {
    // Starts from the defaults of SdTiming, which are what the typical profile uses; fast and slow
    // overwrite just the fields they change.
    SdTiming t;
    t.profile = profile;
    if (profile == CardTiming::Fast) {
        t.register_delay = 0;
        t.read_latency = 20 * kUs;
        t.write_busy = 100 * kUs;
        t.stop_busy = 10 * kUs;
        t.init_time = 10 * kMs;
    } else if (profile == CardTiming::Slow) {
        // N_CR and N_CX at their maximum of 8 bytes.
        t.response_delay = 8;
        t.register_delay = 8;
        if (kind == CardKind::Mmc) {
            // MMC: access at most 10 x TAAC (1.5 ms in the CSD, NSAC 0); programming R2W_FACTOR
            // (16) times that.
            t.read_latency = 15 * kMs;
            t.write_busy = 240 * kMs;
        } else {
            // SD: read access at most 100 ms, write busy at most 250 ms, for every capacity class.
            t.read_latency = 100 * kMs;
            t.write_busy = 250 * kMs;
        }
        t.stop_busy = t.write_busy;
        // Ready after 900 ms of ACMD41 (or CMD1): late in the 1 s the standard gives the host.
        t.init_time = 900 * kMs;
    }
    return t;
}

// ================================================================ construction and the image

SdCard::SdCard(std::string path, CardKind kind) : path_(std::move(path)), kind_(kind) {}

SdCard::~SdCard() {
    // The socket holds a pointer to this card, so it is told to drop it before the card is
    // destroyed.
    if (socket_) {
        detach_from_socket();
    }
    close_image();
}

std::unique_ptr<SdCard> SdCard::open(const std::string &path, CardKind kind, std::string *error) {
    std::unique_ptr<SdCard> card(new SdCard(path, kind));
    if (!card->open_image(error)) {
        // The half-built card is destroyed on this return, and the message comes from
        // open_image().
        return nullptr;
    }
    card->inserted_ = true;
    card->power_up();
    return card;
}

bool SdCard::open_image(std::string *error) {
    // Any earlier image is closed first, so an insert always works from a fresh descriptor and the
    // file's present size.
    close_image();
    read_only_ = false;
    int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    // Only a refusal to write leads to a second attempt, read-only. A missing file fails at once
    // with its own message. On a read-only image the card still starts up, but write blocks are
    // answered with a write error.
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        read_only_ = true;
    }
    if (fd < 0) {
        if (error) {
            *error = "cannot open card image " + path_ + ": " + std::strerror(errno);
        }
        return false;
    }
    struct stat sb;
    if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
        ::close(fd);
        if (error) {
            *error = "card image " + path_ + " is not a regular file";
        }
        return false;
    }
    // One simulator per image: another one's cached directory would lose what this one writes.
    if (!image_lock(fd, path_, error)) {
        ::close(fd);
        return false;
    }
    // The descriptor belongs to the card from here on. Failures above close it themselves, while
    // the size check below goes through close_image().
    fd_ = fd;
    image_bytes_ = static_cast<std::uint64_t>(sb.st_size);
    derive_registers();
    // derive_registers() leaves the capacity at 0 when the image holds less than the smallest size
    // the card kind can report.
    if (capacity_ == 0) {
        close_image();
        if (error) {
            *error = "card image " + path_ + " is too small for a " + card_kind_name(kind_) + " card (" +
                     (kind_ == CardKind::Sdhc ? "at least 512 KiB" : "at least 2 KiB") + ")";
        }
        return false;
    }
    return true;
}

void SdCard::close_image() {
    if (fd_ >= 0) {
        ::close(fd_);
        // The -1 makes a second call do nothing, and it also makes exchange() behave as if no card
        // were there.
        fd_ = -1;
    }
}

// ================================================================ registers

void SdCard::derive_registers() {
    // Fields not set below stay 0, so the registers depend only on the card kind and the image
    // size.
    csd_.fill(0);
    cid_.fill(0);
    sd_status_.fill(0);
    capacity_ = 0;
    std::uint8_t *csd = csd_.data();

    if (kind_ == CardKind::Sdhc) {
        // A high-capacity card counts in units of 512 KiB and drops the remainder. A 4 GiB image
        // has 8192 units and stores C_SIZE 8191.
        std::uint64_t units = image_bytes_ / (512 * 1024);
        if (units > 0x3FFF00) {
            units = 0x3FFF00;  // the largest C_SIZE the SD rules allow, 0x3FFEFF (just under 2 TiB)
        }
        if (units == 0) {
            return;
        }
        capacity_ = units * 512 * 1024;
        read_bl_len_ = 9;
        put_bits(csd, 16, 127, 2, 1);          // CSD_STRUCTURE 2.0
        put_bits(csd, 16, 119, 8, 0x0E);       // TAAC fixed 1 ms
        put_bits(csd, 16, 111, 8, 0x00);       // NSAC
        put_bits(csd, 16, 103, 8, 0x32);       // TRAN_SPEED 25 MHz
        put_bits(csd, 16, 95, 12, 0x5B5);      // CCC
        put_bits(csd, 16, 83, 4, 9);           // READ_BL_LEN
        put_bits(csd, 16, 69, 22, units - 1);  // C_SIZE
        put_bits(csd, 16, 46, 1, 1);           // ERASE_BLK_EN
        put_bits(csd, 16, 45, 7, 0x7F);        // SECTOR_SIZE
        put_bits(csd, 16, 28, 3, 2);           // R2W_FACTOR
        put_bits(csd, 16, 25, 4, 9);           // WRITE_BL_LEN
    } else {
        // Largest (C_SIZE + 1) * 2^(C_SIZE_MULT + 2 + READ_BL_LEN) within the image.
        std::uint64_t best = 0;
        int best_bl = 9, best_mult = 0;
        std::uint64_t best_c = 0;
        // Tries each block length and multiplier and keeps the largest capacity that fits. Ties
        // keep the first hit, so the smallest block length wins. A 64 MiB image gets length 2^9,
        // multiplier 7 and 256 units of 256 KiB; a 2 GiB image needs length 2^10, because 2^9 ends
        // at 1 GiB.
        for (int bl = 9; bl <= 11; ++bl) {
            for (int mult = 7; mult >= 0; --mult) {
                std::uint64_t unit = 1ull << (mult + 2 + bl);
                std::uint64_t c = image_bytes_ / unit;
                // C_SIZE has 12 bits and stores the count less one, so 4096 units is the most it
                // can express.
                if (c > 4096) {
                    c = 4096;
                }
                if (c * unit > best) {
                    best = c * unit;
                    best_bl = bl;
                    best_mult = mult;
                    best_c = c;
                }
            }
        }
        if (best == 0) {
            return;
        }
        capacity_ = best;
        read_bl_len_ = best_bl;
        bool mmc = kind_ == CardKind::Mmc;
        put_bits(csd, 16, 127, 2, mmc ? 2 : 0);  // CSD_STRUCTURE: 1.0 (SD), 1.2 (MMC)
        if (mmc) {
            put_bits(csd, 16, 125, 4, 4);  // SPEC_VERS 4.x
        }
        put_bits(csd, 16, 119, 8, 0x26);               // TAAC 1.5 ms
        put_bits(csd, 16, 111, 8, 0x00);               // NSAC
        put_bits(csd, 16, 103, 8, mmc ? 0x2A : 0x32);  // TRAN_SPEED 20 / 25 MHz
        // CCC, one bit per command class. Bit 8, the application commands, is set for SD and clear
        // for MMC, in line with app_cmd() refusing CMD55 on an MMC.
        put_bits(csd, 16, 95, 12, mmc ? 0x0F5 : 0x5F5);
        put_bits(csd, 16, 83, 4, static_cast<std::uint64_t>(best_bl));
        put_bits(csd, 16, 79, 1, 1);            // READ_BL_PARTIAL
        put_bits(csd, 16, 73, 12, best_c - 1);  // C_SIZE
        put_bits(csd, 16, 61, 3, 7);            // VDD_R_CURR_MIN
        put_bits(csd, 16, 58, 3, 6);            // VDD_R_CURR_MAX
        put_bits(csd, 16, 55, 3, 7);            // VDD_W_CURR_MIN
        put_bits(csd, 16, 52, 3, 6);            // VDD_W_CURR_MAX
        put_bits(csd, 16, 49, 3, static_cast<std::uint64_t>(best_mult));
        if (mmc) {
            put_bits(csd, 16, 46, 5, 31);  // ERASE_GRP_SIZE
            put_bits(csd, 16, 41, 5, 15);  // ERASE_GRP_MULT
        } else {
            put_bits(csd, 16, 46, 1, 1);                                      // ERASE_BLK_EN
            put_bits(csd, 16, 45, 7, kind_ == CardKind::Sdv1 ? 0x1F : 0x7F);  // SECTOR_SIZE
        }
        put_bits(csd, 16, 28, 3, 4);                                    // R2W_FACTOR
        put_bits(csd, 16, 25, 4, static_cast<std::uint64_t>(best_bl));  // WRITE_BL_LEN
    }
    seal_crc7(csd_);

    // CID: a made-up maker, the kind in the product name, a serial number from the size.
    std::uint64_t sectors = capacity_ / 512;
    // The serial number is computed, not random: the same size and kind give the same number on
    // every run, and so do two different images of equal size and kind.
    std::uint32_t psn =
        static_cast<std::uint32_t>(sectors * 2654435761ull) ^ 0x5D1C0000u ^ static_cast<std::uint32_t>(kind_);
    std::uint8_t *cid = cid_.data();
    if (kind_ == CardKind::Mmc) {
        put_bits(cid, 16, 127, 8, 0x5A);  // MID
        put_bits(cid, 16, 113, 2, 0);     // CBX: removable card
        put_bits(cid, 16, 111, 8, 'K');   // OID
        const char *pnm = "SIMMMC";
        // Each character goes eight bits below the one before, so the name reads left to right in
        // the transmitted bytes.
        for (int i = 0; i < 6; ++i) {
            put_bits(cid, 16, 103 - 8 * i, 8, static_cast<std::uint8_t>(pnm[i]));
        }
        put_bits(cid, 16, 55, 8, 0x10);  // PRV 1.0
        put_bits(cid, 16, 47, 32, psn);
        put_bits(cid, 16, 15, 4, 6);            // MDT month
        put_bits(cid, 16, 11, 4, 2012 - 1997);  // MDT year (4 bits from 1997)
    } else {
        put_bits(cid, 16, 127, 8, 0x5A);  // MID
        put_bits(cid, 16, 119, 8, 'K');   // OID, two ASCII
        put_bits(cid, 16, 111, 8, 'L');
        const char *pnm = kind_ == CardKind::Sdhc ? "SIMHC" : kind_ == CardKind::Sdsc ? "SIMSC" : "SIMV1";
        for (int i = 0; i < 5; ++i) {
            put_bits(cid, 16, 103 - 8 * i, 8, static_cast<std::uint8_t>(pnm[i]));
        }
        put_bits(cid, 16, 63, 8, 0x10);  // PRV 1.0
        put_bits(cid, 16, 55, 32, psn);
        put_bits(cid, 16, 19, 8, 24);  // MDT year from 2000
        put_bits(cid, 16, 11, 4, 6);   // MDT month
    }
    seal_crc7(cid_);

    // SD status: 1-bit bus, speed class 4 for v2 cards, AU_SIZE as large as allowed.
    std::uint8_t *ss = sd_status_.data();
    int au;
    // The allocation unit code grows with the capacity: a 32 MiB card gets 6 and a 1 GiB card gets
    // 9.
    if (capacity_ <= 64ull << 20) {
        au = 6;
    } else if (capacity_ <= 256ull << 20) {
        au = 7;
    } else if (capacity_ <= 512ull << 20) {
        au = 8;
    } else {
        au = 9;
    }
    // Bit 447 of this 64-byte register is the top bit of byte 8. No CRC is stored inside it;
    // start_register_block() adds a CRC-16 when it is sent.
    put_bits(ss, 64, 447, 8, kind_ == CardKind::Sdv1 ? 0 : 2);  // SPEED_CLASS
    put_bits(ss, 64, 431, 4, static_cast<std::uint64_t>(au));   // AU_SIZE
    put_bits(ss, 64, 423, 16, 1);                               // ERASE_SIZE: one AU
    put_bits(ss, 64, 407, 6, 2);                                // ERASE_TIMEOUT
}

void SdCard::reset_registers() { derive_registers(); }

std::uint32_t SdCard::ocr() const {
    std::uint32_t v = kOcrVoltage;
    // The capacity bit is given only together with the power-up bit. A ready high-capacity card
    // reads 0xC0FF8000, another ready card 0x80FF8000, and a card still idle 0x00FF8000.
    if (state_ == State::Ready) {
        v |= kOcrPowerUp;
        if (kind_ == CardKind::Sdhc) {
            v |= kOcrCcs;
        }
    }
    return v;
}

// ================================================================ socket and power

bool SdCard::attach_to_socket(Socket socket, bool inserted, std::string *error) {
    socket_ = std::move(socket);
    if (inserted) {
        return insert(error);
    }
    // Attaching without a card still goes through remove(), so the socket is told that it is
    // empty.
    remove();
    return true;
}

void SdCard::detach_from_socket() {
    // This must come before the callback is dropped, because remove() uses it to clear the socket.
    remove();
    socket_ = nullptr;
}

bool SdCard::insert(std::string *error) {
    if (!open_image(error)) {
        // An image that cannot be opened leaves an empty socket, even if a card was in it before
        // the call.
        inserted_ = false;
        state_ = State::Off;
        if (socket_) {
            socket_(nullptr);
        }
        return false;
    }
    inserted_ = true;
    // The card is powered before the socket gets its pointer, so the first byte on the bus meets
    // it in SD mode with the clock count at 0.
    power_up();
    if (socket_) {
        socket_(this);
    }
    return true;
}

void SdCard::remove() {
    if (socket_) {
        // The socket loses its pointer before the state is torn down and the image closed.
        socket_(nullptr);
    }
    inserted_ = false;
    state_ = State::Off;
    selected_ = false;
    out_.clear();
    close_image();
}

void SdCard::power_cycle() { power_up(); }

void SdCard::power_up() {
    // This sets the state to Idle, so SdMode has to be assigned afterwards. In the other order the
    // card would take commands without the power-up clocks and CMD0.
    reset_to_idle();
    voltage_refused_ = false;
    state_ = State::SdMode;
    power_cut_ = false;
    clocks_deselected_ = 0;
    frame_len_ = 0;
}

void SdCard::reset_to_idle() {
    // Shared by power-up and CMD0. A refused voltage is not forgotten here: it lasts until a CMD8
    // with a supported voltage or the next power-up. Checking of CRCs goes back to off and the
    // block length to 512.
    state_ = State::Idle;
    app_next_ = false;
    cmd8_seen_ = false;
    hcs_latched_ = false;
    hcs_ = false;
    init_started_ = false;
    crc_on_ = false;
    block_len_ = 512;
    out_.clear();
    tx_ = Tx::None;
    block_active_ = false;
    rx_ = Rx::Command;
    wbuf_.clear();
}

// ================================================================ bus side

void SdCard::select() { selected_ = true; }

void SdCard::deselect() {
    selected_ = false;
    // A command frame cut by CS high is dropped; everything else keeps its place.
    frame_len_ = 0;
}

std::uint8_t SdCard::exchange(std::uint8_t mosi) {
    ++counters_.bus_bytes;
    if (!selected_) {
        // These clocks count towards the 74 that on_command() requires before it accepts the first
        // CMD0.
        clocks_deselected_ += 8;
        return 0xFF;
    }
    ++counters_.selected_bytes;
    // An open data line reads high, so a card that is off, cut, silent or without an image looks
    // the same to the host as an empty socket.
    if (state_ == State::Off || power_cut_ || fault_no_answer_ || fd_ < 0) {
        return 0xFF;
    }
    if (fault_stuck_busy_) {
        return 0x00;
    }
    // While programming (or stopping) the card holds data-out low and takes nothing in.
    if (out_.empty() && tx_ == Tx::Busy) {
        if (now() < tx_ready_at_) {
            return 0x00;
        }
        tx_ = Tx::None;
    }
    // The card shifts its byte out while the host's byte shifts in.
    std::uint8_t miso = next_output();

    // The outgoing byte was chosen before the incoming one is looked at, so a response can start
    // no earlier than the byte after the command's last.
    switch (rx_) {
    case Rx::Command:
        // A command starts with the bits 01. The test applies only to the first byte, since
        // argument and CRC bytes may have any value.
        if (frame_len_ == 0 && (mosi & 0xC0) != 0x40) {
            break;  // no start and transmission bits: not a command
        }
        frame_[frame_len_++] = mosi;
        if (frame_len_ == 6) {
            frame_len_ = 0;
            on_command();
        }
        break;
    case Rx::WriteWait:
        // The host may send any number of 0xFF bytes before the token.
        if (mosi == 0xFF) {
            break;
        }
        if ((mosi & 0xC0) == 0x40) {
            // A command instead of data ends the write (a reset, say).
            rx_ = Rx::Command;
            frame_[0] = mosi;
            frame_len_ = 1;
            break;
        }
        {
            SdBusRecord r{};
            r.kind = SdBusRecord::Kind::WriteToken;
            r.at = now();
            r.token = mosi;
            record(r);
        }
        // A single write starts its block with 0xFE; a multiple write uses 0xFC for each block and
        // 0xFD to finish. A token that does not fit the kind of write is recorded and otherwise
        // ignored, and the card keeps waiting.
        if (!write_multiple_ && mosi == 0xFE) {
            rx_ = Rx::WriteData;
            wtoken_ = mosi;
            wbuf_.clear();
        } else if (write_multiple_ && mosi == 0xFC) {
            rx_ = Rx::WriteData;
            wtoken_ = mosi;
            wbuf_.clear();
        } else if (write_multiple_ && mosi == 0xFD) {
            // The stop token carries no data and gets no data response: the card goes busy and
            // listens for commands again afterwards.
            rx_ = Rx::Command;
            tx_ = Tx::Busy;
            tx_ready_at_ = now() + timing_.stop_busy;
        }
        break;
    case Rx::WriteData:
        wbuf_.push_back(mosi);
        // The two extra bytes are the CRC, which the host sends even while checking is switched
        // off.
        if (wbuf_.size() == block_len_ + 2) {
            end_block_write();
        }
        break;
    }
    return miso;
}

// The middle of a data block either way, and the bytes clocked while deselected: what exchange()
// does to them depends on nothing but the bytes. The block's last byte is left to exchange(),
// which ends the block.
std::size_t SdCard::exchange_run(const std::uint8_t *mosi, std::uint8_t *miso, std::size_t n) {
    // The return value is the number of bytes handled, which may be less than n. On 0 the next
    // byte has to go through exchange().
    if (!selected_) {
        std::memset(miso, 0xFF, n);
        counters_.bus_bytes += n;
        clocks_deselected_ += 8 * n;
        return n;
    }
    // Queued response bytes and the fault states need the byte-by-byte path, which knows their
    // order.
    if (state_ == State::Off || power_cut_ || fault_no_answer_ || fd_ < 0 || fault_stuck_busy_ || !out_.empty()) {
        return 0;
    }
    std::size_t k = 0;
    // A command already under way also rules this path out, because its remaining bytes must be
    // collected by exchange().
    if (tx_ == Tx::Read && block_active_ && rx_ == Rx::Command && frame_len_ == 0) {
        // With 512 data bytes and two for the CRC, a fresh block has 514 bytes and 513 may go
        // here. The last one clears block_active_ or starts the wait for the next block, which
        // next_output() does.
        const std::size_t left = block_.size() - block_pos_ - 1;
        const std::size_t most = n < left ? n : left;
        while (k < most && (mosi[k] & 0xC0) != 0x40) {  // a command start byte goes to exchange()
            ++k;
        }
        std::memcpy(miso, block_.data() + block_pos_, k);
        block_pos_ += k;
    } else if (rx_ == Rx::WriteData && tx_ == Tx::None) {
        // The same limit applies to writing: at most 513 of the 514 bytes are stored here, and the
        // last one reaches end_block_write() through exchange().
        const std::size_t left = block_len_ + 2 - wbuf_.size() - 1;
        k = n < left ? n : left;
        wbuf_.insert(wbuf_.end(), mosi, mosi + k);
        std::memset(miso, 0xFF, k);
    }
    counters_.bus_bytes += k;
    counters_.selected_bytes += k;
    return k;
}

std::uint8_t SdCard::next_output() {
    // Queued bytes come first whatever the transfer state, so the R1 of a read command leaves
    // before the wait for its data begins.
    if (!out_.empty()) {
        std::uint8_t b = out_.front();
        out_.pop_front();
        return b;
    }
    switch (tx_) {
    case Tx::None: return 0xFF;
    case Tx::Busy:
        if (now() < tx_ready_at_) {
            return 0x00;
        }
        tx_ = Tx::None;
        return 0xFF;
    case Tx::Read: break;
    }
    if (block_active_) {
        std::uint8_t b = block_[block_pos_++];
        if (block_pos_ == block_.size()) {
            block_active_ = false;
            // A multiple read stays in the read state and waits out the latency again before the
            // next token. A single read is finished with the last CRC byte.
            if (read_multiple_) {
                tx_ready_at_ = now() + timing_.read_latency;
            } else {
                tx_ = Tx::None;
            }
        }
        return b;
    }
    if (now() < tx_ready_at_) {
        return 0xFF;
    }
    // The access time has passed: a token now.
    SdBusRecord r{};
    r.kind = SdBusRecord::Kind::ReadToken;
    r.at = now();
    // An injected failure replaces the start token with an error token and ends the transfer, a
    // multiple read included. No data follows.
    if (fail_reads_ > 0) {
        --fail_reads_;
        tx_ = Tx::None;
        r.token = fail_token_;
        record(r);
        return fail_token_;
    }
    // A command's address is checked when it arrives, so this catches a multiple read that has run
    // past the last block.
    if (read_addr_ + block_len_ > capacity_) {
        tx_ = Tx::None;
        r.token = kTokenOutOfRange;
        record(r);
        return kTokenOutOfRange;
    }
    block_.assign(block_len_ + 2, 0);
    // The image is read when the token is due, not when the command arrives. A read error counts
    // as zero bytes and is filled up like a short read.
    ssize_t got = pread(fd_, block_.data(), block_len_, static_cast<off_t>(read_addr_));
    if (got < 0) {
        got = 0;
    }
    // A short read (the image shrank behind our back) reads as zeros.
    std::fill(block_.begin() + got, block_.begin() + block_len_, 0);
    std::uint16_t crc = sd_crc16(block_.data(), block_len_);
    block_[block_len_] = static_cast<std::uint8_t>(crc >> 8);
    block_[block_len_ + 1] = static_cast<std::uint8_t>(crc);
    block_pos_ = 0;
    block_active_ = true;
    // Moved on at once, so a multiple read finds its next address here when this block has been
    // sent.
    read_addr_ += block_len_;
    ++counters_.sectors_read;
    r.token = 0xFE;
    record(r);
    return 0xFE;
}

void SdCard::record(const SdBusRecord &r) {
    // The oldest record is dropped when the log is full, which keeps a long run from growing it
    // without limit.
    if (records_.size() >= kMaxRecords) {
        records_.pop_front();
    }
    records_.push_back(r);
}

// ================================================================ commands

std::uint8_t SdCard::r1_flags() const { return state_ == State::Idle ? kR1Idle : 0; }

void SdCard::respond(std::uint8_t r1, const std::uint8_t *extra, int n_extra) {
    // The gap before the response is queued as 0xFF bytes, so response_delay is counted in bus
    // bytes and not in time.
    for (int i = 0; i < timing_.response_delay; ++i) {
        out_.push_back(0xFF);
    }
    out_.push_back(r1);
    for (int i = 0; i < n_extra; ++i) {
        out_.push_back(extra[i]);
    }
    // on_command() records the frame before the handler runs, so the newest record is the one this
    // response belongs to.
    if (!records_.empty() && records_.back().kind == SdBusRecord::Kind::Command) {
        records_.back().r1 = r1;
    }
    if (r1 & kR1Illegal) {
        ++counters_.illegal_commands;
    }
}

void SdCard::start_register_block(const std::uint8_t *data, int n) {
    // The whole block is queued behind the R1 already in the queue: gap, start token, data, then
    // the CRC with its high byte first. Unlike a sector read it does not wait for any time to
    // pass.
    for (int i = 0; i < timing_.register_delay; ++i) {
        out_.push_back(0xFF);
    }
    out_.push_back(0xFE);
    for (int i = 0; i < n; ++i) {
        out_.push_back(data[i]);
    }
    std::uint16_t crc = sd_crc16(data, static_cast<std::size_t>(n));
    out_.push_back(static_cast<std::uint8_t>(crc >> 8));
    out_.push_back(static_cast<std::uint8_t>(crc));
}

bool SdCard::address_ok(std::uint32_t arg, bool write, std::uint8_t *err_r1, std::uint64_t *byte_addr) const {
    std::uint32_t len = write ? 512 : block_len_;
    std::uint64_t addr;
    if (kind_ == CardKind::Sdhc) {
        // High-capacity cards are addressed by block: argument 3 means byte 1536. The
        // multiplication is done in 64 bits because block numbers from 0x800000 up give addresses
        // past 4 GiB.
        addr = static_cast<std::uint64_t>(arg) * 512;
    } else {
        addr = arg;
        // A partial block may not span two of the card's physical blocks (READ_BLK_MISALIGN 0).
        std::uint64_t physical = 1ull << read_bl_len_;
        // With length 100 and physical blocks of 1024, address 1000 is a multiple of 100 but its
        // last byte is 1099, in the next physical block, so it is refused.
        if (addr % len != 0 || addr / physical != (addr + len - 1) / physical) {
            *err_r1 = kR1Address;
            return false;
        }
    }
    if (addr + len > capacity_) {
        *err_r1 = kR1Parameter;
        return false;
    }
    *byte_addr = addr;
    return true;
}

void SdCard::start_read(std::uint64_t byte_addr, bool multiple) {
    tx_ = Tx::Read;
    read_addr_ = byte_addr;
    read_multiple_ = multiple;
    // No data is loaded yet. next_output() sends 0xFF until the latency has passed and then
    // fetches the first block.
    block_active_ = false;
    tx_ready_at_ = now() + timing_.read_latency;
}

// The commands the model knows, one small handler each. A handler runs once the frame has passed
// the mode and CRC checks; an entry marked Ready is refused as illegal until initialisation is
// done, and an index without an entry is illegal.
struct SdCard::Commands {
    enum class When { Any, Ready };
    using Handler = void (*)(SdCard &card, std::uint8_t cmd, std::uint32_t arg);
    struct Entry {
        std::uint8_t cmd;
        bool app;          // an ACMD (after CMD55)
        std::uint8_t cls;  // command class, as the CCC field of the CSD counts them
        const char *name;  // the standard's name, for traces
        When when;
        Handler handler;
    };
    static const Entry kTable[];
    static const Entry *find(std::uint8_t cmd, bool app);

    static void illegal(SdCard &c) { c.respond(c.r1_flags() | kR1Illegal); }
    static bool v2(const SdCard &c) { return c.kind_ == CardKind::Sdhc || c.kind_ == CardKind::Sdsc; }

    static void go_idle(SdCard &c, std::uint8_t, std::uint32_t) {
        // The reset empties the output queue, so the response has to be added after it.
        c.reset_to_idle();
        c.respond(kR1Idle);
    }

    // ACMD41 and CMD1: the card stays idle for the initialisation time counted from the first one.
    static void op_cond(SdCard &c, std::uint8_t, std::uint32_t arg) {
        // The timer starts with the first request only, so polling more often does not delay the
        // end of initialisation.
        if (!c.init_started_) {
            c.init_started_ = true;
            c.init_done_at_ = now() + c.timing_.init_time;
        }
        if (!c.hcs_latched_) {
            c.hcs_latched_ = true;
            // The host's high-capacity bit, bit 30, is taken from the first request after a reset
            // and counts only if CMD8 came before it. A high-capacity card first asked with
            // argument 0 therefore stays idle until CMD0 or a power-up, even if later requests set
            // the bit.
            c.hcs_ = c.cmd8_seen_ && ((arg >> 30) & 1u) != 0;
        }
        if (c.state_ == State::Ready) {
            c.respond(0);
            return;
        }
        bool blocked = c.fault_never_ready_ || c.voltage_refused_ || (c.kind_ == CardKind::Sdhc && !c.hcs_);
        if (!blocked && now() >= c.init_done_at_) {
            c.state_ = State::Ready;
            c.respond(0);
        } else {
            c.respond(kR1Idle);
        }
    }

    // A v2 card echoes the voltage it accepts (only 2.7-3.6 V, 0001b) and the check pattern; told
    // any other voltage it answers 0000b and cannot operate, so it stays idle until told one it
    // supports or powered again.
    static void send_if_cond(SdCard &c, std::uint8_t, std::uint32_t arg) {
        if (!v2(c)) {
            illegal(c);
            return;
        }
        // Set even when the voltage is refused, since a later CMD8 may still offer a supported
        // one.
        c.cmd8_seen_ = true;
        bool supported = ((arg >> 8) & 0x0F) == kVhs27To36;
        c.voltage_refused_ = !supported;
        std::uint8_t pattern = arg & 0xFF;
        if (c.r7_echo_override_ >= 0) {
            pattern = static_cast<std::uint8_t>(c.r7_echo_override_);
        }
        // The argument 0x1AA, voltage 1 and pattern 0xAA, is answered with 00 00 01 AA after the
        // R1.
        std::uint8_t r7[4] = {0x00, 0x00, static_cast<std::uint8_t>(supported ? kVhs27To36 : 0), pattern};
        c.respond(c.r1_flags(), r7, 4);
    }

    static void send_csd_cid(SdCard &c, std::uint8_t cmd, std::uint32_t) {
        c.respond(0);
        c.start_register_block(cmd == 9 ? c.csd_.data() : c.cid_.data(), 16);
    }

    static void stop_transmission(SdCard &c, std::uint8_t, std::uint32_t) {
        // The stuff byte is what the card was about to send; R1b follows at once.
        std::uint8_t stuff = c.block_active_ ? c.block_[c.block_pos_] : 0xFF;
        // Taken before the transfer state changes. It is also true between two blocks, while the
        // card is still waiting for the next token.
        bool was_reading = c.tx_ == Tx::Read;
        // This handler fills the queue itself instead of calling respond(), so there is no
        // response gap here and the record's R1 is set by hand below.
        c.out_.clear();
        c.block_active_ = false;
        c.out_.push_back(stuff);
        c.out_.push_back(c.state_ == State::Ready ? 0 : c.r1_flags() | kR1Illegal);
        if (!c.records_.empty()) {
            c.records_.back().r1 = c.out_.back();
        }
        // Only a stop that really ended a read is followed by busy; in other cases the card can
        // take the next command straight away.
        if (was_reading) {
            c.tx_ = Tx::Busy;
            c.tx_ready_at_ = now() + c.timing_.stop_busy;
        } else {
            c.tx_ = Tx::None;
        }
    }

    static void send_status(SdCard &c, std::uint8_t, std::uint32_t) {
        std::uint8_t r2 = 0x00;
        c.respond(c.r1_flags(), &r2, 1);
    }

    // SD cards refuse a length above 512 whatever READ_BL_LEN says; a high-capacity card takes
    // one up to 512 (it is the lock command's) but reads and writes stay at 512; a
    // standard-capacity one reads partial blocks (READ_BL_PARTIAL) and writes only 512
    // (WRITE_BL_PARTIAL 0, refused at the write command). An MMC takes up to READ_BL_LEN.
    static void set_blocklen(SdCard &c, std::uint8_t, std::uint32_t arg) {
        std::uint32_t most = c.kind_ == CardKind::Mmc ? 1u << c.read_bl_len_ : kSdMaxBlockLen;
        // Zero has to be refused, because address_ok() divides by this length. An MMC with
        // READ_BL_LEN 11 takes up to 2048.
        if (arg == 0 || arg > most) {
            c.respond(kR1Parameter);
            return;
        }
        if (c.kind_ != CardKind::Sdhc) {
            c.block_len_ = arg;
        }
        c.respond(0);
    }

    static void read_block(SdCard &c, std::uint8_t cmd, std::uint32_t arg) {
        std::uint8_t err = 0;
        std::uint64_t addr = 0;
        // On a bad address the R1 carries the error and no transfer is started, so no token
        // follows.
        if (!c.address_ok(arg, false, &err, &addr)) {
            c.respond(err);
            return;
        }
        c.respond(0);
        c.start_read(addr, cmd == 18);
    }

    static void write_block(SdCard &c, std::uint8_t cmd, std::uint32_t arg) {
        // A partial length set for reading by CMD16 is caught here. end_block_write() writes 512
        // bytes from the buffer and depends on this check.
        if (c.block_len_ != 512) {
            c.respond(kR1Parameter);
            return;
        }
        std::uint8_t err = 0;
        std::uint64_t addr = 0;
        if (!c.address_ok(arg, true, &err, &addr)) {
            c.respond(err);
            return;
        }
        c.respond(0);
        c.write_addr_ = addr;
        c.write_multiple_ = cmd == 25;
        // From now on the incoming bytes are searched for a data token. A byte that starts with 01
        // is taken as a command and abandons the write.
        c.rx_ = Rx::WriteWait;
    }

    static void app_cmd(SdCard &c, std::uint8_t, std::uint32_t) {
        if (c.kind_ == CardKind::Mmc) {
            illegal(c);
            return;
        }
        c.respond(c.r1_flags());
        // This applies to the next command frame only, since on_command() takes the flag and
        // clears it each time.
        c.app_next_ = true;
    }

    static void read_ocr(SdCard &c, std::uint8_t, std::uint32_t) {
        std::uint32_t o = c.ocr();
        std::uint8_t r3[4] = {static_cast<std::uint8_t>(o >> 24), static_cast<std::uint8_t>(o >> 16),
                              static_cast<std::uint8_t>(o >> 8), static_cast<std::uint8_t>(o)};
        c.respond(c.r1_flags(), r3, 4);
    }

    static void crc_on_off(SdCard &c, std::uint8_t, std::uint32_t arg) {
        c.crc_on_ = (arg & 1u) != 0;
        c.respond(c.r1_flags());
    }

    static void sd_status(SdCard &c, std::uint8_t, std::uint32_t) {
        std::uint8_t r2 = 0x00;
        // The status is a two-byte response followed by a data block, so it reaches the host like
        // a short read.
        c.respond(0, &r2, 1);
        c.start_register_block(c.sd_status_.data(), 64);
    }

    // Accepted; pre-erase is not modelled.
    static void set_wr_blk_erase_count(SdCard &c, std::uint8_t, std::uint32_t) { c.respond(0); }
};

// CMD13 and ACMD13 share an index and differ only in the app flag. A new command needs a row here
// and a handler; on_command() needs no change.
const SdCard::Commands::Entry SdCard::Commands::kTable[] = {
    {0, false, 0, "GO_IDLE_STATE", When::Any, go_idle},
    {1, false, 0, "SEND_OP_COND", When::Any, op_cond},
    {8, false, 0, "SEND_IF_COND", When::Any, send_if_cond},
    {9, false, 0, "SEND_CSD", When::Ready, send_csd_cid},
    {10, false, 0, "SEND_CID", When::Ready, send_csd_cid},
    {12, false, 0, "STOP_TRANSMISSION", When::Any, stop_transmission},  // answers for itself when idle
    {13, false, 0, "SEND_STATUS", When::Any, send_status},
    {16, false, 2, "SET_BLOCKLEN", When::Ready, set_blocklen},
    {17, false, 2, "READ_SINGLE_BLOCK", When::Ready, read_block},
    {18, false, 2, "READ_MULTIPLE_BLOCK", When::Ready, read_block},
    {24, false, 4, "WRITE_BLOCK", When::Ready, write_block},
    {25, false, 4, "WRITE_MULTIPLE_BLOCK", When::Ready, write_block},
    {55, false, 8, "APP_CMD", When::Any, app_cmd},
    {58, false, 0, "READ_OCR", When::Any, read_ocr},
    {59, false, 0, "CRC_ON_OFF", When::Any, crc_on_off},
    {13, true, 8, "SD_STATUS", When::Ready, sd_status},
    {23, true, 8, "SET_WR_BLK_ERASE_COUNT", When::Ready, set_wr_blk_erase_count},
    {41, true, 8, "SD_SEND_OP_COND", When::Any, op_cond},
};

const SdCard::Commands::Entry *SdCard::Commands::find(std::uint8_t cmd, bool app) {
    for (const Entry &e : kTable) {
        // Both fields must match, so an index after CMD55 that has no application row is illegal
        // and does not fall back to the plain command.
        if (e.cmd == cmd && e.app == app) {
            return &e;
        }
    }
    return nullptr;
}

const char *SdCard::command_name(std::uint8_t cmd, bool app) {
    const Commands::Entry *e = Commands::find(cmd, app);
    return e ? e->name : nullptr;
}

void SdCard::on_command() {
    // The low six bits are the index: 0x51 is CMD17. The argument follows with its high byte
    // first.
    std::uint8_t cmd = frame_[0] & 0x3F;
    std::uint32_t arg = (static_cast<std::uint32_t>(frame_[1]) << 24) | (static_cast<std::uint32_t>(frame_[2]) << 16) |
                        (static_cast<std::uint32_t>(frame_[3]) << 8) | frame_[4];
    // The whole sixth byte is compared, including its closing 1 bit. For CMD0 with argument 0 it
    // must be 0x95.
    bool crc_valid = static_cast<std::uint8_t>((sd_crc7(frame_.data(), 5) << 1) | 1) == frame_[5];
    bool app = app_next_;
    // Cleared before any check, so a command that fails its CRC or is illegal still uses up the
    // CMD55 before it.
    app_next_ = false;

    SdBusRecord rec{};
    rec.kind = SdBusRecord::Kind::Command;
    rec.at = now();
    rec.frame = frame_;
    rec.cmd = cmd;
    rec.app = app;
    rec.arg = arg;
    // The record must exist before a handler runs, because respond() writes the R1 into it. A
    // command ignored in SD mode is recorded as well.
    record(rec);
    if (app) {
        ++counters_.acmd[cmd];
    } else {
        ++counters_.cmd[cmd];
    }

    // SD mode: only a valid CMD0 after the power-up clocks moves the card into SPI mode.
    if (state_ == State::SdMode) {
        // The 74 clocks come as whole bytes sent while deselected: nine bytes make 72 and are too
        // few, ten make 80. Anything else gets no answer in this state.
        if (cmd == 0 && crc_valid && clocks_deselected_ >= 74) {
            reset_to_idle();
            respond(kR1Idle);
        }
        return;
    }
    // CMD8's CRC is always checked; the rest only after CMD59 switched checking on.
    if (!crc_valid && (crc_on_ || (cmd == 8 && Commands::v2(*this) && !app))) {
        ++counters_.crc_errors;
        respond(r1_flags() | kR1Crc);
        return;
    }
    const Commands::Entry *e = Commands::find(cmd, app);
    // Unknown commands and those sent before initialisation has finished get the same answer,
    // illegal command, with the idle bit added while the card is idle.
    if (e == nullptr || (e->when == Commands::When::Ready && state_ != State::Ready)) {
        Commands::illegal(*this);
        return;
    }
    e->handler(*this, cmd, arg);
}

void SdCard::end_block_write() {
    std::uint8_t response = kDataAccepted;
    bool cut = false;
    // The CRC follows the data in the buffer, high byte first. It is compared only after CMD59 has
    // switched checking on.
    std::uint16_t crc = static_cast<std::uint16_t>((wbuf_[block_len_] << 8) | wbuf_[block_len_ + 1]);
    if (crc_on_ && crc != sd_crc16(wbuf_.data(), block_len_)) {
        response = kDataCrcError;
        ++counters_.crc_errors;
    } else if (refuse_writes_ > 0) {
        // An injected refusal uses up one count and answers with the chosen token; the image is
        // not touched.
        --refuse_writes_;
        response = refuse_token_;
    } else if (write_addr_ + 512 > capacity_ || read_only_) {
        response = kDataWriteError;
    } else {
        ssize_t put = pwrite(fd_, wbuf_.data(), 512, static_cast<off_t>(write_addr_));
        if (put != 512) {
            response = kDataWriteError;
        } else {
            ++counters_.sectors_written;
            // The address moves on only after a full write. A refused or failed block leaves it,
            // so the next block of a multiple write goes to the same place.
            write_addr_ += 512;
            // Counts the blocks that really reached the image; a setting of 1 cuts the supply
            // after the next good block.
            if (cut_after_ > 0 && --cut_after_ == 0) {
                cut = true;
            }
        }
    }
    // A multiple write waits for another token even after an error, so the host still has to end
    // it with the stop token or a command.
    rx_ = write_multiple_ ? Rx::WriteWait : Rx::Command;
    wbuf_.clear();
    SdBusRecord r{};
    r.kind = SdBusRecord::Kind::DataResponse;
    r.at = now();
    r.token = cut ? 0xFF : response;
    record(r);
    if (cut) {
        // The block is in the image; the supply is gone before the card can answer.
        power_cut_ = true;
        // With the state off and the queue empty, exchange() answers 0xFF and the data response is
        // not sent. power_up() ends this condition.
        state_ = State::Off;
        out_.clear();
        tx_ = Tx::None;
        return;
    }
    out_.push_back(response);
    // A refused block is not programmed, so no busy time follows its response.
    if (response == kDataAccepted) {
        tx_ = Tx::Busy;
        tx_ready_at_ = now() + timing_.write_busy;
    }
}

// ================================================================ state report

std::string SdCard::size_note() const {
    // Empty when the card covers the whole image. A 700 KiB image used as sdhc reports 512 KiB, so
    // the note gives 188 KiB, or 192512 bytes, as out of reach.
    if (capacity_ >= image_bytes_) {
        return "";
    }
    char buf[400];
    std::snprintf(buf, sizeof buf,
                  "card image %s is %llu bytes, but a %s card of it reports %llu bytes: the last %llu bytes "
                  "are not reachable\n",
                  path_.c_str(), static_cast<unsigned long long>(image_bytes_), card_kind_name(kind_),
                  static_cast<unsigned long long>(capacity_),
                  static_cast<unsigned long long>(image_bytes_ - capacity_));
    return buf;
}

std::string SdCard::describe() const {
    char buf[768];
    const char *st = state_ == State::Off      ? "off"
                     : state_ == State::SdMode ? "SD mode"
                     : state_ == State::Idle   ? "idle"
                                               : "ready";
    // Latencies are divided down to whole microseconds and the initialisation time to
    // milliseconds. Text longer than the buffer, from a long image path for example, is cut off
    // and does not overrun it.
    std::snprintf(
        buf, sizeof buf,
        "card: %s %s, image %s (%llu bytes), %llu sectors, %s%s%s\n"
        "card timing: %s, response %d byte(s), register %d byte(s), read latency %llu us, "
        "write busy %llu us/block, stop busy %llu us, init %llu ms\n"
        "card counters: %llu sectors read, %llu written, %llu bus bytes (%llu selected), "
        "%llu illegal commands, %llu CRC errors\n",
        card_kind_name(kind_), inserted_ ? "inserted" : "removed", path_.c_str(),
        static_cast<unsigned long long>(image_bytes_), static_cast<unsigned long long>(sectors()), st,
        power_cut_ ? ", power cut" : "", read_only_ ? ", read-only image" : "", card_timing_name(timing_.profile),
        timing_.response_delay, timing_.register_delay, static_cast<unsigned long long>(timing_.read_latency / kUs),
        static_cast<unsigned long long>(timing_.write_busy / kUs),
        static_cast<unsigned long long>(timing_.stop_busy / kUs),
        static_cast<unsigned long long>(timing_.init_time / kMs),
        static_cast<unsigned long long>(counters_.sectors_read),
        static_cast<unsigned long long>(counters_.sectors_written),
        static_cast<unsigned long long>(counters_.bus_bytes), static_cast<unsigned long long>(counters_.selected_bytes),
        static_cast<unsigned long long>(counters_.illegal_commands),
        static_cast<unsigned long long>(counters_.crc_errors));
    return buf;
}

}  // namespace sim
