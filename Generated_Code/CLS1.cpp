// The command shell on the serial console.
#include "CLS1.h"

#include <string.h>

#include "AS1.h"
#include "UTIL1.h"
#include "WAIT1.h"

// Collects console characters into a line, hands the finished line to a table of parsers, and
// gives those parsers the output helpers for their replies. The caller keeps one buffer across
// calls: CLS1_ReadAndParseWithCommandTable appends what is waiting through CLS1_ReadLine until a
// line end or a full buffer ends the collecting. Input and output go through the function pointers
// of a CLS1_StdIOType, here bound to the AS1 serial functions, so the helpers work with another
// record as well. The buffer must hold a terminated string before the first call, as its length is
// taken with strlen.
CLS1_ConstStdIOType CLS1_stdio = {CLS1_ReadChar, CLS1_SendChar, CLS1_SendChar, CLS1_KeyPressed};
const CLS1_StdIOType *CLS1_currStdIO = &CLS1_stdio;

namespace {

// First string in a field of `columns`, then the separator, a blank and the second string.
void sendSeparated(const uint8_t *first, const uint8_t *second, uint8_t sep, int columns,
                   CLS1_StdIO_OutErr_FctType io) {
    // A first string longer than the field is cut, so the second stays aligned. "  Build" has 7
    // characters and gets 6 blanks in a field of 13.
    while (*first != '\0' && columns > 0) {
        io(*first++);
        --columns;
    }
    while (columns > 0) {
        io(' ');
        --columns;
    }
    io(sep);
    io(' ');
    CLS1_SendStr(second, io);
}

}  // namespace

void CLS1_Init(void) {}

void CLS1_SendCh(uint8_t ch, CLS1_StdIO_OutErr_FctType io) { io(ch); }

void CLS1_SendStr(const uint8_t *str, CLS1_StdIO_OutErr_FctType io) {
    while (*str != '\0') {
        io(*str++);
    }
}

void CLS1_SendHelpStr(const uint8_t *strCmd, const uint8_t *strHelp, CLS1_StdIO_OutErr_FctType io) {
    sendSeparated(strCmd, strHelp, ';', 26, io);
}

void CLS1_SendStatusStr(const uint8_t *strItem, const uint8_t *strStatus, CLS1_StdIO_OutErr_FctType io) {
    sendSeparated(strItem, strStatus, ':', 13, io);
}

void CLS1_SendNum32s(int32_t val, CLS1_StdIO_OutErr_FctType io) {
    // Twelve bytes: the longest value, -2147483648, has 11 characters and the NUL.
    uint8_t buf[sizeof("-1234567890")];
    UTIL1_Num32sToStr(buf, sizeof buf, val);
    CLS1_SendStr(buf, io);
}

void CLS1_SendNum32u(uint32_t val, CLS1_StdIO_OutErr_FctType io) {
    // Eleven bytes hold 4294967295 and its NUL.
    uint8_t buf[sizeof("1234567890")];
    UTIL1_Num32uToStr(buf, sizeof buf, val);
    CLS1_SendStr(buf, io);
}

void CLS1_PrintPrompt(const CLS1_StdIOType *io) { CLS1_SendStr(S("CMD> "), io->stdOut); }

bool CLS1_ReadLine(uint8_t *bufStart, uint8_t *buf, size_t bufSize, const CLS1_StdIOType *io) {
    // Returns before touching the buffer, so a partial line from an earlier call stays as it was.
    if (!io->keyPressed()) {
        return FALSE;
    }
    for (;;) {
        // Preset so that a stdIn that stores nothing reads as the end of the waiting input.
        uint8_t c = '\0';
        io->stdIn(&c);
        if (c == '\0') {
            break;
        }
        if (c == '\b' || c == 127) {
            // Backspace or delete may remove characters of an earlier call too, but nothing before
            // bufStart.
            if (buf > bufStart) {
                --buf;
                *buf = '\0';
                ++bufSize;
            }
            continue;
        }
        *buf++ = c;
        --bufSize;
        // The line end stays in the buffer to show the caller that the line is complete. The last
        // byte is kept for the NUL: of 48 bytes, 47 take characters.
        if (c == '\r' || c == '\n' || bufSize <= 1) {
            break;
        }
    }
    *buf = '\0';
    return TRUE;
}

uint8_t CLS1_ReadAndParseWithCommandTable(uint8_t *cmdBuf, size_t cmdBufSize, const CLS1_StdIOType *io,
                                          const CLS1_ParseCommandCallback *parseCallback) {
    if (io == NULL) {
        return ERR_FAILED;
    }
    size_t len = strlen(reinterpret_cast<char *>(cmdBuf));
    if (!CLS1_ReadLine(cmdBuf, cmdBuf + len, cmdBufSize - len, io)) {
        return ERR_OK;
    }
    len = strlen(reinterpret_cast<char *>(cmdBuf));
    if (len == 0) {
        return ERR_FAILED;
    }
    // A lone line end is wiped here; the line end test below then finds a NUL, and the call
    // returns ERR_OK without parsing or prompting.
    if (len == 1 && (cmdBuf[0] == '\n' || cmdBuf[0] == '\r')) {
        cmdBuf[0] = '\0';
    }
    // With 48 bytes, up to 46 characters take this branch; 47 mean a full buffer.
    if (len < cmdBufSize - 1) {
        if (cmdBuf[len - 1] == '\n' || cmdBuf[len - 1] == '\r') {
            // Parsers compare whole strings, so the line end has to go first.
            cmdBuf[len - 1] = '\0';
            uint8_t res = CLS1_ParseWithCommandTable(cmdBuf, io, parseCallback);
            cmdBuf[0] = '\0';
            return res;
        }
        // No line end yet: the text stays for the next call.
        return ERR_OK;
    }
    (void)CLS1_ParseWithCommandTable(cmdBuf, io, parseCallback);
    // Emptied, since the next call would otherwise find no room to append.
    cmdBuf[0] = '\0';
    return ERR_OVERFLOW;
}

