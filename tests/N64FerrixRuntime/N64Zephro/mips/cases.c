/* Differential cases: run under qemu-mips and through the translator; both write their results
   into the buffer handed to run_all. */
typedef unsigned int u32;
typedef int s32;
typedef long long s64;
typedef unsigned long long u64;

#define NOINLINE __attribute__((noinline))

/* The values mix zero, small and large magnitudes, both ends of the signed range and shift amounts
   on either side of 32 (31 and 33), because run_all uses each entry as an operand, a seed and a
   shift count. */
static s32 ints[] = {0, 1, -1, 7, -7, 12345, -98765, 0x7FFFFFFF, (s32)0x80000000, 0x55AA55AA, 31, 33};
#define NINTS (sizeof(ints) / sizeof(ints[0]))
static u64 longs[] = {0, 1, ~0ull, 0x123456789ABCDEF0ull, 0x8000000000000000ull, 0x7FFFFFFFFFFFFFFFull, 1000000007ull};
#define NLONGS (sizeof(longs) / sizeof(longs[0]))
static float floats[] = {0.0f, 1.5f, -2.25f, 3.0e10f, -1.0e-5f, 100.75f, 0.5f, -0.5f, 2.5f};
#define NFLOATS (sizeof(floats) / sizeof(floats[0]))
static double doubles[] = {0.0, 1.25, -3.5, 1.0e100, -7.0e-20, 12345.678, 2.5, -2.5};
#define NDOUBLES (sizeof(doubles) / sizeof(doubles[0]))

NOINLINE s32 fib(s32 n);
NOINLINE s32 inc3(s32 v);

static u32* out_ptr;
/* Nothing checks the end of the buffer, so the caller's buffer must hold every word that run_all
   writes. */
static void put(u32 v) { *out_ptr++ = v; }
/* The high word goes first, so 0x123456789ABCDEF0 is recorded as 0x12345678 and then 0x9ABCDEF0. */
static void put64(u64 v) {
    put((u32)(v >> 32));
    put((u32)v);
}

NOINLINE s32 arith32(s32 a, s32 b) {
    s32 r = a + b;
    r ^= a - b;
    r += (a & b) | (a ^ ~b);
    r += a * b;
    /* The compares cover signed and unsigned order, against a variable and against a constant,
       with weights 1, 2, 4 and 8 so that each outcome stays visible. For a = -1 and b = 1 they add
       1 + 0 + 4 + 8 = 13, since -1 is the largest value when read as unsigned. */
    r += (a < b) + ((u32)a < (u32)b) * 2 + (a < 100) * 4 + ((u32)b < 100u) * 8;
    return r;
}

NOINLINE u32 shifts(u32 a, s32 b, u32 n) {
    u32 r = a << 3;
    r ^= a >> 7;
    r += (u32)(b >> 5);
    /* run_all passes counts that can be negative or above 31. The mask keeps them in the range C
       defines for a 32-bit shift: 33 becomes 1. */
    r ^= a << (n & 31);
    r += a >> (n & 31);
    r ^= (u32)(b >> (n & 31));
    return r;
}

NOINLINE u64 arith64(u64 a, u64 b, u32 n) {
    u64 r = a + b;
    r ^= a - b;
    r += a * b;
    /* run_all passes i * 9 + j, which runs from 0 to 60, so the counts fall on both sides of a
       32-bit half and hit exactly 32 at i = 3, j = 5. */
    r ^= a << (n & 63);
    r += a >> (n & 63);
    r ^= (u64)((s64)b >> (n & 63));
    r += (a < b) + ((s64)a < (s64)b) * 2;
    return r;
}

NOINLINE s32 divide(s32 a, s32 b) {
    /* C leaves both a zero divisor and the most negative value divided by -1 undefined, so these
       pairs give 0 before any division runs. */
    if (b == 0 || (a == (s32)0x80000000 && b == -1)) {
        return 0;
    }
    return (a / b) * 3 + (a % b) + (s32)((u32)a / (u32)b) + (s32)((u32)a % (u32)b);
}

/* The inner casts to u32 make the second product zero-extend its operands, while the first
   sign-extends. For a = -1 and b = 1 the products are -1 and 0xFFFFFFFF, which sum to 0xFFFFFFFE. */
NOINLINE s64 mul_wide(s32 a, s32 b) { return (s64)a * b + (s64)((u64)(u32)a * (u32)b); }

/* Packing puts word at offset 1, half at 5 and dword at 7, for a size of 15. In an array that odd
   stride gives each element a different alignment, so the fields need unaligned loads and stores. */
struct __attribute__((packed)) Unaligned {
    unsigned char pad;
    u32 word;
    unsigned short half;
    u64 dword;
};

