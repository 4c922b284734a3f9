// Remote serial protocol framing and encodings (see gdb_packets.h).
#include "emu/gdb_packets.h"

namespace emu::rsp {
namespace {

// Turns the debugger's byte stream into packets and packet text into numbers, and back again.
// Receiver::feed() is a state machine that takes one byte per call, so a packet may arrive in
// pieces of any size; its data stays in packet() until the next '$' clears it. frame() does the
// reverse for replies, and both sum the bytes as they travel, escapes included. The hex helpers
// are stateless, and the parsers report bad text by returning false.
int digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

constexpr char kDigits[] = "0123456789abcdef";

}  // namespace

Receiver::Event Receiver::feed(std::uint8_t b) {
    switch (state_) {
    case State::Idle:
        // Outside a packet only the start, the acknowledgements and the interrupt mean something.
        if (b == '$') {
            state_ = State::Data;
            data_.clear();
            too_long_ = false;
            sum_ = 0;
            return Event::None;
        }
        return b == 0x03 ? Event::Interrupt : b == '+' ? Event::Ack : b == '-' ? Event::Nak : Event::None;
    case State::Data:
    case State::Escape:
        // A raw '#' ends the data even after a '}', since a data '#' travels as '}' and 0x03.
        if (b == '#') {
            state_ = State::Sum1;
            return Event::None;
        }
        // The sum covers the escape byte and the still escaped character, as the sender counted
        // them.
        sum_ = static_cast<std::uint8_t>(sum_ + b);
        if (state_ == State::Data && b == '}') {
            state_ = State::Escape;
            return Event::None;
        }
        if (data_.size() >= kMaxPacket) {
            too_long_ = true;  // the rest is counted for the checksum and dropped
        } else {
            data_.push_back(static_cast<char>(state_ == State::Escape ? b ^ 0x20 : b));
        }
        state_ = State::Data;
        return Event::None;
    case State::Sum1: {
        int d = digit(static_cast<char>(b));
        // The first digit is the high half: for "9a" want_ is 0x90 here and 0x9a after the next
        // byte.
        want_ = static_cast<std::uint8_t>(d < 0 ? 0 : d << 4);
        state_ = d < 0 ? State::Idle : State::Sum2;
        return d < 0 ? Event::BadChecksum : Event::None;
    }
    case State::Sum2: {
        state_ = State::Idle;
        int d = digit(static_cast<char>(b));
        if (d < 0 || static_cast<std::uint8_t>(want_ | d) != sum_) {
            return Event::BadChecksum;
        }
        // The checksum is judged first, so a damaged long packet is asked for again rather than
        // refused.
        return too_long_ ? Event::TooLong : Event::Packet;
    }
    }
    return Event::None;
}

// "OK" sums to 0x4F + 0x4B = 0x9A and gives "$OK#9a".
std::string frame(std::string_view data) {
    std::string out = "$";
    std::uint8_t sum = 0;
    for (char c : data) {
        if (c == '#' || c == '$' || c == '}' || c == '*') {
            out.push_back('}');
            sum = static_cast<std::uint8_t>(sum + '}');
            c = static_cast<char>(c ^ 0x20);
        }
        out.push_back(c);
        sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
    }
    out.push_back('#');
    out.push_back(kDigits[sum >> 4]);
    out.push_back(kDigits[sum & 15]);
    return out;
}

std::string hex(const void *data, std::size_t len) {
    const auto *p = static_cast<const std::uint8_t *>(data);
    std::string out;
    out.reserve(2 * len);
    for (std::size_t i = 0; i < len; ++i) {
        out.push_back(kDigits[p[i] >> 4]);
        out.push_back(kDigits[p[i] & 15]);
    }
    return out;
}

std::string hex_text(std::string_view text) { return hex(text.data(), text.size()); }

// The lowest byte goes first whatever the host's byte order: 0x12345678 gives "78563412".
std::string hex32(std::uint32_t v) {
    std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                         static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    return hex(b, 4);
}

bool parse_hex(std::string_view s, std::uint32_t *v) {
    if (s.empty()) {
        return false;
    }
    std::uint64_t n = 0;
    for (char c : s) {
        int d = digit(c);
        if (d < 0) {
            return false;
        }
        n = n << 4 | static_cast<unsigned>(d);
        // Tested after each digit, so n never outgrows 64 bits; leading zeros are harmless, and
        // "100000000" fails at its ninth digit.
        if (n > 0xFFFFFFFFull) {
            return false;
        }
    }
    *v = static_cast<std::uint32_t>(n);
    return true;
}

// Empty text succeeds with no bytes. After a bad digit, out holds the bytes before it and must not
// be used.
bool parse_hex_bytes(std::string_view s, std::vector<std::uint8_t> *out) {
    if (s.size() % 2 != 0) {
        return false;
    }
    out->clear();
    for (std::size_t i = 0; i < s.size(); i += 2) {
        int hi = digit(s[i]), lo = digit(s[i + 1]);
        if (hi < 0 || lo < 0) {
            return false;
        }
        out->push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return true;
}

bool parse_hex32(std::string_view s, std::uint32_t *v) {
    std::vector<std::uint8_t> b;
    // The size test guarantees the four bytes indexed below. The top one is widened to unsigned
    // before its shift so that it cannot reach a sign bit.
    if (s.size() != 8 || !parse_hex_bytes(s, &b)) {
        return false;
    }
    *v = static_cast<std::uint32_t>(b[0] | b[1] << 8 | b[2] << 16) | static_cast<std::uint32_t>(b[3]) << 24;
    return true;
}

// "20000000,10" gives address 0x20000000 and length 16. A second comma would fall into the length
// and fail there.
bool parse_addr_len(std::string_view s, std::uint32_t *addr, std::uint32_t *len) {
    std::size_t comma = s.find(',');
    return comma != std::string_view::npos && parse_hex(s.substr(0, comma), addr) &&
           parse_hex(s.substr(comma + 1), len);
}

}  // namespace emu::rsp
