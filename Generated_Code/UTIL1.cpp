// UTIL1: bounded string building, number formatting, text scanning and calendar helpers.
#include "UTIL1.h"

// ==== Bounded strings ======================================================================

void UTIL1_strcpy(uint8_t *dst, size_t dstSize, const unsigned char *src) {
    if (dst == NULL || dstSize == 0) {
        return;
    }
    // One byte is reserved for the NUL, so a 4-byte buffer takes "hello" as "hel".
    size_t room = dstSize - 1;
    // A null source counts as empty text, and dst still gets its NUL.
    if (src != NULL) {
        while (room > 0 && *src != '\0') {
            *dst++ = *src++;
            room--;
        }
    }
    *dst = '\0';
}

// First walks over the old text, then copies into what room is left. With "abc" in a 6-byte
// buffer, room falls from 5 to 2 and appending "def" gives "abcde".
void UTIL1_strcat(uint8_t *dst, size_t dstSize, const unsigned char *src) {
    if (dst == NULL || dstSize == 0) {
        return;
    }
    size_t room = dstSize - 1;
    // The room test also bounds the walk when dst has no NUL; the final store then puts one in the
    // last byte.
    while (room > 0 && *dst != '\0') {
        dst++;
        room--;
    }
    if (src != NULL) {
        while (room > 0 && *src != '\0') {
            *dst++ = *src++;
            room--;
        }
    }
    *dst = '\0';
}

void UTIL1_chcat(uint8_t *dst, size_t dstSize, uint8_t ch) {
    if (dst == NULL || dstSize == 0) {
        return;
    }
    size_t room = dstSize - 1;
    while (room > 0 && *dst != '\0') {
        dst++;
        room--;
    }
    // With no room left the character is dropped and the text stays as it was.
    if (room > 0) {
        *dst++ = ch;
    }
    *dst = '\0';
}

// Appends src left-aligned in a field of srcPadSize characters: "xy" in a field of 4 with '.'
// appends "xy..", and "abcdef" appends "abcd". A buffer below 2 bytes is left untouched, as it
// cannot hold a character and its NUL.
void UTIL1_strcatPad(uint8_t *dst, size_t dstSize, const unsigned char *src, char padChar, uint8_t srcPadSize) {
    if (dst == NULL || dstSize < 2) {
        return;
    }
    // Length of the old text, never looking past the buffer.
    size_t nof = 0;
    while (nof < dstSize && dst[nof] != '\0') {
        nof++;
    }
    if (nof >= dstSize - 1) {
        // Already full: only make sure it is terminated inside the buffer.
        dst[dstSize - 1] = '\0';
        return;
    }
    size_t rest = dstSize - nof;
    uint8_t *p = dst + nof;
    // The whole source goes in first, limited only by the buffer; the walk below then finds where
    // the field ends. A null source appends nothing, so the field becomes pure padding.
    UTIL1_strcat(p, rest, src);
    unsigned int field = srcPadSize;
    // field counts what is left of the width and rest the bytes left from p on; rest > 1 keeps the
    // last byte for the NUL.
    while (*p != '\0' && field > 0 && rest > 1) {
        p++;
        field--;
        rest--;
    }
    while (field > 0 && rest > 1) {
        *p++ = (uint8_t)padChar;
        field--;
        rest--;
    }
    *p = '\0';  // cuts a source longer than the field
}

// ==== Decimal conversion ===================================================================

