// SD1: SD and MMC card driver in SPI mode over the SPI master SM2 and the slave-select pin SS2,
// after the SD Association's simplified Physical Layer document (SPI mode). Disk interface of diskio.h.
#ifndef SD1_H
#define SD1_H

#include <stdint.h>

#include "PE_Error.h"
#include "PE_Types.h"
#include "SM2.h"
#include "SS2.h"
#include "diskio.h"

#define SD1_DUMMY 0xFF
#define SD1_BLOCK_SIZE 512

#define SD1_TIMEOUT_CMD_MS 100  // command response
// Up to 8 fill bytes (N_CR) may come before a response: it is in the 9th byte read at the latest.
#define SD1_RESPONSE_READS 9
#define SD1_TIMEOUT_READY_MS 500       // card ready (not busy)
#define SD1_TIMEOUT_READ_BLOCK_MS 500  // data token after the fast polls
#define SD1_TIMEOUT_INIT_MS 1000       // ACMD41 / CMD1 until the card leaves the idle state

#define SD1_ACTIVATE_MODE_SLOW 0  // SPI configuration 0, 375 kHz
#define SD1_ACTIVATE_MODE_FAST 1  // SPI configuration 1, 12 MHz
#define SD1_ACTIVATE_MODE_NONE 2

// Command bytes: 0x40 + index; application commands 0xC0 + index (sent after CMD55).
#define SD1_CMD0 (0x40 + 0)  // go idle
#define SD1_CMD1 (0x40 + 1)  // start initialisation (MMC)
#define SD1_CMD6 (0x40 + 6)
#define SD1_CMD8 (0x40 + 8)    // interface condition
#define SD1_CMD9 (0x40 + 9)    // CSD
#define SD1_CMD10 (0x40 + 10)  // CID
#define SD1_CMD12 (0x40 + 12)  // stop a multiple-block read
#define SD1_CMD13 (0x40 + 13)
#define SD1_CMD16 (0x40 + 16)  // block length
#define SD1_CMD17 (0x40 + 17)  // read one block
#define SD1_CMD18 (0x40 + 18)  // read multiple blocks
#define SD1_CMD24 (0x40 + 24)  // write one block
#define SD1_CMD25 (0x40 + 25)  // write multiple blocks
#define SD1_CMD27 (0x40 + 27)
#define SD1_CMD28 (0x40 + 28)
#define SD1_CMD29 (0x40 + 29)
#define SD1_CMD30 (0x40 + 30)
#define SD1_CMD32 (0x40 + 32)
#define SD1_CMD33 (0x40 + 33)
#define SD1_CMD38 (0x40 + 38)
#define SD1_CMD42 (0x40 + 42)
#define SD1_CMD55 (0x40 + 55)  // application command prefix
#define SD1_CMD56 (0x40 + 56)
#define SD1_CMD58 (0x40 + 58)  // OCR
#define SD1_CMD59 (0x40 + 59)
#define SD1_ACMD13 (0xC0 + 13)  // SD status
#define SD1_ACMD23 (0xC0 + 23)
#define SD1_ACMD41 (0xC0 + 41)  // start initialisation (SD)

// R1 values with a name.
#define SD1_OK 0x00
#define SD1_IDLE 0x01

#define SD1_ENABLE_SS SS2_ClrVal(SS2_DeviceData)   // select: line low
#define SD1_DISABLE_SS SS2_SetVal(SS2_DeviceData)  // deselect: line high

// Card-type flags of the disk interface, where it does not define them.
#ifndef CT_SD1
#define CT_SD1 0x01    // SD physical layer version 1
#define CT_SD2 0x02    // SD physical layer version 2
#define CT_BLOCK 0x04  // block addressing
#define CT_MMC 0x08    // MMC version 3
#define CT_SDC 0x10
#define CT_ATA 0x20
#endif

