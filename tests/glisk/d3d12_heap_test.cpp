// The Direct3D 12 descriptor-heap allocator: best fit, merging of neighbours, exact free counts,
// against a simple model and under several threads (run it under ThreadSanitizer too).
#include <algorithm>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "glisk/d3d12/render_d3d12_rules.h"

using namespace glisk;

namespace {

using Blocks = std::vector<std::pair<uint32_t, uint32_t>>;

// Tests an allocator that hands out runs of descriptors by offset and takes them back by offset
// and count. The first tests pin exact offsets and free lists for small hand-made cases. The
// random test then repeats each successful allocation and each free on a simple
// flag-per-descriptor model and compares the two. The last test shares one allocator between six
// threads, which mark what they hold in a common array to detect a slot given out twice. Both long
// tests end by freeing everything, which must leave one block covering the heap.
TEST(D3D12DescriptorHeap, BestFitSplitsAndMerges) {
    D3D12DescriptorHeapAllocator heap(65536);
    EXPECT_EQ(heap.allocate(100), 0u);
    EXPECT_EQ(heap.allocate(50), 100u);
    EXPECT_EQ(heap.getFreeSize(), 65536u - 150);
    heap.free(0, 100);
    // The 100-block at 0 fits 80 better than the rest of the heap.
    EXPECT_EQ(heap.allocate(80), 0u);
    // Taking 80 out of the 100-block leaves 20 at offset 80. The blocks come back in offset order,
    // which the comparisons with the model rely on as well.
    EXPECT_EQ(heap.freeBlocks(), (Blocks{{80, 20}, {150, 65536 - 150}}));
    EXPECT_EQ(heap.getFreeSize(), 65536u - 130);

    // Three adjacent allocations: freeing the middle and then the first merges them from 0.
    D3D12DescriptorHeapAllocator three(300);
    EXPECT_EQ(three.allocate(100), 0u);
    EXPECT_EQ(three.allocate(100), 100u);
    EXPECT_EQ(three.allocate(100), 200u);
    EXPECT_EQ(three.freeBlocks(), Blocks{});
    three.free(100, 100);
    three.free(0, 100);
    EXPECT_EQ(three.freeBlocks(), (Blocks{{0, 200}}));
    three.free(200, 100);
    EXPECT_EQ(three.freeBlocks(), (Blocks{{0, 300}}));
    EXPECT_EQ(three.getFreeSize(), 300u);
}

TEST(D3D12DescriptorHeap, RequestsThatCannotBeMet) {
    D3D12DescriptorHeapAllocator heap(100);
    EXPECT_EQ(heap.allocate(101), D3D12InvalidOffset); // above freeSize: fails at once
    EXPECT_EQ(heap.allocate(40), 0u);
    EXPECT_EQ(heap.allocate(20), 40u);
    // 40 + 20 + 40 fills the heap exactly, so the two frees below leave a block of 40 on either
    // side of the 20 still in use, and they cannot merge.
    EXPECT_EQ(heap.allocate(40), 60u);
    heap.free(0, 40);
    heap.free(60, 40);
    // 80 free in total, but no block of 50.
    EXPECT_EQ(heap.getFreeSize(), 80u);
    EXPECT_EQ(heap.allocate(50), D3D12InvalidOffset);
    EXPECT_EQ(heap.getFreeSize(), 80u);
    // Equal sizes: the block freed first is used first.
    EXPECT_EQ(heap.allocate(40), 0u);
    D3D12DescriptorHeapAllocator empty(0);
    EXPECT_EQ(empty.allocate(1), D3D12InvalidOffset);
}

TEST(D3D12DescriptorHeap, HandlesFollowTheIncrement) {
    D3D12DescriptorHeapAllocator heap(16, 32, D3D12_CPU_DESCRIPTOR_HANDLE{0x1000}, D3D12_GPU_DESCRIPTOR_HANDLE{0x800000000ull});
    // A handle is the heap's start plus index times increment, so index 5 lies 5 * 32 = 160 bytes
    // in.
    EXPECT_EQ(heap.getCPUHandleAt(0).ptr, 0x1000u);
    EXPECT_EQ(heap.getCPUHandleAt(5).ptr, 0x1000u + 5 * 32);
    EXPECT_EQ(heap.getGPUHandleAt(15).ptr, 0x800000000ull + 15 * 32);
}

// The model: one flag per descriptor.
struct Model {
    std::vector<bool> used;
    explicit Model(uint32_t size) : used(size, false) {}
    uint32_t freeCount() const { return uint32_t(std::count(used.begin(), used.end(), false)); }
    // The size of the smallest free run that fits count, or UINT32_MAX.
    uint32_t smallestFit(uint32_t count) const {
        uint32_t best = UINT32_MAX;
        for (const auto& [offset, length] : runs()) {
            if (length >= count) best = std::min(best, length);
        }
        return best;
    }
    // Length of the whole free run around offset, found by walking both ways. It must be called
    // before the new allocation is marked as used, because a used slot at offset would stop the
    // forward walk at once.
    uint32_t runAt(uint32_t offset) const {
        uint32_t start = offset, end = offset;
        while (start > 0 && !used[start - 1])
            start--;
        while (end < used.size() && !used[end])
            end++;
        return end - start;
    }
    // Collects the maximal free runs in offset order, the same form as freeBlocks(), so an
    // unmerged pair of neighbours in the heap shows up as a difference.
    Blocks runs() const {
        Blocks r;
        for (uint32_t i = 0; i < used.size();) {
            if (used[i]) {
                i++;
                continue;
            }
            uint32_t j = i;
            while (j < used.size() && !used[j])
                j++;
            r.emplace_back(i, j - i);
            i = j;
        }
        return r;
    }
};

TEST(D3D12DescriptorHeap, RandomRunAgainstAModel) {
    const uint32_t size = 4096;
    D3D12DescriptorHeapAllocator heap(size);
    Model model(size);
    std::mt19937 random(1234);
    std::vector<std::pair<uint32_t, uint32_t>> live;
    uint32_t failures = 0;
    for (int step = 0; step < 20000; step++) {
        const bool allocate = live.empty() || random() % 100 < 55;
        if (allocate) {
            // About one request in eight draws from 1 to 300 and the rest from 1 to 24. The
            // mixture fragments the heap and makes some large requests fail.
            const uint32_t count = 1 + random() % (random() % 8 == 0 ? 300 : 24);
            // Asked before the heap is touched, so that it describes the state the allocator had
            // to choose from.
            const uint32_t fit = model.smallestFit(count);
            const uint32_t offset = heap.allocate(count);
            if (fit == UINT32_MAX) {
                ASSERT_EQ(offset, D3D12InvalidOffset) << "step " << step << ": no run of " << count << " is free";
                failures++;
                continue;
            }
            ASSERT_NE(offset, D3D12InvalidOffset) << "step " << step << ": a run of " << fit << " fits " << count;
            ASSERT_LE(offset + count, size);
            // Best fit: the run it came from is the smallest that fits.
            ASSERT_EQ(model.runAt(offset), fit) << "step " << step;
            for (uint32_t i = offset; i < offset + count; i++) {
                ASSERT_FALSE(model.used[i]) << "step " << step << ": descriptor " << i << " handed out twice";
                model.used[i] = true;
            }
            live.emplace_back(offset, count);
        } else {
            const size_t pick = random() % live.size();
            const auto [offset, count] = live[pick];
            live.erase(live.begin() + pick);
            heap.free(offset, count);
            for (uint32_t i = offset; i < offset + count; i++)
                model.used[i] = false;
        }
        ASSERT_EQ(heap.getFreeSize(), model.freeCount()) << "step " << step;
        // Comparing the full lists costs a walk over the heap, so it is done on a sample of the
        // steps, while the free count is compared after each successful one.
        if (step % 97 == 0) {
            ASSERT_EQ(heap.freeBlocks(), model.runs()) << "step " << step << ": free blocks are merged runs";
        }
    }
    EXPECT_GT(failures, 0u); // the run did reach a full heap
    for (const auto& [offset, count] : live)
        heap.free(offset, count);
    EXPECT_EQ(heap.freeBlocks(), (Blocks{{0, size}}));
    EXPECT_EQ(heap.getFreeSize(), size);
}

TEST(D3D12DescriptorHeap, SeveralThreadsNeverShareADescriptor) {
    const uint32_t size = 8192;
    D3D12DescriptorHeapAllocator heap(size);
    // Bytes and not vector<bool>, whose neighbouring elements share storage: threads writing
    // adjacent slots would then race even with disjoint allocations. Zero means free, so the ids
    // start at 1.
    std::vector<uint8_t> owner(size, 0); // each thread writes its id into what it holds
    const int threadCount = 6;
    std::vector<std::thread> threads;
    std::vector<int> overlaps(threadCount, 0);
    for (int t = 0; t < threadCount; t++) {
        threads.emplace_back([&, t] {
            std::mt19937 random(t + 1);
            std::vector<std::pair<uint32_t, uint32_t>> held;
            for (int step = 0; step < 4000; step++) {
                if (held.empty() || random() % 2 == 0) {
                    const uint32_t count = 1 + random() % 32;
                    const uint32_t offset = heap.allocate(count);
                    if (offset == D3D12InvalidOffset) continue;
                    for (uint32_t i = offset; i < offset + count; i++) {
                        // Slots are disjoint between threads, so these plain writes never race.
                        if (owner[i] != 0) overlaps[t]++;
                        owner[i] = uint8_t(t + 1);
                    }
                    held.emplace_back(offset, count);
                } else {
                    const auto [offset, count] = held.back();
                    held.pop_back();
                    for (uint32_t i = offset; i < offset + count; i++) {
                        if (owner[i] != t + 1) overlaps[t]++;
                        // The marks are cleared before the slots are freed. The other way round,
                        // another thread could receive them and find this thread's id still there.
                        owner[i] = 0;
                    }
                    heap.free(offset, count);
                }
            }
            for (const auto& [offset, count] : held) {
                for (uint32_t i = offset; i < offset + count; i++)
                    owner[i] = 0;
                heap.free(offset, count);
            }
        });
    }
    // The joins must come before the overlap counts and the heap are read, since the threads write
    // the counts without a lock.
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < threadCount; t++)
        EXPECT_EQ(overlaps[t], 0) << "thread " << t;
    EXPECT_EQ(heap.getFreeSize(), size);
    EXPECT_EQ(heap.freeBlocks(), (Blocks{{0, size}}));
}

} // namespace
