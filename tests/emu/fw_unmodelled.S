@ Reads a register the chip model does not cover (PIT MCR), then sleeps with nothing to wake it.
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
    ldr r0, =0x40037000
    ldr r1, [r0]
    cpsid i
    b .
    .ltorg
