// SD1 against the card model: identification per kind, addressing, the command and token
// sequences of reads and writes, faults, and time-outs in virtual time.
#include <algorithm>
#include <cstring>
#include <random>

#include "sd_fixture.h"

using sdt::SdDriver;
using sim::CardKind;

namespace {

struct TypeCase {
    CardKind kind;
    std::uint8_t type;
};

TEST_F(SdDriver, IdentifiesEachKind) {
    const TypeCase cases[] = {
        {CardKind::Sdhc, 0x06}, {CardKind::Sdsc, 0x02}, {CardKind::Sdv1, 0x01}, {CardKind::Mmc, 0x08}};
    for (const auto &c : cases) {
        SCOPED_TRACE(sim::card_kind_name(c.kind));
        SD1_Deinit(nullptr);
        insert(c.kind, 4 << 20);
        EXPECT_EQ(SD1_disk_status(0), STA_NOINIT);
        EXPECT_EQ(SD1_disk_initialize(0), 0);
        EXPECT_EQ(SD1_disk_status(0), 0);
        // 0xEE is none of the expected codes, so a call that returned RES_OK without storing a
        // type would be noticed.
        std::uint8_t type = 0xEE;
        EXPECT_EQ(SD1_disk_ioctl(0, MMC_GET_TYPE, &type), RES_OK);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(SM2_GetClockHz(), 12000000u);
        EXPECT_TRUE(card->initialised());
    }
}

TEST_F(SdDriver, StartUpFramesOnTheBus) {
    insert(CardKind::Sdhc, 4 << 20);
    ASSERT_EQ(SD1_disk_initialize(0), 0);
    const auto &rec = card->records();
    ASSERT_GE(rec.size(), 6u);
    // The raw start-up CMD0, then the one of the identification: both 40 00 00 00 00 95.
    const std::array<std::uint8_t, 6> cmd0 = {0x40, 0, 0, 0, 0, 0x95};
    // A frame is 0x40 plus the command number, four argument bytes with the highest first, and the
    // CRC byte. CMD8 is 0x48 with argument 0x1AA. CMD0 and CMD8 need a true CRC because the card
    // checks it for them; CMD55 and CMD17 end in 0x01, the bare end bit.
    const std::array<std::uint8_t, 6> cmd8 = {0x48, 0, 0, 0x01, 0xAA, 0x87};
    const std::array<std::uint8_t, 6> cmd55 = {0x77, 0, 0, 0, 0, 0x01};
    EXPECT_EQ(rec[0].frame, cmd0);
    EXPECT_EQ(rec[1].frame, cmd0);
    EXPECT_EQ(rec[2].frame, cmd8);
    EXPECT_EQ(rec[3].frame, cmd55);  // each ACMD41 is preceded by CMD55
    EXPECT_EQ(rec[4].cmd, 41);
    EXPECT_TRUE(rec[4].app);
    EXPECT_EQ(rec[4].arg, 0x40000000u);
    // The identification ends with CMD58; the driver then reads the CSD for the card's size.
    ASSERT_GE(rec.size(), 2u);
    EXPECT_EQ(rec[rec.size() - 2].cmd, 58);
    EXPECT_EQ(rec.back().cmd, 9);
    // The card stayed idle for its initialisation time and was polled meanwhile.
    EXPECT_GT(card->counters().acmd[41], 10u);
    // One poll is a CMD55 and ACMD41 pair, so the two counts stay equal however long the card
    // takes.
    EXPECT_EQ(card->counters().cmd[55], card->counters().acmd[41]);

    card->clear_records();
    std::uint8_t buf[512];
    SD1_Deinit(nullptr);
    insert(CardKind::Sdsc, 4 << 20);
    ASSERT_EQ(SD1_disk_initialize(0), 0);
    card->clear_records();
    ASSERT_EQ(SD1_disk_read(0, buf, 1, 1), RES_OK);
    // This kind takes byte addresses: sector 1 is 0x200, hence 00 00 02 00. 0x51 is 0x40 + 17.
    const std::array<std::uint8_t, 6> cmd17 = {0x51, 0, 0, 0x02, 0x00, 0x01};
    ASSERT_EQ(card->records().size(), 2u);
    EXPECT_EQ(card->records()[0].frame, cmd17);
}

// The card echoes 0xAB for the check pattern 0xAA sent with CMD8. Identification stops there, yet
// SD1_disk_initialize returns 0 and the bus goes to full speed. The type of 0 is what tells that
// no usable card was recognised; reads and writes then fail with RES_ERROR.
TEST_F(SdDriver, WrongR7EchoLeavesTypeZeroButFast) {
    insert(CardKind::Sdhc, 4 << 20);
    card->set_r7_echo(0xAB);
    EXPECT_EQ(SD1_disk_initialize(0), 0);
    std::uint8_t type = 0xEE;
    EXPECT_EQ(SD1_disk_ioctl(0, MMC_GET_TYPE, &type), RES_OK);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(SM2_GetClockHz(), 12000000u);
    EXPECT_EQ(card->counters().acmd[41], 0u);  // nothing more after CMD8
    std::uint8_t buf[512];
    EXPECT_EQ(SD1_disk_read(0, buf, 0, 1), RES_ERROR);
    EXPECT_EQ(SD1_disk_write(0, buf, 0, 1), RES_ERROR);
}

struct AddrCase {
    CardKind kind;
    std::uint32_t arg_for_sector3;
};

// Sdhc cards are addressed by sector, the other kinds by byte: sector 3 is 3 * 512 = 0x600. A
// single read and a multiple write are both checked, as both must convert the address.
TEST_F(SdDriver, SectorOrByteAddressing) {
    const AddrCase cases[] = {
        {CardKind::Sdhc, 3}, {CardKind::Sdsc, 0x600}, {CardKind::Sdv1, 0x600}, {CardKind::Mmc, 0x600}};
    for (const auto &c : cases) {
        SCOPED_TRACE(sim::card_kind_name(c.kind));
        SD1_Deinit(nullptr);
        insert(c.kind, 1 << 20);
        ASSERT_EQ(SD1_disk_initialize(0), 0);
        card->clear_records();
        std::uint8_t buf[2 * 512];
        ASSERT_EQ(SD1_disk_read(0, buf, 3, 1), RES_OK);
        ASSERT_EQ(SD1_disk_write(0, buf, 3, 2), RES_OK);
        char r[32], w[32];
        std::snprintf(r, sizeof r, "CMD17(%X)", c.arg_for_sector3);
        std::snprintf(w, sizeof w, "CMD25(%X)", c.arg_for_sector3);
        auto t = trail();
        EXPECT_EQ(t.front(), r);
        // The write's command comes after the records of the read, so it is searched for and not
        // expected at a fixed place.
        EXPECT_NE(std::find(t.begin(), t.end(), std::string(w)), t.end());
        EXPECT_EQ(buf[0], 3);  // the image's sector 3 starts with its number
    }
}

// In the trail, CMDn carries its argument in hex, T is a token from the card, W a token sent to it
// and R its answer to a written block. One sector goes by CMD17; several go by CMD18, with one
// 0xFE token per block, and need CMD12 to end.
TEST_F(SdDriver, ReadSequences) {
    insert(CardKind::Sdhc, 1 << 20);
    ASSERT_EQ(SD1_disk_initialize(0), 0);
    std::vector<std::uint8_t> buf(8 * 512);

    card->clear_records();
    ASSERT_EQ(SD1_disk_read(0, buf.data(), 10, 1), RES_OK);
    EXPECT_EQ(trail(), (std::vector<std::string>{"CMD17(A)", "TFE"}));

    card->clear_records();
    ASSERT_EQ(SD1_disk_read(0, buf.data(), 10, 3), RES_OK);
    EXPECT_EQ(trail(), (std::vector<std::string>{"CMD18(A)", "TFE", "TFE", "TFE", "CMD12(0)"}));
    EXPECT_EQ(buf[512], 11);
    EXPECT_EQ(buf[1024], 12);

    // The first block fails: CMD12 still ends the transfer.
    card->clear_records();
    // The next block is answered with 0x04 in place of the data token 0xFE. The driver does not
    // wait for the two blocks that remain.
    card->fail_reads(1, 0x04);
    EXPECT_EQ(SD1_disk_read(0, buf.data(), 10, 3), RES_ERROR);
    EXPECT_EQ(trail(), (std::vector<std::string>{"CMD18(A)", "T04", "CMD12(0)"}));

    // A start beyond the card, or a range running into its end, is refused before any command.
    card->clear_records();
    // 1 MiB is 2048 sectors, 0 to 2047. Sector 2048 is the first one outside; 2046 with a count of
    // 3 starts inside and would end at 2048.
    EXPECT_EQ(SD1_disk_read(0, buf.data(), 2048, 2), RES_PARERR);
    EXPECT_EQ(SD1_disk_read(0, buf.data(), 2046, 3), RES_PARERR);
    EXPECT_EQ(trail(), (std::vector<std::string>{}));

    // The card's own refusals still fail the read.
    card->fail_reads(1, 0x08);
    // 2046 + 2 = 2048 just fits, so the command goes out and the failure comes from the card's
    // token.
    EXPECT_EQ(SD1_disk_read(0, buf.data(), 2046, 2), RES_ERROR);
    EXPECT_EQ(trail(), (std::vector<std::string>{"CMD18(7FE)", "T08", "CMD12(0)"}));
}

// A single block starts with token 0xFE, the blocks of a multiple write with 0xFC, and 0xFD ends
// the transfer where a multiple read uses CMD12. The card answers 0x05 for a block it accepted.
TEST_F(SdDriver, WriteSequences) {
    insert(CardKind::Sdhc, 1 << 20, false);
    ASSERT_EQ(SD1_disk_initialize(0), 0);
    std::vector<std::uint8_t> buf(4 * 512, 0x3C);

    card->clear_records();
    ASSERT_EQ(SD1_disk_write(0, buf.data(), 5, 1), RES_OK);
    EXPECT_EQ(trail(), (std::vector<std::string>{"CMD24(5)", "WFE", "R05"}));

    card->clear_records();
    ASSERT_EQ(SD1_disk_write(0, buf.data(), 6, 3), RES_OK);
    EXPECT_EQ(trail(), (std::vector<std::string>{"CMD25(6)", "WFC", "R05", "WFC", "R05", "WFC", "R05", "WFD"}));

    // A refused block fails the write; the stop token still goes out.
    for (std::uint8_t token : {0x0B, 0x0D}) {
        card->clear_records();
        // The card turns down one block with a CRC error (0x0B) or a write error (0x0D). The trail
        // has a single 0xFC, so the other two blocks are not sent after a refusal.
        card->refuse_writes(1, token);
        EXPECT_EQ(SD1_disk_write(0, buf.data(), 6, 3), RES_ERROR);
        char r[8];
        std::snprintf(r, sizeof r, "R%02X", token);
        EXPECT_EQ(trail(), (std::vector<std::string>{"CMD25(6)", "WFC", r, "WFD"}));
        card->refuse_writes(1, token);
        EXPECT_EQ(SD1_disk_write(0, buf.data(), 6, 1), RES_ERROR);
    }
    // One sector from the single write and three from the multiple one; refused blocks do not
    // count.
    EXPECT_EQ(card->counters().sectors_written, 4u);
}

// A count of 0 is checked before the state of the card, so it gives RES_PARERR with or without
// initialisation. RES_NOTRDY comes next and is given without a byte on the bus.
TEST_F(SdDriver, CountZeroAndNotInitialised) {
    insert(CardKind::Sdhc, 1 << 20);
    std::uint8_t buf[512];
    EXPECT_EQ(SD1_disk_read(0, buf, 0, 0), RES_PARERR);
    EXPECT_EQ(SD1_disk_write(0, buf, 0, 0), RES_PARERR);
    std::uint64_t bytes = card->counters().bus_bytes;
    EXPECT_EQ(SD1_disk_read(0, buf, 0, 1), RES_NOTRDY);
    EXPECT_EQ(SD1_disk_write(0, buf, 0, 1), RES_NOTRDY);
    EXPECT_EQ(card->counters().bus_bytes, bytes);
    ASSERT_EQ(SD1_disk_initialize(0), 0);
    EXPECT_EQ(SD1_disk_read(0, buf, 0, 0), RES_PARERR);
}

TEST_F(SdDriver, NoCardMeansNotInitialised) {
    sim::Nanos t0 = sim::now();
    EXPECT_EQ(SD1_Init(nullptr), ERR_FAULT);
    sim::Nanos took = sim::now() - t0;
    // The limit is 500 ms, counted in 10 ms ticks. A count that starts just before a tick loses
    // almost a whole one, so the wait may end up to 10 ms early; the upper limit leaves room for
    // the work around the wait.
    EXPECT_GT(took, 490 * sim::kMs);
    EXPECT_LT(took, 520 * sim::kMs);
    EXPECT_EQ(SD1_disk_initialize(0), STA_NOINIT);
    EXPECT_EQ(SD1_disk_status(0), STA_NOINIT);
}

TEST_F(SdDriver, StuckBusyTimesOutAfterHalfASecond) {
    insert(CardKind::Sdhc, 1 << 20);
    ASSERT_EQ(SD1_disk_initialize(0), 0);
    card->set_stuck_busy(true);
    sim::Nanos t0 = sim::now();
    EXPECT_EQ(SD1_WaitReady(), ERR_BUSY);
    sim::Nanos took = sim::now() - t0;
    EXPECT_GT(took, 490 * sim::kMs);
    EXPECT_LT(took, 502 * sim::kMs);

    t0 = sim::now();
    EXPECT_EQ(SD1_SendCmd(SD1_CMD17, 0), 0xFF);  // not sent: the ready wait failed
    EXPECT_GT(sim::now() - t0, 490 * sim::kMs);
    EXPECT_EQ(SD1_disk_ioctl(0, CTRL_SYNC, nullptr), RES_ERROR);
    std::uint8_t buf[512] = {};
    EXPECT_EQ(SD1_disk_write(0, buf, 0, 1), RES_ERROR);
    card->set_stuck_busy(false);
    // A time-out does not undo the initialisation: sync succeeds again once the card stops being
    // busy, with no new SD1_disk_initialize.
    EXPECT_EQ(SD1_disk_ioctl(0, CTRL_SYNC, nullptr), RES_OK);
}

TEST_F(SdDriver, SilentCardTimesOut) {
    insert(CardKind::Sdhc, 1 << 20);
    ASSERT_EQ(SD1_disk_initialize(0), 0);
    card->set_no_answer(true);
    sim::Nanos t0 = sim::now();
    // The ready wait passes, since the card is silent but not busy; the time spent is the wait for
    // the response, about 100 ms.
    EXPECT_EQ(SD1_SendCmd(SD1_CMD13, 0), 0xFF);
    sim::Nanos took = sim::now() - t0;
    EXPECT_GT(took, 90 * sim::kMs);
    EXPECT_LT(took, 102 * sim::kMs);

    std::uint8_t buf[512];
    std::memset(buf, 0x77, sizeof buf);
    t0 = sim::now();
    EXPECT_FALSE(SD1_ReceiveDataBlock(buf, 512));
    took = sim::now() - t0;
    // 512 fast polls (under a millisecond at 12 MHz) and then 50 ticks.
    EXPECT_GT(took, 490 * sim::kMs);
    EXPECT_LT(took, 503 * sim::kMs);
    EXPECT_EQ(buf[0], 0x77);  // nothing stored
}

TEST_F(SdDriver, InitialisationIsBoundedToOneSecond) {
    for (CardKind kind : {CardKind::Sdhc, CardKind::Sdv1, CardKind::Mmc}) {
        SCOPED_TRACE(sim::card_kind_name(kind));
        SD1_Deinit(nullptr);
        insert(kind, 1 << 20);
        // The card never reports that it is ready, so polling runs until the one-second limit.
        // Initialisation still returns 0, and the type of 0 shows the failure.
        card->set_never_ready(true);
        sim::Nanos t0 = sim::now();
        EXPECT_EQ(SD1_disk_initialize(0), 0);
        sim::Nanos took = sim::now() - t0;
        EXPECT_GT(took, 990 * sim::kMs);
        EXPECT_LT(took, 1100 * sim::kMs);
        std::uint8_t type = 0xEE;
        EXPECT_EQ(SD1_disk_ioctl(0, MMC_GET_TYPE, &type), RES_OK);
        EXPECT_EQ(type, 0);
        // CMD16 sets the block length and CMD58 reads the OCR; neither is sent to a card that
        // never became ready.
        EXPECT_EQ(card->counters().cmd[16], 0u);
        EXPECT_EQ(card->counters().cmd[58], 0u);
    }
}

TEST_F(SdDriver, DataIsByteIdentical) {
    for (CardKind kind : {CardKind::Sdhc, CardKind::Sdsc, CardKind::Sdv1, CardKind::Mmc}) {
        SCOPED_TRACE(sim::card_kind_name(kind));
        SD1_Deinit(nullptr);
        insert(kind, 2 << 20, false);
        ASSERT_EQ(SD1_disk_initialize(0), 0);
        std::mt19937 rng(static_cast<unsigned>(kind) + 1);
        std::vector<std::uint8_t> data(40 * 512);
        for (auto &b : data) {
            b = static_cast<std::uint8_t>(rng());
        }
        // Single and multiple writes at sizes that do not line up.
        const unsigned chunks[] = {1, 8, 3, 1, 2, 16, 9};
        // s counts the sectors written so far and gives both the place in data and the sector on
        // the card: the third chunk, after 1 + 8 sectors, starts at byte 9 * 512 and sector 109.
        // The chunks add up to 40.
        std::uint32_t s = 0;
        for (unsigned n : chunks) {
            ASSERT_EQ(SD1_disk_write(0, data.data() + s * 512, 100 + s, n), RES_OK) << s;
            s += n;
        }
        ASSERT_EQ(s, 40u);
        // The image file is compared directly, past the driver, because an error in writing and a
        // matching one in reading would cancel out in a read-back.
        EXPECT_EQ(sdtest::read_file(paths.back(), 100 * 512, data.size()), data);
        std::vector<std::uint8_t> back(data.size());
        for (std::uint32_t i = 0; i < 40; i += 8) {
            ASSERT_EQ(SD1_disk_read(0, back.data() + i * 512, 100 + i, 8), RES_OK);
        }
        EXPECT_EQ(back, data);
        ASSERT_EQ(SD1_disk_read(0, back.data(), 139, 1), RES_OK);
        EXPECT_EQ(0, std::memcmp(back.data(), data.data() + 39 * 512, 512));
    }
}

TEST_F(SdDriver, PowerCutLeavesExactlyTheFirstBlocks) {
    insert(CardKind::Sdhc, 1 << 20, false);
    ASSERT_EQ(SD1_disk_initialize(0), 0);
    std::vector<std::uint8_t> data(8 * 512, 0xA7);
    card->cut_power_after_writes(3);
    EXPECT_EQ(SD1_disk_write(0, data.data(), 20, 8), RES_ERROR);
    // Sectors 20 to 22 must hold the data and 23 to 27 must still be zero: blocks before the cut
    // are kept, later ones are not touched.
    auto img = sdtest::read_file(paths.back(), 20 * 512, 8 * 512);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(img[i * 512], i < 3 ? 0xA7 : 0x00) << i;
    }
    EXPECT_EQ(SD1_disk_read(0, data.data(), 20, 1), RES_ERROR);
    // Out and in again: a fresh card.
    card->remove();
    std::string err;
    ASSERT_TRUE(card->insert(&err)) << err;
    EXPECT_EQ(SD1_disk_initialize(0), 0);
    EXPECT_EQ(SD1_disk_read(0, data.data(), 22, 1), RES_OK);
    EXPECT_EQ(data[0], 0xA7);
}

}  // namespace

