/*
 * Runs a heap inside guest memory, with block headers and free lists stored in the region itself
 * as offsets from its start. Allocation takes a block from a power-of-two size class and splits
 * off the rest; freeing merges a block with its free neighbours and pushes the result back. Since
 * the guest can overwrite the headers, offsets and sizes read from them are checked before use,
 * and damage leads to a refusal or a dropped link. One runtime heap sits behind the exported
 * calls, and allocation returns null until init_heap has set it up.
 */
#include "zephro/heap.h"

#include "platform/log.h"
#include "zephro/abi/guest_memory.h"
#include "zephro/overlays.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace zephro::heap {

namespace log = platform::log;

namespace {

std::uint8_t* region(const Heap& heap) { return reinterpret_cast<std::uint8_t*>(heap.instance); }

// Whether a block of at least the minimum size can start at this offset.
bool offset_ok(const Heap& heap, std::uint32_t offset) {
    // Offset 0 holds the Instance, never a block, which lets 0 serve as the null link. The first
    // test also keeps the subtraction after it from wrapping.
    return offset >= kFirstBlock && (offset - kFirstBlock) % kMinBlock == 0 && offset <= heap.region_size - kMinBlock;
}

bool size_ok(const Heap& heap, std::uint32_t offset, std::uint32_t size) {
    // Expects an offset that already passed offset_ok; otherwise region_size - offset could wrap
    // and let an oversized block through.
    return size >= kMinBlock && size % kMinBlock == 0 && size <= heap.region_size - offset;
}

BlockHeader* header(const Heap& heap, std::uint32_t offset) { return reinterpret_cast<BlockHeader*>(region(heap) + offset); }

// Class c holds sizes from 2^(c+5) up to but not including 2^(c+6): 256 has bit width 9 and lands
// in class 3, as does 480. Size 0 wraps to a huge number, which unlink catches with its cls >= 32
// test.
unsigned size_class(std::uint32_t size) { return static_cast<unsigned>(std::bit_width(size) - 1) - 5; }

void report_damage(std::uint32_t offset) {
    log::printf(log::Category::Runtime, log::Level::Warning,
                "[WARN] zephro heap: damaged block header at heap offset 0x%08X; request refused\n", offset);
}

// Unlinks a free block from its class list. False when a link read from guest memory is bad.
bool unlink(Heap& heap, std::uint32_t offset) {
    Instance* inst = heap.instance;
    BlockHeader* block = header(heap, offset);
    // The class is worked out from the current size, so a block must be unlinked before its size
    // changes, or the wrong list head would be updated.
    unsigned cls = size_class(block->size);
    std::uint32_t next = block->next_free;
    std::uint32_t prev = block->prev_free;
    if ((next != 0 && !offset_ok(heap, next)) || (prev != 0 && !offset_ok(heap, prev)) || cls >= 32) {
        report_damage(offset);
        return false;
    }
    if (prev != 0) {
        header(heap, prev)->next_free = next;
    } else {
        // Without a previous link the block is the head of its list.
        inst->free_heads[cls] = next;
    }
    if (next != 0) {
        header(heap, next)->prev_free = prev;
    }
    // The mask bit has to follow the list head, because allocate picks a list from the mask alone.
    if (inst->free_heads[cls] == 0) {
        inst->non_empty_mask &= ~(1u << cls);
    }
    return true;
}

void push(Heap& heap, std::uint32_t offset) {
    Instance* inst = heap.instance;
    BlockHeader* block = header(heap, offset);
    // The size must be final by now: it decides which list the block joins, and unlink derives the
    // same class from it later.
    unsigned cls = size_class(block->size);
    std::uint32_t head = inst->free_heads[cls];
    if (head != 0 && !offset_ok(heap, head)) {
        report_damage(head);
        head = 0; // drop the damaged list rather than follow it
    }
    block->next_free = head;
    block->prev_free = 0;
    if (head != 0) {
        header(heap, head)->prev_free = offset;
    }
    inst->free_heads[cls] = offset;
    inst->non_empty_mask |= 1u << cls;
}

bool free_neighbour(const Heap& heap, std::uint32_t offset) {
    if (offset == 0 || !offset_ok(heap, offset)) {
        return false;
    }
    const BlockHeader* n = header(heap, offset);
    return n->allocated == 0 && size_ok(heap, offset, n->size);
}

} // namespace

