// A bare SPI host for the card model tests: bytes through sim/spi.h, 8 bit times per byte of
// virtual time, frames with a correct CRC7.
#ifndef TESTS_SIM_SDCARD_HOST_H
#define TESTS_SIM_SDCARD_HOST_H

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/machine.h"
#include "devices/sdcard.h"
#include "sim/cpu.h"
#include "sim/spi.h"
#include "sim/time.h"

namespace sdtest {

inline std::string temp_image(const std::string &tag, std::uint64_t bytes, bool pattern = false) {
    std::string path = "/tmp/sdcard_test_" + std::to_string(getpid()) + "_" + tag + ".img";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        return "";
    }
    if (ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
        ::close(fd);
        return "";
    }
    if (pattern) {
        // Each sector starts with its number, then bytes derived from it.
        std::vector<std::uint8_t> s(512);
        std::uint64_t n = bytes / 512 < 4096 ? bytes / 512 : 4096;
        for (std::uint64_t i = 0; i < n; ++i) {
            for (int j = 0; j < 512; ++j) {
                s[j] = static_cast<std::uint8_t>(i * 7 + j * 13 + (j >> 8));
            }
            s[0] = static_cast<std::uint8_t>(i);
            s[1] = static_cast<std::uint8_t>(i >> 8);
            if (pwrite(fd, s.data(), 512, static_cast<off_t>(i * 512)) != 512) {
                break;
            }
        }
    }
    ::close(fd);
    return path;
}

inline std::vector<std::uint8_t> read_file(const std::string &path, std::uint64_t off, std::size_t n) {
    std::vector<std::uint8_t> v(n);
    int fd = ::open(path.c_str(), O_RDONLY);
    ssize_t got = pread(fd, v.data(), n, static_cast<off_t>(off));
    ::close(fd);
    v.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return v;
}

struct Host {
    sim::Nanos byte_ns = 667;  // 12 MHz

    std::uint8_t x(std::uint8_t b) {
        std::uint8_t r = sim::spi0_exchange(b);
        sim::spend_ns(byte_ns);
        return r;
    }
    void select() { sim::spi0_chip_select(true); }
    void deselect() { sim::spi0_chip_select(false); }
    void power_clocks() {
        deselect();
        for (int i = 0; i < 10; ++i) {
            x(0xFF);
        }
    }
    void frame(std::uint8_t idx, std::uint32_t arg, int crc = -1) {
        std::uint8_t f[6] = {static_cast<std::uint8_t>(0x40 | idx), static_cast<std::uint8_t>(arg >> 24),
                             static_cast<std::uint8_t>(arg >> 16),  static_cast<std::uint8_t>(arg >> 8),
                             static_cast<std::uint8_t>(arg),        0};
        f[5] = crc >= 0 ? static_cast<std::uint8_t>(crc) : static_cast<std::uint8_t>((sim::sd_crc7(f, 5) << 1) | 1);
        for (auto b : f) {
            x(b);
        }
    }
    // A command with up to 9 response polls (at most 8 fill bytes, N_CR); 0xFF when nothing came.
    std::uint8_t cmd(std::uint8_t idx, std::uint32_t arg, int crc = -1) {
        select();
        frame(idx, arg, crc);
        std::uint8_t r = 0xFF;
        for (int i = 0; i < 9; ++i) {
            r = x(0xFF);
            if ((r & 0x80) == 0) {
                break;
            }
        }
        return r;
    }
    std::uint8_t acmd(std::uint8_t idx, std::uint32_t arg) {
        std::uint8_t r = cmd(55, 0);
        if (r > 1) {
            return r;
        }
        return cmd(idx, arg);
    }
    // Polls for a token for up to max bytes; returns the token (0xFF when none).
    std::uint8_t token(int max = 100000) {
        std::uint8_t t = 0xFF;
        for (int i = 0; i < max && t == 0xFF; ++i) {
            t = x(0xFF);
        }
        return t;
    }
    bool block(std::uint8_t *buf, std::size_t n, std::uint16_t *crc = nullptr) {
        if (token() != 0xFE) {
            return false;
        }
        for (std::size_t i = 0; i < n; ++i) {
            buf[i] = x(0xFF);
        }
        std::uint16_t c = static_cast<std::uint16_t>(x(0xFF) << 8);
        c = static_cast<std::uint16_t>(c | x(0xFF));
        if (crc) {
            *crc = c;
        }
        return true;
    }
    // Bytes until the card reads 0xFF (busy ends); returns the count.
    long wait_not_busy(long max = 10000000) {
        long n = 0;
        while (n < max && x(0xFF) != 0xFF) {
            ++n;
        }
        return n;
    }
    // Full bring-up as an SD v2 / v1 / MMC host would do it; returns the final R1 of the op-cond loop.
    std::uint8_t bring_up(sim::CardKind kind) {
        power_clocks();
        if (cmd(0, 0) != 0x01) {
            return 0xFE;
        }
        std::uint8_t r = 0xFF;
        for (int i = 0; i < 100000; ++i) {
            if (kind == sim::CardKind::Mmc) {
                r = cmd(1, 0);
            } else {
                if (i == 0 && (kind == sim::CardKind::Sdhc || kind == sim::CardKind::Sdsc)) {
                    cmd(8, 0x1AA);
                    for (int k = 0; k < 4; ++k) {
                        x(0xFF);
                    }
                }
                r = acmd(41, 0x40000000);
            }
            if (r == 0) {
                break;
            }
            if (sim::now() > 2 * sim::kSec) {
                break;
            }
        }
        return r;
    }
};

}  // namespace sdtest

#endif
