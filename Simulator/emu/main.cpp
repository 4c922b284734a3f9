// kl25z-emu: the target firmware ELF on the emulated KL25Z, with the device models, options,
// monitor keys, console binding, LED trace and exit rules of kl25z-sim.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/board.h"
#include "bench/options.h"
#include "bench/vcd_trace.h"
#include "core/machine.h"
#include "emu/cortexm.h"
#include "emu/elf.h"
#include "emu/firmware_door.h"
#include "emu/gdb_server.h"
#include "emu/kl25z.h"
#include "emu/profile.h"
#include "sim/cpu.h"

namespace {

// The ELF `make target` builds, next to this program's build directory.
std::string default_elf() {
    // readlink() does not terminate its result, so one byte is kept back for the zero stored at
    // buf[n]. On failure n is -1 and the path relative to the working directory is used.
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) {
        buf[n] = 0;
        std::string dir(buf);
        // Cuts off the program's own name, keeping its directory: /x/build/emu/kl25z-emu leads to
        // /x/build/emu/../target/firmware.elf.
        dir = dir.substr(0, dir.rfind('/'));
        std::string candidate = dir + "/../target/firmware.elf";
        if (access(candidate.c_str(), R_OK) == 0) {
            return candidate;
        }
    }
    return "build/target/firmware.elf";
}

const char *kEmuHelp =
    "Emulator:\n"
    "  --elf FILE            the firmware to run (default: build/target/firmware.elf)\n"
    "  --strict              an access to a register the chip model does not cover, or a write the\n"
    "                        chip's rules forbid, ends the run (status 3)\n"
    "  --gdb PORT            serve GDB's remote protocol on 127.0.0.1:PORT (target remote :PORT)\n"
    "  --gdb-wait            with --gdb: hold the chip at its reset vector until a debugger continues it\n"
    "  --cycles table|one    the clock: the Cortex-M0+ and KL25Z cycle table (default), or one cycle\n"
    "                        per instruction and nothing for exceptions and wait states\n"
    "  --stats               at the end, one line on stderr: instructions, cycles, exceptions taken,\n"
    "                        virtual and host time, virtual seconds per host second; and one more:\n"
    "                        SPI0 bytes, DMA transfers, the core's time running, in busy waits, asleep\n"
    "  --profile FILE        at the end, the cycles spent in each firmware function into FILE, the most\n"
    "                        first, with the times it was entered (cycle table only)\n"
    "The target firmware runs instruction by instruction on an emulated KL25Z (Cortex-M0+ at 48 MHz).\n"
    "A hard fault, lockup or jump outside flash ends the run with status 3\n"
    "and a report on stderr.\n";

}  // namespace

