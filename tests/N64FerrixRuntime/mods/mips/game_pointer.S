/* A data word that points into a game section (the symbol tool's --game-symbol names where),
   read back by code. */
    .data
    .globl game_pointer
game_pointer:
    .word game_word + 4

    .text
    .globl read_pointer
    .type read_pointer, @function
read_pointer:
    lui $2, %hi(game_pointer)
    lw $2, %lo(game_pointer)($2)
    jr $31
    nop
    .size read_pointer, .-read_pointer
