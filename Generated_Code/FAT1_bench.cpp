// FAT1 device views: the card's type, geometry and registers through the disk control operation
// ("diskinfo"), and the write/read/copy benchmark of a 100 kB file timed by the software clock.
#include <limits.h>

#include "FAT1.h"
#include "FAT1_internal.h"
#include "SD1.h"
#include "TmDt1.h"
#include "UTIL1.h"

namespace {

// Continuation of a value on the next line, under the value column of a status line.
#define INDENT "\r\n               "

// 86,400,000, which fits an int32_t, as does every time of day in milliseconds.
constexpr int32_t kMsPerDay = 24L * 3600L * 1000L;
constexpr uint16_t kBenchPieces = 10240;  // of 10 bytes: 100 kB

const uint8_t kBenchText[] = "benchmark ";  // 10 bytes written, the NUL not

// Writes the label part of a status line; the caller follows with the value or with SendError on
// the same line.
void Label(const char *label, const CLS1_StdIOType *io) { CLS1_SendStatusStr(S(label), S(""), io->stdOut); }

void SendHexBytes(const uint8_t *bytes, size_t count, const CLS1_StdIOType *io) {
    for (size_t i = 0; i < count; i++) {
        // Two hex digits, the blank and the NUL fill the four bytes. The UTIL1 calls append, so
        // the buffer starts empty in each round.
        uint8_t buf[4];
        buf[0] = '\0';
        UTIL1_strcatNum8Hex(buf, sizeof(buf), bytes[i]);
        UTIL1_chcat(buf, sizeof(buf), ' ');
        CLS1_SendStr(buf, io->stdOut);
    }
}

// Goes to stdOut, not stdErr, because it takes the place of a value behind its label.
void SendError(const CLS1_StdIOType *io) { CLS1_SendStr(S("ERROR\r\n"), io->stdOut); }

void PrintCardType(uint8_t drv, const CLS1_StdIOType *io) {
    // A word is printed when its mask shares a bit with the card's type, so one card can get
    // several words in a row.
    static const struct {
        uint8_t flag;
        const char *word;
    } kTypeWords[] = {
        {CT_SD1, "SD1 "}, {CT_SD2, "SD2 "}, {CT_BLOCK, "BLOCK "}, {CT_MMC, "MMC "}, {CT_SDC, "SDC "}, {CT_ATA, "ATA "},
    };
    uint8_t type = 0;
    Label("Card type", io);
    if (disk_ioctl(drv, MMC_GET_TYPE, &type) != RES_OK) {
        SendError(io);
        return;
    }
    for (const auto &t : kTypeWords) {
        if (type & t.flag) {
            CLS1_SendStr(S(t.word), io->stdOut);
        }
    }
    CLS1_SendStr(S("\r\n"), io->stdOut);
}

// wide must match what the control operation stores: 4 bytes into val32 or 2 into val16. A wrong
// choice would write past val16 or leave half of val32 unset.
void PrintNumber(uint8_t drv, const char *label, uint8_t ctrl, bool wide, const CLS1_StdIOType *io) {
    int32_t val32 = 0;
    int16_t val16 = 0;
    Label(label, io);
    if (disk_ioctl(drv, ctrl, wide ? (void *)&val32 : (void *)&val16) != RES_OK) {
        SendError(io);
        return;
    }
    CLS1_SendNum32s(wide ? val32 : (int32_t)val16, io->stdOut);
    CLS1_SendStr(S("\r\n"), io->stdOut);
}

// buf needs room for at least the 16 bytes of the register; the caller lends its own buffer.
void PrintCid(uint8_t drv, uint8_t *buf, const CLS1_StdIOType *io) {
    Label("CID", io);
    if (disk_ioctl(drv, MMC_GET_CID, buf) != RES_OK) {
        SendError(io);
        return;
    }
    SendHexBytes(buf, 16, io);
    CLS1_SendStr(S(INDENT "Manufacturer "), io->stdOut);
    for (size_t i = 3; i <= 8; i++) {
        CLS1_SendCh(buf[i], io->stdOut);
    }
    CLS1_SendStr(S(INDENT "Serial Number "), io->stdOut);
    // Byte 10 becomes the most significant. The casts widen each byte before the shift, since a
    // byte of 0x80 or more shifted by 24 as an int would run into the sign bit.
    uint32_t serial = ((uint32_t)buf[10] << 24) | ((uint32_t)buf[11] << 16) | ((uint32_t)buf[12] << 8) | buf[13];
    uint8_t hex[12];
    hex[0] = '\0';
    UTIL1_strcatNum32Hex(hex, sizeof(hex), serial);
    CLS1_SendStr(hex, io->stdOut);
    CLS1_SendStr(S("\r\n"), io->stdOut);
}

// Needs 64 bytes in buf, printed as four rows of 16.
void PrintSdStatus(uint8_t drv, uint8_t *buf, const CLS1_StdIOType *io) {
    Label("SD Status", io);
    if (disk_ioctl(drv, MMC_GET_SDSTAT, buf) != RES_OK) {
        SendError(io);
        return;
    }
    for (size_t i = 0; i < 64; i += 16) {
        if (i != 0) {
            CLS1_SendStr(S(INDENT), io->stdOut);
        }
        SendHexBytes(buf + i, 16, io);
    }
    CLS1_SendStr(S("\r\n"), io->stdOut);
}

// A clock that cannot be read counts as midnight. If both ends of a run fail, FAT1_ElapsedMs gives
// 0 and the rate becomes INT32_MAX.
void ReadClock(TIMEREC *time) {
    if (TmDt1_GetTime(time) != ERR_OK) {
        time->Hour = time->Min = time->Sec = time->Sec100 = 0;
    }
}

// The text in what joins the two numbers: a run of 2500 ms prints "2500 ms for writing (40 kB/s)".
void Report(const TIMEREC *start, const TIMEREC *end, const char *what, const CLS1_StdIOType *io) {
    int32_t ms = FAT1_ElapsedMs(start, end);
    CLS1_SendNum32s(ms, io->stdOut);
    CLS1_SendStr(S(what), io->stdOut);
    CLS1_SendNum32s(FAT1_BenchRate(ms), io->stdOut);
    CLS1_SendStr(S(" kB/s)\r\n"), io->stdOut);
}

// Shared by the write and read passes of FAT1_Benchmark, so only one benchmark can run at a time.
FIL benchFile;  // static: a file object with its sector buffer is too big for the task stack

}  // namespace

