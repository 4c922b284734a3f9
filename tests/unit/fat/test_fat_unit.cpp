// Unit tests of the FAT module at the disk interface, on images written by the card-image writer.
#define FAT_DISK_DOUBLE_IMPL
#include "fat_fixture.h"

using namespace fattest;

namespace {

// Drives the calls of the FAT module on several kinds of volume and compares the results with the
// bytes of the image. FatVolume repeats its tests for each row of the table: SetUp formats and
// mounts, and TearDown checks that accesses stayed inside the image and that the lock was given
// back. FatDrive leaves the mount to its tests, because they deal with a missing work area, a
// changed card and faults switched on in dd::disk(). The last test counts the sectors moved by
// small reads and writes.
struct Vol {
    const char *label;
    unsigned mib;
    int bits;
    bool superfloppy;
};

const Vol kVolumes[] = {
    {"FAT12_floppy", 4, 12, true},  {"FAT12_mbr", 8, 12, false},  {"FAT16_mbr", 32, 16, false},
    {"FAT16_floppy", 20, 16, true}, {"FAT32_mbr", 64, 32, false},
};

class FatVolume : public ::testing::TestWithParam<Vol> {
  protected:
    FATFS fs;
    void SetUp() override {
        fresh_image(GetParam().mib, GetParam().bits, GetParam().superfloppy);
        ASSERT_EQ(f_mount(&fs, "0:", 0), FR_OK);
    }
    void TearDown() override {
        f_mount(nullptr, "0:", 0);
        EXPECT_EQ(dd::disk().out_of_range, 0u);
        EXPECT_EQ(dd::disk().grant_depth, 0);
        // A depth of 2 would mean that a call asked for the lock while already holding it, which
        // blocks on a lock that is not recursive.
        EXPECT_LE(dd::disk().grant_max, 1);
    }
    // Every FAT copy equal (checked on the image itself).
    void expect_fats_equal() {
        DWORD n;
        FATFS *pfs;
        // f_getfree is used here for the pointer it returns to the mounted work area, which gives
        // the FAT position and length.
        ASSERT_EQ(f_getfree("", &n, &pfs), FR_OK);
        const auto &img = dd::disk().img;
        ASSERT_EQ(pfs->n_fats, 2);
        // The second copy starts fsize sectors after the first. Call this with the files closed,
        // since a sector still buffered in the module would be absent from the image.
        EXPECT_EQ(0, memcmp(img.data() + size_t(pfs->fatbase) * 512,
                            img.data() + size_t(pfs->fatbase + pfs->fsize) * 512, size_t(pfs->fsize) * 512));
    }
    DWORD free_clusters() {
        DWORD n = 0;
        FATFS *pfs;
        EXPECT_EQ(f_getfree("0:", &n, &pfs), FR_OK);
        return n;
    }
    // csize is filled in by the first real access, not by f_mount with option 0, so a test has to
    // make another call before this one.
    UINT cluster_bytes() { return fs.csize * 512u; }
};

TEST_P(FatVolume, LazyMountTouchesNothingUntilFirstCall) {
    // fresh_image started the counters at 0, so these also prove that f_mount in SetUp did no disk
    // access.
    EXPECT_EQ(dd::disk().inits, 0u);
    EXPECT_EQ(dd::disk().reads, 0u);
    EXPECT_EQ(list_dir("/").size(), 0u);
    EXPECT_EQ(dd::disk().inits, 1u);
    // The module works out the type from the volume itself; it has to agree with the width the
    // image was formatted with.
    EXPECT_EQ(fs.fs_type, GetParam().bits);
}

TEST_P(FatVolume, WriteReadRoundTripAcrossBoundaries) {
    // Forces the delayed mount, so that cluster_bytes has a value to work with.
    ASSERT_EQ(list_dir("").size(), 0u);
    const UINT cb = cluster_bytes();
    // Sizes lie on and next to the sector and cluster limits, where an off-by-one would show. The
    // chunks of 10 and 700 bytes do not divide a sector evenly, so single calls cross sector
    // limits.
    const size_t sizes[] = {0, 1, 10, 511, 512, 513, cb - 1, cb, cb + 1, 3 * cb + 7, 20000};
    const UINT chunks[] = {10, 32, 512, 700, 4096};
    DWORD free0 = free_clusters();
    int k = 0;
    for (size_t size : sizes) {
        for (UINT chunk : chunks) {
            // A new seed each round makes data left over from the previous round show up as a
            // mismatch.
            std::string data = pattern(size, unsigned(++k));
            ASSERT_EQ(write_file("DATA.BIN", data, chunk), "") << size << "/" << chunk;
            std::string back;
            // The largest chunk is read back in pieces of 1000, so reads and writes split the file
            // at different places.
            ASSERT_EQ(read_file("DATA.BIN", back, chunk == 4096 ? 1000 : chunk), FR_OK);
            ASSERT_EQ(back.size(), size);
            ASSERT_TRUE(back == data) << size << "/" << chunk;
            FILINFO fi;
            ASSERT_EQ(f_stat("DATA.BIN", &fi), FR_OK);
            EXPECT_EQ(fi.fsize, size);
            // Clusters are rounded up: with 2048-byte clusters, 513 bytes take 1 and 6151 bytes
            // take 4, while an empty file takes none. The file is overwritten each round, so
            // clusters not released by the truncation would spoil the difference.
            EXPECT_EQ(free0 - free_clusters(), (size + cb - 1) / cb);
        }
    }
    expect_fats_equal();
}

TEST_P(FatVolume, CreateModesAndTimeStamp) {
    FIL f;
    ASSERT_EQ(f_open(&f, "NEW.TXT", FA_CREATE_NEW), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    EXPECT_EQ(f_open(&f, "new.txt", FA_CREATE_NEW), FR_EXIST);
    ASSERT_EQ(write_file("NEW.TXT", pattern(5000), 32), "");
    DWORD before = free_clusters();
    ASSERT_EQ(f_open(&f, "NEW.TXT", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);  // truncates
    ASSERT_EQ(f_close(&f), FR_OK);
    FILINFO fi;
    ASSERT_EQ(f_stat("NEW.TXT", &fi), FR_OK);
    EXPECT_EQ(fi.fsize, 0u);
    EXPECT_GT(free_clusters(), before);
    EXPECT_EQ(fi.fattrib, AM_ARC);
    // The stamp comes from the double's fixed fattime: year 36 counted from 1980 is 2016, then
    // month 3 and day 1. FAT stores seconds in steps of two, so the 10 in the time below means 20
    // seconds.
    EXPECT_EQ(fi.fdate, (36 << 9) | (3 << 5) | 1);
    EXPECT_EQ(fi.ftime, (10 << 11) | (30 << 5) | 10);
    EXPECT_EQ(f_open(&f, "MISSING.TXT", FA_READ), FR_NO_FILE);
    EXPECT_EQ(f_open(&f, "NODIR/A.TXT", FA_READ), FR_NO_PATH);
    EXPECT_EQ(f_open(&f, "/", FA_READ), FR_INVALID_NAME);
    // Reading a write-only file, writing a read-only open.
    ASSERT_EQ(f_open(&f, "NEW.TXT", FA_WRITE), FR_OK);
    char c;
    UINT n;
    EXPECT_EQ(f_read(&f, &c, 1, &n), FR_DENIED);
    ASSERT_EQ(f_close(&f), FR_OK);
    ASSERT_EQ(f_open(&f, "NEW.TXT", FA_READ), FR_OK);
    EXPECT_EQ(f_write(&f, "x", 1, &n), FR_DENIED);
    ASSERT_EQ(f_close(&f), FR_OK);
    // The first close made the handle invalid, so a second one is refused rather than releasing
    // something twice.
    EXPECT_EQ(f_close(&f), FR_INVALID_OBJECT);
}

TEST_P(FatVolume, NamesAreUpperCase83AndForbiddenCharactersRefused) {
    ASSERT_EQ(write_file("hello.txt", "hi", 10), "");
    ASSERT_EQ(write_file("0:/Mixed.C", "c", 10), "");
    ASSERT_EQ(write_file("NOEXT", "n", 10), "");
    EXPECT_EQ(list_dir("/"), (std::vector<std::string>{"HELLO.TXT", "MIXED.C", "NOEXT"}));
    std::string s;
    EXPECT_EQ(read_file("HeLLo.TxT", s), FR_OK);
    EXPECT_EQ(s, "hi");
    // Besides forbidden characters, the list has a base name over 8 characters, an extension over
    // 3, two dots, an empty base name, a blank and a control character.
    const char *bad[] = {"A*B.TXT", "A?.TXT",          "A\"B",   "A<B",   "A>B",  "A|B", "A+B",  "A,B", "A;B", "A=B",
                         "A[B]",    "TOOLONGNAME.TXT", "A.TEXT", "A.B.C", ".TXT", "A B", "\x01X"};
    for (const char *name : bad) {
        FIL f;
        EXPECT_EQ(f_open(&f, name, FA_WRITE | FA_CREATE_ALWAYS), FR_INVALID_NAME) << name;
    }
    FIL f;
    EXPECT_EQ(f_open(&f, "1:A.TXT", FA_READ), FR_INVALID_DRIVE);
    // Still the three files from above: the refused names left no entry behind.
    EXPECT_EQ(list_dir("/").size(), 3u);
}

TEST_P(FatVolume, DirectoriesCwdAndRelativePaths) {
    ASSERT_EQ(f_mkdir("SUB"), FR_OK);
    EXPECT_EQ(f_mkdir("sub"), FR_EXIST);
    ASSERT_EQ(f_mkdir("SUB/DEEP"), FR_OK);
    EXPECT_EQ(f_mkdir("NONE/X"), FR_NO_PATH);
    EXPECT_EQ(list_dir("SUB"), (std::vector<std::string>{"./", "../", "DEEP/"}));
    // 13 bytes hold "/SUB/DEEP" with its terminating zero, but not the longer path tried further
    // down.
    char cwd[13];
    ASSERT_EQ(f_getcwd(cwd, sizeof cwd), FR_OK);
    EXPECT_STREQ(cwd, "/");
    ASSERT_EQ(f_chdir("SUB/DEEP"), FR_OK);
    ASSERT_EQ(f_getcwd(cwd, sizeof cwd), FR_OK);
    EXPECT_STREQ(cwd, "/SUB/DEEP");
    ASSERT_EQ(write_file("F.TXT", "deep", 10), "");
    std::string s;
    EXPECT_EQ(read_file("/SUB/DEEP/F.TXT", s), FR_OK);
    // Relative to /SUB/DEEP: up to SUB, down again, and through a "." that changes nothing.
    EXPECT_EQ(read_file("../DEEP/./F.TXT", s), FR_OK);
    EXPECT_EQ(s, "deep");
    ASSERT_EQ(f_chdir(".."), FR_OK);
    ASSERT_EQ(f_getcwd(cwd, sizeof cwd), FR_OK);
    EXPECT_STREQ(cwd, "/SUB");
    ASSERT_EQ(f_mkdir("LONGNAME.DIR"), FR_OK);
    ASSERT_EQ(f_chdir("LONGNAME.DIR"), FR_OK);
    EXPECT_EQ(f_getcwd(cwd, sizeof cwd), FR_NOT_ENOUGH_CORE);  // "/SUB/LONGNAME.DIR" needs 18
    char big[32];
    ASSERT_EQ(f_getcwd(big, sizeof big), FR_OK);
    EXPECT_STREQ(big, "/SUB/LONGNAME.DIR");
    ASSERT_EQ(f_chdir("/"), FR_OK);
    ASSERT_EQ(f_chdir(".."), FR_OK);  // the root is its own parent
    EXPECT_EQ(f_chdir("SUB/DEEP/F.TXT"), FR_NO_PATH);
    EXPECT_EQ(f_chdir("NOPE"), FR_NO_PATH);
    DIR d;
    EXPECT_EQ(f_opendir(&d, "NOPE"), FR_NO_PATH);
    EXPECT_EQ(f_opendir(&d, "SUB/DEEP/F.TXT"), FR_NO_PATH);
    expect_fats_equal();
}

TEST_P(FatVolume, UnlinkRules) {
    ASSERT_EQ(f_mkdir("D"), FR_OK);
    ASSERT_EQ(write_file("D/X.TXT", pattern(3000), 32), "");
    EXPECT_EQ(f_unlink("D"), FR_DENIED);  // not empty
    DWORD before = free_clusters();
    ASSERT_EQ(f_unlink("D/X.TXT"), FR_OK);
    EXPECT_GT(free_clusters(), before);
    EXPECT_EQ(f_unlink("D/X.TXT"), FR_NO_FILE);
    ASSERT_EQ(f_chdir("D"), FR_OK);
    EXPECT_EQ(f_unlink("/D"), FR_DENIED);  // the current directory
    EXPECT_EQ(f_unlink("."), FR_INVALID_NAME);
    ASSERT_EQ(f_chdir("/"), FR_OK);
    ASSERT_EQ(f_unlink("D"), FR_OK);
    EXPECT_EQ(list_dir("/").size(), 0u);
    // A read-only entry (attribute set on the medium, as a PC would).
    ASSERT_EQ(write_file("RO.TXT", "r", 10), "");
    // Unmounted before the patch so that the module cannot work on, or write back, an older copy
    // of the directory sector.
    f_mount(nullptr, "", 0);
    auto &img = dd::disk().img;
    bool patched = false;
    for (size_t i = 0; i + 32 <= img.size() && !patched; i += 32) {
        if (memcmp(&img[i], "RO      TXT", 11) == 0) {
            // Byte 11 of a directory entry holds the attributes; the other bits are kept.
            img[i + 11] |= AM_RDO;
            patched = true;
        }
    }
    ASSERT_TRUE(patched);
    ASSERT_EQ(f_mount(&fs, "", 0), FR_OK);
    EXPECT_EQ(f_unlink("RO.TXT"), FR_DENIED);
    FIL f;
    EXPECT_EQ(f_open(&f, "RO.TXT", FA_WRITE), FR_DENIED);
    EXPECT_EQ(f_open(&f, "RO.TXT", FA_READ), FR_OK);
    f_close(&f);
}

TEST_P(FatVolume, RenameAndMove) {
    ASSERT_EQ(write_file("A.TXT", "alpha", 10), "");
    ASSERT_EQ(write_file("B.TXT", "beta", 10), "");
    ASSERT_EQ(f_mkdir("DIR"), FR_OK);
    EXPECT_EQ(f_rename("A.TXT", "B.TXT"), FR_EXIST);
    EXPECT_EQ(f_rename("NONE.TXT", "C.TXT"), FR_NO_FILE);
    EXPECT_EQ(f_rename("A.TXT", "NODIR/C.TXT"), FR_NO_PATH);
    ASSERT_EQ(f_rename("A.TXT", "C.TXT"), FR_OK);
    ASSERT_EQ(f_rename("C.TXT", "DIR/D.TXT"), FR_OK);
    std::string s;
    ASSERT_EQ(read_file("DIR/D.TXT", s), FR_OK);
    EXPECT_EQ(s, "alpha");
    ASSERT_EQ(f_mkdir("DIR/SUB"), FR_OK);
    EXPECT_EQ(f_rename("DIR", "DIR/SUB/X"), FR_DENIED);  // into itself
    ASSERT_EQ(f_rename("DIR/SUB", "TOP"), FR_OK);        // its ".." must now name the root
    // Going into TOP and back up follows the moved ".." entry; if it still named DIR, the path
    // below would be "/DIR".
    ASSERT_EQ(f_chdir("TOP"), FR_OK);
    ASSERT_EQ(f_chdir(".."), FR_OK);
    char cwd[13];
    ASSERT_EQ(f_getcwd(cwd, sizeof cwd), FR_OK);
    EXPECT_STREQ(cwd, "/");
    // The move back changes the parent once more, this time from the root to DIR, and f_getcwd has
    // to find the new name there.
    ASSERT_EQ(f_rename("TOP", "DIR/BACK"), FR_OK);
    ASSERT_EQ(f_chdir("DIR/BACK"), FR_OK);
    ASSERT_EQ(f_getcwd(cwd, sizeof cwd), FR_OK);
    EXPECT_STREQ(cwd, "/DIR/BACK");
    ASSERT_EQ(f_chdir("../.."), FR_OK);
    EXPECT_EQ(list_dir("/"), (std::vector<std::string>{"B.TXT", "DIR/"}));
    EXPECT_EQ(list_dir("DIR"), (std::vector<std::string>{"./", "../", "D.TXT", "BACK/"}));
    expect_fats_equal();
}

TEST_P(FatVolume, FullVolumeWritesFewerBytesAndFreesAgain) {
    DWORD free0 = free_clusters();
    if (free0 > 70000) {
        GTEST_SKIP() << "too large to fill quickly";
    }
    FIL f;
    ASSERT_EQ(f_open(&f, "BIG.BIN", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    std::string chunk = pattern(32768);
    uint64_t total = 0;
    for (;;) {
        UINT bw = 0;
        // A full volume is not an error code here: f_write returns FR_OK and tells the shortage
        // through bw.
        ASSERT_EQ(f_write(&f, chunk.data(), UINT(chunk.size()), &bw), FR_OK);
        total += bw;
        if (bw < chunk.size()) {
            break;
        }
    }
    ASSERT_EQ(f_close(&f), FR_OK);
    // The last write may be partial, yet it must use the remaining clusters to the last byte.
    EXPECT_EQ(total, uint64_t(free0) * cluster_bytes());
    EXPECT_EQ(free_clusters(), 0u);
    EXPECT_EQ(f_mkdir("NOROOM"), FR_DENIED);
    // A new empty file needs a directory entry but no cluster, so it can be created on a full
    // volume. The f_mkdir above needs a cluster for its contents and is denied.
    ASSERT_EQ(f_open(&f, "SMALL.TXT", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    // Starts at 1 so that the 0 expected below has to come from f_write.
    UINT bw = 1;
    EXPECT_EQ(f_write(&f, "x", 1, &bw), FR_OK);
    EXPECT_EQ(bw, 0u);
    f_close(&f);
    expect_fats_equal();
    ASSERT_EQ(f_unlink("BIG.BIN"), FR_OK);
    // SMALL.TXT still exists but owns no cluster, so the count returns exactly to its starting
    // value.
    EXPECT_EQ(free_clusters(), free0);
}

TEST_P(FatVolume, FullRootDirectory) {
    if (GetParam().bits == 32) {
        GTEST_SKIP() << "the FAT32 root grows";
    }
    FIL f;
    int made = 0;
    // 600 lies above the 512 entries of the fixed root, so the loop ends by refusal and not by its
    // counter.
    for (int i = 0; i < 600; i++) {
        char name[13];
        snprintf(name, sizeof name, "F%d.TXT", i);
        FRESULT r = f_open(&f, name, FA_CREATE_NEW);
        if (r != FR_OK) {
            EXPECT_EQ(r, FR_DENIED);
            break;
        }
        f_close(&f);
        made++;
    }
    EXPECT_EQ(made, 512);
    EXPECT_EQ(f_mkdir("X"), FR_DENIED);
    ASSERT_EQ(f_unlink("F7.TXT"), FR_OK);
    EXPECT_EQ(f_mkdir("X"), FR_OK);  // the freed slot is reused
    expect_fats_equal();
}

TEST_P(FatVolume, SubdirectoryGrowsAcrossClusters) {
    ASSERT_EQ(f_mkdir("MANY"), FR_OK);
    // Enough entries for a third cluster: with 2048-byte clusters of 64 entries, n is 133.
    // Together with "." and ".." that makes 135, seven more than two clusters hold.
    const int n = int(cluster_bytes() / 32) * 2 + 5;
    for (int i = 0; i < n; i++) {
        char name[20];
        snprintf(name, sizeof name, "MANY/N%d", i);
        FIL f;
        ASSERT_EQ(f_open(&f, name, FA_CREATE_NEW), FR_OK) << i;
        ASSERT_EQ(f_close(&f), FR_OK);
    }
    EXPECT_EQ(list_dir("MANY").size(), size_t(n + 2));
    expect_fats_equal();
}

TEST_P(FatVolume, SeekAppendAndTruncate) {
    ASSERT_EQ(write_file("S.BIN", pattern(3000), 100), "");
    FIL f;
    ASSERT_EQ(f_open(&f, "S.BIN", FA_WRITE | FA_OPEN_APPEND), FR_OK);
    EXPECT_EQ(f_tell(&f), 3000u);
    UINT bw;
    ASSERT_EQ(f_write(&f, "END", 3, &bw), FR_OK);
    // Seeking back and writing inside the file must replace bytes without changing the length of
    // 3003.
    ASSERT_EQ(f_lseek(&f, 1000), FR_OK);
    ASSERT_EQ(f_write(&f, "MID", 3, &bw), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    std::string s;
    ASSERT_EQ(read_file("S.BIN", s), FR_OK);
    std::string want = pattern(3000) + "END";
    want.replace(1000, 3, "MID");
    EXPECT_TRUE(s == want);
    ASSERT_EQ(f_open(&f, "S.BIN", FA_READ | FA_WRITE), FR_OK);
    ASSERT_EQ(f_lseek(&f, 700), FR_OK);
    // Cuts the file at the current position, so the seek to 700 decides the new length.
    ASSERT_EQ(f_truncate(&f), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    ASSERT_EQ(read_file("S.BIN", s), FR_OK);
    EXPECT_TRUE(s == want.substr(0, 700));
    expect_fats_equal();
}

TEST_P(FatVolume, FreeCountSurvivesRemount) {
    ASSERT_EQ(write_file("A.BIN", pattern(70000), 512), "");
    ASSERT_EQ(f_mkdir("D"), FR_OK);
    DWORD n1 = free_clusters();
    // Dropping the mount also drops the free count held in memory, so the next value has to be
    // found again from the volume.
    f_mount(nullptr, "", 0);
    ASSERT_EQ(f_mount(&fs, "", 0), FR_OK);
    EXPECT_EQ(free_clusters(), n1);
    // Count the FAT by hand and compare.
    DWORD counted = 0;
    const auto &img = dd::disk().img;
    // Cells 0 and 1 are reserved. n_fatent counts them too, so it is one past the last cluster
    // number.
    for (DWORD c = 2; c < fs.n_fatent; c++) {
        const uint8_t *fat = img.data() + size_t(fs.fatbase) * 512;
        DWORD v;
        if (fs.fs_type == 12) {
            // A 12-bit cell starts at byte c * 1.5. Cell 5 gives byte 7 and is odd, so its value
            // is the upper 12 bits of the two bytes; an even cell uses the lower 12.
            DWORD bc = c + c / 2;
            v = fat[bc] | (fat[bc + 1] << 8);
            v = (c & 1) ? v >> 4 : v & 0xFFF;
        } else if (fs.fs_type == 16) {
            v = fat[c * 2] | (fat[c * 2 + 1] << 8);
        } else {
            memcpy(&v, fat + c * 4, 4);
            // The top four bits of a FAT32 cell are reserved and do not belong to the cluster
            // value.
            v &= 0x0FFFFFFF;
        }
        counted += v == 0;
    }
    EXPECT_EQ(counted, n1);
}

INSTANTIATE_TEST_SUITE_P(Volumes, FatVolume, ::testing::ValuesIn(kVolumes),
                         [](const ::testing::TestParamInfo<Vol> &i) { return std::string(i.param.label); });

// --- states of the drive and the work area ---------------------------------------------

class FatDrive : public ::testing::Test {
  protected:
    FATFS fs;
    // No f_mount here: the tests choose when, and whether, the work area is registered.
    void SetUp() override { fresh_image(8, 16, false); }
    void TearDown() override {
        f_mount(nullptr, "", 0);
        // Refused grants are not counted by the double, so the numbers match even after the
        // timeout cases if the module releases just what it was granted.
        EXPECT_EQ(dd::disk().grants, dd::disk().releases);
    }
};

TEST_F(FatDrive, NoWorkAreaGivesNotEnabled) {
    FIL f;
    DIR d;
    char buf[13];
    DWORD n;
    FATFS *p;
    EXPECT_EQ(f_open(&f, "A.TXT", FA_READ), FR_NOT_ENABLED);
    EXPECT_EQ(f_opendir(&d, "/"), FR_NOT_ENABLED);
    EXPECT_EQ(f_getcwd(buf, sizeof buf), FR_NOT_ENABLED);
    EXPECT_EQ(f_getfree("", &n, &p), FR_NOT_ENABLED);
    EXPECT_EQ(f_mkdir("X"), FR_NOT_ENABLED);
    EXPECT_EQ(f_unlink("X"), FR_NOT_ENABLED);
    EXPECT_EQ(f_rename("X", "Y"), FR_NOT_ENABLED);
    EXPECT_EQ(f_chdir("X"), FR_NOT_ENABLED);
    EXPECT_EQ(f_mount(&fs, "1:", 0), FR_INVALID_DRIVE);
    ASSERT_EQ(f_mount(&fs, "0", 0), FR_OK);
    EXPECT_EQ(dd::disk().creates, 1);
    ASSERT_EQ(f_mount(nullptr, "0", 0), FR_OK);
    EXPECT_EQ(dd::disk().deletes, 1);
    EXPECT_EQ(f_chdir("/"), FR_NOT_ENABLED);
    // Without a lock object the mount must fail and leave no work area registered, as the f_chdir
    // after it shows.
    dd::disk().refuse_create = true;
    EXPECT_EQ(f_mount(&fs, "", 0), FR_INT_ERR);
    EXPECT_EQ(f_chdir("/"), FR_NOT_ENABLED);
}

TEST_F(FatDrive, NotReadyThenReinitialisedAfterMediaChange) {
    ASSERT_EQ(f_mount(&fs, "", 0), FR_OK);
    dd::disk().fail_init = true;
    EXPECT_EQ(f_chdir("/"), FR_NOT_READY);
    dd::disk().fail_init = false;
    // No new f_mount is needed after the drive failure: the next call with a path tries the
    // initialisation again.
    ASSERT_EQ(write_file("A.TXT", "one", 10), "");
    FIL f;
    ASSERT_EQ(f_open(&f, "A.TXT", FA_READ), FR_OK);
    unsigned long inits = dd::disk().inits;
    // The flag stays set until disk_initialize clears it. The read through the old handle does not
    // initialise the drive; the path call in read_file does, exactly once.
    dd::disk().changed = true;  // the drive reports STA_NOINIT: a new card
    char c;
    UINT n;
    EXPECT_EQ(f_read(&f, &c, 1, &n), FR_INVALID_OBJECT);
    std::string s;
    EXPECT_EQ(read_file("A.TXT", s), FR_OK);
    EXPECT_EQ(dd::disk().inits, inits + 1);
    EXPECT_EQ(f_read(&f, &c, 1, &n), FR_INVALID_OBJECT);  // bound to the old mount
}

TEST_F(FatDrive, WriteProtectedDiskErrorAndTimeout) {
    ASSERT_EQ(f_mount(&fs, "", 0), FR_OK);
    ASSERT_EQ(write_file("A.TXT", "one", 10), "");
    dd::disk().protect = true;
    // Marks the drive as uninitialised, so the next path call starts it again, now with protection
    // on.
    dd::disk().changed = true;
    FIL f;
    EXPECT_EQ(f_open(&f, "B.TXT", FA_WRITE | FA_CREATE_ALWAYS), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_mkdir("D"), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_unlink("A.TXT"), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_rename("A.TXT", "C.TXT"), FR_WRITE_PROTECTED);
    std::string s;
    EXPECT_EQ(read_file("A.TXT", s), FR_OK);
    dd::disk().protect = false;
    dd::disk().changed = true;
    // With the old mount dropped, f_chdir has to read the volume again, and a limit of 0 makes the
    // first sector fail.
    dd::disk().fail_read_after = 0;
    EXPECT_EQ(f_chdir("/"), FR_DISK_ERR);
    dd::disk().fail_read_after = -1;
    EXPECT_EQ(read_file("A.TXT", s), FR_OK);
    dd::disk().refuse_grant = true;
    EXPECT_EQ(f_chdir("/"), FR_TIMEOUT);
    EXPECT_EQ(f_open(&f, "A.TXT", FA_READ), FR_TIMEOUT);
    dd::disk().refuse_grant = false;
    ASSERT_EQ(f_open(&f, "A.TXT", FA_READ), FR_OK);
    // Refused after the file was opened: the read times out, but the handle stays valid and can be
    // closed once the lock is granted again.
    dd::disk().refuse_grant = true;
    char c;
    UINT n;
    EXPECT_EQ(f_read(&f, &c, 1, &n), FR_TIMEOUT);
    dd::disk().refuse_grant = false;
    EXPECT_EQ(f_close(&f), FR_OK);
}

TEST_F(FatDrive, NoFileSystem) {
    std::fill(dd::disk().img.begin(), dd::disk().img.end(), 0);
    ASSERT_EQ(f_mount(&fs, "", 0), FR_OK);
    EXPECT_EQ(f_chdir("/"), FR_NO_FILESYSTEM);
    // Option 1 mounts at once, so the missing file system is reported by f_mount itself rather
    // than by a later call.
    EXPECT_EQ(f_mount(&fs, "", 1), FR_NO_FILESYSTEM);
}

}  // namespace

namespace {

// Sector traffic stays at the least the operation needs plus a small constant.
TEST(FatTraffic, SmallPieceWriteAndReadNearTheMinimum) {
    fresh_image(64, 16, false);
    FATFS fs;
    ASSERT_EQ(f_mount(&fs, "", 0), FR_OK);
    // Does the delayed mount now, so that its sector reads are not part of the counts that follow.
    ASSERT_EQ(f_chdir("/"), FR_OK);
    dd::disk().reset_counters();
    FIL f;
    UINT n;
    ASSERT_EQ(f_open(&f, "BENCH.TXT", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    // 10240 pieces of 10 bytes are 102400 bytes, exactly 200 sectors. Passing each piece to the
    // disk separately would cost far more writes than the limit below.
    for (int i = 0; i < 10240; i++) {
        ASSERT_EQ(f_write(&f, "benchmark ", 10, &n), FR_OK);
    }
    ASSERT_EQ(f_close(&f), FR_OK);
    // 200 data sectors, one FAT sector in two copies, one directory sector.
    EXPECT_LE(dd::disk().writes, 203u + 2);
    EXPECT_LE(dd::disk().reads, 2u + 2);
    // A fresh mount drops the buffered sectors, so the read half starts from the medium.
    ASSERT_EQ(f_mount(&fs, "", 0), FR_OK);
    ASSERT_EQ(f_chdir("/"), FR_OK);
    dd::disk().reset_counters();
    char buf[10];
    ASSERT_EQ(f_open(&f, "BENCH.TXT", FA_READ), FR_OK);
    for (int i = 0; i < 10240; i++) {
        ASSERT_EQ(f_read(&f, buf, 10, &n), FR_OK);
        ASSERT_EQ(n, 10u);
    }
    // Reading at the end of the file is no error: the call succeeds with a count of 0.
    ASSERT_EQ(f_read(&f, buf, 10, &n), FR_OK);
    EXPECT_EQ(n, 0u);
    ASSERT_EQ(f_close(&f), FR_OK);
    // 200 data sectors, one directory sector and one FAT sector, plus two spare.
    EXPECT_LE(dd::disk().reads, 202u + 2);
    EXPECT_EQ(dd::disk().writes, 0u);
    f_mount(nullptr, "", 0);
}

}  // namespace
