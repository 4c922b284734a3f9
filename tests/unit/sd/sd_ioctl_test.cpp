// SD1_disk_ioctl against the card model: every control code before and after initialisation,
// sector counts for several kinds and sizes (a sparse 64 GB image too), register edge cases.
#include <cstring>

#include "sd_fixture.h"

using sdt::SdDriver;
using sim::CardKind;

namespace {

// The test below expects RES_NOTRDY for each entry, so CTRL_POWER, which answers before
// initialisation, cannot be in this list.
const std::uint8_t kAllCodes[] = {0,  1,  2,  3,  4,  6,  7,  8,  9,  10, 11, 12, 13, 14,  15,
                                  16, 17, 18, 19, 20, 21, 22, 23, 54, 55, 56, 57, 58, 200, 255};

// Copies instead of casting, because a byte buffer need not be aligned for a 32-bit read. The
// value is taken in the host's byte order.
std::uint32_t u32(const std::uint8_t *b) {
    std::uint32_t v;
    std::memcpy(&v, b, 4);
    return v;
}

std::uint16_t u16(const std::uint8_t *b) {
    std::uint16_t v;
    std::memcpy(&v, b, 2);
    return v;
}

TEST_F(SdDriver, IoctlBeforeInitialisation) {
    insert(CardKind::Sdhc, 4 << 20);
    // Taken before the loop and compared after it: a refusal has to come from the driver's own
    // state, without a byte on the bus.
    std::uint64_t bytes = card->counters().bus_bytes;
    for (std::uint8_t code : kAllCodes) {
        std::uint8_t buf[64];
        std::memset(buf, 0x5A, sizeof buf);
        EXPECT_EQ(SD1_disk_ioctl(0, code, buf), RES_NOTRDY) << int(code);
        EXPECT_EQ(buf[0], 0x5A) << int(code);
    }
    EXPECT_EQ(card->counters().bus_bytes, bytes);
    // The first byte selects the power request and the second takes the reply. Request 2 writes 1
    // there, 0 and 1 are accepted, 3 is refused, and so is a null buffer.
    std::uint8_t p[2] = {2, 0};
    EXPECT_EQ(SD1_disk_ioctl(0, CTRL_POWER, p), RES_OK);
    EXPECT_EQ(p[1], 1);
    p[0] = 3;
    EXPECT_EQ(SD1_disk_ioctl(0, CTRL_POWER, p), RES_PARERR);
    p[0] = 0;
    EXPECT_EQ(SD1_disk_ioctl(0, CTRL_POWER, p), RES_OK);
    p[0] = 1;
    EXPECT_EQ(SD1_disk_ioctl(0, CTRL_POWER, p), RES_OK);
    EXPECT_EQ(SD1_disk_ioctl(0, CTRL_POWER, nullptr), RES_PARERR);
}

TEST_F(SdDriver, IoctlAfterInitialisation) {
    insert(CardKind::Sdhc, 48 << 20);
    ASSERT_EQ(SD1_disk_initialize(0), 0);
    std::uint8_t buf[64];

    EXPECT_EQ(SD1_disk_ioctl(0, CTRL_SYNC, nullptr), RES_OK);
    // 48 MB is 50331648 bytes, and divided by 512 that makes 98304 sectors.
    EXPECT_EQ(SD1_disk_ioctl(0, GET_SECTOR_COUNT, buf), RES_OK);
    EXPECT_EQ(u32(buf), 98304u);
    EXPECT_EQ(SD1_disk_ioctl(0, GET_SECTOR_SIZE, buf), RES_OK);
    EXPECT_EQ(u16(buf), 512);
    EXPECT_EQ(SD1_disk_ioctl(0, GET_BLOCK_SIZE, buf), RES_OK);
    EXPECT_EQ(u32(buf), 1024u);  // AU 512 KB
    EXPECT_EQ(SD1_disk_ioctl(0, MMC_GET_CSD, buf), RES_OK);
    EXPECT_EQ(0, std::memcmp(buf, card->csd().data(), 16));
    EXPECT_EQ(SD1_disk_ioctl(0, MMC_GET_CID, buf), RES_OK);
    EXPECT_EQ(0, std::memcmp(buf, card->cid().data(), 16));
    EXPECT_EQ(SD1_disk_ioctl(0, MMC_GET_OCR, buf), RES_OK);
    // The OCR arrives high byte first. The two top bits of 0xC0 say that power-up is finished and
    // that the card is addressed by block.
    const std::uint8_t ocr[4] = {0xC0, 0xFF, 0x80, 0x00};
    EXPECT_EQ(0, std::memcmp(buf, ocr, 4));
    EXPECT_EQ(SD1_disk_ioctl(0, MMC_GET_SDSTAT, buf), RES_OK);
    EXPECT_EQ(0, std::memcmp(buf, card->sd_status().data(), 64));
    EXPECT_EQ(SD1_disk_ioctl(0, MMC_GET_SDC_VERSION, buf), RES_OK);
    EXPECT_EQ(buf[0], 2);
    EXPECT_EQ(SD1_disk_ioctl(0, MMC_GET_READ_BL_LEN, buf), RES_OK);
    EXPECT_EQ(u16(buf), 512);
    std::memset(buf, 0x5A, sizeof buf);
    EXPECT_EQ(SD1_disk_ioctl(0, MMC_GET_DRIVER_VERSION, buf), RES_OK);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[1], 0x5A);  // exactly one byte
    EXPECT_EQ(SD1_disk_ioctl(0, MMC_GET_TYPE, buf), RES_OK);
    EXPECT_EQ(buf[0], 0x06);
    // These codes gave RES_NOTRDY before initialisation and give RES_PARERR now, so the ready
    // check comes before the code is judged. The buffer is refilled each time to show a stray
    // write.
    for (std::uint8_t code : {4, 6, 7, 8, 9, 18, 19, 20, 21, 22, 23, 54, 55, 56, 57, 58, 200, 255}) {
        std::memset(buf, 0x5A, sizeof buf);
        EXPECT_EQ(SD1_disk_ioctl(0, code, buf), RES_PARERR) << int(code);
        EXPECT_EQ(buf[0], 0x5A);
    }
    std::uint8_t p[2] = {2, 0};
    EXPECT_EQ(SD1_disk_ioctl(0, CTRL_POWER, p), RES_OK);
    EXPECT_EQ(p[1], 1);
    // The card itself is still in step after all of it.
    std::uint8_t sector[512];
    // The image was made with the test pattern, in which sector 1 begins with the byte 1.
    EXPECT_EQ(SD1_disk_read(0, sector, 1, 1), RES_OK);
    EXPECT_EQ(sector[0], 1);
}

