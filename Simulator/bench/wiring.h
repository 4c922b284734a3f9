// Where each device model sits on the simulated board: the one place on the simulator's side that
// knows the board's pins and buses. The models know only their bus; kl25z-sim's bench and the
// tests' fixtures wire them here.
#ifndef SIM_BENCH_WIRING_H
#define SIM_BENCH_WIRING_H

#include "devices/ds1307.h"
#include "devices/leds.h"
#include "devices/sdcard.h"
#include "sim/gpio.h"

namespace sim {

// LEDR on PTB18 and LEDG on PTB19 light when their pin is low; the shield's SD_RedLed on PTC8 and
// SD_GreenLed on PTC9 when it is high.
void wire_leds(Leds &leds);
// The shield's card socket: the card on SPI0 (chip select PTD0), card detect on PTD5, high while a
// card is in.
SdCard::Socket card_socket();
// The DS1307 on I2C1, powered up with the board.
void wire_rtc(Ds1307 &rtc);

// The pins as a probe on the board finds them (the wire trace): a LED's (in the Leds order) and
// the card detect.
struct BoardPin {
    Port port;
    int pin;
};
BoardPin led_pin(int led);
BoardPin card_detect_pin();

}  // namespace sim

#endif
