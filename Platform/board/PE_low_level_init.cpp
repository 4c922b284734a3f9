// Component initialisation in the board's fixed order; interrupts stay masked until the kernel
// starts its first task.
#include "AS1.h"
#include "CD2.h"
#include "CLS1.h"
#include "Cpu.h"
#include "FreeRTOS.h"
#include "LEDs.h"
#include "TMOUT1.h"
#include "TmDt1.h"
#include "task.h"

void Cpu_BoardInit(void);  // clocks already set by the start-up code; pin routing, interrupt mask

void PE_low_level_init(void) {
    Cpu_BoardInit();
    AS1_Init();
    CLS1_Init();
    vPortStopTickTimer();
    BitIoLdd1_Init();
    LEDR_Init();
    BitIoLdd2_Init();
    LEDG_Init();
    TmDt1_Init();
    TMOUT1_Init();
    CD2_DeviceData = CD2_Init(NULL);
    BitIoLdd5_Init();
    SD_RedLed_Init();
    BitIoLdd6_Init();
    SD_GreenLed_Init();
}
