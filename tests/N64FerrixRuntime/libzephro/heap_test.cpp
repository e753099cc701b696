// The guest heap: sizes, splitting and merging, exhaustion, damaged headers, exports.
#include "zephro/abi/guest_memory.h"
#include "zephro/heap.h"
#include "zephro/overlays.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <vector>

namespace {

using namespace zephro;
using namespace zephro::heap;

// A heap region with guard bytes on both sides, to catch any write outside it.
struct Region {
    // A multiple of 16, so start() keeps the 16-byte alignment that init demands, as long as the
    // vector's own storage has it.
    static constexpr std::size_t kGuard = 4096;
    std::vector<std::uint8_t> bytes;
    std::uint32_t size;

    // The whole buffer is first filled with 0xCD and then the middle is zeroed, so the heap sees
    // cleared memory while both guards hold a known pattern. A Region must outlive the heap made
    // in it, because the control block and all headers live in these bytes.
    explicit Region(std::uint32_t region_size) : bytes(region_size + 2 * kGuard, 0xCD), size(region_size) {
        std::fill(bytes.begin() + kGuard, bytes.begin() + kGuard + region_size, 0);
    }
    std::uint8_t* start() { return bytes.data() + kGuard; }
    // Compares both guards byte by byte with the fill pattern. A stray write goes unnoticed if it
    // happens to store 0xCD.
    bool guards_intact() const {
        auto untouched = [](auto first, auto last) { return std::all_of(first, last, [](std::uint8_t b) { return b == 0xCD; }); };
        return untouched(bytes.begin(), bytes.begin() + kGuard) && untouched(bytes.end() - kGuard, bytes.end());
    }
};

// Steps back from the data pointer to the header in front of it, so p must come straight from
// allocate; null or an inner pointer would read the wrong bytes.
std::uint32_t block_size_of(void* p) { return reinterpret_cast<BlockHeader*>(static_cast<std::uint8_t*>(p) - kHeaderSize)->size; }

// Walks the 32 free lists through the stored links. Links are byte offsets from the control block,
// not pointers, and offset 0 ends a list, which works because the control block itself sits there.
// Nothing bounds the walk, so call it on undamaged heaps.
std::uint32_t free_block_count(const Heap& heap) {
    std::uint32_t count = 0;
    for (std::uint32_t list = 0; list < 32; list++) {
        for (std::uint32_t off = heap.instance->free_heads[list]; off != 0;) {
            count++;
            off = reinterpret_cast<BlockHeader*>(reinterpret_cast<std::uint8_t*>(heap.instance) + off)->next_free;
        }
    }
    return count;
}

TEST(GuestHeap, InitRefusesBadRegions) {
    Region r(4096);
    EXPECT_FALSE(init(nullptr, 4096));
    EXPECT_FALSE(init(r.start() + 8, 4000)); // not 16-aligned
    // The smallest region is the control block plus one minimal block: 160 + 32 = 192 bytes, so
    // 191 is one byte short.
    EXPECT_FALSE(init(r.start(), 191));
    EXPECT_TRUE(init(r.start(), 192));
}

TEST(GuestHeap, RequestSizesMapToPowerOfTwoBlocks) {
    struct Row {
        // A block holds the request plus a 16-byte header, rounded up to a power of two and at
        // least 32. So 48 + 16 = 64 fits exactly, while 49 + 16 = 65 goes up to 128. The rows sit
        // on both sides of such steps.
        std::uint32_t request, block;
    } rows[] = {{1, 32}, {16, 32}, {17, 64}, {48, 64}, {49, 128}, {1000, 1024}, {4080, 4096}, {4081, 8192}};
    for (const Row& row : rows) {
        Region r(1 << 16);
        auto heap = init(r.start(), r.size);
        ASSERT_TRUE(heap);
        void* p = allocate(*heap, row.request);
        ASSERT_NE(p, nullptr) << row.request;
        EXPECT_EQ(block_size_of(p), row.block) << row.request;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u);
        // The counter takes whole blocks, header and rounding included, not the bytes asked for.
        EXPECT_EQ(heap->instance->allocated, row.block);
    }
}

