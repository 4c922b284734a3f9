// The SD/MMC card model on the SPI0 bus: power-up, identification per kind, registers derived from
// the image size, block reads and writes, latencies in virtual time, faults and the socket.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>

#include "bench/wiring.h"
#include "sdcard_host.h"
#include "sim/gpio.h"

using sdtest::Host;
using sim::CardKind;
using sim::SdCard;

namespace {

// Tests drive the card as the SPI master through h, byte by byte, and compare what comes back with
// the card's own registers or with its image file read directly. make() puts a new card over a new
// image on the bus; virtual time moves with the bytes, so access and busy times show up as bytes
// waited.
class SdCardModel : public ::testing::Test {
  protected:
    void SetUp() override { sim::reset_machine(); }
    void TearDown() override {
        // Detaching calls deselect on the card if the line is still low, so the card must still be
        // alive at this point.
        sim::spi0_attach(nullptr);
        card.reset();
        for (auto &p : paths) {
            ::unlink(p.c_str());
        }
    }
    SdCard *make(CardKind kind, std::uint64_t bytes, bool pattern = true) {
        // Numbered by the count of images so far, so cards made in one test do not share a file,
        // and paths.back() is the image of the newest card. The older files stay until TearDown.
        std::string p = sdtest::temp_image(std::to_string(paths.size()), bytes, pattern);
        paths.push_back(p);
        std::string err;
        sim::spi0_attach(nullptr);  // the bus must not keep a card that goes away
        // Destroys the card before it, so a pointer returned by an earlier make() is no longer
        // valid from here on. On failure card is null, the test is marked failed and null is
        // returned.
        card = SdCard::open(p, kind, &err);
        EXPECT_TRUE(card) << err;
        if (card) {
            sim::spi0_attach(card.get());
        }
        return card.get();
    }
    std::unique_ptr<SdCard> card;
    std::vector<std::string> paths;
    Host h;
};

// The sector count as a driver computes it from the CSD, with all 22 bits of a 2.0 C_SIZE.
std::uint64_t csd_sectors(const std::array<std::uint8_t, 16> &c) {
    if ((c[0] >> 6) == 1) {
        // CSD 2.0 counts in units of 512 KiB, or 1024 sectors, and stores the number less one: an
        // 8 MiB image has C_SIZE 15, which gives 16 << 10 = 16384 sectors.
        std::uint32_t csize = ((c[7] & 0x3Fu) << 16) | (c[8] << 8) | c[9];
        return (static_cast<std::uint64_t>(csize) + 1) << 10;
    }
    // n is the power of two of one C_SIZE unit in bytes: READ_BL_LEN plus C_SIZE_MULT plus 2. With
    // 9 and 1 it is 12, a unit of 4 KiB, so 768 units shift left by n - 9 = 3 to 6144 sectors, or
    // 3 MiB. An MMC takes this branch too, its structure field being 2.
    int n = (c[5] & 15) + ((c[10] & 128) >> 7) + ((c[9] & 3) << 1) + 2;
    std::uint32_t csize = (c[8] >> 6) + (c[7] << 2) + ((c[6] & 3) << 10) + 1;
    return static_cast<std::uint64_t>(csize) << (n - 9);
}

bool crc7_ok(const std::array<std::uint8_t, 16> &r) {
    return r[15] == static_cast<std::uint8_t>((sim::sd_crc7(r.data(), 15) << 1) | 1);
}

TEST(SdCrc, KnownValues) {
    const std::uint8_t cmd0[5] = {0x40, 0, 0, 0, 0};
    const std::uint8_t cmd8[5] = {0x48, 0, 0, 0x01, 0xAA};
    const std::uint8_t cmd17[5] = {0x51, 0, 0, 0, 0};
    // The host side of these tests builds its frames with this same sd_crc7, so its result is
    // pinned here to fixed numbers. For CMD0 the CRC is 0x4A, and 0x4A << 1 | 1 is 0x95.
    EXPECT_EQ((sim::sd_crc7(cmd0, 5) << 1) | 1, 0x95);
    EXPECT_EQ((sim::sd_crc7(cmd8, 5) << 1) | 1, 0x87);
    EXPECT_EQ((sim::sd_crc7(cmd17, 5) << 1) | 1, 0x55);
    std::uint8_t ff[512];
    std::memset(ff, 0xFF, sizeof ff);
    EXPECT_EQ(sim::sd_crc16(ff, 512), 0x7FA1);
}

TEST(SdKind, Names) {
    CardKind k;
    for (auto name : {"sdhc", "sdsc", "sdv1", "mmc"}) {
        ASSERT_TRUE(sim::parse_card_kind(name, &k));
        EXPECT_STREQ(sim::card_kind_name(k), name);
    }
    EXPECT_FALSE(sim::parse_card_kind("sdxc", &k));
    EXPECT_FALSE(sim::parse_card_kind("", &k));
}

TEST_F(SdCardModel, Cmd0NeedsPowerUpClocksAndValidCrc) {
    make(CardKind::Sdhc, 4 << 20);
    EXPECT_EQ(h.cmd(0, 0), 0xFF);  // no 74 clocks yet
    h.power_clocks();
    // The third argument is the whole sixth byte of the frame, not a bare CRC. cmd() gives 0xFF
    // when none of its nine polls sees a byte with bit 7 clear, so this is silence and not an R1.
    EXPECT_EQ(h.cmd(0, 0, 0x01), 0xFF);  // SD mode checks the CRC
    EXPECT_EQ(h.cmd(0, 0), 0x01);
    // Response after exactly one fill byte.
    h.select();
    // Sent by hand, since cmd() polls past fill bytes and would hide how many there were.
    h.frame(0, 0);
    EXPECT_EQ(h.x(0xFF), 0xFF);
    EXPECT_EQ(h.x(0xFF), 0x01);
}

// R1 0x01 is idle, and 0x05 adds the illegal-command bit 0x04. In the OCR, bit 31 says that
// power-up is done and bit 30 that the card is high capacity: 0xC0FF8000 against 0x80FF8000.
struct KindCase {
    CardKind kind;
    std::uint8_t cmd8_r1;
    std::uint8_t cmd55_r1;
    std::uint32_t ocr_ready;
};

TEST_F(SdCardModel, EachKindAnswersAsSuchACard) {
    const KindCase cases[] = {
        {CardKind::Sdhc, 0x01, 0x01, 0xC0FF8000},
        {CardKind::Sdsc, 0x01, 0x01, 0x80FF8000},
        {CardKind::Sdv1, 0x05, 0x01, 0x80FF8000},
        {CardKind::Mmc, 0x05, 0x05, 0x80FF8000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(sim::card_kind_name(c.kind));
        sim::reset_machine();
        make(c.kind, 8 << 20);
        h.power_clocks();
        ASSERT_EQ(h.cmd(0, 0), 0x01);
        EXPECT_EQ(h.cmd(8, 0x1AA), c.cmd8_r1);
        if (c.cmd8_r1 == 0x01) {
            std::uint8_t r7[4];
            for (auto &b : r7) {
                b = h.x(0xFF);
            }
            EXPECT_EQ(r7[2], 0x01);
            EXPECT_EQ(r7[3], 0xAA);
        }
        EXPECT_EQ(h.cmd(55, 0), c.cmd55_r1);
        if (c.cmd55_r1 == 0x01) {
            // ACMD41 stays idle for the initialisation time counted from the first one.
            sim::Nanos t0 = sim::now();
            // The CMD55 for this one was sent above, so a plain cmd() completes the ACMD41. A
            // later round takes two commands of about eight bytes at 667 ns, some 11 us, far below
            // the 2 ms of slack allowed after kInitNs.
            std::uint8_t r = h.cmd(41, 0x40000000);
            EXPECT_EQ(r, 0x01);
            while (r == 0x01 && sim::now() - t0 < sim::kSec) {
                r = h.acmd(41, 0x40000000);
            }
            EXPECT_EQ(r, 0x00);
            EXPECT_GE(sim::now() - t0, sim::SdTiming::kInitNs);
            EXPECT_LT(sim::now() - t0, sim::SdTiming::kInitNs + 2 * sim::kMs);
        } else {
            // acmd() returns the answer to CMD55 when that is above 1, so on an MMC the 41 itself
            // is not sent and the illegal-command answer comes from CMD55. Such a card is started
            // with CMD1 instead.
            EXPECT_EQ(h.acmd(41, 0), 0x05);
            sim::Nanos t0 = sim::now();
            std::uint8_t r = 0x01;
            while (r == 0x01 && sim::now() - t0 < sim::kSec) {
                r = h.cmd(1, 0);
            }
            EXPECT_EQ(r, 0x00);
        }
        h.select();
        EXPECT_EQ(h.cmd(58, 0), 0x00);
        std::uint32_t ocr = 0;
        for (int i = 0; i < 4; ++i) {
            ocr = (ocr << 8) | h.x(0xFF);
        }
        EXPECT_EQ(ocr, c.ocr_ready);
    }
}

// The low byte of arg is the pattern to echo and the four bits above it the voltage: 0x1AA is
// voltage 1 with pattern 0xAA, 0x3AA sets two voltage bits at once.
struct Cmd8Case {
    CardKind kind;
    std::uint32_t arg;
    std::uint8_t r1;
    int r7_voltage;  // the R7 trailer's voltage field; -1: no trailer (illegal command)
    bool ready;      // initialisation then completes within the host's second
};

// Polls ACMD41 with HCS (CMD1 on an MMC) for up to 1.2 s; true once the card is ready.
bool gets_ready(Host &h, CardKind kind) {
    // The loop ends at the first answer other than 0x01, so a refusal or silence also gives false,
    // without waiting for the limit.
    sim::Nanos t0 = sim::now();
    std::uint8_t r = 0x01;
    while (r == 0x01 && sim::now() - t0 < 1200 * sim::kMs) {
        r = kind == CardKind::Mmc ? h.cmd(1, 0) : h.acmd(41, 0x40000000);
    }
    return r == 0x00;
}

// CMD8 as each kind answers it: a v2 card echoes the 2.7-3.6 V it works on and the pattern; told
// another voltage (the low range, none, two at once) it answers 0 there and never gets ready; an
// SD v1 card and an MMC do not know the command.
TEST_F(SdCardModel, Cmd8AnswersAsTheKindAndVoltageMake) {
    const Cmd8Case cases[] = {
        {CardKind::Sdhc, 0x1AA, 0x01, 0x1, true},  {CardKind::Sdsc, 0x155, 0x01, 0x1, true},
        {CardKind::Sdhc, 0x2AA, 0x01, 0x0, false}, {CardKind::Sdsc, 0x0AA, 0x01, 0x0, false},
        {CardKind::Sdsc, 0x3AA, 0x01, 0x0, false}, {CardKind::Sdhc, 0x8AA, 0x01, 0x0, false},
        {CardKind::Sdv1, 0x1AA, 0x05, -1, true},   {CardKind::Sdv1, 0x2AA, 0x05, -1, true},
        {CardKind::Mmc, 0x1AA, 0x05, -1, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(sim::card_kind_name(c.kind)) + " CMD8 " + std::to_string(c.arg));
        sim::reset_machine();
        make(c.kind, 4 << 20);
        h.power_clocks();
        ASSERT_EQ(h.cmd(0, 0), 0x01);
        EXPECT_EQ(h.cmd(8, c.arg), c.r1);
        if (c.r7_voltage >= 0) {
            std::uint8_t r7[4];
            for (auto &b : r7) {
                b = h.x(0xFF);
            }
            EXPECT_EQ(r7[0], 0x00);  // command version 0
            EXPECT_EQ(r7[1], 0x00);
            EXPECT_EQ(r7[2], c.r7_voltage);
            EXPECT_EQ(r7[3], c.arg & 0xFF);
        } else {
            EXPECT_EQ(h.x(0xFF), 0xFF);  // R1 alone
        }
        EXPECT_EQ(gets_ready(h, c.kind), c.ready);
        if (!c.ready) {
            // Told a voltage it supports, the card carries on and gets ready.
            ASSERT_EQ(h.cmd(8, 0x1AA), 0x01);
            for (int k = 0; k < 4; ++k) {
                h.x(0xFF);
            }
            EXPECT_TRUE(gets_ready(h, c.kind));
            // So does a card powered again.
            card->power_cycle();
            h.power_clocks();
            ASSERT_EQ(h.cmd(0, 0), 0x01);
            // The bad voltage is given once more, because the good CMD8 above had undone the first
            // one; the power cycle that follows then meets a card that refuses to start.
            h.cmd(8, c.arg);
            for (int k = 0; k < 4; ++k) {
                h.x(0xFF);
            }
            card->power_cycle();
            EXPECT_EQ(h.bring_up(c.kind), 0x00);
        }
    }
}

TEST_F(SdCardModel, HighCapacityCardPolledWithoutHcsNeverGetsReady) {
    make(CardKind::Sdhc, 4 << 20);
    h.power_clocks();
    ASSERT_EQ(h.cmd(0, 0), 0x01);
    h.cmd(8, 0x1AA);
    for (int k = 0; k < 4; ++k) {
        h.x(0xFF);
    }
    std::uint8_t r = 0x01;
    // HCS is bit 30 of the argument, left 0 here. A card with typical timing is ready 40 ms after
    // the first ACMD41, so 500 ms show that it is the missing bit and not the time that holds it.
    while (sim::now() < 500 * sim::kMs && r == 0x01) {
        r = h.acmd(41, 0);
    }
    EXPECT_EQ(r, 0x01);
    // A standard-capacity v2 card does not care.
    sim::reset_machine();
    make(CardKind::Sdsc, 4 << 20);
    EXPECT_EQ(h.bring_up(CardKind::Sdsc), 0x00);
}

TEST_F(SdCardModel, Cmd8CrcIsAlwaysCheckedOthersAreNot) {
    make(CardKind::Sdhc, 4 << 20);
    h.power_clocks();
    ASSERT_EQ(h.cmd(0, 0), 0x01);
    // 0x09 is idle plus the CRC-error bit 0x08. CMD58 with the same wrong byte gets a plain 0x01,
    // and the error count stays at 1.
    EXPECT_EQ(h.cmd(8, 0x1AA, 0x01), 0x09);
    EXPECT_EQ(h.cmd(58, 0, 0x01), 0x01);
    EXPECT_EQ(card->counters().crc_errors, 1u);
}

TEST_F(SdCardModel, CommandsBeforeInitialisationAreIllegal) {
    make(CardKind::Sdhc, 4 << 20);
    h.power_clocks();
    ASSERT_EQ(h.cmd(0, 0), 0x01);
    EXPECT_EQ(h.cmd(17, 0), 0x05);
    EXPECT_EQ(h.cmd(9, 0), 0x05);
    EXPECT_EQ(h.cmd(63, 0), 0x05);
}

// The table's names are the commands served: a ready card answers every named index and refuses
// every other one as illegal.
TEST_F(SdCardModel, NamedCommandsAreTheOnesServed) {
    int named = 0;
    for (bool app : {false, true}) {
        for (int idx = 0; idx < 64; ++idx) {
            const char *name = SdCard::command_name(static_cast<std::uint8_t>(idx), app);
            SCOPED_TRACE(std::string(app ? "ACMD" : "CMD") + std::to_string(idx) + " " + (name ? name : "-"));
            sim::reset_machine();
            // A new card for each index, because commands such as CMD0 change the state that the
            // next one would meet.
            make(CardKind::Sdhc, 1 << 20, false);
            ASSERT_EQ(h.bring_up(CardKind::Sdhc), 0x00);
            auto i = static_cast<std::uint8_t>(idx);
            std::uint8_t r1 = app ? h.acmd(i, 0) : h.cmd(i, 0);
            // Just the illegal-command bit is compared, since a zero argument may earn a named
            // command other error bits. Silence reads 0xFF, which has this bit set, so a named
            // command without an answer fails too.
            EXPECT_EQ(r1 & 0x04, name ? 0 : 0x04);
            named += name != nullptr;
        }
    }
    EXPECT_EQ(named, 18);
    EXPECT_STREQ(SdCard::command_name(17, false), "READ_SINGLE_BLOCK");
    EXPECT_STREQ(SdCard::command_name(41, true), "SD_SEND_OP_COND");
    EXPECT_EQ(SdCard::command_name(41, false), nullptr);
}

// sectors is what the card reports, which may be less than the image holds, because capacity is
// rounded down to whole C_SIZE units.
struct SizeCase {
    CardKind kind;
    std::uint64_t bytes;
    std::uint64_t sectors;
    int read_bl_len;
};

TEST_F(SdCardModel, RegistersFollowTheImageSize) {
    // In a CSD 1.0, at most 4096 units with READ_BL_LEN 9 reach 1 GiB, hence 10 for 2 GiB and 11
    // for 4 GiB. For 10,000,000 bytes, units of 2 KiB would need more than 4096, so units of 4 KiB
    // are used: 2441 fit whole, and 2441 * 8 = 19528 sectors.
    const SizeCase cases[] = {
        {CardKind::Sdhc, 512 << 10, 1024, 9},
        {CardKind::Sdhc, (64ull << 20) + 1000, 131072, 9},
        {CardKind::Sdhc, 32ull << 30, 67108864, 9},
        {CardKind::Sdhc, (32ull << 30) + (512 << 10), 67109888, 9},  // C_SIZE above 16 bits
        {CardKind::Sdsc, 64ull << 20, 131072, 9},
        {CardKind::Sdsc, 1ull << 30, 2097152, 9},
        {CardKind::Sdsc, 2ull << 30, 4194304, 10},
        {CardKind::Sdsc, 5ull << 30, 8388608, 11},  // 4 GiB is the most a CSD 1.0 tells
        {CardKind::Sdv1, 10'000'000, 19528, 9},
        {CardKind::Sdv1, 2048, 4, 9},
        {CardKind::Mmc, 32ull << 20, 65536, 9},
        {CardKind::Mmc, (1ull << 30) + (3 << 20), 2103296, 10},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(sim::card_kind_name(c.kind)) + " " + std::to_string(c.bytes));
        make(c.kind, c.bytes, false);
        ASSERT_TRUE(card);
        EXPECT_EQ(card->sectors(), c.sectors);
        EXPECT_LE(card->capacity_bytes(), c.bytes);
        EXPECT_EQ(csd_sectors(card->csd()), c.sectors);
        EXPECT_EQ(card->csd()[5] & 15, c.read_bl_len);
        int structure = card->csd()[0] >> 6;
        EXPECT_EQ(structure, c.kind == CardKind::Sdhc ? 1 : c.kind == CardKind::Mmc ? 2 : 0);
        EXPECT_TRUE(crc7_ok(card->csd()));
        EXPECT_TRUE(crc7_ok(card->cid()));
    }
}

TEST_F(SdCardModel, TooSmallImagesAreRefused) {
    std::string p = sdtest::temp_image("small", 511 << 10);
    paths.push_back(p);
    std::string err;
    // 511 KiB is less than a single 512 KiB unit of CSD 2.0, so no C_SIZE can express it. The
    // standard-capacity card below counts in smaller units and opens the same file.
    EXPECT_FALSE(SdCard::open(p, CardKind::Sdhc, &err));
    EXPECT_NE(err.find("too small"), std::string::npos);
    EXPECT_TRUE(SdCard::open(p, CardKind::Sdsc, &err));
    EXPECT_FALSE(SdCard::open("/nonexistent/dir/card.img", CardKind::Sdsc, &err));
}

TEST_F(SdCardModel, CidAndSdStatusFields) {
    make(CardKind::Sdhc, 16 << 20, false);
    const auto &cid = card->cid();
    EXPECT_EQ(cid[0], 0x5A);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&cid[1]), 2), "KL");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&cid[3]), 5), "SIMHC");
    EXPECT_EQ(cid[8], 0x10);
    // The year is eight bits counted from 2000, split over the low half of byte 13 and the high
    // half of byte 14; the low half of byte 14 is the month.
    EXPECT_EQ(((cid[13] & 0x0F) << 4) | (cid[14] >> 4), 24);  // year 2024
    EXPECT_EQ(cid[14] & 0x0F, 6);
    EXPECT_EQ(card->sd_status()[10] >> 4, 6);  // 512 KB AU up to 64 MB

    // The upper half of SD status byte 10 is the allocation unit code, where one step up doubles
    // the unit here: 6 is 512 KB, 7 is 1 MB, 9 is 4 MB.
    const std::pair<std::uint64_t, int> au[] = {
        {64ull << 20, 6}, {200ull << 20, 7}, {512ull << 20, 8}, {4ull << 30, 9}};
    for (auto &a : au) {
        make(CardKind::Sdhc, a.first, false);
        EXPECT_EQ(card->sd_status()[10] >> 4, a.second) << a.first;
    }
}

