// FAT1 unit tests: result texts, the error-line layout, drive texts, time stamps, the benchmark's
// time arithmetic, the parser's recognition and usage errors, and the card state machine on the
// real kernel with the card-detect pin driven from the test.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "FAT1.h"
#include "TmDt1.h"
#include "console_capture.h"
#include "kernel_harness.h"
#include "sim/gpio.h"

namespace {

using capture::err;
using capture::io;
using capture::out;

// The capture strings are shared by the tests in this process and the console appends to them, so
// a test that compares whole output has to clear them first.
void Clear() {
    out.clear();
    err.clear();
}

struct Text {
    int code;
    const char *text;
};

TEST(Fat1Texts, EveryFResultCode) {
    // Codes 0 to 18 have their own text. FR_INVALID_PARAMETER is 19 and has none, so it gets the
    // same fallback as numbers outside the enumeration such as 20, 255 and -1.
    static const Text kTable[] = {
        {0, "Succeeded"},
        {1, "A hard error occurred in the low level disk I/O layer"},
        {2, "Assertion failed"},
        {3, "The physical drive cannot work"},
        {4, "Could not find the file"},
        {5, "Could not find the path"},
        {6, "The path name format is invalid"},
        {7, "Access denied due to prohibited access or directory full"},
        {8, "Access denied due to prohibited access"},
        {9, "The file/directory object is invalid"},
        {10, "The physical drive is write protected"},
        {11, "The logical drive number is invalid"},
        {12, "The volume has no work area"},
        {13, "There is no valid FAT volume on the physical drive"},
        {14, "The f_mkfs() aborted due to any parameter error"},
        {15, "Could not get a grant to access the volume within defined period"},
        {16, "The operation is rejected according to the file sharing policy"},
        {17, "LFN working buffer could not be allocated"},
        {18, "Number of open files > _FS_SHARE"},
        {19, "*error*"},
        {20, "*error*"},
        {255, "*error*"},
        {-1, "*error*"},
    };
    for (const Text &t : kTable) {
        EXPECT_STREQ(FAT1_errFResultMsg(t.code), t.text) << t.code;
    }
}

TEST(Fat1Texts, EveryDResultCode) {
    // Only 0 to 4 are named results. The rest check that the lookup falls back to a fixed text
    // instead of indexing past its end.
    static const Text kTable[] = {
        {0, "Successful"},        {1, "R/W Error"}, {2, "Write Protected"}, {3, "Not Ready"},
        {4, "Invalid Parameter"}, {5, "*error*"},   {-1, "*error*"},        {1000, "*error*"},
    };
    for (const Text &t : kTable) {
        EXPECT_STREQ(FAT1_errDResultMsg(t.code), t.text) << t.code;
    }
}

TEST(Fat1ErrorLine, LayoutGoesToStdErrOnly) {
    // The line is "ERROR: ", the message, ": (", the decimal code, ") ", the code's text and CR
    // LF. The message is copied unchanged: an empty one leaves "ERROR: : (0)", and one that ends
    // in CR LF splits the output over two lines, which the printhex command's error further down
    // also shows.
    struct {
        const char *msg;
        FRESULT code;
        const char *line;
    } cases[] = {
        {"open file failed", FR_NO_FILE, "ERROR: open file failed: (4) Could not find the file\r\n"},
        {"open destination file failed", FR_LOCKED,
         "ERROR: open destination file failed: (16) The operation is rejected according to the file sharing "
         "policy\r\n"},
        {"x", FR_INVALID_PARAMETER, "ERROR: x: (19) *error*\r\n"},
        {"", FR_OK, "ERROR: : (0) Succeeded\r\n"},
        {"open file failed\r\n", FR_NO_FILE, "ERROR: open file failed\r\n: (4) Could not find the file\r\n"},
    };
    for (const auto &c : cases) {
        Clear();
        FatFsFResultMsg(S(c.msg), c.code, &io);
        EXPECT_EQ(err, c.line);
        EXPECT_EQ(out, "");
    }
    Clear();
    FatFsDResultMsg(S("disk_read failed"), RES_PARERR, &io);
    EXPECT_EQ(err, "ERROR: disk_read failed: (4) Invalid Parameter\r\n");
    Clear();
    // The cast makes a value outside DRESULT. The number is still printed as given and only the
    // text falls back.
    FatFsDResultMsg(S("disk_read failed"), (DRESULT)7, &io);
    EXPECT_EQ(err, "ERROR: disk_read failed: (7) *error*\r\n");
}

TEST(Fat1Drive, DriveTexts) {
    // A null or empty text means drive 0, leading blanks are skipped, and reading stops at the
    // first character that is no digit, so "1x" is 1. "1000" does not fit in uint8_t: it gives 0,
    // not the 232 that plain truncation would leave.
    struct {
        const char *text;
        uint8_t drive;
    } cases[] = {
        {nullptr, 0}, {"", 0}, {"0", 0}, {"1", 1}, {" 1", 1}, {"x", 0}, {"1x", 1}, {"1000", 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(StrToDriveNumber(S(c.text)), c.drive) << (c.text ? c.text : "null");
    }
}

TEST(Fat1Drive, OtherDrivesAreProtectedAbsentAndRefused) {
    EXPECT_FALSE(FAT1_isWriteProtected(S("0")));
    EXPECT_FALSE(FAT1_isWriteProtected(S("")));
    EXPECT_FALSE(FAT1_isWriteProtected(S("x")));
    EXPECT_TRUE(FAT1_isWriteProtected(S("1")));
    // Drive 1 is answered without reading the card-detect input (no machine is running here).
    EXPECT_FALSE(FAT1_isDiskPresent(S("1")));
    uint8_t buf[512];
    // In FatFs's status byte 4 is STA_PROTECT. The comparison is exact, so the "not initialised"
    // and "no disk" bits must both be clear for drive 1.
    EXPECT_EQ(disk_initialize(1), 4);
    EXPECT_EQ(disk_status(1), 4);
    EXPECT_EQ(disk_read(1, buf, 0, 1), RES_PARERR);
    EXPECT_EQ(disk_write(1, buf, 0, 1), RES_PARERR);
    EXPECT_EQ(disk_ioctl(1, CTRL_SYNC, nullptr), RES_PARERR);
}

TEST(Fat1Time, StampFromTheSoftwareClock) {
    KERNEL_SCENARIO({
        kh::boot();
        TmDt1_Init();
        kh::check(TmDt1_SetDate(2016, 3, 1) == ERR_OK && TmDt1_SetTime(10, 30, 20, 99) == ERR_OK, "set clock");
        uint32_t t = FAT1_get_fattime();
        kh::check(t >> 25 == 36 && ((t >> 21) & 15) == 3 && ((t >> 16) & 31) == 1, "date fields");
        kh::check(((t >> 11) & 31) == 10 && ((t >> 5) & 63) == 30 && (t & 31) == 10, "time fields");
        kh::check(get_fattime() == t, "hook");
        kh::check(TmDt1_SetTime(12, 0, 45, 0) == ERR_OK, "set 12:00:45");
        t = FAT1_get_fattime();
        kh::check(((t >> 11) & 31) == 12 && ((t >> 5) & 63) == 0 && (t & 31) == 22, "12:00:45");
        kh::pass();
    });
}

TIMEREC At(uint8_t h, uint8_t m, uint8_t s, uint8_t c) { return TIMEREC{h, m, s, c}; }

TEST(Fat1Bench, ElapsedTimeAndRate) {
    // An end earlier than the start is taken to be on the next day: 23:59:59.90 to 00:00:00.10 is
    // 100 ms before and 100 ms after midnight, so 200. Equal times mean 0, not a full day, so the
    // longest measurable span is 86400000 - 10 = 86399990 ms, which fits int32_t.
    struct {
        TIMEREC start, end;
        int32_t ms;
    } cases[] = {
        {At(17, 51, 31, 0), At(17, 51, 33, 0), 2000},
        {At(17, 51, 31, 0), At(17, 51, 31, 0), 0},
        {At(9, 59, 59, 99), At(10, 0, 0, 0), 10},
        {At(23, 59, 59, 90), At(0, 0, 0, 10), 200},          // across midnight
        {At(23, 0, 0, 0), At(1, 0, 0, 0), 2 * 3600 * 1000},  // across midnight, longer
        {At(0, 0, 0, 0), At(23, 59, 59, 99), 86399990},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(FAT1_ElapsedMs(&c.start, &c.end), c.ms);
    }
    // The expected values follow 100000 / ms in whole numbers: 100000 / 180 is 555.5 and gives
    // 555, and 200000 ms gives 0. Zero elapsed time must not divide and yields the largest int32_t
    // instead.
    EXPECT_EQ(FAT1_BenchRate(2000), 50);
    EXPECT_EQ(FAT1_BenchRate(180), 555);
    EXPECT_EQ(FAT1_BenchRate(0), INT32_MAX);
    EXPECT_EQ(FAT1_BenchRate(200000), 0);
}

TEST(Fat1Ascii, Column) {
    // The bytes sit on both sides of the printable limits: 0x20 and 0x7F are printed as they are,
    // while 0x1F and 0x80 become the '.' substitute. A leading blank comes first, and the 16 - 5 =
    // 11 unused columns are filled with '-'.
    const uint8_t bytes[] = {0x7F, 0x20, 0x1F, 0x80, 'a'};
    Clear();
    PrintInASCII(bytes, sizeof bytes, 16, '.', '-', &io);
    EXPECT_EQ(out, " \x7f ..a-----------");
    Clear();
    PrintInASCII(bytes, 0, 16, '.', '-', &io);
    EXPECT_EQ(out, " ----------------");
}

// ---- Parser -----------------------------------------------------------------------------------

bool Parse(const char *cmd, uint8_t *res) {
    Clear();
    // Starting from FALSE means a TRUE can only come from the parser. The flag is what tells a
    // foreign line from a command that succeeded, because both return ERR_OK.
    bool handled = FALSE;
    *res = FAT1_ParseCommand(S(cmd), &handled, &io);
    return handled;
}

TEST(Fat1Parser, ForeignLinesAreLeftAlone) {
    // Matching is exact and case-sensitive: a trailing blank, an extra argument, a longer word
    // such as "helpx" or a lower-case "fat1" makes the line foreign. The parser must then stay
    // silent, so that another component can still take the line.
    for (const char *cmd : {"", "FAT1", "FAT1 ", "FAT1 diskinfo ", "FAT1 benchmark x", "FAT1x help", "fat1 dir",
                            "FAT1 help ", "helpx", "CLS1 help", "FAT1 unknown"}) {
        // The start value differs from ERR_OK, so the check below proves that the parser returned
        // it.
        uint8_t res = 0xFF;
        EXPECT_FALSE(Parse(cmd, &res)) << cmd;
        EXPECT_EQ(res, ERR_OK) << cmd;
        EXPECT_EQ(out + err, "") << cmd;
    }
}

TEST(Fat1Parser, HelpTexts) {
    uint8_t res = 0xFF;
    ASSERT_TRUE(Parse("help", &res));
    EXPECT_EQ(res, ERR_OK);
    // This needs a copy, because the next Parse() clears the captured output before it runs.
    std::string help = out;
    ASSERT_TRUE(Parse("FAT1 help", &res));
    EXPECT_EQ(out, help);
    // 52 is the length of the whole first line: 26 columns for the name, 24 for the description
    // and 2 for CR LF. The last line is 26 + 20 + 2 = 48, so the check at the end also pins
    // benchmark as the final entry.
    EXPECT_EQ(help.substr(0, 52), "FAT1                      ; Group of FAT1 commands\r\n");
    EXPECT_NE(help.find("\r\n  printsector <number>    ; Print disk sector\r\n  diskinfo                ; "),
              std::string::npos);
    EXPECT_EQ(help.substr(help.size() - 48), "  benchmark               ; Run disk benchmark\r\n");
}

TEST(Fat1Parser, UsageErrorsBeforeAnyFileAccess) {
    // A tab does not separate arguments, so "A.TXT\tB.TXT" is one name and the second is missing.
    // An opening quote without its partner makes the name unreadable, and 12345678901 is above
    // 4294967295, the 32-bit limit. The usage line echoes the command without the "FAT1 " prefix;
    // cd and dir report a bad name with a text of their own.
    struct {
        const char *cmd;
        const char *err;
    } cases[] = {
        {"FAT1 copy A.TXT",
         "*** error while reading command: copy A.TXT\r\n*** Usage: copy srcFileName dstFileName\r\n"},
        {"FAT1 copy A.TXT\tB.TXT",
         "*** error while reading command: copy A.TXT\tB.TXT\r\n*** Usage: copy srcFileName dstFileName\r\n"},
        {"FAT1 copy", "*** error while reading command: copy\r\n*** Usage: copy srcFileName dstFileName\r\n"},
        {"FAT1 rename \"A B",
         "*** error while reading command: rename \"A B\r\n*** Usage: rename srcFileName "
         "dstFileName\r\n"},
        {"FAT1 delete \"A", "*** error while reading command: delete \"A\r\n*** Usage: delete fileName\r\n"},
        {"FAT1 printsector", "*** error while reading command: printsector\r\n*** Usage: printsector <number>\r\n"},
        {"FAT1 printsector 12345678901",
         "*** error while reading command: printsector 12345678901\r\n*** Usage: printsector <number>\r\n"},
        {"FAT1 cd \"SUB", "reading directory name failed!\r\n"},
        {"FAT1 dir \"SUB", "reading directory name failed!\r\n"},
    };
    for (const auto &c : cases) {
        uint8_t res = 0;
        EXPECT_TRUE(Parse(c.cmd, &res)) << c.cmd;
        EXPECT_EQ(res, ERR_FAILED) << c.cmd;
        EXPECT_EQ(err, c.err) << c.cmd;
        EXPECT_EQ(out, "") << c.cmd;
    }
}

TEST(Fat1Parser, WithoutWorkAreaEveryFileCommandGivesCode12) {
    // No volume is registered in this process, so the FAT module refuses at once.
    uint8_t res = 0;
    EXPECT_TRUE(Parse("FAT1 delete A.TXT", &res));
    EXPECT_EQ(res, ERR_FAILED);
    EXPECT_EQ(err, "ERROR: unlink failed: (12) The volume has no work area\r\n");
    EXPECT_TRUE(Parse("FAT1 dir /", &res));
    // dir differs from the other commands here: it returns ERR_FAULT, has already printed its
    // heading when opendir fails, and adds a second line after the FatFs error.
    EXPECT_EQ(res, ERR_FAULT);
    EXPECT_EQ(out, "Directory of /\r\n");
    EXPECT_EQ(err, "ERROR: opendir failed: (12) The volume has no work area\r\nPrintDir failed\r\n");
    EXPECT_TRUE(Parse("FAT1 copy A B", &res));
    EXPECT_EQ(err, "ERROR: open source file failed: (12) The volume has no work area\r\n");
    EXPECT_TRUE(Parse("FAT1 print A", &res));
    EXPECT_EQ(err, "ERROR: open file failed: (12) The volume has no work area\r\n");
    // print sends a line break before it tries to open the file, so the output is not empty even
    // on failure. printhex below prints nothing first.
    EXPECT_EQ(out, "\r\n");
    EXPECT_TRUE(Parse("FAT1 printhex A", &res));
    EXPECT_EQ(err, "ERROR: open file failed\r\n: (12) The volume has no work area\r\n");
    EXPECT_EQ(out, "");
}

// ---- Card state machine on the kernel ---------------------------------------------------------

FATFS volume;

// Body of the task that StateMachine starts. The steps build on each other: mounted, the pin level
// and the captured text carry over from one step to the next, so their order matters.
void CardStates(void *) {
    bool mounted = FALSE;
    // Taken before the first mount, so that equality after the unmount proves the volume's mutex
    // was freed and did not leak.
    size_t freeBefore = xPortGetFreeHeapSize();
    // Port D pin 5 is the card-detect input: low stands for an empty socket and high for an
    // inserted card.
    sim::gpio_drive(sim::Port::D, 5, false);
    Clear();
    kh::check(FAT1_CheckCardPresence(&mounted, S("0"), &volume, &io) == ERR_OK && !mounted && out.empty(),
              "empty socket: nothing");
    sim::gpio_drive(sim::Port::D, 5, true);
    kh::check(FAT1_CheckCardPresence(&mounted, S("0"), &volume, &io) == ERR_OK && mounted, "mounted");
    kh::check(out == "File System mounted\r\n" && err.empty(), "mount message once");
    kh::check(xPortGetFreeHeapSize() < freeBefore, "the volume mutex is on the heap");
    // Polling with the card still in place must change nothing: no second mount, no second message
    // and no error.
    for (int i = 0; i < 3; i++) {
        kh::check(FAT1_CheckCardPresence(&mounted, S("0"), &volume, &io) == ERR_OK && mounted, "stays");
    }
    kh::check(out == "File System mounted\r\n", "no further message");
    sim::gpio_drive(sim::Port::D, 5, false);
    kh::check(FAT1_CheckCardPresence(&mounted, S("0"), &volume, &io) == ERR_OK && !mounted, "unmounted");
    kh::check(FAT1_CheckCardPresence(&mounted, S("0"), &volume, &io) == ERR_OK && !mounted, "stays out");
    kh::check(out == "File System mounted\r\nFile System unmounted\r\n", "unmount message once");
    kh::check(xPortGetFreeHeapSize() == freeBefore, "the mutex went back");

    // Silent with no console record; a null drive text is drive 0.
    Clear();
    sim::gpio_drive(sim::Port::D, 5, true);
    kh::check(FAT1_CheckCardPresence(&mounted, nullptr, &volume, nullptr) == ERR_OK && mounted, "silent mount");
    sim::gpio_drive(sim::Port::D, 5, false);
    kh::check(FAT1_CheckCardPresence(&mounted, nullptr, &volume, nullptr) == ERR_OK && !mounted, "silent unmount");
    kh::check(out.empty() && err.empty(), "silent");

    // Drive 1 never counts as present, even with a card in the socket.
    sim::gpio_drive(sim::Port::D, 5, true);
    kh::check(FAT1_CheckCardPresence(&mounted, S("1"), &volume, &io) == ERR_OK && !mounted, "drive 1");
    kh::check(out.empty(), "drive 1 silent");

    // A refused registration (a drive prefix other than "0:") keeps the flag and prints the error line only with a
    // record.
    kh::check(FAT1_MountFileSystem(&volume, S("1:"), &io) == ERR_FAILED, "mount drive 1");
    kh::check(err == "ERROR: mount failed: (11) The logical drive number is invalid\r\n", "mount error line");
    // err still holds the line from the refusal above and has to be emptied before silence can be
    // checked. The silent call leaves it empty, so the unmount line further down can be compared
    // whole.
    Clear();
    kh::check(FAT1_MountFileSystem(&volume, S("1:"), nullptr) == ERR_FAILED && err.empty(), "silent refusal");
    kh::check(FAT1_UnMountFileSystem(S("1:"), &io) == ERR_FAILED, "unmount drive 1");
    kh::check(err == "ERROR: unmount failed: (11) The logical drive number is invalid\r\n", "unmount error line");
    kh::pass();
}

TEST(Fat1Card, StateMachine) {
    KERNEL_SCENARIO({
        kh::boot();
        kh::deadline(10000);
        xTaskCreate(CardStates, "Shell", 500, nullptr, 1, nullptr);
        vTaskStartScheduler();
    });
}

}  // namespace
