// GDB remote serial protocol server of kl25z-emu (see gdb_server.h). All-stop, one client at a
// time; packets and replies as the GDB manual's appendix "Remote Serial Protocol" gives them.
#include "emu/gdb_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "core/clock.h"
#include "core/cpu.h"
#include "core/machine.h"

namespace emu {
namespace {

// Lets one debugger on the loopback interface inspect and steer the emulated chip. While the chip
// runs, halt_requested() looks at the socket now and then; at a stop, halted() takes over and
// works through the packets until one lets the chip go on. read_client() turns received bytes into
// entries of queued_, handle() carries out one entry, and send_packet() answers and keeps the
// frame for a resend. Packets are handled only inside halted(), so one that arrives while the chip
// runs waits there and itself causes a halt. Thread answers come from threads_, a snapshot taken
// at each halt and after a monitor reset.
constexpr int kRegCount = static_cast<int>(CoreReg::Count);
constexpr int kSlicesPerPoll = 32;  // how often a running chip looks at the socket

// GDB's register numbers follow the description's order: r0-r12, sp, lr, pc (0-15), xpsr 16,
// msp 17, psp 18, primask 19, control 20 (CoreReg's order).
const char kTargetXml[] =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
    "<target version=\"1.0\">\n"
    "<architecture>arm</architecture>\n"
    "<feature name=\"org.gnu.gdb.arm.m-profile\">\n"
    "<reg name=\"r0\" bitsize=\"32\"/>\n<reg name=\"r1\" bitsize=\"32\"/>\n<reg name=\"r2\" bitsize=\"32\"/>\n"
    "<reg name=\"r3\" bitsize=\"32\"/>\n<reg name=\"r4\" bitsize=\"32\"/>\n<reg name=\"r5\" bitsize=\"32\"/>\n"
    "<reg name=\"r6\" bitsize=\"32\"/>\n<reg name=\"r7\" bitsize=\"32\"/>\n<reg name=\"r8\" bitsize=\"32\"/>\n"
    "<reg name=\"r9\" bitsize=\"32\"/>\n<reg name=\"r10\" bitsize=\"32\"/>\n<reg name=\"r11\" bitsize=\"32\"/>\n"
    "<reg name=\"r12\" bitsize=\"32\"/>\n"
    "<reg name=\"sp\" bitsize=\"32\" type=\"data_ptr\"/>\n"
    "<reg name=\"lr\" bitsize=\"32\"/>\n"
    "<reg name=\"pc\" bitsize=\"32\" type=\"code_ptr\"/>\n"
    "<reg name=\"xpsr\" bitsize=\"32\"/>\n"
    "</feature>\n"
    "<feature name=\"org.gnu.gdb.arm.m-system\">\n"
    "<reg name=\"msp\" bitsize=\"32\" type=\"data_ptr\"/>\n"
    "<reg name=\"psp\" bitsize=\"32\" type=\"data_ptr\"/>\n"
    "</feature>\n"
    "<feature name=\"org.kl25z.m0plus.system\">\n"
    "<reg name=\"primask\" bitsize=\"32\" group=\"system\"/>\n"
    "<reg name=\"control\" bitsize=\"32\" group=\"system\"/>\n"
    "</feature>\n"
    "</target>\n";

// substr() clips to what is there, so text shorter than the prefix simply compares unequal.
bool starts(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The reply to qXfer:...:read:annex:offset,length for a document.
std::string xfer(const std::string &doc, std::string_view range) {
    std::uint32_t off = 0, len = 0;
    if (!rsp::parse_addr_len(range, &off, &len)) {
        return "E01";
    }
    // An offset at or past the end is no error: "l" with nothing after it tells GDB that it has
    // the whole document.
    if (off >= doc.size()) {
        return "l";
    }
    // Half the packet size, because an escaped character takes two bytes once framed.
    len = std::min<std::uint32_t>(len, rsp::kMaxPacket / 2);
    std::string part = doc.substr(off, len);
    // "m" announces more, "l" the last part: a document of 10000 bytes, asked for in large pieces,
    // goes out as "m" with 8192 and then, from offset 8192, "l" with 1808.
    return (off + part.size() < doc.size() ? "m" : "l") + part;
}

// Task names come from the firmware's memory and may hold markup characters, which would break the
// thread list's XML.
std::string xml_escape(const std::string &s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

}  // namespace

GdbServer::GdbServer(CortexM &cpu) : cpu_(cpu) {}

// Dropping the client also clears the core's debug points, so the core must still exist here.
GdbServer::~GdbServer() {
    drop_client();
    if (listen_fd_ >= 0) {
        close(listen_fd_);
    }
}

bool GdbServer::listen(int port, std::string *error) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    // Without this, a restart soon after a session could fail to bind while the old connection
    // lingers in the TCP stack.
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    // Bound to loopback alone, so only programs on this host can reach the debugger port.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::listen(listen_fd_, 1) != 0) {
        *error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// A timeout of 0 only looks, as the running chip needs; a positive one also paces the wait in
// halted(). False covers both nobody there and a failed accept.
bool GdbServer::accept_client(int timeout_ms) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (listen_fd_ < 0 || ::poll(&p, 1, timeout_ms) <= 0) {
        return false;
    }
    fd_ = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd_ < 0) {
        return false;
    }
    // The protocol is a string of small requests and replies; with TCP's batching of small
    // segments each could be held back for a while.
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Nothing of the previous session may leak into this one: not half a packet, queued commands,
    // the no-acknowledgement mode or a reply to resend. thread_ids_ is kept, so known tasks retain
    // their numbers.
    rx_ = rsp::Receiver();
    queued_.clear();
    interrupt_ = no_ack_ = running_ = false;
    last_reply_.clear();
    reg_thread_ = 0;
    std::fprintf(stderr, "kl25z-emu: debugger attached at t=%.3f ms\n", static_cast<double>(sim::now()) / 1e6);
    return true;
}

// The chip runs on without the debugger's breakpoints and watchpoints.
void GdbServer::drop_client() {
    // Makes repeated calls harmless: a failed send may already have dropped the client by the time
    // a caller or the destructor does.
    if (fd_ < 0) {
        return;
    }
    close(fd_);
    fd_ = -1;
    cpu_.clear_debug_points();
    std::fprintf(stderr, "kl25z-emu: debugger detached at t=%.3f ms\n", static_cast<double>(sim::now()) / 1e6);
}

// May drop the client, so after any send the caller has to test fd_ before relying on the
// connection.
void GdbServer::send_raw(const std::string &bytes) {
    std::size_t off = 0;
    while (fd_ >= 0 && off < bytes.size()) {
        // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return; otherwise SIGPIPE would end the emulator.
        ssize_t n = send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            drop_client();
            return;
        }
        off += static_cast<std::size_t>(n);
    }
}

