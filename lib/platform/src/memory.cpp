/*
 * Reserves address space, makes parts of it usable, changes page protections and patches code in
 * place. Reservation ties the first steps to an object: it reserves a range without access, opens
 * the beginning for reading and writing, and unmaps the whole range when reset or destroyed.
 * write_code stands apart and works on pages that are already mapped, giving each its earlier
 * protection back.
 */
#include "platform/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace platform {

// PROT_NONE with MAP_NORESERVE claims only addresses; touching them faults until commit_memory
// opens them.
void* reserve_address_space(std::size_t size) {
    void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

bool commit_memory(void* addr, std::size_t size) { return mprotect(addr, size, PROT_READ | PROT_WRITE) == 0; }

bool release_address_space(void* addr, std::size_t size) {
    if (addr == nullptr) {
        return true;
    }
    return munmap(addr, size) == 0;
}

bool protect_memory(void* addr, std::size_t size, Protection protection) {
    int prot = PROT_NONE;
    switch (protection) {
    case Protection::None: prot = PROT_NONE; break;
    case Protection::Read: prot = PROT_READ; break;
    case Protection::ReadWrite: prot = PROT_READ | PROT_WRITE; break;
    case Protection::ReadExecute: prot = PROT_READ | PROT_EXEC; break;
    case Protection::ReadWriteExecute: prot = PROT_READ | PROT_WRITE | PROT_EXEC; break;
    }
    return mprotect(addr, size, prot) == 0;
}

std::size_t page_size() {
    static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

namespace {

// The protection of the mapping that holds each page, as /proc/self/maps gives it (one reading
// for all); false when a page lies in no mapping or the file cannot be read.
bool protections_of(std::uintptr_t first, std::size_t count, std::uintptr_t page, std::vector<int>& out) {
    // -1 marks a page not found yet. It cannot be mistaken for a protection, since a mapping
    // without any access gives 0.
    out.assign(count, -1);
    std::FILE* maps = std::fopen("/proc/self/maps", "r");
    if (maps == nullptr) {
        return false;
    }
    char line[512];
    while (std::fgets(line, sizeof line, maps) != nullptr) {
        unsigned long low = 0, high = 0;
        char perms[5] = {};
        if (std::sscanf(line, "%lx-%lx %4s", &low, &high, perms) != 3) {
            continue;
        }
        const int protection =
            (perms[0] == 'r' ? PROT_READ : 0) | (perms[1] == 'w' ? PROT_WRITE : 0) | (perms[2] == 'x' ? PROT_EXEC : 0);
        for (std::size_t i = 0; i < count; i++) {
            const std::uintptr_t p = first + i * page;
            if (p >= low && p < high) {
                out[i] = protection;
            }
        }
    }
    std::fclose(maps);
    return std::find(out.begin(), out.end(), -1) == out.end();
}

} // namespace

bool write_code(void* addr, const void* bytes, std::size_t size) {
    if (size == 0) {
        return true;
    }
    // Rounds outwards to whole pages, as mprotect needs: with 4096-byte pages, 4 bytes at 0x1ffe
    // give first 0x1000 and end 0x3000, so two pages change.
    const std::uintptr_t page = page_size();
    const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(addr) & ~(page - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(addr) + size + page - 1) & ~(page - 1);
    // Each page gets its own protection back after the copy.
    std::vector<int> before;
    if (!protections_of(first, (end - first) / page, page, before)) {
        return false;
    }
    void* pages = reinterpret_cast<void*>(first);
    // Execution stays allowed during the copy because other code on these pages may be running.
    if (mprotect(pages, end - first, PROT_READ | PROT_WRITE | PROT_EXEC) != 0) {
        return false;
    }
    std::memcpy(addr, bytes, size);
    // On processors with separate instruction caches, the old instructions could otherwise still
    // run.
    __builtin___clear_cache(static_cast<char*>(addr), static_cast<char*>(addr) + size);
    bool restored = true;
    for (std::size_t i = 0; i < before.size(); i++) {
        // mprotect stands before the && so that the remaining pages are restored even after one
        // has failed.
        restored = mprotect(reinterpret_cast<void*>(first + i * page), page, before[i]) == 0 && restored;
    }
    return restored;
}

// The fields are set only once both steps have succeeded; a commit larger than the reservation is
// refused before anything is mapped.
Reservation::Reservation(std::size_t reserve_size, std::size_t commit_size) {
    if (commit_size > reserve_size) {
        return;
    }
    void* p = reserve_address_space(reserve_size);
    if (p == nullptr) {
        return;
    }
    if (commit_size > 0 && !commit_memory(p, commit_size)) {
        release_address_space(p, reserve_size);
        return;
    }
    base_ = static_cast<std::uint8_t*>(p);
    reserved_ = reserve_size;
    committed_ = commit_size;
}

Reservation::~Reservation() { reset(); }

Reservation::Reservation(Reservation&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)), reserved_(std::exchange(other.reserved_, 0)),
      committed_(std::exchange(other.committed_, 0)) {}

Reservation& Reservation::operator=(Reservation&& other) noexcept {
    if (this != &other) {
        reset();
        base_ = std::exchange(other.base_, nullptr);
        reserved_ = std::exchange(other.reserved_, 0);
        committed_ = std::exchange(other.committed_, 0);
    }
    return *this;
}

void Reservation::reset() {
    // Does nothing for a null base, so resetting a moved-from or already reset object is harmless.
    release_address_space(base_, reserved_);
    base_ = nullptr;
    reserved_ = 0;
    committed_ = 0;
}

} // namespace platform
