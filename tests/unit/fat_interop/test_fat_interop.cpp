// Interoperation of the FAT module with dosfstools and mtools: images made by mkfs.fat and
// filled by mcopy/mmd are read right; what the module writes passes fsck.fat -n and shows in
// mdir/mtype as expected; images from the card-image writer pass fsck.fat and mdir.
#define FAT_DISK_DOUBLE_IMPL
#include "unit/fat/fat_fixture.h"

#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

using namespace fattest;

namespace {

// The global object sets the variables before main(), and each shell started later inherits them.
// With TZ at UTC, mcopy turns host times into FAT stamps without a zone shift, which the exact
// date and time checks below depend on.
struct Env {
    Env() {
        setenv("MTOOLS_SKIP_CHECK", "1", 1);
        setenv("TZ", "UTC0", 1);
        tzset();
    }
} g_env;

struct Shell {
    int rc;
    std::string out;
};

// Runs a command through the shell with its error output merged into out. rc is the exit status,
// or -1 when the pipe could not be opened or the command did not end normally.
Shell sh(const std::string &cmd) {
    Shell r{-1, ""};
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) {
        return r;
    }
    char buf[4096];
    size_t n;
    // Appending by byte count keeps NUL bytes, so the output of mtype can be compared with binary
    // file contents. Reading to the end before pclose() lets the command finish writing.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
        r.out.append(buf, n);
    }
    int st = pclose(p);
    r.rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

bool tools_present() { return sh("command -v mkfs.fat && command -v mcopy && command -v fsck.fat").rc == 0; }

class Interop : public ::testing::Test {
  protected:
    std::string dir;
    FATFS fs;
    // When the tools are missing the skip comes before dir is set, so TearDown() finds it empty
    // and removes nothing. The disk double is shared between tests and is reset here.
    void SetUp() override {
        if (!tools_present()) {
            GTEST_SKIP() << "dosfstools/mtools missing";
        }
        char tmpl[] = "/tmp/fatiopXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        dd::disk() = dd::Disk();
    }
    // The volume is unregistered first, because FatFs keeps a pointer to fs, which dies with the
    // fixture. After a failure the directory with its images is left in place for inspection.
    void TearDown() override {
        f_mount(nullptr, "", 0);
        if (!dir.empty() && !HasFailure()) {
            sh("rm -rf " + dir);
        }
    }
    std::string path(const std::string &n) { return dir + "/" + n; }
    void host_file(const std::string &name, const std::string &data, time_t mtime) {
        // The temporary stream is destroyed at the end of this statement, which writes and closes
        // the file. utime() has to come after that, or the late write would replace the chosen
        // time stamp.
        std::ofstream(path(name), std::ios::binary) << data;
        struct utimbuf t = {mtime, mtime};
        utime(path(name).c_str(), &t);
    }
    // Volume argument for mtools: the image, at an offset when partitioned.
    std::string vol(const std::string &img, uint32_t offset_sectors) {
        // mtools takes the offset after "@@" in bytes: a start at sector 2048 gives "@@1048576".
        return "-i " + img + (offset_sectors ? "@@" + std::to_string(offset_sectors * 512) : "");
    }
    // fsck.fat -n on the volume (copied out of the partition when there is one).
    Shell fsck(const std::string &img, uint32_t offset_sectors) {
        std::string target = img;
        if (offset_sectors) {
            target = img + ".part";
            // With skip_bytes the skip count is in bytes, so the 1 MiB block size does not
            // restrict where the partition may start.
            sh("dd if=" + img + " of=" + target +
               " bs=1M iflag=skip_bytes skip=" + std::to_string(uint64_t(offset_sectors) * 512) + " status=none");
        }
        return sh("fsck.fat -n -v " + target);
    }
    // Wraps a superfloppy volume into a disk with an MBR and the volume at `start`.
    void add_partition_table(const std::string &img, uint32_t start) {
        dd::Disk vol, disk;  // whole images, each in one read or write
        ASSERT_TRUE(vol.load(img));
        disk.img.assign(size_t(start) * 512, 0);
        uint32_t n = vol.sectors();
        // First entry of the partition table: type at +4, start sector at +8 and sector count at
        // +12, both little-endian, so 2048 is stored as 00 08 00 00. The type is 0x06 for FAT12
        // and FAT32 volumes too, and the tests still expect the real type to be found. pe points
        // into disk.img, so its last use must come before the insert below, which may move the
        // buffer.
        uint8_t *pe = &disk.img[446];
        pe[4] = 0x06;
        for (int i = 0; i < 4; i++) {
            pe[8 + i] = uint8_t(start >> (8 * i));
            pe[12 + i] = uint8_t(n >> (8 * i));
        }
        disk.img[510] = 0x55;
        disk.img[511] = 0xAA;
        disk.img.insert(disk.img.end(), vol.img.begin(), vol.img.end());
        ASSERT_TRUE(disk.save(img));
    }
    // Loads the image into the memory double and registers the volume; option 0 postpones reading
    // it until the first access. Later changes exist only in memory until save_image() writes them
    // back, so the host tools must not be run on the file before that.
    void mount_image(const std::string &img) {
        ASSERT_TRUE(dd::disk().load(img));
        ASSERT_EQ(f_mount(&fs, "0:", 0), FR_OK);
    }
    // Files must be closed beforehand, since unregistering a volume does not flush them.
    void save_image(const std::string &img) {
        f_mount(nullptr, "", 0);
        ASSERT_TRUE(dd::disk().save(img));
    }
};

