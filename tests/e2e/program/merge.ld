/* Partial link: one section of each kind, each a multiple of 16 bytes, in the order the
   program's own link places them. */
SECTIONS {
  .text : { *(.text.entry) *(.text .text.*) . = ALIGN(16); }
  .rodata : { *(.rodata .rodata.*) . = ALIGN(16); }
  .data : { *(.data .data.*) . = ALIGN(16); }
  .bss : { *(.bss .bss.* COMMON) . = ALIGN(16); }
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes) *(.note*) *(.mdebug*) }
}