TEST(GuestHeap, ZeroAndOversizedRequests) {
    Region r(1 << 16);
    auto heap = init(r.start(), r.size);
    EXPECT_EQ(allocate(*heap, 0), nullptr);
    // A zero request returns null but is not counted as a failure, nor does it touch the largest
    // request seen.
    EXPECT_EQ(heap->instance->failed_requests, 0u);
    EXPECT_EQ(heap->instance->largest_request, 0u);

    // With the 16-byte header this needs capacity + 1 bytes, one more than the heap has. The
    // failure is counted, and the size is recorded as the caller gave it, without the header.
    std::uint32_t too_big = heap->capacity - 15;
    EXPECT_EQ(allocate(*heap, too_big), nullptr);
    EXPECT_EQ(heap->instance->failed_requests, 1u);
    EXPECT_EQ(heap->instance->largest_request, too_big);
}

TEST(GuestHeap, FirstRequestSplitsAndFreeMergesBackToOneBlock) {
    Region r(1 << 16);
    auto heap = init(r.start(), r.size);
    void* p = allocate(*heap, 100);
    EXPECT_EQ(free_block_count(*heap), 1u); // the rest of the heap is one free block
    // Qualified because the C library's free is also visible here.
    heap::free(*heap, p);
    EXPECT_EQ(free_block_count(*heap), 1u);
    auto* first = reinterpret_cast<BlockHeader*>(r.start() + kFirstBlock);
    EXPECT_EQ(first->size, heap->capacity);
    EXPECT_EQ(heap->instance->allocated, 0u);
    // 100 + 16 = 116 rounds up to 128. The peak keeps that value although the current count is
    // back at zero.
    EXPECT_EQ(heap->instance->peak_allocated, 128u);
}

TEST(GuestHeap, FreeingFirstThirdThenSecondMergesAllThree) {
    Region r(1 << 16);
    auto heap = init(r.start(), r.size);
    void* a = allocate(*heap, 40);
    void* b = allocate(*heap, 40);
    void* c = allocate(*heap, 40);
    void* guard = allocate(*heap, 40); // keeps c's right neighbour allocated
    // Neither a nor c can merge yet: a has only b beside it, and c lies between b and guard, both
    // still in use. Freeing b last makes one call join with both neighbours.
    heap::free(*heap, a);
    heap::free(*heap, c);
    heap::free(*heap, b);
    // The merged block starts at a's old header, the lowest of the three. Each block is 40 + 16 =
    // 56 rounded up to 64, hence 3 * 64.
    auto* merged = reinterpret_cast<BlockHeader*>(static_cast<std::uint8_t*>(a) - kHeaderSize);
    EXPECT_EQ(merged->size, 3 * 64u);
    EXPECT_EQ(merged->allocated, 0);
    // The freed guard block joins the 192 bytes on its left and the unused rest of the heap on its
    // right, leaving one block.
    heap::free(*heap, guard);
    EXPECT_EQ(free_block_count(*heap), 1u);
}