TEST_F(SdCardModel, RegisterBlocksOnTheBus) {
    make(CardKind::Sdhc, 8 << 20, false);
    ASSERT_EQ(h.bring_up(CardKind::Sdhc), 0);
    std::uint8_t buf[64];
    std::uint16_t crc;
    ASSERT_EQ(h.cmd(9, 0), 0);
    h.deselect();  // a gap with CS high does not lose the block
    h.select();
    ASSERT_TRUE(h.block(buf, 16, &crc));
    EXPECT_EQ(0, std::memcmp(buf, card->csd().data(), 16));
    EXPECT_EQ(crc, sim::sd_crc16(buf, 16));
    ASSERT_EQ(h.cmd(10, 0), 0);
    ASSERT_TRUE(h.block(buf, 16));
    EXPECT_EQ(0, std::memcmp(buf, card->cid().data(), 16));
    ASSERT_EQ(h.acmd(13, 0), 0);
    // Has to be read here: token() takes the first byte other than 0xFF as the token, so this 0x00
    // would make block() fail.
    EXPECT_EQ(h.x(0xFF), 0x00);  // second byte of R2
    ASSERT_TRUE(h.block(buf, 64));
    EXPECT_EQ(0, std::memcmp(buf, card->sd_status().data(), 64));
    EXPECT_EQ(card->counters().cmd[9], 1u);
    EXPECT_EQ(card->counters().acmd[13], 1u);
}

