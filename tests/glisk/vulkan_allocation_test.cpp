// Recording and submitting a frame allocates nothing on the heap once the per-thread arrays have
// grown: every operator new in the measured window is counted.
#include <atomic>
#include <cstdlib>
#include <new>

#include "fixed_frame.h"
#include "vulkan_test_support.h"

namespace {
std::atomic<bool> g_counting{false};
std::atomic<uint64_t> g_allocations{0};
} // namespace

// AddressSanitizer replaces the allocator itself; counting is left to the plain build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define GLISK_COUNT_ALLOCATIONS 0
#else
#define GLISK_COUNT_ALLOCATIONS 1
void* operator new(std::size_t size) {
    if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#endif

using namespace glisk;

namespace {

// The validation layer is C++ and would be counted by this executable's operator new; it is
// kept out of this one measurement (every other test runs with it).
class VulkanAllocationTest : public glisk_test::VulkanTest {
protected:
    static void SetUpTestSuite() { setenv("VK_INSTANCE_LAYERS", "", 1); }
};

TEST_F(VulkanAllocationTest, SteadyStateFrameAllocatesNothing) {
    if (!GLISK_COUNT_ALLOCATIONS) GTEST_SKIP() << "the sanitizer owns operator new in this build";
    glisk_test::FixedFrame frame;
    frame.create(device());
    std::unique_ptr<RenderCommandList> list = queue()->createCommandList();
    std::unique_ptr<RenderCommandFence> fence = device()->createCommandFence();
    std::unique_ptr<RenderCommandSemaphore> first = device()->createCommandSemaphore();
    std::unique_ptr<RenderCommandSemaphore> second = device()->createCommandSemaphore();
    std::unique_ptr<RenderCommandList> follow = queue()->createCommandList();

    auto runFrame = [&] {
        list->begin();
        frame.record(list.get());
        list->end();
        follow->begin();
        follow->end();
        const RenderCommandList* lists[] = {list.get()};
        const RenderCommandList* followLists[] = {follow.get()};
        RenderCommandSemaphore* signal[] = {first.get()};
        queue()->executeCommandLists(lists, 1, nullptr, 0, signal, 1, nullptr);
        queue()->executeCommandLists(followLists, 1, signal, 1, nullptr, 0, fence.get());
        queue()->waitForCommandFence(fence.get());
    };
    runFrame();
    runFrame(); // warm-up: the per-thread arrays reach their size

    // The counter itself sees allocations.
    g_allocations = 0;
    g_counting = true;
    std::vector<int> probe(4);
    g_counting = false;
    ASSERT_EQ(g_allocations.load(), 1u);

    g_allocations = 0;
    g_counting = true;
    for (int i = 0; i < 5; i++)
        runFrame();
    g_counting = false;
    EXPECT_EQ(g_allocations.load(), 0u);
    frame.queries->queryResults();
}

} // namespace