std::optional<Heap> init(void* start, std::uint32_t size) {
    // The region must have room for the Instance and at least one minimum block, so the
    // subtraction below cannot wrap.
    if (start == nullptr || reinterpret_cast<std::uintptr_t>(start) % 16 != 0 || size < kFirstBlock + kMinBlock) {
        return std::nullopt;
    }
    Heap heap;
    heap.instance = static_cast<Instance*>(start);
    // The cap of 2^31 lets allocate round any request that fits up to a power of two within 32
    // bits.
    std::uint32_t available = std::min<std::uint32_t>(size - kFirstBlock, 0x80000000u);
    // Rounding down to whole minimum blocks keeps every split and merge on the grid that offset_ok
    // and size_ok test.
    heap.capacity = available & ~(kMinBlock - 1);
    heap.region_size = kFirstBlock + heap.capacity;

    Instance* inst = heap.instance;
    std::memset(inst, 0, sizeof(Instance));
    inst->capacity = heap.capacity;

    BlockHeader* first = header(heap, kFirstBlock);
    std::memset(first, 0, sizeof(BlockHeader));
    first->size = heap.capacity;
    // The heap starts as a single free block that spans the whole capacity.
    push(heap, kFirstBlock);
    return heap;
}

void* allocate(Heap& heap, std::uint32_t n) {
    if (n == 0 || heap.instance == nullptr) {
        return nullptr;
    }
    Instance* inst = heap.instance;
    // Recorded before the size checks, so requests that fail count too.
    inst->largest_request = std::max(inst->largest_request, n);
    auto fail = [inst]() -> void* {
        inst->failed_requests++;
        return nullptr;
    };
    // Compared this way round so that n + kHeaderSize below cannot wrap for a huge n.
    if (n > heap.capacity - kHeaderSize) {
        return fail();
    }
    // Rounding to a power of two puts the request at the lower bound of its class, so an intact
    // block in that class or a higher one is large enough and no list has to be searched.
    std::uint32_t block_size = std::bit_ceil(std::max(n + kHeaderSize, kMinBlock));
    unsigned cls = size_class(block_size);
    // Drops the classes that are too small. With mask 0b1010 and class 2, 0b1000 remains, and the
    // lowest set bit picks list 3.
    std::uint32_t candidates = inst->non_empty_mask & (~0u << cls);
    if (candidates == 0) {
        return fail();
    }
    unsigned list = static_cast<unsigned>(std::countr_zero(candidates));
    std::uint32_t offset = inst->free_heads[list];
    // The head and its header come from guest memory, so offset, size and state are checked before
    // the block is handed out.
    if (!offset_ok(heap, offset) || !size_ok(heap, offset, header(heap, offset)->size) ||
        header(heap, offset)->size < block_size || header(heap, offset)->allocated != 0) {
        report_damage(offset);
        return fail();
    }
    if (!unlink(heap, offset)) {
        return fail();
    }
    BlockHeader* block = header(heap, offset);
    std::uint32_t rest = block->size - block_size;
    if (rest >= kMinBlock) {
        std::uint32_t split = offset + block_size;
        BlockHeader* tail = header(heap, split);
        // The rest goes between the block and its old successor in address order; a damaged
        // successor link becomes 0 instead of being followed.
        std::uint32_t old_next = block->next;
        tail->next = offset_ok(heap, old_next) ? old_next : 0;
        tail->prev = offset;
        tail->size = rest;
        tail->allocated = 0;
        if (tail->next != 0) {
            header(heap, tail->next)->prev = split;
        }
        block->next = split;
        block->size = block_size;
        push(heap, split);
    }
    block->allocated = 1;
    // Counts whole blocks, header and rounding included, not the bytes requested.
    inst->allocated += block->size;
    inst->peak_allocated = std::max(inst->peak_allocated, inst->allocated);
    return region(heap) + offset + kHeaderSize;
}

