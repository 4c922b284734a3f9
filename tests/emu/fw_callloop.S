@ Times the board's long wait, a loop calling a 100-cycle delay (BL, SUBS, CMP, BHI back), with
@ SysTick for 1, 2, 3, 1000 and 100000 rounds, and prints the cycles of each on UART0 as 8 hex
@ digits and CR LF, then "END". kl25z-emu passes most rounds of such a loop in one step; the
@ figures must be the rounds' as they run: each round after the first costs the same.
    .include "fw_start.inc"
    vectors_start

    .section .text
    .thumb_func
reset:
    console_start
    systick_free
    ldr r7, =0xE000E018     @ SYST_CVR
    ldr r5, =rounds
next:
    ldr r4, [r5]            @ 100 * rounds + 50: the loop runs that many rounds
    cmp r4, #0
    beq done
    adds r5, #4
    ldr r0, [r7]
    bl wait
    ldr r1, [r7]
    bl report
    b next
done:
    ldr r0, =0x4006A000
    bl putend
idle:
    wfi
    b idle

@ The wait as the board's code has it: r4 goes down by 100 a round while above 100.
    .balign 4
    .thumb_func
wait:
    push {r0, lr}
1:  bl delay100
    subs r4, #100
    cmp r4, #100
    bhi 1b
    pop {r0, pc}

    .balign 4
    .thumb_func
delay100:
    movs r0, #30
1:  subs r0, #1
    bne 1b
    nop
    nop
    bx lr

@ r0 - r1 as 8 hex digits and CR LF.
    .thumb_func
report:
    subs r0, r0, r1
    b puthex

    .include "fw_print.inc"

    .balign 4
rounds:
    .word 150, 250, 350, 100050, 10000050, 0
    .ltorg
