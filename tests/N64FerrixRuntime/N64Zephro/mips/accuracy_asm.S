# Hand-written functions of the accuracy cases (accuracy.c calls them): every floating-point
# compare predicate in both formats, and every trap instruction, with a plain and a looping use.
    .set noreorder
    .text

# cmp_<cond>_<fmt>(a = $f12, b = $f14): 1 when c.<cond>.<fmt> sets the condition, else 0.
    .macro compare cond, fmt
    .globl cmp_\cond\()_\fmt
    .type cmp_\cond\()_\fmt, @function
cmp_\cond\()_\fmt:
        c.\cond\().\fmt $f12, $f14
        li      $2, 1
        bc1t    1f
        nop
        li      $2, 0
1:      jr      $ra
        nop
    .size cmp_\cond\()_\fmt, .-cmp_\cond\()_\fmt
    .endm

    .irp cond, f, un, eq, ueq, olt, ult, ole, ule, sf, ngle, seq, ngl, lt, nge, le, ngt
        compare \cond, s
        compare \cond, d
    .endr

# trap_<op>(a0, a1): the trap on a0 and a1 (the immediate forms on a0 and the constant named),
# then a0 + a1 when it did not fire.
    .macro trap2 op
    .globl trap_\op
    .type trap_\op, @function
trap_\op:
        \op     $4, $5
        jr      $ra
        addu    $2, $4, $5
    .size trap_\op, .-trap_\op
    .endm
    .macro trap1 op, imm
    .globl trap_\op
    .type trap_\op, @function
trap_\op:
        \op     $4, \imm
        jr      $ra
        addu    $2, $4, $5
    .size trap_\op, .-trap_\op
    .endm

    trap2 teq
    trap2 tne
    trap2 tge
    trap2 tgeu
    trap2 tlt
    trap2 tltu
    trap1 teqi, 5
    trap1 tnei, 5
    trap1 tgei, -3
    trap1 tgeiu, -3
    trap1 tlti, 7
    trap1 tltiu, 7

# trap_sum(n, limit): the sum of 0..n-1, each term checked against the limit by a tge in the loop
# (it fires when a term reaches the limit), and teq in a branch's delay slot.
    .globl trap_sum
    .type trap_sum, @function
trap_sum:
        move    $2, $0
        blez    $4, 2f
        move    $3, $0
1:      tge     $3, $5
        addu    $2, $2, $3
        addiu   $3, $3, 1
        bne     $3, $4, 1b
        teq     $3, $0
2:      jr      $ra
        nop
    .size trap_sum, .-trap_sum

# jump_to(address): a jump through a register to wherever the caller says.
    .globl jump_to
    .type jump_to, @function
jump_to:
        jr      $4
        nop
    .size jump_to, .-jump_to
