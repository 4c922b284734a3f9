// The VCD tracer: one observer of the board's wires (core/wire_watch.h). Each byte is drawn from
// its start with its bus's bit timing, later than the previous byte's end on the same bus if the
// master charged time per transfer rather than per byte. Changes wait in a queue until no bus can
// report anything earlier, then go to the file in time order.
#include "vcd_trace.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <queue>
#include <vector>

#include "core/machine.h"
#include "bench/wiring.h"
#include "core/wire_watch.h"
#include "sim/gpio.h"
#include "sim/i2c.h"
#include "sim/uart.h"

namespace simmain {

namespace {

enum Signal : int {
    kSck,
    kMosi,
    kMiso,
    kSdCs,
    kScl,
    kSda,
    kTx,
    kRx,
    kLedRed,
    kLedGreen,
    kSdLedRed,
    kSdLedGreen,
    kSdDetect,
    kSignals
};

struct SignalInfo {
    const char *name;
    unsigned group;
};

constexpr SignalInfo kInfo[kSignals] = {
    {"spi0_sck", kTraceSpi},   {"spi0_mosi", kTraceSpi},  {"spi0_miso", kTraceSpi},   {"sd_cs", kTraceSpi},
    {"i2c1_scl", kTraceI2c},   {"i2c1_sda", kTraceI2c},   {"uart0_tx", kTraceUart},   {"uart0_rx", kTraceUart},
    {"led_red", kTraceLeds},   {"led_green", kTraceLeds}, {"sd_led_red", kTraceLeds}, {"sd_led_green", kTraceLeds},
    {"sd_detect", kTraceCard},
};

constexpr double kUartBitNs = 1e9 / 38400.0;
// How far before the current time a bus may still report: a received character ends now and
// began ten bits ago; an I2C byte is reported when its nine clocks end.
constexpr sim::Nanos kLookback = 2 * sim::kMs;

std::function<sim::Nanos()> g_clock = [] { return sim::now(); };

struct Change {
    sim::Nanos t;
    std::uint64_t seq;  // equal times keep the order they were reported in
    int sig;
    bool high;
    bool operator>(const Change &o) const { return t != o.t ? t > o.t : seq > o.seq; }
};

class VcdTrace : public sim::WireWatch {
  public:
    VcdTrace(std::FILE *out, const TraceSetup &setup) : out_(out), setup_(setup) {
        for (int s = 0; s < kSignals; ++s) {
            on_[s] = (kInfo[s].group & setup.groups) != 0;
        }
        // Idle levels: SPI clock low (mode 0), data lines and the select pulled up, I2C released,
        // UART lines at mark; the pins as they are.
        for (int s : {kMosi, kMiso, kSdCs, kScl, kSda, kTx, kRx}) {
            level_[s] = true;
        }
        for (int s = kLedRed; s <= kSdDetect; ++s) {
            sim::BoardPin p = place(s);
            level_[s] = sim::gpio_read(p.port, p.pin);
        }
    }

    void header() {
        std::fputs("$version kl25z board wires $end\n$timescale 1 ns $end\n$scope module board $end\n", out_);
        for (int s = 0; s < kSignals; ++s) {
            if (on_[s]) {
                std::fprintf(out_, "$var wire 1 %c %s $end\n", code(s), kInfo[s].name);
            }
        }
        std::fputs("$upscope $end\n$enddefinitions $end\n", out_);
    }

    // The end of the run: everything queued, then a last time stamp that closes the capture after
    // the last frame on any bus.
    void finish() {
        emit_until(UINT64_MAX);
        sim::Nanos end = std::max(g_clock(), busy_until_);
        end = std::min(std::max(end, setup_.from), setup_.to);
        open_window(end);
        if (end > written_t_) {
            std::fprintf(out_, "#%llu\n", static_cast<unsigned long long>(end));
        }
        std::fclose(out_);
        out_ = nullptr;
    }

    // ---- SPI0, mode 0, MSB first
    void spi_select(bool low) override {
        sim::Nanos t = std::max(g_clock(), spi_end_);
        put(kSdCs, t, !low);
        spi_end_ = t;
    }

