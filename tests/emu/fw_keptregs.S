@ What the emulator keeps of IPSR, CONTROL and PRIMASK against the firmware's own MSR and CPS.
@ SVCs from thread mode on MSP, on PSP after MSR CONTROL, and on MSP again after another: the SVC
@ handler sees its frame on the stack EXC_RETURN names, CONTROL.SPSEL clear and IPSR 11, and a
@ PendSV it pends (priority 0, above SVCall's 2) preempts it from handler mode (EXC_RETURN to
@ handler, IPSR 14, then 11 again). Thread mode finds CONTROL and its stack pointer as they were.
@ Then a pend waits while CPSID or MSR PRIMASK masks it, also one stored in the CPSID's own block
@ (a pend is taken at a block's end). Prints "OK", or "BAD" and the failed step in hex, then END.
    .include "fw_start.inc"
    vectors_start
    .word 0, 0, 0, 0, 0, 0, 0, 0, 0
    .word svc_handler + 1
    .word 0, 0
    .word pendsv_handler + 1
    .word 0

    .section .bss
svc_r0:     .word 0
svc_lr:     .word 0
svc_ctl:    .word 0
svc_ipsr:   .word 0
svc_ipsr2:  .word 0         @ IPSR after the nested PendSV returned
pend_lr:    .word 0
pend_ipsr:  .word 0
pend_count: .word 0

    @ Fails with step n unless r0 == r1.
    .macro same step
    movs r7, #\step
    cmp r0, r1
    beq 1f
    b bad
1:
    .endm

    @ Fails with step n unless the word at var is value.
    .macro seen var, value, step
    ldr r0, =\var
    ldr r0, [r0]
    ldr r1, =\value
    same \step
    .endm

    @ An SVC with r0 = arg from thread mode (SP kept in r6), and what its handler saw.
    .macro svc_round arg, exc_return, step
    mov r6, sp
    movs r0, #\arg
    svc #0
    seen svc_r0, \arg, \step
    seen svc_lr, \exc_return, \step + 1
    seen svc_ctl, 0, \step + 2
    seen svc_ipsr, 11, \step + 3
    seen svc_ipsr2, 11, \step + 4
    seen pend_lr, 0xFFFFFFF1, \step + 5
    seen pend_ipsr, 14, \step + 6
    mov r0, sp
    mov r1, r6
    same \step + 7
    .endm

    @ The pend count now (r4 its address, r5 the count), and checks on it: unchanged (the
    @ pend waits while masked), or one more (taken once unmasked).
    .macro pend_count_now
    ldr r4, =pend_count
    ldr r5, [r4]
    .endm

    .macro pend_waits step
    ldr r0, [r4]
    mov r1, r5
    same \step
    .endm

    .macro pend_taken step
    ldr r0, [r4]
    adds r1, r5, #1
    same \step
    .endm

    .section .text
    .thumb_func
reset:
    console_start
    ldr r0, =0xE000ED1C     @ SHPR2: SVCall priority 2
    ldr r1, =0x80000000
    str r1, [r0]
    ldr r0, =0xE000ED20     @ SHPR3: PendSV priority 0
    movs r1, #0
    str r1, [r0]

    @ Thread mode on MSP.
    svc_round 0x11, 0xFFFFFFF9, 0x10
    mrs r0, control
    movs r1, #0
    same 0x18
    @ On PSP: CONTROL.SPSEL set by MSR.
    ldr r0, =0x20002000
    msr psp, r0
    movs r0, #2
    msr control, r0
    isb
    svc_round 0x22, 0xFFFFFFFD, 0x20
    mrs r0, control
    movs r1, #2
    same 0x28
    mrs r0, psp
    mov r1, sp
    same 0x29
    @ Back on MSP.
    movs r0, #0
    msr control, r0
    isb
    svc_round 0x33, 0xFFFFFFF9, 0x30
    mrs r0, control
    movs r1, #0
    same 0x38
    mrs r0, msp
    mov r1, sp
    same 0x39

    ldr r2, =0xE000ED04     @ ICSR
    ldr r3, =0x10000000     @ PENDSVSET
    @ CPSID masks a pend until CPSIE.
    pend_count_now
    cpsid i
    str r3, [r2]
    dsb
    isb
    pend_waits 0x40
    cpsie i
    isb
    pend_taken 0x41
    @ MSR PRIMASK the same.
    pend_count_now
    movs r0, #1
    msr primask, r0
    str r3, [r2]
    dsb
    isb
    pend_waits 0x42
    movs r0, #0
    msr primask, r0
    isb
    pend_taken 0x43
    @ A pend stored in the block that ends in CPSID is taken at that block's end: masked.
    pend_count_now
    b 2f
2:  str r3, [r2]
    cpsid i
    pend_waits 0x44
    cpsie i
    isb
    pend_taken 0x45

    ldr r3, =ok_text
    bl puts
    b done
bad:
    ldr r3, =bad_text
    bl puts
    mov r0, r7
    bl puthex
done:
    ldr r0, =0x4006A000
    bl putend
idle:
    wfi
    b idle
    .ltorg

    .include "fw_print.inc"

    .thumb_func
puts:                       @ r3 the text, ended by a zero byte
    push {lr}
    ldr r0, =0x4006A000
1:  ldrb r1, [r3]
    cmp r1, #0
    beq 2f
    bl putc
    adds r3, r3, #1
    b 1b
2:  pop {pc}

ok_text:    .asciz "OK\r\n"
bad_text:   .asciz "BAD "
    .balign 2

    .thumb_func
svc_handler:
    mov r2, lr
    ldr r3, =svc_lr
    str r2, [r3]
    mrs r0, msp
    movs r1, #4             @ EXC_RETURN bit 2: the frame is on PSP
    tst r2, r1
    beq 1f
    mrs r0, psp
1:  ldr r0, [r0]            @ the stacked r0
    ldr r3, =svc_r0
    str r0, [r3]
    mrs r0, control
    ldr r3, =svc_ctl
    str r0, [r3]
    mrs r0, ipsr
    ldr r3, =svc_ipsr
    str r0, [r3]
    ldr r0, =0xE000ED04     @ ICSR.PENDSVSET: PendSV preempts this handler
    ldr r1, =0x10000000
    str r1, [r0]
    dsb
    isb
    mrs r0, ipsr
    ldr r3, =svc_ipsr2
    str r0, [r3]
    bx lr

    .thumb_func
pendsv_handler:
    mov r2, lr
    ldr r3, =pend_lr
    str r2, [r3]
    mrs r0, ipsr
    ldr r3, =pend_ipsr
    str r0, [r3]
    ldr r3, =pend_count
    ldr r0, [r3]
    adds r0, r0, #1
    str r0, [r3]
    bx lr
    .ltorg
