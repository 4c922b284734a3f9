@ Reaches PEE by the rules, then sets the bus clock divider to 1: bus and flash at 48 MHz.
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
    bl lock_wait
    bl pee
    ldr r1, =0x10000000
    bl dividers
    b idle