namespace {

struct RangeCase {
    CardKind kind;
    std::uint64_t bytes;
};

// Every kind, with a size where a wrapped byte address would land inside the card.
const RangeCase kRangeCases[] = {
    {CardKind::Sdhc, 4 << 20}, {CardKind::Sdsc, 4 << 20}, {CardKind::Sdv1, 4 << 20}, {CardKind::Mmc, 4 << 20}};

// Reads a whole file in pieces of up to 4096 bytes. A file that cannot be opened gives an empty
// vector.
std::vector<std::uint8_t> FileBytes(const std::string &path) {
    std::vector<std::uint8_t> out;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return out;
    }
    std::uint8_t b[4096];
    std::size_t n;
    while ((n = std::fread(b, 1, sizeof b, f)) > 0) {
        out.insert(out.end(), b, b + n);
    }
    std::fclose(f);
    return out;
}

}  // namespace

TEST_F(SdDriver, SectorRangeOutsideTheCardIsRefusedBeforeAnyCommand) {
    for (const auto &c : kRangeCases) {
        SCOPED_TRACE(sim::card_kind_name(c.kind));
        SD1_Deinit(nullptr);
        insert(c.kind, c.bytes);
        ASSERT_EQ(SD1_disk_initialize(0), 0);
        std::uint32_t sectors = 0;
        ASSERT_EQ(SD1_disk_ioctl(0, GET_SECTOR_COUNT, &sectors), RES_OK);
        ASSERT_EQ(sectors, card->sectors());
        const std::vector<std::uint8_t> before = FileBytes(card->path());
        std::vector<std::uint8_t> buf(4 * 512, 0xA5);
        card->clear_records();
        // 0xFFFFFFFF with count 2 is the entry where sector + count wraps to 1 in 32 bits, so
        // comparing that sum with the size would let it through. The entries at 2^23 do the same
        // for the multiplication by 512.
        struct {
            std::uint32_t sector;
            unsigned count;
        } const outside[] = {
            {sectors, 1},     {sectors - 1, 2},    {sectors - 2, 4}, {0xFFFFFFFFu, 1},
            {0xFFFFFFFFu, 2}, {(1u << 23) + 3, 1},  // times 512 in 32 bits: byte address 0x600, sector 3
            {(1u << 23), 2},                        // wraps to sector 0, the partition table
        };
        for (const auto &o : outside) {
            SCOPED_TRACE(o.sector);
            EXPECT_EQ(SD1_disk_read(0, buf.data(), o.sector, o.count), RES_PARERR);
            EXPECT_EQ(SD1_disk_write(0, buf.data(), o.sector, o.count), RES_PARERR);
        }
        EXPECT_EQ(trail(), (std::vector<std::string>{}));
        EXPECT_EQ(card->counters().sectors_written, 0u);
        EXPECT_EQ(FileBytes(card->path()), before);
        // The last sectors themselves are reachable.
        EXPECT_EQ(SD1_disk_read(0, buf.data(), sectors - 2, 2), RES_OK);
        EXPECT_EQ(SD1_disk_write(0, buf.data(), sectors - 1, 1), RES_OK);
        EXPECT_EQ(card->counters().sectors_written, 1u);
    }
}

