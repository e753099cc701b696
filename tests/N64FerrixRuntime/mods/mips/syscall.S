/* Faults of mod code that end the program: a syscall (mod code has no system to call) and a
   trap whose condition holds (teq a0,zero with a0 = 0). */
    .text
    .globl do_syscall
    .type do_syscall, @function
do_syscall:
    syscall
    jr $31
    nop
    .size do_syscall, .-do_syscall

    .globl do_trap
    .type do_trap, @function
do_trap:
    teq $4, $0
    jr $31
    nop
    .size do_trap, .-do_trap
