// The framebuffers and render targets of one framebuffer pair, as both sides that draw pairs
// look them up, size them and bring them up to date before the pair draws: the display-list
// side for frames rendered to RAM (at native size) and the workload side for frames on screen
// (at the resolution scale).
//
// Thread: the owner's (the Gfx Thread for the display-list side, "Vosk Workload" for the ring).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vosk/core/framebuffer_tracker.h"
#include "vosk/core/workload.h"
#include "vosk/gpu/framebuffer_change_set.h"
#include "vosk/gpu/framebuffer_texture_pool.h"
#include "vosk/gpu/gpu_worker.h"
#include "vosk/gpu/render_target.h"
#include "vosk/shaders/builtin_pipelines.h"

namespace Vosk {

// How a side looks a pair up.
struct PairLookup {
    std::uint32_t height = 0; // native rows the pair's framebuffers are recorded with
    // Horizontal and vertical scale of the targets over the native framebuffer.
    std::array<float, 2> scale = {1.0f, 1.0f};
    // The workload side: a pair that draws its colour image as a depth buffer (colorIsDepth)
    // has only a depth framebuffer, at its colour address; the scaled width is made even.
    bool onScreen = false;
};

struct PairTargets {
    std::uint32_t pairIndex = 0;
    Framebuffer* color = nullptr; // null when the pair draws its colour image as a depth buffer
    Framebuffer* depth = nullptr; // null when the pair neither reads nor writes depth
    RenderTarget* colorTarget = nullptr;
    RenderTarget* depthTarget = nullptr; // the side's standing depth target when `depth` is null
    DescriptorSetCache::Key key;
    std::uint32_t nativeWidth = 0, nativeHeight = 0;
    std::array<float, 4> scale = {1.0f, 1.0f, 0.0f, 0.0f}; // the evened scale the pair draws at
    ScaledSize scaled;                                     // the pair's size at that scale
    // What the targets must hold: the scaled size, at least the size they have.
    std::uint32_t targetWidth = 0, targetHeight = 0;
    // Set up (again) by the last PairTargetSizing::resize: their contents are gone.
    bool colorGrew = false, depthGrew = false;
};

// Records the pair's framebuffers in the tracker (with `lookup.height` rows) and finds their
// render targets in the manager (new ones are empty until resized). False when the pair drew
// nothing (an empty colour extent).
bool lookUpPairTargets(FramebufferTracker& tracker, RenderTargetManager& manager, const FramebufferPair& pair,
                       const PairLookup& lookup, std::uint32_t pairIndex, PairTargets& out);

// The targets of the pairs of one batch or frame, grown to what each pair needs. A grown target
// has lost its contents: its framebuffer uploads its RAM rows again, and the cached framebuffer
// objects made on it are dropped before the next look-up of the cache.
class PairTargetSizing {
public:
    void begin() {
        grown.clear();
        targetPairs.clear();
    }
    // Grows the pair's targets (the standing depth target, made on first use, for a pair
    // without a depth image); true when one of them was set up again.
    bool resize(GpuWorker* worker, PairTargets& pair, std::unique_ptr<RenderTarget>& standingDepth,
                const glisk::RenderMultisampling& multisampling, bool usesHDR);
    // Grows each depth target to its colour target's size (when `depthToColor`), then drops
    // the cache's framebuffer objects of every grown target and forgets them.
    void finish(GpuWorker* worker, DescriptorSetCache& cache, bool depthToColor);

    std::unordered_set<RenderTarget*> grown;
    std::vector<std::pair<RenderTarget*, RenderTarget*>> targetPairs; // colour, depth
};

// What bringing a target up to date draws with.
struct TargetRefresh {
    GpuWorker* worker = nullptr;
    RenderTargetManager* manager = nullptr;
    FramebufferChangeSet* changes = nullptr;
    FramebufferTexturePool* pool = nullptr;
    const RdramCopyStore* ramStore = nullptr;
    const BuiltinPipelines* pipelines = nullptr;
    std::vector<std::uint8_t>* scratch = nullptr;
};

// The framebuffer's newest contents are in its target of the other usage: copies the pending
// rectangle from there into `target` and drops the pending copy. False when nothing was copied.
bool copyPendingContents(const TargetRefresh& r, Framebuffer& fb, RenderTarget* target, std::uint32_t usage);

// Draws the framebuffer's rows from its count of uploaded rows to its height, as the RAM store
// holds them for display list `listIndex`, into `target`; the rows then count as uploaded.
// False when the store has no copy of them (they stay to be uploaded).
bool drawStoredRows(const TargetRefresh& r, Framebuffer& fb, RenderTarget* target, std::uint32_t usage, std::uint32_t fmt,
                    std::uint32_t listIndex);

} // namespace Vosk
