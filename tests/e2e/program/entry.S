# The program's entry (at the start of its code) and the entries of the console-OS calls it
# makes. The host runs its own routine for each call entry; the code here is never run.
    .set noreorder
    .section .text.entry, "ax"
    .globl _start
    .type _start, @function
_start:
    lui $t0, %hi(boot_stack_top)
    addiu $t0, $t0, %lo(boot_stack_top)
    sw $ra, -8($t0)
    sw $sp, -4($t0)
    jal boot_main
    addiu $sp, $t0, -32
    addiu $t0, $sp, 32
    lw $ra, -8($t0)
    jr $ra
    lw $sp, -4($t0)
    .size _start, . - _start

    .macro call_entry name
    .globl \name
    .type \name, @function
    .align 4
\name:
    jr $ra
    nop
    nop
    nop
    .size \name, 16
    .endm

    call_entry osCreateThread
    call_entry osStartThread
    call_entry osCreateMesgQueue
    call_entry osSendMesg
    call_entry osRecvMesg
    call_entry osSetEventMesg
    call_entry osViSetEvent
    call_entry osViSetMode
    call_entry osViBlack
    call_entry osViSwapBuffer
    call_entry osGetTime
    call_entry osSetTimer
    call_entry osPiStartDma
    call_entry osContInit
    call_entry osContStartReadData
    call_entry osContGetReadData
    call_entry osAiSetFrequency
    call_entry osAiSetNextBuffer
    call_entry osAiGetLength
    call_entry osSpTaskStartGo
    call_entry osWritebackDCacheAll
    call_entry osFlashInit
    call_entry osFlashSectorErase
    call_entry osFlashWriteBuffer
    call_entry osFlashWriteArray
    call_entry osFlashReadArray
    call_entry debug_write

    .section .bss
    .align 4
    .space 0x1000
boot_stack_top:
