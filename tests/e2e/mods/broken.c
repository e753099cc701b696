/* Mod "synthetic_broken": imports a function that "synthetic_tint" does not export, so its
   linking fails after the mods before it were linked and patched into the program. */
unsigned tint_missing(void);

unsigned broken_call(void) { return tint_missing() + 1; }