TEST_F(SdDriver, CsdWithoutASizeLeavesOnlyTheAddressableRangeChecked) {
    insert(CardKind::Sdsc, 4 << 20);
    // Set before initialisation, because that is when the driver reads the CSD.
    card->set_csd({});  // CSD 1.0 with every field 0: no size
    ASSERT_EQ(SD1_disk_initialize(0), 0);
    card->clear_records();
    std::uint8_t buf[512];
    // A byte address of 32 bits still must not wrap.
    EXPECT_EQ(SD1_disk_read(0, buf, (1u << 23) + 3, 1), RES_PARERR);
    // 2^23 * 512 is 2^32, which would wrap to byte address 0.
    EXPECT_EQ(SD1_disk_write(0, buf, 1u << 23, 1), RES_PARERR);
    EXPECT_EQ(trail(), (std::vector<std::string>{}));
    // The highest sector whose byte address, 0xFFFFFE00, fits in 32 bits. With no size known the
    // driver lets it pass and the card refuses it: RES_ERROR in place of RES_PARERR.
    EXPECT_EQ(SD1_disk_read(0, buf, (1u << 23) - 1, 1), RES_ERROR);  // sent; past the card's end
    EXPECT_EQ(SD1_disk_read(0, buf, 3, 1), RES_OK);
    EXPECT_EQ(buf[0], 3);
}