uint8_t CLS1_ParseWithCommandTable(const uint8_t *cmd, const CLS1_StdIOType *io,
                                   const CLS1_ParseCommandCallback *parseCallback) {
    if (io == NULL) {
        return ERR_FAILED;
    }
    if (*cmd == '\0') {
        return ERR_OK;
    }
    bool silent = FALSE;
    // The prefix is skipped before dispatch and only suppresses the prompt: "#help" still prints
    // its help.
    if (*cmd == CLS1_SILENT_PREFIX_CHAR) {
        silent = TRUE;
        ++cmd;
    }
    bool handled = FALSE;
    uint8_t res = CLS1_IterateTable(cmd, &handled, io, parseCallback);
    // Parsers return ERR_OK for a line they do not know, so a misspelled command shows only in
    // handled.
    if (handled != TRUE || res != ERR_OK) {
        CLS1_PrintCommandFailed(cmd, io);
        res = ERR_FAILED;
    }
    if (!silent) {
        CLS1_PrintPrompt(io);
    }
    return res;
}

uint8_t CLS1_IterateTable(const uint8_t *cmd, bool *handled, const CLS1_StdIOType *io,
                          const CLS1_ParseCommandCallback *parserTable) {
    if (parserTable == NULL || io == NULL) {
        return ERR_FAILED;
    }
    uint8_t res = ERR_OK;
    // No stop at the entry that handled the line, because a bare "help" is answered by several
    // groups. A NULL entry ends the table.
    for (; *parserTable != NULL; ++parserTable) {
        if ((*parserTable)(cmd, handled, io) != ERR_OK) {
            res = ERR_FAILED;
        }
    }
    return res;
}

void CLS1_PrintCommandFailed(const uint8_t *cmd, const CLS1_StdIOType *io) {
    CLS1_SendStr(S("*** Failed or unknown command: "), io->stdErr);
    CLS1_SendStr(cmd, io->stdErr);
    CLS1_SendStr(S("\r\n"), io->stdErr);
    CLS1_SendStr(S("*** Type "), io->stdErr);
    CLS1_SendStr(S(CLS1_CMD_HELP), io->stdErr);
    CLS1_SendStr(S(" to get a list of available commands\r\n"), io->stdErr);
}

uint8_t CLS1_PrintStatus(const CLS1_StdIOType *io) {
    CLS1_SendStatusStr(S("CLS1"), S("\r\n"), io->stdOut);
    CLS1_SendStatusStr(S("  Build"), S(__DATE__), io->stdOut);
    CLS1_SendStr(S(" "), io->stdOut);
    CLS1_SendStr(S(__TIME__), io->stdOut);
    CLS1_SendStr(S("\r\n"), io->stdOut);
    return ERR_OK;
}

uint8_t CLS1_ParseCommand(const uint8_t *cmd, bool *handled, const CLS1_StdIOType *io) {
    const char *c = reinterpret_cast<const char *>(cmd);
    if (strcmp(c, CLS1_CMD_HELP) == 0 || strcmp(c, "CLS1 help") == 0) {
        CLS1_SendStr(S("\r\n" CLS1_DASH_LINE "\r\nCorvane FatFS\r\n" CLS1_DASH_LINE "\r\n"), io->stdOut);
        CLS1_SendHelpStr(S("CLS1"), S("Group of CLS1 commands\r\n"), io->stdOut);
        CLS1_SendHelpStr(S("  help|status"), S("Print help or status information\r\n"), io->stdOut);
        *handled = TRUE;
        return ERR_OK;
    }
    if (strcmp(c, CLS1_CMD_STATUS) == 0 || strcmp(c, "CLS1 status") == 0) {
        *handled = TRUE;
        return CLS1_PrintStatus(io);
    }
    return ERR_OK;
}

const CLS1_StdIOType *CLS1_GetStdio(void) { return CLS1_currStdIO; }

void CLS1_ReadChar(uint8_t *c) {
    if (AS1_RecvChar(c) == ERR_RXEMPTY) {
        *c = '\0';
    }
}

void CLS1_SendChar(uint8_t ch) {
    // Three tries at most, with a wait of 10 ms after each ERR_TXFULL while timeoutMs runs 20, 10,
    // 0. Then the character is dropped, so a stalled line cannot hold the caller forever.
    int timeoutMs = 20;
    uint8_t res;
    do {
        res = AS1_SendChar(ch);
        if (res == ERR_TXFULL) {
            WAIT1_Waitms(10);
        }
        if (timeoutMs <= 0) {
            break;
        }
        timeoutMs -= 10;
    } while (res == ERR_TXFULL);
}

bool CLS1_KeyPressed(void) { return AS1_GetCharsInRxBuf() != 0; }
