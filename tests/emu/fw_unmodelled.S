@ Reads a register the chip model does not cover (PIT MCR), then sleeps with nothing to wake it.
    .include "fw_start.inc"
    vectors_start
    .section .text
    .thumb_func
reset:
    cop_off
    ldr r0, =0x40037000
    ldr r1, [r0]
    cpsid i
    b .
    .ltorg