namespace {

void Reverse(uint8_t *beg, uint8_t *end) {  // [beg, end)
    // Swaps from both ends inwards; an empty or one-character range needs no swap.
    while (end - beg > 1) {
        end--;
        uint8_t t = *beg;
        *beg = *end;
        *end = t;
        beg++;
    }
}

// Stores the digits of val least significant first; returns the position after them.
uint8_t *PutDigitsReversed(uint8_t *p, size_t *room, uint32_t val) {
    // Zero needs its own case, because the loop below stores nothing for it.
    if (val == 0 && *room > 0) {
        *p++ = '0';
        (*room)--;
    }
    // 305 is stored as '5', '0', '3'. The buffer must have room for every digit, since the loop
    // stops when room is used up and the high digits come last.
    while (val != 0 && *room > 0) {
        *p++ = (uint8_t)('0' + (val % 10U));
        (*room)--;
        val /= 10U;
    }
    return p;
}

void NumUToStr(uint8_t *dst, size_t dstSize, uint32_t val) {
    if (dst == NULL || dstSize == 0) {
        return;
    }
    // The NUL is left out of room, so p still lies inside the buffer after the last digit.
    size_t room = dstSize - 1;
    uint8_t *p = PutDigitsReversed(dst, &room, val);
    Reverse(dst, p);
    *p = '\0';
}

// Magnitude of a negative value that is not the most negative one.
void NumSToStr(uint8_t *dst, size_t dstSize, bool negative, uint32_t magnitude) {
    if (dst == NULL || dstSize == 0) {
        return;
    }
    size_t room = dstSize - 1;
    uint8_t *p = PutDigitsReversed(dst, &room, magnitude);
    // The sign goes in after the digits because the reversal brings it to the front: -42 is stored
    // as "24-" and becomes "-42".
    if (negative && room > 0) {
        *p++ = '-';
    }
    Reverse(dst, p);
    *p = '\0';
}

// Right-aligns the text in dst in a field of nofFill characters.
void ShiftRightAndFill(uint8_t *dst, size_t dstSize, char fill, uint8_t nofFill) {
    if (dst == NULL || dstSize == 0) {
        return;
    }
    size_t width = nofFill;
    // A field wider than the buffer is narrowed to fit with the NUL.
    if (width > dstSize - 1) {
        width = dstSize - 1;
    }
    // Relies on the number already being in dst with its NUL, so the conversion has to run first.
    size_t len = strlen((const char *)dst);
    if (width <= len) {
        return;
    }
    // For "42" in a field of 5 filled with '0', the shift is 3 and the result "00042". The fill
    // goes in front of the whole text, a minus sign included.
    size_t shift = width - len;
    // Source and destination overlap, which memmove allows and memcpy does not.
    memmove(dst + shift, dst, len + 1);  // text with its NUL
    memset(dst, (uint8_t)fill, shift);
}

}  // namespace

void UTIL1_Num8uToStr(uint8_t *dst, size_t dstSize, uint8_t val) { UTIL1_Num16uToStr(dst, dstSize, (uint16_t)val); }

void UTIL1_Num16uToStr(uint8_t *dst, size_t dstSize, uint16_t val) { NumUToStr(dst, dstSize, val); }

void UTIL1_Num32uToStr(uint8_t *dst, size_t dstSize, uint32_t val) { NumUToStr(dst, dstSize, val); }

void UTIL1_Num16sToStr(uint8_t *dst, size_t dstSize, int16_t val) {
    if (val == INT16_MIN) {
        UTIL1_strcpy(dst, dstSize, S("-32768"));
        return;
    }
    bool negative = val < 0;
    // Widened to 32 bits before the sign is removed, so the magnitude has the type NumSToStr
    // expects.
    int32_t v = val;
    NumSToStr(dst, dstSize, negative, (uint32_t)(negative ? -v : v));
}

void UTIL1_Num32sToStr(uint8_t *dst, size_t dstSize, int32_t val) {
    // The most negative value has no positive counterpart in int32_t, and negating it would
    // overflow, so its text is fixed.
    if (val == INT32_MIN) {
        UTIL1_strcpy(dst, dstSize, S("-2147483648"));
        return;
    }
    bool negative = val < 0;
    NumSToStr(dst, dstSize, negative, (uint32_t)(negative ? -val : val));
}

// Converts first, then aligns in place; text that already fills the field is not cut.
void UTIL1_Num16uToStrFormatted(uint8_t *dst, size_t dstSize, uint16_t val, char fill, uint8_t nofFill) {
    UTIL1_Num16uToStr(dst, dstSize, val);
    ShiftRightAndFill(dst, dstSize, fill, nofFill);
}

void UTIL1_Num16sToStrFormatted(uint8_t *dst, size_t dstSize, int16_t val, char fill, uint8_t nofFill) {
    UTIL1_Num16sToStr(dst, dstSize, val);
    ShiftRightAndFill(dst, dstSize, fill, nofFill);
}

void UTIL1_Num32uToStrFormatted(uint8_t *dst, size_t dstSize, uint32_t val, char fill, uint8_t nofFill) {
    UTIL1_Num32uToStr(dst, dstSize, val);
    ShiftRightAndFill(dst, dstSize, fill, nofFill);
}

// ==== Appending numbers ====================================================================

void UTIL1_strcatNum8u(uint8_t *dst, size_t dstSize, uint8_t val) {
    // Room for the longest text, "255", and its NUL.
    uint8_t buf[4];
    UTIL1_Num8uToStr(buf, sizeof(buf), val);
    UTIL1_strcat(dst, dstSize, buf);
}

void UTIL1_strcatNum16u(uint8_t *dst, size_t dstSize, uint16_t val) {
    uint8_t buf[6];
    UTIL1_Num16uToStr(buf, sizeof(buf), val);
    UTIL1_strcat(dst, dstSize, buf);
}

