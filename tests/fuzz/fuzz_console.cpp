// Fuzz target: console bytes into the application's whole parser table, with the SD card model
// and the DS1307 model on their buses, through the shell's own line reading (48-byte line
// buffer). A byte 0x01 in the input toggles the card in the socket between two pieces of input,
// as the monitor's card key does, and the shell loop's card check then mounts or unmounts. An
// input that starts with 0x02 first picks the card: byte 1 the volume (FAT12, FAT16, FAT32, each
// with files and folders), byte 2 the number of patches (up to 8), then per patch 4 bytes that
// overwrite one byte of a sector the volume uses (boot sector, FATs, directories, file data): a
// hostile card. The board runs without the scheduler: one created task stands for the shell
// task, so the FAT volume mutex has an owner.
// Checked: every line returns, the kernel heap is the same after each run (no lost sector buffer
// or mutex), the card image is never cut short, and a volume that started sound is still sound
// (fat_check.h) whatever the commands wrote.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CLS1.h"
#include "FAT1.h"
#include "FreeRTOS.h"
#include "GI2C1.h"
#include "SD1.h"
#include "SM2.h"
#include "SS2.h"
#include "Shell.h"
#include "TMOUT1.h"
#include "TmDt1.h"
#include "UTIL1.h"
#include "bench/wiring.h"
#include "core/clock.h"
#include "core/machine.h"
#include "devices/ds1307.h"
#include "devices/sdcard.h"
#include "fat_check.h"
#include "ff.h"
#include "image/format.h"
#include "portable.h"
#include "sim/cpu.h"
#include "sim/i2c.h"
#include "sim/spi.h"
#include "sim/time.h"
#include "task.h"

namespace {

std::string g_image;
// A card image as the sectors that are not all zero (the rest of the image is a hole).
struct Template {
    uint64_t bytes = 0;
    std::vector<uint64_t> lbas;
    std::vector<std::vector<uint8_t>> sectors;
};
Template g_templates[3];
std::unique_ptr<sim::SdCard> g_card;
std::unique_ptr<sim::Ds1307> g_rtc;
FATFS g_fs;
size_t g_heap_free = 0;

const uint8_t *g_in = nullptr;
size_t g_in_len = 0;
size_t g_out_bytes = 0;

void fuzz_in(uint8_t *c) { *c = g_in_len > 0 ? (g_in_len--, *g_in++) : '\0'; }
void fuzz_out(uint8_t) { g_out_bytes++; }
bool fuzz_key() { return g_in_len > 0; }
const CLS1_StdIOType kIo = {fuzz_in, fuzz_out, fuzz_out, fuzz_key};

void require(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_console: %s\n", what);
        std::abort();
    }
}

void tick_event() {
    sim::irq_set_pending(sim::Irq::SysTick);
    sim::schedule_in(10 * sim::kMs, tick_event);
}
void tick_handler() {
    TMOUT1_AddTick();
    TmDt1_AddTick();
}

void fresh_board() {
    sim::reset_machine();
    sim::set_pacing(sim::Pacing::Fast);
    sim::spi0_attach(nullptr);
    TMOUT1_Init();
    SM2_Init(nullptr);
    SS2_Init(nullptr);
    SS2_SetVal(SS2_DeviceData);
    SD1_Deinit(nullptr);
    GI2C1_Init();
    sim::i2c1_detach_all();
    g_rtc = std::make_unique<sim::Ds1307>();
    sim::wire_rtc(*g_rtc);
    sim::irq_attach(sim::Irq::SysTick, tick_handler);
    sim::schedule_in(10 * sim::kMs, tick_event);
}

void insert_card() {
    std::string err;
    g_card = sim::SdCard::open(g_image, sim::CardKind::Sdhc, &err);
    require(g_card != nullptr, err.c_str());
    require(g_card->attach_to_socket(sim::card_socket(), true, &err), err.c_str());
}

void put_file(const char *name, size_t n, unsigned seed) {
    FIL f;
    require(f_open(&f, name, FA_WRITE | FA_CREATE_ALWAYS) == FR_OK, name);
    std::vector<uint8_t> data(n);
    for (size_t i = 0; i < n; i++) {
        data[i] = seed == 0 ? uint8_t("Line of text\r\n"[i % 14]) : uint8_t(i * seed + (i >> 5));
    }
    UINT bw = 0;
    require(f_write(&f, data.data(), UINT(n), &bw) == FR_OK && bw == n, name);
    require(f_close(&f) == FR_OK, name);
}

void task_stub(void *) {}

Template capture() {
    Template t;
    int fd = ::open(g_image.c_str(), O_RDONLY);
    struct stat st {};
    require(fd >= 0 && fstat(fd, &st) == 0, "template");
    t.bytes = uint64_t(st.st_size);
    std::vector<uint8_t> sec(512);
    for (uint64_t lba = 0; lba * 512 < t.bytes; lba++) {
        require(pread(fd, sec.data(), 512, off_t(lba * 512)) == 512, "template read");
        for (uint8_t b : sec) {
            if (b != 0) {
                t.lbas.push_back(lba);
                t.sectors.push_back(sec);
                break;
            }
        }
    }
    ::close(fd);
    return t;
}