TEST_F(SdCardModel, SingleBlockReadAfterTheAccessTime) {
    make(CardKind::Sdhc, 4 << 20);
    ASSERT_EQ(h.bring_up(CardKind::Sdhc), 0);
    ASSERT_EQ(h.cmd(17, 5), 0);
    sim::Nanos t0 = sim::now();
    std::uint8_t buf[512];
    std::uint16_t crc;
    ASSERT_TRUE(h.block(buf, 512, &crc));
    EXPECT_GE(sim::now() - t0, sim::SdTiming::kReadLatencyNs);
    EXPECT_EQ(crc, sim::sd_crc16(buf, 512));
    auto want = sdtest::read_file(paths.back(), 5 * 512, 512);
    EXPECT_EQ(0, std::memcmp(buf, want.data(), 512));
    EXPECT_EQ(card->counters().sectors_read, 1u);
    EXPECT_EQ(h.x(0xFF), 0xFF);  // nothing more
}

TEST_F(SdCardModel, AddressesAreCheckedPerKind) {
    make(CardKind::Sdsc, 1 << 20);
    ASSERT_EQ(h.bring_up(CardKind::Sdsc), 0);
    // A standard-capacity card takes byte addresses and a high-capacity one sector numbers. 1 MiB
    // has 2048 sectors, so the last good argument is 1048064 for the first and 2047 for the
    // second. 0x20 is the address error, 0x40 the parameter error.
    EXPECT_EQ(h.cmd(17, 100), 0x20);              // misaligned byte address
    EXPECT_EQ(h.cmd(17, 1 << 20), 0x40);          // at the end
    EXPECT_EQ(h.cmd(24, (1 << 20) - 512), 0x00);  // the last sector
    h.cmd(0, 0);
    make(CardKind::Sdhc, 1 << 20);
    ASSERT_EQ(h.bring_up(CardKind::Sdhc), 0);
    EXPECT_EQ(h.cmd(17, 2048), 0x40);
    EXPECT_EQ(h.cmd(18, 0xFFFFFFFF), 0x40);
    EXPECT_EQ(h.cmd(24, 2047), 0x00);
}