// Takes out the emulator's own options, hands the rest to the simulator's parser, then builds the
// core, the firmware door and the chip in that order, since each needs the ones before it. The
// hooks and exit handlers are lambdas that capture nothing, so what they use is static; a local
// made automatic again could not be reached from them.
int main(int argc, char **argv) {
    // The emulator's own options; the rest is kl25z-sim's command line.
    std::string elf_path;
    bool strict = false;
    int gdb_port = 0;
    bool gdb_wait = false;
    static bool stats = false;
    static std::string profile_path;
    emu::CycleModel cycles = emu::CycleModel::Table;
    static std::string shrink_task;
    static std::uint32_t shrink_bytes = 0;
    // argv[0] goes first, so the parser sees an ordinary argument vector with the emulator's
    // options missing.
    std::vector<char *> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--elf") == 0) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "kl25z-emu: --elf needs a value\n");
                return 2;
            }
            elf_path = argv[++i];
        } else if (std::strcmp(argv[i], "--strict") == 0) {
            strict = true;
        } else if (std::strcmp(argv[i], "--gdb") == 0) {
            char *end = nullptr;
            // With no value following, end stays null and the check below refuses the option. Text
            // after the digits leaves *end nonzero (80x stops at x), and an empty value gives port
            // 0, which is out of range.
            long port = i + 1 < argc ? std::strtol(argv[++i], &end, 10) : 0;
            if (end == nullptr || *end != 0 || port < 1 || port > 65535) {
                std::fprintf(stderr, "kl25z-emu: --gdb needs a port number (1-65535)\n");
                return 2;
            }
            gdb_port = static_cast<int>(port);
        } else if (std::strcmp(argv[i], "--gdb-wait") == 0) {
            gdb_wait = true;
        } else if (std::strcmp(argv[i], "--stats") == 0) {
            stats = true;
        } else if (std::strcmp(argv[i], "--profile") == 0) {
            // An empty name is refused because an empty profile_path means further down that no
            // profile was asked for.
            if (i + 1 >= argc || argv[i + 1][0] == 0) {
                std::fprintf(stderr, "kl25z-emu: --profile needs a file\n");
                return 2;
            }
            profile_path = argv[++i];
        } else if (std::strcmp(argv[i], "--cycles") == 0) {
            // A missing value becomes the empty string, which matches neither name and so ends in
            // the same message as a wrong one.
            const char *v = i + 1 < argc ? argv[++i] : "";
            if (std::strcmp(v, "table") == 0) {
                cycles = emu::CycleModel::Table;
            } else if (std::strcmp(v, "one") == 0) {
                cycles = emu::CycleModel::One;
            } else {
                std::fprintf(stderr, "kl25z-emu: --cycles needs table or one\n");
                return 2;
            }
        } else if (std::strcmp(argv[i], "--shrink-stack") == 0) {
            // Hidden test option: NAME:BYTES raises that task's stack limit, so the kernel's
            // overflow check sees the task use BYTES more than it does.
            const char *v = i + 1 < argc ? argv[++i] : "";
            // Splits at the last colon, so a task name may itself contain colons.
            const char *colon = std::strrchr(v, ':');
            char *end = nullptr;
            unsigned long n = colon != nullptr ? std::strtoul(colon + 1, &end, 10) : 0;
            // Refuses a missing colon, an empty name, a number without digits or with text after
            // it, and sizes outside 1 to 65535.
            if (colon == nullptr || colon == v || end == colon + 1 || *end != 0 || n == 0 || n > 0xFFFF) {
                std::fprintf(stderr, "kl25z-emu: --shrink-stack needs TASK:BYTES\n");
                return 2;
            }
            shrink_task.assign(v, colon);
            // Rounds down to a multiple of 8, so 100 becomes 96. A value under 8 becomes 0, which
            // the slice hook below takes as nothing to do.
            shrink_bytes = static_cast<std::uint32_t>(n) & ~7u;
        } else {
            rest.push_back(argv[i]);
        }
    }
    simmain::Options opt;
    std::string error;
    if (!simmain::parse_options(static_cast<int>(rest.size()), rest.data(), opt, error)) {
        std::fprintf(stderr, "kl25z-emu: %s\n", error.c_str());
        return 2;
    }
    // Help, version and the image tool are dealt with before the ELF is looked for, so they work
    // with no firmware built.
    if (opt.help) {
        std::string h = simmain::help_text();
        // The search starts again from the front after each replacement. It ends because the new
        // name does not contain the old one; both are 9 characters long.
        for (std::size_t p; (p = h.find("kl25z-sim")) != std::string::npos;) {
            h.replace(p, 9, "kl25z-emu");
        }
        std::fputs(h.c_str(), stdout);
        std::fputs(kEmuHelp, stdout);
        return 0;
    }
    if (opt.version) {
        // The library's own version: unicorn 2 packs major, minor, patch and extra in four bytes.
        unsigned major = 0, minor = 0;
        unsigned v = uc_version(&major, &minor);
        // A value above 0xFFFF has the four-byte packing, with the patch level in bits 8 to 15:
        // 0x02000100 gives patch 1. A smaller value has no patch field to show.
        if (v > 0xFFFF) {
            std::printf("kl25z-emu 0.1 (unicorn %u.%u.%u linked)\n", major, minor, (v >> 8) & 0xFF);
        } else {
            std::printf("kl25z-emu 0.1 (unicorn %u.%u linked)\n", major, minor);
        }
        return 0;
    }
    if (!opt.format.empty()) {
        return simmain::run_image_tool(opt, "kl25z-emu");
    }
    if (elf_path.empty()) {
        elf_path = default_elf();
    }
    // Static because the profile's exit handler still reads the symbols when the run ends.
    static emu::ElfImage image;
    if (!emu::load_elf(elf_path, &image, &error)) {
        std::fprintf(stderr, "kl25z-emu: %s\n", error.c_str());
        return 2;
    }
    // The emulator's environment, read once: KL25Z_EMU_TRACE=N logs the first N slices on stderr,
    // KL25Z_EMU_STACKS as below.
    const char *trace = std::getenv("KL25Z_EMU_TRACE");
    // KL25Z_EMU_STRICT=1 is --strict for every run (the end-to-end suite on the emulated chip).
    const char *strict_env = std::getenv("KL25Z_EMU_STRICT");
    // The environment can switch strict mode on but not off; a value other than exactly 1 leaves
    // the command line's choice.
    strict = strict || (strict_env != nullptr && std::strcmp(strict_env, "1") == 0);
    static const char *stacks_file = std::getenv("KL25Z_EMU_STACKS");

    emu::CortexM::Options copt_cpu;
    copt_cpu.strict = strict;
    copt_cpu.cycles = cycles;
    // Unset, or text that atoi() cannot read as a number, gives 0 slices to log.
    copt_cpu.trace_slices = trace != nullptr ? std::atoi(trace) : 0;
    static emu::CortexM cpu(copt_cpu);
    if (!cpu.load(image, &error)) {
        std::fprintf(stderr, "kl25z-emu: %s: %s\n", elf_path.c_str(), error.c_str());
        return 2;
    }
    // Everything the emulator knows of the firmware's insides comes through the door.
    static emu::FirmwareDoor door(image, elf_path, cpu);
    cpu.set_halt_function(door.halt_function());
    if (door.knows_tasks()) {
        cpu.set_task_namer([] { return door.running_task_name(); });
    }
    // The chip keeps references to cpu and door, so both are built before it. As statics they are
    // also destroyed after it.
    static emu::Kl25z chip(cpu, door);
    if (!chip.attach(&error)) {
        std::fprintf(stderr, "kl25z-emu: %s: %s\n", elf_path.c_str(), error.c_str());
        return 2;
    }
    // Ties the peripherals to the core's reset, so that registers and transfers under way do not
    // carry over from before it.
    cpu.set_reset_hook([] { chip.reset(); });

    // Checked after the whole command line has been read, so the two options may come in either
    // order.
    if (gdb_wait && gdb_port == 0) {
        std::fprintf(stderr, "kl25z-emu: --gdb-wait needs --gdb PORT\n");
        return 2;
    }
    static emu::GdbServer gdb(cpu);
    // Copies the door's tasks into the debugger's own type at each call, so the server gets the
    // task list as it stands then and needs no knowledge of the kernel's layout.
    gdb.set_task_reader(
        [] {
            std::vector<emu::DebugTask> out;
            for (const emu::FirmwareTask &t : door.tasks()) {
                out.push_back({t.tcb, t.name, emu::FirmwareDoor::state_name(t.state), t.saved_sp});
            }
            return out;
        },
        door.saved_context());
    if (gdb_port != 0) {
        if (!gdb.listen(gdb_port, &error)) {
            std::fprintf(stderr, "kl25z-emu: --gdb: %s\n", error.c_str());
            return 2;
        }
        cpu.set_debugger(&gdb, gdb_wait);
        std::fprintf(stderr, "kl25z-emu: GDB server on 127.0.0.1:%d%s\n", gdb_port,
                     gdb_wait ? ", the chip waits for a debugger" : "");
        std::fflush(stderr);
    }

    // Bus calls come from within the CPU's slice, ahead of the machine's clock.
    simmain::trace_set_clock([] { return cpu.now_exact(); });
    // Sets the board up without starting it. The hooks and exit handlers below are registered
    // between this and start_board().
    int status = simmain::setup_board(opt, "kl25z-emu");
    if (status != 0) {
        return status;
    }
    // KL25Z_EMU_STACKS=FILE: at the end, one line per task that ran is appended to FILE: name,
    // stack size and deepest use in bytes, counted as the kernel does (fill bytes untouched).
    static std::vector<std::uint32_t> tasks_seen;
    if (stacks_file != nullptr) {
        sim::at_exit([] {
            std::FILE *f = std::fopen(stacks_file, "a");
            if (f == nullptr) {
                return;
            }
            for (std::uint32_t tcb : tasks_seen) {
                std::optional<emu::FirmwareTask> t = door.task(tcb);
                // Skips a task whose control block can no longer be read as one, or whose bounds
                // would make the unsigned size below wrap.
                if (!t || t->stack_top < t->stack_low) {
                    continue;
                }
                // stack_top is the address of the topmost word, not the end of the stack, hence
                // the 4: low 0x1000 and top 0x13FC make 1024 bytes.
                std::fprintf(f, "%s %u %u\n", t->name.c_str(), t->stack_top + 4 - t->stack_low, door.stack_used(*t));
            }
            std::fclose(f);
        });
    }
    // Runs between the CPU's slices, when no instruction is half done. Tasks are noted here by
    // control block address, once each, with 0 meaning that no task is current.
    cpu.set_between_slices([] {
        chip.poll();
        if (stacks_file != nullptr) {
            std::uint32_t tcb = door.current_task();
            if (tcb != 0 && std::find(tasks_seen.begin(), tasks_seen.end(), tcb) == tasks_seen.end()) {
                tasks_seen.push_back(tcb);
            }
        }
        // Waits until the named task is the running one, then moves its lower stack bound up by
        // the requested bytes.
        if (shrink_bytes != 0 && door.running_task_name() == shrink_task) {
            std::optional<emu::FirmwareTask> t = door.task(door.current_task());
            if (t && door.set_stack_limit(t->tcb, t->stack_low + shrink_bytes)) {
                std::fprintf(stderr, "kl25z-emu: stack of task %s cut by %u bytes\n", shrink_task.c_str(),
                             shrink_bytes);
            }
            // Makes this a single attempt, whether or not the limit could be set. It must follow
            // the message, which prints the count.
            shrink_bytes = 0;
        }
    });
    sim::add_state_printer([](std::string &out) {
        out += cpu.describe();
        out += chip.describe();
        out += door.describe();
    });

    // --stats: the run's figures, the last two lines on stderr.
    static auto host_start = std::chrono::steady_clock::now();
    if (stats) {
        sim::at_exit([] {
            double host = std::chrono::duration<double>(std::chrono::steady_clock::now() - host_start).count();
            double virt = static_cast<double>(cpu.now_exact()) / 1e9;
            std::fprintf(
                stderr,
                "kl25z-emu: stats: %llu instructions, %llu cycles, %llu exceptions taken, %.6f s virtual, "
                "%.3f s host, %.2f virtual s per host s\n",
                static_cast<unsigned long long>(cpu.instructions()), static_cast<unsigned long long>(cpu.cycles()),
                static_cast<unsigned long long>(cpu.exceptions_taken()), virt, host, host > 0 ? virt / host : 0.0);
            // Where the core's time went, and the bus traffic beside the exceptions.
            double all = virt * emu::kCoreHz;
            double busy = static_cast<double>(cpu.cycles() - cpu.busy_wait_cycles());
            std::fprintf(stderr,
                         "kl25z-emu: stats: SPI0 %llu bytes, %llu DMA transfers; core running %.1f%%, in busy waits "
                         "%.1f%%, asleep in WFI %.1f%% of the virtual time\n",
                         static_cast<unsigned long long>(chip.spi_bytes()),
                         static_cast<unsigned long long>(chip.dma_transfers()), all > 0 ? 100 * busy / all : 0.0,
                         all > 0 ? 100 * static_cast<double>(cpu.busy_wait_cycles()) / all : 0.0,
                         all > 0 ? 100 * (all - static_cast<double>(cpu.cycles())) / all : 0.0);
        });
    }

    // --profile FILE: the cycles per function, written at the end.
    static emu::Profile profile(emu::kFlashSize);
    if (!profile_path.empty()) {
        cpu.set_profile(&profile);
        sim::at_exit([] {
            // A failed write is reported on stderr and leaves the exit status alone.
            if (!profile.write(profile_path, image, cpu.cycles())) {
                std::fprintf(stderr, "kl25z-emu: --profile: cannot write %s\n", profile_path.c_str());
            }
        });
    }

    // Comes last, once the hooks, printers and exit handlers are in place, so that they cover the
    // run from its beginning.
    simmain::start_board();
    sim::schedule_in(0, [] {});
    cpu.run();
}
