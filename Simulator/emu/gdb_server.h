// kl25z-emu --gdb PORT: a GDB remote serial protocol server on 127.0.0.1, as a debug probe would
// offer it for the board: registers as GDB's ARM M-profile target description has them, memory
// through the chip's models, breakpoints, watchpoints, stepping, halt on Ctrl-C, the chip's reset
// (monitor reset), and the kernel's tasks as threads.
//
// While the chip is halted nothing runs (virtual time stands still); host input is still taken,
// so the monitor keys work. A debugger that disconnects leaves the chip running, its breakpoints
// and watchpoints removed.
#ifndef SIM_EMU_GDB_SERVER_H
#define SIM_EMU_GDB_SERVER_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "emu/cortexm.h"
#include "emu/gdb_packets.h"

namespace emu {

// A task as the debugger's thread list shows it.
struct DebugTask {
    std::uint32_t tcb = 0;
    std::string name;
    std::string state;           // "running", "ready", "blocked", "suspended"
    std::uint32_t saved_sp = 0;  // top of its saved context, when not running
};

class GdbServer : public Debugger {
  public:
    explicit GdbServer(CortexM &cpu);
    ~GdbServer() override;
    GdbServer(const GdbServer &) = delete;
    GdbServer &operator=(const GdbServer &) = delete;

    // Listens on 127.0.0.1:port. False with a message when the port cannot be had.
    bool listen(int port, std::string *error);
    // The kernel's tasks, read from the firmware's memory; empty before the scheduler runs. A task
    // that does not run has its registers in saved_context order from its saved_sp up (register
    // numbers 0-12 r0-r12, 14 lr, 15 pc, 16 xPSR; see firmware_door.h).
    void set_task_reader(std::function<std::vector<DebugTask>()> reader, std::vector<std::uint8_t> saved_context) {
        tasks_ = std::move(reader);
        saved_context_ = std::move(saved_context);
    }

    bool halt_requested() override;
    bool halted(const DebugStop &stop) override;

  private:
    enum class Next { Stay, Continue, Step, Detach };

    bool accept_client(int timeout_ms);
    void drop_client();
    void send_packet(const std::string &data);
    void send_raw(const std::string &bytes);
    // Reads what the debugger sent; false when it has gone.
    bool read_client(int timeout_ms);
    Next handle(const std::string &packet);
    std::string stop_reply() const;

    // Threads: id 1 is the running context; with the scheduler, one id per task.
    void refresh_threads();
    bool thread_known(std::uint32_t id) const;
    std::uint32_t current_thread() const;
    bool read_regs(std::uint32_t thread, std::uint32_t regs[], bool valid[]);

    std::string target_xml() const;
    std::string monitor(const std::string &command);
    std::string read_memory(std::string_view args);
    std::string write_memory(std::string_view args, bool binary);
    std::string breakpoint(std::string_view args, bool insert);
    std::string resume(std::string_view args, Next *next);

    CortexM &cpu_;
    std::function<std::vector<DebugTask>()> tasks_;
    std::vector<std::uint8_t> saved_context_;
    int listen_fd_ = -1, fd_ = -1;
    rsp::Receiver rx_;
    std::vector<std::string> queued_;  // packets that arrived while the chip ran
    bool interrupt_ = false;
    bool no_ack_ = false;
    std::string last_reply_;
    int poll_countdown_ = 0;
    DebugStop last_stop_;
    bool running_ = false;  // the debugger waits for a stop reply
    // Thread ids stay with their task's control block from the first stop that saw it, so a
    // thread is the same task at every stop; before the first task there is one thread, 1.
    struct Thread {
        std::uint32_t id;
        DebugTask task;
    };
    const DebugTask *thread_task(std::uint32_t id) const;
    std::vector<Thread> threads_;                        // by id
    std::map<std::uint32_t, std::uint32_t> thread_ids_;  // control block -> id
    std::uint32_t next_thread_id_ = 1;
    std::uint32_t stopped_thread_ = 1, reg_thread_ = 0;
};

}  // namespace emu

#endif
