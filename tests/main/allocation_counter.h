// Counts heap allocations of the process: operator new and SDL's allocator (SDL allocates
// through its own functions, which the counter wraps). Include in exactly one file of a program.
#pragma once

#include <SDL.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace alloccount {

inline std::atomic<long> allocations{0};     // operator new
inline std::atomic<long> sdl_allocations{0}; // SDL_malloc, SDL_calloc, SDL_realloc

inline SDL_malloc_func sdl_malloc = nullptr;
inline SDL_calloc_func sdl_calloc = nullptr;
inline SDL_realloc_func sdl_realloc = nullptr;
inline SDL_free_func sdl_free = nullptr;

// Routes SDL's allocations through the counter. Call before SDL allocates anything.
inline void count_sdl_allocations() {
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    SDL_GetMemoryFunctions(&sdl_malloc, &sdl_calloc, &sdl_realloc, &sdl_free);
    SDL_SetMemoryFunctions(
        [](size_t size) {
            sdl_allocations++;
            return sdl_malloc(size);
        },
        [](size_t n, size_t size) {
            sdl_allocations++;
            return sdl_calloc(n, size);
        },
        [](void* p, size_t size) {
            sdl_allocations++;
            return sdl_realloc(p, size);
        },
        [](void* p) { sdl_free(p); });
}

} // namespace alloccount

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    alloccount::allocations++;
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
