@ SysTick every 1 ms pends PendSV at priority 3; PendSV (on the process stack's frame) counts
@ and, after 20 rounds, sends "OK\r\n" on UART0 by polling, then sleeps. An SVC from thread mode
@ checks the SVCall path and the frame's r0. LEDR (PTB18) toggles in PendSV.
    .include "fw_start.inc"
    vectors_start
    .word 0, 0, 0, 0, 0, 0, 0, 0, 0
    .word svc_handler + 1
    .word 0, 0
    .word pendsv_handler + 1
    .word systick_handler + 1

    .section .bss
count:  .word 0
svcarg: .word 0
    .section .text
    .thumb_func
reset:
    cop_off
    @ Clock gates: PORTA, PORTB; UART0.
    ldr r0, =0x40048038
    ldr r1, [r0]
    ldr r2, =0x600
    orrs r1, r2
    str r1, [r0]
    uart0_gate_on
    @ PTB18 as GPIO output, high (LED off).
    ldr r0, =0x4004A048
    ldr r1, =0x100
    str r1, [r0]
    ldr r0, =0x400FF040
    ldr r1, =0x40000
    str r1, [r0, #4]        @ PSOR
    str r1, [r0, #0x14]     @ PDDR
    @ UART0 transmitter on.
    uart0_tx_on
    @ Thread mode on PSP.
    ldr r0, =0x20002000
    msr psp, r0
    movs r0, #2
    msr control, r0
    isb
    @ SVC with r0 = 0x5A: the handler stores the stacked r0.
    movs r0, #0x5A
    svc #1
    ldr r1, =svcarg
    ldr r1, [r1]
    cmp r1, #0x5A
    bne fail
    @ PendSV and SysTick priorities: PendSV 3, SysTick 0.
    ldr r0, =0xE000ED20
    ldr r1, =0x00C00000
    str r1, [r0]
    @ SysTick: 48000 cycles, core clock, interrupt.
    ldr r0, =0xE000E010
    ldr r1, =47999
    str r1, [r0, #4]
    movs r1, #0
    str r1, [r0, #8]
    movs r1, #7
    str r1, [r0]
wait:
    wfi
    ldr r1, =count
    ldr r1, [r1]
    cmp r1, #20
    blo wait
    @ Send OK CR LF.
    ldr r0, =0x4006A000
    movs r1, #'O'
    bl putc
    movs r1, #'K'
    bl putc
    movs r1, #13
    bl putc
    movs r1, #10
    bl putc
idle:
    ldr r0, =0xE000E010     @ SysTick off, then sleep on: the run ends by --run-for
    movs r1, #0
    str r1, [r0]
    wfi
    b idle
fail:
    b fail

    .thumb_func
putc:
    ldrb r2, [r0, #4]       @ S1
    lsrs r2, r2, #8         @ TDRE (bit 7) into carry
    bcc putc
    strb r1, [r0, #7]
    bx lr

    .thumb_func
svc_handler:
    mrs r0, psp
    ldr r0, [r0]            @ stacked r0
    ldr r1, =svcarg
    str r0, [r1]
    bx lr

    .thumb_func
systick_handler:
    ldr r0, =0xE000ED04     @ ICSR.PENDSVSET
    ldr r1, =0x10000000
    str r1, [r0]
    bx lr

    .thumb_func
pendsv_handler:
    ldr r0, =count
    ldr r1, [r0]
    adds r1, r1, #1
    str r1, [r0]
    ldr r0, =0x400FF040
    ldr r1, =0x40000
    str r1, [r0, #0x0C]     @ PTOR: LEDR toggles
    bx lr
    .ltorg
