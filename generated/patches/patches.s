# The patch code: guest code of our own that the translated game calls at fixed points. It is
# linked at 0x80801000 and copied there at every game start; each routine sits at its fixed
# address (the game code calls them by address), the version export at 0x80801508 and the
# float constants from 0x80801510.
#
# Game routines called (section 0 of the game):
#   game_set_bit   0x80014670  (bit, value)
#   game_get_bit   0x800147EC  (bit) -> v0 non-zero when set
#   game_first_of_list0 0x80023914 () -> first object of list 0, or 0
#   game_first_of_list1 0x8002394C () -> first object of list 1, or 0
#   game_touch_object   0x80026184 (object, other)

        .set    noreorder
        .set    noat
        .text
        .globl  patch_80801000
        .globl  patch_80801038
        .globl  patch_808010F4
        .globl  patch_80801168
        .globl  patch_808011A0
        .globl  patch_808012A0
        .globl  patch_808014D4
        .globl  vare_patches_version

# 0x80801000: the three reward bits after the GraveMaw fight.
patch_80801000:
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        li      $a0, 2094
        jal     game_set_bit
        li      $a1, 1
        li      $a0, 2076
        jal     game_set_bit
        li      $a1, 1
        li      $a0, 1390
        jal     game_set_bit
        li      $a1, 1
        lw      $ra, 20($sp)
        jr      $ra
        addiu   $sp, $sp, 24

# 0x80801038: touch the first object of list 0 when it is within 28 units horizontally and
# less than 20 units vertically of a0 (and a0's word at +0x58 is set).
        .org    0x038
patch_80801038:
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        sw      $s0, 16($sp)
        jal     game_first_of_list0
        move    $s0, $a0
        beqz    $v0, 1f
        nop
        lw      $t0, 0x58($s0)
        beqz    $t0, 1f
        nop
        lwc1    $f4, 0x0C($v0)
        lwc1    $f6, 0x0C($s0)
        sub.s   $f4, $f4, $f6
        lwc1    $f8, 0x14($v0)
        lwc1    $f10, 0x14($s0)
        sub.s   $f8, $f8, $f10
        mul.s   $f4, $f4, $f4
        mul.s   $f8, $f8, $f8
        add.s   $f4, $f4, $f8
        lui     $t1, %hi(k_784)
        lwc1    $f6, %lo(k_784)($t1)
        c.le.s  $f4, $f6
        bc1f    1f
        nop
        lwc1    $f4, 0x10($v0)
        lwc1    $f6, 0x10($s0)
        sub.s   $f4, $f4, $f6
        lui     $t1, %hi(k_minus_20)
        lwc1    $f6, %lo(k_minus_20)($t1)
        c.lt.s  $f6, $f4
        bc1f    1f
        nop
        lui     $t1, %hi(k_20)
        lwc1    $f6, %lo(k_20)($t1)
        c.lt.s  $f4, $f6
        bc1f    1f
        nop
        move    $a0, $s0
        jal     game_touch_object
        move    $a1, $v0
1:
        lw      $ra, 20($sp)
        lw      $s0, 16($sp)
        jr      $ra
        addiu   $sp, $sp, 24

# 0x808010F4: clamp the float at a1 + 0x08 into [0.025, 0.975] (byte at a1 + 0xFC set) or
# [0, 1].
        .org    0x0F4
patch_808010F4:
        lbu     $t0, 0xFC($a1)
        lwc1    $f0, 0x08($a1)
        beqz    $t0, 1f
        nop
        lui     $t1, %hi(k_0_025)
        lwc1    $f2, %lo(k_0_025)($t1)
        lui     $t1, %hi(k_0_975)
        b       2f
        lwc1    $f4, %lo(k_0_975)($t1)
1:
        mtc1    $zero, $f2
        lui     $t1, %hi(k_1)
        lwc1    $f4, %lo(k_1)($t1)
2:
        c.lt.s  $f0, $f2
        bc1f    3f
        nop
        b       4f
        swc1    $f2, 0x08($a1)
3:
        c.lt.s  $f4, $f0
        bc1f    4f
        nop
        swc1    $f4, 0x08($a1)
4:
        jr      $ra
        nop

# 0x80801168: the halfword at a0 from (h mod 8) of the halfword at (a1 + 0x3F4)->0xFA.
        .org    0x168
patch_80801168:
        lw      $t0, 0x3F4($a1)
        beqz    $t0, 1f
        nop
        lhu     $t1, 0xFA($t0)
        sll     $t2, $t1, 15
        sll     $t3, $t1, 13
        andi    $t3, $t3, 0xC000
        subu    $t2, $t2, $t3
        sh      $t2, 0($a0)
