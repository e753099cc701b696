# Functions that keep many registers busy across host calls: an import call, a call within the
# program and the host helpers of sqrt.s, cvt.w.s and cfc1. The translator keeps the busiest
# registers of a function in host registers; every call must see them in the GuestContext and the
# caller must see what the callee changed.
    .set noreorder
    .set noat
    .text

# $8..$17 set to 1..10, then raised by 3 in a loop (so each is used often): 4..13.
    .macro SETUP
        addiu $8, $0, 1
        addiu $9, $0, 2
        addiu $10, $0, 3
        addiu $11, $0, 4
        addiu $12, $0, 5
        addiu $13, $0, 6
        addiu $14, $0, 7
        addiu $15, $0, 8
        addiu $16, $0, 9
        addiu $17, $0, 10
        addiu $24, $0, 3
1:      addiu $8, $8, 1
        addiu $9, $9, 1
        addiu $10, $10, 1
        addiu $11, $11, 1
        addiu $12, $12, 1
        addiu $13, $13, 1
        addiu $14, $14, 1
        addiu $15, $15, 1
        addiu $16, $16, 1
        addiu $24, $24, -1
        bne $24, $0, 1b
        addiu $17, $17, 1
    .endm

# $2 <- $8 + ... + $17.
    .macro SUM
        addu $2, $8, $9
        addu $2, $2, $10
        addu $2, $2, $11
        addu $2, $2, $12
        addu $2, $2, $13
        addu $2, $2, $14
        addu $2, $2, $15
        addu $2, $2, $16
        addu $2, $2, $17
    .endm

    .globl h_import
    .type h_import, @function
h_import:
        addiu $sp, $sp, -8
        sw $ra, 0($sp)
        SETUP
        jal probe
        nop
        SUM
        lw $ra, 0($sp)
        jr $ra
        addiu $sp, $sp, 8
    .size h_import, .-h_import

    .globl h_bump
    .type h_bump, @function
h_bump:
        addiu $16, $16, 1000
        jr $ra
        addiu $9, $9, 20
    .size h_bump, .-h_bump

    .globl h_local
    .type h_local, @function
h_local:
        addiu $sp, $sp, -8
        sw $ra, 0($sp)
        SETUP
        jal h_bump
        nop
        SUM
        lw $ra, 0($sp)
        jr $ra
        addiu $sp, $sp, 8
    .size h_local, .-h_local

    .globl h_helpers
    .type h_helpers, @function
h_helpers:
        SETUP
        sqrt.s $f2, $f12
        cvt.w.s $f4, $f12
        cfc1 $25, $31
        mfc1 $3, $f2
        mfc1 $24, $f4
        SUM
        addu $2, $2, $24
        jr $ra
        addu $2, $2, $25
    .size h_helpers, .-h_helpers
