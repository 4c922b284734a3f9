// SD1: SD/MMC card driver in SPI mode (the SD Association's simplified Physical Layer document, SPI mode):
// transfers over SM2, command frames, data blocks, identification, sector I/O and control.
#include "SD1.h"

#include <string.h>

#include "TMOUT1.h"
#include "WAIT1.h"

namespace {

uint8_t currentSpeedMode = SD1_ACTIVATE_MODE_NONE;
volatile bool SD1_DataReceivedFlag = FALSE;
volatile DSTATUS Stat = STA_NOINIT;
uint8_t CardType = CT_SD1;  // never read before an identification
uint32_t CardSectors = 0;   // the card's size from its CSD; 0 while not known

// Outgoing data while a block is received, so nothing has to be filled at run time.
const uint8_t dummyArr[SD1_BLOCK_SIZE] = {
#define SD1_FF8 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF
#define SD1_FF64 SD1_FF8, SD1_FF8, SD1_FF8, SD1_FF8, SD1_FF8, SD1_FF8, SD1_FF8, SD1_FF8
    SD1_FF64, SD1_FF64, SD1_FF64, SD1_FF64, SD1_FF64, SD1_FF64, SD1_FF64, SD1_FF64,
#undef SD1_FF64
#undef SD1_FF8
};

// The board has no switch for the card supply.
bool chk_power(void) { return TRUE; }
void power_on(void) {}
void power_off(void) {}

// One complete transfer: arm the reception, send, wait for the block-received event. The master
// clocks every byte itself, so the event always comes.
void SpiTransfer(unsigned char *writeP, unsigned char *readP, uint16_t size) {
    SD1_DataReceivedFlag = FALSE;
    (void)SM2_ReceiveBlock(SM2_DeviceData, readP, size);
    (void)SM2_SendBlock(SM2_DeviceData, writeP, size);
    while (!SD1_DataReceivedFlag) {
    }
}

// Start-up only: raw frame with a fixed 0x95 check byte, response reads up to the N_CR bound.
uint8_t SendCommand(uint8_t cmd, uint8_t *arg, uint8_t response) {
    uint8_t res = 0xFF;
    SD1_Activate();
    SD1_SPI_WRITE(cmd);
    for (int i = 0; i < 4; i++) {
        SD1_SPI_WRITE(arg[i]);
    }
    SD1_SPI_WRITE(0x95);
    for (int i = 0; i < SD1_RESPONSE_READS; i++) {
        SD1_SPI_WRITE_READ(SD1_DUMMY, &res);
        if (res == response) {
            break;
        }
    }
    SD1_Deactivate();
    return res == response ? ERR_OK : ERR_FAULT;
}

// Repeats an initialisation command until the card leaves the idle state (R1 0), at most one
// second; FALSE when the card is still idle then.
bool WaitInitDone(uint8_t cmd, uint32_t arg) {
    TMOUT1_CounterHandle handle = TMOUT1_GetCounter(SD1_TIMEOUT_INIT_MS / TMOUT1_TICK_PERIOD_MS);
    bool done = FALSE;
    for (;;) {
        if (SD1_SendCmd(cmd, arg) == SD1_OK) {
            done = TRUE;
            break;
        }
        if (TMOUT1_CounterExpired(handle)) {
            break;
        }
    }
    TMOUT1_LeaveCounter(handle);
    return done;
}

// CMD9 and the 16 CSD bytes; FALSE when the card refuses or the block does not come.
bool ReadCsd(uint8_t *csd) { return SD1_SendCmd(SD1_CMD9, 0) == SD1_OK && SD1_ReceiveDataBlock(csd, 16); }

void PutU32(void *buff, uint32_t v) { memcpy(buff, &v, sizeof v); }

// A range past the end would wrap a byte address (sector x 512 in 32 bits) back to the card's
// start. Without a size from the CSD, only the addressable range is checked.
bool InsideCard(uint32_t sector, unsigned int count) {
    uint64_t end = CardSectors != 0 ? CardSectors : (CardType & CT_BLOCK) ? (1ULL << 32) : (1ULL << 23);
    return (uint64_t)sector + count <= end;
}

void PutU16(void *buff, uint16_t v) { memcpy(buff, &v, sizeof v); }

}  // namespace

