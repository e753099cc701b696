# Hand-written functions for the translator's edge cases (each exported by name).
    .set noreorder
    .set gp=64
    .set noat
    .text

    .globl f_div
    .type f_div, @function
f_div:  div $0, $4, $5
        mflo $2
        jr $ra
        mfhi $3
    .size f_div, .-f_div

    .globl f_divu
    .type f_divu, @function
f_divu: divu $0, $4, $5
        mflo $2
        jr $ra
        mfhi $3
    .size f_divu, .-f_divu

    .globl f_ddiv
    .type f_ddiv, @function
f_ddiv: ddiv $0, $4, $5
        mflo $2
        jr $ra
        mfhi $3
    .size f_ddiv, .-f_ddiv

    .globl f_ddivu
    .type f_ddivu, @function
f_ddivu: ddivu $0, $4, $5
        mflo $2
        jr $ra
        mfhi $3
    .size f_ddivu, .-f_ddivu

    .globl f_multu
    .type f_multu, @function
f_multu: multu $4, $5
        mflo $2
        jr $ra
        mfhi $3
    .size f_multu, .-f_multu

    .globl f_dmult
    .type f_dmult, @function
f_dmult: dmult $4, $5
        mflo $2
        jr $ra
        mfhi $3
    .size f_dmult, .-f_dmult

    .globl f_dmultu
    .type f_dmultu, @function
f_dmultu: dmultu $4, $5
        mflo $2
        jr $ra
        mfhi $3
    .size f_dmultu, .-f_dmultu

    .globl f_sra
    .type f_sra, @function
f_sra:  sra $2, $4, 4
        jr $ra
        dsll32 $3, $4, 0
    .size f_sra, .-f_sra

    .globl f_fcsr
    .type f_fcsr, @function
f_fcsr: ctc1 $4, $31
        cfc1 $2, $31
        jr $ra
        ctc1 $0, $31
    .size f_fcsr, .-f_fcsr

    .globl f_odd
    .type f_odd, @function
# Odd single registers (encoded by hand: the assembler wants even ones).
f_odd:  .word 0x44841800  # mtc1 $4, $f3
        .word 0xC4A50000  # lwc1 $f5, 0($5)
        .word 0x44022800  # mfc1 $2, $f5
        .word 0x44031800  # mfc1 $3, $f3
        jr $ra
        .word 0xE4A30004  # swc1 $f3, 4($5)
    .size f_odd, .-f_odd

# A call into the middle of the same function: the callee part must return to the caller part.
    .globl f_local
    .type f_local, @function
f_local: addiu $sp, $sp, -8
        sw $ra, 0($sp)
        jal 1f
        addiu $2, $0, 5
        addiu $2, $2, 100
        lw $ra, 0($sp)
        jr $ra
        addiu $sp, $sp, 8
1:      jr $ra
        addiu $2, $2, 1
    .size f_local, .-f_local

# A tail call through j to an import.
    .globl f_tail_import
    .type f_tail_import, @function
f_tail_import:
        j imported
        addiu $4, $4, 1
    .size f_tail_import, .-f_tail_import

    .globl f_call_import
    .type f_call_import, @function
f_call_import:
        addiu $sp, $sp, -8
        sw $ra, 0($sp)
        jal imported
        nop
        jal imported
        nop
        jal imported
        nop
        lw $ra, 0($sp)
        jr $ra
        addiu $sp, $sp, 8
    .size f_call_import, .-f_call_import

    .globl f_event
    .type f_event, @function
f_event: addiu $sp, $sp, -8
        sw $ra, 0($sp)
        jal my_event
        nop
        lw $ra, 0($sp)
        jr $ra
        addiu $sp, $sp, 8
    .size f_event, .-f_event

    .globl f_game
    .type f_game, @function
f_game: addiu $sp, $sp, -8
        sw $ra, 0($sp)
        jal game_func
        addiu $4, $0, 42
        lw $ra, 0($sp)
        jr $ra
        addiu $sp, $sp, 8
    .size f_game, .-f_game

# A tail call through j to a base-game function.
    .globl f_tail_game
    .type f_tail_game, @function
f_tail_game:
        j game_func
        addiu $4, $0, 43
    .size f_tail_game, .-f_tail_game

# A jump table without a bounds check.
    .globl f_switch
    .type f_switch, @function
f_switch:
        sll $4, $4, 2
        lui $1, %hi(table)
        addu $1, $1, $4
        lw $2, %lo(table)($1)
        jr $2
        nop
2:      jr $ra
        addiu $2, $0, 10
3:      jr $ra
        addiu $2, $0, 11
4:      jr $ra
        addiu $2, $0, 12
    .size f_switch, .-f_switch

    .globl f_break
    .type f_break, @function
f_break: break
        jr $ra
        nop
    .size f_break, .-f_break

    .globl f_beql
    .type f_beql, @function
f_beql: addiu $2, $0, 0
        beql $4, $0, 5f
        addiu $2, $2, 1
        addiu $2, $2, 10
5:      jr $ra
        nop
    .size f_beql, .-f_beql

# Overflowing add and addi wrap instead of trapping.
    .globl f_add_overflow
    .type f_add_overflow, @function
f_add_overflow:
        add $2, $4, $5
        jr $ra
        addi $3, $4, 1
    .size f_add_overflow, .-f_add_overflow

# c.ult.s: v0 = 0 when the condition is set, 1 when not.
    .globl f_nan_compare
    .type f_nan_compare, @function
f_nan_compare:
        c.ult.s $f12, $f14
        bc1t 6f
        addiu $2, $0, 0
        addiu $2, $0, 1
6:      jr $ra
        nop
    .size f_nan_compare, .-f_nan_compare

    .globl f_trunc
    .type f_trunc, @function
f_trunc: trunc.w.s $f0, $f12
        mfc1 $2, $f0
        jr $ra
        nop
    .size f_trunc, .-f_trunc

# The callee reports the t9 it sees; the callers' delay slots change t9 after the jump read it.
    .globl f_report_t9
    .type f_report_t9, @function
f_report_t9:
        jr $ra
        or $2, $25, $0
    .size f_report_t9, .-f_report_t9

    .globl f_jalr_clobber
    .type f_jalr_clobber, @function
f_jalr_clobber:
        addiu $sp, $sp, -8
        sw $ra, 0($sp)
        or $25, $4, $0
        jalr $25
        addiu $25, $25, 100
        lw $ra, 0($sp)
        jr $ra
        addiu $sp, $sp, 8
    .size f_jalr_clobber, .-f_jalr_clobber

# A tail call whose delay slot loads the register it jumps through.
    .globl f_jr_clobber
    .type f_jr_clobber, @function
f_jr_clobber:
        or $25, $4, $0
        jr $25
        lw $25, 0($5)
    .size f_jr_clobber, .-f_jr_clobber

# cvt.l.d: the doubleword conversion (round.l and the others are not translated).
    .globl f_cvt_l
    .type f_cvt_l, @function
f_cvt_l:
        dmtc1 $4, $f12
        cvt.l.d $f0, $f12
        jr $ra
        dmfc1 $2, $f0
    .size f_cvt_l, .-f_cvt_l

    .section .rodata
    .align 2
table:  .word 2b, 3b, 4b
