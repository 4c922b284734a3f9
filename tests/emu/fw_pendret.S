@ Pends PendSV by a store in the middle of straight-line code, at many offsets inside a translated
@ block and across page boundaries. With DSB+ISB after the store the exception is taken before
@ the next instruction, once per store; without, at some later point. Either way it returns to the
@ instruction after the point it was taken, so each counting instruction runs exactly once.
@ Prints "OK" or "BAD", then the counts (r4 before the stores, r5 after, PendSV entries in the
@ last round) in hex on UART0.
    .include "fw_start.inc"
    vectors_start
    .word 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
    .word pendsv_handler + 1
    .word 0

    .section .bss
count:  .word 0

    .equ SUM, 28 * 8 * 2        @ 0..7 counting instructions, 8 times, for both kinds of store
    .equ PROBES, 64             @ stores of each kind per round
    .equ ROUNDS, 3              @ later rounds run the blocks already translated

    .macro probe pre, post, barrier
    .rept \pre
    adds r4, r4, #1
    .endr
    str r1, [r0]            @ ICSR.PENDSVSET
    .if \barrier
    dsb
    isb
    .endif
    .rept \post
    adds r5, r5, #1
    .endr
    .endm

    .macro probes barrier
    .irp post, 0, 1, 2, 3, 4, 5, 6, 7
    .irp pre, 0, 1, 2, 3, 4, 5, 6, 7
    probe \pre, \post, \barrier
    .endr
    .endr
    .endm

    .section .text
    .thumb_func
reset:
    console_start
    ldr r0, =0x20002000     @ thread mode on PSP, as the kernel runs its tasks
    msr psp, r0
    movs r0, #2
    msr control, r0
    isb
    ldr r0, =0xE000ED04
    ldr r1, =0x10000000
    ldr r3, =count          @ r2 scratch; the handler's use of r2, r3 is undone by the frame
    movs r6, #ROUNDS
    b round
    .ltorg
round:
    movs r4, #0
    movs r5, #0
    movs r2, #0
    str r2, [r3]
    probes 1
    ldr r2, [r3]            @ exactly one entry per store with a barrier
    cmp r2, #PROBES
    beq 1f
    b bad
1:  probes 0
    ldr r2, [r3]            @ and at least one more after those without
    cmp r2, #PROBES
    bhi 1f
    b bad
1:  b check
    .ltorg
check:
    ldr r2, =SUM
    cmp r4, r2
    bne bad
    cmp r5, r2
    bne bad
    subs r6, r6, #1
    beq 1f
    bl round                @ beyond the reach of b
1:  ldr r7, =0x4006A000
    movs r1, #'O'
    bl putc
    movs r1, #'K'
    bl putc
    b report
bad:
    ldr r7, =0x4006A000
    movs r1, #'B'
    bl putc
    movs r1, #'A'
    bl putc
    movs r1, #'D'
    bl putc
report:
    mov r0, r4
    bl puthex
    mov r0, r5
    bl puthex
    ldr r0, =count
    ldr r0, [r0]
    bl puthex
    movs r1, #13
    bl putc
    movs r1, #10
    bl putc
idle:
    wfi
    b idle

    .thumb_func
putc:                       @ r1 = character, r7 = UART0
    ldrb r2, [r7, #4]       @ S1
    lsrs r2, r2, #8         @ TDRE (bit 7) into carry
    bcc putc
    strb r1, [r7, #7]
    bx lr

    .thumb_func
puthex:                     @ a space and r0 in hex
    push {r4, r5, lr}
    mov r4, r0
    movs r1, #' '
    bl putc
    movs r5, #28
1:  mov r1, r4
    lsrs r1, r5
    movs r2, #15
    ands r1, r2
    adds r1, #'0'
    cmp r1, #'9'
    bls 2f
    adds r1, #7
2:  bl putc
    subs r5, #4
    bpl 1b
    pop {r4, r5, pc}

    .thumb_func
pendsv_handler:
    ldr r2, =count
    ldr r3, [r2]
    adds r3, r3, #1
    str r3, [r2]
    bx lr
    .ltorg