uint8_t FAT1_PrintDiskInfo(const uint8_t *drive, const CLS1_StdIOType *io) {
    // Checked first, so an empty slot is reported without a start-up attempt. This also turns away
    // any drive but 0.
    if (!FAT1_isDiskPresent(drive)) {
        CLS1_SendStr(S("disk not present!\r\n"), io->stdErr);
        return ERR_FAILED;
    }
    uint8_t drv = StrToDriveNumber(drive);
    if (disk_initialize(drv) & STA_NOINIT) {
        CLS1_SendStr(S("disk initialize failed!\r\n"), io->stdErr);
        return ERR_FAILED;
    }
    uint8_t version = 0;
    if (disk_ioctl(drv, MMC_GET_DRIVER_VERSION, &version) != RES_OK) {
        CLS1_SendStr(S("failed identification of driver version\r\n"), io->stdErr);
        return ERR_FAILED;
    }
    PrintCardType(drv, io);
    // Version 0 selects the fuller listing: the SDC version here and the registers further down.
    // Card type, sector count, sector size and READ_BL_LEN are asked for with every version.
    if (version == 0) {
        int8_t sdcVersion = 0;
        Label("SDC version", io);
        if (disk_ioctl(drv, MMC_GET_SDC_VERSION, &sdcVersion) != RES_OK) {
            SendError(io);
        } else if (sdcVersion == 1) {
            CLS1_SendStr(S("SDC ver 1.XX or MMC\r\n"), io->stdOut);
        } else if (sdcVersion == 2) {
            CLS1_SendStr(S("SDC ver 2.00\r\n"), io->stdOut);
        } else {
            CLS1_SendStr(S("unknown\r\n"), io->stdOut);
        }
    }
    PrintNumber(drv, "Sector count", GET_SECTOR_COUNT, TRUE, io);
    PrintNumber(drv, "Sector size", GET_SECTOR_SIZE, FALSE, io);
    PrintNumber(drv, "READ_BL_LEN", MMC_GET_READ_BL_LEN, FALSE, io);
    if (version == 0) {
        // One buffer serves the CSD and CID (16 bytes each), the OCR (4) and the SD status, which
        // sets its size of 64.
        uint8_t buf[64];
        PrintNumber(drv, "Block size", GET_BLOCK_SIZE, TRUE, io);
        Label("CSD", io);
        if (disk_ioctl(drv, MMC_GET_CSD, buf) != RES_OK) {
            SendError(io);
        } else {
            SendHexBytes(buf, 16, io);
            CLS1_SendStr(S("\r\n"), io->stdOut);
        }
        PrintCid(drv, buf, io);
        Label("OCR", io);
        if (disk_ioctl(drv, MMC_GET_OCR, buf) != RES_OK) {
            SendError(io);
        } else {
            SendHexBytes(buf, 4, io);
            CLS1_SendStr(S("\r\n"), io->stdOut);
        }
        PrintSdStatus(drv, buf, io);
    }
    // A row that failed shows ERROR in the listing and does not change the result.
    return ERR_OK;
}