// Both sectors and block_size count units of 512 bytes, whatever read_bl_len is: the 2 GB cards
// report a read length of 1024 and still 4194304 sectors.
struct CountCase {
    CardKind kind;
    std::uint64_t bytes;
    std::uint32_t sectors;
    std::uint8_t version;
    std::uint16_t read_bl_len;
    std::uint32_t block_size;
};

TEST_F(SdDriver, SectorCountsAndVersionsPerKindAndSize) {
    // The odd size shows the rounding of a 1.0 CSD, whose count is at most 4096 units of a power
    // of two. 10000000 bytes hold 19531 whole sectors; units of 4 would need 4882 of them, so
    // units of 8 are used, and 2441 of those give 19528.
    const CountCase cases[] = {
        {CardKind::Sdhc, 1 << 20, 2048, 2, 512, 1024},         {CardKind::Sdhc, 300ull << 20, 614400, 2, 512, 4096},
        {CardKind::Sdhc, 32ull << 30, 67108864, 2, 512, 8192}, {CardKind::Sdhc, 40ull << 30, 83886080, 2, 512, 8192},
        {CardKind::Sdsc, 64ull << 20, 131072, 1, 512, 1024},   {CardKind::Sdsc, 2ull << 30, 4194304, 1, 1024, 8192},
        {CardKind::Sdv1, 10'000'000, 19528, 1, 512, 32},       {CardKind::Sdv1, 2ull << 30, 4194304, 1, 1024, 64},
        {CardKind::Mmc, 32ull << 20, 65536, 1, 512, 512},      {CardKind::Mmc, 1ull << 30, 2097152, 1, 512, 512},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(sim::card_kind_name(c.kind)) + " " + std::to_string(c.bytes));
        // The driver goes back to its uninitialised state before the card is swapped, so each case
        // goes through initialisation with its own card.
        SD1_Deinit(nullptr);
        insert(c.kind, c.bytes, false);
        ASSERT_EQ(SD1_disk_initialize(0), 0);
        std::uint8_t buf[64] = {};
        ASSERT_EQ(SD1_disk_ioctl(0, GET_SECTOR_COUNT, buf), RES_OK);
        EXPECT_EQ(u32(buf), c.sectors);
        ASSERT_EQ(SD1_disk_ioctl(0, MMC_GET_SDC_VERSION, buf), RES_OK);
        EXPECT_EQ(buf[0], c.version);
        ASSERT_EQ(SD1_disk_ioctl(0, MMC_GET_READ_BL_LEN, buf), RES_OK);
        EXPECT_EQ(u16(buf), c.read_bl_len);
        ASSERT_EQ(SD1_disk_ioctl(0, GET_BLOCK_SIZE, buf), RES_OK);
        EXPECT_EQ(u32(buf), c.block_size);
    }
}

