// Driver tests on the simulated board: the SD1 driver through the host SM2/SS2 bindings to the
// card model, with TMOUT1 ticked every 10 ms of virtual time by a SysTick-like interrupt.
#ifndef TESTS_UNIT_SD_FIXTURE_H
#define TESTS_UNIT_SD_FIXTURE_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "SD1.h"
#include "SM2.h"
#include "SS2.h"
#include "TMOUT1.h"
#include "bench/wiring.h"
#include "core/machine.h"
#include "devices/sdcard.h"
#include "sim/cpu.h"
#include "sim/spi.h"
#include "sim/time.h"
#include "sim/sdcard_host.h"

namespace sdt {

// Books its own successor at each run, so the single schedule_in in SetUp is enough to keep ticks
// coming every 10 ms; without the second call the timeout counters would get one tick and stop.
inline void TickEvent() {
    sim::irq_set_pending(sim::Irq::SysTick);
    sim::schedule_in(10 * sim::kMs, TickEvent);
}

inline void TickHandler() { TMOUT1_AddTick(); }

class SdDriver : public ::testing::Test {
  protected:
    // The tick is booked last, after TMOUT1_Init and irq_attach, so the first one, 10 ms in, meets
    // initialised counters and an attached handler.
    void SetUp() override {
        sim::reset_machine();
        sim::spi0_attach(nullptr);
        TMOUT1_Init();
        SM2_Init(nullptr);
        SS2_Init(nullptr);
        SS2_SetVal(SS2_DeviceData);
        SD1_Deinit(nullptr);
        sim::irq_attach(sim::Irq::SysTick, TickHandler);
        sim::schedule_in(10 * sim::kMs, TickEvent);
    }
    // The card leaves the socket before it is destroyed, and it is destroyed before its image file
    // is unlinked. A test that inserted nothing has a null card.
    void TearDown() override {
        if (card) {
            card->detach_from_socket();
        }
        card.reset();
        for (auto &p : paths) {
            ::unlink(p.c_str());
        }
    }
    // Replaces the card in the socket. The returned pointer is borrowed: the fixture owns the
    // card, and the next insert or TearDown ends it. If the image cannot be opened the result is
    // null; a failed attach is only recorded as a test failure.
    sim::SdCard *insert(sim::CardKind kind, std::uint64_t bytes, bool pattern = true) {
        if (card) {
            card->detach_from_socket();
        }
        std::string p = sdtest::temp_image("drv" + std::to_string(paths.size()), bytes, pattern);
        paths.push_back(p);
        std::string err;
        card = sim::SdCard::open(p, kind, &err);
        EXPECT_TRUE(card) << err;
        if (!card) {
            return nullptr;
        }
        EXPECT_TRUE(card->attach_to_socket(sim::card_socket(), true, &err)) << err;
        return card.get();
    }
    // Commands recorded by the model since the last clear, as "CMDn" / "ACMDn" / token bytes.
    std::vector<std::string> trail() const {
        // Needs an inserted card. Command numbers print in decimal and arguments in hex, so CMD17
        // with argument 512 reads "CMD17(200)".
        std::vector<std::string> out;
        char buf[32];
        for (const auto &r : card->records()) {
            if (r.kind == sim::SdBusRecord::Kind::Command) {
                std::snprintf(buf, sizeof buf, "%s%d(%X)", r.app ? "ACMD" : "CMD", r.cmd, r.arg);
            } else if (r.kind == sim::SdBusRecord::Kind::WriteToken) {
                std::snprintf(buf, sizeof buf, "W%02X", r.token);
            } else if (r.kind == sim::SdBusRecord::Kind::DataResponse) {
                std::snprintf(buf, sizeof buf, "R%02X", r.token);
            } else {
                std::snprintf(buf, sizeof buf, "T%02X", r.token);
            }
            out.push_back(buf);
        }
        return out;
    }
    std::unique_ptr<sim::SdCard> card;
    // Grows with each insert and is not shortened, which gives each image its own number (drv0,
    // drv1) and lets TearDown delete those of replaced cards too.
    std::vector<std::string> paths;
};

}  // namespace sdt

#endif
