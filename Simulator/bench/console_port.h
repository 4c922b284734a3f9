// Where the console meets the host when it is not stdin and stdout: a new pseudo-terminal (with a
// fixed name through a symbolic link) or a TCP port on the loopback address, and the wait for a
// client before the board leaves reset.
#ifndef SIM_BENCH_CONSOLE_PORT_H
#define SIM_BENCH_CONSOLE_PORT_H

#include <cstdint>
#include <string>

namespace simmain {

// The console on a new pseudo-terminal, as the board's USB serial port appears to a PC: raw,
// 38400 baud. One slave descriptor stays open so that the line keeps its settings and output
// waits for a client.
bool pty_open(int &master, std::string &path, std::string &error);
// Blocks until a client opens the pty (the run may still end on a signal meanwhile).
void pty_wait_client(int master, const std::string &path);
// A symbolic link at link_path to the pty, removed when the run ends. An existing symbolic link
// there is replaced (a run that was killed left it); anything else is refused.
bool pty_link(const std::string &link_path, const std::string &pty_path, std::string &error);

// A listening socket on 127.0.0.1:port.
int tcp_listen(std::uint16_t port, std::string &error);
// Blocks until a client connects; its descriptor.
int tcp_wait_client(int listen_fd);
// Takes a pending connection, small writes sent at once; -1 when there is none.
int tcp_accept(int listen_fd);

}  // namespace simmain

#endif
