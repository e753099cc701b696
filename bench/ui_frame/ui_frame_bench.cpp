// The cost the UI adds to one present: a frame of a 500-element page through the UI's frame hook
// as a ratio to the same frame with an empty hook (clear and submit only), on the same device in
// the same run; split into events, updates, layout and recording; bytes uploaded per frame.
#include "zephroui/element.h"
#include "zephroui/program_config.h"
#include "zephroui/render_interface.h"
#include "zephroui/ui_context.h"
#include "zephroui/ui_frame.h"

#include <glisk/render_interface.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

namespace {

using namespace glisk;

// Builds one Vulkan device with a 1280 by 720 target and a page of 500 elements, then times pairs
// of frames that differ only in the call to the UI. gpu() builds everything on first use and
// leaves the pointer in made for the teardown. present() records, submits and waits for one frame
// on that shared state, and the benchmark adds up the times and turns them into counters. main()
// calls endUi() last, since the UI has to shut down while the device still exists.
struct Gpu {
    std::unique_ptr<RenderInterface> graphics;
    std::unique_ptr<RenderDevice> device;
    std::unique_ptr<RenderCommandQueue> queue;
    std::unique_ptr<RenderCommandList> list;
    std::unique_ptr<RenderCommandFence> fence;
    std::unique_ptr<RenderTexture> target;
    std::unique_ptr<RenderFramebuffer> framebuffer;
    zephroui::ContextId page;
};

// Stays null until gpu() first runs, for example when the filter on the command line selects no
// benchmark; endUi() then has nothing to release.
Gpu* made = nullptr;

Gpu& gpu() {
    // The initializer runs once per process and is not run again after endUi() has deleted the
    // object, so gpu() and present() must not be called after that.
    static Gpu* g = [] {
        auto* g = made = new Gpu;
        std::filesystem::current_path(ZEPHRO_BINARY_DIR); // the assets folder lies here
        g->graphics = createVulkanInterface();
        g->device = g->graphics->createDevice();
        g->queue = g->device->createCommandQueue(RenderCommandListType::DIRECT);
        g->list = g->queue->createCommandList();
        g->fence = g->device->createCommandFence();
        g->target = g->device->createTexture(RenderTextureDesc::Texture2D(
            1280, 720, 1, g->device->getCapabilities().preferredSwapChainFormat, RenderTextureFlag::RENDER_TARGET));
        const RenderTexture* attachments[] = {g->target.get()};
        RenderFramebufferDesc desc;
        desc.colorAttachments = attachments;
        desc.colorAttachmentsCount = 1;
        g->framebuffer = g->device->createFramebuffer(desc);
        zephroui::register_primary_font("ChiaroNormal.otf", "Chiaro");
        zephroui::init_ui(g->graphics.get(), g->device.get());
        g->page = zephroui::create_context();
        g->page.open();
        for (int i = 0; i < 500; ++i) {
            auto* e = g->page.create_element<zephroui::Element>(g->page.get_root_element(), 0u, std::string("div"), true);
            e->set_position(zephroui::Position::Absolute);
            // A grid of 25 columns and 20 rows with steps of 74 by 52 dp, which leaves gaps of 8
            // dp between boxes of 66 by 44. Element 27 is in column 2, row 1, so its left is 158
            // and its top is 62.
            e->set_left(float(10 + (i % 25) * 74), zephroui::Unit::Dp);
            e->set_top(float(10 + (i / 25) * 52), zephroui::Unit::Dp);
            e->set_width(66, zephroui::Unit::Dp);
            e->set_height(44, zephroui::Unit::Dp);
            e->set_border_radius(8, zephroui::Unit::Dp);
            // The cast wraps at 256, so element 300 gets 44 as its first component.
            e->set_background_color({uint8_t(i), 80, 160, 255});
            e->set_color({255, 255, 255, 255});
            e->set_text(std::to_string(i));
        }
        g->page.close();
        zephroui::show_context(g->page);
        return g;
    }();
    return *g;
}

// Returns only after the fence is signalled, so a caller's clock covers the GPU's work too, and
// the single command list is free to be recorded again by the next call.
void present(bool with_ui) {
    Gpu& g = gpu();
    g.list->begin();
    RenderTextureBarrier b(g.target.get(), RenderTextureLayout::COLOR_WRITE);
    g.list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &b, 1);
    g.list->setFramebuffer(g.framebuffer.get());
    g.list->clearColor(0, RenderColor{0, 0, 0, 1});
    // The one difference between the two kinds of frame; everything around it is paid by both and
    // so forms the baseline.
    if (with_ui)
        zephroui::update_ui(g.list.get(), g.framebuffer.get());
    g.list->end();
    const RenderCommandList* lists[] = {g.list.get()};
    g.queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, g.fence.get());
    g.queue->waitForCommandFence(g.fence.get());
}

void BM_UiFramePerEmptyFrame(benchmark::State& state) {
    present(true); // first layout and glyph uploads outside the timing
    double ui = 0, empty = 0;
    zephroui::FrameTimings sum;
    // Taken after the warm-up frame, so that its uploads do not count towards bytes_per_frame.
    uint64_t bytes_before = zephroui::get_render_interface_stats(*zephroui::get_render_interface()).bytes_uploaded;
    int64_t frames = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        present(false);
        auto t1 = std::chrono::steady_clock::now();
        present(true);
        auto t2 = std::chrono::steady_clock::now();
        empty += std::chrono::duration<double>(t1 - t0).count();
        ui += std::chrono::duration<double>(t2 - t1).count();
        // Read directly after the frame with the UI and outside both timed spans, so that the
        // reading adds to neither sum.
        const zephroui::FrameTimings t = zephroui::last_frame_timings();
        sum.events += t.events;
        sum.updates += t.updates;
        sum.layout += t.layout;
        sum.recording += t.recording;
        ++frames;
    }
    const uint64_t bytes = zephroui::get_render_interface_stats(*zephroui::get_render_interface()).bytes_uploaded - bytes_before;
    // Compares whole frames, clear and submit included: sums of 0.030 s with the UI and 0.010 s
    // without give 3, and a UI that cost nothing would give 1.
    state.counters["ratio_ui_to_empty"] = empty > 0 ? ui / empty : 0;
    const double total = double(sum.events + sum.updates + sum.layout + sum.recording);
    // The shares are parts of the four measured phases together, not of the whole frame, and are
    // left out when nothing was measured.
    if (total > 0) {
        state.counters["share_events"] = double(sum.events) / total;
        state.counters["share_updates"] = double(sum.updates) / total;
        state.counters["share_layout"] = double(sum.layout) / total;
        state.counters["share_recording"] = double(sum.recording) / total;
    }
    state.counters["bytes_per_frame"] = frames ? double(bytes) / double(frames) : 0;
}
BENCHMARK(BM_UiFramePerEmptyFrame)->Iterations(50);

// The UI ends as the renderer ends it, before the device goes: its contexts must not outlive
// the layout library's shutdown (left to static destruction they would meet a torn-down library).
void endUi() {
    if (made == nullptr)
        return;
    zephroui::shutdown_ui();
    Gpu* g = made;
    // Cleared before the release, so a second call returns at once.
    made = nullptr;
    // From here on objects go in the reverse order of their creation, so the device and the
    // interface outlive what was made from them.
    g->framebuffer.reset(); // every present waited for its fence
    g->target.reset();
    g->fence.reset();
    g->list.reset();
    g->queue.reset();
    g->device.reset();
    g->graphics.reset();
    delete g;
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    endUi();
    return 0;
}
