/* Defines what upper/api.h declares without including it, so the compiler won't catch a signature
   mismatch. */
int upper(void) { return 1; }
