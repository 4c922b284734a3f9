@ A DMA block read while it runs: 40 bytes from flash out on SPI0 at bus / 8 and 40 in to RAM (TX
@ channel 1, RX channel 0, cycle steal, D_REQ, no interrupt), the card deselected, twice:
@   1. the core polls: a loop samples SYST_CVR, DSR_BCR0, DSR_BCR1 and SPI0_S until DSR_BCR0
@      reads DONE (at most 255 samples);
@   2. the core sleeps in WFI, and SysTick's interrupt (every 400 cycles) samples them in its
@      handler until DONE (at most 64 samples).
@ Each sample is printed as one word (8 hex digits, CR LF): bits 31..16 the core cycles since
@ SPI0's DMA enables were set, 15..9 BCR0, 8..2 BCR1, 1 SPRF, 0 SPTEF. Then FFFFFFFF, the second
@ block's samples, the sum of the bytes it received, and "END".
    .include "fw_start.inc"
    vectors_start
    .word 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
    .word systick_handler + 1       @ exception 15: SysTick

    .equ DMA0, 0x40008100           @ channel n at +0x10 n: SAR, DAR, DSR_BCR, DCR
    .equ SPI0, 0x40076000
    .equ SYST_CVR, 0xE000E018
    .equ UART0, 0x4006A000
    .equ N, 40

    .section .bss
    .balign 4
rxbuf:  .space N
samples: .space 4 * 256
samples2: .space 4 * 64
next2:  .space 4                    @ where the handler stores its next sample
ticks:  .space 4
done2:  .space 4

    .section .text
    .thumb_func
reset:
    cop_off
    sd_spi_gates
    uart0_tx_on
    sd_spi_pins
    spi0_master 2                   @ bus / 8: some samples per byte
    systick_free
    dmamux_spi0

    ldr r0, =ramp
    ldr r1, =rxbuf
    movs r2, #N
    spi_dma_pair 0x601A0080         @ DCR0: ERQ, CS, DINC, SSIZE 8, DSIZE 8, D_REQ (no interrupt)

    ldr r3, =SYST_CVR
    ldr r7, =SPI0
    ldr r6, =samples
    ldr r0, [r3]
    mov r8, r0                      @ the start, SysTick counting down
    movs r0, #0x24                  @ C2: TXDMAE, RXDMAE
    strb r0, [r7, #1]
1:  ldr r0, [r3]                    @ the time, then the state
    ldr r1, [r4, #0x08]
    ldr r2, [r4, #0x18]
    ldrb r5, [r7, #3]
    mov r12, r1                     @ DSR_BCR0 as read, for the DONE test
    mov r3, r8
    subs r0, r3, r0                 @ cycles since the start (well within 16 bits)
    bl pack
    str r0, [r6]
    adds r6, #4
    ldr r3, =SYST_CVR
    ldr r0, =samples + 4 * 255
    cmp r6, r0
    beq 2f
    mov r1, r12
    lsrs r1, r1, #25                @ DONE (bit 24) into carry
    bcc 1b
2:  movs r0, #0
    strb r0, [r7, #1]               @ C2: the DMA enables off

    @ 2: the same block, asleep.
    movs r0, #1
    lsls r0, r0, #24                @ DONE: clears the channels' status
    str r0, [r4, #0x08]
    str r0, [r4, #0x18]
    mov r9, r6                      @ the first block's samples end here
    ldr r0, =ramp
    ldr r1, =rxbuf
    movs r2, #N
    spi_dma_pair 0x601A0080         @ as before (D_REQ cleared ERQ)
    ldr r0, =next2
    ldr r1, =samples2
    str r1, [r0]
    ldr r0, =0xE000E010             @ SysTick: every 400 cycles, its interrupt
    movs r1, #0
    str r1, [r0]
    ldr r1, =399
    str r1, [r0, #4]
    str r1, [r0, #8]                @ CVR cleared
    movs r1, #7
    str r1, [r0]
    movs r0, #0x24                  @ C2: TXDMAE, RXDMAE
    strb r0, [r7, #1]
3:  ldr r0, =done2
    ldr r0, [r0]
    cmp r0, #0
    bne 4f
    wfi
    b 3b
4:  movs r0, #0
    strb r0, [r7, #1]

    mov r6, r9
    ldr r4, =samples
5:  ldr r0, [r4]
    bl puthex
    adds r4, #4
    cmp r4, r6
    bne 5b
    movs r0, #0
    mvns r0, r0
    bl puthex
    ldr r4, =samples2
    ldr r0, =next2
    ldr r6, [r0]
6:  ldr r0, [r4]
    bl puthex
    adds r4, #4
    cmp r4, r6
    bne 6b
    ldr r4, =rxbuf                  @ the bytes in: the deselected card's 0xFF each
    movs r0, #0
    movs r5, #N
7:  ldrb r1, [r4]
    adds r0, r1
    adds r4, #1
    subs r5, #1
    bne 7b
    bl puthex
    ldr r0, =UART0
    bl putend
idle:
    wfi
    b idle

@ One sample as a word: r0 the time, r1 DSR_BCR0, r2 DSR_BCR1, r5 SPI0_S (r1, r2, r5 used).
    .thumb_func
pack:
    lsls r0, r0, #16
    lsls r1, r1, #25                @ BCR0 into 15..9
    lsrs r1, r1, #16
    orrs r0, r1
    lsls r2, r2, #25                @ BCR1 into 8..2
    lsrs r2, r2, #23
    orrs r0, r2
    lsrs r1, r5, #7                 @ SPRF into 1
    lsls r1, r1, #1
    orrs r0, r1
    lsrs r5, r5, #5                 @ SPTEF into 0
    movs r1, #1
    ands r5, r1
    orrs r0, r5
    bx lr

@ SysTick: a sample at ticks * 400 + 399 - CVR cycles from the start; SysTick off at DONE.
    .thumb_func
systick_handler:
    push {r4, r5, r6, r7, lr}
    ldr r0, =SYST_CVR
    ldr r3, [r0]
    ldr r4, =DMA0
    ldr r1, [r4, #0x08]
    ldr r2, [r4, #0x18]
    ldr r0, =SPI0
    ldrb r5, [r0, #3]
    mov r7, r1
    ldr r0, =ticks
    ldr r6, [r0]
    adds r6, #1
    str r6, [r0]
    ldr r0, =400
    muls r6, r0
    ldr r0, =399
    adds r6, r6, r0
    subs r0, r6, r3
    bl pack
    ldr r4, =next2
    ldr r6, [r4]
    str r0, [r6]
    adds r6, #4
    str r6, [r4]
    ldr r0, =samples2 + 4 * 64
    cmp r6, r0
    beq 1f
    lsrs r7, r7, #25                @ DONE (bit 24) into carry
    bcc 2f
1:  ldr r0, =0xE000E010
    movs r1, #0
    str r1, [r0]
    ldr r0, =done2
    movs r1, #1
    str r1, [r0]
2:  pop {r4, r5, r6, r7, pc}

#include "fw_print.inc"
    .ltorg

ramp:   .byte 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23
        .byte 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39
