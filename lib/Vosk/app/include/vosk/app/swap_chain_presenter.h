// The present thread's drawing: chooses the image of a present slot (the render target of the
// framebuffer the video interface scans out, the frames the workload side produced for it, or
// the framebuffer's bytes from guest memory), draws it into a swap-chain texture through the
// video-interface pass with the UI's draw hook on top, paces and presents.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_set>
#include <vector>

#include "glisk/render_interface.h"
#include "vosk/app/application_window.h"
#include "vosk/app/present_ring.h"
#include "vosk/app/shared_frame_state.h"
#include "vosk/app/still_frame.h"
#include "vosk/app/video_interface_renderer.h"
#include "vosk/core/helpers.h"
#include "vosk/frame/framebuffer_operations.h"
#include "vosk/gpu/framebuffer_change_set.h"
#include "vosk/gpu/framebuffer_changes.h"
#include "vosk/gpu/framebuffer_texture_pool.h"
#include "vosk/gpu/gpu_worker.h"

namespace Vosk {

// The UI's per-frame hook: records into the present command list after the game image.
using RenderHookDraw = void (*)(glisk::RenderCommandList* commandList, glisk::RenderFramebuffer* framebuffer);
// The UI's frame up to its recording, for a framebuffer of that size: returns the generation of
// what the draw hook will then record (equal generations record the same pixels). A frame that
// is shown again from the kept picture gets no draw-hook call after it.
using RenderHookPrepare = std::uint64_t (*)(std::uint32_t width, std::uint32_t height);
// Puts the image's pixels back in these rectangles of the held picture (none when the count is
// 0: the UI draws over the held picture) and binds its framebuffer again; `fromUnderlay`: the
// underlay's pixels instead (the image with the UI's leading draws over it). `added`: the box of
// the draws the UI then draws whole over the picture (empty when none); with the rectangles, all
// the UI changes.
using RenderHookRestore = void (*)(void* context, const glisk::RenderRect* rects, std::uint32_t count, glisk::RenderRect added,
                                   bool fromUnderlay);
// Copies the image into the underlay and binds the underlay's framebuffer, for the UI to draw
// its leading draws there, which `underlay` names from then on. False (nothing recorded) when no
// underlay can be kept.
using RenderHookMakeUnderlay = bool (*)(void* context, std::uint64_t underlay);
// Instead of the draw hook, into a framebuffer that holds the UI's picture of the frame of
// `heldGeneration` over an image that has not changed: records only what changed since then.
// It first calls `restore` once, with `context` and the rectangles it will draw again (and
// before it, at most once, `makeUnderlay`). `heldUnderlay`: the name of the underlay kept over
// that image (0: none). True with nothing called or recorded when nothing changed. False when it
// cannot tell what changed (nothing is recorded; the caller draws the whole picture).
using RenderHookDrawChanges = bool (*)(glisk::RenderCommandList* commandList, glisk::RenderFramebuffer* framebuffer,
                                       std::uint64_t heldGeneration, std::uint64_t heldUnderlay, RenderHookRestore restore,
                                       RenderHookMakeUnderlay makeUnderlay, void* context);

// A presented frame read back from the swap-chain image (RGBA8, rows top to bottom).
struct PresentedFrame {
    std::uint64_t presentId = 0;
    std::uint32_t frameIndex = 0;  // the frame of its slot (above 0: a frame the workload side interpolated)
    std::uint64_t presentTime = 0; // steady-clock nanoseconds just before the present call
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

class SwapChainPresenter final : public SlotPresenter {
public:
    struct Objects {
        ApplicationWindow* window = nullptr;
        glisk::RenderDevice* device = nullptr;
        glisk::RenderSwapChain* swapChain = nullptr;
        GpuWorker* worker = nullptr;
        SharedFrameState* shared = nullptr;
        const BuiltinPipelines* pipelines = nullptr;
    };

    explicit SwapChainPresenter(const Objects& objects) : o(objects) {}
    ~SwapChainPresenter() override;

    void threadStarted(PresentRing& ring) override;
    bool prepare(PresentRing& ring) override;
    void present(PresentRing& ring, PresentSlot& slot) override;
    void consumeFrames(PresentRing& ring) override;
    void releaseSlot(PresentRing& ring, PresentSlot& slot) override;
    void performSkippedOperations(PresentRing& ring, PresentSlot& slot) override { performSlotOperations(ring, slot); }
    std::uint64_t presentAgainIn() override;
    void presentAgain(PresentRing& ring) override;
    void threadEnding(PresentRing& ring) override;

