// GI2C1: blocking register access over the I2C2 block driver; completion comes from the driver's
// events (interrupt context), each wait bounded by a tick timeout counter.
#include "GI2C1.h"

#include <string.h>

GI2C1_TDataState GI2C1_deviceData;

namespace {

uint8_t writeBuf[GI2C1_WRITE_BUFFER_SIZE];

// Busy poll for a completion flag, bounded by a counter of GI2C1_TIMEOUT_TICKS(nofBytes).
// ERR_OK, ERR_QFULL (no counter), ERR_BUSY (expired, even if the flag came at the last moment).
uint8_t WaitFor(volatile bool *flag, uint16_t nofBytes) {
    TMOUT1_CounterHandle timeout = TMOUT1_GetCounter(GI2C1_TIMEOUT_TICKS(nofBytes));
    if (timeout == TMOUT1_OUT_OF_HANDLE) {
        return ERR_QFULL;
    }
    bool expired = false;
    for (;;) {
        if (TMOUT1_CounterExpired(timeout)) {
            expired = true;
            break;
        }
        if (*flag) {
            break;
        }
    }
    TMOUT1_LeaveCounter(timeout);
    return expired ? ERR_BUSY : ERR_OK;
}

}  // namespace

void I2C2_OnMasterBlockSent(LDD_TUserData *UserDataPtr) {
    if (UserDataPtr == &GI2C1_deviceData) {
        GI2C1_deviceData.dataTransmittedFlg = TRUE;
    }
}

void I2C2_OnMasterBlockReceived(LDD_TUserData *UserDataPtr) {
    if (UserDataPtr == &GI2C1_deviceData) {
        GI2C1_deviceData.dataReceivedFlg = TRUE;
    }
}

void GI2C1_Init(void) {
    GI2C1_deviceData.dataReceivedFlg = FALSE;
    GI2C1_deviceData.dataTransmittedFlg = FALSE;
    GI2C1_deviceData.handle = I2C2_Init(&GI2C1_deviceData);
    if (GI2C1_deviceData.handle == NULL) {
        for (;;) {
            // no I2C driver: nothing can work, stop here
        }
    }
}

uint8_t GI2C1_SelectSlave(uint8_t i2cAddr) {
    if (I2C2_SelectSlaveDevice(GI2C1_deviceData.handle, LDD_I2C_ADDRTYPE_7BITS, i2cAddr) != ERR_OK) {
        return ERR_FAILED;
    }
    return ERR_OK;
}

uint8_t GI2C1_UnselectSlave(void) { return ERR_OK; }

uint8_t GI2C1_ReadAddress(uint8_t i2cAddr, uint8_t *memAddr, uint8_t memAddrSize, uint8_t *data, uint16_t dataSize) {
    if (GI2C1_SelectSlave(i2cAddr) != ERR_OK) {
        return ERR_FAILED;
    }
    uint8_t res;
    GI2C1_deviceData.dataTransmittedFlg = FALSE;
    res = I2C2_MasterSendBlock(GI2C1_deviceData.handle, memAddr, memAddrSize, LDD_I2C_NO_SEND_STOP);
    if (res == ERR_OK) {
        res = WaitFor(&GI2C1_deviceData.dataTransmittedFlg, memAddrSize);
    }
    if (res == ERR_OK) {
        GI2C1_deviceData.dataReceivedFlg = FALSE;
        res = I2C2_MasterReceiveBlock(GI2C1_deviceData.handle, data, dataSize, LDD_I2C_SEND_STOP);
        if (res == ERR_OK) {
            res = WaitFor(&GI2C1_deviceData.dataReceivedFlg, dataSize);
        }
    }
    if (res == ERR_BUSY) {
        // Both phases move the caller's own buffers (a write copies into writeBuf and may finish
        // on its own): a transfer still running after its wait ends here, not in a stack frame
        // that has gone.
        (void)I2C2_CancelBlock(GI2C1_deviceData.handle);
    }
    (void)GI2C1_UnselectSlave();
    return res;
}

uint8_t GI2C1_WriteAddress(uint8_t i2cAddr, uint8_t *memAddr, uint8_t memAddrSize, uint8_t *data, uint16_t dataSize) {
    if (GI2C1_SelectSlave(i2cAddr) != ERR_OK) {
        return ERR_FAILED;
    }
    if ((uint32_t)memAddrSize + dataSize > GI2C1_WRITE_BUFFER_SIZE) {
        return ERR_FAILED;
    }
    uint16_t i = 0;
    if (memAddrSize > 0U) {
        memcpy(&writeBuf[i], memAddr, memAddrSize);
        i = (uint16_t)(i + memAddrSize);
    }
    if (dataSize > 0U) {
        memcpy(&writeBuf[i], data, dataSize);
        i = (uint16_t)(i + dataSize);
    }
    uint8_t res;
    GI2C1_deviceData.dataTransmittedFlg = FALSE;
    res = I2C2_MasterSendBlock(GI2C1_deviceData.handle, writeBuf, i, LDD_I2C_SEND_STOP);
    if (res == ERR_OK) {
        res = WaitFor(&GI2C1_deviceData.dataTransmittedFlg, i);
    }
    (void)GI2C1_UnselectSlave();
    return res;
}