void GdbServer::send_packet(const std::string &data) {
    // Only framed replies are remembered; the bare "+" and "-" go through send_raw() and so never
    // replace the one a Nak asks for.
    last_reply_ = rsp::frame(data);
    send_raw(last_reply_);
}

// Waits for at most timeout_ms, reads once and sorts what came; the result says whether the client
// is still connected, not whether anything arrived.
bool GdbServer::read_client(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    int n = ::poll(&p, 1, timeout_ms);
    if (n <= 0) {
        return fd_ >= 0;
    }
    std::uint8_t buf[4096];
    ssize_t got = recv(fd_, buf, sizeof buf, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
        return true;
    }
    // Zero bytes after a successful poll means that the debugger has closed the connection.
    if (got <= 0) {
        drop_client();
        return false;
    }
    // One read may hold several packets, or end inside one; rx_ keeps its place between calls.
    for (ssize_t i = 0; i < got; ++i) {
        switch (rx_.feed(buf[i])) {
        case rsp::Receiver::Event::Packet:
            // The acknowledgement only says that the packet arrived intact. It goes out at once,
            // while the reply waits until handle() gets to the packet.
            if (!no_ack_) {
                send_raw("+");
            }
            queued_.push_back(rx_.packet());
            break;
        case rsp::Receiver::Event::TooLong:
            if (!no_ack_) {
                send_raw("+");
            }
            queued_.emplace_back();  // answered with an error, in order
            // A lone zero byte stands for the dropped packet; handle() tests for it before it
            // looks at command letters.
            queued_.back().push_back('\0');
            break;
        case rsp::Receiver::Event::BadChecksum:
            // A minus makes GDB send the packet again, so nothing is queued for the damaged copy.
            if (!no_ack_) {
                send_raw("-");
            }
            break;
        // Only noted here; halt_requested() turns it into a stop.
        case rsp::Receiver::Event::Interrupt: interrupt_ = true; break;
        case rsp::Receiver::Event::Nak:
            if (!last_reply_.empty()) {
                send_raw(last_reply_);
            }
            break;
        default: break;
        }
    }
    return fd_ >= 0;
}

