@ A word stored at an odd address: ARMv6-M has no unaligned access, the chip hard-faults.
    .include "fw_start.inc"
    bare_start
    ldr r0, =0x20000001
    ldr r1, =0x12345678
    str r1, [r0]
    b .
    .ltorg
