// The State's stand-ins for neighbours that are not connected.
#include "vosk/core/state_seams.h"
#include "platform/log.h"

namespace Vosk {

namespace log = platform::log;

// The one Workload is allocated together with the queue, so the slot is filled before first use.
SingleSlotQueue::SingleSlotQueue() : slot(std::make_unique<Workload>()) {}
SingleSlotQueue::~SingleSlotQueue() = default;

// Warns once for each flag, not for each call. The four texture functions below share
// textureReported, so whichever runs first prints the texture-cache warning and the others stay
// quiet.
void FrameServices::reportMissing(const char* what, bool& reported) {
    if (!reported) {
        reported = true;
        log::printf(log::Category::Renderer, log::Level::Warning, "Vosk: %s is not connected; frames are completed without it\n",
                    what);
    }
}

void FrameServices::submitShader(const ShaderDescription&) { reportMissing("the raster shader pool", shaderReported); }
void FrameServices::useTileTexture(std::uint64_t, const std::uint8_t*, const DrawCallTile&) {
    reportMissing("the texture cache", textureReported);
}
// With no cache to ask, the answer is that no replacement exists.
bool FrameServices::hasReplacement(std::uint64_t) {
    reportMissing("the texture cache", textureReported);
    return false;
}
// The list is emptied so that hashes left in it by the caller are not taken for evicted textures.
bool FrameServices::evictTextures(std::uint64_t, std::vector<std::uint64_t>& evicted) {
    reportMissing("the texture cache", textureReported);
    evicted.clear();
    return false;
}
void FrameServices::waitForTextureUploads() { reportMissing("the texture cache", textureReported); }
void FrameServices::uploadDrawData(Workload&) { reportMissing("the draw-data upload", uploadReported); }
void FrameServices::uploadCPUFramebuffer(const Framebuffer&, PresentSlot&) {
    reportMissing("the upload of framebuffers drawn by the CPU", framebufferReported);
}

// Moves no cursor, since there is no ring; it only leaves one warning, however many screen updates
// follow.
void SingleSlotPresentQueue::advanceWriteCursor() {
    if (!reported) {
        reported = true;
        log::printf(log::Category::Renderer, log::Level::Warning,
                    "Vosk: no present ring is connected; screen updates are not shown\n");
    }
}

} // namespace Vosk
