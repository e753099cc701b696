/* A function whose trap instruction the run-time translator does not translate. */
    .text
    .globl bad
    .type bad, @function
bad:
    teq $4, $0
    jr $31
    nop
    .size bad, .-bad