// A response may follow up to eight fill bytes. 8 is the longest delay that must work and 9 the
// first that must fail.
TEST_F(SdDriver, ResponsesAfterUpToEightFillBytesAreTaken) {
    for (CardKind kind : {CardKind::Sdhc, CardKind::Sdsc, CardKind::Sdv1, CardKind::Mmc}) {
        for (int delay : {1, 8, 9}) {
            SCOPED_TRACE(std::string(sim::card_kind_name(kind)) + " delay " + std::to_string(delay));
            SD1_Deinit(nullptr);
            insert(kind, 1 << 20);
            // Set between insertion and initialisation, so that the very first CMD0 is already
            // answered late.
            card->timing().response_delay = delay;
            if (delay > 8) {
                // The start-up CMD0 never gets its answer within the bound: the card does not start.
                EXPECT_EQ(SD1_disk_initialize(0), STA_NOINIT);
                EXPECT_FALSE(card->initialised());
                continue;
            }
            ASSERT_EQ(SD1_disk_initialize(0), 0);
            EXPECT_TRUE(card->initialised());
            std::uint8_t buf[512];
            EXPECT_EQ(SD1_disk_read(0, buf, 3, 1), RES_OK);
            EXPECT_EQ(buf[0], 3);
            EXPECT_EQ(SD1_disk_write(0, buf, 4, 1), RES_OK);
        }
    }
}

