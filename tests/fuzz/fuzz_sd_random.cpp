// Fuzz target: the SD1 driver against a card that answers with arbitrary bytes. The SPI slave
// plays the input back byte by byte, then a pseudo-random stream derived from it, then 0xFF (no
// answer), so every wait of the driver ends by its timeout at the latest. With bit 7 of the first
// byte set, a real card model answers instead and the input is XORed onto its answers (mostly
// zeros: a card that is right most of the time), which leads the driver deeper. The driver runs on the
// simulated board (host SM2/SS2, TMOUT1 ticked every 10 ms of virtual time). Every call must
// return, with buffers the exact size the interface names.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "SD1.h"
#include "SM2.h"
#include "SS2.h"
#include "TMOUT1.h"
#include "core/clock.h"
#include "core/machine.h"
#include "devices/sdcard.h"
#include "diskio.h"
#include "sim/cpu.h"
#include "sim/spi.h"
#include "sim/time.h"

namespace {

class RandomCard : public sim::SpiSlave {
  public:
    void load(const uint8_t *d, size_t n, size_t extra) {
        data_.assign(d, d + n);
        pos_ = 0;
        extra_ = extra;
        x_ = 0x9E3779B9u ^ static_cast<uint32_t>(n);
        for (size_t i = 0; i < n; i++) {
            x_ = (x_ ^ d[i]) * 0x01000193u;
        }
        if (x_ == 0) {
            x_ = 1;
        }
    }
    void select() override {}
    void deselect() override {}
    std::uint8_t exchange(std::uint8_t) override {
        if (pos_ < data_.size()) {
            return data_[pos_++];
        }
        if (extra_ > 0) {
            --extra_;
            x_ ^= x_ << 13;
            x_ ^= x_ >> 17;
            x_ ^= x_ << 5;
            return static_cast<uint8_t>(x_);
        }
        return 0xFF;
    }

  private:
    std::vector<uint8_t> data_;
    size_t pos_ = 0;
    size_t extra_ = 0;
    uint32_t x_ = 1;
};

// The card model behind a filter that flips bits of its answers.
class FlakyCard : public sim::SpiSlave {
  public:
    void load(sim::SdCard *card, const uint8_t *d, size_t n) {
        card_ = card;
        mask_.assign(d, d + n);
        pos_ = 0;
    }
    void select() override { card_->select(); }
    void deselect() override { card_->deselect(); }
    std::uint8_t exchange(std::uint8_t mosi) override {
        uint8_t b = card_->exchange(mosi);
        if (!mask_.empty()) {
            b ^= mask_[pos_++ % mask_.size()];
        }
        return b;
    }

  private:
    sim::SdCard *card_ = nullptr;
    std::vector<uint8_t> mask_;
    size_t pos_ = 0;
};

RandomCard g_card;
FlakyCard g_flaky;
std::unique_ptr<sim::SdCard> g_model;
std::string g_image;

void tick_event() {
    sim::irq_set_pending(sim::Irq::SysTick);
    sim::schedule_in(10 * sim::kMs, tick_event);
}
void tick_handler() { TMOUT1_AddTick(); }

// Size in bytes of the buffer each control code fills.
size_t ioctl_size(uint8_t code) {
    switch (code) {
    case GET_SECTOR_COUNT:
    case GET_BLOCK_SIZE:
    case MMC_GET_OCR: return 4;
    case GET_SECTOR_SIZE:
    case MMC_GET_READ_BL_LEN:
    case CTRL_POWER: return 2;
    case MMC_GET_CSD:
    case MMC_GET_CID: return 16;
    case MMC_GET_SDSTAT: return 64;
    default: return 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) {
        return 0;
    }
    // Byte 0: how many pseudo-random bytes follow the input; bytes 1..k: the script; the rest: the card.
    size_t script = 1 + data[1] % 8;
    if (size < 2 + script) {
        return 0;
    }
    const uint8_t *ops = data + 2;
    bool flaky = (data[0] & 0x80) != 0;
    sim::reset_machine();
    sim::set_pacing(sim::Pacing::Fast);
    if (flaky) {
        if (g_image.empty()) {
            g_image = "/tmp/fuzz_sd_random_" + std::to_string(getpid()) + ".img";
            int fd = ::open(g_image.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || ftruncate(fd, 1 << 20) != 0) {
                std::abort();
            }
            ::close(fd);
        }
        static const sim::CardKind kKinds[] = {sim::CardKind::Sdhc, sim::CardKind::Sdsc, sim::CardKind::Sdv1,
                                               sim::CardKind::Mmc};
        std::string err;
        g_model = sim::SdCard::open(g_image, kKinds[(data[0] >> 5) & 3], &err);
        if (!g_model) {
            std::abort();
        }
        g_flaky.load(g_model.get(), data + 2 + script, size - 2 - script);
        sim::spi0_attach(&g_flaky);
    } else {
        g_card.load(data + 2 + script, size - 2 - script, size_t(data[0]) * 64);
        sim::spi0_attach(&g_card);
    }
    TMOUT1_Init();
    SM2_Init(nullptr);
    SS2_Init(nullptr);
    SS2_SetVal(SS2_DeviceData);
    SD1_Deinit(nullptr);
    sim::irq_attach(sim::Irq::SysTick, tick_handler);
    sim::schedule_in(10 * sim::kMs, tick_event);

    (void)SD1_disk_initialize(0);
    for (size_t i = 0; i < script; i++) {
        uint8_t op = ops[i];
        unsigned count = 1 + (op >> 3) % 3;
        switch (op % 6) {
        case 0: {
            std::unique_ptr<uint8_t[]> buf(new uint8_t[count * 512]);
            (void)SD1_disk_read(0, buf.get(), op * 977u, count);
            break;
        }
        case 1: {
            std::unique_ptr<uint8_t[]> buf(new uint8_t[count * 512]);
            std::memset(buf.get(), op, count * 512);
            (void)SD1_disk_write(0, buf.get(), op * 131u, count);
            break;
        }
        case 2: {
            static const uint8_t kCodes[] = {CTRL_SYNC,           GET_SECTOR_COUNT,
                                             GET_SECTOR_SIZE,     GET_BLOCK_SIZE,
                                             MMC_GET_TYPE,        MMC_GET_CSD,
                                             MMC_GET_CID,         MMC_GET_OCR,
                                             MMC_GET_SDSTAT,      MMC_GET_SDC_VERSION,
                                             MMC_GET_READ_BL_LEN, MMC_GET_DRIVER_VERSION,
                                             CTRL_POWER,          CTRL_TRIM};
            uint8_t code = kCodes[(op >> 3) % sizeof kCodes];
            size_t n = ioctl_size(code);
            std::unique_ptr<uint8_t[]> buf(new uint8_t[n]);
            std::memset(buf.get(), 0, n);
            if (code == CTRL_POWER) {
                buf[0] = (op >> 6) % 3;
            }
            (void)SD1_disk_ioctl(0, code, buf.get());
            break;
        }
        case 3: (void)SD1_disk_status(0); break;
        case 4: (void)SD1_disk_initialize(0); break;
        default: (void)SD1_Init(nullptr); break;
        }
    }
    sim::spi0_attach(nullptr);
    g_model.reset();
    return 0;
}
