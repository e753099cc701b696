/* A function that executes a syscall: mod code has no handler for it. */
    .text
    .globl do_syscall
    .type do_syscall, @function
do_syscall:
    syscall
    jr $31
    nop
    .size do_syscall, .-do_syscall
