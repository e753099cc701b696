/* A mod of 320 small functions that call one another, for the load benchmark. */
int ext(int x);
/* clang-format off */
#define F(n) __attribute__((noinline)) int f##n(int x) { return (x * (n + 1)) ^ (x >> 3); }
#define G(n) int g##n(int x) { return f##n(x) + ext(x); }
#define F10(a) F(a##0) F(a##1) F(a##2) F(a##3) F(a##4) F(a##5) F(a##6) F(a##7) F(a##8) F(a##9)
#define G10(a) G(a##0) G(a##1) G(a##2) G(a##3) G(a##4) G(a##5) G(a##6) G(a##7) G(a##8) G(a##9)
F10(1) F10(2) F10(3) F10(4) F10(5) F10(6) F10(7) F10(8) F10(9) F10(10) F10(11) F10(12) F10(13) F10(14) F10(15) F10(16)
G10(1) G10(2) G10(3) G10(4) G10(5) G10(6) G10(7) G10(8) G10(9) G10(10) G10(11) G10(12) G10(13) G10(14) G10(15) G10(16)