static unsigned char bytes[64];
static struct Unaligned packed[4];

NOINLINE u32 memory(u32 seed) {
    for (u32 i = 0; i < sizeof bytes; i++) {
        bytes[i] = (unsigned char)(seed * 31 + i * 7);
    }
    u32 r = 0;
    /* A step of 3 walks through all alignments, and the masks round each wider access down to its
       own. At i = 3 the loop reads bytes 3 and 4, halfwords at 2 and 4 and the word at 0. */
    for (u32 i = 0; i + 8 <= sizeof bytes; i += 3) {
        r += *(signed char*)&bytes[i];
        r ^= bytes[i + 1];
        r += *(short*)&bytes[i & ~1u];
        r ^= *(unsigned short*)&bytes[(i + 2) & ~1u];
        r += *(u32*)&bytes[i & ~3u];
    }
    for (u32 i = 0; i < 4; i++) {
        packed[i].pad = (unsigned char)i;
        packed[i].word = seed + i * 0x01010101u;
        packed[i].half = (unsigned short)(seed >> i);
        packed[i].dword = ((u64)seed << 32) | (seed ^ i);
    }
    for (u32 i = 0; i < 4; i++) {
        r += packed[i].word ^ packed[i].half;
        /* A shift by 16 takes half of its result from each 32-bit half of dword, so both must have
           been stored correctly. */
        r ^= (u32)(packed[i].dword >> 16);
    }
    *(u32*)&bytes[8] = r;
    *(unsigned short*)&bytes[14] = (unsigned short)r;
    /* This byte lies inside the word at 0, and the halfword stored at 14 lies inside the word at
       12. The return expression reloads both words, so it must see the narrower stores. */
    bytes[3] = (unsigned char)(r >> 8);
    return r + *(u32*)&bytes[0] + *(u32*)&bytes[12];
}

/* run_all passes remainders of 25, from -24 to 24, so the compares with the loop counter can go
   either way within the 20 rounds. */
NOINLINE s32 branches(s32 a, s32 b) {
    s32 r = 0;
    for (s32 i = 0; i < 20; i++) {
        if (a > i)
            r += 3;
        else if (b <= i)
            r -= 1;
        if (a == b)
            r ^= 0x10;
        if (a < 0)
            r += 5;
        if (b >= 0)
            r -= 2;
        if ((a ^ i) & 1)
            continue;
        r += i;
    }
    return r;
}

