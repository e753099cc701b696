/* Data with pointers between sections, for the placement check against the linker. */
int table[4] = {1, 2, 3, 4};
int* ptrs[3] = {&table[0], &table[2], 0};
const char* names[2] = {"alpha", "beta"};
static int bss_area[37];
int* bss_ptr = &bss_area[5];
int get(int i) { return table[i] + bss_area[i]; }
int (*get_ptr)(int) = get;
