/* A function with an instruction the run-time translator does not translate (sync). */
    .text
    .globl bad
    .type bad, @function
bad:
    sync
    jr $31
    nop
    .size bad, .-bad
