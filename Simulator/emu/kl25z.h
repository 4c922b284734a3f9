// Register models of the KL25Z's peripherals as the firmware uses them, after the KL25 Sub-Family
// Reference Manual: SIM (clock gates, dividers, COP), MCG and OSC0 (far enough that the FEI to
// PEE set-up completes), PORT pin control, GPIO and FGPIO, UART0, SPI0 and I2C1 with their
// interrupts, the DMA controller and DMAMUX0 (dma.h) with SPI0's DMA requests. Behind them sit the
// simulator's device models on their buses and pins.
//
// Choices where the manual leaves room or the model is simpler than the chip:
//   - The MCG's status follows its control bits after the times in kl25z.cpp (a mode switch, the
//     crystal's start-up, the PLL's lock); the PLL locks only with a 2..4 MHz reference, as on the
//     chip. The crystal is the FRDM board's 8 MHz. The clock the chip runs on is the one MCG_S
//     shows.
//   - Rules checked (CortexM::breach): core clock at most 48 MHz, bus and flash at most 24 MHz;
//     PBE entered from FBE only, after MCG_S shows FBE; PEE only once the PLL has locked; UART0's
//     rate and format unchanged while its transmitter or receiver is on; SPI0's mode unchanged
//     while enabled (its DMA enables and match interrupt may change) and its rate unchanged during
//     a transfer; no I2C START while the bus is busy; a DMAMUX source unchanged while enabled.
//   - SPI0's DMA requests: receive while SPE and SPRF with RXDMAE, transmit while SPE and SPTEF
//     with TXDMAE; with the enable set, the flag raises no interrupt. The DMA's register accesses
//     to a clock-gated peripheral are its bus errors, not the core's fault.
//   - Status flags clear by the documented action alone (reading D clears RDRF/SPRF), without the
//     preceding status read the manual asks for.
//   - A clock-gated peripheral's register access is a bus error, reported as a hard fault.
//   - Receive flow control: a character waiting on the console line moves into UART0_D only while
//     the firmware's receive ring has room for it (asked through the firmware door), as a terminal
//     with flow control would pace piped input.
#ifndef SIM_EMU_KL25Z_H
#define SIM_EMU_KL25Z_H

#include <cstdint>
#include <string>

#include "emu/cortexm.h"
#include "emu/dma.h"
#include "emu/firmware_door.h"
#include "sim/time.h"

namespace emu {

// The peripherals' registers and the state behind them, as the chip's reset leaves them.
struct Kl25zRegisters {
    Kl25zRegisters();

    // SIM.
    std::uint32_t sopt1_ = 0, sopt2_ = 0, sopt4_ = 0, sopt5_ = 0, sopt7_ = 0;
    std::uint32_t scgc4_ = 0xF0000030, scgc5_ = 0x00000182, scgc6_ = 0x00000001, scgc7_ = 0x00000100;
    std::uint32_t clkdiv1_ = 0x00010000;
    std::uint32_t copc_ = 0x0C;
    bool copc_written_ = false;
    sim::Nanos cop_serviced_ = 0;
    int cop_step_ = 0;
    sim::EventId cop_event_ = 0;
    bool cop_armed_ = false;

    // MCG and OSC0.
    std::uint8_t mcg_[16] = {0x04, 0x80, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                             0x02, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00};
    std::uint8_t osc_cr_ = 0;
    // What MCG_S shows: the clock mode, the reference and PLL selected, and since when the
    // crystal and the PLL have been asked for.
    std::uint8_t clkst_ = 0, irefst_ = 1, pllst_ = 0;
    // bus_hz() and the registers it was worked out from.
    mutable struct {
        std::uint8_t mcg[16] = {};
        std::uint8_t clkst = 0xFF;
        std::uint32_t clkdiv1 = 0;
        std::uint32_t hz = 0;
    } bus_memo_;
    sim::Nanos mcg_changed_ = 0, erefs_since_ = 0, pll_since_ = 0;
    bool erefs_on_ = false, pll_on_ = false;

    // PORT and GPIO.
    std::uint32_t pcr_[5][32] = {};
    std::uint32_t pdor_[5] = {}, pddr_[5] = {};