bool GdbServer::halt_requested() {
    // Looking at the socket costs a system call, so 31 of 32 calls return at once. An interrupt is
    // therefore noticed some slices late.
    if (--poll_countdown_ > 0) {
        return false;
    }
    poll_countdown_ = kSlicesPerPoll;
    if (fd_ < 0) {
        // A debugger that attaches finds the chip halted, as a probe halts it.
        return accept_client(0);
    }
    read_client(0);
    if (fd_ < 0) {
        return false;
    }
    // Any waiting packet halts the chip, not just the interrupt byte, because packets are answered
    // only in halted().
    return interrupt_ || !queued_.empty();
}

// Holds the chip until the debugger lets it go. True asks the caller for a single step, false lets
// the chip run.
bool GdbServer::halted(const DebugStop &stop) {
    last_stop_ = stop;
    // The snapshot has to come first: current_thread() searches threads_, and stop_reply() then
    // names the thread it found.
    refresh_threads();
    stopped_thread_ = current_thread();
    reg_thread_ = 0;
    // running_ is set only when a debugger resumed the chip and is owed a stop reply. On a fresh
    // attach nothing is sent unasked; the debugger inquires with '?'.
    if (running_) {
        running_ = false;
        send_packet(stop_reply());
    }
    interrupt_ = false;
    // --gdb-wait: the chip holds at its reset vector until a debugger comes.
    bool wait_for_client = stop.why == DebugStop::Why::Reset && fd_ < 0;
    for (;;) {
        if (fd_ < 0) {
            if (!wait_for_client) {
                // Host time has gone by while the chip stood still, so pacing starts afresh on
                // both ways out of this loop.
                sim::restart_pacing();
                return false;  // the debugger has gone: the chip runs on
            }
            sim::poll_host_input();
            // Host input and the port take turns, 50 ms at most for each wait. Once a client has
            // come the flag is false, so its leaving later lets the chip run.
            wait_for_client = !accept_client(50);
            continue;
        }
        // A failed send inside handle() drops the client, hence the second test.
        while (!queued_.empty() && fd_ >= 0) {
            // Taken off the queue before it is handled, so a resume command is not found again at
            // the next halt. Packets behind it stay queued and cause that halt.
            std::string packet = std::move(queued_.front());
            queued_.erase(queued_.begin());
            Next next = handle(packet);
            if (next == Next::Detach) {
                drop_client();
                break;
            }
            if (next == Next::Continue || next == Next::Step) {
                // From here the debugger waits for the chip; the next call of halted() sees the
                // flag and sends the stop reply.
                running_ = true;
                interrupt_ = false;
                sim::restart_pacing();
                return next == Next::Step;
            }
        }
        interrupt_ = false;  // already halted
        sim::poll_host_input();
        // The wait is short so that host input is still served while the debugger is silent.
        read_client(50);
    }
}

std::string GdbServer::stop_reply() const {
    char buf[80];
    // Signal numbers as GDB knows them: 2 is an interrupt from the user, 5 a trap, used for
    // breakpoints, steps and the other stops.
    int signal = last_stop_.why == DebugStop::Why::Request ? 2 : 5;
    std::string watch;
    if (last_stop_.why == DebugStop::Why::Watch) {
        const char *kind = last_stop_.watch == WatchKind::Write  ? "watch"
                           : last_stop_.watch == WatchKind::Read ? "rwatch"
                                                                 : "awatch";
        std::snprintf(buf, sizeof buf, "%s:%x;", kind, last_stop_.data_addr);
        watch = buf;
    }
    // A write watchpoint hit at 0x20000100 in thread 3 gives "T05watch:20000100;thread:3;".
    // Without a watchpoint the middle part is empty.
    std::snprintf(buf, sizeof buf, "T%02x%sthread:%x;", signal, watch.c_str(), stopped_thread_);
    return buf;
}