1:
        jr      $ra
        nop

# 0x808011A0: set bit 195 when the first objects of lists 0 and 1 exist and the first is
# within 300 units horizontally and 200 units vertically of a0, unless bit 195 or 176 is set.
        .org    0x1A0
patch_808011A0:
        addiu   $sp, $sp, -32
        sw      $ra, 28($sp)
        sw      $s0, 24($sp)
        sw      $s1, 20($sp)
        move    $s0, $a0
        jal     game_get_bit
        li      $a0, 195
        bnez    $v0, 9f
        nop
        jal     game_get_bit
        li      $a0, 176
        bnez    $v0, 9f
        nop
        jal     game_first_of_list0
        nop
        jal     game_first_of_list1
        move    $s1, $v0
        beqz    $s1, 9f
        nop
        beqz    $v0, 9f
        nop
        lwc1    $f4, 0x18($s1)
        lwc1    $f6, 0x18($s0)
        sub.s   $f4, $f4, $f6
        lwc1    $f8, 0x20($s1)
        lwc1    $f10, 0x20($s0)
        sub.s   $f8, $f8, $f10
        mul.s   $f4, $f4, $f4
        mul.s   $f8, $f8, $f8
        add.s   $f4, $f4, $f8
        lui     $t1, %hi(k_90000)
        lwc1    $f6, %lo(k_90000)($t1)
        c.lt.s  $f4, $f6
        bc1f    9f
        nop
        lwc1    $f4, 0x1C($s1)
        lwc1    $f6, 0x1C($s0)
        sub.s   $f4, $f4, $f6
        lui     $t1, %hi(k_200)
        lwc1    $f6, %lo(k_200)($t1)
        c.lt.s  $f4, $f6
        bc1f    9f
        nop
        lui     $t1, %hi(k_minus_200)
        lwc1    $f6, %lo(k_minus_200)($t1)
        c.lt.s  $f6, $f4
        bc1f    9f
        nop
        li      $a0, 195
        jal     game_set_bit
        li      $a1, 1
9:
        lw      $ra, 28($sp)
        lw      $s0, 24($sp)
        lw      $s1, 20($sp)
        jr      $ra
        addiu   $sp, $sp, 32

# 0x808012A0: record a1 in the ten-slot table at (a0 + 0xB8): its own slot when it has one,
# else the first empty slot; the slot's pair takes a1's words at +0x0C and +0x14. v0 = 1.
        .org    0x2A0
patch_808012A0:
        lw      $t0, 0xB8($a0)
        move    $t4, $t0
        addiu   $t6, $t0, 40
1:
        lw      $t5, 0x08($t4)
        beq     $t5, $a1, 5f
        nop
        addiu   $t4, $t4, 4
        bne     $t4, $t6, 1b
        nop
        move    $t4, $t0
2:
        lw      $t5, 0x08($t4)
        beqz    $t5, 5f
        nop
        addiu   $t4, $t4, 4
        bne     $t4, $t6, 2b
        nop
        b       9f
        nop
5:
        sw      $a1, 0x08($t4)
        subu    $t7, $t4, $t0
        sll     $t7, $t7, 1
        addu    $t7, $t7, $t0
        lw      $t8, 0x0C($a1)
        sw      $t8, 0x30($t7)
        lw      $t8, 0x14($a1)
        sw      $t8, 0x34($t7)
9:
        jr      $ra
        li      $v0, 1

# 0x808014D4: raise the signed halfword at (a0 + 0x54)->0x56 to at least 160, setting the
# halfword at +0x52 to 60 when it does.
        .org    0x4D4
patch_808014D4:
        lw      $t0, 0x54($a0)
        beqz    $t0, 1f
        nop
        lh      $t1, 0x56($t0)
        slti    $t2, $t1, 160
        beqz    $t2, 1f
        nop
        li      $t1, 160
        sh      $t1, 0x56($t0)
        li      $t1, 60
        sh      $t1, 0x52($t0)
1:
        jr      $ra
        nop

# 0x80801508: the version of the patch code, for mods.
        .org    0x508
vare_patches_version:
        jr      $ra
        li      $v0, 1

        .org    0x510
k_minus_200:    .float  -200.0
k_20:           .float  20.0
k_0_025:        .float  0.025
k_minus_20:     .float  -20.0
k_90000:        .float  90000.0
k_784:          .float  784.0
k_200:          .float  200.0
k_0_975:        .float  0.975
k_1:            .float  1.0