TEST_F(SdDriver, SparseSixtyFourGigabyteCard) {
    // No pattern is requested for an image this large. Its last sector starts almost 64 GB in,
    // beyond what a 32-bit byte address can reach, so the transfers below depend on block
    // addressing.
    insert(CardKind::Sdhc, 64ull << 30, false);
    ASSERT_EQ(SD1_disk_initialize(0), 0);
    std::uint8_t buf[512];
    ASSERT_EQ(SD1_disk_ioctl(0, GET_SECTOR_COUNT, buf), RES_OK);
    EXPECT_EQ(u32(buf), 134217728u);  // C_SIZE 131071: more than 16 bits
    std::memset(buf, 0xE1, sizeof buf);
    ASSERT_EQ(SD1_disk_write(0, buf, 134217727u, 1), RES_OK);
    // Wiped so that the 0xE1 checked below can only have come back from the card.
    std::memset(buf, 0, sizeof buf);
    ASSERT_EQ(SD1_disk_read(0, buf, 134217727u, 1), RES_OK);
    EXPECT_EQ(buf[0], 0xE1);
    EXPECT_EQ(SD1_disk_read(0, buf, 134217728u, 1), RES_PARERR);  // past the end: not sent
}

// Register edge cases through the model's register overrides.
TEST_F(SdDriver, RegisterEdgeCases) {
    // The card is initialised once and its registers are changed afterwards. Each request below
    // expects the new contents, so the driver has to fetch the register at each call and not keep
    // a copy.
    insert(CardKind::Sdhc, 4 << 20);
    ASSERT_EQ(SD1_disk_initialize(0), 0);
    std::uint8_t buf[64];

    // The example of a 2.0 CSD: bytes 8 and 9 = 0x3B 0x37.
    auto csd = card->csd();
    csd[7] = 0;
    csd[8] = 0x3B;
    csd[9] = 0x37;
    card->set_csd(csd);
    ASSERT_EQ(SD1_disk_ioctl(0, GET_SECTOR_COUNT, buf), RES_OK);
    // C_SIZE counts units of 512 KB, or 1024 sectors, less one: 0x3B37 is 15159, and 15160 x 1024
    // = 15523840 sectors.
    EXPECT_EQ(u32(buf), (0x3B37u + 1) << 10);
    csd[7] = 0x01;  // C_SIZE bit 16
    card->set_csd(csd);
    ASSERT_EQ(SD1_disk_ioctl(0, GET_SECTOR_COUNT, buf), RES_OK);
    EXPECT_EQ(u32(buf), (0x13B37u + 1) << 10);

    // A 1.0 CSD: READ_BL_LEN 9, C_SIZE_MULT 7, C_SIZE 999 gives 1000 x 512 sectors.
    std::array<std::uint8_t, 16> v1{};
    // Byte 0 stays zero, which marks the CSD as version 1.0. C_SIZE 999 is spread over three
    // bytes: 0 in byte 6, 249 in byte 7, and its low two bits as 0xC0 in byte 8. C_SIZE_MULT 7 is
    // split into 3 in byte 9 and 0x80 in byte 10. The count is 1000 shifted left by 7 + 2 + 9 - 9
    // = 9.
    v1[5] = 9;
    v1[6] = (999 >> 10) & 3;
    v1[7] = (999 >> 2) & 0xFF;
    v1[8] = (999 & 3) << 6;
    v1[9] = 7 >> 1;
    v1[10] = (7 & 1) << 7;
    card->set_csd(v1);
    ASSERT_EQ(SD1_disk_ioctl(0, GET_SECTOR_COUNT, buf), RES_OK);
    EXPECT_EQ(u32(buf), 1000u * 512);
    ASSERT_EQ(SD1_disk_ioctl(0, MMC_GET_SDC_VERSION, buf), RES_OK);
    EXPECT_EQ(buf[0], 1);
    // READ_BL_LEN + C_SIZE_MULT + 2 below 9 gives 0.
    v1[5] = 0;
    // With both fields zero the sum is 2, and the shift 2 - 9 would be negative; the expected
    // answer is a count of 0.
    v1[9] = 0;
    v1[10] = 0;
    card->set_csd(v1);
    ASSERT_EQ(SD1_disk_ioctl(0, GET_SECTOR_COUNT, buf), RES_OK);
    EXPECT_EQ(u32(buf), 0u);
    // A CSD defines read lengths 9 to 11, that is 512 to 2048 bytes. For 12 the request still
    // succeeds, but reports 0.
    v1[5] = 12;
    card->set_csd(v1);
    ASSERT_EQ(SD1_disk_ioctl(0, MMC_GET_READ_BL_LEN, buf), RES_OK);
    EXPECT_EQ(u16(buf), 0);

    // AU_SIZE 6 and 4.
    auto st = card->sd_status();
    // AU_SIZE is the high half of byte 10. The size is 16 sectors shifted left by it: 6 gives 1024
    // sectors (512 KB), 4 gives 256 (128 KB).
    st[10] = 0x60;
    card->set_sd_status(st);
    ASSERT_EQ(SD1_disk_ioctl(0, GET_BLOCK_SIZE, buf), RES_OK);
    EXPECT_EQ(u32(buf), 1024u);
    st[10] = 0x40;
    card->set_sd_status(st);
    ASSERT_EQ(SD1_disk_ioctl(0, GET_BLOCK_SIZE, buf), RES_OK);
    EXPECT_EQ(u32(buf), 256u);
}