// ------------------------------------------------------------------------- threads

void GdbServer::refresh_threads() {
    // Pointers from thread_task() point into this vector and are invalid from here on.
    threads_.clear();
    for (DebugTask &t : tasks_ ? tasks_() : std::vector<DebugTask>{}) {
        // emplace() leaves an existing entry alone, so a control block keeps its number from halt
        // to halt, and the counter moves on only when a new one was entered.
        auto id = thread_ids_.emplace(t.tcb, next_thread_id_);
        next_thread_id_ += id.second ? 1 : 0;
        threads_.push_back(Thread{id.first->second, std::move(t)});
    }
    // The tasks come in the order of the kernel's lists, which changes as they run; sorting gives
    // the debugger a steady listing.
    std::sort(threads_.begin(), threads_.end(), [](const Thread &a, const Thread &b) { return a.id < b.id; });
}

const DebugTask *GdbServer::thread_task(std::uint32_t id) const {
    for (const Thread &t : threads_) {
        if (t.id == id) {
            return &t.task;
        }
    }
    return nullptr;
}

// Falls back to 1 when no task is marked running, which is also the number of the single thread
// shown when there are no tasks.
std::uint32_t GdbServer::current_thread() const {
    for (const Thread &t : threads_) {
        if (t.task.state == "running") {
            return t.id;
        }
    }
    return 1;
}

bool GdbServer::thread_known(std::uint32_t id) const { return threads_.empty() ? id == 1 : thread_task(id) != nullptr; }

static_assert(static_cast<int>(CoreReg::R12) == 12 && static_cast<int>(CoreReg::Lr) == 14 &&
                  static_cast<int>(CoreReg::Pc) == 15,
              "core registers numbered as the saved context names them");

// Fills regs with the live core first, then overlays a waiting task's saved values. valid[] tells
// which entries may be shown; when false is returned, none may.
bool GdbServer::read_regs(std::uint32_t thread, std::uint32_t regs[], bool valid[]) {
    for (int r = 0; r < kRegCount; ++r) {
        regs[r] = cpu_.core_reg(static_cast<CoreReg>(r));
        valid[r] = true;
    }
    const DebugTask *task = thread_task(thread);
    // Thread 0 means no particular one. It, the stopped thread and a number without a task all get
    // the live registers.
    if (thread == 0 || thread == stopped_thread_ || task == nullptr) {
        return true;
    }
    // A task that is not running: its registers as its last switch saved them on its stack.
    const DebugTask &t = *task;
    std::uint32_t words = static_cast<std::uint32_t>(std::min<std::size_t>(saved_context_.size(), 16));
    std::uint32_t frame[16];
    std::uint8_t bytes[64];
    // Needs the whole saved context: with a part missing, every register is marked unknown rather
    // than mixing live values into a waiting task.
    if (t.saved_sp == 0 || words == 0 || cpu_.debug_read(t.saved_sp, bytes, 4 * words) != 4 * words) {
        std::fill(valid, valid + kRegCount, false);
        return false;
    }
    // Copied without swapping, which relies on a little-endian host like the chip.
    std::memcpy(frame, bytes, 4 * words);
    // Word i of the frame belongs to the register numbered saved_context_[i]: if entry 0 is 4, the
    // word at saved_sp is r4. Number 13 is passed over, as the stack pointer is worked out below.
    for (std::uint32_t i = 0; i < words; ++i) {
        int r = saved_context_[i];
        if (r <= 12 || r == 14 || r == 15) {
            regs[r] = frame[i];  // CoreReg numbers r0-r12, lr and pc as the architecture does
        } else if (r == 16) {
            regs[static_cast<int>(CoreReg::Xpsr)] = frame[i];
        }
    }
    std::uint32_t xpsr = regs[static_cast<int>(CoreReg::Xpsr)];
    // Bit 9 of a stacked xPSR is not a flag of the task: it records that exception entry skipped a
    // word to align the stack. It is used for the stack pointer below and hidden from the
    // debugger.
    regs[static_cast<int>(CoreReg::Xpsr)] = xpsr & ~(1u << 9);
    // The value the task will have once its context is popped: from 0x20000F80, 16 words lead to
    // 0x20000FC0, or to 0x20000FC4 when bit 9 says a padding word was added.
    regs[static_cast<int>(CoreReg::Sp)] = t.saved_sp + 4 * words + ((xpsr & (1u << 9)) ? 4 : 0);
    regs[static_cast<int>(CoreReg::Psp)] = regs[static_cast<int>(CoreReg::Sp)];
    // The saved context does not carry these two, and the live values belong to the running task.
    valid[static_cast<int>(CoreReg::Primask)] = valid[static_cast<int>(CoreReg::Control)] = false;
    return true;
}

