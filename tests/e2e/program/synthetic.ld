/* The program linked at the console's boot address; sections on 16-byte boundaries. */
ENTRY(_start)
SECTIONS {
  . = 0x80000400;
  .text : { *(.text) . = ALIGN(16); }
  .rodata ALIGN(16) : { *(.rodata) . = ALIGN(16); }
  .data ALIGN(16) : { *(.data) . = ALIGN(16); }
  .bss ALIGN(16) (NOLOAD) : { *(.bss) . = ALIGN(16); }
  /DISCARD/ : { *(*) }
}
