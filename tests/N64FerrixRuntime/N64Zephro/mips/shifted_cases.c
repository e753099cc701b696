/* Differential cases for a mod loaded away from its link address: run under qemu-mips (linked
   with shifted_dep.c) and through the translator (as two mods, this one importing from the
   other). Every result is a record of four words: a tag (source line << 8 | kind), the input of a
   conversion as double bits (two words, zero for other kinds), and the value. Addresses are never
   recorded: they differ between the two runs. */
typedef unsigned int u32;
typedef int s32;
typedef unsigned long long u64;

#define NOINLINE __attribute__((noinline))

/* Kinds of record; the conversions name the rounding they apply. */
enum { PLAIN = 0, ROUND = 1, CVT_NEAREST = 2, CVT_ZERO = 3, CVT_UP = 4, CVT_DOWN = 5, TRUNC = 6, CEIL = 7, FLOOR = 8 };

/* From the dependency mod. */
s32 dep_scale(s32 v);
s32 dep_add(s32 a, s32 b);

static u32* out_ptr;

static void record(u32 tag, double input, u32 value) {
    union {
        double d;
        u64 u;
    } bits;
    bits.d = input;
    out_ptr[0] = tag;
    out_ptr[1] = (u32)(bits.u >> 32);
    out_ptr[2] = (u32)bits.u;
    out_ptr[3] = value;
    out_ptr += 4;
}
#define PUT(v) record((u32)__LINE__ << 8, 0.0, (u32)(v))
#define PUT_CONV(kind, x, v) record(((u32)__LINE__ << 8) | (kind), (double)(x), (u32)(v))

/* ---- Data in several sections, with pointers between them (data relocations) ------------------ */

static s32 counters[8];                                                       /* .bss */
static s32 table_data[6] = {3, 1, 4, 1, 5, 9};                                /* .data */
static s32* const data_ptrs[] = {&counters[2], &table_data[4], &counters[7]}; /* .rodata -> .bss/.data */
static const char message[] = "shifted sections";                             /* .rodata */
static const char* const message_ptr = message + 8;                           /* pointer to a string */
static s32* data_cursor = &table_data[1];                                     /* .data -> .data */

NOINLINE void bump(s32* p, s32 by) { *p += by; }

NOINLINE s32 use_data(s32 v) {
    for (u32 i = 0; i < 3; i++) {
        bump(data_ptrs[i], v + (s32)i);
    }
    *data_cursor += v;
    data_cursor = data_cursor == &table_data[5] ? &table_data[0] : data_cursor + 1;
    s32 r = 0;
    for (u32 i = 0; i < 8; i++)
        r = r * 3 + counters[i];
    for (u32 i = 0; i < 6; i++)
        r = r * 5 + table_data[i];
    for (const char* c = message_ptr; *c; c++)
        r = r * 7 + *c;
    return r;
}

/* ---- Function pointers: a table with static targets, imports taken by address ---------------- */

static s32 op_a(s32 x) { return x + 1; }
static s32 op_b(s32 x) { return x * 3; }
static s32 op_c(s32 x) { return x - 7; }
static s32 op_d(s32 x) { return x ^ 0x55; }
static s32 (*const ops[])(s32) = {op_a, op_b, op_c, op_d};

NOINLINE s32 dispatch(u32 i, s32 x) { return ops[i & 3](x); }
/* Two indirect tail calls through one table. */
NOINLINE s32 dispatch_two(u32 i, s32 x) {
    if (x > 0)
        return ops[i & 3](x);
    return ops[(i + 1) & 3](x - 1);
}
/* An indirect call that returns here. */
NOINLINE s32 dispatch_sum(u32 n, s32 x) {
    s32 r = 0;
    for (u32 i = 0; i < n; i++)
        r += ops[i & 3](x + (s32)i);
    return r;
}

/* The address of an import. */
NOINLINE s32 (*pick(u32 i))(s32) { return i ? dep_scale : op_a; }
static s32 (*volatile saved_pointer)(s32);

NOINLINE s32 through_pointers(s32 x) {
    s32 (*f)(s32) = pick(1);
    saved_pointer = dep_scale;
    s32 r = f(x);
    r += saved_pointer(r) * 2;
    r += pick(0)(x);
    r += (f == dep_scale) * 1000 + (pick(0) == dep_scale) * 10000;
    return r + dep_add(r, x);
}

/* ---- A switch (a jump table in .rodata) and calls with %lo in the delay slot ------------------- */

NOINLINE s32 sw(s32 v, s32 w) {
    switch (v) {
    case 0: return w + 11;
    case 1: return w * 22;
    case 2: return w ^ 35;
    case 3: return dep_add(w, 7);
    case 4: return w - 404;
    case 5: return w >> 2;
    case 6: return op_b(w) | 66;
    default: return -1;
    }
}

static s32 grid[4][4];
NOINLINE void fill_row(s32* row, s32 seed) {
    for (u32 i = 0; i < 4; i++)
        row[i] = seed * (s32)i + 1;
}
NOINLINE s32 fill_grid(s32 seed) {
    fill_row(grid[0], seed);
    fill_row(grid[2], seed + 1);
    fill_row(&grid[3][1], seed + 2);
    s32 r = 0;
    for (u32 i = 0; i < 4; i++)
        for (u32 j = 0; j < 4; j++)
            r = r * 3 + grid[i][j];
    return r;
}

