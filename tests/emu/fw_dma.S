@ The DMA controller with SPI0, as the KL25Z's SD card driver uses it: prints on UART0, as 8 hex
@ digits and CR LF each,
@   1. a memory-to-memory copy by START (8-bit reads, 32-bit writes): DSR_BCR2, the four words copied;
@   2. 80 clocks with the card deselected, by DMA (TX channel 1 from flash, RX channel 0 into RAM,
@      cycle steal, the done interrupt of channel 0): the cycles from the SPI's DMA enables to the
@      handler, DSR_BCR0 as the handler saw it, DSR_BCR1, DCR0 (ERQ cleared by D_REQ);
@   3. CMD0 to the card, selected, by DMA: the 16 bytes received, as four words;
@   4. the done interrupts taken;
@   5. a 32-bit read of the 8-bit SPI0_D, by START: a configuration error, DSR_BCR3;
@   6. a write into flash, by START: a bus error on the write, DSR_BCR2;
@ then "END".
    .include "fw_start.inc"
    vectors_start
    .word 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
    .word dma0_handler + 1          @ IRQ 0: DMA channel 0

    .equ DMA0, 0x40008100           @ channel n at +0x10 n: SAR, DAR, DSR_BCR, DCR
    .equ DMAMUX0, 0x40021000
    .equ SPI0, 0x40076000
    .equ SPI0_D, 0x40076005
    .equ GPIOD, 0x400FF0C0
    .equ SYST_CVR, 0xE000E018
    .equ UART0, 0x4006A000

    .section .bss
    .balign 4
buf:    .space 16
rxbuf:  .space 16
count:  .space 4
t0:     .space 4
t1:     .space 4
dsr0:   .space 4

    .section .text
#include "fw_clock.inc"
    .thumb_func
reset:
    bl cop_off
    sd_spi_gates
    uart0_tx_on
    sd_spi_pins
    spi0_master 0                   @ bus / 2
    systick_free
    ldr r0, =0xE000E100             @ NVIC: IRQ 0 enabled
    movs r1, #1
    str r1, [r0]
    dmamux_spi0

    @ 1: memory to memory.
    ldr r4, =DMA0 + 0x20
    ldr r0, =table
    str r0, [r4, #0]
    ldr r0, =buf
    str r0, [r4, #4]
    movs r0, #16
    str r0, [r4, #8]
    ldr r0, =0x00590000             @ SINC, SSIZE 8, DINC, DSIZE 32, START
    str r0, [r4, #12]
    ldr r0, [r4, #8]
    bl puthex
    ldr r4, =buf
    bl put4

    @ 2: 80 clocks deselected.
    ldr r0, =ones
    ldr r1, =rxbuf
    movs r2, #10
    bl dma_spi
    ldr r0, =t0
    ldr r0, [r0]
    ldr r1, =t1
    ldr r1, [r1]
    subs r0, r0, r1
    bl puthex
    ldr r0, =dsr0
    ldr r0, [r0]
    bl puthex
    ldr r4, =DMA0
    ldr r0, [r4, #0x18]
    bl puthex
    ldr r0, [r4, #0x0C]
    bl puthex

    @ 3: CMD0, selected.
    ldr r0, =GPIOD
    movs r1, #1
    str r1, [r0, #8]                @ PCOR: selected
    ldr r0, =cmd0
    ldr r1, =rxbuf
    movs r2, #16
    bl dma_spi
    ldr r0, =GPIOD
    movs r1, #1
    str r1, [r0, #4]
    ldr r4, =rxbuf
    bl put4

    @ 4: the done interrupts.
    ldr r0, =count
    ldr r0, [r0]
    bl puthex

    @ 5: a configuration error.
    ldr r4, =DMA0 + 0x30
    ldr r0, =SPI0_D
    str r0, [r4, #0]
    ldr r0, =buf
    str r0, [r4, #4]
    movs r0, #4
    str r0, [r4, #8]
    ldr r0, =0x00010000             @ SSIZE 32, DSIZE 32, START
    str r0, [r4, #12]
    ldr r0, [r4, #8]
    bl puthex

    @ 6: a write into flash, by START: a bus error on the write, DSR_BCR2.
    ldr r4, =DMA0 + 0x20
    ldr r0, =table
    str r0, [r4, #0]
    ldr r0, =0x100
    str r0, [r4, #4]
    movs r0, #4
    str r0, [r4, #8]
    ldr r0, =0x00010000             @ SSIZE 32, DSIZE 32, START
    str r0, [r4, #12]
    ldr r0, [r4, #8]
    bl puthex

    ldr r0, =UART0
    bl putend
    b idle

@ r2 bytes from r0 out on SPI0 and r1 bytes in, by DMA; returns after channel 0's done interrupt.
    .thumb_func
dma_spi:
    push {r4, r5, r6, r7, lr}
    spi_dma_pair 0xE01A0080         @ DCR0: EINT, ERQ, CS, DINC, SSIZE 8, DSIZE 8, D_REQ
    ldr r0, =count
    ldr r7, [r0]
    ldr r3, =SYST_CVR
    ldr r3, [r3]
    ldr r2, =t0
    str r3, [r2]
    ldr r1, =SPI0 + 1
    movs r2, #0x24                  @ C2: TXDMAE, RXDMAE
    strb r2, [r1]
1:  ldr r2, [r0]
    cmp r2, r7
    bne 2f
    wfi
    b 1b
2:  movs r2, #0
    strb r2, [r1]
    pop {r4, r5, r6, r7, pc}

    .thumb_func
dma0_handler:
    ldr r0, =SYST_CVR
    ldr r0, [r0]
    ldr r1, =t1
    str r0, [r1]
    ldr r0, =DMA0
    ldr r1, [r0, #8]
    ldr r2, =dsr0
    str r1, [r2]
    movs r1, #1
    lsls r1, r1, #24                @ DONE: clears the status and the interrupt
    str r1, [r0, #8]
    ldr r0, =count
    ldr r1, [r0]
    adds r1, #1
    str r1, [r0]
    bx lr

@ The four words at r4.
    .thumb_func
put4:
    push {r4, r5, lr}
    movs r5, #4
1:  ldr r0, [r4]
    bl puthex
    adds r4, #4
    subs r5, #1
    bne 1b
    pop {r4, r5, pc}

#include "fw_print.inc"
    .ltorg

    .balign 4
table:  .byte 0x01, 0x02, 0x03, 0x04, 0x11, 0x12, 0x13, 0x14, 0x21, 0x22, 0x23, 0x24, 0x31, 0x32, 0x33, 0x34
ones:   .byte 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF
cmd0:   .byte 0x40, 0x00, 0x00, 0x00, 0x00, 0x95, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF
