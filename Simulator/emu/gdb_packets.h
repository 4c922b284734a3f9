// The framing and encodings of GDB's remote serial protocol (GDB manual, appendix "Remote Serial
// Protocol"): $data#cs packets with acknowledgements, the interrupt byte, hex and escaped binary.
// Every buffer here is bounded by the packet size the server announces.
#ifndef SIM_EMU_GDB_PACKETS_H
#define SIM_EMU_GDB_PACKETS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace emu::rsp {

// The largest packet data we take and send (announced as PacketSize, in hex).
constexpr std::size_t kMaxPacket = 0x4000;

// Splits the byte stream from the debugger into packets, acknowledgements and interrupts.
class Receiver {
  public:
    enum class Event { None, Packet, BadChecksum, TooLong, Interrupt, Ack, Nak };
    // Takes one byte; Packet leaves the unescaped data in packet().
    Event feed(std::uint8_t byte);
    const std::string &packet() const { return data_; }

  private:
    enum class State { Idle, Data, Escape, Sum1, Sum2 };
    State state_ = State::Idle;
    std::string data_;
    bool too_long_ = false;
    std::uint8_t sum_ = 0, want_ = 0;
};

// "$data#cs" with '#', '$', '}' and '*' escaped.
std::string frame(std::string_view data);

std::string hex(const void *data, std::size_t len);
std::string hex_text(std::string_view text);
// Little-endian 32-bit register value, 8 hex digits.
std::string hex32(std::uint32_t v);
// Strict parsers: false on an empty field, a non-hex digit or a value that does not fit.
bool parse_hex(std::string_view s, std::uint32_t *v);
bool parse_hex_bytes(std::string_view s, std::vector<std::uint8_t> *out);
bool parse_hex32(std::string_view s, std::uint32_t *v);  // 8 digits, little-endian
// "addr,len" as m, M, X, Z and qXfer carry them.
bool parse_addr_len(std::string_view s, std::uint32_t *addr, std::uint32_t *len);

}  // namespace emu::rsp

#endif