struct BlockLenCase {
    CardKind kind;
    std::uint32_t len;
    std::uint8_t r1;
    std::uint32_t read_len;  // what CMD17 then sends
};

// CMD16 per kind on images large enough for READ_BL_LEN 10 (1024-byte physical blocks): SD cards
// refuse more than 512 with the parameter-error bit whatever READ_BL_LEN says, a high-capacity
// one keeps 512 for reads, a standard-capacity one reads partial blocks; an MMC takes up to 1024.
// A refused length leaves the one before.
TEST_F(SdCardModel, BlockLengthPerKind) {
    // Past 1 GiB, so that READ_BL_LEN becomes 10. The pattern fills just the first 4096 sectors,
    // which takes in sector 50 used below.
    const std::uint64_t big = (1ull << 30) + (64 << 20);
    const BlockLenCase cases[] = {
        {CardKind::Sdhc, 512, 0x00, 512},  {CardKind::Sdhc, 1, 0x00, 512},    {CardKind::Sdhc, 513, 0x40, 512},
        {CardKind::Sdhc, 1024, 0x40, 512}, {CardKind::Sdhc, 0, 0x40, 512},    {CardKind::Sdsc, 512, 0x00, 512},
        {CardKind::Sdsc, 100, 0x00, 100},  {CardKind::Sdsc, 1024, 0x40, 512}, {CardKind::Sdsc, 0, 0x40, 512},
        {CardKind::Sdv1, 1, 0x00, 1},      {CardKind::Sdv1, 2048, 0x40, 512}, {CardKind::Mmc, 1024, 0x00, 1024},
        {CardKind::Mmc, 256, 0x00, 256},   {CardKind::Mmc, 2048, 0x40, 512},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(sim::card_kind_name(c.kind)) + " CMD16 " + std::to_string(c.len));
        sim::reset_machine();
        make(c.kind, big);
        ASSERT_EQ(h.bring_up(c.kind), 0);
        EXPECT_EQ(h.cmd(16, c.len), c.r1);
        // Sector 50: its byte address is a multiple of every length above.
        std::uint32_t arg = c.kind == CardKind::Sdhc ? 50 : 50 * 512;
        ASSERT_EQ(h.cmd(17, arg), 0x00);
        std::vector<std::uint8_t> buf(c.read_len);
        std::uint16_t crc = 0;
        ASSERT_TRUE(h.block(buf.data(), buf.size(), &crc));
        EXPECT_EQ(crc, sim::sd_crc16(buf.data(), buf.size()));
        EXPECT_EQ(buf, sdtest::read_file(paths.back(), 50 * 512, c.read_len));
        EXPECT_EQ(h.x(0xFF), 0xFF);  // and not a byte more
        // Writes go in 512-byte blocks only.
        EXPECT_EQ(h.cmd(24, arg), c.read_len == 512 ? 0x00 : 0x40);
        h.cmd(0, 0);
    }
}

