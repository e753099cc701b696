// Steady debug-draw frames allocate nothing once warm (operator new is counted for this program).
#include <gtest/gtest.h>

#include "counting_new.h"
#include "vosk/tools/debug_draw.h"

using counting_new::allocations;

namespace {

using namespace Vosk::DebugDraw;

// Builds the same mixed load of sorted and unsorted primitives and text in three layers, with salt
// shifting the distances, so that after three warm-up frames the default context must serve twenty
// more from storage it already holds.
void frame(Context& c, int salt) {
    c.beginFrame();
    for (std::uint32_t layer = 0; layer < 3; layer++) {
        c.enterLayer(layer);
        for (int sorted = 0; sorted < 2; sorted++) {
            c.pushSorting(sorted != 0);
            for (int i = 0; i < 50; i++) {
                // 7 and 50 share no factor, so the 50 distances are all different and arrive out
                // of order.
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
    for (int i = 0; i < 3; i++) {
        frame(c, i);
    }
    std::uint64_t before = allocations.load();
    EXPECT_GT(before, 0u); // the counter sees the warm-up's allocations
    for (int i = 0; i < 20; i++) {
        frame(c, i);
    }
    EXPECT_EQ(allocations.load() - before, 0u);
    // Shows that the counted frames really produced batches.
    EXPECT_GT(c.batches.size, 3u);
}

} // namespace
