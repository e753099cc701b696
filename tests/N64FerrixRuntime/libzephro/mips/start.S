# Entry for freestanding test programs run under qemu-mips (o32 Linux syscalls).
    .text
    .globl __start
    .set noreorder
__start:
    la      $gp, _gp
    addiu   $sp, $sp, -32
    jal     main
    nop
    move    $a0, $v0
    li      $v0, 4001       # exit
    syscall
    nop
    .set reorder