// A partial block lies inside one physical block: within the first 1024 bytes, not across them.
TEST_F(SdCardModel, PartialBlocksStayInsideAPhysicalBlock) {
    make(CardKind::Sdsc, (1ull << 30) + (64 << 20));
    ASSERT_EQ(h.bring_up(CardKind::Sdsc), 0);
    ASSERT_EQ(h.cmd(16, 100), 0x00);
    EXPECT_EQ(h.cmd(17, 900), 0x00);
    std::uint8_t buf[100];
    ASSERT_TRUE(h.block(buf, 100));
    EXPECT_EQ(0, std::memcmp(buf, sdtest::read_file(paths.back(), 900, 100).data(), 100));
    EXPECT_EQ(h.cmd(17, 1000), 0x20);  // 1000..1099 spans 1024
    EXPECT_EQ(h.cmd(17, 950), 0x20);   // not a multiple of the length
}

TEST_F(SdCardModel, MultipleReadStopsWithCmd12AndRunsIntoTheEnd) {
    make(CardKind::Sdhc, 1 << 20);
    ASSERT_EQ(h.bring_up(CardKind::Sdhc), 0);
    ASSERT_EQ(h.cmd(18, 2045), 0);
    std::uint8_t buf[512];
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(h.block(buf, 512)) << i;
        auto want = sdtest::read_file(paths.back(), (2045ull + i) * 512, 512);
        EXPECT_EQ(0, std::memcmp(buf, want.data(), 512));
    }
    EXPECT_EQ(h.token(), 0x08);  // past the end
    h.select();
    // cmd() would take the stuff byte for R1 whenever its bit 7 is clear, so the frame is sent and
    // polled by hand.
    h.frame(12, 0);
    h.x(0xFF);  // stuff byte
    EXPECT_EQ(h.x(0xFF), 0x00);
    EXPECT_EQ(card->counters().sectors_read, 3u);

    // CMD12 in the middle of a block: the stuff byte is the next data byte.
    ASSERT_EQ(h.cmd(18, 0), 0);
    ASSERT_EQ(h.token(), 0xFE);
    h.x(0xFF);
    h.x(0xFF);
    auto want = sdtest::read_file(paths.back(), 0, 512);
    h.frame(12, 0);
    // Two data bytes were read and the six of the frame clocked out six more, so the stuff byte is
    // data byte 8. In this pattern it is 8 * 13 = 104, or 0x68.
    EXPECT_EQ(h.x(0xFF), want[8]);
    EXPECT_EQ(h.x(0xFF), 0x00);
    EXPECT_GT(h.wait_not_busy(), 0);
    EXPECT_EQ(h.cmd(13, 0), 0x00);
}

