@ Loads from an address no memory answers: the emulator must end with its hard-fault report.
    .include "fw_start.inc"
    bare_start
    ldr r0, =0x60000000     @ nothing is mapped here
    ldr r1, =0x12345678
    ldr r2, [r0]
    b .
    .ltorg
