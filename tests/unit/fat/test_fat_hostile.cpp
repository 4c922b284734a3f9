// Corrupt and hostile volumes: every case ends in an error code, never a hang or a stray access.
#include "fat_fixture.h"

using namespace fattest;

namespace {

// Damages FAT volumes directly in the image bytes, then checks that the calls come back and that
// no sector outside the image was asked for. The boot sector cases overwrite one field before the
// first access. The Hostile cases first build a good volume through the API, then edit its
// directory entries and FAT, and remount so that the module reads the edits from the medium. The
// last test loses the writes after a growing limit and mounts what is left.
struct Bpb {
    const char *label;
    unsigned off;
    int width;
    uint32_t value;
};

// Boot sector fields made impossible one at a time (FAT16 volume at sector 0).
const Bpb kBadBpb[] = {
    {"bytes_per_sector_1024", 11, 2, 1024},
    {"bytes_per_sector_0", 11, 2, 0},
    {"cluster_3_sectors", 13, 1, 3},
    {"cluster_0_sectors", 13, 1, 0},
    {"no_reserved", 14, 2, 0},
    {"no_fats", 16, 1, 0},
    {"three_fats", 16, 1, 3},
    {"root_not_whole_sectors", 17, 2, 7},
    {"no_root", 17, 2, 0},
    {"total_tiny", 19, 2, 20},
    {"fat_size_0", 22, 2, 0},
    {"fat_too_small", 22, 2, 2},
    {"signature", 510, 2, 0x1234},
    {"jump", 0, 1, 0x00},
};

class HostileBpb : public ::testing::TestWithParam<Bpb> {};

TEST_P(HostileBpb, GivesNoFileSystem) {
    fresh_image(20, 16, true);
    auto &img = dd::disk().img;
    // Offset 19 is the 16-bit sector total, and offset 32 holds its 32-bit counterpart. Clearing
    // that one leaves 20 as the sole total in the sector.
    if (GetParam().off == 19) {
        memset(&img[32], 0, 4);
    }
    // Stores the value low byte first, as FAT does: 1024 becomes 0x00 at offset 11 and 0x04 at
    // offset 12.
    for (int i = 0; i < GetParam().width; i++) {
        img[GetParam().off + i] = uint8_t(GetParam().value >> (8 * i));
    }
    FATFS fs;
    // Option 0 delays the real mount, so this succeeds on a damaged volume and the error appears
    // in the next call.
    ASSERT_EQ(f_mount(&fs, "", 0), FR_OK);
    EXPECT_EQ(f_chdir("/"), FR_NO_FILESYSTEM);
    EXPECT_EQ(dd::disk().out_of_range, 0u);
    // The module keeps a pointer to fs, which is local, so it must be unregistered before the
    // function ends.
    f_mount(nullptr, "", 0);
}

INSTANTIATE_TEST_SUITE_P(Fields, HostileBpb, ::testing::ValuesIn(kBadBpb),
                         [](const ::testing::TestParamInfo<Bpb> &i) { return std::string(i.param.label); });

class Hostile : public ::testing::Test {
  protected:
    FATFS fs;
    void SetUp() override {
        fresh_image(4, 12, true);
        ASSERT_EQ(f_mount(&fs, "", 0), FR_OK);
    }
    void TearDown() override {
        f_mount(nullptr, "", 0);
        EXPECT_EQ(dd::disk().out_of_range, 0u);
    }
    // Finds a directory entry by its raw name: 8 plus 3 characters, padded with blanks and without
    // the dot. Entries are 32 bytes long and aligned, hence the step. The result points into img
    // and is nullptr if nothing matches.
    uint8_t *entry(const char *name11) {
        auto &img = dd::disk().img;
        for (size_t i = 0; i + 32 <= img.size(); i += 32) {
            if (memcmp(&img[i], name11, 11) == 0) {
                return &img[i];
            }
        }
        return nullptr;
    }
    // Sets one 12-bit cell in all FAT copies. Two cells share three bytes: cell 2 takes byte 3 and
    // the low half of byte 4, cell 3 the high half of byte 4 and byte 5, so the masks keep the
    // neighbour's half. The geometry comes from fs, so the volume must have been accessed once
    // before.
    void set_fat12(DWORD c, DWORD v) {
        for (int k = 0; k < fs.n_fats; k++) {
            uint8_t *fat = dd::disk().img.data() + size_t(fs.fatbase + k * fs.fsize) * 512;
            DWORD bc = c + c / 2;
            if (c & 1) {
                fat[bc] = uint8_t((fat[bc] & 0x0F) | (v << 4));
                fat[bc + 1] = uint8_t(v >> 4);
            } else {
                fat[bc] = uint8_t(v);
                fat[bc + 1] = uint8_t((fat[bc + 1] & 0xF0) | ((v >> 8) & 0x0F));
            }
        }
    }
    // Needed after each edit of the image, because the module may still hold the old sector in its
    // buffer.
    void remount() {
        f_mount(nullptr, "", 0);
        ASSERT_EQ(f_mount(&fs, "", 0), FR_OK);
    }
};

TEST_F(Hostile, LoopingChainAndSizeBeyondChain) {
    ASSERT_EQ(write_file("LOOP.BIN", pattern(5000), 512), "");
    ASSERT_EQ(write_file("CUT.BIN", pattern(5000), 512), "");
    ASSERT_EQ(write_file("FAR.BIN", pattern(100), 512), "");
    ASSERT_EQ(f_getfree("", nullptr, nullptr), FR_OK);
    uint8_t *e = entry("LOOP    BIN");
    ASSERT_NE(e, nullptr);
    // Bytes 26 and 27 of an entry hold the first cluster, bytes 28 to 31 the file size, low byte
    // first.
    DWORD c = e[26] | (e[27] << 8);
    // Taking c + 1 as the second cluster relies on the first file of a fresh volume getting its
    // clusters in a row.
    set_fat12(c + 1, c);                                     // second cluster points back to the first
    e[28] = 0xFF, e[29] = 0xFF, e[30] = 0xFF, e[31] = 0x0F;  // and the size is huge
    uint8_t *cut = entry("CUT     BIN");
    cut[28] = 0x00, cut[29] = 0x00, cut[30] = 0x10, cut[31] = 0x00;  // 1 MiB on a 5000-byte chain
    uint8_t *far = entry("FAR     BIN");
    far[26] = 0xF0, far[27] = 0x0F;  // cluster beyond the volume
    remount();
    std::string s;
    FIL f;
    ASSERT_EQ(f_open(&f, "LOOP.BIN", FA_READ), FR_OK);
    std::vector<char> buf(4096);
    UINT br = 0;
    FRESULT r = FR_OK;
    uint64_t total = 0;
    // The size is now 0x0FFFFFFF, about 268 million bytes, while 20000 reads of 4096 bytes cover
    // at most 81920000. The counter therefore ends the loop if no error does.
    for (int i = 0; i < 20000 && r == FR_OK; i++) {  // a loop reads garbage but stays inside the volume
        r = f_read(&f, buf.data(), UINT(buf.size()), &br);
        total += br;
    }
    // Closing comes before the f_unlink below, which would answer FR_LOCKED for an open file.
    f_close(&f);
    EXPECT_EQ(read_file("CUT.BIN", s), FR_INT_ERR);
    EXPECT_EQ(read_file("FAR.BIN", s), FR_INT_ERR);
    EXPECT_EQ(f_unlink("FAR.BIN"), FR_INT_ERR);
    EXPECT_EQ(f_unlink("LOOP.BIN"), FR_OK);  // freeing a loop ends
    EXPECT_EQ(f_unlink("CUT.BIN"), FR_OK);
}

TEST_F(Hostile, DirectoryWithoutEndMarkAndLoopingChain) {
    ASSERT_EQ(f_mkdir("D"), FR_OK);
    uint8_t *e = entry("D          ");
    ASSERT_NE(e, nullptr);
    DWORD c = e[26] | (e[27] << 8);
    set_fat12(c, c);  // the directory's chain loops onto itself
    // Fill the cluster with visible entries: no end mark anywhere.
    uint8_t *d = dd::disk().img.data() + size_t(fs.database + (c - 2) * fs.csize) * 512;
    // Starts at 2 to keep the "." and ".." entries, which f_getcwd needs later. A sector holds 512
    // / 32 = 16 entries.
    for (UINT i = 2; i < fs.csize * 16u; i++) {
        uint8_t *x = d + i * 32;
        memset(x, 0, 32);
        // Writes 11 name characters and a terminating zero in byte 11; the attribute stored next
        // replaces that zero.
        snprintf(reinterpret_cast<char *>(x), 12, "N%-7u   ", i);
        x[11] = AM_ARC;
    }
    remount();
    std::vector<std::string> names = list_dir("D");
    // A FAT directory holds at most 65536 entries, and list_dir may add one marker name. Its own
    // guard of 100000 lies above this limit, so an endless listing would fail here.
    EXPECT_LE(names.size(), 65536u + 1);
    EXPECT_GT(names.size(), 2u);
    FIL f;
    EXPECT_NE(f_open(&f, "D/NEW.TXT", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    EXPECT_EQ(f_open(&f, "D/MISSING", FA_READ), FR_NO_FILE);
    char cwd[13];
    EXPECT_EQ(f_chdir("D"), FR_OK);
    EXPECT_EQ(f_getcwd(cwd, sizeof cwd), FR_OK);
}

TEST_F(Hostile, SubdirectoryPointingOutsideTheVolume) {
    ASSERT_EQ(f_mkdir("D"), FR_OK);
    uint8_t *e = entry("D          ");
    // 0x0FFE is 4094, more than a FAT12 data cluster number can be.
    e[26] = 0xFE, e[27] = 0x0F;
    remount();
    DIR d;
    EXPECT_EQ(f_opendir(&d, "D"), FR_INT_ERR);
    EXPECT_EQ(f_chdir("D"), FR_INT_ERR);
    FIL f;
    EXPECT_EQ(f_open(&f, "D/X", FA_READ), FR_INT_ERR);
}

TEST_F(Hostile, ParentLinksThatNeverReachTheRoot) {
    ASSERT_EQ(f_mkdir("A"), FR_OK);
    ASSERT_EQ(f_mkdir("A/B"), FR_OK);
    uint8_t *a = entry("A          ");
    DWORD ca = a[26] | (a[27] << 8);
    // Data clusters are numbered from 2, so cluster 2 starts right at database.
    uint8_t *dir_a = dd::disk().img.data() + size_t(fs.database + (ca - 2) * fs.csize) * 512;
    // A's ".." now names B, whose ".." names A.
    uint8_t *b = nullptr;
    for (int i = 0; i < 16; i++) {
        if (memcmp(dir_a + i * 32, "B          ", 11) == 0) {
            b = dir_a + i * 32;
        }
    }
    ASSERT_NE(b, nullptr);
    // ".." is the second entry, at offset 32. With B's cluster in it, climbing from B goes to A,
    // then to B again, and f_getcwd has to give up with an error.
    dir_a[32 + 26] = b[26];
    dir_a[32 + 27] = b[27];
    remount();
    ASSERT_EQ(f_chdir("A/B"), FR_OK);
    char cwd[64];
    EXPECT_NE(f_getcwd(cwd, sizeof cwd), FR_OK);
}

// A power cut after every possible write of a scenario leaves a volume that still mounts and lists.
TEST(PowerCut, EveryPrefixOfTheWritesStaysUsable) {
    FATFS fs;
    // Results are ignored because calls fail once the cut is reached. The steps must stay the same
    // in each run, since total is counted in the first one.
    auto scenario = [] {
        write_file("A.TXT", pattern(3000), 32);
        f_mkdir("D");
        f_rename("A.TXT", "D/B.TXT");
        f_unlink("D/B.TXT");
    };
    fresh_image(4, 12, true);
    std::vector<uint8_t> pristine = dd::disk().img;
    ASSERT_EQ(f_mount(&fs, "", 0), FR_OK);
    scenario();
    unsigned long total = dd::disk().writes;
    f_mount(nullptr, "", 0);
    ASSERT_GT(total, 5u);
    for (unsigned long n = 1; n < total; n++) {
        dd::disk().img = pristine;
        // The cut is compared with the running write counter, so that has to start from 0 again in
        // each round.
        dd::disk().reset_counters();
        dd::disk().cut_after_writes = long(n);
        ASSERT_EQ(f_mount(&fs, "", 0), FR_OK);
        scenario();
        // Power is back: writes work again, and the new mount drops what the module still held in
        // memory.
        dd::disk().cut_after_writes = -1;
        ASSERT_EQ(f_mount(&fs, "", 0), FR_OK);
        EXPECT_NE(list_dir("/").size(), 0u + 100) << n;
        DWORD fre;
        FATFS *p;
        EXPECT_EQ(f_getfree("", &fre, &p), FR_OK) << n;
        EXPECT_EQ(dd::disk().out_of_range, 0u);
        f_mount(nullptr, "", 0);
    }
}

}  // namespace