void UTIL1_strcatNum32u(uint8_t *dst, size_t dstSize, uint32_t val) {
    // 4294967295 has 10 digits, plus the NUL.
    uint8_t buf[11];
    UTIL1_Num32uToStr(buf, sizeof(buf), val);
    UTIL1_strcat(dst, dstSize, buf);
}

void UTIL1_strcatNum32s(uint8_t *dst, size_t dstSize, int32_t val) {
    // "-2147483648" has 11 characters, plus the NUL.
    uint8_t buf[12];
    UTIL1_Num32sToStr(buf, sizeof(buf), val);
    UTIL1_strcat(dst, dstSize, buf);
}

void UTIL1_strcatNum16uFormatted(uint8_t *dst, size_t dstSize, uint16_t val, char fill, uint8_t nofFill) {
    // Five digits and the NUL. The buffer also caps the field: a nofFill above 5 still gives 5
    // characters.
    uint8_t buf[6];
    UTIL1_Num16uToStrFormatted(buf, sizeof(buf), val, fill, nofFill);
    UTIL1_strcat(dst, dstSize, buf);
}

void UTIL1_strcatNum16sFormatted(uint8_t *dst, size_t dstSize, int16_t val, char fill, uint8_t nofFill) {
    // Sized for "-32768" and its NUL, which limits the field to 6 characters.
    uint8_t buf[7];
    UTIL1_Num16sToStrFormatted(buf, sizeof(buf), val, fill, nofFill);
    UTIL1_strcat(dst, dstSize, buf);
}

void UTIL1_strcatNum32uFormatted(uint8_t *dst, size_t dstSize, uint32_t val, char fill, uint8_t nofFill) {
    // Limits the field to 10 characters, the length of the largest value.
    uint8_t buf[11];
    UTIL1_Num32uToStrFormatted(buf, sizeof(buf), val, fill, nofFill);
    UTIL1_strcat(dst, dstSize, buf);
}

namespace {

// nofDigits hex digits of num, most significant first, into buf (nofDigits + 1 bytes).
void PutHex(uint8_t *buf, uint32_t num, unsigned nofDigits) {
    for (unsigned i = 0; i < nofDigits; i++) {
        // The shift starts at the top digit and drops by 4 bits each round: for 0xAB with 2 digits
        // it is 4, giving 'A', then 0, giving 'B'. Leading zeros are kept, so 5 becomes "05".
        uint8_t n = (uint8_t)((num >> (4U * (nofDigits - 1U - i))) & 0x0FU);
        buf[i] = (uint8_t)(n < 10U ? '0' + n : 'A' + (n - 10U));
    }
    buf[nofDigits] = '\0';
}

}  // namespace

void UTIL1_strcatNum8Hex(uint8_t *dst, size_t dstSize, uint8_t num) {
    // PutHex does not check the size; the buffer must be one byte longer than the digit count
    // passed, here and in the two functions below.
    uint8_t buf[3];
    PutHex(buf, num, 2);
    UTIL1_strcat(dst, dstSize, buf);
}

void UTIL1_strcatNum16Hex(uint8_t *dst, size_t dstSize, uint16_t num) {
    uint8_t buf[5];
    PutHex(buf, num, 4);
    UTIL1_strcat(dst, dstSize, buf);
}

void UTIL1_strcatNum32Hex(uint8_t *dst, size_t dstSize, uint32_t num) {
    uint8_t buf[9];
    PutHex(buf, num, 8);
    UTIL1_strcat(dst, dstSize, buf);
}

// ==== Scanning =============================================================================

namespace {

// Shared body of the three decimal scanners. A value that would exceed maxVal is refused like
// one with too many digits, so wrong input never turns into a wrapped, plausible value.
uint8_t ScanDecimal(const unsigned char **str, uint32_t *val, uint32_t maxVal, int nofDigits) {
    *val = 0;
    if (str == NULL || *str == NULL) {
        return ERR_FAILED;
    }
    // Scanning moves a local pointer, so *str stays where it was on any error and the caller can
    // try another format.
    const unsigned char *p = *str;
    while (*p == ' ') {
        p++;
    }
    bool anyDigit = false;
    uint32_t v = 0;
    while (*p >= '0' && *p <= '9' && nofDigits > 0) {
        uint32_t d = (uint32_t)(*p - '0');
        // Tests v * 10 + d > maxVal without computing it, as that could wrap. For maxVal 255,
        // "255" reaches v = 25 with a limit of (255 - 5) / 10 = 25 and passes; "256" has a limit
        // of 24 and is refused.
        if (v > (maxVal - d) / 10U) {
            *val = v;
            return ERR_OVERFLOW;
        }
        v = v * 10U + d;
        p++;
        nofDigits--;
        anyDigit = true;
    }
    *val = v;
    // The limit is one above the digits accepted, so using it up is an error even for a small
    // value: with 4, "007" is read and "0007" refused.
    if (nofDigits == 0) {
        return ERR_OVERFLOW;
    }
    if (!anyDigit) {
        return ERR_FAILED;
    }
    *str = p;
    return ERR_OK;
}

}  // namespace

