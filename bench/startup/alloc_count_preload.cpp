// An allocation and present hook for a whole process, loaded with LD_PRELOAD by the start-up
// benchmark: it counts every call of malloc, calloc, realloc, the aligned allocators and
// operator new, and which of them came from the program's own executable (our code and what is
// linked into it statically) and which from elsewhere (the graphics driver, X11, SDL, the C++
// library). It also counts the images the driver's window-system code puts into a window (the
// software driver presents with PutImage requests, a tall image in several; the first of an
// image starts at row 0) and the Present requests of a hardware driver. And it notes the id of
// every thread whose start routine lies in the Vulkan driver's library (pthread_create is
// wrapped), so that the benchmark can tell the driver's threads from the program's.
//
// The counts live in a file named by ALLOC_COUNT_FILE (created by the benchmark, at least one
// page, zeroed), mapped shared: the benchmark reads them while the program runs. Without the
// variable nothing is counted. The real allocators are found with dlsym(RTLD_NEXT); the
// lookup's own allocations (dlsym may call calloc) come from a small static arena.
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include <pthread.h>
#include <sys/syscall.h>

#include "alloc_counts.h"

namespace {

using MallocFn = void* (*)(std::size_t);
using CallocFn = void* (*)(std::size_t, std::size_t);
using ReallocFn = void* (*)(void*, std::size_t);
using MemalignFn = void* (*)(std::size_t, std::size_t);
using PosixMemalignFn = int (*)(void**, std::size_t, std::size_t);

MallocFn realMalloc = nullptr;
CallocFn realCalloc = nullptr;
ReallocFn realRealloc = nullptr;
MemalignFn realMemalign = nullptr;
MemalignFn realAlignedAlloc = nullptr;
PosixMemalignFn realPosixMemalign = nullptr;
void (*realFree)(void*) = nullptr;

AllocCounts* counts = nullptr;
std::uintptr_t programStart = 0, programEnd = 0;

// calloc's answers while dlsym looks the real functions up.
alignas(16) unsigned char arena[8192];
std::size_t arenaUsed = 0;
bool resolving = false;

bool inArena(const void* p) { return p >= arena && p < arena + sizeof(arena); }

void resolve() {
    if (realMalloc != nullptr || resolving) {
        return;
    }
    resolving = true;
    realMalloc = reinterpret_cast<MallocFn>(dlsym(RTLD_NEXT, "malloc"));
    realCalloc = reinterpret_cast<CallocFn>(dlsym(RTLD_NEXT, "calloc"));
    realRealloc = reinterpret_cast<ReallocFn>(dlsym(RTLD_NEXT, "realloc"));
    realMemalign = reinterpret_cast<MemalignFn>(dlsym(RTLD_NEXT, "memalign"));
    realAlignedAlloc = reinterpret_cast<MemalignFn>(dlsym(RTLD_NEXT, "aligned_alloc"));
    realPosixMemalign = reinterpret_cast<PosixMemalignFn>(dlsym(RTLD_NEXT, "posix_memalign"));
    realFree = reinterpret_cast<void (*)(void*)>(dlsym(RTLD_NEXT, "free"));
    resolving = false;
}

void count(const void* caller) {
    if (counts == nullptr) {
        return;
    }
    const auto at = reinterpret_cast<std::uintptr_t>(caller);
    if (at >= programStart && at < programEnd) {
        counts->program.fetch_add(1, std::memory_order_relaxed);
    } else {
        counts->elsewhere.fetch_add(1, std::memory_order_relaxed);
    }
}

// The executable's mapped range: the first object dl_iterate_phdr reports.
void findProgram() {
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void*) {
            for (int i = 0; i < info->dlpi_phnum; i++) {
                const ElfW(Phdr)& h = info->dlpi_phdr[i];
                if (h.p_type != PT_LOAD) {
                    continue;
                }
                const std::uintptr_t start = info->dlpi_addr + h.p_vaddr;
                const std::uintptr_t end = start + h.p_memsz;
                if (programStart == 0 || start < programStart) {
                    programStart = start;
                }
                programEnd = end > programEnd ? end : programEnd;
            }
            return 1;
        },
        nullptr);
}