// ------------------------------------------------------------------------- packets

GdbServer::Next GdbServer::handle(const std::string &p) {
    // Stay keeps halted() in its loop, Continue and Step let the chip go, Detach closes the
    // connection. This test finds the mark read_client() leaves for an oversized packet.
    if (p.size() == 1 && p[0] == '\0') {
        send_packet("E01");  // longer than the packet size we announced
        return Next::Stay;
    }
    // An empty reply means unsupported. Returning here also protects the code below, where
    // substr(1) on empty text would throw.
    if (p.empty()) {
        send_packet("");
        return Next::Stay;
    }
    std::string_view a(p);
    std::string_view args = a.substr(1);
    std::uint32_t regs[kRegCount];
    bool valid[kRegCount];
    switch (p[0]) {
    case '?': send_packet(stop_reply()); return Next::Stay;
    case 'g': {
        read_regs(reg_thread_, regs, valid);
        std::string out;
        for (int r = 0; r < kRegCount; ++r) {
            // Eight x digits tell GDB that the value is unavailable, which differs from a register
            // holding zero.
            out += valid[r] ? rsp::hex32(regs[r]) : "xxxxxxxx";
        }
        send_packet(out);
        return Next::Stay;
    }
    case 'G': {
        if (reg_thread_ != 0 && reg_thread_ != stopped_thread_) {
            send_packet("E01");  // a waiting task's registers are its stack's business
            return Next::Stay;
        }
        // Eight digits per register; fewer registers than the chip has are accepted and set from
        // r0 up.
        if (args.size() % 8 != 0 || args.size() / 8 > kRegCount) {
            send_packet("E01");
            return Next::Stay;
        }
        // All values are parsed before any is set, so a malformed packet changes no register.
        std::vector<std::uint32_t> vals;
        for (std::size_t i = 0; i < args.size(); i += 8) {
            std::uint32_t v = 0;
            if (!rsp::parse_hex32(args.substr(i, 8), &v)) {
                send_packet("E01");
                return Next::Stay;
            }
            vals.push_back(v);
        }
        for (std::size_t i = 0; i < vals.size(); ++i) {
            cpu_.set_core_reg(static_cast<CoreReg>(i), vals[i]);
        }
        send_packet("OK");
        return Next::Stay;
    }
    case 'p': {
        std::uint32_t n = 0;
        // The number is hexadecimal: "p10" asks for register 16, xpsr.
        if (!rsp::parse_hex(args, &n) || n >= static_cast<std::uint32_t>(kRegCount)) {
            send_packet("E01");
            return Next::Stay;
        }
        read_regs(reg_thread_, regs, valid);
        send_packet(valid[n] ? rsp::hex32(regs[n]) : "xxxxxxxx");
        return Next::Stay;
    }
    case 'P': {
        std::size_t eq = args.find('=');
        std::uint32_t n = 0, v = 0;
        // "Pf=00100000" sets register 15, pc, to 0x1000, since the value's bytes come lowest
        // first.
        if (eq == std::string_view::npos || !rsp::parse_hex(args.substr(0, eq), &n) ||
            n >= static_cast<std::uint32_t>(kRegCount) || !rsp::parse_hex32(args.substr(eq + 1), &v) ||
            (reg_thread_ != 0 && reg_thread_ != stopped_thread_)) {
            send_packet("E01");
            return Next::Stay;
        }
        cpu_.set_core_reg(static_cast<CoreReg>(n), v);
        send_packet("OK");
        return Next::Stay;
    }
    case 'm': send_packet(read_memory(args)); return Next::Stay;
    case 'M': send_packet(write_memory(args, false)); return Next::Stay;
    case 'X': send_packet(write_memory(args, true)); return Next::Stay;
    case 'Z':
    case 'z': send_packet(breakpoint(args, p[0] == 'Z')); return Next::Stay;
    case 'c':
    case 's':
    case 'C':
    case 'S': {
        // An address to resume at, or a signal (ignored: the chip has none to deliver).
        std::uint32_t addr = 0;
        if ((p[0] == 'c' || p[0] == 's') && !args.empty()) {
            if (!rsp::parse_hex(args, &addr)) {
                send_packet("E01");
                return Next::Stay;
            }
            cpu_.set_core_reg(CoreReg::Pc, addr);
        }
        // No reply goes out here: GDB takes the stop reply of the next halt as the answer.
        return p[0] == 'c' || p[0] == 'C' ? Next::Continue : Next::Step;
    }
    case 'H': {
        if (args.size() < 2 || (args[0] != 'g' && args[0] != 'c')) {
            send_packet("E01");
            return Next::Stay;
        }
        std::string_view id = args.substr(1);
        std::uint32_t t = 0;
        // 0 is any thread and -1 all of them; both are kept as 0, which selects the live
        // registers.
        if (id == "-1" || id == "0") {
            t = 0;
        } else if (!rsp::parse_hex(id, &t) || !thread_known(t)) {
            send_packet("E01");
            return Next::Stay;
        }
        // Only the choice for register access is kept. A choice for running is accepted without
        // effect, since resuming moves the whole chip.
        if (args[0] == 'g') {
            reg_thread_ = t;
        }
        send_packet("OK");
        return Next::Stay;
    }
    case 'T': {
        std::uint32_t t = 0;
        send_packet(rsp::parse_hex(args, &t) && thread_known(t) ? "OK" : "E01");
        return Next::Stay;
    }
    // The reply has to be sent before returning, because halted() closes the socket on Detach.
    case 'D': send_packet("OK"); return Next::Detach;
    case 'k': return Next::Detach;  // the chip is not ours to kill: it runs on
    default: break;
    }
    if (p == "qSupported" || starts(a, "qSupported:")) {
        char buf[120];
        // The size is announced in hexadecimal, as the protocol wants it: 4000.
        std::snprintf(buf, sizeof buf,
                      "PacketSize=%zx;qXfer:features:read+;qXfer:threads:read+;vContSupported+;QStartNoAckMode+",
                      rsp::kMaxPacket);
        send_packet(buf);
    } else if (p == "QStartNoAckMode") {
        send_packet("OK");
        // The request itself was acknowledged before it was queued, so the flag only affects
        // packets read later.
        no_ack_ = true;
    } else if (starts(a, "qXfer:features:read:target.xml:")) {
        // 31 is the length of the prefix just matched; what follows is offset,length. The other
        // fixed offsets in this chain are prefix lengths too.
        send_packet(xfer(kTargetXml, a.substr(31)));
    } else if (starts(a, "qXfer:features:read:")) {
        // Reached only for annexes other than target.xml, so this test must stay after the more
        // specific one.
        send_packet("E00");
    } else if (starts(a, "qXfer:threads:read::")) {
        // Rebuilt for each part GDB asks for. The parts fit together because threads_ stays the
        // same between a halt and the next resume or reset.
        std::string doc = "<?xml version=\"1.0\"?>\n<threads>\n";
        // Before the kernel has tasks, GDB still needs a thread to select, so the chip itself
        // appears as thread 1.
        if (threads_.empty()) {
            doc += "<thread id=\"1\" core=\"0\" name=\"main\"></thread>\n";
        }
        for (const Thread &t : threads_) {
            doc += "<thread id=\"" + std::to_string(t.id) + "\" core=\"0\" name=\"" + xml_escape(t.task.name) + "\">" +
                   xml_escape(t.task.state) + "</thread>\n";
        }
        doc += "</threads>\n";
        send_packet(xfer(doc, a.substr(20)));
    } else if (p == "qfThreadInfo") {
        std::string out = threads_.empty() ? "m1" : "m";
        for (const Thread &t : threads_) {
            char buf[16];
            // A comma goes before every number but the first: threads 1, 2 and 10 give "m1,2,a".
            std::snprintf(buf, sizeof buf, "%s%x", out.size() > 1 ? "," : "", t.id);
            out += buf;
        }
        send_packet(out);
    } else if (p == "qsThreadInfo") {
        // The first reply carried the whole list, so the follow-up request only gets the end mark.
        send_packet("l");
    } else if (starts(a, "qThreadExtraInfo,")) {
        std::uint32_t t = 0;
        if (!rsp::parse_hex(a.substr(17), &t) || !thread_known(t)) {
            // A known number without a task is thread 1 of a chip that has no tasks yet, which the
            // last branch answers.
            send_packet("E01");
        } else if (const DebugTask *task = thread_task(t)) {
            send_packet(rsp::hex_text(task->name + " " + task->state));
        } else {
            send_packet(rsp::hex_text("main"));
        }
    } else if (p == "qC") {
        char buf[16];
        std::snprintf(buf, sizeof buf, "QC%x", stopped_thread_);
        send_packet(buf);
    } else if (p == "qAttached") {
        send_packet("1");  // quitting detaches, the chip runs on
    } else if (starts(a, "qRcmd,")) {
        std::vector<std::uint8_t> cmd;
        if (!rsp::parse_hex_bytes(a.substr(6), &cmd)) {
            send_packet("E01");
        } else {
            std::string text = monitor(std::string(cmd.begin(), cmd.end()));
            // Console text travels in its own "O" packet, and the final "OK" ends the command,
            // with or without text.
            if (!text.empty()) {
                send_packet("O" + rsp::hex_text(text));
            }
            send_packet("OK");
        }
    } else if (p == "vCont?") {
        send_packet("vCont;c;C;s;S");
    } else if (starts(a, "vCont;")) {
        Next next = Next::Stay;
        std::string r = resume(a.substr(6), &next);
        // Text is sent only when resume() refused the request; a successful one is answered by the
        // next stop.
        if (next == Next::Stay) {
            send_packet(r);
        }
        return next;
    } else {
        send_packet("");  // not supported
    }
    return Next::Stay;
}