uint8_t UTIL1_ScanDecimal8uNumber(const unsigned char **str, uint8_t *val) {
    uint32_t v;
    // The value never exceeds UINT8_MAX, so the cast below loses nothing. *val is written on
    // errors too, and callers must go by the result.
    uint8_t res = ScanDecimal(str, &v, UINT8_MAX, 4);
    *val = (uint8_t)v;
    return res;
}

uint8_t UTIL1_ScanDecimal16uNumber(const unsigned char **str, uint16_t *val) {
    uint32_t v;
    uint8_t res = ScanDecimal(str, &v, UINT16_MAX, 6);
    *val = (uint16_t)v;
    return res;
}

uint8_t UTIL1_ScanDecimal32uNumber(const unsigned char **str, uint32_t *val) {
    // 11 lets through the 10 digits of 4294967295.
    return ScanDecimal(str, val, UINT32_MAX, 11);
}

// Reads day, month and year in that order, with '.' or '-' after day and month. The outputs are
// all set on success and all 0 on failure, and *str moves only on success.
uint8_t UTIL1_ScanDate(const unsigned char **str, uint8_t *day, uint8_t *month, uint16_t *year) {
    uint8_t d = 0;
    uint8_t m = 0;
    uint16_t y = 0;
    if (str == NULL || *str == NULL) {
        *day = 0;
        *month = 0;
        *year = 0;
        return ERR_FAILED;
    }
    const unsigned char *p = *str;
    while (*p == ' ') {
        p++;
    }
    // The && order matters: the range and the separator are looked at only after the number was
    // read and p moved behind it.
    bool ok = UTIL1_ScanDecimal8uNumber(&p, &d) == ERR_OK && d >= 1 && d <= 31 && (*p == '.' || *p == '-');
    if (ok) {
        p++;
        ok = UTIL1_ScanDecimal8uNumber(&p, &m) == ERR_OK && m >= 1 && m <= 12 && (*p == '.' || *p == '-');
    }
    if (ok) {
        p++;
        ok = UTIL1_ScanDecimal16uNumber(&p, &y) == ERR_OK && y >= 1 && y <= 3000;
    }
    if (!ok) {
        *day = 0;
        *month = 0;
        *year = 0;
        return ERR_FAILED;
    }
    // Two-digit years belong to this century: "24.12.13" gives 2013. Years from 100 up are taken
    // as written.
    if (y < 100) {
        y = (uint16_t)(y + 2000);
    }
    *day = d;
    *month = m;
    *year = y;
    *str = p;
    return ERR_OK;
}

// Accepts hours and minutes, optionally seconds, and after those optionally a comma with
// hundredths. Parts not given stay 0. On failure *str is unmoved, but fields read so far may keep
// their values.
uint8_t UTIL1_ScanTime(const unsigned char **str, uint8_t *hour, uint8_t *minute, uint8_t *second, uint8_t *hSecond) {
    *hour = 0;
    *minute = 0;
    *second = 0;
    *hSecond = 0;
    if (str == NULL || *str == NULL) {
        return ERR_FAILED;
    }
    const unsigned char *p = *str;
    while (*p == ' ') {
        p++;
    }
    if (UTIL1_ScanDecimal8uNumber(&p, hour) != ERR_OK || *hour > 24 || *p != ':') {
        return ERR_FAILED;
    }
    p++;
    if (UTIL1_ScanDecimal8uNumber(&p, minute) != ERR_OK || *minute > 60) {
        return ERR_FAILED;
    }
    if (*p == ':') {
        p++;
        if (UTIL1_ScanDecimal8uNumber(&p, second) != ERR_OK || *second > 60) {
            return ERR_FAILED;
        }
        if (*p == ',') {
            p++;
            // A comma must be followed by at least one digit.
            if (*p < '0' || *p > '9') {
                return ERR_FAILED;
            }
            // The first digit counts tenths: ",5" gives 50, while ",05" gives 5. A third digit is
            // not consumed and *str is left pointing at it.
            uint8_t d1 = (uint8_t)(*p - '0');
            p++;
            if (*p >= '0' && *p <= '9') {
                *hSecond = (uint8_t)(d1 * 10U + (uint8_t)(*p - '0'));
                p++;
            } else {
                *hSecond = (uint8_t)(d1 * 10U);
            }
        }
        *str = p;
        return ERR_OK;
    }
    // Without seconds, the minutes must be followed by a space or the end of the text.
    if (*p != ' ' && *p != '\0') {
        return ERR_FAILED;
    }
    *str = p;
    return ERR_OK;
}

