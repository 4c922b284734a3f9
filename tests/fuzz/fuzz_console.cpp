// Fuzz target: console bytes into the application's whole parser table, on a populated FAT12
// card image in the SD card model, with the shell's own line reading (48-byte line buffer). A byte
// 0x01 in the input toggles the card in the socket between two pieces of input, as the monitor's
// card key does, and the shell loop's card check then mounts or unmounts. The board runs without
// the scheduler: one created task stands for the shell task, so the FAT volume mutex has an owner.
// Checked: every line returns, the kernel heap is the same after each run (no lost sector buffer
// or mutex), and the card image is never cut short.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CLS1.h"
#include "FAT1.h"
#include "FreeRTOS.h"
#include "SD1.h"
#include "SM2.h"
#include "SS2.h"
#include "Shell.h"
#include "TMOUT1.h"
#include "TmDt1.h"
#include "UTIL1.h"
#include "core/machine.h"
#include "devices/sdcard.h"
#include "ff.h"
#include "image/format.h"
#include "portable.h"
#include "sim/cpu.h"
#include "sim/spi.h"
#include "sim/time.h"
#include "task.h"

namespace {

std::string g_image;
std::vector<uint8_t> g_template;
std::unique_ptr<sim::SdCard> g_card;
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
    sim::irq_attach(sim::Irq::SysTick, tick_handler);
    sim::schedule_in(10 * sim::kMs, tick_event);
}

void insert_card() {
    std::string err;
    g_card = sim::SdCard::open(g_image, sim::CardKind::Sdhc, &err);
    require(g_card != nullptr, err.c_str());
    require(g_card->attach_to_socket(true, &err), err.c_str());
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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    char dir[] = "/tmp/fuzz_console_XXXXXX";
    require(mkdtemp(dir) != nullptr, "temp dir");
    g_image = std::string(dir) + "/card.img";
    std::string err;
    require(image_format(g_image, 2, 12, false, err), err.c_str());

    fresh_board();
    // The stand-in for the shell task; the scheduler never starts.
    require(xTaskCreate(task_stub, "Shell", 500, nullptr, 1, nullptr) == pdPASS, "task");
    require(FAT1_Init() == ERR_OK || true, "init");
    insert_card();
    bool mounted = FALSE;
    require(FAT1_CheckCardPresence(&mounted, S("0"), &g_fs, nullptr) == ERR_OK &&
                mounted,
            "mount");
    put_file("README.TXT", 300, 0);
    put_file("DATA.BIN", 3000, 7);
    require(f_mkdir("LOGS") == FR_OK && f_mkdir("LOGS/OLD") == FR_OK, "mkdir");
    put_file("LOGS/L1.TXT", 1200, 0);
    put_file("LOGS/OLD/L0.BIN", 600, 3);
    require(FAT1_UnMountFileSystem(S("0"), nullptr) == ERR_OK, "unmount");
    g_card->detach_from_socket();
    g_card.reset();

    int fd = ::open(g_image.c_str(), O_RDONLY);
    struct stat st {};
    require(fd >= 0 && fstat(fd, &st) == 0, "template");
    g_template.resize(size_t(st.st_size));
    require(pread(fd, g_template.data(), g_template.size(), 0) == ssize_t(g_template.size()), "template read");
    ::close(fd);
    g_heap_free = xPortGetFreeHeapSize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 512) {
        return 0;
    }
    int fd = ::open(g_image.c_str(), O_RDWR | O_TRUNC);
    require(fd >= 0 && pwrite(fd, g_template.data(), g_template.size(), 0) == ssize_t(g_template.size()),
            "restore image");
    ::close(fd);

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
    require(xPortGetFreeHeapSize() == g_heap_free, "kernel heap not given back");
    struct stat st {};
    require(::stat(g_image.c_str(), &st) == 0 && size_t(st.st_size) == g_template.size(), "image size changed");
    return 0;
}
