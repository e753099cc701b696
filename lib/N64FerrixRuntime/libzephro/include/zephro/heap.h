// The guest heap: a constant-time allocator whose whole state (control block and block
// headers) lives inside guest memory, above the mods' code up to the end of the committed
// block. Guest code reaches it through the exports "zephro_alloc" and "zephro_free".
//
// Thread: the running guest thread (one at a time); no lock.
//
// Guest code can overwrite every header. The allocator therefore checks each offset and size
// it reads from guest memory against the region it was given (kept host-side) before it uses
// it, and never reads or writes outside that region; a damaged header makes the request fail
// (allocation) or be ignored (release), with one warning line.
#pragma once

#include "zephro/abi/guest_context.h"

#include <cstdint>
#include <optional>

namespace zephro::heap {

// Control block at the start of the heap region (160 bytes, guest-memory layout).
struct Instance {
    std::uint32_t free_heads[32]; // offset of the first free block per size class, 0 = empty
    std::uint32_t non_empty_mask; // bit k set while list k is not empty
    std::uint32_t unused;
    std::uint32_t capacity;  // bytes available to blocks
    std::uint32_t allocated; // bytes in allocated blocks, headers included
    std::uint32_t peak_allocated;
    std::uint32_t largest_request;
    std::uint64_t failed_requests;
};
static_assert(sizeof(Instance) == 160);

// Block header (every block starts at a multiple of 32 from the heap start; the first at 160).
struct BlockHeader {
    std::uint32_t next;     // next block in memory, 0 = last
    std::uint32_t prev;     // previous block in memory, 0 = first
    std::uint32_t size;     // header included; multiple of 32; 0 once merged away
    std::uint8_t allocated; // 1 allocated, 0 free
    std::uint8_t unused[3];
    std::uint32_t next_free; // free blocks only (allocated: the caller's data starts here)
    std::uint32_t prev_free;
};

inline constexpr std::uint32_t kFirstBlock = sizeof(Instance);
inline constexpr std::uint32_t kMinBlock = 32;
inline constexpr std::uint32_t kHeaderSize = 16;

// Host-side handle: the control block and the trusted size of the region.
struct Heap {
    Instance* instance = nullptr;
    std::uint32_t region_size = 0;
    std::uint32_t capacity = 0;
};

// Creates a heap in [start, start + size). Null start, start not 16-aligned, or size below
// 192 bytes: no heap.
std::optional<Heap> init(void* start, std::uint32_t size);
// A 16-byte aligned block of at least n bytes, or null (n = 0, too large, or no room).
void* allocate(Heap& heap, std::uint32_t n);
// Returns a block; null is ignored, and so is a pointer that is not an allocated block.
void free(Heap& heap, void* p);

} // namespace zephro::heap

namespace zephro {

// Places the runtime's heap at first_free_address (rounded up to 16) up to the end of
// guest memory, and prints where.
void init_heap(std::uint8_t* rdram, std::uint32_t first_free_address);
// The runtime heap (guest memory base is the one the heap was placed in).
void* alloc(std::uint8_t* rdram, std::uint32_t size);
void free(std::uint8_t* rdram, void* p);
// Registers "zephro_alloc" and "zephro_free" as plain exports.
void register_heap_exports();
// The runtime heap's handle, if initialised (diagnostics and tests).
const heap::Heap* current_heap();

} // namespace zephro

extern "C" {
// Guest exports: a0 = size -> v0 = guest address or 0; a0 = guest address (0 is ignored).
void zephro_alloc(std::uint8_t* rdram, GuestContext* ctx);
void zephro_free(std::uint8_t* rdram, GuestContext* ctx);
}
