# Loops that keep registers of their own: values whose upper half a loop may leave unextended
# (sums of words), read whole on every way out of the loop, and a value that enters the loop as
# a doubleword, which the loop must compare whole before it writes a word into it; last, a loop
# left from its middle by a branch-likely whose delay slot runs only on the way out.
    .set noreorder
    .set noat
    .text

# $8 starts at a0 and grows by 0x4000 each pass (crossing bit 31 for a0 near 0x7FFFFFFF) until it
# equals a1 (the way out from the middle of the loop) or 16 passes are done (the way out at its
# end). v0 = the passes, v1 = the doubleword $8 shifted right by 32 (0 or -1 when sign-extended).
    .globl l_exits
    .type l_exits, @function
l_exits:
        move $2, $0
        move $8, $4
        addiu $9, $0, 16
1:      addiu $8, $8, 0x4000
        addu $10, $8, $0
        beq $10, $5, 2f
        addiu $2, $2, 1
        bne $2, $9, 1b
        nop
2:      jr $ra
        dsra32 $3, $10, 0
    .size l_exits, .-l_exits

# $8 = 0x0000000100000005 enters the loop: the first compare sees the whole doubleword (not 5),
# the loop then writes the word 5 into $8 and the second compare matches. v0 = the passes (1).
    .globl l_wide_entry
    .type l_wide_entry, @function
l_wide_entry:
        addiu $8, $0, 1
        dsll32 $8, $8, 0
        ori $8, $8, 5
        addiu $9, $0, 5
        move $2, $0
1:      beq $8, $9, 2f
        nop
        addiu $8, $9, 0
        b 1b
        addiu $2, $2, 1
2:      jr $ra
        nop
    .size l_wide_entry, .-l_wide_entry

# Twelve values busy in one function, then a loop over four others that walks a pointer down
# from a1 (a guest address, negative as a doubleword) summing the words it stores; a sqrt.s call
# to the host inside the loop. v0 = the sum of everything, v1 = the pointer after the loop.
    .globl l_busy
    .type l_busy, @function
l_busy:
        addiu $8, $4, 1
        addiu $9, $4, 2
        addiu $10, $4, 3
        addiu $11, $4, 4
        addiu $12, $4, 5
        addiu $13, $4, 6
        addiu $14, $4, 7
        addiu $15, $4, 8
        addiu $24, $4, 9
        addiu $25, $4, 10
        addu $2, $8, $9
        addu $2, $2, $10
        addu $2, $2, $11
        addu $2, $2, $12
        addu $2, $2, $13
        addu $2, $2, $14
        addu $2, $2, $15
        addu $2, $2, $24
        addu $2, $2, $25
        addu $2, $2, $8
        addu $2, $2, $9
        addu $2, $2, $10
        addu $2, $2, $11
        addu $2, $2, $12
        addu $2, $2, $13
        addiu $16, $0, 6
        move $17, $0
        move $18, $5
        mtc1 $0, $f12
1:      addiu $18, $18, -4
        sw $16, 0($18)
        lw $19, 0($18)
        sqrt.s $f0, $f12
        addu $17, $17, $19
        addiu $16, $16, -1
        bne $16, $0, 1b
        nop
        addu $2, $2, $17
        addu $2, $2, $14
        addu $2, $2, $15
        addu $2, $2, $24
        addu $2, $2, $25
        jr $ra
        move $3, $18
    .size l_busy, .-l_busy

# $9 is the bound a loop compares against without writing it: the word 5 when a0 = 0, the
# doubleword 0x0000000100000005 otherwise (the compare must see it whole). $8 counts up from 1
# and $11 by 3 (sums carried round the loop); v0 = 100 + $8 + $11 when $8 meets $9, or $8 + $11
# when it reaches 10 first.
    .globl l_bound
    .type l_bound, @function
l_bound:
        addiu $9, $0, 5
        beq $4, $0, 1f
        addiu $10, $0, 10
        addiu $9, $0, 1
        dsll32 $9, $9, 0
        ori $9, $9, 5
1:      move $8, $0
        move $11, $0
2:      addiu $8, $8, 1
        beq $8, $9, 3f
        addiu $11, $11, 3
        bne $8, $10, 2b
        nop
        jr $ra
        addu $2, $8, $11
3:      addu $2, $8, $11
        jr $ra
        addiu $2, $2, 100
    .size l_bound, .-l_bound

# A pointer carried round a loop and left unextended by its sum, then (when a1 = 0) rewritten
# whole before the two paths meet at a load through it. v0 = the sum of the four words after a0.
    .globl l_join
    .type l_join, @function
l_join:
        move $8, $4
        move $2, $0
        addiu $9, $0, 4
1:      addiu $8, $8, 4
        bne $5, $0, 2f
        nop
        sll $8, $8, 0
2:      lw $10, 0($8)
        addu $2, $2, $10
        addiu $9, $9, -1
        bne $9, $0, 1b
        nop
        jr $ra
        nop
    .size l_join, .-l_join

# A loop left from its middle by a branch-likely whose delay slot marks the find: v0 = the index
# of the first of a2 words at a0 equal to a1 (a2 when none is), v1 = 1 when one is, else 0.
    .globl l_likely_exit
    .type l_likely_exit, @function
l_likely_exit:
        move $2, $0
        move $3, $0
1:      lw $8, 0($4)
        beql $8, $5, 2f
        addiu $3, $0, 1
        addiu $2, $2, 1
        addiu $4, $4, 4
        addiu $6, $6, -1
        bne $6, $0, 1b
        nop
2:      jr $ra
        nop
    .size l_likely_exit, .-l_likely_exit