// vCont;action[:thread];...: the chip has one core, so a step of any thread steps it; the
// running task is the only one that moves.
std::string GdbServer::resume(std::string_view args, Next *next) {
    // One step action anywhere makes the whole request a step: "s:1;c" steps once. On an error
    // *next keeps the caller's Stay.
    bool step = false, any = false;
    while (!args.empty()) {
        std::size_t semi = args.find(';');
        std::string_view action = args.substr(0, semi);
        // With no semicolon left, this was the last action, and the empty rest ends the loop.
        args = semi == std::string_view::npos ? std::string_view() : args.substr(semi + 1);
        std::string_view kind = action.substr(0, action.find(':'));
        // S and C carry a signal of two digits, as in "S05"; its value is ignored.
        if (kind == "s" || (kind.size() == 3 && kind[0] == 'S')) {
            step = true;
        } else if (kind != "c" && !(kind.size() == 3 && kind[0] == 'C')) {
            return "E01";
        }
        any = true;
    }
    if (!any) {
        return "E01";
    }
    *next = step ? Next::Step : Next::Continue;
    return "";
}

std::string GdbServer::read_memory(std::string_view args) {
    std::uint32_t addr = 0, len = 0;
    // Each byte becomes two digits, so half the packet size is the most that fits in one reply.
    if (!rsp::parse_addr_len(args, &addr, &len) || len > rsp::kMaxPacket / 2) {
        return "E01";
    }
    std::vector<std::uint8_t> buf(len);
    std::uint32_t n = cpu_.debug_read(addr, buf.data(), len);
    // A read cut short returns the bytes it got, and GDB sees the shorter length. Only a read that
    // got nothing is an error, unless nothing was asked for.
    return n == 0 && len != 0 ? "E01" : rsp::hex(buf.data(), n);
}

