@ Stores of each width to RAM's first words, across the boundary of its two blocks, to its last
@ word and by PUSH and STM, each read back as a word and printed on UART0 as 8 hex digits and
@ CR LF; then "END", and a store to flash, which faults.
    .include "fw_start.inc"
    vectors_start

    .section .text
    .thumb_func
reset:
    console_start

    ldr r6, =0x1FFFF000     @ RAM's first words: a word, a halfword and two bytes
    ldr r1, =0x11223344
    str r1, [r6]
    ldr r1, =0x5566
    strh r1, [r6, #4]
    movs r1, #0x77
    strb r1, [r6, #6]
    movs r1, #0x88
    strb r1, [r6, #7]
    ldr r0, [r6]
    bl report
    ldr r0, [r6, #4]
    bl report

    ldr r6, =0x1FFFFFFC     @ the last word of the lower block and the first of the upper one
    ldr r1, =0xA1B2C3D4
    str r1, [r6]
    ldr r1, =0x01020304
    str r1, [r6, #4]
    movs r1, #0x99
    strb r1, [r6, #3]
    ldr r0, [r6]
    bl report
    ldr r0, [r6, #4]
    bl report

    ldr r6, =0x20002FFC     @ RAM's last word, by halfword and bytes
    ldr r1, =0xBEEF
    strh r1, [r6, #2]
    movs r1, #0x12
    strb r1, [r6]
    movs r1, #0x34
    strb r1, [r6, #1]
    ldr r0, [r6]
    bl report

    ldr r1, =0xCAFE0001     @ PUSH and STM of several registers
    ldr r2, =0xCAFE0002
    ldr r3, =0xCAFE0003
    push {r1, r2, r3}
    ldr r0, [sp, #8]
    bl report
    ldr r0, [sp]
    bl report
    add sp, #12
    ldr r1, =0xCAFE0001
    ldr r2, =0xCAFE0002
    ldr r3, =0xCAFE0003
    ldr r6, =0x20000100
    movs r7, r6
    stm r7!, {r1, r2, r3}
    ldr r0, [r6, #4]
    bl report
    subs r0, r7, r6
    bl report

    ldr r0, =0x4006A000
    bl putend
1:  ldrb r2, [r0, #4]       @ until the line is idle (TC, bit 6, into carry)
    lsls r2, r2, #26
    bcc 1b
    ldr r6, =0x00000100     @ flash takes no stores: a fault
    str r1, [r6]
    b .

    .thumb_func
report:
    push {lr}
    bl puthex
    pop {pc}

    .include "fw_print.inc"
    .ltorg