    // UART0.
    std::uint8_t u_bdh_ = 0, u_bdl_ = 4, u_c1_ = 0, u_c2_ = 0, u_s2_ = 0, u_c3_ = 0, u_ma1_ = 0, u_ma2_ = 0;
    std::uint8_t u_c4_ = 0x0F, u_c5_ = 0;
    bool u_tx_full_ = false;
    std::uint8_t u_tx_ = 0;
    bool u_rdrf_ = false;
    std::uint8_t u_rdr_ = 0;
    std::uint8_t u_err_ = 0;  // OR NF FE PF as in S1
    bool u_baud_checked_ = false;

    // SPI0.
    std::uint8_t s_c1_ = 0x04, s_c2_ = 0, s_br_ = 0, s_m_ = 0;
    bool s_busy_ = false, s_tx_full_ = false, s_rx_full_ = false, s_modf_ = false;
    std::uint8_t s_tx_ = 0, s_shift_in_ = 0, s_rx_ = 0;
    bool s_auto_cs_ = false;
    bool s_pins_ = false;     // PTD1..PTD3 all routed to SPI0 (PCR MUX 2), as their PCRs were last written
    bool s_chained_ = false;  // the byte started ends from spi_byte_end, at s_chain_at_
    sim::Nanos s_chain_at_ = 0;
    std::uint32_t s_run_refused_ = ~0u;  // Dma::changes() when the DMA's set-up refused a run of bytes

    // I2C1.
    std::uint8_t i_a1_ = 0, i_f_ = 0, i_c1_ = 0, i_c2_ = 0, i_flt_ = 0, i_ra_ = 0, i_smb_ = 0, i_a2_ = 0xC2;
    std::uint8_t i_slth_ = 0, i_sltl_ = 0;
    std::uint8_t i_d_ = 0;
    bool i_busy_ = false, i_tcf_ = true, i_iicif_ = false, i_rxak_ = false, i_arbl_ = false;
    bool i_expect_addr_ = false, i_transferring_ = false, i_reading_ = false;
    std::uint8_t i_next_d_ = 0;
};

class Kl25z : public Bus, private Kl25zRegisters, private DmaChip {
  public:
    Kl25z(CortexM &cpu, const FirmwareDoor &door);
    Kl25z(const Kl25z &) = delete;  // by_page_ points into it
    Kl25z &operator=(const Kl25z &) = delete;
    // Maps the peripheral space (AIPS, GPIO, FGPIO) and wires the console's interrupt line.
    bool attach(std::string *error);
    // The chip's reset: every register to its reset value, transfers under way dropped.
    void reset();

    bool read(std::uint32_t addr, unsigned size, std::uint32_t *value) override;
    bool write(std::uint32_t addr, unsigned size, std::uint32_t value) override;
    bool read_is_pure(std::uint32_t addr) const override;

    // Between slices: moves waiting console input into UART0 when the firmware has room.
    void poll();
    // The console line raised its interrupt (a character left or arrived).
    void uart_line_event();

    // Clock tree (Hz) as the MCG and SIM are set now.
    std::uint32_t mcgout_hz() const;
    std::uint32_t core_hz() const;
    std::uint32_t bus_hz() const;
    std::uint32_t uart0_clock_hz() const;
    std::string describe() const;
    // Bytes SPI0 clocked, and the DMA's transfers.
    std::uint64_t spi_bytes() const { return s_bytes_; }
    std::uint64_t dma_transfers() const { return dma_.transfers(); }

  private:
    // A register block: its clock gate in SIM (none when gate is null) and its handlers, taking
    // the register's address: 8-bit registers a byte at a time, or 32-bit ones with the byte lanes
    // written.
    struct Peripheral {
        std::uint32_t base;  // 4 KB block
        const char *name;
        std::uint32_t Kl25z::*gate;
        const char *gate_name;
        int gate_bit;
        bool (Kl25z::*read8)(std::uint32_t a, std::uint8_t *v);
        bool (Kl25z::*write8)(std::uint32_t a, std::uint8_t v);
        bool (Kl25z::*read32)(std::uint32_t a, std::uint32_t *v);
        bool (Kl25z::*write32)(std::uint32_t a, std::uint32_t v, std::uint32_t lanes);
    };
    static const Peripheral kPeripherals[];
    const Peripheral *peripheral(std::uint32_t *addr);
    const Peripheral *gated(const Peripheral &p, std::uint32_t addr);
    bool read_bytes(const Peripheral &p, std::uint32_t addr, unsigned size, std::uint32_t *value);
    bool write_bytes(const Peripheral &p, std::uint32_t addr, unsigned size, std::uint32_t value);
    void index_peripherals();
    // By 4 KB page from 0x40000000 up to GPIO's: its block (or none) and the word and bit of its
    // clock gate (a word always set for the ungated ones).
    struct Page {
        const Peripheral *block = nullptr;
        const std::uint32_t *gate = nullptr;
        std::uint32_t gate_mask = 0;
    };
    static constexpr std::uint32_t kPages = 256;
    Page by_page_[kPages] = {};