[[gnu::constructor]] void start() {
    resolve();
    const char* path = std::getenv("ALLOC_COUNT_FILE");
    if (path == nullptr) {
        return;
    }
    const int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    void* map = mmap(nullptr, sizeof(AllocCounts), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (map == MAP_FAILED) {
        return;
    }
    findProgram();
    counts = static_cast<AllocCounts*>(map);
}

void* allocate(std::size_t size, const void* caller) {
    resolve();
    count(caller);
    return realMalloc(size);
}

// True when `code` lies in a Vulkan driver's library ("libvulkan_<name>.so..."; the loader,
// "libvulkan.so.1", starts no threads).
bool inDriver(const void* code) {
    Dl_info info{};
    if (dladdr(code, &info) == 0 || info.dli_fname == nullptr) {
        return false;
    }
    const char* slash = std::strrchr(info.dli_fname, '/');
    return std::strncmp(slash != nullptr ? slash + 1 : info.dli_fname, "libvulkan_", 10) == 0;
}

struct DriverStart {
    void* (*routine)(void*);
    void* arg;
};

// A driver thread's first code: notes its id, then runs the driver's routine.
void* startDriverThread(void* p) {
    const DriverStart start = *static_cast<DriverStart*>(p);
    realFree(p);
    const std::uint32_t slot = counts->driverThreadCount.fetch_add(1, std::memory_order_relaxed);
    if (slot < kMaxDriverThreads) {
        counts->driverThreads[slot].store(static_cast<std::int32_t>(syscall(SYS_gettid)), std::memory_order_relaxed);
    }
    return start.routine(start.arg);
}

} // namespace

extern "C" {

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*routine)(void*), void* arg) noexcept {
    using Fn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "pthread_create"));
    resolve();
    if (counts == nullptr || !inDriver(reinterpret_cast<const void*>(routine))) {
        return real(thread, attr, routine, arg);
    }
    auto* start = static_cast<DriverStart*>(realMalloc(sizeof(DriverStart)));
    if (start == nullptr) {
        return real(thread, attr, routine, arg);
    }
    *start = {routine, arg};
    const int result = real(thread, attr, startDriverThread, start);
    if (result != 0) {
        realFree(start);
    }
    return result;
}

void* malloc(std::size_t size) { return allocate(size, __builtin_return_address(0)); }

void* calloc(std::size_t n, std::size_t size) {
    if (realCalloc == nullptr) {
        if (resolving) {
            const std::size_t bytes = (n * size + 15) / 16 * 16;
            if (arenaUsed + bytes > sizeof(arena)) {
                return nullptr;
            }
            void* p = arena + arenaUsed;
            arenaUsed += bytes;
            return p; // static storage: already zero
        }
        resolve();
    }
    count(__builtin_return_address(0));
    return realCalloc(n, size);
}

void* realloc(void* p, std::size_t size) {
    resolve();
    count(__builtin_return_address(0));
    if (inArena(p)) {
        void* moved = realMalloc(size);
        if (moved != nullptr) {
            std::memcpy(moved, p, size < sizeof(arena) ? size : sizeof(arena));
        }
        return moved;
    }
    return realRealloc(p, size);
}

void free(void* p) {
    if (p == nullptr || inArena(p)) {
        return;
    }
    resolve();
    if (realFree != nullptr) {
        realFree(p); // null only while dlsym runs: what it frees then is left
    }
}

void* memalign(std::size_t alignment, std::size_t size) {
    resolve();
    count(__builtin_return_address(0));
    return realMemalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
    resolve();
    count(__builtin_return_address(0));
    return realAlignedAlloc(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    resolve();
    count(__builtin_return_address(0));
    return realPosixMemalign(out, alignment, size);
}

xcb_void_cookie_t xcb_put_image(xcb_connection_t* c, std::uint8_t format, xcb_drawable_t drawable, xcb_gcontext_t gc,
                                std::uint16_t width, std::uint16_t height, std::int16_t x, std::int16_t y, std::uint8_t leftPad,
                                std::uint8_t depth, std::uint32_t length, const std::uint8_t* data) {
    using Fn =
        xcb_void_cookie_t (*)(xcb_connection_t*, std::uint8_t, xcb_drawable_t, xcb_gcontext_t, std::uint16_t, std::uint16_t,
                              std::int16_t, std::int16_t, std::uint8_t, std::uint8_t, std::uint32_t, const std::uint8_t*);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "xcb_put_image"));
    if (counts != nullptr && y == 0) {
        counts->presents.fetch_add(1, std::memory_order_relaxed);
    }
    return real(c, format, drawable, gc, width, height, x, y, leftPad, depth, length, data);
}

} // extern "C"

// operator new is counted where it is called (its caller, not the C++ library's call of
// malloc); the memory still comes from malloc, as the library's own operator new does it.
void* operator new(std::size_t size) {
    resolve();
    count(__builtin_return_address(0));
    if (void* p = realMalloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    resolve();
    count(__builtin_return_address(0));
    if (void* p = realMalloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    resolve();
    count(__builtin_return_address(0));
    return realMalloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    resolve();
    count(__builtin_return_address(0));
    return realMalloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, std::size_t) noexcept { free(p); }
void operator delete[](void* p, std::size_t) noexcept { free(p); }
