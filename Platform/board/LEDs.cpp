// LED roles on top of the board's pin primitives: the on-board LEDs are lit by a low pin, the
// shield's by a high pin.
#include "LEDs.h"

void BitIoLdd1_Init(void) { LEDPin_Init(LED_PIN_LEDR); }
void BitIoLdd2_Init(void) { LEDPin_Init(LED_PIN_LEDG); }
void BitIoLdd5_Init(void) { LEDPin_Init(LED_PIN_SD_RED); }
void BitIoLdd6_Init(void) { LEDPin_Init(LED_PIN_SD_GREEN); }

void LEDR_On(void) { LEDPin_Set(LED_PIN_LEDR, false); }
void LEDR_Off(void) { LEDPin_Set(LED_PIN_LEDR, true); }
void LEDR_Neg(void) { LEDPin_Set(LED_PIN_LEDR, !LEDPin_Get(LED_PIN_LEDR)); }
void LEDR_Init(void) { LEDR_Off(); }

void LEDG_On(void) { LEDPin_Set(LED_PIN_LEDG, false); }
void LEDG_Off(void) { LEDPin_Set(LED_PIN_LEDG, true); }
void LEDG_Neg(void) { LEDPin_Set(LED_PIN_LEDG, !LEDPin_Get(LED_PIN_LEDG)); }
void LEDG_Init(void) { LEDG_Off(); }

void SD_RedLed_On(void) { LEDPin_Set(LED_PIN_SD_RED, true); }
void SD_RedLed_Off(void) { LEDPin_Set(LED_PIN_SD_RED, false); }
void SD_RedLed_Init(void) { SD_RedLed_Off(); }

void SD_GreenLed_On(void) { LEDPin_Set(LED_PIN_SD_GREEN, true); }
void SD_GreenLed_Off(void) { LEDPin_Set(LED_PIN_SD_GREEN, false); }
void SD_GreenLed_Init(void) { SD_GreenLed_Off(); }