void free(Heap& heap, void* p) {
    if (p == nullptr || heap.instance == nullptr) {
        return;
    }
    std::uint8_t* base = region(heap);
    std::uint8_t* data = static_cast<std::uint8_t*>(p);
    // Rejects foreign pointers before the subtraction below, which would otherwise give a
    // meaningless offset.
    if (data < base + kFirstBlock + kHeaderSize || data >= base + heap.region_size) {
        log::printf(log::Category::Runtime, log::Level::Warning,
                    "[WARN] zephro heap: free of a pointer outside the heap ignored\n");
        return;
    }
    std::uint32_t offset = static_cast<std::uint32_t>(data - base) - kHeaderSize;
    BlockHeader* block = offset_ok(heap, offset) ? header(heap, offset) : nullptr;
    // A second free of the same pointer stops here, since the first one cleared the allocated
    // mark.
    if (block == nullptr || block->allocated != 1 || !size_ok(heap, offset, block->size)) {
        log::printf(log::Category::Runtime, log::Level::Warning,
                    "[WARN] zephro heap: free of heap offset 0x%08X ignored (not an allocated block)\n", offset);
        return;
    }
    Instance* inst = heap.instance;
    block->allocated = 0;
    // Clamped so that a damaged size or counter cannot wrap the total below zero.
    inst->allocated -= std::min(inst->allocated, block->size);

    std::uint32_t result = offset;
    std::uint32_t prev = block->prev;
    std::uint32_t next = block->next;
    // A neighbour is merged only if it is free and its own link points back here, so one stale
    // link cannot join unrelated blocks.
    bool prev_free = free_neighbour(heap, prev) && header(heap, prev)->next == offset;
    bool next_free = free_neighbour(heap, next) && header(heap, next)->prev == offset;
    // Neighbours leave their lists while their sizes are still unchanged; one that cannot be
    // unlinked stays a separate block.
    if (prev_free && !unlink(heap, prev)) {
        prev_free = false;
    }
    if (next_free && !unlink(heap, next)) {
        next_free = false;
    }
    // The next block is absorbed first, so the previous one then takes the combined size and the
    // final next link. With sizes 64, 32 and 128, the freed block grows to 160 and the previous
    // one to 224.
    if (next_free) {
        BlockHeader* n = header(heap, next);
        block->size += n->size;
        // Size 0 makes the absorbed header fail size_ok if a stale offset leads back to it.
        n->size = 0;
        block->next = offset_ok(heap, n->next) ? n->next : 0;
        if (block->next != 0) {
            header(heap, block->next)->prev = offset;
        }
    }
    if (prev_free) {
        BlockHeader* pr = header(heap, prev);
        pr->size += block->size;
        block->size = 0;
        pr->next = block->next;
        if (pr->next != 0) {
            header(heap, pr->next)->prev = prev;
        }
        result = prev;
    }
    push(heap, result);
}

} // namespace zephro::heap

namespace zephro {

namespace log = platform::log;

namespace {
std::optional<heap::Heap> runtime_heap;
}

void init_heap(std::uint8_t* rdram, std::uint32_t first_free_address) {
    std::uint32_t aligned = (first_free_address + 15u) & ~15u;
    std::uint32_t offset = aligned - kGuestBaseAddress;
    // An address below the guest base wraps to a large offset and, like one past committed memory,
    // gives size 0 and therefore no heap.
    std::uint32_t size = offset < kGuestMemoryCommit ? static_cast<std::uint32_t>(kGuestMemoryCommit) - offset : 0;
    log::output(log::Category::Runtime, log::Level::Info, "Initializing zephro heap at offset 0x%08X with size 0x%08X\n", offset,
                size);
    runtime_heap = size != 0 ? heap::init(rdram + offset, size) : std::nullopt;
}

void* alloc(std::uint8_t*, std::uint32_t size) { return runtime_heap ? heap::allocate(*runtime_heap, size) : nullptr; }

void free(std::uint8_t*, void* p) {
    if (runtime_heap) {
        heap::free(*runtime_heap, p);
    }
}

const heap::Heap* current_heap() { return runtime_heap ? &*runtime_heap : nullptr; }

void register_heap_exports() {
    overlays::register_base_export("zephro_alloc", zephro_alloc);
    overlays::register_base_export("zephro_free", zephro_free);
}

} // namespace zephro

extern "C" void zephro_alloc(std::uint8_t* rdram, GuestContext* ctx) {
    void* p = zephro::alloc(rdram, static_cast<std::uint32_t>(ctx->r4));
    // The guest address is sign-extended, the form in which a 64-bit register holds a 32-bit
    // result; null becomes 0.
    ctx->r2 = p == nullptr
                  ? 0
                  : static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int32_t>(zephro::guest_address_of(rdram, p))));
}

extern "C" void zephro_free(std::uint8_t* rdram, GuestContext* ctx) {
    std::uint32_t address = static_cast<std::uint32_t>(ctx->r4);
    // The address is validated before it becomes a host pointer; heap::free then decides whether
    // it is an allocated block.
    if (address == 0 || !zephro::guest_range_valid(address, 1)) {
        return;
    }
    zephro::free(rdram, zephro::guest_ptr(rdram, address));
}