TEST_F(SdDriver, BlockSizeOfVersion1AndMmc) {
    insert(CardKind::Sdv1, 4 << 20);
    ASSERT_EQ(SD1_disk_initialize(0), 0);
    std::uint8_t buf[64];
    auto csd = card->csd();
    // SECTOR_SIZE 31, WRITE_BL_LEN 9 and 10.
    csd[10] = static_cast<std::uint8_t>((csd[10] & 0xC0) | (31 >> 1));
    // SECTOR_SIZE crosses a byte border: 31 puts 15 in the low bits of byte 10 and 1 in the top
    // bit of byte 11. The masks keep the neighbouring fields of the register as they were.
    csd[11] = static_cast<std::uint8_t>((csd[11] & 0x7F) | ((31 & 1) << 7));
    csd[12] = static_cast<std::uint8_t>((csd[12] & 0xFC) | (9 >> 2));
    csd[13] = static_cast<std::uint8_t>((csd[13] & 0x3F) | ((9 & 3) << 6));
    card->set_csd(csd);
    ASSERT_EQ(SD1_disk_ioctl(0, GET_BLOCK_SIZE, buf), RES_OK);
    // (31 + 1) write blocks of 512 bytes make 32 sectors. With WRITE_BL_LEN 10 below, each block
    // is two sectors and the result doubles to 64.
    EXPECT_EQ(u32(buf), 32u);
    csd[12] = static_cast<std::uint8_t>((csd[12] & 0xFC) | (10 >> 2));
    csd[13] = static_cast<std::uint8_t>((csd[13] & 0x3F) | ((10 & 3) << 6));
    card->set_csd(csd);
    ASSERT_EQ(SD1_disk_ioctl(0, GET_BLOCK_SIZE, buf), RES_OK);
    EXPECT_EQ(u32(buf), 64u);

    SD1_Deinit(nullptr);
    insert(CardKind::Mmc, 4 << 20);
    ASSERT_EQ(SD1_disk_initialize(0), 0);
    csd = card->csd();
    // ERASE_GRP_SIZE 31, ERASE_GRP_MULT 31.
    csd[10] = static_cast<std::uint8_t>((csd[10] & 0x80) | (31 << 2) | (31 >> 3));
    // ERASE_GRP_MULT crosses the same border: its top two bits are in byte 10 and its low three
    // here. The erase group is (31 + 1) x (31 + 1) = 1024 blocks.
    csd[11] = static_cast<std::uint8_t>((csd[11] & 0x1F) | ((31 & 7) << 5));
    card->set_csd(csd);
    ASSERT_EQ(SD1_disk_ioctl(0, GET_BLOCK_SIZE, buf), RES_OK);
    EXPECT_EQ(u32(buf), 1024u);
    // An MMC refuses ACMD13: the status request fails, the buffer stays.
    std::memset(buf, 0x5A, sizeof buf);
    EXPECT_EQ(SD1_disk_ioctl(0, MMC_GET_SDSTAT, buf), RES_PARERR);
    EXPECT_EQ(buf[0], 0x5A);
}

