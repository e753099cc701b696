/* Fixture mod "b": imports from "a" (functions and a native-library export), from "*" (a plain
   and a mod-aware export), from itself (".") and from an optional dependency that is not
   loaded; callbacks on a's event and on its own. */
int a_add(int x, int y);      /* a */
void a_log(int v);            /* a */
int native_mul(int x, int y); /* a's native library */
int test_twice(int x);        /* "*", plain */
int test_mod_index(void);     /* "*", mod-aware */
int b_own(int x);             /* ".", b's own export */
int opt_func(int x);          /* "optdep", not loaded */
void b_event(int x);          /* fires b's event */

int b_triple(int x) { return 3 * x; }
int b_own_impl(int x) { return x + 100; }
int b_run(int x) { return a_add(x, 1) + b_own(x) + native_mul(x, 2) + test_twice(x); }
int b_index(void) { return test_mod_index(); }
int b_fire(int x) {
    b_event(x);
    return 0;
}
int b_call_opt(int x) { return opt_func(x); }
void b_on_a_event(int x) { a_log(x * 10); }
void b_on_own_event(int x) { a_log(x * 100); }
/* Addresses of imports, and a call through one. */
unsigned b_address_of_a_add(void) { return (unsigned)&a_add; }
int b_call_through_pointer(int x) {
    int (*volatile f)(int) = test_twice;
    return f(x);
}
