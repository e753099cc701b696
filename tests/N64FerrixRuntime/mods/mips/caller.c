/* A mod that imports one function, fires one event and has one function for callbacks and hooks;
   the tests link it in ways that fail. */
int ext_fn(int x);
void ev(int x);
int use(int x) {
    ev(x);
    return ext_fn(x);
}
void cb(int x) { (void)x; }
