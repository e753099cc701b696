/* Accuracy cases: run under qemu-mips and through the translator at -O0, -O2 and -Os; both write
   their results into the buffer handed to run_all. Float compares against NaN, zeros, infinities
   and ordered pairs (hand-written predicates and the compiler's own); traps that never fire (the
   compiler's division check and __builtin_trap on paths not taken, every trap instruction); and
   jumps through registers to labels: a computed-goto interpreter, label addresses formed by code,
   __builtin_setjmp/__builtin_longjmp across frames and recursion, a non-local goto. */
typedef unsigned int u32;
typedef int s32;

#define NOINLINE __attribute__((noinline))

static u32* out_ptr;
static void put(u32 v) { *out_ptr++ = v; }

/* accuracy_asm.S */
#define PREDICATES(X) X(f) X(un) X(eq) X(ueq) X(olt) X(ult) X(ole) X(ule) X(sf) X(ngle) X(seq) X(ngl) X(lt) X(nge) X(le) X(ngt)
#define DECLARE(c)                                                                                                               \
    s32 cmp_##c##_s(float a, float b);                                                                                           \
    s32 cmp_##c##_d(double a, double b);
PREDICATES(DECLARE)
s32 trap_teq(s32 a, s32 b);
s32 trap_tne(s32 a, s32 b);
s32 trap_tge(s32 a, s32 b);
s32 trap_tgeu(s32 a, s32 b);
s32 trap_tlt(s32 a, s32 b);
s32 trap_tltu(s32 a, s32 b);
s32 trap_teqi(s32 a, s32 b);
s32 trap_tnei(s32 a, s32 b);
s32 trap_tgei(s32 a, s32 b);
s32 trap_tgeiu(s32 a, s32 b);
s32 trap_tlti(s32 a, s32 b);
s32 trap_tltiu(s32 a, s32 b);
s32 trap_sum(s32 n, s32 limit);

static const float floats[8] = {0.0f, -0.0f, 1.0f, -1.0f, 2.5f, __builtin_inff(), -__builtin_inff(), __builtin_nanf("")};
static const double doubles[8] = {0.0, -0.0, 1.0, -1.0, 2.5, __builtin_inf(), -__builtin_inf(), __builtin_nan("")};

/* One word per pair: the sixteen predicates in condition order, single in bits 0-15, double in 16-31. */
NOINLINE u32 predicates(float a, float b, double c, double d) {
    u32 bits = 0, n = 0;
#define BIT(p)                                                                                                                   \
    bits |= (u32)cmp_##p##_s(a, b) << n;                                                                                         \
    bits |= (u32)cmp_##p##_d(c, d) << (n + 16);                                                                                  \
    n++;
    PREDICATES(BIT)
    return bits;
}

/* The compiler's compares: the C relations and the quiet comparison macros. */
NOINLINE u32 c_compares_s(float a, float b) {
    return (u32)(a == b) | (u32)(a != b) << 1 | (u32)(a < b) << 2 | (u32)(a <= b) << 3 | (u32)(a > b) << 4 | (u32)(a >= b) << 5 |
           (u32)__builtin_isless(a, b) << 6 | (u32)__builtin_islessequal(a, b) << 7 | (u32)__builtin_isgreater(a, b) << 8 |
           (u32)__builtin_isgreaterequal(a, b) << 9 | (u32)__builtin_islessgreater(a, b) << 10 |
           (u32)__builtin_isunordered(a, b) << 11 | (u32) !(a < b) << 12 | (u32) !(a >= b) << 13 | (u32)(a != a) << 14;
}
NOINLINE u32 c_compares_d(double a, double b) {
    return (u32)(a == b) | (u32)(a != b) << 1 | (u32)(a < b) << 2 | (u32)(a <= b) << 3 | (u32)(a > b) << 4 | (u32)(a >= b) << 5 |
           (u32)__builtin_isless(a, b) << 6 | (u32)__builtin_islessequal(a, b) << 7 | (u32)__builtin_isgreater(a, b) << 8 |
           (u32)__builtin_isgreaterequal(a, b) << 9 | (u32)__builtin_islessgreater(a, b) << 10 |
           (u32)__builtin_isunordered(a, b) << 11 | (u32) !(a < b) << 12 | (u32) !(a >= b) << 13 | (u32)(a != a) << 14;
}

/* Branches on compares, as loops and conditions use them. */
NOINLINE s32 count_below(const double* v, s32 n, double limit) {
    s32 count = 0;
    for (s32 i = 0; i < n; i++) {
        if (!(v[i] >= limit)) { /* NaN counts */
            count++;
        }
    }
    return count;
}

/* Traps on paths that do not run: the division check (teq) and a trap on a null pointer. */
NOINLINE s32 checked_divide(s32 a, s32 b) { return a / b + a % b; }
NOINLINE s32 load_or_trap(const s32* p) {
    if (p == 0) {
        __builtin_trap();
    }
    return *p;
}
NOINLINE s32 divide_by_zero_unless(s32 a, s32 flag) {
    if (flag) {
        return a + 1;
    }
#pragma GCC diagnostic ignored "-Wdiv-by-zero"
    return a / 0;
}

