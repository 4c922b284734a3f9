// FAT1 dumps: a file as text ("print"), a file as hex with an ASCII column ("printhex"), and one
// raw sector read past the FAT module ("printsector").
#include "FAT1.h"
#include "FAT1_internal.h"
#include "FreeRTOS.h"
#include "UTIL1.h"
#include "portable.h"

namespace {

// Bytes per dump row, shared by the file and the sector dump. Row addresses advance by it, and the
// loop in FAT1_PrintSector finishes its last row only if kSectorSize stays a multiple of it.
constexpr size_t kDumpLineLen = 16;
constexpr size_t kSectorSize = 512;

// Sends one byte as two hex digits and a blank, so 0x0A goes out as "0A ". With the terminator
// that fills the four bytes of buf exactly.
void SendHex8(uint8_t val, CLS1_StdIO_OutErr_FctType out) {
    uint8_t buf[4];
    // The append helpers look for the end of the existing text, so the buffer must hold an empty
    // string first.
    buf[0] = '\0';
    UTIL1_strcatNum8Hex(buf, sizeof(buf), val);
    UTIL1_chcat(buf, sizeof(buf), ' ');
    CLS1_SendStr(buf, out);
}

}  // namespace

// Writes the text column of a row: one blank, a character per byte, then fillChar up to LineLen.
// Five bytes with a LineLen of 16 give 5 characters and 11 fills. A full row gets no fill.
void PrintInASCII(const uint8_t *buf, size_t bufSize, size_t LineLen, uint8_t nonASCIIchar, uint8_t fillChar,
                  const CLS1_StdIOType *io) {
    CLS1_SendCh(' ', io->stdOut);
    for (size_t i = 0; i < bufSize; i++) {
        uint8_t ch = buf[i];
        // Control bytes such as 0x0D or 0x0A would break the row layout on a terminal, so they are
        // replaced.
        CLS1_SendCh((ch >= 0x20 && ch <= 0x7F) ? ch : nonASCIIchar, io->stdOut);
    }
    for (size_t i = bufSize; i < LineLen; i++) {
        CLS1_SendCh(fillChar, io->stdOut);
    }
}

uint8_t FAT1_PrintFile(const uint8_t *fileName, const CLS1_StdIOType *io) {
    FIL fp;
    uint8_t buf[32];
    uint8_t result = ERR_OK;
    FRESULT res = f_open(&fp, (const TCHAR *)fileName, FA_READ);
    if (res != FR_OK) {
        FatFsFResultMsg(S("open file failed"), res, io);
        result = ERR_FAILED;
    } else {
        UINT nofRead = 0;
        do {
            nofRead = 0;
            // One byte of buf is kept back for the terminator, so a pass reads at most 31 bytes. A
            // 70-byte file arrives as 31, 31, 8 and 0 bytes.
            res = f_read(&fp, buf, sizeof(buf) - 1, &nofRead);
            if (res != FR_OK) {
                CLS1_SendStr(S("fread failed\r\n"), io->stdErr);
                result = ERR_FAILED;
            } else {
                buf[nofRead] = '\0';  // a zero byte in the file ends this piece early
                CLS1_SendStr(buf, io->stdOut);
            }
        } while (nofRead > 0 && res == FR_OK);
        if (f_close(&fp) != FR_OK) {
            CLS1_SendStr(S("fclose failed\r\n"), io->stdErr);
            result = ERR_FAILED;
        }
    }
    // Sent on every path, even after a failed open, so later output starts on a new line.
    CLS1_SendStr(S("\r\n"), io->stdOut);
    return result;
}

uint8_t FAT1_PrintHexFile(const uint8_t *fileName, const CLS1_StdIOType *io) {
    FIL fp;
    uint8_t buf[kDumpLineLen];
    uint8_t result = ERR_OK;
    FRESULT res = f_open(&fp, (const TCHAR *)fileName, FA_READ);
    if (res != FR_OK) {
        FatFsFResultMsg(S("open file failed\r\n"), res, io);
        // Nothing was opened, so there is nothing to close on this path.
        return ERR_FAILED;
    }
    uint32_t address = 0;
    UINT nofRead = 0;
    do {
        nofRead = 0;
        res = f_read(&fp, buf, sizeof(buf), &nofRead);
        if (res != FR_OK) {
            CLS1_SendStr(S("fread failed\r\n"), io->stdErr);
            result = ERR_FAILED;
        }
        if (nofRead > 0) {
            // "0x", eight digits, ": " and the terminator take 13 of the 16 bytes.
            uint8_t head[16];
            UTIL1_strcpy(head, sizeof(head), S("0x"));
            UTIL1_strcatNum32Hex(head, sizeof(head), address);
            UTIL1_strcat(head, sizeof(head), S(": "));
            CLS1_SendStr(head, io->stdOut);
            address += kDumpLineLen;
            for (UINT i = 0; i < nofRead; i++) {
                SendHex8(buf[i], io->stdOut);
            }
            // Each missing byte takes three characters, as wide as the output of SendHex8, which
            // keeps the text column aligned on a short last row.
            for (UINT i = nofRead; i < kDumpLineLen; i++) {
                CLS1_SendStr(S("-- "), io->stdOut);
            }
            PrintInASCII(buf, nofRead, kDumpLineLen, '.', '-', io);
            CLS1_SendStr(S("\r\n"), io->stdOut);
        }
    } while (nofRead > 0 && res == FR_OK);
    if (f_close(&fp) != FR_OK) {
        CLS1_SendStr(S("fclose failed\r\n"), io->stdErr);
        result = ERR_FAILED;
    }
    return result;
}

