/* qemu-mips driver of the kernel: runs it ROUNDS times and writes the result word to stdout. */
typedef unsigned int u32;
u32 bench_kernel(u32 rounds);

int main(void) {
    static u32 result;
    result = bench_kernel(ROUNDS);
    register u32 a0 __asm__("$4") = 1;
    register const void* a1 __asm__("$5") = &result;
    register u32 a2 __asm__("$6") = 4;
    register u32 v0 __asm__("$2") = 4004; /* write */
    __asm__ volatile("syscall" : "+r"(v0) : "r"(a0), "r"(a1), "r"(a2) : "memory", "$7");
    return 0;
}