// label becomes part of the test's name, so it has to be unique and made of letters, digits and
// underscores. kib is the size of the volume alone; a partitioned image is larger by part sectors.
struct MkfsCase {
    const char *label;
    const char *args;
    unsigned kib;
    uint32_t part;  // partition start in sectors, 0 = none
    int type;
};

const MkfsCase kMkfs[] = {
    {"fat12_s1", "-F 12 -s 1", 2048, 0, 12},          {"fat12_s4_part", "-F 12 -s 4", 8192, 2048, 12},
    {"fat16_s4", "-F 16 -s 4", 32768, 0, 16},         {"fat16_s16_part", "-F 16 -s 16", 131072, 8192, 16},
    {"fat16_s2", "-F 16 -s 2", 16384, 0, 16},         {"fat32_s1", "-F 32 -s 1", 66560, 0, 32},
    {"fat32_s1_part", "-F 32 -s 1", 66560, 2048, 32}, {"fat32_s8_label", "-F 32 -s 1 -n CARD", 70000, 0, 32},
};

class MkfsImages : public Interop, public ::testing::WithParamInterface<MkfsCase> {
  protected:
    std::string img;
    uint32_t part = 0;
    // Has to run first in each test: it sets img and part, from which v() builds the volume
    // argument.
    void make() {
        const MkfsCase &c = GetParam();
        img = path("card.img");
        Shell r = sh("mkfs.fat " + std::string(c.args) + " -C " + img + " " + std::to_string(c.kib));
        ASSERT_EQ(r.rc, 0) << r.out;
        part = c.part;
        if (part) {
            add_partition_table(img, part);
        }
    }
    std::string v() { return vol(img, part); }
};