TEST_F(SdDriver, RegisterRequestsOnARefusingCard) {
    insert(CardKind::Sdhc, 4 << 20);
    ASSERT_EQ(SD1_disk_initialize(0), 0);
    // Set only after initialisation, so the driver counts as ready and the errors below come from
    // the silent card, not from the ready check.
    card->set_no_answer(true);
    std::uint8_t buf[64];
    std::memset(buf, 0x5A, sizeof buf);
    for (std::uint8_t code : {MMC_GET_CSD, MMC_GET_CID, MMC_GET_OCR, MMC_GET_SDSTAT}) {
        EXPECT_EQ(SD1_disk_ioctl(0, code, buf), RES_PARERR) << int(code);
    }
    // These values are worked out from a register, and a failed read of it shows as RES_ERROR,
    // where the raw register requests above return RES_PARERR.
    for (std::uint8_t code : {GET_SECTOR_COUNT, GET_BLOCK_SIZE, MMC_GET_SDC_VERSION, MMC_GET_READ_BL_LEN}) {
        EXPECT_EQ(SD1_disk_ioctl(0, code, buf), RES_ERROR) << int(code);
    }
    // The buffer was filled once, before both loops, so a write by any of the eight failed
    // requests would still show here.
    for (auto b : buf) {
        ASSERT_EQ(b, 0x5A);
    }
}

}  // namespace
