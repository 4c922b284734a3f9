@ Skips the wait for MCG_S after the switch to FBE: the PLL is set up at once.
    .include "fw_start.inc"
    vectors_start
    .section .text
#include "fw_clock.inc"
    .thumb_func
reset:
    bl cop_off
    ldr r1, =0x10010000         @ core = MCGOUT / 2, bus = core / 2
    bl dividers
    bl fbe_start
    bl pbe_start
    b idle
