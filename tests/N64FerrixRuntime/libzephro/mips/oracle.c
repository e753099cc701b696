/* Prints, for generated cases, what the console's CPU does for memory accesses in big-endian
 * order, the 64-bit helpers of the C library, float/double register pairs and FPU rounding
 * modes. The host test replays every case on guest memory and compares line by line. */
typedef unsigned int u32;
typedef int s32;
typedef unsigned long long u64;
typedef long long s64;

/* Writes through the raw Linux o32 system call: number 4004 and the result share $2, and the
   arguments go in $4 to $6. The kernel puts its error flag in $7, so that register must be an
   output, and the clobber list names the registers that may not survive the call. */
static long sys_write(int fd, const void* buf, unsigned long n) {
    register long a0 __asm__("$4") = fd;
    register long a1 __asm__("$5") = (long)buf;
    register long a2 __asm__("$6") = (long)n;
    register long v0 __asm__("$2") = 4004;
    register long a3 __asm__("$7");
    __asm__ volatile("syscall"
                     : "+r"(v0), "=r"(a3)
                     : "r"(a0), "r"(a1), "r"(a2)
                     : "memory", "$8", "$9", "$10", "$11", "$12", "$13", "$14", "$15", "$24", "$25", "hi", "lo");
    return v0;
}

/* Shared by all the printing helpers. put_char empties it as soon as it is full, so out_len is
   below 256 whenever a character is stored. */
static char out[256];
static int out_len;
static void flush(void) {
    sys_write(1, out, out_len);
    out_len = 0;
}
static void put_char(char c) {
    out[out_len++] = c;
    if (out_len == sizeof out)
        flush();
}
static void put_str(const char* s) {
    while (*s)
        put_char(*s++);
}
/* Prints a space and then the lowest `digits` hex digits, highest first. Higher bits are dropped,
   so each caller picks a width that fits: put_hex(0xab, 2) gives " ab". */
static void put_hex(u64 v, int digits) {
    static const char hex[] = "0123456789abcdef";
    put_char(' ');
    for (int i = digits - 1; i >= 0; i--)
        put_char(hex[(v >> (i * 4)) & 15]);
}
static void end_line(void) { put_char('\n'); }

/* The state must not be zero: the shifts and xors below would then return zero for ever. The fixed
   start makes every run print the same cases. */
static u64 rng_state = 0x9E3779B97F4A7C15ull;
static u64 next(void) {
    u64 x = rng_state;
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return rng_state = x;
}

/* Eight-byte alignment lets any offset that is a multiple of the width be used for an aligned
   access. The cases fill and print the first 16 bytes. */
static unsigned char buf[32] __attribute__((aligned(8)));

static void dump_buf(void) {
    for (int i = 0; i < 16; i++)
        put_hex(buf[i], 2);
}

/* Each line holds the bytes before the store, the width, offset and value, the bytes after it, and
   then one load of each kind. All inputs are printed, so a replay needs no copy of the generator. */
static void memory_cases(void) {
    for (int c = 0; c < 400; c++) {
        for (int i = 0; i < 16; i++)
            buf[i] = (unsigned char)next();
        int width = 1 << (next() % 4); /* 1, 2, 4, 8 */
        /* Rounds down to a multiple of the width, for example 13 with width 4 becomes 12, so the
           access is aligned and ends within the 16 bytes. */
        int off = (int)(next() % 16) & ~(width - 1);
        u64 value = next();
        put_str("MEM");
        dump_buf();
        put_hex(width, 1);
        put_hex(off, 1);
        put_hex(value, 16);
        /* The volatile casts make the compiler perform each store. Narrow widths keep the low
           bytes of value, and the highest of those lands at the lowest address. */
        switch (width) {
        case 1: *(volatile unsigned char*)(buf + off) = (unsigned char)value; break;
        case 2: *(volatile unsigned short*)(buf + off) = (unsigned short)value; break;
        case 4: *(volatile u32*)(buf + off) = (u32)value; break;
        case 8: *(volatile u64*)(buf + off) = value; break;
        }
        dump_buf();
        /* loads of every width at an offset aligned for each */
        int lo = (int)(next() % 16);
        put_hex(lo, 1);
        /* The star is a dereference, not a product: the byte is loaded signed and widened, so 0x80
           prints as ffffff80. The unsigned load on the next line gives 00000080. */
        put_hex((u32)(s32) * (volatile signed char*)(buf + lo), 8);
        put_hex(*(volatile unsigned char*)(buf + lo), 8);
        put_hex((u32)(s32) * (volatile short*)(buf + (lo & ~1)), 8);
        put_hex(*(volatile unsigned short*)(buf + (lo & ~1)), 8);
        put_hex(*(volatile u32*)(buf + (lo & ~3)), 8);
        put_hex(*(volatile u64*)(buf + (lo & ~7)), 16);
        end_line();
    }
}

static void unaligned_cases(void) {
    for (int c = 0; c < 200; c++) {
        for (int i = 0; i < 16; i++)
            buf[i] = (unsigned char)next();
        /* At most 11, so that even the word touched at off + 1 = 12 stays within the printed
           bytes. */
        int off = (int)(next() % 12);
        u32 rt = (u32)next();
        /* Both copies start as rt because lwl and lwr replace just part of a register. At off % 4
           = 1, lwl fills the upper three bytes from buf[off] onward and keeps the lowest byte of
           rt; lwr fills the lower two and keeps the upper two. */
        u32 l = rt, r = rt;
        put_str("UNA");
        dump_buf();
        put_hex(off, 1);
        put_hex(rt, 8);
        __asm__ volatile("lwl %0, 0(%1)" : "+r"(l) : "r"(buf + off) : "memory");
        __asm__ volatile("lwr %0, 0(%1)" : "+r"(r) : "r"(buf + off) : "memory");
        put_hex(l, 8);
        put_hex(r, 8);
        __asm__ volatile("swl %0, 0(%1)" : : "r"(rt), "r"(buf + off) : "memory");
        dump_buf();
        /* Acts on the bytes swl has already changed, so the last dump shows both stores combined
           and a replay must keep their order. */
        __asm__ volatile("swr %0, 0(%1)" : : "r"(rt), "r"(buf + off + 1) : "memory");
        dump_buf();
        end_line();
    }
}

