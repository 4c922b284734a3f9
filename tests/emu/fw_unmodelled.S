@ Reads a register the chip model does not cover (PIT MCR), then sleeps with nothing to wake it.
    .include "fw_start.inc"
    bare_start
    ldr r0, =0x40037000
    ldr r1, [r0]
    cpsid i
    b .
    .ltorg
