/* Fixture mod "a": exports, an event with a callback of its own, an import from "b" (later in
   the load order) and a log that callbacks of both mods write to. */
int b_triple(int x); /* imported from b */
void a_event(int x); /* fires a's event */

int a_log_buf[16];
int a_log_n;

void a_log(int v) { a_log_buf[a_log_n++] = v; }
int a_log_at(int i) { return a_log_buf[i]; }
int a_add(int x, int y) { return x + y; }
int a_calls_b(int x) { return b_triple(x) + 1; }
int a_fire(int x) {
    a_event(x);
    return a_log_n;
}
void a_on_event(int x) { a_log(x); }