    void spi_byte(std::uint8_t mosi, std::uint8_t miso, std::uint32_t clock_hz) override {
        double bit = 1e9 / (clock_hz != 0 ? clock_hz : 400000u);
        sim::Nanos s = std::max(g_clock(), spi_end_);
        for (int i = 0; i < 8; ++i) {
            sim::Nanos t = s + at(i * bit);
            put(kSck, t, false);
            put(kMosi, t, (mosi >> (7 - i)) & 1);
            put(kMiso, t, (miso >> (7 - i)) & 1);
            put(kSck, s + at(i * bit + bit / 2), true);
        }
        spi_end_ = s + at(8 * bit);
        put(kSck, spi_end_, false);
        busy(spi_end_);
    }

    // ---- I2C1: data changes while SCL is low; SCL is held low between bytes
    void i2c_address(std::uint8_t addr7, bool read, bool acked, sim::Nanos start, sim::Nanos byte_ns) override {
        double bit = static_cast<double>(byte_ns) / 9;
        sim::Nanos s = i2c_begin(start);
        sim::Nanos b;
        if (!in_transfer_) {
            put(kSda, s, false);  // start: SDA falls with SCL high
            b = s + at(bit / 2);
        } else {
            put(kSda, s, true);  // repeated start: SDA released, SCL up, SDA falls
            put(kScl, s + at(bit / 4), true);
            put(kSda, s + at(bit / 2), false);
            b = s + at(3 * bit / 4);
        }
        in_transfer_ = true;
        i2c_bits(b, static_cast<std::uint8_t>(addr7 << 1 | (read ? 1 : 0)), acked, bit);
    }

    void i2c_data(std::uint8_t byte, bool acked, sim::Nanos start, sim::Nanos byte_ns) override {
        i2c_bits(i2c_begin(start), byte, acked, static_cast<double>(byte_ns) / 9);
    }

    void i2c_stop() override {
        sim::Nanos p = i2c_begin(0);
        double bit = i2c_bit_;
        put(kScl, p, false);
        put(kSda, p, false);
        put(kScl, p + at(bit / 4), true);
        put(kSda, p + at(bit / 2), true);  // stop: SDA rises with SCL high
        // The bus-free time before the next start, which the port does not charge.
        i2c_end_ = p + at(bit / 2 + bit);
        in_transfer_ = false;
        busy(i2c_end_);
    }

    // ---- UART0, 8N1 at 38400
    void uart_tx(std::uint8_t ch) override { tx_end_ = uart_frame(kTx, std::max(g_clock(), tx_end_), ch); }

    void uart_rx(std::uint8_t ch) override {
        sim::Nanos now = g_clock();
        sim::Nanos began = now > sim::kUartCharNs ? now - sim::kUartCharNs : 0;
        rx_end_ = uart_frame(kRx, std::max(began, rx_end_), ch);
    }

    void pin(sim::Port port, int pin, bool high) override {
        for (int s = kLedRed; s <= kSdDetect; ++s) {
            sim::BoardPin p = place(s);
            if (p.port == port && p.pin == pin) {
                put(s, g_clock(), high);
            }
        }
    }

  private:
    // The pin signals, in the order of the Leds, then the card detect.
    static sim::BoardPin place(int sig) {
        return sig == kSdDetect ? sim::card_detect_pin() : sim::led_pin(sig - kLedRed);
    }

    static char code(int sig) { return static_cast<char>('!' + sig); }
    static sim::Nanos at(double ns) { return static_cast<sim::Nanos>(std::llround(ns)); }
    void busy(sim::Nanos until) { busy_until_ = std::max(busy_until_, until); }

    sim::Nanos i2c_begin(sim::Nanos start) { return std::max(start != 0 ? start : g_clock(), i2c_end_); }

