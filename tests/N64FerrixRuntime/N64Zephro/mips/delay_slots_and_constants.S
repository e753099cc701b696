# Conditional branches and their delay slots (each function exported by name): a delay slot that
# does not write the compared registers, one that does, one that other code jumps to, one before
# a tail call, a multiply in a loop's delay slot, and branch-likely slots (one filled from the
# loop's first instruction, one that other code jumps to). Then constants built by lui and ori/addiu:
# into the same register, into another one, and with a branch target between the halves. Last,
# 32-bit results whose sign extension the code may leave out: one that the next instruction
# overwrites from its low word, and left shifts of andi results (one reached by a branch). Then
# pointer steps at the guest memory window's edges, multiplies whose mflo or mfhi comes later, and
# float sums read back from host registers (over a single write, across a call, more of them than
# host registers).
    .set noreorder
    .set noat
    .text

# v0 = 2 * a0 for a0 >= 1: the delay slot adds 2 on both paths.
    .globl d_loop
    .type d_loop, @function
d_loop: move $2, $0
1:      addiu $4, $4, -1
        bne $4, $0, 1b
        addiu $2, $2, 2
        jr $ra
        nop
    .size d_loop, .-d_loop

# The branch compares a0 as it was before its delay slot increments it.
    .globl d_writes_compared
    .type d_writes_compared, @function
d_writes_compared:
        move $2, $0
        beq $4, $0, 1f
        addiu $4, $4, 1
        addiu $2, $2, 100
1:      jr $ra
        addu $2, $2, $4
    .size d_writes_compared, .-d_writes_compared

# a0 == 0 jumps straight to the second branch's delay slot; otherwise the second branch (taken
# when a1 != 0) runs that slot once on either path.
    .globl d_slot_target
    .type d_slot_target, @function
d_slot_target:
        move $2, $0
        beq $4, $0, 2f
        nop
        bne $5, $0, 3f
2:      addiu $2, $2, 1
        addiu $2, $2, 10
3:      jr $ra
        addiu $2, $2, 100
    .size d_slot_target, .-d_slot_target

# Branch-likely loops as GCC writes them: the delay slot repeats the instruction before the loop
# and the branch goes to the one after it. For a0 >= 1 words at a1: v0 = their sum + a0 + the
# last of them (the slot must not run once more on the way out).
    .globl d_likely_fold
    .type d_likely_fold, @function
d_likely_fold:
        move $2, $0
        lw $3, 0($5)
1:      addu $2, $2, $3
        addiu $2, $2, 1
        addiu $4, $4, -1
        addiu $5, $5, 4
        bnel $4, $0, 1b
        lw $3, 0($5)
        jr $ra
        addu $2, $2, $3
    .size d_likely_fold, .-d_likely_fold

# A branch-likely's delay slot that other code jumps to: a0 == 0 jumps into it (111); otherwise
# the branch runs it only when taken (a1 == 0: 101, else 110).
    .globl d_likely_slot
    .type d_likely_slot, @function
d_likely_slot:
        move $2, $0
        beq $4, $0, 2f
        nop
        beql $5, $0, 3f
2:      addiu $2, $2, 1
        addiu $2, $2, 10
3:      jr $ra
        addiu $2, $2, 100
    .size d_likely_slot, .-d_likely_slot

# a0 == 0: a tail call to d_callee; the delay slot adds 5 to a1 once on either path.
    .globl d_tail
    .type d_tail, @function
d_tail: beq $4, $0, .Lcallee
        addiu $5, $5, 5
        jr $ra
        addiu $2, $5, 1
    .size d_tail, .-d_tail

    .globl d_callee
    .type d_callee, @function
d_callee:
.Lcallee:
        jr $ra
        addiu $2, $5, 1000
    .size d_callee, .-d_callee

# v0 = a1 ** a0 (low word): the loop's delay slot multiplies, the next pass reads LO.
    .globl d_power
    .type d_power, @function
d_power:
        addiu $2, $0, 1
        beq $4, $0, 2f
        mult $2, $5
1:      addiu $4, $4, -1
        mflo $2
        bne $4, $0, 1b
        mult $2, $5