// ============================================================ SPI transfers

void SD1_SPI_WRITE(unsigned char write) {
    unsigned char dummy;
    SpiTransfer(&write, &dummy, 1);
}

void SD1_SPI_WRITE_READ(unsigned char write, unsigned char *readP) { SpiTransfer(&write, readP, 1); }

void SD1_SPI_WRITE_BLOCK(unsigned char *writeP, uint16_t size) {
    unsigned char scratch[4];  // the dropped input
    while (size > 0) {
        uint16_t piece = size > sizeof scratch ? (uint16_t)sizeof scratch : size;
        SpiTransfer(writeP, scratch, piece);
        writeP += piece;
        size = (uint16_t)(size - piece);
    }
}

void SD1_SPI_WRITE_READ_BLOCK(unsigned char *writeP, unsigned char *readP, uint16_t size) {
    SpiTransfer(writeP, readP, size);
}

void SM2_OnBlockReceived(LDD_TUserData *UserDataPtr) {
    (void)UserDataPtr;
    SD1_DataReceivedFlag = TRUE;
}

// ============================================================ select and speed

void SD1_SetSlowMode(void) {
    if (currentSpeedMode != SD1_ACTIVATE_MODE_SLOW) {
        (void)SM2_SelectConfiguration(SM2_DeviceData, 0, 0);
        currentSpeedMode = SD1_ACTIVATE_MODE_SLOW;
    }
}

void SD1_SetFastMode(void) {
    if (currentSpeedMode != SD1_ACTIVATE_MODE_FAST) {
        (void)SM2_SelectConfiguration(SM2_DeviceData, 1, 1);
        currentSpeedMode = SD1_ACTIVATE_MODE_FAST;
    }
}

void SD1_InitCommChannel(void) {
    // Another user of the bus could have changed the configuration; re-apply ours.
    if (currentSpeedMode == SD1_ACTIVATE_MODE_FAST) {
        SD1_SetFastMode();
    } else if (currentSpeedMode == SD1_ACTIVATE_MODE_SLOW) {
        SD1_SetSlowMode();
    }
}

void SD1_Activate(void) {
    SD1_InitCommChannel();
    SD1_ENABLE_SS;
}

void SD1_Deactivate(void) { SD1_DISABLE_SS; }

// ============================================================ card protocol

uint8_t SD1_WaitReady(void) {
    uint8_t res;
    SD1_Activate();
    SD1_SPI_WRITE(SD1_DUMMY);
    TMOUT1_CounterHandle handle = TMOUT1_GetCounter(SD1_TIMEOUT_READY_MS / TMOUT1_TICK_PERIOD_MS);
    do {
        SD1_SPI_WRITE_READ(SD1_DUMMY, &res);
    } while (res != 0xFF && !TMOUT1_CounterExpired(handle));
    TMOUT1_LeaveCounter(handle);
    SD1_Deactivate();
    return res == 0xFF ? ERR_OK : ERR_BUSY;
}

uint8_t SD1_ReceiveByte(void) {
    uint8_t res;
    SD1_Activate();
    SD1_SPI_WRITE_READ(SD1_DUMMY, &res);
    SD1_Deactivate();
    return res;
}

bool SD1_ReceiveDataBlock(uint8_t *data, uint16_t nofBytes) {
    uint8_t res = 0xFF;
    SD1_Activate();
    // Most cards send the token within a few hundred bytes: poll without a counter first.
    for (int i = 0; i < 512; i++) {
        SD1_SPI_WRITE_READ(SD1_DUMMY, &res);
        if (res != 0xFF) {
            break;
        }
    }
    if (res == 0xFF) {
        TMOUT1_CounterHandle handle = TMOUT1_GetCounter(SD1_TIMEOUT_READ_BLOCK_MS / TMOUT1_TICK_PERIOD_MS);
        do {
            SD1_SPI_WRITE_READ(SD1_DUMMY, &res);
        } while (res == 0xFF && !TMOUT1_CounterExpired(handle));
        TMOUT1_LeaveCounter(handle);
    }
    if (res != 0xFE) {  // time-out (0xFF) or an error token
        SD1_Deactivate();
        return FALSE;
    }
    if (nofBytes <= SD1_BLOCK_SIZE) {
        SD1_SPI_WRITE_READ_BLOCK((unsigned char *)dummyArr, data, nofBytes);
    } else {
        for (uint16_t i = 0; i < nofBytes; i++) {
            SD1_SPI_WRITE_READ(SD1_DUMMY, &data[i]);
        }
    }
    SD1_SPI_WRITE(SD1_DUMMY);  // CRC, not checked
    SD1_SPI_WRITE(SD1_DUMMY);
    SD1_Deactivate();
    return TRUE;
}

