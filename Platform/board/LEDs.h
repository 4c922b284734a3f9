// The four LEDs. On-board LEDR (PTB18) and LEDG (PTB19) are lit when their pin is low; the shield's
// SD_RedLed (PTC8) and SD_GreenLed (PTC9) are lit when high.
#ifndef LEDS_H
#define LEDS_H

#include "PE_Types.h"

// Pin drivers: each makes its pin an output at level low.
void BitIoLdd1_Init(void);
void BitIoLdd2_Init(void);
void BitIoLdd5_Init(void);
void BitIoLdd6_Init(void);

void LEDR_Init(void);
void LEDR_On(void);
void LEDR_Off(void);
void LEDR_Neg(void);
void LEDG_Init(void);
void LEDG_On(void);
void LEDG_Off(void);
void LEDG_Neg(void);
void SD_RedLed_Init(void);
void SD_RedLed_On(void);
void SD_RedLed_Off(void);
void SD_GreenLed_Init(void);
void SD_GreenLed_On(void);
void SD_GreenLed_Off(void);

// Pin level primitives of each board.
enum LED_Pin { LED_PIN_LEDR = 0, LED_PIN_LEDG, LED_PIN_SD_RED, LED_PIN_SD_GREEN };
void LEDPin_Init(enum LED_Pin pin);
void LEDPin_Set(enum LED_Pin pin, bool high);
bool LEDPin_Get(enum LED_Pin pin);

#endif