int32_t FAT1_ElapsedMs(const TIMEREC *start, const TIMEREC *end) {
    // The largest sum, 86,399,990 for 23:59:59.99, fits an int32_t.
    auto ms = [](const TIMEREC *t) -> int32_t {
        return (int32_t)t->Hour * 3600000L + (int32_t)t->Min * 60000L + (int32_t)t->Sec * 1000L +
               (int32_t)t->Sec100 * 10L;
    };
    int32_t elapsed = ms(end) - ms(start);
    // From 23:59:59.50 (86,399,500) to 00:00:01.00 (1,000) the difference is -86,398,500; a day
    // added gives 1,500 ms. A run of a day or more cannot be told from a shorter one.
    if (elapsed < 0) {
        elapsed += kMsPerDay;  // the run went across midnight
    }
    return elapsed;
}

int32_t FAT1_BenchRate(int32_t elapsedMs) {
    // The clock counts in hundredths, so a short run can measure 0 ms, which must not reach the
    // division.
    if (elapsedMs == 0) {
        return INT32_MAX;
    }
    // 100 kB times 1000 ms per second, divided by the time: 2500 ms gives 40. Integer division
    // cuts the fraction, so above 100,000 ms the rate is 0.
    return (int32_t)100000L / elapsedMs;
}

uint8_t FAT1_Benchmark(const CLS1_StdIOType *io) {
    TIMEREC start;
    TIMEREC end;
    uint8_t buf[10];
    // Asked before the deletions, so a refused benchmark leaves the card as it was.
    if (FAT1_RefuseWriting(io)) {
        return ERR_FAILED;
    }
    CLS1_SendStr(S("Benchmark: write/copy/read a 100kB file:\r\n"), io->stdOut);
    // The results of the two deletions are ignored, since the files need not exist.
    // FAT1_DeleteFile still prints its error line in that case.
    CLS1_SendStr(S("Delete existing benchmark files...\r\n"), io->stdOut);
    (void)FAT1_DeleteFile(S("./bench.txt"), io);
    (void)FAT1_DeleteFile(S("./copy.txt"), io);

    CLS1_SendStr(S("Create benchmark file...\r\n"), io->stdOut);
    // The measured time covers opening and closing as well. f_close writes out data still held in
    // the sector buffer, so the end is read only after it.
    ReadClock(&start);
    if (f_open(&benchFile, "./bench.txt", FA_WRITE | FA_CREATE_ALWAYS) != FR_OK) {
        CLS1_SendStr(S("*** Failed opening benchmark file!\r\n"), io->stdErr);
        return ERR_FAILED;
    }
    for (uint16_t i = 0; i < kBenchPieces; i++) {
        UINT written = 0;
        if (f_write(&benchFile, kBenchText, sizeof(kBenchText) - 1, &written) != FR_OK) {
            CLS1_SendStr(S("*** Failed writing file!\r\n"), io->stdErr);
            (void)f_close(&benchFile);
            return ERR_FAILED;
        }
    }
    (void)f_close(&benchFile);
    ReadClock(&end);
    Report(&start, &end, " ms for writing (", io);

    CLS1_SendStr(S("Read 100kB benchmark file...\r\n"), io->stdOut);
    ReadClock(&start);
    // Opened anew, so reading starts at the beginning of the file just written.
    if (f_open(&benchFile, "./bench.txt", FA_READ) != FR_OK) {
        CLS1_SendStr(S("*** Failed opening benchmark file!\r\n"), io->stdErr);
        return ERR_FAILED;
    }
    for (uint16_t i = 0; i < kBenchPieces; i++) {
        UINT nofRead = 0;
        if (f_read(&benchFile, buf, sizeof(buf), &nofRead) != FR_OK) {
            CLS1_SendStr(S("*** Failed reading file!\r\n"), io->stdErr);
            (void)f_close(&benchFile);
            return ERR_FAILED;
        }
    }
    (void)f_close(&benchFile);
    ReadClock(&end);
    Report(&start, &end, " ms for reading (", io);

    CLS1_SendStr(S("Copy 100kB file...\r\n"), io->stdOut);
    // FAT1_CopyFile moves 32 bytes at a time through file objects of its own, so this figure is
    // not based on the 10-byte pieces of the two passes above.
    ReadClock(&start);
    (void)FAT1_CopyFile(S("./bench.txt"), S("./copy.txt"), io);
    ReadClock(&end);
    Report(&start, &end, " ms for copy (", io);

    CLS1_SendStr(S("done!\r\n"), io->stdOut);
    return ERR_OK;
}