    // Set before the ring starts: every presented frame is also read back and handed over (on
    // the present thread). Needs a swap chain whose images can be copied from.
    std::function<void(const PresentedFrame&)> frameCapture;
    // Set before the ring starts: told of every present (id, steady-clock nanoseconds just before
    // the present call) on the present thread, without a read-back.
    std::function<void(std::uint64_t, std::uint64_t)> presentObserver;
    // Read by the present thread at every frame.
    RenderHookDraw (*drawHook)() = nullptr;
    RenderHookPrepare (*prepareHook)() = nullptr;
    RenderHookDrawChanges (*drawChangesHook)() = nullptr;
    // The intervals between presents (the inspector's "Present" line).
    SharedFrameTimeHistory presentTimes{120};
    // Swap-chain images presented (written by the present thread, read by others).
    std::atomic<std::uint64_t> presentCount{0};
    // Frames shown from the workload side's frame targets, and swap-chain re-creations: written by
    // the present thread, read by others.
    std::atomic<std::uint64_t> framesFromTargets{0};
    std::atomic<std::uint64_t> swapChainResizes{0};
    // Frames composed into the kept picture and frames that showed it again.
    std::uint64_t framesKept() const { return stillFrame.framesKept.load(); }
    std::uint64_t framesReused() const { return stillFrame.framesReused.load(); }
    // Presents of the last still picture while no slot came (written by the present thread).
    std::atomic<std::uint64_t> framesAgain{0};
    // The textures of the RAM uploads that screen updates queue in the slots (framebuffers the
    // CPU drew into), held until the present thread releases the slot. Guarded by the ring's
    // operationsMutex: the Gfx Thread fills it, the present thread draws and releases.
    FramebufferTexturePool operationsTexturePool;

private:
    // The slot's framebuffer operations, performed on the workload side's framebuffers.
    void performSlotOperations(PresentRing& ring, PresentSlot& slot);
    // The shown framebuffer's newest contents are in its target of the other usage: copied
    // into the image first.
    void copyPendingContents(Framebuffer& shown, RenderTarget* image);
    // The bytes drawn into the target at the framebuffer's address, recorded on the present
    // worker's command list (which must be recording); null when there is nothing to show, and
    // also when every byte is zero (`black` set): the video pass makes such a framebuffer black,
    // the colour the window is cleared to, so nothing is uploaded or drawn for it.
    RenderTarget* ramImage(const VI& vi, const std::vector<std::uint8_t>& ramBytes, bool& black);
    Framebuffer* markShownFramebuffer(Framebuffer* shown, const PresentSlot& slot, bool skipBuffering);
    // What one swap-chain frame shows besides its image.
    struct FrameInputs {
        VI vi;
        const std::vector<std::uint8_t>* ramBytes = nullptr; // the slot's bytes from guest memory
        std::uint64_t presentId = 0;
        std::uint32_t frameIndex = 0;
        std::uint32_t filtering = 0;
        bool removeBlackBorders = false;
        std::uint32_t presentRate = 0;
        // The picture has no render target of the workload side: none, or (ramPath) the bytes,
        // uploaded by drawFrame unless the kept picture is shown again.
        bool still = false;
        bool ramPath = false;
    };
    void drawFrame(PresentRing& ring, const FrameInputs& in, RenderTarget* image);
    // The cleared framebuffer with the image through the video-interface pass.
    void recordImage(glisk::RenderCommandList* list, glisk::RenderFramebuffer* framebuffer, RenderTarget* image, const VI& vi,
                     std::uint32_t filtering, bool removeBlackBorders);
    void createFramebuffers();
    void storeRefreshRate(std::uint32_t rate);

    Objects o;
    std::unique_ptr<glisk::RenderCommandSemaphore> acquireSemaphore;
    std::vector<std::unique_ptr<glisk::RenderCommandSemaphore>> presentSemaphores;
    std::vector<std::unique_ptr<glisk::RenderFramebuffer>> swapChainFramebuffers;
    VideoInterfaceRenderer viRenderer;
    FramebufferChanges ramChanges;
    FramebufferTexturePool ramTexturePool;
    FramebufferChangeSet operationChanges;
    std::unique_ptr<FramebufferOperations> slotOperations;
    RdramCopyStore noRAMCopies;
    std::unordered_set<RenderTarget*> grownByOperations;
    std::vector<std::uint8_t> consoleBytes;
    ViStateRing displayedStates;
    StillFrame stillFrame;
    std::vector<glisk::RenderRect> drawnRects; // what the UI drew again in the picture's last change
    // The last presented frame when it was a still picture (its bytes are stillFrame's).
    FrameInputs lastStill;
    bool lastStillValid = false;
    std::uint32_t refreshRate = 0;
    bool swapChainValid = false;
    bool presentWaitSupported = false;
    bool useSwapChainRate = false;
    std::uint32_t lastSwapChainRate = 0xFFFFFFFF;
    std::uint64_t lastPresentTime = 0;
};

} // namespace Vosk
