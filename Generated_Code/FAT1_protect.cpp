// FAT1 write protection of a drive. Kept in a unit of its own so that a test can link a
// protected drive in its place.
#include "FAT1.h"

bool FAT1_isWriteProtected(const uint8_t *drvStr) {
    // No write-protect switch is wired; only drive 0 exists.
    return StrToDriveNumber(drvStr) != 0 ? TRUE : FALSE;
}