bool SD1_SendDataBlock(uint8_t *data, uint8_t token, uint16_t nofBytes) {
    uint8_t resp;
    if (SD1_WaitReady() != ERR_OK) {
        return FALSE;
    }
    SD1_Activate();
    SD1_SPI_WRITE(token);
    if (token != 0xFD) {
        SD1_SPI_WRITE_BLOCK(data, nofBytes);
        SD1_SPI_WRITE(SD1_DUMMY);  // CRC, not checked by the card in SPI mode
        SD1_SPI_WRITE(SD1_DUMMY);
        SD1_SPI_WRITE_READ(SD1_DUMMY, &resp);
        if ((resp & 0x1F) != 0x05) {
            SD1_Deactivate();
            return FALSE;
        }
        SD1_SPI_WRITE(SD1_DUMMY);
    }
    SD1_Deactivate();
    return TRUE;
}

uint8_t SD1_SendCmd(uint8_t cmd, uint32_t arg) {
    uint8_t res;
    if (cmd & 0x80) {
        cmd &= 0x7F;
        res = SD1_SendCmd(SD1_CMD55, 0);
        if (res > 1) {
            return res;  // the card does not know application commands (MMC)
        }
    }
    if (SD1_WaitReady() != ERR_OK) {
        return 0xFF;
    }
    SD1_Activate();
    SD1_SPI_WRITE(cmd);
    SD1_SPI_WRITE((uint8_t)(arg >> 24));
    SD1_SPI_WRITE((uint8_t)(arg >> 16));
    SD1_SPI_WRITE((uint8_t)(arg >> 8));
    SD1_SPI_WRITE((uint8_t)arg);
    // Valid CRCs for CMD0(0) and CMD8(0x1AA), the only ones a card checks with CRC off.
    uint8_t crc = 0x01;
    if (cmd == SD1_CMD0) {
        crc = 0x95;
    } else if (cmd == SD1_CMD8) {
        crc = 0x87;
    }
    SD1_SPI_WRITE(crc);
    if (cmd == SD1_CMD12) {
        SD1_SPI_WRITE_READ(SD1_DUMMY, &res);  // stuff byte
    }
    TMOUT1_CounterHandle handle = TMOUT1_GetCounter(SD1_TIMEOUT_CMD_MS / TMOUT1_TICK_PERIOD_MS);
    // Never fewer reads than a card may need, even without a free counter.
    int reads = 0;
    do {
        SD1_SPI_WRITE_READ(SD1_DUMMY, &res);
        reads++;
    } while ((res & 0x80) && (reads < SD1_RESPONSE_READS || !TMOUT1_CounterExpired(handle)));
    TMOUT1_LeaveCounter(handle);
    SD1_Deactivate();
    return res;
}

// ============================================================ disk layer

