@ Records for the firmware door in layouts the emulator does not read: a task view of version 2
@ and a ring view one word short. The emulator says so for each and runs the firmware on, which
@ only sleeps.
    .syntax unified
    .cpu cortex-m0plus
    .thumb
    .section .vectors, "a"
    .word 0x20003000
    .word reset + 1

    .section .text
    .thumb_func
reset:
    ldr r0, =0x40048100     @ COP off
    movs r1, #0
    str r1, [r0]
sleep:
    wfi
    b sleep

    .section .rodata
    .global xTaskDebugView
    .type xTaskDebugView, %object
    .size xTaskDebugView, 132
xTaskDebugView:
    .word 2, 132
    .space 124
    .global AS1_RxRingView
    .type AS1_RxRingView, %object
    .size AS1_RxRingView, 12
AS1_RxRingView:
    .word 0x1FFFF000, 64, 64