namespace {

// White space and the end of the text end an unquoted name in any case; terminators only adds to
// them.
bool EndsBareName(unsigned char c, const char *terminators) {
    switch (c) {
    case '\0':
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r': return true;
    default: break;
    }
    for (const char *t = terminators; *t != '\0'; t++) {
        if ((unsigned char)*t == c) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Copies a name that is either bare or in double quotes, where a doubled quote stands for one. For
// "a""b" the name is a"b, *lenRead is 6 and *lenWritten is 4. With a null destname it only
// measures.
uint8_t UTIL1_ReadEscapedName(const unsigned char *filename, uint8_t *destname, size_t maxlen, size_t *lenRead,
                              size_t *lenWritten, const char *terminators) {
    // A destination needs at least one byte for the NUL.
    if (filename == NULL || (destname != NULL && maxlen == 0)) {
        return ERR_FAILED;
    }
    size_t lenCopied = 0;
    // Counts the quotes that are read but not part of the name, so that *lenRead covers all input
    // consumed.
    size_t lenOverread = 0;
    bool quoted = false;
    uint8_t res = ERR_OK;
    if (*filename == '"') {
        filename++;
        lenOverread++;
        quoted = true;
    }
    if (terminators == NULL) {
        terminators = "";
    }
    bool writing = destname != NULL;
    for (;;) {
        if (quoted) {
            if (*filename == '"') {
                filename++;
                lenOverread++;
                if (*filename != '"') {
                    break;  // a lone quote closes the name
                }
                // The second quote of a pair is taken as a character below.
            } else if (*filename == '\0') {
                // The loop ends, but the text read so far is still terminated and both lengths are
                // still stored.
                res = 1;  // unterminated
                break;
            }
        } else if (EndsBareName(*filename, terminators)) {
            break;
        }
        if (writing) {
            // Keeps one byte for the NUL: maxlen 4 holds 3 characters.
            if (lenCopied + 1 < maxlen) {
                *destname++ = *filename;
            } else {
                *destname = '\0';
                writing = false;  // cut, but read on to the end of the name
            }
        }
        // Counts on after the copy was cut or when there is no destination, so *lenWritten is the
        // size the full name needs with its NUL.
        lenCopied++;
        filename++;
    }
    if (writing) {
        *destname = '\0';
    }
    if (lenRead != NULL) {
        *lenRead = lenCopied + lenOverread;
    }
    if (lenWritten != NULL) {
        *lenWritten = lenCopied + 1;
    }
    return res;
}

// ==== Calendar =============================================================================

bool UTIL1_IsLeapYear(uint16_t year) { return ((year % 4U) == 0U && (year % 100U) != 0U) || (year % 400U) == 0U; }

// Gives 0 for Sunday to 6 for Saturday by adding day offsets modulo 7. For 1 January 2013: 113 +
// 113 / 4 = 141, modulo 7 is 1, plus day 1 is 2, plus skew 0 is 2, a Tuesday. A month out of range
// also gives 0.
uint8_t UTIL1_WeekDay(uint16_t year, uint8_t month, uint8_t day) {
    // Days before each month in a common year, modulo 7: 31 before February gives 3, 90 before
    // April gives 6.
    static const uint8_t skew[12] = {0, 3, 3, 6, 1, 4, 6, 2, 5, 0, 3, 5};
    if (month < 1 || month > 12) {
        return 0;
    }
    // Kept in 16 bits on purpose: the wrap of the leap-year correction is undone by the additions.
    uint16_t sum = (uint16_t)(year - 1900U);
    sum = (uint16_t)(sum + sum / 4U);
    sum = (uint16_t)(sum % 7U);
    // sum / 4 already counts this year's leap day, which January and February have not reached.
    // For 1 January 2012 the sum 0 wraps to 65535, and adding day 1 brings it back to 0, a Sunday;
    // this needs a day of at least 1.
    if (UTIL1_IsLeapYear(year) && (month == 1 || month == 2)) {
        sum = (uint16_t)(sum - 1U);
    }
    sum = (uint16_t)((uint16_t)(sum + day) % 7U);
    sum = (uint16_t)((uint16_t)(sum + skew[month - 1]) % 7U);
    return (uint8_t)sum;
}
