@ Loads from an address no memory answers: the emulator must end with its hard-fault report.
    .syntax unified
    .cpu cortex-m0plus
    .thumb
    .section .vectors, "a"
    .word 0x20003000
    .word reset + 1
    .word 0, 0
    .section .text
    .thumb_func
reset:
    ldr r0, =0x40048100     @ SIM_COPC: watchdog off
    movs r1, #0
    str r1, [r0]
    ldr r0, =0x60000000     @ nothing is mapped here
    ldr r1, =0x12345678
    ldr r2, [r0]
    b .
    .ltorg
