// Component initialisation in their fixed start-up order; interrupts stay masked until the kernel
// starts its first task.
#include "AS1.h"
#include "CD2.h"
#include "CLS1.h"
#include "Cpu.h"
#include "FreeRTOS.h"
#include "GI2C1.h"
#include "LEDs.h"
#include "SM2.h"
#include "SS2.h"
#include "TMOUT1.h"
#include "TmDt1.h"
#include "task.h"

// Pin routing of ports D and A; a board without anything to route there keeps these empty ones.
__attribute__((weak)) void GPIO_D_Init(void) {}
__attribute__((weak)) void GPIO_A_Init(void) {}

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
    SM2_DeviceData = SM2_Init(NULL);
    SS2_DeviceData = SS2_Init(NULL);
    CD2_DeviceData = CD2_Init(NULL);
    GPIO_D_Init();
    GPIO_A_Init();
    BitIoLdd5_Init();
    SD_RedLed_Init();
    BitIoLdd6_Init();
    SD_GreenLed_Init();
    GI2C1_Init();
}