TEST_F(SdCardModel, SingleAndMultipleWritesReachTheImage) {
    make(CardKind::Sdv1, 1 << 20, false);
    ASSERT_EQ(h.bring_up(CardKind::Sdv1), 0);
    ASSERT_EQ(h.cmd(16, 512), 0);
    std::uint8_t data[3][512];
    for (int b = 0; b < 3; ++b) {
        for (int i = 0; i < 512; ++i) {
            data[b][i] = static_cast<std::uint8_t>(b * 31 + i);
        }
    }
    ASSERT_EQ(h.cmd(24, 7 * 512), 0);
    // A gap byte, the start token 0xFE, the data, and then two bytes in the place of the CRC,
    // which the card takes without checking them here.
    h.x(0xFF);
    h.x(0xFE);
    for (int i = 0; i < 512; ++i) {
        h.x(data[0][i]);
    }
    h.x(0xFF);
    h.x(0xFF);
    EXPECT_EQ(h.x(0xFF) & 0x1F, 0x05);
    sim::Nanos t0 = sim::now();
    EXPECT_EQ(h.x(0xFF), 0x00);
    h.deselect();  // programming goes on with CS high
    h.x(0xFF);
    h.select();
    h.wait_not_busy();
    // x() spends the byte's time after the exchange, so t0 lies 667 ns later than the card's
    // answer. The 2 us of slack take that in; the upper 5 us leave room for the byte in which busy
    // ends.
    EXPECT_GE(sim::now() - t0, sim::SdTiming::kWriteBusyNs - 2 * sim::kUs);
    EXPECT_LT(sim::now() - t0, sim::SdTiming::kWriteBusyNs + 5 * sim::kUs);
    EXPECT_EQ(sdtest::read_file(paths.back(), 7 * 512, 512), std::vector<std::uint8_t>(data[0], data[0] + 512));

    ASSERT_EQ(h.cmd(25, 100 * 512), 0);
    for (int b = 1; b < 3; ++b) {
        // Before the first block this reads one 0xFF and serves as the gap after R1; before the
        // second it waits for the programming to end, as a token sent while busy would be ignored.
        h.wait_not_busy();
        h.x(0xFC);
        for (int i = 0; i < 512; ++i) {
            h.x(data[b][i]);
        }
        h.x(0xFF);
        h.x(0xFF);
        EXPECT_EQ(h.x(0xFF), 0x05);
    }
    h.wait_not_busy();
    h.x(0xFD);
    EXPECT_EQ(h.x(0xFF), 0x00);  // busy within a byte
    h.wait_not_busy();
    EXPECT_EQ(sdtest::read_file(paths.back(), 100 * 512, 512), std::vector<std::uint8_t>(data[1], data[1] + 512));
    EXPECT_EQ(sdtest::read_file(paths.back(), 101 * 512, 512), std::vector<std::uint8_t>(data[2], data[2] + 512));
    EXPECT_EQ(card->counters().sectors_written, 3u);

    // The record: CMD25, 0xFC, response, 0xFC, response, 0xFD.
    std::vector<int> seq;
    // The list restarts at a CMD25 and takes tokens just from there on, so the earlier CMD24 write
    // is left out.
    for (const auto &r : card->records()) {
        if (r.kind == sim::SdBusRecord::Kind::Command && r.cmd == 25) {
            seq.clear();
            seq.push_back(25);
        } else if (!seq.empty() && r.kind != sim::SdBusRecord::Kind::Command) {
            seq.push_back(r.token);
        }
    }
    EXPECT_EQ(seq, (std::vector<int>{25, 0xFC, 0x05, 0xFC, 0x05, 0xFD}));
}

// Writes 512 bytes of fill to the block at arg, whose unit depends on the card kind, and returns
// the data response unmasked. 0xEE marks a refused command and is unlike the responses the tests
// expect. The wait for busy to end has a limit, 100000 bytes or about 67 ms, so a stuck card
// cannot hold the test.
std::uint8_t write_block(Host &h, std::uint32_t arg, std::uint8_t fill) {
    if (h.cmd(24, arg) != 0) {
        return 0xEE;
    }
    h.x(0xFF);
    h.x(0xFE);
    for (int i = 0; i < 512; ++i) {
        h.x(fill);
    }
    h.x(0xFF);
    h.x(0xFF);
    std::uint8_t r = h.x(0xFF);
    h.wait_not_busy(100000);
    return r;
}

TEST_F(SdCardModel, Faults) {
    make(CardKind::Sdhc, 1 << 20, false);
    ASSERT_EQ(h.bring_up(CardKind::Sdhc), 0);

    card->refuse_writes(1, 0x0B);
    EXPECT_EQ(write_block(h, 3, 0x11), 0x0B);
    EXPECT_EQ(sdtest::read_file(paths.back(), 3 * 512, 1)[0], 0x00);
    EXPECT_EQ(write_block(h, 3, 0x11), 0x05);

    card->fail_reads(1, 0x04);
    ASSERT_EQ(h.cmd(17, 0), 0);
    // The command itself is accepted with R1 0x00; the fault comes where the start token 0xFE
    // would be.
    EXPECT_EQ(h.token(), 0x04);

    card->set_stuck_busy(true);
    EXPECT_EQ(h.x(0xFF), 0x00);
    EXPECT_EQ(h.cmd(13, 0), 0x00);  // the busy level reads as a byte with bit 7 clear
    card->set_stuck_busy(false);

    card->set_no_answer(true);
    EXPECT_EQ(h.cmd(13, 0), 0xFF);
    card->set_no_answer(false);
    EXPECT_EQ(h.cmd(13, 0), 0x00);

    card->set_r7_echo(0xAB);
    h.cmd(0, 0);
    ASSERT_EQ(h.cmd(8, 0x1AA), 0x01);
    h.x(0xFF);
    h.x(0xFF);
    h.x(0xFF);
    EXPECT_EQ(h.x(0xFF), 0xAB);
}

TEST_F(SdCardModel, PowerCutAfterTheNthSectorWrite) {
    for (std::uint64_t n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        sim::reset_machine();
        make(CardKind::Sdhc, 1 << 20, false);
        ASSERT_EQ(h.bring_up(CardKind::Sdhc), 0);
        card->cut_power_after_writes(n);
        int accepted = 0;
        for (std::uint32_t s = 0; s < 5; ++s) {
            if (write_block(h, s, static_cast<std::uint8_t>(0x40 + s)) == 0x05) {
                ++accepted;
            }
        }
        // With n = 2, sectors 0 and 1 reach the image but just sector 0 is answered with 0x05, so
        // one is accepted. Later writes meet a silent card and give 0xEE from write_block().
        EXPECT_EQ(accepted, static_cast<int>(n) - 1);  // the last one never got its answer
        EXPECT_TRUE(card->power_cut());
        for (std::uint32_t s = 0; s < 5; ++s) {
            std::uint8_t want = s < n ? static_cast<std::uint8_t>(0x40 + s) : 0;
            EXPECT_EQ(sdtest::read_file(paths.back(), s * 512 + 100, 1)[0], want) << s;
        }
        EXPECT_EQ(h.cmd(13, 0), 0xFF);
        card->power_cycle();
        EXPECT_EQ(h.bring_up(CardKind::Sdhc), 0);
    }
}

