// Steady debug-draw frames allocate nothing once warm (operator new is counted for this program).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "vosk/tools/debug_draw.h"

namespace {
// Counts calls from the whole program, test framework included, so only the difference between two
// readings means anything. It is atomic because operator new may be called from any thread.
std::atomic<std::uint64_t> allocations{0};
} // namespace

void* operator new(std::size_t size) {
    allocations++;
    // malloc may return null for a size of 0, which would look like a failure here, so a zero-byte
    // request asks for one byte.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    allocations++;
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using namespace Vosk::DebugDraw;

void frame(Context& c, int salt) {
    c.beginFrame();
    for (std::uint32_t layer = 0; layer < 3; layer++) {
        c.enterLayer(layer);
        for (int sorted = 0; sorted < 2; sorted++) {
            c.pushSorting(sorted != 0);
            for (int i = 0; i < 50; i++) {
                // 7 and 50 share no factor, so the 50 values of d are distinct and out of order:
                // salt 0 gives 0, 7, 14 and on to 49, then 6. A new salt shifts them from frame to
                // frame.
                float d = static_cast<float>((i * 7 + salt) % 50);
                DebugVertex v[3] = {{d, 0, 0, 1, 0}, {d, 1, 0, 1, 0}, {d, 0, 1, 1, 0}};
                c.addPrimitive(static_cast<PrimitiveKind>(i % 3), v);
            }
            c.popSorting();
        }
        c.addText(0, 0, 0, 0, "label");
        c.leaveLayer();
    }
    c.finishFrame();
}

TEST(DebugDrawAllocation, SteadyFramesAllocateNothing) {
    Context& c = *currentContext;
    // Warm-up: buffers that grow on first use must have grown before the count is read.
    for (int i = 0; i < 3; i++) {
        frame(c, i);
    }
    std::uint64_t before = allocations.load();
    for (int i = 0; i < 20; i++) {
        frame(c, i);
    }
    EXPECT_EQ(allocations.load() - before, 0u);
    // Guards against passing because nothing was drawn.
    EXPECT_GT(c.batches.size, 3u);
}

} // namespace