TEST_P(MkfsImages, ReadsWhatMtoolsWrote) {
    make();
    const time_t when = 1563107696;  // 2019-07-14 12:34:56 UTC
    // 150000 bytes need 293 clusters when a cluster is one sector, so reading the file back
    // follows a long chain. The module reads it in pieces of 32 bytes, far smaller than a sector.
    std::string big = pattern(150000, 7), small = "hello, card\r\n";
    host_file("big.bin", big, when);
    host_file("hello.txt", small, when);
    host_file("empty", "", when);
    ASSERT_EQ(sh("mmd " + v() + " ::/SUB ::/SUB/DEEP").rc, 0);
    // The -m option keeps the host file's modification time; without it the stamp would be the
    // time of copying.
    ASSERT_EQ(sh("mcopy -m " + v() + " " + path("big.bin") + " ::/SUB/DEEP/BIG.BIN").rc, 0);
    ASSERT_EQ(sh("mcopy -m " + v() + " " + path("hello.txt") + " ::/hello.txt").rc, 0);
    ASSERT_EQ(sh("mcopy -m " + v() + " " + path("empty") + " ::/EMPTY").rc, 0);
    ASSERT_EQ(sh("mcopy -m " + v() + " " + path("hello.txt") + " ::/RO.TXT").rc, 0);
    ASSERT_EQ(sh("mattrib " + v() + " +r +h ::/RO.TXT").rc, 0);
    mount_image(img);
    EXPECT_EQ(fs.fs_type, 0);  // lazy
    std::vector<std::string> root = list_dir("/");
    // Entries come in directory order, which here is the order of creation. The name written as
    // hello.txt is listed in upper case, the hidden RO.TXT is included, and the label of the
    // fat32_s8_label volume must not show up as a file.
    EXPECT_EQ(root, (std::vector<std::string>{"SUB/", "HELLO.TXT", "EMPTY", "RO.TXT"}));
    EXPECT_EQ(fs.fs_type, GetParam().type);
    EXPECT_EQ(list_dir("/SUB"), (std::vector<std::string>{"./", "../", "DEEP/"}));
    FILINFO fi;
    ASSERT_EQ(f_stat("SUB/DEEP/BIG.BIN", &fi), FR_OK);
    EXPECT_EQ(fi.fsize, big.size());
    // 2019 is stored as 39 years after 1980 and 56 seconds as 28. The second is even, so nothing
    // is lost by the two-second steps.
    EXPECT_EQ(fi.fdate, ((2019 - 1980) << 9) | (7 << 5) | 14);
    EXPECT_EQ(fi.ftime, (12 << 11) | (34 << 5) | (56 / 2));
    ASSERT_EQ(f_stat("RO.TXT", &fi), FR_OK);
    EXPECT_EQ(fi.fattrib & (AM_RDO | AM_HID), AM_RDO | AM_HID);
    ASSERT_EQ(f_stat("EMPTY", &fi), FR_OK);
    EXPECT_EQ(fi.fsize, 0u);
    std::string s;
    ASSERT_EQ(read_file("SUB/DEEP/BIG.BIN", s, 32), FR_OK);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both 150000-byte strings.
    EXPECT_TRUE(s == big);
    ASSERT_EQ(read_file("hello.txt", s, 10), FR_OK);
    EXPECT_EQ(s, small);
    ASSERT_EQ(read_file("EMPTY", s, 10), FR_OK);
    EXPECT_EQ(s, "");
    // The free count agrees with what fsck finds.
    DWORD fre;
    FATFS *p;
    ASSERT_EQ(f_getfree("", &fre, &p), FR_OK);
    Shell r = fsck(img, part);
    EXPECT_EQ(r.rc, 0) << r.out;
    DWORD used = 0, total = 0;
    // The summary of fsck.fat ends in "used/total clusters". The search goes back from the last "
    // clusters" to the blank before the pair, so "40/16000" would give used 40, total 16000 and an
    // expected free count of 15960.
    size_t at = r.out.rfind(" clusters\n");
    ASSERT_NE(at, std::string::npos) << r.out;
    size_t start = r.out.rfind(' ', at - 1);
    sscanf(r.out.c_str() + start, " %u/%u", &used, &total);
    EXPECT_EQ(fre, total - used) << r.out;
}

