// The display-list side's GPU objects for one State, built as the renderer's set-up builds them:
// the built-in pipelines, the raster shader pool with its ubershader set, the texture cache with
// its "Texture Direct" and "Texture Copy" workers, the "Framebuffer Graphics" worker, the draw-data
// upload workers and frame services, and the renderer of frames to RAM. For tools and tests that
// run display lists on a device without the renderer's application object.
//
// Thread: built, used and destroyed on the State's thread.
#pragma once

#include <memory>
#include <string>

#include "glisk/render_interface.h"

namespace Vosk {

class RAMFrameRenderer;
class State;

class DisplayListGpu {
public:
    // Connects itself to the State (frame services, renderer of frames to RAM). On failure
    // `error` says what could not be made and the State is left alone.
    DisplayListGpu(glisk::RenderInterface* renderInterface, glisk::RenderDevice* device, State& state);
    ~DisplayListGpu();
    DisplayListGpu(const DisplayListGpu&) = delete;
    DisplayListGpu& operator=(const DisplayListGpu&) = delete;

    bool valid() const { return error.empty(); }
    RAMFrameRenderer* ramRenderer() const;
    std::string error;

private:
    struct Objects;
    std::unique_ptr<Objects> objects;
    State& state;
};

} // namespace Vosk