static u64 pick64(void) {
    /* mix magnitudes so that small divisors, sign changes and full-width values all occur */
    u64 v = next();
    switch (next() % 4) {
    case 0: return v;
    case 1: return v >> (next() % 64);
    case 2: return (u64)(s64)(s32)v;
    default: return (u64) - (s64)(v >> (next() % 64));
    }
}

static void arithmetic_cases(void) {
    for (int c = 0; c < 400; c++) {
        u64 a = pick64(), b = pick64();
        /* Division by zero has no defined result in C, so such a divisor is replaced. */
        if (b == 0)
            b = 3;
        /* The most negative value divided by -1 does not fit in 64 bits, so this pair is avoided
           too. */
        if ((s64)a == (s64)0x8000000000000000ull && (s64)b == -1)
            b = 7;
        put_str("ARI");
        put_hex(a, 16);
        put_hex(b, 16);
        put_hex(a / b, 16);
        put_hex(a % b, 16);
        put_hex((u64)((s64)a / (s64)b), 16);
        put_hex(a * b, 16);
        end_line();
    }
}

static void register_pair_cases(void) {
    static double d[1] __attribute__((aligned(8)));
    for (int c = 0; c < 50; c++) {
        u64 bits = next();
        *(volatile u64*)d = bits;
        u32 even, odd;
        /* With 32-bit float registers a double fills an even/odd pair, low word in the even one:
           0x1111111122222222 gives $f0 = 22222222 and $f1 = 11111111. */
        __asm__ volatile("ldc1 $f0, 0(%2)\n\tmfc1 %0, $f0\n\tmfc1 %1, $f1"
                         : "=r"(even), "=r"(odd)
                         : "r"(d)
                         : "$f0", "$f1", "memory");
        put_str("FPR");
        put_hex(bits, 16);
        put_hex(even, 8);
        put_hex(odd, 8);
        /* and back: two singles written as words, stored as one double */
        u32 w0 = (u32)next(), w1 = (u32)next();
        __asm__ volatile("mtc1 %0, $f2\n\tmtc1 %1, $f3\n\tsdc1 $f2, 0(%2)" : : "r"(w0), "r"(w1), "r"(d) : "$f2", "$f3", "memory");
        put_hex(w0, 8);
        put_hex(w1, 8);
        put_hex(*(volatile u64*)d, 16);
        end_line();
    }
}

static void rounding_cases(void) {
    for (u32 rm = 0; rm < 4; rm++) {
        u32 readback;
        /* The low two bits of control register 31 choose the rounding: 0 nearest with ties to
           even, 1 toward zero, 2 up, 3 down. So 2.5 converts to 2, 2, 3 and 2. The value read back
           shows which mode was really in force. */
        __asm__ volatile("ctc1 %1, $31\n\tnop\n\tcfc1 %0, $31" : "=r"(readback) : "r"(rm));
        for (int c = 0; c < 60; c++) {
            /* halves, near-halves and random magnitudes, both signs */
            s32 whole = (s32)(next() % 2001) - 1000;
            float f;
            double dd;
            /* All these sums and quotients are exact in their type, so the active mode cannot
               alter the inputs, just the conversions below. */
            switch (c % 3) {
            case 0:
                f = (float)whole + 0.5f;
                dd = (double)whole + 0.5;
                break;
            case 1:
                f = (float)whole + 0.25f;
                dd = (double)whole - 0.75;
                break;
            default:
                f = (float)(s32)(next() & 0xFFFFF) / 1024.0f - 512.0f;
                dd = (double)(s64)(next() & 0xFFFFFFFFull) / 65536.0 - 32768.0;
                break;
            }
            s32 ws, wd;
            float fin = f;
            double din = dd;
            /* cvt.w follows the current rounding mode, whereas a C cast to int truncates whatever
               the mode is. */
            __asm__ volatile("cvt.w.s $f4, %2\n\tmfc1 %0, $f4\n\tcvt.w.d $f6, %3\n\tmfc1 %1, $f6"
                             : "=r"(ws), "=r"(wd)
                             : "f"(fin), "f"(din)
                             : "$f4", "$f6");
            union {
                float f;
                u32 u;
            } fu = {fin};
            union {
                double d;
                u64 u;
            } du = {din};
            put_str("RND");
            put_hex(rm, 1);
            put_hex(readback & 3, 1);
            put_hex(fu.u, 8);
            put_hex((u32)ws, 8);
            put_hex(du.u, 16);
            put_hex((u32)wd, 8);
            end_line();
        }
    }
    /* Puts rounding to nearest back before any later code runs. */
    __asm__ volatile("ctc1 $0, $31");
}

/* The groups draw from one generator, so reordering them or adding a draw changes every later
   case. END marks complete output, and the final flush writes what is still buffered. */
int main(void) {
    memory_cases();
    unaligned_cases();
    arithmetic_cases();
    register_pair_cases();
    rounding_cases();
    put_str("END\n");
    flush();
    return 0;
}