TEST_P(MkfsImages, WritesWhatFsckAndMtoolsAccept) {
    make();
    host_file("old.bin", pattern(9000, 3), 1563107696);
    ASSERT_EQ(sh("mcopy " + v() + " " + path("old.bin") + " ::/OLD.BIN").rc, 0);
    ASSERT_EQ(sh("mcopy " + v() + " " + path("old.bin") + " ::/lower.bin").rc, 0);        // case flags
    ASSERT_EQ(sh("mcopy " + v() + " " + path("old.bin") + " ::/a_long_name.bin").rc, 0);  // long name
    mount_image(img);
    std::string a = pattern(123457, 11), b = pattern(40000, 12), c = pattern(5, 13);
    ASSERT_EQ(write_file("A.BIN", a, 10), "");
    ASSERT_EQ(write_file("OLD.BIN", b, 32), "");                      // overwrite, shrinking
    ASSERT_EQ(write_file("LOWER.BIN", pattern(20000, 14), 512), "");  // overwrite, growing
    ASSERT_EQ(f_unlink("A_LONG~1.BIN"), FR_OK);                       // and its long-name parts go too
    ASSERT_EQ(f_mkdir("DIR"), FR_OK);
    ASSERT_EQ(f_mkdir("DIR/SUB"), FR_OK);
    ASSERT_EQ(write_file("DIR/SUB/C.TXT", c, 10), "");
    ASSERT_EQ(write_file("GONE.TXT", b, 32), "");
    ASSERT_EQ(f_unlink("GONE.TXT"), FR_OK);
    ASSERT_EQ(f_rename("A.BIN", "DIR/MOVED.BIN"), FR_OK);
    // Moving a directory to another parent also has to redirect its ".." entry, here from DIR to
    // the root.
    ASSERT_EQ(f_rename("DIR/SUB", "TOP"), FR_OK);
    ASSERT_EQ(f_mkdir("EMPTYD"), FR_OK);
    ASSERT_EQ(f_mkdir("KILLD"), FR_OK);
    ASSERT_EQ(f_unlink("KILLD"), FR_OK);
    save_image(img);
    Shell r = fsck(img, part);
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_EQ(r.out.find("Reclaimed"), std::string::npos) << r.out;
    // With -b and -/ mdir prints one full path per line for the whole tree. The lines are sorted
    // because the order of slots on the volume does not matter here.
    Shell ls = sh("mdir -b -/ " + v() + " ::/");
    EXPECT_EQ(ls.rc, 0) << ls.out;
    std::istringstream in(ls.out);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) {
        lines.push_back(l);
    }
    std::sort(lines.begin(), lines.end());
    // lower.bin keeps its lower-case form although the module overwrote it as LOWER.BIN, so the
    // case flags in the entry must survive. The deleted names and both old places of the moved
    // entries must be gone.
    EXPECT_EQ(lines, (std::vector<std::string>{"::/DIR/", "::/DIR/MOVED.BIN", "::/EMPTYD/", "::/OLD.BIN", "::/TOP/",
                                               "::/TOP/C.TXT", "::/lower.bin"}))
        << ls.out;
    EXPECT_TRUE(sh("mtype " + v() + " ::/DIR/MOVED.BIN").out == a);
    EXPECT_TRUE(sh("mtype " + v() + " ::/OLD.BIN").out == b);
    EXPECT_TRUE(sh("mtype " + v() + " ::/TOP/C.TXT").out == c);
    Shell md = sh("mdir " + v() + " ::/TOP");
    EXPECT_NE(md.out.find("C        TXT         5 2016-03-01  10:30"), std::string::npos) << md.out;
    EXPECT_NE(md.out.find(".            <DIR>     2016-03-01  10:30"), std::string::npos) << md.out;
}

INSTANTIATE_TEST_SUITE_P(Mkfs, MkfsImages, ::testing::ValuesIn(kMkfs),
                         [](const ::testing::TestParamInfo<MkfsCase> &i) { return std::string(i.param.label); });

