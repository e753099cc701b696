/* qemu-mips driver of the differential cases: runs them and writes the result words to stdout. */
typedef unsigned int u32;
u32 run_all(u32* out);

static u32 results[16384];

static void write_all(const void* data, u32 size) {
    register u32 a0 __asm__("$4") = 1;
    register const void* a1 __asm__("$5") = data;
    register u32 a2 __asm__("$6") = size;
    register u32 v0 __asm__("$2") = 4004; /* write */
    __asm__ volatile("syscall" : "+r"(v0) : "r"(a0), "r"(a1), "r"(a2) : "memory", "$7");
}

int main(void) {
    u32 n = run_all(results);
    write_all(results, n * 4);
    return 0;
}
