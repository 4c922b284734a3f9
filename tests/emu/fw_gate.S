@ Touches UART0 with its clock gate off: a bus error on the chip, a hard fault here.
    .include "fw_start.inc"
    bare_start
    ldr r0, =0x4006A000
    ldrb r1, [r0, #4]
    b .
    .ltorg