NOINLINE s32 fib(s32 n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

NOINLINE s32 twice(s32 (*f)(s32), s32 v) { return f(f(v)); }
NOINLINE s32 inc3(s32 v) { return v + 3; }

/* The call is the last action, so an optimizing build may turn it into a jump that returns
   straight to the caller of tail. */
NOINLINE s32 tail(s32 v) { return inc3(v * 2); }

NOINLINE s32 sw_dense(s32 v, s32 w) {
    /* The eight labels are consecutive, which suits a jump table. run_all also passes values above
       7, so the range check in front of it is exercised too. */
    switch (v) {
    case 0: return w + 11;
    case 1: return w * 22;
    case 2: return w ^ 35;
    case 3: return w * 7 + 1;
    case 4: return w - 404;
    case 5: return w >> 2;
    case 6: return w | 66;
    case 7: return fib(w & 7);
    default: return -1;
    }
}

/* A switch inside a loop of a function that calls others. */
NOINLINE u32 sw_loop(u32 n) {
    u32 acc = 1;
    for (u32 i = 0; i < n; i++) {
        /* 7 and 9 share no factor, so any nine consecutive rounds reach each remainder once. With
           n = 3 the rounds select 3, 1 and then 8, the default. */
        switch ((i * 7 + n) % 9) {
        case 0: acc += inc3((s32)i); break;
        case 1: acc *= 5; break;
        case 2: acc ^= i << 3; /* fall through */
        case 3: acc -= 9; break;
        case 4: acc += (u32)fib((s32)(i & 7)); break;
        case 5: acc = acc >> 1 | acc << 31; break;
        case 6: acc += 0x1234; break;
        case 7: acc ^= 0xFFFF; break;
        default: acc += 2; break;
        }
    }
    return acc;
}

NOINLINE u32 sw_sparse(u32 v, u32 acc) {
    /* The labels leave gaps in 0 to 15, and the values in the gaps take the default, which adds
       the unmasked v. */
    switch (v & 15) {
    case 2: acc += 3; break;
    case 3: acc ^= 0x55; break;
    case 5: acc <<= 1; break;
    case 8: acc -= 17; break;
    case 9: acc *= 3; break;
    case 11: acc = ~acc; break;
    case 14: acc += 1000; break;
    default: acc += v; break;
    }
    return acc;
}

NOINLINE float fops(float a, float b) {
    float r = a + b;
    r -= a * b;
    r += b != 0.0f ? a / b : 1.0f;
    r += -a;
    /* The three compares add 3 when a < b, 6 when equal and 0 when a > b. For a = b = 1.5 the
       terms before them come to 0.25, so the result is 6.25. */
    r += a < b ? 1.0f : 0.0f;
    r += a <= b ? 2.0f : 0.0f;
    r += a == b ? 4.0f : 0.0f;
    return r;
}

NOINLINE double dops(double a, double b) {
    double r = a + b;
    r -= a * b;
    r += b != 0.0 ? a / b : 1.0;
    r += a < b ? 1.0 : 0.0;
    r += a <= b ? 2.0 : 0.0;
    r += a == b ? 4.0 : 0.0;
    /* The trip through float drops precision, and 1.0e100, too large for a float, becomes
       infinity. */
    r += (double)(float)a;
    return r;
}

NOINLINE s32 conversions(float f, double d, s32 i) {
    s32 r = (s32)f; /* in range only */
    r += (s32)d;
    r += (s32)((float)i * 0.5f);
    r += (s32)((double)i / 3.0);
    float fa = f < 0 ? -f : f;
    r += (s32)fa;
    return r;
}

/* Loops: many values live at once, a loop entered in its middle, exits by a break, a pointer
   walk, a sort and 64-bit values carried round a loop. */
static u32 lbuf[64];

NOINLINE u32 loop_many(u32 seed) {
    u32 a = seed, b = seed * 3, c = seed ^ 0x55, d = seed + 9, e = seed >> 3, f = ~seed, g = seed * 7;
    u32 h = seed - 1, k = 11, m = 13;
    for (u32 i = 0; i < 40; i++) {
        a += b ^ i;
        b += c;
        c ^= d << 1;
        d += e;
        e ^= f >> 2;
        f += g;
        g ^= h;
        h += a;
        k += a ^ m;
        m ^= k >> 3;
    }
    return a ^ b ^ c ^ d ^ e ^ f ^ g ^ h ^ k ^ m;
}

NOINLINE u32 loop_traffic(u32 seed) {
    for (u32 i = 0; i < 64; i++)
        lbuf[i] = seed + i * 7u;
    u32 sum = 0;
    /* 13 is odd, so the masked index visits all 64 slots once, in scattered order. */
    for (u32 i = 0; i < 64; i++)
        sum += lbuf[(i * 13u) & 63u];
    /* Each element uses its neighbour's updated value, so the rounds can't be reordered. */
    for (u32 i = 1; i < 64; i++)
        lbuf[i] ^= lbuf[i - 1] >> 1;
    return sum ^ lbuf[63];
}

NOINLINE u32 loop_sort(u32 seed) {
    u32 n = 24 + (seed & 7);
    for (u32 i = 0; i < n; i++) {
        seed = seed * 1103515245u + 12345u;
        lbuf[i] = seed >> 7;
    }
    for (u32 i = 1; i < n; i++) {
        u32 v = lbuf[i];
        u32 j = i;
        /* j > 0 must be tested first, or the second test would read in front of the array. */
        while (j > 0 && lbuf[j - 1] > v) {
            lbuf[j] = lbuf[j - 1];
            j--;
        }
        lbuf[j] = v;
    }
    u32 h = 0;
    for (u32 i = 0; i < n; i++)
        h = h * 31 + lbuf[i];
    return h;
}

/* The result is the index of the first word whose low byte equals key, 1000 plus the index of a
   zero word met earlier, or limit. Key 0x100 can't match a byte, so that call ends at a zero word
   or at limit. */
NOINLINE u32 loop_search(u32 key, u32 limit) {
    u32 i = 0;
    for (; i < limit; i++) {
        if ((lbuf[i] & 0xFF) == key)
            break;
        if (lbuf[i] == 0)
            return 1000 + i;
    }
    return i;
}

NOINLINE u32 loop_pointer(u32 n) {
    const u32* p = lbuf;
    const u32* end = lbuf + n;
    u32 s = 0, x = 1;
    /* The body runs before the test, so n must be at least 1; with 0 the pointer would start at
       end and step past it. */
    do {
        s += *p++ ^ x;
        x = x * 5 + 1;
    } while (p != end);
    return s + x;
}

/* Three loops in one function, each busy with values of its own: more values than the host
   registers a function keeps, all carried from one loop to the next. */
NOINLINE u32 loop_phases(u32 seed, u32 n) {
    u32 a = seed, b = seed >> 3, c = seed * 5, d = ~seed;
    for (u32 i = 0; i < n; i++) {
        a += b ^ i;
        b = b * 3 + c;
        c ^= d >> 2;
        d += a;
    }
    u32 e = a ^ 0x1234, f = b + 77, g = c, h = d | 1;
    for (u32 i = n; i != 0; i--) {
        e = e * 7 + f;
        f ^= g << 3;
        g += h;
        h = h * 9 + i;
    }
    u32 p = e + a, q = f ^ b, r = g - c, t = h + d, u = 0;
    /* The extra 3 rounds keep this loop running when n is 0, where the two before it are skipped. */
    for (u32 i = 0; i < n + 3; i++) {
        u += p ^ q;
        p = p * 5 + 1;
        q ^= r >> 1;
        r += t;
        t = t * 3 + i;
    }
    return a ^ b ^ c ^ d ^ e ^ f ^ g ^ h ^ p ^ q ^ r ^ t ^ u;
}

NOINLINE u64 loop_wide(u64 a, u32 n) {
    u64 acc = a;
    for (u32 i = 0; i < n; i++) {
        /* n reaches 77 in run_all, so the mask is needed to keep the count below 64. */
        acc = acc * 3 + (a >> (i & 63));
        a ^= acc << 5;
    }
    return acc ^ a;
}

static u32 as_bits(float f) {
    union {
        float f;
        u32 u;
    } x;
    x.f = f;
    return x.u;
}
static u64 as_bits64(double d) {
    union {
        double d;
        u64 u;
    } x;
    x.d = d;
    return x.u;
}

/* Both bounds lie inside the 32-bit signed range, so a value that passes can be converted to s32.
   A NaN fails both compares. */
static s32 in_range(double v) { return v > -2.0e9 && v < 2.0e9; }

u32 run_all(u32* out) {
    out_ptr = out;
    for (u32 i = 0; i < NINTS; i++) {
        for (u32 j = 0; j < NINTS; j++) {
            put((u32)arith32(ints[i], ints[j]));
            put(shifts((u32)ints[i], ints[j], (u32)ints[j] + i));
            put((u32)divide(ints[i], ints[j]));
            put64((u64)mul_wide(ints[i], ints[j]));
            put((u32)branches(ints[i] % 25, ints[j] % 25));
        }
        put(memory((u32)ints[i]));
        put((u32)sw_dense(ints[i] & 15, ints[i]));
        put((u32)sw_dense((s32)i, (s32)i * 3));
        put(sw_loop(i * 5 + 3));
        put(sw_sparse((u32)ints[i] + i, i));
        put((u32)twice(inc3, ints[i]));
        put((u32)tail(ints[i]));
    }
    for (u32 i = 0; i < NLONGS; i++) {
        for (u32 j = 0; j < NLONGS; j++) {
            put64(arith64(longs[i], longs[j], i * 9 + j));
        }
    }
    for (u32 i = 0; i < NFLOATS; i++) {
        for (u32 j = 0; j < NFLOATS; j++) {
            put(as_bits(fops(floats[i], floats[j])));
            if (in_range(floats[i]) && in_range(doubles[j % NDOUBLES])) {
                put((u32)conversions(floats[i], doubles[j % NDOUBLES], ints[j % NINTS] >> 4));
            }
        }
    }
    for (u32 i = 0; i < NDOUBLES; i++) {
        for (u32 j = 0; j < NDOUBLES; j++) {
            put64(as_bits64(dops(doubles[i], doubles[j])));
        }
    }
    for (s32 n = 0; n < 15; n++) {
        put((u32)fib(n));
    }
    for (u32 i = 0; i < NINTS; i++) {
        put(loop_many((u32)ints[i]));
        put(loop_traffic((u32)ints[i]));
        put(loop_sort((u32)ints[i] + i));
        /* The searches and loop_pointer read what loop_sort left in lbuf, with loop_traffic's
           words beyond the sorted part, so the order of these calls affects the results. */
        put(loop_search((u32)ints[i] & 0xFF, 64));
        put(loop_search(0x100, 1 + i * 5));
        put(loop_pointer(1 + i * 5));
        put64(loop_wide(longs[i % NLONGS], i * 7));
        put(loop_phases((u32)ints[i], i * 3));
    }
    /* The memory the cases wrote. */
    for (u32 i = 0; i < sizeof bytes / 4; i++) {
        put(((u32*)bytes)[i]);
    }
    for (u32 i = 0; i + 4 <= sizeof packed; i += 4) {
        /* The 60 bytes of packed are joined one at a time into 15 words, which records the layout
           without relying on its alignment. */
        put(((u32)((unsigned char*)packed)[i] << 24) | ((u32)((unsigned char*)packed)[i + 1] << 16) |
            ((u32)((unsigned char*)packed)[i + 2] << 8) | ((unsigned char*)packed)[i + 3]);
    }
    return (u32)(out_ptr - out);
}