TEST_F(Interop, FullVolumeAndFullRootStayClean) {
    // The root directory has a fixed number of entries, 64 and 112. The sizes suit the types: 2880
    // sectors in clusters of 2 stay in the FAT12 range, while 8400 sectors in clusters of 1 give
    // more than the 4085 clusters that FAT16 needs.
    const char *args[] = {"-F 12 -s 2 -r 64", "-F 16 -s 1 -r 112"};
    const unsigned kib[] = {1440, 4200};
    for (int k = 0; k < 2; k++) {
        std::string img = path("full" + std::to_string(k) + ".img");
        Shell r = sh("mkfs.fat " + std::string(args[k]) + " -C " + img + " " + std::to_string(kib[k]));
        ASSERT_EQ(r.rc, 0) << r.out;
        mount_image(img);
        FIL f;
        int files = 0;
        // The files are empty, so each uses up a directory entry but no cluster. A FAT12 or FAT16
        // root cannot grow, so the open after the last free entry fails with FR_DENIED.
        for (;; files++) {  // the root fills up first
            char name[13];
            snprintf(name, sizeof name, "R%d", files);
            FRESULT res = f_open(&f, name, FA_CREATE_NEW);
            if (res != FR_OK) {
                EXPECT_EQ(res, FR_DENIED);
                break;
            }
            f_close(&f);
        }
        EXPECT_EQ(files, k == 0 ? 64 : 112);
        // Frees one entry, without which FILL.BIN could not be created.
        ASSERT_EQ(f_unlink("R0"), FR_OK);
        ASSERT_EQ(f_open(&f, "FILL.BIN", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
        std::string chunk = pattern(32, 5);
        UINT bw = 32;
        size_t total = 0;
        // A full volume is no error for f_write(): it returns FR_OK with fewer bytes written than
        // asked for, so the short count ends the loop. Clusters are multiples of 32 bytes, so
        // total must come out as a whole number of clusters.
        while (bw == 32) {
            ASSERT_EQ(f_write(&f, chunk.data(), 32, &bw), FR_OK);
            total += bw;
        }
        ASSERT_EQ(f_close(&f), FR_OK);
        save_image(img);
        r = fsck(img, 0);
        EXPECT_EQ(r.rc, 0) << r.out;
        Shell md = sh("mdir " + vol(img, 0) + " ::/FILL.BIN");
        // The blank before the 0 keeps the search from matching a larger number that ends in 0.
        EXPECT_NE(md.out.find(" 0 bytes free"), std::string::npos) << md.out;
        FATFS *p;
        DWORD fre = 1;
        // Loading the saved image and mounting it again makes the module work out the free count
        // anew, not reuse what it knew while writing. fre starts at 1, so the 0 has to come from
        // f_getfree().
        mount_image(img);
        ASSERT_EQ(f_getfree("", &fre, &p), FR_OK);
        EXPECT_EQ(fre, 0u);
        EXPECT_EQ(total % (p->csize * 512u), 0u);
    }
}

TEST_F(Interop, CardImageWriterPassesFsckAndMdir) {
    // bits of 0 leaves the FAT type to the writer, and floppy means a volume without a partition
    // table.
    struct F {
        unsigned mib;
        int bits;
        bool floppy;
    } cases[] = {{1, 0, false},   {4, 12, true},   {16, 0, false},  {32, 16, false}, {64, 0, false},
                 {64, 32, false}, {100, 32, true}, {300, 0, false}, {128, 16, true}};
    for (const F &c : cases) {
        std::string img = path("fmt.img"), err;
        ASSERT_TRUE(image_format(img, c.mib, c.bits, c.floppy, err)) << err;
        struct stat st;
        ASSERT_EQ(stat(img.c_str(), &st), 0);
        EXPECT_EQ(uint64_t(st.st_size), uint64_t(c.mib) << 20);
        uint32_t part = 0;
        if (!c.floppy) {
            std::ifstream in(img, std::ios::binary);
            unsigned char mbr[512];
            in.read(reinterpret_cast<char *>(mbr), 512);
            // 454 is 446 + 8, the start sector in the first partition entry, and 450 is its type
            // byte. The cast keeps the top byte from being shifted into the sign bit of an int.
            // The start must be a multiple of 128 sectors, which is 64 KiB.
            part = mbr[454] | (mbr[455] << 8) | (mbr[456] << 16) | (uint32_t(mbr[457]) << 24);
            EXPECT_EQ(part % 128, 0u);
            EXPECT_NE(mbr[450], 0);
        }
        Shell r = fsck(img, part);
        EXPECT_EQ(r.rc, 0) << c.mib << " MiB: " << r.out;
        Shell md = sh("mdir " + vol(img, part) + " ::/");
        EXPECT_EQ(md.rc, 0) << md.out;
        EXPECT_NE(md.out.find("No files"), std::string::npos) << md.out;
        mount_image(img);
        ASSERT_EQ(f_mkdir("LOGS"), FR_OK);
        ASSERT_EQ(write_file("LOGS/DAY1.TXT", pattern(3000), 10), "");
        // With no type requested, 12 is expected up to 16 MiB and 16 above, so the 300 MiB case
        // gives 16. This has to be read after the first access, which performs the delayed mount,
        // and before save_image() unregisters the volume.
        EXPECT_EQ(fs.fs_type, c.bits ? c.bits : (c.mib <= 16 ? 12 : 16));
        save_image(img);
        r = fsck(img, part);
        EXPECT_EQ(r.rc, 0) << r.out;
        EXPECT_TRUE(sh("mtype " + vol(img, part) + " ::/LOGS/DAY1.TXT").out == pattern(3000));
    }
    std::string err;
    // 8 MiB has only 16384 sectors, too few for the 65525 clusters of FAT32 even with one sector
    // each. The other two refusals are a size of zero and a type that does not exist.
    EXPECT_FALSE(image_format(path("bad.img"), 8, 32, false, err));
    EXPECT_FALSE(err.empty());
    EXPECT_FALSE(image_format(path("bad.img"), 0, 0, false, err));
    EXPECT_FALSE(image_format(path("bad.img"), 8, 14, false, err));
}

}  // namespace