/* A computed-goto interpreter over a table of label addresses. */
NOINLINE s32 interpret(const unsigned char* code, s32 acc) {
    static void* const ops[] = {&&op_add, &&op_sub, &&op_double, &&op_negate, &&op_end};
    const unsigned char* pc = code;
    goto* ops[*pc++];
op_add:
    acc += *pc++;
    goto* ops[*pc++];
op_sub:
    acc -= *pc++;
    goto* ops[*pc++];
op_double:
    acc *= 2;
    goto* ops[*pc++];
op_negate:
    acc = -acc;
    goto* ops[*pc++];
op_end:
    return acc;
}

/* Label addresses that the code forms. */
NOINLINE s32 pick(s32 which, s32 v) {
    void* target = which == 0 ? &&first : which == 1 ? &&second : &&third;
    goto* target;
first:
    return v + 1;
second:
    return v * 3;
third:
    return v - 100;
}

/* __builtin_setjmp in one function, __builtin_longjmp two frames further in. */
static void* jump_buffer[5];
NOINLINE void jump_back(s32 v) {
    if (v > 0) {
        __builtin_longjmp(jump_buffer, 1);
    }
}
NOINLINE s32 middle(s32 v) {
    jump_back(v);
    return v * 2;
}
NOINLINE s32 catch_jump(s32 v) {
    volatile s32 r = 10;
    if (__builtin_setjmp(jump_buffer)) {
        return r + 1000;
    }
    r = 20 + v;
    r += middle(v);
    return r;
}

/* Every level of a recursion sets a receiver; the innermost jumps back to one of them (its own
   included): the run that set it goes on, the ones inside it are gone. */
static void* level_buffers[4][5];
NOINLINE void unwind_to(s32 level) { __builtin_longjmp(level_buffers[level], 1); }
NOINLINE s32 nest(s32 depth, s32 target) {
    volatile s32 mark = depth * 10;
    if (__builtin_setjmp(level_buffers[depth])) {
        return mark + 1;
    }
    if (depth == 3) {
        unwind_to(target);
    }
    return nest(depth + 1, target) + mark;
}

/* A non-local goto out of a nested function. */
NOINLINE s32 leave_early(s32 n, s32 limit) {
    __label__ out;
    s32 sum = 0;
    void NOINLINE add(s32 k) {
        if (k >= limit) {
            goto out;
        }
        sum += k;
    }
    for (s32 i = 0; i < n; i++) {
        add(i);
    }
    return sum;
out:
    return -sum;
}

u32 run_all(u32* out) {
    out_ptr = out;
    for (int i = 0; i < 8; i++) {
        for (int j = 0; j < 8; j++) {
            put(predicates(floats[i], floats[j], doubles[i], doubles[j]));
            put(c_compares_s(floats[i], floats[j]) | c_compares_d(doubles[i], doubles[j]) << 16);
        }
    }
    put((u32)count_below(doubles, 8, 1.0));
    put((u32)count_below(doubles, 8, __builtin_nan("")));

    /* Operand pairs on which no trap fires. */
    static const s32 pairs[][2] = {{1, 2}, {-5, 3}, {7, 7}, {0, 1}, {3, -1}};
    for (int k = 0; k < 5; k++) {
        const s32 a = pairs[k][0], b = pairs[k][1];
        put((u32)(a != b ? trap_teq(a, b) : 0));
        put((u32)(a == b ? trap_tne(a, b) : 0));
        put((u32)(a < b ? trap_tge(a, b) : 0));
        put((u32)((u32)a < (u32)b ? trap_tgeu(a, b) : 0));
        put((u32)(a >= b ? trap_tlt(a, b) : 0));
        put((u32)((u32)a >= (u32)b ? trap_tltu(a, b) : 0));
    }
    static const s32 singles[] = {0, 5, -4, 6, 8, -3};
    for (int k = 0; k < 6; k++) {
        const s32 a = singles[k];
        put((u32)(a != 5 ? trap_teqi(a, 1) : 0));
        put((u32)(a == 5 ? trap_tnei(a, 1) : 0));
        put((u32)(a < -3 ? trap_tgei(a, 1) : 0));
        put((u32)((u32)a < (u32)-3 ? trap_tgeiu(a, 1) : 0));
        put((u32)(a >= 7 ? trap_tlti(a, 1) : 0));
        put((u32)((u32)a >= 7u ? trap_tltiu(a, 1) : 0));
    }
    put((u32)trap_sum(10, 10));
    put((u32)checked_divide(100, 7) + (u32)checked_divide(-9, 4));
    static const s32 word = 1234;
    put((u32)load_or_trap(&word));
    put((u32)divide_by_zero_unless(41, 1));

    static const unsigned char program[] = {0, 5, 2, 1, 3, 3, 2, 0, 100, 4};
    put((u32)interpret(program, 1));
    put((u32)interpret(program + 9, 77));
    for (s32 which = 0; which < 3; which++) {
        put((u32)pick(which, 7));
    }
    put((u32)catch_jump(0));
    put((u32)catch_jump(5));
    put((u32)catch_jump(6)); /* the receiver again, after a run that returned */
    for (s32 target = 0; target < 4; target++) {
        put((u32)nest(0, target));
    }
    put((u32)leave_early(4, 10));
    put((u32)leave_early(10, 4));
    return (u32)(out_ptr - out);
}
