// The open-object table: an open file cannot be truncated, deleted or renamed under its user.
#include "fat_fixture.h"

using namespace fattest;

namespace {

// Checks that the module allows several readers or a single writer on a file, and refuses to
// delete or rename it while it is held. Each test starts on a new FAT12 volume with a directory
// SUB and a closed 2000-byte LOG.TXT. The order of opens and closes matters, because a refusal
// lasts until the last handle on the file is closed.
class FatLocks : public ::testing::Test {
  protected:
    FATFS fs;
    void SetUp() override {
        fresh_image(8, 12, false);
        ASSERT_EQ(f_mount(&fs, "", 0), FR_OK);
        ASSERT_EQ(f_mkdir("SUB"), FR_OK);
        ASSERT_EQ(write_file("LOG.TXT", pattern(2000), 32), "");
    }
    void TearDown() override { f_mount(nullptr, "", 0); }
};

TEST_F(FatLocks, CopyOntoItselfIsRefusedUnderEverySpelling) {
    // The same file through a dot, through a climb out of SUB, and with a drive prefix in lower
    // case.
    const char *spellings[] = {"LOG.TXT", "./LOG.TXT", "/SUB/../LOG.TXT", "0:/log.txt"};
    for (const char *dst : spellings) {
        FIL src, out;
        ASSERT_EQ(f_open(&src, "LOG.TXT", FA_READ), FR_OK);
        EXPECT_EQ(f_open(&out, dst, FA_WRITE | FA_CREATE_ALWAYS), FR_LOCKED) << dst;
        ASSERT_EQ(f_close(&src), FR_OK);
    }
    std::string s;
    // FA_CREATE_ALWAYS empties an existing file, so the refusal has to come before the truncation;
    // unchanged contents prove it.
    ASSERT_EQ(read_file("LOG.TXT", s), FR_OK);
    EXPECT_TRUE(s == pattern(2000));
}

TEST_F(FatLocks, RefusalsAndSharing) {
    FIL r1, r2, w, x;
    ASSERT_EQ(f_open(&r1, "LOG.TXT", FA_READ), FR_OK);
    ASSERT_EQ(f_open(&r2, "./LOG.TXT", FA_READ), FR_OK);  // readers share
    EXPECT_EQ(f_open(&w, "LOG.TXT", FA_WRITE), FR_LOCKED);
    EXPECT_EQ(f_open(&w, "LOG.TXT", FA_WRITE | FA_OPEN_APPEND), FR_LOCKED);
    EXPECT_EQ(f_unlink("LOG.TXT"), FR_LOCKED);
    EXPECT_EQ(f_rename("LOG.TXT", "SUB/LOG.TXT"), FR_LOCKED);
    ASSERT_EQ(f_close(&r1), FR_OK);
    EXPECT_EQ(f_unlink("LOG.TXT"), FR_LOCKED);  // one reader left
    ASSERT_EQ(f_close(&r2), FR_OK);
    ASSERT_EQ(f_open(&w, "LOG.TXT", FA_WRITE), FR_OK);
    EXPECT_EQ(f_open(&x, "LOG.TXT", FA_READ), FR_LOCKED);  // read over write
    EXPECT_EQ(f_open(&x, "LOG.TXT", FA_WRITE), FR_LOCKED);
    EXPECT_EQ(f_rename("LOG.TXT", "NEW.TXT"), FR_LOCKED);
    ASSERT_EQ(f_close(&w), FR_OK);  // closing releases the entry
    ASSERT_EQ(f_rename("LOG.TXT", "NEW.TXT"), FR_OK);
    ASSERT_EQ(f_unlink("NEW.TXT"), FR_OK);
}

TEST_F(FatLocks, FullTableAndRelease) {
    // One handle more than the table has slots, for the open that must fail.
    FIL f[_FS_LOCK + 1];
    for (int i = 0; i < _FS_LOCK; i++) {
        char name[13];
        snprintf(name, sizeof name, "F%d.TXT", i);
        ASSERT_EQ(f_open(&f[i], name, FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    }
    EXPECT_EQ(f_open(&f[_FS_LOCK], "LOG.TXT", FA_READ), FR_TOO_MANY_OPEN_FILES);
    EXPECT_EQ(f_open(&f[_FS_LOCK], "EXTRA.TXT", FA_WRITE | FA_CREATE_ALWAYS), FR_TOO_MANY_OPEN_FILES);
    FILINFO fi;
    EXPECT_EQ(f_stat("EXTRA.TXT", &fi), FR_NO_FILE);  // nothing created that could not be opened
    EXPECT_EQ(f_unlink("LOG.TXT"), FR_OK);            // deleting a closed file needs no slot
    ASSERT_EQ(f_close(&f[1]), FR_OK);
    // F1.TXT is the file just closed; the other F files are still open for writing and would
    // answer FR_LOCKED.
    ASSERT_EQ(f_open(&f[_FS_LOCK], "F1.TXT", FA_READ), FR_OK);
    for (int i = 0; i <= _FS_LOCK; i++) {
        if (i != 1) {
            EXPECT_EQ(f_close(&f[i]), FR_OK);
        }
    }
    // A fresh mount forgets everything.
    ASSERT_EQ(f_open(&f[0], "F0.TXT", FA_READ), FR_OK);
    // Mounted again with f[0] still open: its lock is gone, so the delete works, and the old
    // handle is no longer valid.
    ASSERT_EQ(f_mount(&fs, "", 0), FR_OK);
    EXPECT_EQ(f_unlink("F0.TXT"), FR_OK);
    EXPECT_EQ(f_close(&f[0]), FR_INVALID_OBJECT);
}

}  // namespace