2:      jr $ra
        nop
    .size d_power, .-d_power

# v0 = 0x1234B001: ori into another register leaves $3 with the upper half alone.
    .globl d_upper
    .type d_upper, @function
d_upper:
        lui $3, 0x8000
        ori $2, $3, 1
        lui $6, 0x1235
        addiu $6, $6, -0x5000
        xor $2, $2, $6
        jr $ra
        xor $2, $2, $3
    .size d_upper, .-d_upper

# a0 == 0 jumps past the lui: the ori then completes a1 instead.
    .globl d_upper_label
    .type d_upper_label, @function
d_upper_label:
        beq $4, $0, 1f
        move $2, $5
        lui $2, 0x1234
1:      ori $2, $2, 0x5678
        jr $ra
        nop
    .size d_upper_label, .-d_upper_label

# $3 = 1, then a0 times $3 = 2 * $3 + a1 (the addu overwrites the shift's result from its low
# word); v0 = $3's low word, plus 1 when $3 is negative as a doubleword.
    .globl d_narrow
    .type d_narrow, @function
d_narrow:
        addiu $3, $0, 1
1:      sll $3, $3, 1
        addu $3, $3, $5
        addiu $4, $4, -1
        bne $4, $0, 1b
        nop
        slt $2, $3, $0
        jr $ra
        addu $2, $2, $3
    .size d_narrow, .-d_narrow

# v0 = (a0 & 0x7fff) << 16, plus 1, 2 and 4 when these doublewords are negative:
# (a0 & 0xffff) << 16, (a0 & 0x7fff) << 16, and (a1 == 0 ? a0 : a0 & 7) << 28.
    .globl d_mask_shift
    .type d_mask_shift, @function
d_mask_shift:
        andi $6, $4, 0xffff
        sll $6, $6, 16
        andi $7, $4, 0x7fff
        sll $7, $7, 16
        slt $2, $6, $0
        slt $3, $7, $0
        sll $3, $3, 1
        or $2, $2, $3
        beq $5, $0, 1f
        move $6, $4
        andi $6, $4, 7
1:      sll $6, $6, 28
        slt $3, $6, $0
        sll $3, $3, 2
        or $2, $2, $3
        jr $ra
        addu $2, $2, $7
    .size d_mask_shift, .-d_mask_shift

# Left shifts folded into the sum after them: v0 = (a1 + (a0 << 2)) ^ ((a0 << 3) + a1) ^
# ((a0 << 4) + a1) ^ (a0 << 3) ^ (a0 + (a0 << 1)). The second sum writes another register (the
# shifted value stays), the third shifts too far to fold, the last adds the shifted register to
# itself before the shift.
    .globl d_scaled
    .type d_scaled, @function
d_scaled:
        sll $2, $4, 2
        addu $2, $5, $2
        sll $3, $4, 3
        addu $6, $3, $5
        xor $2, $2, $6
        sll $7, $4, 4
        addu $7, $7, $5
        xor $2, $2, $7
        xor $2, $2, $3
        move $8, $4
        sll $8, $8, 1
        addu $8, $4, $8
        jr $ra
        xor $2, $2, $8
    .size d_scaled, .-d_scaled

# Table loads through a masked, scaled index: s_load returns the word at a1 + 4 * (a0 & 0xff)
# (the load overwrites the sum); s_keep loads it into v1 and keeps the sum, a whole word, in v0.
# a1 is read often enough to be held in a host register (a2 = a1 ^ a1 = 0).
    .globl s_load
    .type s_load, @function
s_load:
        move $6, $5
        xor $6, $6, $5
        andi $2, $4, 0xff
        sll $2, $2, 2
        addu $2, $5, $2
        lw $2, 0($2)
        jr $ra
        addu $2, $2, $6
    .size s_load, .-s_load

    .globl s_keep
    .type s_keep, @function
s_keep:
        move $6, $5
        xor $6, $6, $5
        andi $2, $4, 0xff
        sll $2, $2, 2
        addu $2, $5, $2
        lw $3, 0($2)
        jr $ra
        addu $3, $3, $6
    .size s_keep, .-s_keep

