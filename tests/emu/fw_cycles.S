@ Times known instruction sequences with SysTick (core clock, counting down) and prints the cycles
@ of each on UART0 as 8 hex digits and CR LF, then "END". A sequence starts right after the first
@ read of SYST_CVR and ends with the second read and a branch; each block is 4-byte aligned, so its
@ flash words are known. The last one pends PendSV: its entry and return are in the figure.
    .include "fw_start.inc"
    vectors_start
    .word 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
    .word pendsv_handler + 1
    .word 0

    .section .text
    .thumb_func
reset:
    console_start
    systick_free
    ldr r4, =0xE000E018     @ SYST_CVR
    ldr r6, =0xE000ED04     @ ICSR
    ldr r5, =0x10000000     @ PENDSVSET

    @ 1: eight NOPs.
    b 10f
    .balign 4
10: ldr r0, [r4]
    b 11f
    .balign 4
11: nop
    nop
    nop
    nop
    nop
    nop
    nop
    nop
    ldr r1, [r4]
    b 12f
12: bl report

    @ 2: PUSH and POP of four registers.
    b 20f
    .balign 4
20: ldr r0, [r4]
    b 21f
    .balign 4
21: push {r0, r1, r2, r3}
    pop {r0, r1, r2, r3}
    ldr r1, [r4]
    b 22f
22: bl report

    @ 3: MULS (the single-cycle multiplier).
    b 30f
    .balign 4
30: ldr r0, [r4]
    b 31f
    .balign 4
31: muls r2, r3, r2
    ldr r1, [r4]
    b 32f
32: bl report

    @ 4: BL to a BX LR.
    b 40f
    .balign 4
40: ldr r0, [r4]
    b 41f
    .balign 4
41: bl leaf
    ldr r1, [r4]
    b 42f
42: bl report

    @ 5: a conditional branch taken.
    b 50f
    .balign 4
50: ldr r0, [r4]
    b 51f
    .balign 4
51: cmp r0, r0
    beq 52f
    nop
    .balign 4
52: ldr r1, [r4]
    b 53f
53: bl report

    @ 6: PendSV pended: its entry, a BX LR handler and the return.
    b 60f
    .balign 4
60: ldr r0, [r4]
    b 61f
    .balign 4
61: str r5, [r6]
    b 62f
    .balign 4
62: ldr r1, [r4]
    b 63f
63: bl report

    ldr r0, =0x4006A000
    bl putend
idle:
    wfi
    b idle

    .balign 4
    .thumb_func
leaf:
    bx lr

    .balign 4
    .thumb_func
pendsv_handler:
    bx lr

@ r0 - r1 as 8 hex digits and CR LF.
    .thumb_func
report:
    subs r0, r0, r1
    b puthex

#include "fw_print.inc"
    .ltorg
