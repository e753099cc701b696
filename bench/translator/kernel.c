/* The workload measured natively, under qemu-mips and through the translator, one round at a
   time: integer mixing, an insertion sort, a switch-driven interpreter, 64-bit arithmetic, memory
   traffic over a 16 KiB buffer, calls that are not inlined, and float and double accumulation.
   Freestanding C. */
typedef unsigned int u32;
typedef unsigned long long u64;

#define NOINLINE __attribute__((noinline))

static u32 data[64];
static u32 buffer[4096];

static u32 mix(u32 h, u32 v) {
    h ^= v;
    h *= 0x01000193u;
    return h ^ (h >> 13);
}

static void sort(u32* a, u32 n) {
    for (u32 i = 1; i < n; i++) {
        u32 v = a[i];
        u32 j = i;
        while (j > 0 && a[j - 1] > v) {
            a[j] = a[j - 1];
            j--;
        }
        a[j] = v;
    }
}

static u32 interpret(u32 seed) {
    u32 acc = seed, pc = 0;
    for (u32 steps = 0; steps < 200; steps++) {
        switch ((acc >> 3) % 10) {
        case 0: acc += 17; break;
        case 1: acc ^= acc << 5; break;
        case 2: acc = acc * 3 + 1; break;
        case 3: acc -= pc; break;
        case 4: acc = (acc >> 7) | (acc << 25); break;
        case 5: acc += data[acc & 63]; break;
        case 6: pc += 2; break;
        case 7: acc ^= 0x5A5A5A5A; break;
        case 8: acc = ~acc; break;
        default: acc += steps; break;
        }
        pc++;
    }
    return acc + pc;
}

static u32 floats(u32 seed) {
    float x = (float)(seed & 1023) * 0.001f;
    double y = 1.0;
    for (int i = 0; i < 100; i++) {
        x = x * 0.999f + 0.5f;
        y = y * 1.0001 + (double)x;
    }
    return (u32)(int)x + (u32)(int)(y * 0.001);
}

/* A 64-bit linear congruential walk folded into an accumulator. */
static u32 wide(u32 seed) {
    u64 a = seed | ((u64)seed << 32), acc = 0;
    for (int i = 0; i < 64; i++) {
        a = a * 6364136223846793005ull + 1442695040888963407ull;
        acc += a >> 17;
        acc ^= acc << 7;
    }
    return (u32)acc ^ (u32)(acc >> 32);
}

/* Writes the buffer, then reads it back in a scattered order and copies it forward. */
static u32 traffic(u32 seed) {
    for (u32 i = 0; i < 4096; i++)
        buffer[i] = seed + i * 7u;
    u32 sum = 0;
    for (u32 i = 0; i < 4096; i++)
        sum += buffer[(i * 97u) & 4095u];
    for (u32 i = 1; i < 4096; i++)
        buffer[i] ^= buffer[i - 1] >> 1;
    return sum ^ buffer[4095];
}

static NOINLINE u32 step(u32 a, u32 b, u32 c) { return (a ^ b) + (c << 3) - (b >> 2); }

static u32 calls(u32 seed) {
    u32 acc = seed;
    for (u32 i = 0; i < 256; i++)
        acc = step(acc, i, acc >> 5);
    return acc;
}

u32 bench_kernel(u32 rounds) {
    u32 h = 2166136261u;
    for (u32 r = 0; r < rounds; r++) {
        for (u32 i = 0; i < 64; i++) {
            data[i] = mix(h, i * 2654435761u + r);
            h = mix(h, data[i]);
        }
        sort(data, 64);
        h = mix(h, data[0] ^ data[63]);
        h = mix(h, interpret(h));
        h = mix(h, floats(h));
        h = mix(h, wide(h));
        h = mix(h, traffic(h));
        h = mix(h, calls(h));
    }
    return h;
}
