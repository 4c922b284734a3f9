// FAT1 writing commands on a write-protected drive 0. This executable links its own
// FAT1_isWriteProtected in place of the component's (which never protects drive 0).
#include <gtest/gtest.h>

#include <string>

#include "FAT1.h"
#include "console_capture.h"

bool protectDrive0 = TRUE;

bool FAT1_isWriteProtected(const uint8_t *drvStr) { return StrToDriveNumber(drvStr) != 0 ? TRUE : protectDrive0; }

namespace {

using capture::err;
using capture::io;
using capture::out;

const char kProtected[] = "disk is write protected!\r\n";

// Nothing reaches the FAT module: with no volume registered here, any call into it would add an
// error line with code 12.
TEST(Fat1Protected, WritingCommandsRefuseBeforeTouchingTheVolume) {
    const char *cmds[] = {"FAT1 copy A.TXT B.TXT", "FAT1 delete A.TXT",       "FAT1 create A.TXT",
                          "FAT1 mkdir D",          "FAT1 rename A.TXT B.TXT", "FAT1 benchmark"};
    for (const char *cmd : cmds) {
        out.clear();
        err.clear();
        bool handled = FALSE;
        uint8_t res = FAT1_ParseCommand(S(cmd), &handled, &io);
        EXPECT_TRUE(handled) << cmd;
        EXPECT_EQ(res, ERR_FAILED) << cmd;
        EXPECT_EQ(err, kProtected) << cmd;
        EXPECT_EQ(out, "") << cmd;
    }
}

TEST(Fat1Protected, OperationsDirectly) {
    out.clear();
    err.clear();
    struct {
        const char *what;
        uint8_t res;
    } cases[] = {
        {"copy", FAT1_CopyFile(S("A"), S("B"), &io)},     {"delete", FAT1_DeleteFile(S("A"), &io)},
        {"create", FAT1_CreateFile(S("A"), &io)},         {"mkdir", FAT1_MakeDirectory(S("A"), &io)},
        {"rename", FAT1_RenameFile(S("A"), S("B"), &io)}, {"benchmark", FAT1_Benchmark(&io)},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.res, ERR_FAILED) << c.what;
    }
    std::string all;
    for (int i = 0; i < 6; i++) {
        all += kProtected;
    }
    EXPECT_EQ(err, all);
}

TEST(Fat1Protected, ReadingCommandsAreNotRefused) {
    out.clear();
    err.clear();
    bool handled = FALSE;
    EXPECT_EQ(FAT1_ParseCommand(S("FAT1 print A.TXT"), &handled, &io), ERR_FAILED);
    EXPECT_EQ(err, "ERROR: open file failed: (12) The volume has no work area\r\n");
}

TEST(Fat1Protected, StatusShowsTheProtection) {
    out.clear();
    bool handled = FALSE;
    protectDrive0 = TRUE;
    // The presence line reads the card-detect input; only the protection line is checked here.
    EXPECT_EQ(FAT1_ParseCommand(S("FAT1 status"), &handled, &io), ERR_OK);
    EXPECT_NE(out.find("  protected  : drive0: yes\r\n"), std::string::npos) << out;
}

}  // namespace