std::string GdbServer::write_memory(std::string_view args, bool binary) {
    std::size_t colon = args.find(':');
    std::uint32_t addr = 0, len = 0;
    if (colon == std::string_view::npos || !rsp::parse_addr_len(args.substr(0, colon), &addr, &len)) {
        return "E01";
    }
    std::string_view data = args.substr(colon + 1);
    std::vector<std::uint8_t> bytes;
    if (binary) {
        bytes.assign(data.begin(), data.end());  // the receiver has undone the escapes
    } else if (!rsp::parse_hex_bytes(data, &bytes)) {
        return "E01";
    }
    // Checked before the write so that a packet whose data disagrees with its length leaves memory
    // alone. A zero-length X, with which GDB probes for binary writes, passes.
    if (bytes.size() != len) {
        return "E01";
    }
    return cpu_.debug_write(addr, bytes.data(), len) == len ? "OK" : "E01";
}

// "Z2,20000100,4" sets a write watchpoint on 4 bytes at 0x20000100; the same text with 'z' removes
// it.
std::string GdbServer::breakpoint(std::string_view args, bool insert) {
    // type,addr,kind
    if (args.size() < 2 || args[1] != ',') {
        return "E01";
    }
    char type = args[0];
    std::string_view rest = args.substr(2);
    std::size_t comma = rest.find(',');
    std::uint32_t addr = 0, kind = 0;
    if (comma == std::string_view::npos || !rsp::parse_hex(rest.substr(0, comma), &addr)) {
        return "E01";
    }
    std::string_view k = rest.substr(comma + 1);
    k = k.substr(0, k.find(';'));  // conditions and commands are GDB's to evaluate
    if (!rsp::parse_hex(k, &kind)) {
        return "E01";
    }
    switch (type) {
    // Software and hardware breakpoints end in the same call, so this server writes no break
    // instruction into memory for either. Their kind must parse but is not used.
    case '0':
    case '1': return cpu_.set_breakpoint(addr, insert) ? "OK" : "E01";
    case '2': return cpu_.set_watchpoint(addr, kind, WatchKind::Write, insert) ? "OK" : "E01";
    case '3': return cpu_.set_watchpoint(addr, kind, WatchKind::Read, insert) ? "OK" : "E01";
    case '4': return cpu_.set_watchpoint(addr, kind, WatchKind::Access, insert) ? "OK" : "E01";
    // An empty reply marks the type as unsupported, unlike E01 for a malformed or refused request.
    default: return "";
    }
}