    // Eight bits MSB first and the acknowledge bit, from SCL low at b; SCL low again at the end.
    void i2c_bits(sim::Nanos b, std::uint8_t byte, bool acked, double bit) {
        for (int i = 0; i < 9; ++i) {
            sim::Nanos t = b + at(i * bit);
            bool v = i < 8 ? ((byte >> (7 - i)) & 1) != 0 : !acked;
            put(kScl, t, false);
            put(kSda, t + at(bit / 4), v);
            put(kScl, t + at(bit / 2), true);
        }
        i2c_end_ = b + at(9 * bit);
        put(kScl, i2c_end_, false);
        i2c_bit_ = bit;
        busy(i2c_end_);
    }

    sim::Nanos uart_frame(int sig, sim::Nanos s, std::uint8_t ch) {
        put(sig, s, false);  // start bit
        for (int i = 0; i < 8; ++i) {
            put(sig, s + at((i + 1) * kUartBitNs), (ch >> i) & 1);
        }
        put(sig, s + at(9 * kUartBitNs), true);  // stop bit
        sim::Nanos end = s + at(10 * kUartBitNs);
        busy(end);
        return end;
    }

    void put(int sig, sim::Nanos t, bool high) {
        if (!on_[sig] || out_ == nullptr) {
            return;
        }
        queue_.push(Change{std::max(t, written_t_), seq_++, sig, high});
        sim::Nanos now = g_clock();
        if (now > kLookback) {
            emit_until(now - kLookback);
        }
    }

    // Writes out every queued change before horizon.
    void emit_until(sim::Nanos horizon) {
        while (!queue_.empty() && queue_.top().t < horizon) {
            Change c = queue_.top();
            queue_.pop();
            emit(c);
        }
    }

    void emit(const Change &c) {
        if (c.t > setup_.to) {
            return;
        }
        if (c.t < setup_.from) {
            level_[c.sig] = c.high;
            return;
        }
        open_window(c.t);
        if (level_[c.sig] == c.high) {
            return;
        }
        level_[c.sig] = c.high;
        if (c.t != written_t_) {
            std::fprintf(out_, "#%llu\n", static_cast<unsigned long long>(c.t));
            written_t_ = c.t;
        }
        std::fprintf(out_, "%c%c\n", c.high ? '1' : '0', code(c.sig));
    }

    // The levels at the window's start, once, before its first change.
    void open_window(sim::Nanos t) {
        if (window_open_) {
            return;
        }
        window_open_ = true;
        written_t_ = setup_.from;
        std::fprintf(out_, "#%llu\n$dumpvars\n", static_cast<unsigned long long>(setup_.from));
        for (int s = 0; s < kSignals; ++s) {
            if (on_[s]) {
                std::fprintf(out_, "%c%c\n", level_[s] ? '1' : '0', code(s));
            }
        }
        std::fputs("$end\n", out_);
        (void)t;
    }

    std::FILE *out_;
    TraceSetup setup_;
    bool on_[kSignals] = {};
    bool level_[kSignals] = {};
    std::priority_queue<Change, std::vector<Change>, std::greater<Change>> queue_;
    std::uint64_t seq_ = 0;
    sim::Nanos written_t_ = 0;
    bool window_open_ = false;
    sim::Nanos busy_until_ = 0;
    sim::Nanos spi_end_ = 0;
    sim::Nanos i2c_end_ = 0;
    double i2c_bit_ = static_cast<double>(sim::kI2cByteNs) / 9;
    bool in_transfer_ = false;
    sim::Nanos tx_end_ = 0;
    sim::Nanos rx_end_ = 0;
};

}  // namespace

void trace_set_clock(std::function<sim::Nanos()> clock) { g_clock = std::move(clock); }

bool trace_start(const TraceSetup &setup, std::string &error) {
    std::FILE *f = std::fopen(setup.file.c_str(), "w");
    if (f == nullptr) {
        error = "--trace-vcd " + setup.file + ": " + std::strerror(errno);
        return false;
    }
    static std::vector<char> buffer(1 << 20);
    std::setvbuf(f, buffer.data(), _IOFBF, buffer.size());
    static VcdTrace *trace = nullptr;
    trace = new VcdTrace(f, setup);
    trace->header();
    sim::set_wire_watch(trace);
    sim::at_exit([] {
        sim::set_wire_watch(nullptr);
        trace->finish();
    });
    return true;
}

}  // namespace simmain