uint8_t FAT1_PrintSector(uint8_t drive, uint32_t sectorNo, const CLS1_StdIOType *io) {
    // Only the not-initialised bit counts here; other status bits, such as write protection, do
    // not stop a read.
    if (disk_initialize(drive) & STA_NOINIT) {
        CLS1_SendStr(S("disk initialize failed\r\n"), io->stdErr);
        return ERR_FAILED;
    }
    // The sector is held on the FreeRTOS heap, not on the task's stack. Both outcomes of the read
    // below run on to vPortFree, and a new early return would have to free it as well.
    uint8_t *sector = (uint8_t *)pvPortMalloc(kSectorSize);
    if (sector == NULL) {
        CLS1_SendStr(S("allocating memory failed\r\n"), io->stdErr);
        return ERR_FAILED;
    }
    uint8_t result = ERR_OK;
    DRESULT res = disk_read(drive, sector, sectorNo, 1);
    if (res != RES_OK) {
        FatFsDResultMsg(S("disk_read failed"), res, io);
        result = ERR_FAILED;
    } else {
        uint8_t head[16];
        CLS1_SendStr(S("dumping disk sector: 0x"), io->stdOut);
        head[0] = '\0';
        UTIL1_strcatNum32Hex(head, sizeof(head), sectorNo);
        CLS1_SendStr(head, io->stdOut);
        CLS1_SendStr(S(", sector size "), io->stdOut);
        CLS1_SendNum32u((uint32_t)kSectorSize, io->stdOut);
        for (size_t i = 0; i < kSectorSize; i++) {
            // A row's text column can follow only after its 16 hex values, so it is printed when
            // the next row starts. At i = 16 the text of bytes 0 to 15 goes out, then the head of
            // row 0x0010.
            if (i % kDumpLineLen == 0) {
                if (i != 0) {
                    PrintInASCII(sector + i - kDumpLineLen, kDumpLineLen, kDumpLineLen, '.', '-', io);
                }
                UTIL1_strcpy(head, sizeof(head), S("\r\n0x"));
                UTIL1_strcatNum16Hex(head, sizeof(head), (uint16_t)i);
                UTIL1_strcat(head, sizeof(head), S(": "));
                CLS1_SendStr(head, io->stdOut);
            }
            SendHex8(sector[i], io->stdOut);
        }
        // No further row start follows the last row, so its text column, from offset 496, is
        // printed here.
        PrintInASCII(sector + kSectorSize - kDumpLineLen, kDumpLineLen, kDumpLineLen, '.', '-', io);
        CLS1_SendStr(S("\r\n"), io->stdOut);
    }
    vPortFree(sector);
    return result;
}

// ---- Handlers ------------------------------------------------------------------------------

uint8_t FAT1_PrintCmd(const uint8_t *cmd, const CLS1_StdIOType *io) {
    uint8_t name[FAT1_NAME_SIZE];
    // 5 is the length of "print"; the handlers below pass 8 and 11 for their own words. These
    // numbers must change with the command words.
    if (!FAT1_ReadName(FAT1_ArgAt(cmd, 5), name, NULL)) {
        return FAT1_CmdUsageError(cmd, "print fileName", io);
    }
    return FAT1_PrintFile(name, io);
}

uint8_t FAT1_PrintHexCmd(const uint8_t *cmd, const CLS1_StdIOType *io) {
    uint8_t name[FAT1_NAME_SIZE];
    if (!FAT1_ReadName(FAT1_ArgAt(cmd, 8), name, NULL)) {
        return FAT1_CmdUsageError(cmd, "printhex fileName", io);
    }
    return FAT1_PrintHexFile(name, io);
}

uint8_t FAT1_SectorCmd(const uint8_t *cmd, const CLS1_StdIOType *io) {
    const unsigned char *p = FAT1_ArgAt(cmd, 11);
    uint32_t sectorNo = 0;
    // The scan moves p and reads decimal digits, so a sector number is not accepted in hex here.
    if (UTIL1_ScanDecimal32uNumber(&p, &sectorNo) != ERR_OK) {
        return FAT1_CmdUsageError(cmd, "printsector <number>", io);
    }
    uint8_t res = FAT1_PrintSector(0, sectorNo, io);
    return res != ERR_OK ? res : ERR_OK;
}
