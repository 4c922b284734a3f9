// A destination buffer with canary bytes on both sides, to catch any write outside dstSize.
#ifndef TESTS_UNIT_UTIL_GUARDED_BUFFER_H
#define TESTS_UNIT_UTIL_GUARDED_BUFFER_H

#include <cstdint>
#include <cstring>
#include <string>

// Holds a block of canary bytes with a window of the requested size inside it, so that a write
// just before or just after the window can be detected. A test passes data() and the size to the
// function it checks, then asks intact() and terminated() before it compares str(). The size must
// not exceed kMax.
class GuardedBuffer {
  public:
    static constexpr std::size_t kGuard = 16;
    static constexpr std::size_t kMax = 64;
    static constexpr std::uint8_t kCanary = 0xC5;
    static constexpr std::uint8_t kUnwritten = 0x5C;

    explicit GuardedBuffer(std::size_t size, const char *initial = "") : size_(size) {
        std::memset(mem_, kCanary, sizeof(mem_));
        std::memset(mem_ + kGuard, kUnwritten, size_);
        if (size_ > 0) {
            std::size_t n = std::strlen(initial);
            // The terminator is copied only if it fits: "junk" in a window of 3 leaves "jun" with
            // no NUL.
            std::memcpy(mem_ + kGuard, initial, n + 1 <= size_ ? n + 1 : size_);
        }
    }
    std::uint8_t *data() { return mem_ + kGuard; }
    std::size_t size() const { return size_; }
    std::string str() const {
        const char *p = reinterpret_cast<const char *>(mem_ + kGuard);
        // The bounded length keeps the read inside the window even when no NUL is there.
        return std::string(p, strnlen(p, size_));
    }
    // Terminated inside the buffer.
    bool terminated() const { return std::memchr(mem_ + kGuard, 0, size_) != nullptr; }
    // Canaries on both sides untouched.
    bool intact() const {
        for (std::size_t i = 0; i < kGuard; i++) {
            // The upper guard starts right behind the window, not behind kMax: for size 4 the
            // bytes 20 to 35 are checked.
            if (mem_[i] != kCanary || mem_[kGuard + size_ + i] != kCanary) {
                return false;
            }
        }
        return true;
    }

  private:
    std::uint8_t mem_[kGuard + kMax + kGuard];
    std::size_t size_;
};

#endif
