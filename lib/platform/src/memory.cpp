#include "platform/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace platform {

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

bool write_code(void* addr, const void* bytes, std::size_t size) {
    if (size == 0) {
        return true;
    }
    const std::uintptr_t page = page_size();
    const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(addr) & ~(page - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(addr) + size + page - 1) & ~(page - 1);
    void* pages = reinterpret_cast<void*>(first);
    if (mprotect(pages, end - first, PROT_READ | PROT_WRITE | PROT_EXEC) != 0) {
        return false;
    }
    std::memcpy(addr, bytes, size);
    __builtin___clear_cache(static_cast<char*>(addr), static_cast<char*>(addr) + size);
    return mprotect(pages, end - first, PROT_READ | PROT_EXEC) == 0;
}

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
    release_address_space(base_, reserved_);
    base_ = nullptr;
    reserved_ = 0;
    committed_ = 0;
}

} // namespace platform