TEST(GuestHeap, RandomisedUseNeverOverlapsAndMergesFully) {
    Region r(1 << 20);
    auto heap = init(r.start(), r.size);
    // The fixed seed makes the generator give the same numbers on every run, so a failure can be
    // repeated.
    std::mt19937 rng(1234);
    std::map<std::uint8_t*, std::uint32_t> live; // data pointer -> requested size
    for (int step = 0; step < 20000; step++) {
        bool do_alloc = live.empty() || (rng() % 100) < 55;
        if (do_alloc) {
            // About one request in eight is drawn from 1 to 20000 bytes and the others from 1 to
            // 300, which mixes large holes with small ones.
            std::uint32_t n = 1 + rng() % ((rng() % 8 == 0) ? 20000 : 300);
            auto* p = static_cast<std::uint8_t*>(allocate(*heap, n));
            // Null is a legal answer when no free block is large enough, so the step is skipped
            // and nothing enters the map.
            if (p == nullptr) {
                continue;
            }
            ASSERT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u);
            ASSERT_GE(p, r.start() + kFirstBlock + kHeaderSize);
            ASSERT_LE(p + n, r.start() + r.size);
            // No overlap with the neighbours in address order.
            auto next = live.lower_bound(p);
            if (next != live.end()) {
                // The next block's header lies just before its data, so this block's bytes must
                // end before that header, not merely before the data. The check on the previous
                // block below mirrors this.
                ASSERT_LE(p + n, next->first - kHeaderSize);
            }
            if (next != live.begin()) {
                auto prev = std::prev(next);
                ASSERT_LE(prev->first + prev->second, p - kHeaderSize);
            }
            std::memset(p, static_cast<int>(step & 0xFF), n); // clobbering the data must not hurt
            live.emplace(p, n);
        } else {
            auto it = live.begin();
            std::advance(it, rng() % live.size());
            heap::free(*heap, it->first);
            live.erase(it);
        }
    }
    for (auto& [p, n] : live) {
        heap::free(*heap, p);
    }
    // With everything freed, a missed merge would leave two or more free blocks, and a lost block
    // would show in the size or the allocated count.
    EXPECT_EQ(free_block_count(*heap), 1u);
    EXPECT_EQ(reinterpret_cast<BlockHeader*>(r.start() + kFirstBlock)->size, heap->capacity);
    EXPECT_EQ(heap->instance->allocated, 0u);
    EXPECT_TRUE(r.guards_intact());
}

TEST(GuestHeap, ExhaustionReturnsNullAndCounts) {
    // 160 bytes of control block leave a capacity of 1024. Each 16-byte request takes a 32-byte
    // block, so exactly 32 succeed and the 33rd ends the loop as the single counted failure.
    Region r(160 + 1024);
    auto heap = init(r.start(), r.size);
    std::vector<void*> blocks;
    while (void* p = allocate(*heap, 16)) {
        blocks.push_back(p);
    }
    EXPECT_EQ(blocks.size(), 1024u / 32);
    EXPECT_EQ(heap->instance->failed_requests, 1u);
    // This is now the sole free block, so the next request of that size must get the same pointer.
    heap::free(*heap, blocks[5]);
    EXPECT_EQ(allocate(*heap, 16), blocks[5]);
}

// Guest code can scribble over every header; nothing it writes may move the allocator
// outside the region.
TEST(GuestHeap, DamagedHeadersNeverReachOutsideTheRegion) {
    // Each row overwrites one 32-bit field. Offsets under 1000 count from a's block header; 1000
    // and up mean the control block after subtracting 1000, so 1000 + 4 * 6 is entry 6 of the free
    // list heads.
    struct Damage {
        const char* name;
        std::uint32_t field_offset; // within the block header, or the control block for > 1000
        std::uint32_t value;
    } damages[] = {
        {"next points far past the end", 0, 0x7FFFFFE0},           {"prev points before the heap", 4, 0xFFFFFFE0},
        {"size claims the whole address space", 8, 0xFFFFFFE0},    {"free link out of range", 16, 0x40000000},
        {"free list head out of range", 1000 + 4 * 6, 0x10000000}, {"capacity inflated", 1000 + 136, 0xFFFFFFFF},
    };
    for (const Damage& d : damages) {
        Region r(1 << 14);
        auto heap = init(r.start(), r.size);
        auto* a = static_cast<std::uint8_t*>(allocate(*heap, 100));
        auto* b = static_cast<std::uint8_t*>(allocate(*heap, 100));
        // Freed before the damage, so that its free-list link is in use when it is overwritten and
        // b then has a free, damaged neighbour on its left.
        heap::free(*heap, a);
        std::uint8_t* target = d.field_offset >= 1000 ? r.start() + (d.field_offset - 1000) : a - kHeaderSize + d.field_offset;
        std::memcpy(target, &d.value, 4);
        // Exercise every path that reads headers.
        heap::free(*heap, b);
        std::vector<void*> got;
        // Sizes run from 1 up to 2911 in a scattered order. A null result is accepted; what
        // matters is that every pointer handed out lies inside the region.
        for (int i = 0; i < 64; i++) {
            if (void* p = allocate(*heap, 1 + (i * 97) % 3000)) {
                auto* q = static_cast<std::uint8_t*>(p);
                EXPECT_GE(q, r.start());
                EXPECT_LT(q, r.start() + r.size) << d.name;
                got.push_back(p);
            }
        }
        for (void* p : got) {
            heap::free(*heap, p);
        }
        // The address falls in the upper guard, still within the vector, so the check itself stays
        // inside memory the test owns.
        heap::free(*heap, r.start() + r.size + 64); // a pointer outside the heap
        heap::free(*heap, a + 8);                   // inside, but not a block start
        EXPECT_TRUE(r.guards_intact()) << d.name;
    }
}

