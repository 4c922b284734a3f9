// Pseudo-terminal and TCP ends of the console.
#include "bench/console_port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/machine.h"

namespace simmain {

namespace {
int g_slave = -1;  // held open: the line keeps its settings and output waits for a client

// Leaves the descriptor in g_slave. Failing to read or set the line settings is not an error here;
// only a failed open is.
bool open_slave(const std::string &path) {
    g_slave = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (g_slave < 0) {
        return false;
    }
    termios t{};
    if (tcgetattr(g_slave, &t) == 0) {
        // Raw mode turns off echo and the CR/LF translation. With echo on, the board's output
        // would come back on the master and be read as console input.
        cfmakeraw(&t);
        cfsetispeed(&t, B38400);
        cfsetospeed(&t, B38400);
        tcsetattr(g_slave, TCSANOW, &t);
    }
    return true;
}

// readlink() adds no terminator, so the string is built from the returned length. A failure gives
// an empty string.
std::string readlink_of(const std::string &path) {
    std::vector<char> buf(4096);
    ssize_t n = readlink(path.c_str(), buf.data(), buf.size() - 1);
    return n < 0 ? std::string() : std::string(buf.data(), static_cast<std::size_t>(n));
}
}  // namespace

bool pty_open(int &master, std::string &path, std::string &error) {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The slave can be opened only after grantpt() and unlockpt(), so these come before
    // open_slave().
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        error = "cannot create a pseudo-terminal";
        return false;
    }
    const char *name = ptsname(master);
    if (name == nullptr) {
        error = "cannot name the pseudo-terminal";
        return false;
    }
    // Copied at once, as ptsname() returns a static buffer that a later call overwrites.
    path = name;
    if (!open_slave(path)) {
        error = "cannot open " + path;
        return false;
    }
    return true;
}

// The master reads as hung up while no one has the slave open; our own descriptor is closed for
// the wait and opened again once a client is there.
void pty_wait_client(int master, const std::string &path) {
    if (g_slave >= 0) {
        close(g_slave);
        g_slave = -1;
    }
    for (;;) {
        // Checked on each round, so a signal ends the wait after about 50 ms at most.
        sim::check_exit_request();
        pollfd p{master, POLLIN, 0};
        // A hung-up master reports POLLHUP at once whatever the timeout, so a blocking poll would
        // spin. This one only samples the state, and the empty poll below does the 50 ms sleep.
        int n = ::poll(&p, 1, 0);
        if (n >= 0 && !(p.revents & POLLHUP)) {
            break;
        }
        ::poll(nullptr, 0, 50);
    }
    open_slave(path);
}

bool pty_link(const std::string &link_path, const std::string &pty_path, std::string &error) {
    struct stat sb;
    // lstat() looks at the link itself, so a link left pointing to a pty that is gone is still
    // found and replaced.
    if (lstat(link_path.c_str(), &sb) == 0) {
        if (!S_ISLNK(sb.st_mode)) {
            error = "exists and is not a symbolic link";
            return false;
        }
        unlink(link_path.c_str());
    }
    if (symlink(pty_path.c_str(), link_path.c_str()) != 0) {
        error = std::string("cannot make the link: ") + std::strerror(errno);
        return false;
    }
    // The exit handler captures nothing and reads these when it runs, so they must outlive this
    // call. They hold one link: a second call would replace the names to clean up.
    static std::string link_s;
    static std::string target_s;
    link_s = link_path;
    target_s = pty_path;
    // Only our own link goes: another run may have taken the name since.
    sim::at_exit([] {
        if (readlink_of(link_s) == target_s) {
            unlink(link_s.c_str());
        }
    });
    return true;
}

int tcp_listen(std::uint16_t port, std::string &error) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("cannot make a socket: ") + std::strerror(errno);
        return -1;
    }
    int one = 1;
    // Lets a new run bind the port while connections of the last one are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 1) != 0) {
        // The message is built before close(), which could change errno.
        error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

int tcp_accept(int listen_fd) {
    int c = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) {
        int one = 1;
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return c;
}

int tcp_wait_client(int listen_fd) {
    for (;;) {
        sim::check_exit_request();
        pollfd p{listen_fd, POLLIN, 0};
        // The 100 ms limit brings the loop back to the exit check. A failed accept, such as a
        // client already gone, just resumes the wait.
        if (::poll(&p, 1, 100) > 0) {
            int c = tcp_accept(listen_fd);
            if (c >= 0) {
                return c;
            }
        }
    }
}

}  // namespace simmain
