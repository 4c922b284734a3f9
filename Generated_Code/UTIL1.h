// UTIL1: bounded string building, number-to-text conversion, scanning of numbers, dates, times
// and file names, leap years and weekdays. No allocation; every destination size counts the NUL.
#ifndef UTIL1_H
#define UTIL1_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "PE_Error.h"
#include "PE_Types.h"

// Standard string functions on the byte strings used throughout the components.
#define UTIL1_strcmp(str1, str2) strcmp((const char *)(str1), (const char *)(str2))
#define UTIL1_strncmp(str1, str2, size) strncmp((const char *)(str1), (const char *)(str2), (size))
#define UTIL1_strlen(str) strlen((const char *)(str))
// A C string (a literal, mostly) as one of these byte strings.
inline const uint8_t *S(const char *str) { return reinterpret_cast<const uint8_t *>(str); }

// ---- Bounded strings ---------------------------------------------------------------------
// All of them leave at most dstSize - 1 characters and a NUL; dstSize 0 writes nothing.

// Copies the first dstSize - 1 characters of src at most.
void UTIL1_strcpy(uint8_t *dst, size_t dstSize, const unsigned char *src);
// Appends src; a text in dst already dstSize - 1 long (or longer) is cut at dstSize - 1.
void UTIL1_strcat(uint8_t *dst, size_t dstSize, const unsigned char *src);
// Appends one character when room is left.
void UTIL1_chcat(uint8_t *dst, size_t dstSize, uint8_t ch);
// Appends src in a field of exactly srcPadSize characters: cut when longer, padded with padChar
// when shorter, both bounded by dstSize. dstSize below 2 leaves dst unchanged.
void UTIL1_strcatPad(uint8_t *dst, size_t dstSize, const unsigned char *src, char padChar, uint8_t srcPadSize);

// ---- Decimal conversion into dst (replaces its content) -----------------------------------
// Too small a destination keeps the lowest digits (the most negative values: the first
// characters of their fixed text).
void UTIL1_Num8uToStr(uint8_t *dst, size_t dstSize, uint8_t val);
void UTIL1_Num16uToStr(uint8_t *dst, size_t dstSize, uint16_t val);
void UTIL1_Num32uToStr(uint8_t *dst, size_t dstSize, uint32_t val);
void UTIL1_Num16sToStr(uint8_t *dst, size_t dstSize, int16_t val);
void UTIL1_Num32sToStr(uint8_t *dst, size_t dstSize, int32_t val);
// As above, then right-aligned in nofFill characters with fill in front (before a minus sign).
// A number wider than the field is not cut; a width of dstSize or more is clamped to
// dstSize - 1.
void UTIL1_Num16uToStrFormatted(uint8_t *dst, size_t dstSize, uint16_t val, char fill, uint8_t nofFill);
void UTIL1_Num16sToStrFormatted(uint8_t *dst, size_t dstSize, int16_t val, char fill, uint8_t nofFill);
void UTIL1_Num32uToStrFormatted(uint8_t *dst, size_t dstSize, uint32_t val, char fill, uint8_t nofFill);

// ---- Appending numbers to the text in dst -------------------------------------------------
// The number is built complete in a local buffer sized for its type, then appended with
// UTIL1_strcat, so a short dst keeps its leading characters.
void UTIL1_strcatNum8u(uint8_t *dst, size_t dstSize, uint8_t val);
void UTIL1_strcatNum16u(uint8_t *dst, size_t dstSize, uint16_t val);
void UTIL1_strcatNum32u(uint8_t *dst, size_t dstSize, uint32_t val);
void UTIL1_strcatNum32s(uint8_t *dst, size_t dstSize, int32_t val);
// Field widths above the type's longest text are clamped to it.
void UTIL1_strcatNum16uFormatted(uint8_t *dst, size_t dstSize, uint16_t val, char fill, uint8_t nofFill);
void UTIL1_strcatNum16sFormatted(uint8_t *dst, size_t dstSize, int16_t val, char fill, uint8_t nofFill);
void UTIL1_strcatNum32uFormatted(uint8_t *dst, size_t dstSize, uint32_t val, char fill, uint8_t nofFill);
// Exactly 2, 4 or 8 upper-case hex digits, leading zeros kept, no prefix.
void UTIL1_strcatNum8Hex(uint8_t *dst, size_t dstSize, uint8_t num);
void UTIL1_strcatNum16Hex(uint8_t *dst, size_t dstSize, uint16_t num);
void UTIL1_strcatNum32Hex(uint8_t *dst, size_t dstSize, uint32_t num);

// ---- Scanning -----------------------------------------------------------------------------
// The scanners move *str past what they read only on success.

// Unsigned decimal after leading blanks (spaces only); at most 3, 5 or 10 digits.
// ERR_OK: *val set, *str after the digits.
// ERR_FAILED: no digit; *val is 0.
// ERR_OVERFLOW: too many digits, or a value beyond the type's range; *val holds the digits
//   read before the limit was hit.
uint8_t UTIL1_ScanDecimal8uNumber(const unsigned char **str, uint8_t *val);
uint8_t UTIL1_ScanDecimal16uNumber(const unsigned char **str, uint16_t *val);
uint8_t UTIL1_ScanDecimal32uNumber(const unsigned char **str, uint32_t *val);

// dd.mm.yyyy ('.' or '-' as separators; a year below 100 means 20yy).
// ERR_OK, or ERR_FAILED with all three results 0.
uint8_t UTIL1_ScanDate(const unsigned char **str, uint8_t *day, uint8_t *month, uint16_t *year);

// hh:mm[:ss[,z]] with hours up to 24, minutes and seconds up to 60, hSecond in hundredths.
// ERR_OK, or ERR_FAILED with the values read so far kept.
uint8_t UTIL1_ScanTime(const unsigned char **str, uint8_t *hour, uint8_t *minute, uint8_t *second, uint8_t *hSecond);

// Copies one file name, bare or in double quotes ("" inside quotes is one quote), into destname
// (at most maxlen bytes with the NUL; null destname only measures). A longer name is cut but
// fully read. *lenRead: characters of filename used, quotes included; *lenWritten: the size the
// whole name needs with its NUL.
// ERR_OK; 1 when the closing quote is missing; ERR_FAILED for a null filename or maxlen 0.
uint8_t UTIL1_ReadEscapedName(const unsigned char *filename, uint8_t *destname, size_t maxlen, size_t *lenRead,
                              size_t *lenWritten, const char *terminators);

// ---- Calendar -----------------------------------------------------------------------------
// Gregorian leap year.
bool UTIL1_IsLeapYear(uint16_t year);
// Day of the week, 0 = Sunday ... 6 = Saturday; right from 1900 to 2099. A month outside 1..12
// gives 0.
uint8_t UTIL1_WeekDay(uint16_t year, uint8_t month, uint8_t day);

#endif
