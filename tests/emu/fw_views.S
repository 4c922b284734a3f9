@ Records for the firmware door in layouts the emulator does not read: a task view of version 2
@ and a ring view one word short. The emulator says so for each and runs the firmware on, which
@ only sleeps.
    .include "fw_start.inc"
    bare_start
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