# Pointer steps: an addiu of a register just used as a load or store base. Each loop runs a1
# passes and returns the stepped pointer whole in v0.
# Stores at 0(a0), a0 += 4: the 64-bit sum is the word sum.
    .globl p_store_step
    .type p_store_step, @function
p_store_step:
1:      sw $0, 0($4)
        addiu $5, $5, -1
        bne $5, $0, 1b
        addiu $4, $4, 4
        jr $ra
        move $2, $4
    .size p_store_step, .-p_store_step

# Loads at 0(a0), a0 -= 4: from the window's first word the pointer leaves it downwards.
    .globl p_down
    .type p_down, @function
p_down:
1:      lw $3, 0($4)
        addiu $5, $5, -1
        bne $5, $0, 1b
        addiu $4, $4, -4
        jr $ra
        move $2, $4
    .size p_down, .-p_down

# a2 != 0 skips the store on the first pass: the step is reached without the access.
    .globl p_join
    .type p_join, @function
p_join:
1:      bne $6, $0, 2f
        move $6, $0
        sw $0, 0($4)
2:      addiu $4, $4, 4
        addiu $5, $5, -1
        bne $5, $0, 1b
        nop
        jr $ra
        move $2, $4
    .size p_join, .-p_join

# Multiplies and their mflo/mfhi a few instructions on: v0 = LO + HI of a0 * a1 (unsigned), v1 =
# a0 + 1 + a1 + 2 computed between.
    .globl q_moved
    .type q_moved, @function
q_moved:
        multu $4, $5
        addiu $3, $4, 1
        addiu $7, $5, 2
        mflo $2
        mfhi $6
        addu $3, $3, $7
        jr $ra
        addu $2, $2, $6
    .size q_moved, .-q_moved

# The instruction between reads the mflo's register: v1 = the old v0 + 1, v0 = LO + HI (signed).
    .globl q_read_between
    .type q_read_between, @function
q_read_between:
        mult $4, $5
        addiu $3, $2, 1
        mflo $2
        mfhi $6
        jr $ra
        addu $2, $2, $6
    .size q_read_between, .-q_read_between

# a2 != 0 jumps to the mflo past the second multiply: v0 = a0 * a0, else a1 * a1.
    .globl q_label
    .type q_label, @function
q_label:
        mult $4, $4
        bne $6, $0, 1f
        nop
        mult $5, $5
        addiu $3, $0, 3
1:      mflo $2
        jr $ra
        nop
    .size q_label, .-q_label

# Each product read once, right after its multiply (HI and LO need not be kept): v0 = LO of a0 *
# a1 plus HI of a0 * a0 (signed), v1 = a0 + 1.
    .globl q_once
    .type q_once, @function
q_once:
        mult $4, $5
        addiu $3, $4, 1
        mflo $2
        mult $4, $4
        mfhi $6
        jr $ra
        addu $2, $2, $6
    .size q_once, .-q_once

# LO read right after the multiply, HI only later: v0 = LO + 1 + HI of a0 * a1 (unsigned).
    .globl q_later
    .type q_later, @function
q_later:
        multu $4, $5
        mflo $2
        addiu $3, $2, 1
        mfhi $6
        jr $ra
        addu $2, $3, $6
    .size q_later, .-q_later


# Addresses split into relocated halves: the low half based on the register the high half's lui
# wrote is the whole address, unless the register changed on the way. r_store_load stores a0 at
# r_word and loads it back (v0); r_addr and r_addr_slot (the low half in the return's delay
# slot) return r_word's address; r_slot_upper returns it when a0
# is 0 (the likely branch runs its slot), else a1 plus the low half; r_written returns a1 plus the
# low half (the register is written between).
    .globl r_store_load
    .type r_store_load, @function
r_store_load:
        lui $3, %hi(r_word)
        sw $4, %lo(r_word)($3)
        lui $2, %hi(r_word)
        lw $2, %lo(r_word)($2)
        jr $ra
        nop
    .size r_store_load, .-r_store_load

    .globl r_addr
    .type r_addr, @function
