// Basic types shared by all components, as the board's code generator defines them.
#ifndef PE_TYPES_H
#define PE_TYPES_H

#include <stddef.h>
#include <stdint.h>

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

typedef uint8_t byte;
typedef uint16_t word;
typedef uint32_t dword;

// Opaque user-data and device-data pointers of the logical device drivers.
typedef void LDD_TUserData;
typedef void LDD_TDeviceData;
typedef uint8_t LDD_TData;
typedef uint8_t LDD_TError;

#endif