    // SIM.
    bool sim_read(std::uint32_t a, std::uint32_t *v);
    bool sim_write(std::uint32_t a, std::uint32_t v, std::uint32_t lanes);
    void cop_check();

    // MCG and OSC0.
    std::uint8_t mcg_status();
    void mcg_settle(sim::Nanos at);
    void clock_check(const char *reg, std::uint32_t addr, std::uint32_t value);
    bool mcg_read(std::uint32_t a, std::uint8_t *v);
    bool mcg_write(std::uint32_t a, std::uint8_t v);
    bool osc_read(std::uint32_t a, std::uint8_t *v);
    bool osc_write(std::uint32_t a, std::uint8_t v);

    // PORT and GPIO pins.
    bool port_read(std::uint32_t a, std::uint32_t *v);
    bool port_write(std::uint32_t a, std::uint32_t v, std::uint32_t lanes);
    bool gpio_read(std::uint32_t a, std::uint32_t *v);
    bool gpio_write(std::uint32_t a, std::uint32_t v, std::uint32_t lanes);
    void port_outputs(int port);
    void i2c_lines();
    std::uint32_t pdir(int port) const;

    // UART0.
    bool uart_read(std::uint32_t a, std::uint8_t *v);
    bool uart_write(std::uint32_t a, std::uint8_t v);
    std::uint8_t uart_s1() const;
    void uart_update();
    void uart_pull();
    void uart_check_baud();

    // SPI0.
    bool spi_read(std::uint32_t a, std::uint8_t *v);
    bool spi_write(std::uint32_t a, std::uint8_t v);
    void spi_start(std::uint8_t byte, bool may_chain);
    static void spi_byte_end(void *resets);
    bool spi_chain_run();
    void spi_done();
    void spi_update();
    bool spi_on_dma() const;
    void spi_irq_line();
    sim::Nanos spi_byte_ns(std::uint32_t bus_hz) const;

    // DMA and DMAMUX0 (dma.h), and what the DMA sees of the chip.
    bool dma_reg_read(std::uint32_t a, std::uint32_t *v);
    bool dma_reg_write(std::uint32_t a, std::uint32_t v, std::uint32_t lanes);
    bool dmamux_read(std::uint32_t a, std::uint8_t *v);
    bool dmamux_write(std::uint32_t a, std::uint8_t v);
    bool dma_request(int source) override;
    __attribute__((noinline, cold)) void unmodelled_source(int source);
    bool dma_read(std::uint32_t addr, unsigned size, std::uint32_t *value) override;
    bool dma_write(std::uint32_t addr, unsigned size, std::uint32_t value) override;

    // I2C1.
    bool i2c_read(std::uint32_t a, std::uint8_t *v);
    bool i2c_write(std::uint32_t a, std::uint8_t v);
    void i2c_transfer(bool is_read, std::uint8_t byte);
    void i2c_done();
    void i2c_update();
    sim::Nanos i2c_byte_ns() const;

    CortexM &cpu_;
    const FirmwareDoor &door_;
    Dma dma_;
    bool dma_access_ = false;  // a DMA transfer's access runs

    // What the pins were last told (a reset releases them through these), and counters.
    std::uint32_t driven_[5] = {};                // pins driven as outputs now
    std::uint32_t levels_[5] = {};                // their levels as last told to the pins
    bool i_sda_low_ = false, i_scl_low_ = false;  // PTE0, PTE1 driven low by hand (bus clear)
    std::uint64_t u_rx_chars_ = 0, u_tx_chars_ = 0;
    std::uint64_t s_bytes_ = 0;
    bool s_line_told_high_ = true;  // SPI0's interrupt line as last told (high until first told)
    std::uint64_t i_bytes_ = 0;
    std::uint32_t resets_ = 0;  // a transfer under way at a reset ends unseen
};

}  // namespace emu

#endif