/* ---- Conversions ------------------------------------------------------------------------------- */

#define CONVERT(name, insn, type)                                                                                                \
    NOINLINE s32 name(type x) {                                                                                                  \
        s32 r;                                                                                                                   \
        float t;                                                                                                                 \
        __asm__ volatile(insn " %1, %2\n\tmfc1 %0, %1" : "=r"(r), "=&f"(t) : "f"(x));                                            \
        return r;                                                                                                                \
    }
CONVERT(round_s, "round.w.s", float)
CONVERT(round_d, "round.w.d", double)
CONVERT(cvt_s, "cvt.w.s", float)
CONVERT(cvt_d, "cvt.w.d", double)
CONVERT(trunc_s, "trunc.w.s", float)
CONVERT(trunc_d, "trunc.w.d", double)
CONVERT(ceil_s, "ceil.w.s", float)
CONVERT(ceil_d, "ceil.w.d", double)
CONVERT(floor_s, "floor.w.s", float)
CONVERT(floor_d, "floor.w.d", double)

NOINLINE void set_rounding(u32 mode) { __asm__ volatile("ctc1 %0, $31" : : "r"(mode)); }
NOINLINE u32 get_rounding(void) {
    u32 r;
    __asm__ volatile("cfc1 %0, $31" : "=r"(r));
    return r & 3;
}

static const double double_inputs[] = {
    0.5,           -0.5,          1.5,
    -1.5,          2.5,           -2.5,
    3.5,           -3.5,          0.49999999999999994,
    1000000000.5,  -1000000000.5, 1000000001.5,
    2147483647.0,  2147483647.4,  2147483647.5,
    2147483648.0,  -2147483648.0, -2147483648.4,
    -2147483648.5, -2147483649.0, 3.0e9,
    -3.0e9,        1.0e300,       0.0,
    -0.0,          12345.678,     -98765.4321,
};
static const float float_inputs[] = {
    0.5f,        -0.5f,         1.5f,          -1.5f,          2.5f,           -2.5f,  4.5f,    -4.5f, 0.49999997f, 8388607.5f,
    -8388607.5f, 2147483520.0f, 2147483648.0f, -2147483648.0f, -2147483904.0f, 3.0e9f, -3.0e9f, 0.0f,  100.25f,     -7.75f,
};
static volatile double zero_d;

NOINLINE void conversions(void) {
    double nan_d = zero_d / zero_d;
    double inf_d = 1.0 / (zero_d + 0.0);
    float nan_s = (float)nan_d;
    for (u32 i = 0; i < sizeof double_inputs / sizeof double_inputs[0] + 3; i++) {
        u32 n = sizeof double_inputs / sizeof double_inputs[0];
        double x = i < n ? double_inputs[i] : i == n ? nan_d : i == n + 1 ? inf_d : -inf_d;
        PUT_CONV(ROUND, x, round_d(x));
        PUT_CONV(TRUNC, x, trunc_d(x));
        PUT_CONV(CEIL, x, ceil_d(x));
        PUT_CONV(FLOOR, x, floor_d(x));
        set_rounding(0);
        PUT_CONV(CVT_NEAREST, x, cvt_d(x));
        set_rounding(1);
        PUT_CONV(CVT_ZERO, x, cvt_d(x));
        set_rounding(2);
        PUT_CONV(CVT_UP, x, cvt_d(x));
        set_rounding(3);
        PUT_CONV(CVT_DOWN, x, cvt_d(x));
        PUT(get_rounding());
        set_rounding(0);
    }
    for (u32 i = 0; i < sizeof float_inputs / sizeof float_inputs[0] + 1; i++) {
        u32 n = sizeof float_inputs / sizeof float_inputs[0];
        float x = i < n ? float_inputs[i] : nan_s;
        PUT_CONV(ROUND, x, round_s(x));
        PUT_CONV(TRUNC, x, trunc_s(x));
        PUT_CONV(CEIL, x, ceil_s(x));
        PUT_CONV(FLOOR, x, floor_s(x));
        PUT_CONV(CVT_NEAREST, x, cvt_s(x));
        set_rounding(2);
        PUT_CONV(CVT_UP, x, cvt_s(x));
        set_rounding(0);
    }
    /* What the compiler itself emits for in-range values. */
    for (u32 i = 0; i < 12; i++) {
        PUT((s32)double_inputs[i] + (s32)(float)double_inputs[i]);
        PUT((u32)(double_inputs[i] < 0 ? -double_inputs[i] : double_inputs[i]));
    }
}

/* ---- Everything ---------------------------------------------------------------------------------- */

u32 run_all(u32* out) {
    u32* start = out;
    out_ptr = out;
    for (s32 v = -3; v < 4; v++) {
        PUT(use_data(v));
    }
    for (u32 i = 0; i < 9; i++) {
        PUT(dispatch(i, (s32)i * 11 - 40));
        PUT(dispatch_two(i, (s32)i - 4));
        PUT(dispatch_sum(i, (s32)i * 3));
        PUT(through_pointers((s32)i - 2));
        PUT(sw((s32)i - 1, (s32)i * 5));
        PUT(fill_grid((s32)i));
    }
    conversions();
    return (u32)(out_ptr - start);
}
