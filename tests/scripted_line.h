// UART0's line driven by a test: typed bytes come from a queue, sent bytes collect in a string.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "devices/uart_line.h"

namespace simtest {

class ScriptedLine : public sim::UartLine::Source {
  public:
    explicit ScriptedLine(bool flow_control)
        : line(sim::UartLine::Options{flow_control}, *this,
               [this](std::uint8_t ch) { out.push_back(static_cast<char>(ch)); }) {
        sim::set_uart_line(&line);
    }
    ~ScriptedLine() override { sim::set_uart_line(nullptr); }
    ScriptedLine(const ScriptedLine &) = delete;
    ScriptedLine &operator=(const ScriptedLine &) = delete;

    // Bytes as if typed, sent as the line allows.
    void type(const std::string &bytes) {
        typed_.insert(typed_.end(), bytes.begin(), bytes.end());
        line.input_changed();
    }
    bool ready() override { return !typed_.empty(); }
    bool take(std::uint8_t *ch) override {
        if (typed_.empty()) {
            return false;
        }
        *ch = typed_.front();
        typed_.pop_front();
        return true;
    }

    std::string out;  // what the firmware sent, in order
    sim::UartLine line;

  private:
    std::deque<std::uint8_t> typed_;
};

}  // namespace simtest
