// The console's record of a session.
#include "bench/console_log.h"

namespace simmain {

namespace {
// The limit counts bytes, not characters of text: 200 unprintable bytes make 800 characters of
// \xNN.
constexpr std::size_t kMaxLineBytes = 200;
}  // namespace

bool ConsoleLog::open(const std::string &path, std::string &error) {
    f_ = std::fopen(path.c_str(), "w");
    if (f_ == nullptr) {
        error = "cannot create it";
        return false;
    }
    return true;
}

void ConsoleLog::byte(Dir dir, std::uint8_t b) {
    if (f_ == nullptr) {
        return;
    }
    Line &l = lines_[static_cast<int>(dir)];
    // A count of zero marks a fresh line, so the stamp is the time of its first byte, not of its
    // end.
    if (l.bytes == 0) {
        l.started = sim::now();
    }
    ++l.bytes;
    if (b == '\r') {
        l.text += "\\r";
    } else if (b == '\n') {
        l.text += "\\n";
    } else if (b >= 0x20 && b < 0x7F && b != '\\') {
        l.text += static_cast<char>(b);
    } else {
        // Room for \xNN and the terminator. A backslash also lands here, as \x5c, so that plain
        // text cannot pass for an escape.
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02x", b);
        l.text += hex;
    }
    const bool end = dir == Dir::FromBoard ? b == '\n' : b == '\r';
    if (end || l.bytes >= kMaxLineBytes) {
        end_line(dir);
    }
}

void ConsoleLog::end_line(Dir dir) {
    Line &l = lines_[static_cast<int>(dir)];
    // Nanoseconds to microseconds, then split for print: 1234567000 gives 1234567, shown as
    // 1234.567 ms.
    const auto us = static_cast<unsigned long long>(l.started / 1000);
    std::fprintf(f_, "t=%llu.%03llu %c %s\n", us / 1000, us % 1000, dir == Dir::ToBoard ? '<' : '>', l.text.c_str());
    // Ended lines reach the file even if the run dies before close().
    std::fflush(f_);
    l.text.clear();
    l.bytes = 0;
}

void ConsoleLog::close() {
    if (f_ == nullptr) {
        return;
    }
    for (Dir d : {Dir::ToBoard, Dir::FromBoard}) {
        if (lines_[static_cast<int>(d)].bytes > 0) {
            end_line(d);
        }
    }
    std::fclose(f_);
    // Makes a second close(), such as the destructor's, do nothing.
    f_ = nullptr;
}

}  // namespace simmain
