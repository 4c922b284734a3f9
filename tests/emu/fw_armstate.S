@ A branch to an address with bit 0 clear: the Cortex-M has no ARM state, the chip hard-faults
@ at the target instead of running it as Thumb code.
    .include "fw_start.inc"
    bare_start
    ldr r0, =there          @ no Thumb bit: "there" is no .thumb_func
    bx r0
    .balign 4
there:
    movs r1, #1
    b .
    .ltorg