std::string GdbServer::monitor(const std::string &command) {
    std::string c = command;
    while (!c.empty() && (c.back() == ' ' || c.back() == '\n')) {
        c.pop_back();
    }
    if (c == "reset" || c == "reset halt") {
        cpu_.reset();
        // The task list from before the reset no longer holds. It is taken anew before
        // current_thread() looks for the running task in it.
        refresh_threads();
        stopped_thread_ = current_thread();
        char buf[100];
        std::snprintf(buf, sizeof buf, "chip reset; halted at its reset vector, pc 0x%08x\n",
                      cpu_.core_reg(CoreReg::Pc));
        return buf;
    }
    if (c == "time") {
        char buf[100];
        std::snprintf(buf, sizeof buf, "virtual time %llu ns, %llu instructions, %llu cycles\n",
                      static_cast<unsigned long long>(cpu_.now_exact()),
                      static_cast<unsigned long long>(cpu_.instructions()),
                      static_cast<unsigned long long>(cpu_.cycles()));
        return buf;
    }
    if (c == "state") {
        return sim::state_report();
    }
    // The help text also answers any command not recognised above, so a mistyped one shows what is
    // available.
    return "monitor commands: reset (the chip's reset; it stays halted), time (virtual time, instructions "
           "and cycles run), state (the emulator's state report), help\n";
}

}  // namespace emu