// Control codes this driver refuses, where the disk interface does not define them.
#ifndef MMC_GET_LLD_INFO
#define MMC_GET_LLD_INFO 18
#define MMC_GET_LLD_CMD_HIGH_CAPACITY 0
#define MMC_GET_LLD_CMD_HIGH_SPEED 1
#define MMC_GET_LLD_CMD_LOW_VOLTAGE 2
#define MMC_GET_LLD_CMD_DATA_WIDTHS 3
#define MMC_GET_LLD_CMD_OPERATIONS 4
#endif
#ifndef ATA_GET_REV
#define ATA_GET_REV 20
#define ATA_GET_MODEL 21
#define ATA_GET_SN 22
#endif
#ifndef ISDIO_READ
#define ISDIO_READ 55
#define ISDIO_WRITE 56
#define ISDIO_MRITE 57
#endif

// ---- SPI transfers: each returns after the transfer (and its event) completed.
void SD1_SPI_WRITE(unsigned char write);
void SD1_SPI_WRITE_READ(unsigned char write, unsigned char *readP);
void SD1_SPI_WRITE_BLOCK(unsigned char *writeP, uint16_t size);  // in pieces of at most 4 bytes
void SD1_SPI_WRITE_READ_BLOCK(unsigned char *writeP, unsigned char *readP, uint16_t size);

// ---- Select and speed.
void SD1_Activate(void);    // re-applies the speed mode, then selects the card
void SD1_Deactivate(void);  // deselects the card
void SD1_SetSlowMode(void);
void SD1_SetFastMode(void);
void SD1_InitCommChannel(void);

// ---- Card protocol.
// ERR_OK when the card reads 0xFF (ready) within 500 ms, else ERR_BUSY.
uint8_t SD1_WaitReady(void);
// One byte from the card (0xFF sent).
uint8_t SD1_ReceiveByte(void);
// TRUE when the 0xFE token came (512 fast polls, then 500 ms) and nofBytes were stored; FALSE on
// a time-out or an error token, with nothing stored.
bool SD1_ReceiveDataBlock(uint8_t *data, uint16_t nofBytes);
// TRUE when the card was ready and, unless token is the stop token 0xFD, accepted the block.
bool SD1_SendDataBlock(uint8_t *data, uint8_t token, uint16_t nofBytes);
// The R1 of the command (after CMD55 for an application command; a CMD55 R1 above 1 is returned
// as it is); 0xFF when the card was not ready; a byte with bit 7 set after a response time-out.
uint8_t SD1_SendCmd(uint8_t cmd, uint32_t arg);

// ---- Disk layer.
// Start-up sequence: ERR_OK when the card answered CMD0 with the idle response within 500 ms,
// else ERR_FAULT. The argument is not used.
uint8_t SD1_Init(void *unused);
// Back to the reset state (STA_NOINIT, no speed mode); no card traffic.
void SD1_Deinit(void *unused);
// Start-up plus identification; the status (STA_NOINIT when the start-up failed).
DSTATUS SD1_disk_initialize(uint8_t drv);
DSTATUS SD1_disk_status(uint8_t drv);
// RES_OK, RES_ERROR (card failure), RES_NOTRDY (not initialised), RES_PARERR (count 0).
DRESULT SD1_disk_read(uint8_t drv, uint8_t *buff, uint32_t sector, unsigned int count);
// RES_OK, RES_ERROR, RES_WRPRT, RES_NOTRDY, RES_PARERR (count 0).
DRESULT SD1_disk_write(uint8_t drv, const uint8_t *buff, uint32_t sector, unsigned int count);
// RES_OK; RES_ERROR (card not ready on CTRL_SYNC; register not delivered for GET_SECTOR_COUNT,
// GET_BLOCK_SIZE, MMC_GET_SDC_VERSION, MMC_GET_READ_BL_LEN); RES_NOTRDY (not initialised, every
// code but CTRL_POWER); RES_PARERR (unserved code, bad CTRL_POWER sub-code, register not
// delivered for MMC_GET_CSD/CID/OCR/SDSTAT, null buffer).
DRESULT SD1_disk_ioctl(uint8_t drv, uint8_t ctrl, void *buff);
// The card is treated as never write protected.
bool SD1_isWriteProtected(void);

#endif