TEST_F(SdCardModel, ChipSelectHighKeepsThePlace) {
    make(CardKind::Sdhc, 1 << 20);
    ASSERT_EQ(h.bring_up(CardKind::Sdhc), 0);
    h.select();
    h.frame(58, 0);
    // Deselected between the last byte of the command and its answer. The fill byte and R1 still
    // come in order afterwards, and a second gap between R1 and the OCR loses nothing either.
    h.deselect();
    h.x(0xFF);  // clocks with CS high are not seen as response bytes
    h.select();
    EXPECT_EQ(h.x(0xFF), 0xFF);  // N_CR
    EXPECT_EQ(h.x(0xFF), 0x00);
    h.deselect();
    h.select();
    EXPECT_EQ(h.x(0xFF), 0xC0);
}

bool fd_open_on(const std::string &path) {
    DIR *d = opendir("/proc/self/fd");
    bool found = false;
    while (dirent *e = readdir(d)) {
        char link[512];
        std::string p = std::string("/proc/self/fd/") + e->d_name;
        // readlink() adds no ending zero, hence one byte kept free for it. The entries . and ..
        // are not links, give -1 and are passed over.
        ssize_t n = readlink(p.c_str(), link, sizeof link - 1);
        if (n > 0) {
            link[n] = 0;
            if (path == link) {
                found = true;
            }
        }
    }
    closedir(d);
    return found;
}

TEST_F(SdCardModel, SocketReleasesTheImageWhileOut) {
    make(CardKind::Sdhc, 4 << 20);
    std::string err;
    ASSERT_TRUE(card->attach_to_socket(sim::card_socket(), true, &err)) << err;
    EXPECT_TRUE(sim::gpio_read(sim::Port::D, 5));
    EXPECT_TRUE(fd_open_on(paths.back()));
    card->remove();
    EXPECT_FALSE(sim::gpio_read(sim::Port::D, 5));
    // With its descriptor closed, the image can be replaced or resized by others while the card is
    // out, and insert() opens it anew.
    EXPECT_FALSE(fd_open_on(paths.back()));
    h.power_clocks();
    EXPECT_EQ(h.cmd(0, 0), 0xFF);  // empty socket: MISO high
    // The image grows while out; the registers follow on insertion.
    ASSERT_EQ(truncate(paths.back().c_str(), 8 << 20), 0);
    ASSERT_TRUE(card->insert(&err)) << err;
    EXPECT_EQ(card->sectors(), 16384u);
    EXPECT_TRUE(sim::gpio_read(sim::Port::D, 5));
    EXPECT_EQ(h.bring_up(CardKind::Sdhc), 0);
    // A vanished image keeps the socket empty.
    card->remove();
    ::unlink(paths.back().c_str());
    EXPECT_FALSE(card->insert(&err));
    EXPECT_FALSE(sim::gpio_read(sim::Port::D, 5));
    card->detach_from_socket();
}

TEST_F(SdCardModel, SparseSixtyFourGigabyteImage) {
    SdCard *c = make(CardKind::Sdhc, 64ull << 30, false);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->sectors(), 134217728u);
    EXPECT_EQ(csd_sectors(c->csd()), 134217728u);
    // C_SIZE is 134217728 / 1024 - 1 = 0x1FFFF, whose 17th bit lies in byte 7.
    EXPECT_GT(c->csd()[7] & 0x3F, 0);  // C_SIZE needs more than 16 bits
    ASSERT_EQ(h.bring_up(CardKind::Sdhc), 0);
    std::uint32_t last = 134217727;
    // Its byte offset is far beyond 32 bits, so a 32-bit product of sector and 512 would land
    // elsewhere in the image.
    EXPECT_EQ(write_block(h, last, 0x5C), 0x05);
    ASSERT_EQ(h.cmd(17, last), 0);
    std::uint8_t buf[512];
    ASSERT_TRUE(h.block(buf, 512));
    EXPECT_EQ(buf[511], 0x5C);
    EXPECT_EQ(h.cmd(17, last + 1), 0x40);
    struct stat sb;
    ASSERT_EQ(stat(paths.back().c_str(), &sb), 0);
    EXPECT_LT(sb.st_blocks * 512, 1 << 20);  // still sparse
}

TEST_F(SdCardModel, CountersAndDescription) {
    make(CardKind::Mmc, 1 << 20);
    ASSERT_EQ(h.bring_up(CardKind::Mmc), 0);
    const auto &cnt = card->counters();
    EXPECT_EQ(cnt.cmd[0], 1u);
    EXPECT_GE(cnt.cmd[1], 2u);
    EXPECT_GT(cnt.bus_bytes, cnt.selected_bytes);
    // 0x04 comes without the idle bit because the card is ready. It is the one illegal command so
    // far, since bring_up() starts an MMC without CMD8 or CMD55.
    EXPECT_EQ(h.cmd(55, 0), 0x04);
    EXPECT_EQ(card->counters().illegal_commands, 1u);
    std::string d = card->describe();
    EXPECT_NE(d.find("mmc"), std::string::npos);
    EXPECT_NE(d.find("read latency 100 us"), std::string::npos);
}

// response and reg are counted in fill bytes, the four times in nanoseconds of virtual time.
struct ProfileCase {
    sim::CardTiming profile;
    CardKind kind;
    int response, reg;
    sim::Nanos read, write, stop, init;
};