uint8_t SD1_Init(void *unused) {
    (void)unused;
    uint8_t zeroArg[4] = {0, 0, 0, 0};
    bool timedOut = FALSE;

    WAIT1_Waitms(1);
    currentSpeedMode = SD1_ACTIVATE_MODE_NONE;
    SD1_Activate();
    SD1_SetSlowMode();
    SD1_DISABLE_SS;
    for (int i = 0; i < 10; i++) {  // 80 clocks with the card deselected
        SD1_SPI_WRITE(SD1_DUMMY);
    }
    WAIT1_WaitCycles(2400);
    SD1_Deactivate();

    TMOUT1_CounterHandle handle = TMOUT1_GetCounter(SD1_TIMEOUT_READY_MS / TMOUT1_TICK_PERIOD_MS);
    while (SendCommand(SD1_CMD0, zeroArg, SD1_IDLE) != ERR_OK) {
        if (TMOUT1_CounterExpired(handle)) {
            timedOut = TRUE;
            break;
        }
    }
    TMOUT1_LeaveCounter(handle);
    if (timedOut) {
        return ERR_FAULT;
    }
    SD1_Activate();
    SD1_DISABLE_SS;
    SD1_SPI_WRITE(SD1_DUMMY);
    SD1_Deactivate();
    return ERR_OK;
}

void SD1_Deinit(void *unused) {
    (void)unused;
    Stat = STA_NOINIT;
    CardType = CT_SD1;
    CardSectors = 0;
    currentSpeedMode = SD1_ACTIVATE_MODE_NONE;
}

DSTATUS SD1_disk_initialize(uint8_t drv) {
    (void)drv;
    uint8_t ocr[4];
    uint8_t type = 0;

    if (Stat & STA_NODISK) {
        return Stat;
    }
    if (SD1_Init(NULL) != ERR_OK) {
        return STA_NOINIT;
    }
    if (SD1_SendCmd(SD1_CMD0, 0) == SD1_IDLE) {
        if (SD1_SendCmd(SD1_CMD8, 0x1AA) == SD1_IDLE) {
            // SD version 2: the R7 trailer must echo the voltage and the pattern.
            for (int i = 0; i < 4; i++) {
                ocr[i] = SD1_ReceiveByte();
            }
            if (ocr[2] == 0x01 && ocr[3] == 0xAA) {
                if (WaitInitDone(SD1_ACMD41, 0x40000000UL) && SD1_SendCmd(SD1_CMD58, 0) == SD1_OK) {
                    for (int i = 0; i < 4; i++) {
                        ocr[i] = SD1_ReceiveByte();
                    }
                    type = (ocr[0] & 0x40) ? (uint8_t)(CT_SD2 | CT_BLOCK) : (uint8_t)CT_SD2;
                }
            }
        } else {
            uint8_t initCmd;
            if (SD1_SendCmd(SD1_ACMD41, 0) <= 1) {
                type = CT_SD1;
                initCmd = SD1_ACMD41;
            } else {
                type = CT_MMC;
                initCmd = SD1_CMD1;
            }
            if (!WaitInitDone(initCmd, 0) || SD1_SendCmd(SD1_CMD16, SD1_BLOCK_SIZE) != SD1_OK) {
                type = 0;
            }
        }
        SD1_SetFastMode();
    }
    CardType = type;
    Stat &= (DSTATUS)~STA_NOINIT;
    // The size, for the range check of sector I/O; read once here so that I/O sends only its own commands.
    if (type == 0 || SD1_disk_ioctl(drv, GET_SECTOR_COUNT, &CardSectors) != RES_OK) {
        CardSectors = 0;
    }
    return Stat;
}

DSTATUS SD1_disk_status(uint8_t drv) {
    (void)drv;
    return Stat;
}

bool SD1_isWriteProtected(void) { return FALSE; }

DRESULT SD1_disk_read(uint8_t drv, uint8_t *buff, uint32_t sector, unsigned int count) {
    (void)drv;
    if (count == 0 || buff == NULL) {
        return RES_PARERR;
    }
    if (Stat & STA_NOINIT) {
        return RES_NOTRDY;
    }
    if (!InsideCard(sector, count)) {
        return RES_PARERR;
    }
    if (!(CardType & CT_BLOCK)) {
        sector <<= 9;  // byte address
    }
    if (count == 1) {
        if (SD1_SendCmd(SD1_CMD17, sector) == SD1_OK && SD1_ReceiveDataBlock(buff, SD1_BLOCK_SIZE)) {
            count = 0;
        }
    } else if (SD1_SendCmd(SD1_CMD18, sector) == SD1_OK) {
        do {
            if (!SD1_ReceiveDataBlock(buff, SD1_BLOCK_SIZE)) {
                break;
            }
            buff += SD1_BLOCK_SIZE;
        } while (--count);
        (void)SD1_SendCmd(SD1_CMD12, 0);  // also after a failed block
    }
    return count ? RES_ERROR : RES_OK;
}

