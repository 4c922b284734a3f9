// Fuzz target: the UTIL1 text scanners on arbitrary console text. The input is copied into a
// buffer of exactly its length plus the NUL, so any read past the end trips AddressSanitizer.
// Checked: a scanner moves the pointer only on success and only inside the text; names never
// overrun the destination and always end in NUL.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "PE_Error.h"
#include "UTIL1.h"

namespace {

void require(bool ok) {
    if (!ok) {
        std::abort();
    }
}

// The pointer after a scan: unchanged on failure, else within [start, end].
void check_move(uint8_t res, const unsigned char *before, const unsigned char *after, const unsigned char *end) {
    if (res != ERR_OK) {
        require(after == before);
    } else {
        require(after >= before && after <= end);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) {
        return 0;
    }
    // Byte 0 picks the destination size of the name scan, byte 1 the terminator set.
    size_t maxlen = data[0] % 20;
    uint8_t termSel = data[1];
    data += 2;
    size_t n = size - 2;
    std::unique_ptr<unsigned char[]> text(new unsigned char[n + 1]);
    std::memcpy(text.get(), data, n);
    text[n] = '\0';
    const unsigned char *start = text.get();
    const unsigned char *end = start + std::strlen(reinterpret_cast<const char *>(start));

    const unsigned char *p = start;
    uint8_t v8 = 0;
    check_move(UTIL1_ScanDecimal8uNumber(&p, &v8), start, p, end);
    p = start;
    uint16_t v16 = 0;
    check_move(UTIL1_ScanDecimal16uNumber(&p, &v16), start, p, end);
    p = start;
    uint32_t v32 = 0;
    uint8_t r32 = UTIL1_ScanDecimal32uNumber(&p, &v32);
    check_move(r32, start, p, end);

    p = start;
    uint8_t day = 0, month = 0;
    uint16_t year = 0;
    uint8_t rd = UTIL1_ScanDate(&p, &day, &month, &year);
    check_move(rd, start, p, end);
    if (rd == ERR_OK) {
        require(day >= 1 && day <= 31 && month >= 1 && month <= 12 && year >= 1 && year <= 3000);
        require(UTIL1_WeekDay(year, month, day) <= 6);
    } else {
        require(day == 0 && month == 0 && year == 0);
    }

    p = start;
    uint8_t h = 0, m = 0, s = 0, hs = 0;
    uint8_t rt = UTIL1_ScanTime(&p, &h, &m, &s, &hs);
    check_move(rt, start, p, end);
    if (rt == ERR_OK) {
        require(h <= 24 && m <= 60 && s <= 60 && hs <= 99);
    }

    // Scanning a number, a date or a time from every position, as command arguments are.
    for (const unsigned char *q = start; q < end; q++) {
        const unsigned char *r = q;
        check_move(UTIL1_ScanDecimal32uNumber(&r, &v32), q, r, end);
        r = q;
        check_move(UTIL1_ScanTime(&r, &h, &m, &s, &hs), q, r, end);
        r = q;
        check_move(UTIL1_ScanDate(&r, &day, &month, &year), q, r, end);
    }

    static const char *const kTerminators[] = {"", " ", "\"", ",;", "\x7f\x80"};
    const char *terms = (termSel & 0x80) ? nullptr : kTerminators[termSel % 5];
    // The destination sits at the end of its allocation, so one byte too many is caught.
    std::unique_ptr<uint8_t[]> dest(new uint8_t[maxlen ? maxlen : 1]);
    size_t lenRead = 12345, lenWritten = 12345;
    uint8_t rn = UTIL1_ReadEscapedName(start, dest.get(), maxlen, &lenRead, &lenWritten, terms);
    if (maxlen == 0) {
        require(rn == ERR_FAILED);
    } else {
        require(rn == ERR_OK || rn == 1);
        require(lenRead <= size_t(end - start));
        require(lenWritten >= 1);
        size_t got = std::strlen(reinterpret_cast<char *>(dest.get()));
        require(got < maxlen);
        require(got == (lenWritten - 1 < maxlen - 1 ? lenWritten - 1 : maxlen - 1));
    }
    // Measuring only (null destination) reads the same length.
    size_t lenRead2 = 0, lenWritten2 = 0;
    uint8_t rm = UTIL1_ReadEscapedName(start, nullptr, 0, &lenRead2, &lenWritten2, terms);
    if (maxlen != 0) {
        require(rm == rn && lenRead2 == lenRead && lenWritten2 == lenWritten);
    }
    return 0;
}