TEST(SdTimingProfile, FiguresPerProfileAndKind) {
    using sim::kMs;
    using sim::kUs;
    const ProfileCase cases[] = {
        {sim::CardTiming::Typical, CardKind::Sdhc, 1, 1, 100 * kUs, 500 * kUs, 50 * kUs, 40 * kMs},
        {sim::CardTiming::Typical, CardKind::Mmc, 1, 1, 100 * kUs, 500 * kUs, 50 * kUs, 40 * kMs},
        {sim::CardTiming::Fast, CardKind::Sdsc, 1, 0, 20 * kUs, 100 * kUs, 10 * kUs, 10 * kMs},
        {sim::CardTiming::Slow, CardKind::Sdhc, 8, 8, 100 * kMs, 250 * kMs, 250 * kMs, 900 * kMs},
        {sim::CardTiming::Slow, CardKind::Sdsc, 8, 8, 100 * kMs, 250 * kMs, 250 * kMs, 900 * kMs},
        {sim::CardTiming::Slow, CardKind::Sdv1, 8, 8, 100 * kMs, 250 * kMs, 250 * kMs, 900 * kMs},
        {sim::CardTiming::Slow, CardKind::Mmc, 8, 8, 15 * kMs, 240 * kMs, 240 * kMs, 900 * kMs},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(sim::card_timing_name(c.profile)) + " " + sim::card_kind_name(c.kind));
        sim::SdTiming t = sim::SdTiming::of(c.profile, c.kind);
        EXPECT_EQ(t.profile, c.profile);
        EXPECT_EQ(t.response_delay, c.response);
        EXPECT_EQ(t.register_delay, c.reg);
        EXPECT_EQ(t.read_latency, c.read);
        EXPECT_EQ(t.write_busy, c.write);
        EXPECT_EQ(t.stop_busy, c.stop);
        EXPECT_EQ(t.init_time, c.init);
    }
    sim::CardTiming p;
    for (const char *name : {"fast", "typical", "slow"}) {
        ASSERT_TRUE(sim::parse_card_timing(name, &p));
        EXPECT_STREQ(sim::card_timing_name(p), name);
    }
    EXPECT_FALSE(sim::parse_card_timing("Slow", &p));
    EXPECT_FALSE(sim::parse_card_timing("", &p));
}

TEST_F(SdCardModel, SlowCardAnswersAtTheBoundsOfTheStandard) {
    for (CardKind kind : {CardKind::Sdhc, CardKind::Sdsc, CardKind::Sdv1, CardKind::Mmc}) {
        SCOPED_TRACE(sim::card_kind_name(kind));
        sim::reset_machine();
        make(kind, 1 << 20);
        card->set_timing(sim::CardTiming::Slow);
        sim::Nanos t0 = sim::now();
        ASSERT_EQ(h.bring_up(kind), 0);
        EXPECT_GE(sim::now() - t0, 900 * sim::kMs);
        EXPECT_LT(sim::now() - t0, 1000 * sim::kMs);
        // R1 after exactly 8 fill bytes.
        h.select();
        h.frame(13, 0);
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(h.x(0xFF), 0xFF) << i;
        }
        EXPECT_EQ(h.x(0xFF), 0x00);
        h.x(0xFF);
        // The CSD token after 8 more.
        ASSERT_EQ(h.cmd(9, 0), 0);
        int fill = 0;
        // The loop's last read takes the 0xFE token itself, uncounted. What is left of the block
        // is 16 data and 2 CRC bytes, the 18 read next.
        while (h.x(0xFF) == 0xFF && fill < 100) {
            ++fill;
        }
        EXPECT_EQ(fill, 8);
        for (int i = 0; i < 18; ++i) {
            h.x(0xFF);
        }
        // The read token after the kind's access time.
        std::uint32_t arg = kind == CardKind::Sdhc ? 2 : 2 * 512;
        t0 = sim::now();
        ASSERT_EQ(h.cmd(17, arg), 0);
        // The default limit of token(), 100000 bytes, covers about 67 ms, less than the 100 ms an
        // SD card takes here, so it is raised to ten times that.
        ASSERT_EQ(h.token(1000000), 0xFE);
        EXPECT_GE(sim::now() - t0, card->timing().read_latency);
        // t0 is taken before the command, whose frame, eight fill bytes and R1 make 15 bytes or 10
        // us; the 20 us allow for them.
        EXPECT_LT(sim::now() - t0, card->timing().read_latency + 20 * sim::kUs);
        EXPECT_EQ(h.x(0xFF), 2);  // the sector's number
    }
}

TEST_F(SdCardModel, WhileBusyMisoIsLowAndNothingIsTaken) {
    make(CardKind::Sdsc, 1 << 20, false);
    ASSERT_EQ(h.bring_up(CardKind::Sdsc), 0);
    ASSERT_EQ(h.cmd(24, 0), 0);
    h.x(0xFF);
    h.x(0xFE);
    for (int i = 0; i < 512; ++i) {
        h.x(0x11);
    }
    h.x(0xFF);
    h.x(0xFF);
    ASSERT_EQ(h.x(0xFF) & 0x1F, 0x05);
    std::size_t records = card->records().size();
    // A command frame sent into the busy time: every byte reads 0x00 and the card ignores it.
    h.frame(13, 0);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(h.x(0xFF), 0x00);
    }
    // The two frames and the polls come to 22 bytes, about 15 us, well inside the typical 500 us
    // of write busy.
    h.frame(0, 0);  // not even a reset
    EXPECT_EQ(h.x(0xFF), 0x00);
    EXPECT_EQ(card->records().size(), records);
    EXPECT_EQ(card->counters().cmd[13], 0u);
    h.wait_not_busy();
    EXPECT_TRUE(card->initialised());
    EXPECT_EQ(h.cmd(13, 0), 0x00);
    EXPECT_EQ(card->counters().cmd[13], 1u);
}

TEST_F(SdCardModel, ImageLargerThanTheCardIsNoted) {
    make(CardKind::Sdhc, (1 << 20) + 1000);
    // A high-capacity card reports whole 512 KiB units: 1049576 bytes hold two, 1048576 bytes, and
    // 1000 are left over.
    EXPECT_EQ(card->size_note(), "card image " + paths.back() +
                                     " is 1049576 bytes, but a sdhc card of it reports 1048576 bytes: the last 1000 "
                                     "bytes are not reachable\n");
    make(CardKind::Sdsc, 3 << 20);  // 3 MiB: C_SIZE 767 of 4 KiB units, all of it
    EXPECT_EQ(card->size_note(), "");
    make(CardKind::Sdhc, 1 << 20);
    EXPECT_EQ(card->size_note(), "");
    EXPECT_NE(card->describe().find("card timing: typical, response 1 byte(s), register 1 byte(s)"), std::string::npos);
    card->set_timing(sim::CardTiming::Slow);
    EXPECT_NE(card->describe().find("card timing: slow, response 8 byte(s), register 8 byte(s), read latency "
                                    "100000 us, write busy 250000 us/block"),
              std::string::npos);
}

}  // namespace