DRESULT SD1_disk_write(uint8_t drv, const uint8_t *buff, uint32_t sector, unsigned int count) {
    (void)drv;
    if (count == 0 || buff == NULL) {
        return RES_PARERR;
    }
    if (Stat & STA_NOINIT) {
        return RES_NOTRDY;
    }
    if (Stat & STA_PROTECT) {
        return RES_WRPRT;
    }
    if (!InsideCard(sector, count)) {
        return RES_PARERR;
    }
    if (!(CardType & CT_BLOCK)) {
        sector <<= 9;
    }
    // The SPI only reads from the buffer; its driver API is not const-qualified.
    uint8_t *data = (uint8_t *)buff;
    if (count == 1) {
        if (SD1_SendCmd(SD1_CMD24, sector) == SD1_OK && SD1_SendDataBlock(data, 0xFE, SD1_BLOCK_SIZE)) {
            count = 0;
        }
    } else if (SD1_SendCmd(SD1_CMD25, sector) == SD1_OK) {
        do {
            if (!SD1_SendDataBlock(data, 0xFC, SD1_BLOCK_SIZE)) {
                break;
            }
            data += SD1_BLOCK_SIZE;
        } while (--count);
        // The stop token also ends a failed write, so the card is not left inside it.
        if (!SD1_SendDataBlock(NULL, 0xFD, SD1_BLOCK_SIZE)) {
            count = 1;
        }
    }
    return count ? RES_ERROR : RES_OK;
}

