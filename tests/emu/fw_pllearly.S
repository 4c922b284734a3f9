@ Selects the PLL as the clock once PLLST shows, without waiting for LOCK0.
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
    bl fbe_wait
    bl pbe_start
    bl pllst_wait
    bl pee
    b idle
