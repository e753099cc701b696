// Address-space reservation for guest memory and other large blocks.
// Thread: any; the functions hold no state.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Reserves `size` bytes of address space with no access. Returns null on failure.
void* reserve_address_space(std::size_t size);

// Makes [addr, addr + size) readable and writable; the pages read as zero until written.
// `addr` and `size` must be page-aligned and inside one reservation. Returns false on failure.
bool commit_memory(void* addr, std::size_t size);

// Gives back a whole reservation made by reserve_address_space. False when the system refused
// (the range stays mapped); a null address releases nothing and succeeds.
bool release_address_space(void* addr, std::size_t size);

// Page protection, for patching code pages. Returns false on failure.
enum class Protection { None, Read, ReadWrite, ReadExecute, ReadWriteExecute };
bool protect_memory(void* addr, std::size_t size, Protection protection);

std::size_t page_size();

// Writes `size` bytes over code at `addr`: every page those bytes touch (one or two) becomes
// read+write+execute for the copy and gets its own protection back after it, so that a thread
// running other code on those pages never meets a page it cannot execute. False (nothing
// written) when a page's protection cannot be read or changed.
bool write_code(void* addr, const void* bytes, std::size_t size);

// An owning reservation with a committed prefix. Moves, never copies.
class Reservation {
public:
    Reservation() = default;
    // Reserves `reserve_size` bytes and commits the first `commit_size`; check valid().
    Reservation(std::size_t reserve_size, std::size_t commit_size);
    ~Reservation();
    Reservation(Reservation&& other) noexcept;
    Reservation& operator=(Reservation&& other) noexcept;
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;

    bool valid() const { return base_ != nullptr; }
    std::uint8_t* base() const { return base_; }
    std::size_t reserved() const { return reserved_; }
    std::size_t committed() const { return committed_; }
    void reset();

private:
    std::uint8_t* base_ = nullptr;
    std::size_t reserved_ = 0;
    std::size_t committed_ = 0;
};

} // namespace platform
