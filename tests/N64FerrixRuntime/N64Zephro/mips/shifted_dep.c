/* The dependency mod of the shifted-section cases: two exported functions and data of its own. */
typedef int s32;

static s32 calls;

__attribute__((noinline)) s32 dep_scale(s32 v) {
    calls++;
    return v * 5 - calls;
}

__attribute__((noinline)) s32 dep_add(s32 a, s32 b) { return a + b + calls; }