TEST_F(SdDriver, ResponseWaitReadsTheWholeBoundWithoutAFreeCounter) {
    insert(CardKind::Sdhc, 1 << 20);
    ASSERT_EQ(SD1_disk_initialize(0), 0);
    card->timing().response_delay = 8;
    // With the counters used up, the response wait cannot get one to time itself and must still
    // read its full number of bytes: the answer comes after 8 fill bytes and has to be found. They
    // are taken after initialisation, which leaves the command as the one thing tested without a
    // counter.
    TMOUT1_CounterHandle taken[TMOUT1_NOF_COUNTERS];
    for (auto &h : taken) {
        h = TMOUT1_GetCounter(100);
        ASSERT_NE(h, TMOUT1_OUT_OF_HANDLE);
    }
    EXPECT_EQ(SD1_SendCmd(SD1_CMD13, 0), SD1_OK);
    for (auto h : taken) {
        TMOUT1_LeaveCounter(h);
    }
}

TEST_F(SdDriver, SlowestCardOfEachKindWorks) {
    for (CardKind kind : {CardKind::Sdhc, CardKind::Sdsc, CardKind::Sdv1, CardKind::Mmc}) {
        SCOPED_TRACE(sim::card_kind_name(kind));
        SD1_Deinit(nullptr);
        insert(kind, 1 << 20, false);
        card->set_timing(sim::CardTiming::Slow);
        ASSERT_EQ(SD1_disk_initialize(0), 0);
        std::uint8_t type = 0;
        ASSERT_EQ(SD1_disk_ioctl(0, MMC_GET_TYPE, &type), RES_OK);
        EXPECT_NE(type, 0);
        std::uint32_t sectors = 0;
        ASSERT_EQ(SD1_disk_ioctl(0, GET_SECTOR_COUNT, &sectors), RES_OK);
        EXPECT_EQ(sectors, card->sectors());
        std::vector<std::uint8_t> out(3 * 512), in(3 * 512);
        for (std::size_t i = 0; i < out.size(); ++i) {
            out[i] = static_cast<std::uint8_t>(i * 7 + static_cast<int>(kind));
        }
        // Sector 5 goes by a single write and 6 to 7 by a multiple one, then they are read back in
        // the same split, so single and multiple transfers both run at the slow timing.
        EXPECT_EQ(SD1_disk_write(0, out.data(), 5, 1), RES_OK);
        EXPECT_EQ(SD1_disk_write(0, out.data() + 512, 6, 2), RES_OK);
        EXPECT_EQ(SD1_disk_ioctl(0, CTRL_SYNC, nullptr), RES_OK);
        EXPECT_EQ(SD1_disk_read(0, in.data(), 5, 1), RES_OK);
        EXPECT_EQ(SD1_disk_read(0, in.data() + 512, 6, 2), RES_OK);
        EXPECT_EQ(in, out);
        EXPECT_EQ(card->counters().sectors_written, 3u);
    }
}
