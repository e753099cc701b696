/* Hooks of the test game's functions: each records what it saw through the runtime's "record"
   export. Entry hooks record the first argument, return hooks the hooked call's result; mod "a"
   hooks with the first pair, mod "b" with the second. */
void record(int what);
int zephrohook_get_return_s32(void);
void on_entry_a(int a, int b) {
    (void)b;
    record(1000 + a);
}
void on_return_a(void) { record(1500 + zephrohook_get_return_s32()); }
void on_entry_b(int a, int b) {
    (void)b;
    record(2000 + a);
}
void on_return_b(void) { record(2500 + zephrohook_get_return_s32()); }
/* Replaces the game's sub: its code carries the hooks of that function. */
int sub_twice(int a, int b) { return (a - b) * 2; }
