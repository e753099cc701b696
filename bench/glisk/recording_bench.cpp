// Command-list recording of a fixed frame, in native commands per second. Run without the
// validation layer to measure the layer itself.
#include <benchmark/benchmark.h>

#include "fixed_frame.h"
#include "glisk/render_interface.h"

namespace {

// The timed loop holds only begin, record and end on one reused command list; the device, queue,
// frame resources and list are created before it, so their cost stays out of the figure. Without
// an interface or a device the run is reported as an error before any timing.
void BM_RecordFixedFrame(benchmark::State& state) {
    std::unique_ptr<glisk::RenderInterface> renderInterface = glisk::createVulkanInterface();
    std::unique_ptr<glisk::RenderDevice> device = renderInterface ? renderInterface->createDevice() : nullptr;
    if (!device) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    std::unique_ptr<glisk::RenderCommandQueue> queue = device->createCommandQueue(glisk::RenderCommandListType::DIRECT);
    {
        glisk_test::FixedFrame frame;
        frame.create(device.get());
        std::unique_ptr<glisk::RenderCommandList> list = queue->createCommandList();
        for (auto _ : state) {
            list->begin();
            frame.record(list.get());
            list->end();
        }
        // Both rates multiply iterations by the commands in one frame, so CommandsPerFrame must
        // match what record issues.
        state.SetItemsProcessed(int64_t(state.iterations()) * glisk_test::FixedFrame::CommandsPerFrame);
        state.counters["commands/s"] = benchmark::Counter(double(state.iterations()) * glisk_test::FixedFrame::CommandsPerFrame,
                                                          benchmark::Counter::kIsRate);
    }
}
BENCHMARK(BM_RecordFixedFrame)->Unit(benchmark::kMicrosecond);

} // namespace