r_addr:
        lui $2, %hi(r_word)
        addiu $2, $2, %lo(r_word)
        jr $ra
        nop
    .size r_addr, .-r_addr

    .globl r_addr_slot
    .type r_addr_slot, @function
r_addr_slot:
        lui $2, %hi(r_word)
        jr $ra
        addiu $2, $2, %lo(r_word)
    .size r_addr_slot, .-r_addr_slot

    .globl r_slot_upper
    .type r_slot_upper, @function
r_slot_upper:
        move $2, $5
        beql $4, $0, 1f
        lui $2, %hi(r_word)
        addiu $2, $2, %lo(r_word)
        jr $ra
        nop
1:      jr $ra
        addiu $2, $2, %lo(r_word)
    .size r_slot_upper, .-r_slot_upper

    .globl r_written
    .type r_written, @function
r_written:
        lui $2, %hi(r_word)
        move $2, $5
        addiu $2, $2, %lo(r_word)
        jr $ra
        nop
    .size r_written, .-r_written

# A call between the halves, whose callee sets v0 = a1: v0 = a1 plus the low half.
    .globl r_call
    .type r_call, @function
r_call:
        addiu $sp, $sp, -24
        sw $ra, 16($sp)
        lui $2, %hi(r_word)
        jal r_clobber
        nop
        addiu $2, $2, %lo(r_word)
        lw $ra, 16($sp)
        jr $ra
        addiu $sp, $sp, 24
    .size r_call, .-r_call

    .globl r_clobber
    .type r_clobber, @function
r_clobber:
        jr $ra
        move $2, $5
    .size r_clobber, .-r_clobber

# Float sums whose results later ones read from host registers. a0 points at doubles a, b and
# singles c, d (at 0, 8, 16, 20); each function stores its double result at 24(a0).
# A single written over a double: a double read of it takes the single's low word under the
# double's high word, f12 = that + that.
    .globl f_widths
    .type f_widths, @function
f_widths:
        ldc1 $f4, 0($4)
        ldc1 $f6, 8($4)
        lwc1 $f8, 16($4)
        lwc1 $f10, 20($4)
        add.d $f2, $f4, $f6
        add.s $f2, $f8, $f10
        add.d $f12, $f2, $f2
        sdc1 $f12, 24($4)
        jr $ra
        nop
    .size f_widths, .-f_widths

# A call between a sum and its reader: f2 = a + a, then the callee sets f2 = b; f12 = f2 + f2.
    .globl f_call
    .type f_call, @function
f_call:
        addiu $sp, $sp, -24
        sw $ra, 16($sp)
        ldc1 $f4, 0($4)
        add.d $f2, $f4, $f4
        jal f_set
        nop
        add.d $f12, $f2, $f2
        sdc1 $f12, 24($4)
        lw $ra, 16($sp)
        jr $ra
        addiu $sp, $sp, 24
    .size f_call, .-f_call

    .globl f_set
    .type f_set, @function
f_set:
        ldc1 $f2, 8($4)
        jr $ra
        nop
    .size f_set, .-f_set

# More results than host registers keep them: f2 = 2a, f4 = f2 + a, ... f28 = 15a; then
# f30 = f2 + f4 + f28 = 20a.
    .globl f_many
    .type f_many, @function
f_many:
        ldc1 $f0, 0($4)
        add.d $f2, $f0, $f0
        add.d $f4, $f2, $f0
        add.d $f6, $f4, $f0
        add.d $f8, $f6, $f0
        add.d $f10, $f8, $f0
        add.d $f12, $f10, $f0
        add.d $f14, $f12, $f0
        add.d $f16, $f14, $f0
        add.d $f18, $f16, $f0
        add.d $f20, $f18, $f0
        add.d $f22, $f20, $f0
        add.d $f24, $f22, $f0
        add.d $f26, $f24, $f0
        add.d $f28, $f26, $f0
        add.d $f30, $f2, $f4
        add.d $f30, $f30, $f28
        sdc1 $f30, 24($4)
        jr $ra
        nop
    .size f_many, .-f_many

    .data
    .align 2
r_word: .word 0
