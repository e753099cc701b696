# Three functions, the middle one holding an instruction the translator refuses (sync).
    .set noreorder
    .text

    .globl f_first
    .type f_first, @function
f_first:
        jr $ra
        addiu $2, $0, 1
    .size f_first, .-f_first

    .globl f_refused
    .type f_refused, @function
f_refused:
        addiu $2, $0, 2
        sync
        jr $ra
        nop
    .size f_refused, .-f_refused

    .globl f_last
    .type f_last, @function
f_last:
        jr $ra
        addiu $2, $0, 3
    .size f_last, .-f_last
