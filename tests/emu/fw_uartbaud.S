@ Turns UART0's transmitter on, then changes its baud rate divider.
    .include "fw_start.inc"
    vectors_start
    .section .text
#include "fw_clock.inc"
    .thumb_func
reset:
    bl cop_off
    ldr r1, =0x10010000         @ core = MCGOUT / 2, bus = core / 2
    bl dividers
    uart0_gate_on
    ldr r0, =0x4006A000
    movs r1, #0x08               @ C2: TE
    strb r1, [r0, #3]
    movs r1, #0x1A               @ BDL
    strb r1, [r0, #1]
    b idle
