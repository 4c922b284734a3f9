@ Touches UART0 with its clock gate off: a bus error on the chip, a hard fault here.
    .syntax unified
    .cpu cortex-m0plus
    .thumb
    .section .vectors, "a"
    .word 0x20003000
    .word reset + 1
    .section .text
    .thumb_func
reset:
    ldr r0, =0x40048100
    movs r1, #0
    str r1, [r0]
    ldr r0, =0x4006A000
    ldrb r1, [r0, #4]
    b .
    .ltorg