TEST(GuestHeap, DoubleFreeIsIgnored) {
    Region r(1 << 14);
    auto heap = init(r.start(), r.size);
    void* a = allocate(*heap, 64);
    void* b = allocate(*heap, 64);
    heap::free(*heap, a);
    // If this put the block on a free list a second time, the two allocations below could both
    // receive it.
    heap::free(*heap, a);
    void* c = allocate(*heap, 64);
    void* d = allocate(*heap, 64);
    EXPECT_NE(c, d); // the block was not handed out twice
    EXPECT_NE(d, b);
}

TEST(GuestHeap, RuntimeHeapAndGuestExports) {
    // A 512 MiB guest block is not needed: place the heap near the end of a smaller block by
    // pretending the mods ended just below its end.
    const std::uint32_t first_free = 0x80000000u + static_cast<std::uint32_t>(kGuestMemoryCommit) - 4096 - 8;
    // Stands in for the last 8192 bytes of guest memory; the heap takes the upper 4096 of them.
    std::vector<std::uint8_t> tail(8192);
    // rdram such that the heap start lands inside `tail`.
    std::uint8_t* rdram = tail.data() - (kGuestMemoryCommit - 8192);
    testing::internal::CaptureStdout();
    init_heap(rdram, first_free);
    std::string line = testing::internal::GetCapturedStdout();
    // The start is commit size - 4096 - 8 = 0x1FFFEFF8, rounded up to 0x1FFFF000. What is left
    // below 0x20000000 is 0x1000 bytes.
    EXPECT_EQ(line, "Initializing zephro heap at offset 0x1FFFF000 with size 0x00001000\n");
    ASSERT_NE(current_heap(), nullptr);

    GuestContext ctx{};
    ctx.r4 = 64;
    zephro_alloc(rdram, &ctx);
    std::uint32_t address = static_cast<std::uint32_t>(ctx.r2);
    // Guest addresses are sign-extended in 64-bit registers, so 0x9FFFF0A0 would have to come back
    // as 0xFFFFFFFF9FFFF0A0.
    EXPECT_EQ(ctx.r2, static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int32_t>(address))));
    EXPECT_GE(address, 0x9FFFF000u + kFirstBlock);
    EXPECT_EQ(address % 16, 0u);

    ctx.r4 = 1 << 20; // more than the heap holds
    zephro_alloc(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 0u);

    ctx.r4 = 0;
    zephro_free(rdram, &ctx); // nothing happens
    ctx.r4 = address;
    zephro_free(rdram, &ctx);
    // Zero also shows that the refused request and the free of address 0 left the count alone.
    EXPECT_EQ(current_heap()->instance->allocated, 0u);

    register_heap_exports();
    EXPECT_EQ(overlays::get_base_export("zephro_alloc"), &zephro_alloc);
    EXPECT_EQ(overlays::get_base_export("zephro_free"), &zephro_free);
}

} // namespace
