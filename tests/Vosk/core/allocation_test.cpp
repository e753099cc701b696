// The walk allocates nothing once warm: a frame's list run a second time makes no heap
// allocation (operator new is counted for this program).
#include "counting_new.h"
#include "dl_fixture.h"

using counting_new::allocations;

using namespace vtest;
using namespace vtest::cmd;

TEST_F(DisplayListTest, WarmWalkMakesNoAllocation) {
    select(Vosk::GBIFamily::F3DEX2);
    putFixedMatrix(0x4000, Vosk::identityMatrix());
    put(0x6000, {f3dex2::vtx(8, 0, 0x2000), f3dex2::tri1(0, 1, 2), f3dex2::endDl()});
    put(0x1000,
        {f3dex2::segment(1, 0x6000), f3dex2::mtx(0x02, 0x4000), f3dex2::dl(seg(1, 0)), f3dex2::geometryMode(0xFFFFFF, 0x4),
         rdp::envColor(0x10203040), rdp::combine(0x12, 0x34), rdp::setTile(0, 2, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0),
         rdp::tileOp(0xF4, 0, 0, 0, 60, 60), rdp::texRect(0, 0, 40, 40, 0), cmd::op(0xE1, 0, 0), cmd::op(0xF1, 0, 0x04000400),
         extControl(0xE0, 1, 0x64), ext(0x64, 21), ext(0x64, 22), rdp::fullSync(), f3dex2::endDl()});
    run(0x1000); // warm-up: stacks and recorded loads reach their capacity
    sink = RecordingSink();
    sink.triangles.reserve(16);
    sink.texRects.reserve(16);
    sink.loads.reserve(16);
    sink.events.reserve(16);
    sink.vertexLoads.reserve(16);
    services = RecordingServices();
    services.shaders.reserve(16);
    services.tileTextures.reserve(16);
    services.replacementQueries.reserve(16);
    std::uint64_t before = allocations.load();
    run(0x1000);
    std::uint64_t during = allocations.load() - before;
    EXPECT_EQ(during, 0u);
    EXPECT_EQ(sink.triangles.size(), 1u);
    EXPECT_EQ(sink.texRects.size(), 1u);
    // The frame was completed: its draw calls asked for shaders.
    EXPECT_FALSE(services.shaders.empty());
}