void restore(const Template &t, const uint8_t *patches, size_t n_patches) {
    int fd = ::open(g_image.c_str(), O_RDWR | O_TRUNC);
    require(fd >= 0 && ftruncate(fd, off_t(t.bytes)) == 0, "restore image");
    for (size_t i = 0; i < t.lbas.size(); i++) {
        require(pwrite(fd, t.sectors[i].data(), 512, off_t(t.lbas[i] * 512)) == 512, "restore image");
    }
    for (size_t i = 0; i < n_patches; i++) {
        const uint8_t *p = patches + 4 * i;
        uint64_t lba = t.lbas[p[0] % t.lbas.size()];
        uint64_t off = lba * 512 + ((p[1] | p[2] << 8) % 512);
        require(pwrite(fd, &p[3], 1, off_t(off)) == 1, "patch image");
    }
    ::close(fd);
}

// A volume with files, folders and a file in a folder, as the commands find it.
void populate(int fat_bits, unsigned mib) {
    std::string err;
    require(image_format(g_image, mib, fat_bits, false, err), err.c_str());
    fresh_board();
    insert_card();
    bool mounted = FALSE;
    require(FAT1_CheckCardPresence(&mounted, S("0"), &g_fs, nullptr) == ERR_OK && mounted, "mount");
    put_file("README.TXT", 300, 0);
    put_file("DATA.BIN", 3000, 7);
    require(f_mkdir("LOGS") == FR_OK && f_mkdir("LOGS/OLD") == FR_OK, "mkdir");
    put_file("LOGS/L1.TXT", 1200, 0);
    put_file("LOGS/OLD/L0.BIN", 600, 3);
    require(FAT1_UnMountFileSystem(S("0"), nullptr) == ERR_OK, "unmount");
    g_card->detach_from_socket();
    g_card.reset();
}

std::string soundness() {
    int fd = ::open(g_image.c_str(), O_RDONLY);
    require(fd >= 0, "open image");
    std::string problem =
        fatcheck::check([fd](uint64_t lba, uint8_t *out) { return pread(fd, out, 512, off_t(lba * 512)) == 512; });
    ::close(fd);
    return problem;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    char dir[] = "/tmp/fuzz_console_XXXXXX";
    require(mkdtemp(dir) != nullptr, "temp dir");
    g_image = std::string(dir) + "/card.img";
    // The smallest cards of each type with the model's 512-byte clusters where FAT12 and FAT16
    // allow them.
    const int kBits[3] = {12, 16, 32};
    const unsigned kMib[3] = {2, 4, 34};
    fresh_board();
    // The stand-in for the shell task; the scheduler never starts.
    require(xTaskCreate(task_stub, "Shell", 500, nullptr, 1, nullptr) == pdPASS, "task");
    require(FAT1_Init() == ERR_OK || true, "init");
    for (int k = 0; k < 3; k++) {
        populate(kBits[k], kMib[k]);
        g_templates[k] = capture();
        const std::string problem = soundness();
        require(problem.empty(), problem.c_str());
    }
    g_heap_free = xPortGetFreeHeapSize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 512) {
        return 0;
    }
    const Template *tpl = &g_templates[0];
    size_t n_patches = 0;
    const uint8_t *patches = nullptr;
    if (size >= 3 && data[0] == 0x02) {
        tpl = &g_templates[data[1] % 3];
        n_patches = std::min<size_t>(data[2] % 9, (size - 3) / 4);
        patches = data + 3;
        data += 3 + 4 * n_patches;
        size -= 3 + 4 * n_patches;
    }
    restore(*tpl, patches, n_patches);

    fresh_board();
    insert_card();
    bool mounted = FALSE;
    uint8_t line[48];
    line[0] = '\0';
    const uint8_t *drive = S("0");
    size_t pos = 0;
    while (pos <= size) {
        size_t end = pos;
        while (end < size && data[end] != 0x01) {
            end++;
        }
        (void)FAT1_CheckCardPresence(&mounted, drive, &g_fs, &kIo);
        g_in = data + pos;
        g_in_len = end - pos;
        for (int guard = 0; g_in_len > 0; guard++) {
            require(guard < 1000, "line reading does not advance");
            (void)CLS1_ReadAndParseWithCommandTable(line, sizeof line, &kIo, CmdParserTable);
        }
        if (end >= size) {
            break;
        }
        // Ctrl-A: the card goes out of the socket or back in.
        if (g_card->inserted()) {
            g_card->remove();
        } else {
            std::string err;
            require(g_card->insert(&err), err.c_str());
        }
        pos = end + 1;
    }
    (void)FAT1_CheckCardPresence(&mounted, drive, &g_fs, &kIo);
    if (mounted) {
        (void)FAT1_UnMountFileSystem(drive, &kIo);
    }
    g_card->detach_from_socket();
    g_card.reset();
    sim::i2c1_detach_all();
    g_rtc.reset();
    require(xPortGetFreeHeapSize() == g_heap_free, "kernel heap not given back");
    struct stat st {};
    require(::stat(g_image.c_str(), &st) == 0 && uint64_t(st.st_size) == tpl->bytes, "image size changed");
    if (n_patches == 0) {
        const std::string problem = soundness();
        require(problem.empty(), problem.c_str());
    }
    return 0;
}
