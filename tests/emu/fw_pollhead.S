@ Polls of UART0's transmission complete flag, ten characters at 9600 baud through a poll whose
@ head the code before falls into, then ten through one whose head is only reached by a call,
@ then "END" and sleep. kl25z-emu passes both polls' rounds in one step: nearly all of the run's
@ first 30 ms is time spent in busy waits.
    .include "fw_start.inc"
    vectors_start

    .section .text
    .thumb_func
reset:
    cop_off
    uart0_gate_on
    ldr r0, =0x40048004     @ UART0 clocked by the FLL (UART0SRC 01)
    ldr r1, =0x04000000
    str r1, [r0]
    ldr r0, =0x4006A000     @ 20.97 MHz / 16 / 137: 9600 baud, then the transmitter on
    movs r1, #0
    strb r1, [r0]
    movs r1, #137
    strb r1, [r0, #1]
    uart0_tx_on
    movs r3, #0x40          @ TC
    movs r4, #10
1:  movs r1, #'a'
    strb r1, [r0, #7]
    nop
fallen:                     @ reached from the NOP before
    ldrb r2, [r0, #4]
    tst r2, r3
    beq fallen
    subs r4, #1
    bne 1b
    movs r4, #10
2:  movs r1, #'b'
    strb r1, [r0, #7]
    bl wait
    subs r4, #1
    bne 2b
    bl putend
sleep:
    wfi
    b sleep

    .thumb_func
helper:                     @ a function ending just before the wait's head
    bx lr
    .thumb_func
wait:                       @ only called: the instruction before is a BX
    ldrb r2, [r0, #4]
    tst r2, r3
    beq wait
    bx lr

    .include "fw_print.inc"
    .ltorg
