/* The "offl" fixture mod: its native library (native_mod.cpp) computes the same plus 1000. */
int off_twice(int x);

__attribute__((noinline)) static int helper(int x) { return x * 7; }

int off_calc(int x) { return helper(x) + off_twice(x); }
