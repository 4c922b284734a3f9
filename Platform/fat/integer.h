// Fixed-width integer names used by the FAT module and the disk interface.
#ifndef FAT_INTEGER_H
#define FAT_INTEGER_H

#include <stdint.h>

typedef unsigned int UINT;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef char TCHAR;

#endif
