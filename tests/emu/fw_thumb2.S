@ A Thumb-2 instruction, which ARMv6-M does not have: the core must refuse it (a hard fault on the
@ chip), not run it.
    .include "fw_start.inc"
    bare_start
    .inst.w 0xf04f0001      @ mov.w r0, #1
    b .