namespace {

// ---- the steps of SD1_disk_ioctl, one per control code

DRESULT CtrlPower(uint8_t *ptr) {
    if (ptr == NULL) {
        return RES_PARERR;
    }
    switch (ptr[0]) {
    case 0:
        if (chk_power()) {
            power_off();
        }
        return RES_OK;
    case 1: power_on(); return RES_OK;
    case 2: ptr[1] = (uint8_t)chk_power(); return RES_OK;
    default: return RES_PARERR;
    }
}

DRESULT CtrlSync(void) { return SD1_WaitReady() == ERR_OK ? RES_OK : RES_ERROR; }

DRESULT GetSectorCount(void *buff) {
    uint8_t csd[16];
    if (!ReadCsd(csd)) {
        return RES_ERROR;
    }
    if ((csd[0] >> 6) == 1) {
        // CSD 2.0: C_SIZE is 22 bits (bytes 7 to 9); capacity (C_SIZE + 1) x 512 KiB.
        uint32_t csize = ((uint32_t)(csd[7] & 0x3F) << 16) + ((uint32_t)csd[8] << 8) + csd[9] + 1;
        // 32-bit sector numbers end just below 2 TiB.
        PutU32(buff, csize >= (1UL << 22) ? 0xFFFFFFFFUL : csize << 10);
    } else {
        uint8_t n = (uint8_t)((csd[5] & 15) + ((csd[10] & 128) >> 7) + ((csd[9] & 3) << 1) + 2);
        uint32_t csize = (uint32_t)(csd[8] >> 6) + ((uint32_t)csd[7] << 2) + ((uint32_t)(csd[6] & 3) << 10) + 1;
        PutU32(buff, n >= 9 ? csize << (n - 9) : 0);
    }
    return RES_OK;
}

// Erase block size in sectors: the AU size from the SD status of a v2 card, else from the CSD.
DRESULT GetBlockSize(void *buff) {
    uint8_t reg[16];
    if (CardType & CT_SD2) {
        if (SD1_SendCmd(SD1_ACMD13, 0) != SD1_OK) {
            return RES_ERROR;
        }
        (void)SD1_ReceiveByte();  // second byte of R2
        if (!SD1_ReceiveDataBlock(reg, 16)) {
            return RES_ERROR;
        }
        for (int i = 0; i < 48; i++) {  // rest of the status and its CRC
            (void)SD1_ReceiveByte();
        }
        PutU32(buff, 16UL << (reg[10] >> 4));
        return RES_OK;
    }
    if (!ReadCsd(reg)) {
        return RES_ERROR;
    }
    if (CardType & CT_SD1) {
        uint8_t wbl = (uint8_t)(reg[13] >> 6);
        uint32_t sectorSize = (((uint32_t)(reg[10] & 63) << 1) + ((uint32_t)(reg[11] & 128) >> 7) + 1);
        PutU32(buff, wbl == 0 ? 0 : sectorSize << (wbl - 1));
    } else {
        uint32_t grpSize = ((uint32_t)(reg[10] & 124) >> 2) + 1;
        uint32_t grpMult = ((uint32_t)(reg[10] & 3) << 3) + ((uint32_t)(reg[11] & 224) >> 5) + 1;
        PutU32(buff, grpSize * grpMult);
    }
    return RES_OK;
}

// CSD (CMD9) or CID (CMD10) into ptr.
DRESULT GetRegister(uint8_t cmd, uint8_t *ptr) {
    return SD1_SendCmd(cmd, 0) == SD1_OK && SD1_ReceiveDataBlock(ptr, 16) ? RES_OK : RES_PARERR;
}

DRESULT GetOcr(uint8_t *ptr) {
    if (SD1_SendCmd(SD1_CMD58, 0) != SD1_OK) {
        return RES_PARERR;
    }
    for (int i = 0; i < 4; i++) {
        ptr[i] = SD1_ReceiveByte();
    }
    return RES_OK;
}

DRESULT GetSdStatus(uint8_t *ptr) {
    if (SD1_SendCmd(SD1_ACMD13, 0) != SD1_OK) {
        return RES_PARERR;
    }
    (void)SD1_ReceiveByte();
    return SD1_ReceiveDataBlock(ptr, 64) ? RES_OK : RES_PARERR;
}

DRESULT GetSdcVersion(uint8_t *ptr) {
    uint8_t csd[16];
    if (!ReadCsd(csd)) {
        return RES_ERROR;
    }
    ptr[0] = (csd[0] >> 6) == 1 ? 2 : 1;
    return RES_OK;
}

DRESULT GetReadBlLen(void *buff) {
    uint8_t csd[16];
    if (!ReadCsd(csd)) {
        return RES_ERROR;
    }
    uint8_t bl = csd[5] & 15;
    PutU16(buff, bl == 9 ? 512 : bl == 10 ? 1024 : bl == 11 ? 2048 : 0);
    return RES_OK;
}

}  // namespace

DRESULT SD1_disk_ioctl(uint8_t drv, uint8_t ctrl, void *buff) {
    (void)drv;
    uint8_t *ptr = (uint8_t *)buff;
    if (ctrl == CTRL_POWER) {
        return CtrlPower(ptr);
    }
    if (Stat & STA_NOINIT) {
        return RES_NOTRDY;
    }
    if (ptr == NULL && ctrl != CTRL_SYNC) {
        return RES_PARERR;
    }
    switch (ctrl) {
    case CTRL_SYNC: return CtrlSync();
    case GET_SECTOR_COUNT: return GetSectorCount(buff);
    case GET_SECTOR_SIZE: PutU16(buff, SD1_BLOCK_SIZE); return RES_OK;
    case GET_BLOCK_SIZE: return GetBlockSize(buff);
    case MMC_GET_TYPE: ptr[0] = CardType; return RES_OK;
    case MMC_GET_CSD: return GetRegister(SD1_CMD9, ptr);
    case MMC_GET_CID: return GetRegister(SD1_CMD10, ptr);
    case MMC_GET_OCR: return GetOcr(ptr);
    case MMC_GET_SDSTAT: return GetSdStatus(ptr);
    case MMC_GET_SDC_VERSION: return GetSdcVersion(ptr);
    case MMC_GET_READ_BL_LEN: return GetReadBlLen(buff);
    case MMC_GET_DRIVER_VERSION: ptr[0] = 0; return RES_OK;
    default: return RES_PARERR;
    }
}
