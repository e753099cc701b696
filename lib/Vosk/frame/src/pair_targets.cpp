/*
 * Finds the colour and depth framebuffers and render targets of a pair, grows them to a common
 * size, and fills a target from newer contents or stored guest rows. The lookup only computes the
 * wanted size; PairTargetSizing::resize applies it and gathers the targets that grew, and finish
 * must follow before descriptor sets are fetched again. The two fill helpers report whether they
 * drew anything, so a caller can choose a clear or a later upload instead.
 */
#include "vosk/frame/pair_targets.h"

#include <algorithm>

#include "vosk/frame/framebuffer_operations.h"

namespace Vosk {

// Returns false before touching out when the first draw extent is empty, so a caller must not read
// out then. No target is resized here.
bool lookUpPairTargets(FramebufferTracker& tracker, RenderTargetManager& manager, const FramebufferPair& pair,
                       const PairLookup& lookup, std::uint32_t pairIndex, PairTargets& out) {
    const FixedPointRect& extent = pair.drawExtents[0];
    if (extent.isEmpty()) {
        return false;
    }
    out = PairTargets();
    out.pairIndex = pairIndex;
    out.nativeWidth = pair.colorWidth;
    out.nativeHeight = lookup.height;
    // An on-screen pair whose colour image holds depth gets no colour framebuffer; the depth
    // lookup below uses the colour address instead, and out.color stays null.
    const bool colorIsDepth = lookup.onScreen && pair.colorIsDepth != 0;
    if (!colorIsDepth) {
        out.color = &tracker.get(pair.colorAddress, pair.colorSiz, pair.colorWidth, lookup.height);
    }
    if (pair.depthRead != 0 || pair.depthWrite == 1 || colorIsDepth) {
        out.depth = &tracker.get(colorIsDepth ? pair.colorAddress : pair.depthAddress, 2, pair.colorWidth, lookup.height);
        out.depth->usedAsDepth = true;
    }
    std::array<float, 2> scale = lookup.scale;
    if (lookup.onScreen) {
        scale = RenderTarget::computeEvenScale(pair.colorWidth, scale);
    }
    out.scale = {scale[0], scale[1], 0.0f, 0.0f};
    out.scaled = RenderTarget::computeScaledSize(pair.colorWidth, lookup.height, scale);
    out.targetWidth = out.scaled.width;
    out.targetHeight = out.scaled.height;
    // A target holds what it has: the size wanted is at least its current size.
    auto find = [&](const Framebuffer* fb, std::uint32_t usage, RenderTargetKey& key) -> RenderTarget* {
        if (fb == nullptr) {
            return nullptr;
        }
        key = {fb->addressStart, fb->width, fb->siz, usage};
        RenderTarget* target = manager.get(key);
        // Colour and depth share one running maximum. With a scaled size of 320x240 and a depth
        // target already 320x256, both are later resized to 320x256.
        out.targetWidth = std::max(out.targetWidth, target->width);
        out.targetHeight = std::max(out.targetHeight, target->height);
        return target;
    };
    out.colorTarget = find(out.color, RenderTargetUsageColor, out.key.color);
    out.depthTarget = find(out.depth, RenderTargetUsageDepth, out.key.depth);
    return true;
}

bool PairTargetSizing::resize(GpuWorker* worker, PairTargets& pair, std::unique_ptr<RenderTarget>& standingDepth,
                              const glisk::RenderMultisampling& multisampling, bool usesHDR) {
    pair.colorGrew = pair.colorTarget != nullptr && pair.colorTarget->resize(worker, pair.targetWidth, pair.targetHeight);
    if (pair.colorGrew) {
        grown.insert(pair.colorTarget);
        // Zero loaded rows makes the resized target take its guest rows again; otherwise
        // drawStoredRows would regard them as present.
        pair.color->ramRowsLoaded = 0;
    }
    // A pair without depth borrows one shared depth target, created on first need. It has no
    // framebuffer, hence no row count to reset.
    if (pair.depth == nullptr) {
        if (!standingDepth) {
            standingDepth = std::make_unique<RenderTarget>(0, RenderTargetUsageDepth, multisampling, usesHDR);
        }
        pair.depthTarget = standingDepth.get();
    }
    pair.depthGrew = pair.depthTarget->resize(worker, pair.targetWidth, pair.targetHeight);
    if (pair.depthGrew) {
        grown.insert(pair.depthTarget);
        if (pair.depth != nullptr) {
            pair.depth->ramRowsLoaded = 0;
        }
    }
    if (pair.colorTarget != nullptr) {
        targetPairs.emplace_back(pair.colorTarget, pair.depthTarget);
    }
    return pair.colorGrew || pair.depthGrew;
}

void PairTargetSizing::finish(GpuWorker* worker, DescriptorSetCache& cache, bool depthToColor) {
    if (depthToColor) {
        // A colour target can grow after its depth partner was sized. If pair 0 uses colour A with
        // depth D at 240 rows and pair 1 grows A to 480, D reaches 480 here.
        for (auto& [color, depth] : targetPairs) {
            if (depth->resize(worker, color->width, color->height)) {
                grown.insert(depth);
            }
        }
    }
    // Cached sets that name a resized target must go before the next lookup. Only grown is
    // emptied, so the recorded target pairs remain for another finish.
    for (RenderTarget* target : grown) {
        cache.removeTarget(target);
    }
    grown.clear();
}

bool copyPendingContents(const TargetRefresh& r, Framebuffer& fb, RenderTarget* target, std::uint32_t usage) {
    if (!fb.isCopyPending(static_cast<std::int32_t>(usage))) {
        return false;
    }
    // The source is the target of the usage that last changed this memory. If it is empty the
    // pending mark stays and the caller must fill the target otherwise.
    RenderTarget* source = r.manager->get({fb.addressStart, fb.width, fb.siz, static_cast<std::uint32_t>(fb.modifiedUsage)});
    if (source->isEmpty()) {
        return false;
    }
    const FixedPointRect& rect = fb.modifiedRect;
    target->copyFromTarget(r.worker, source, rect.left(false), rect.top(false), rect.width(false, true), rect.height(false, true),
                           r.pipelines);
    fb.resetCopyRect();
    return true;
}

bool drawStoredRows(const TargetRefresh& r, Framebuffer& fb, RenderTarget* target, std::uint32_t usage, std::uint32_t fmt,
                    std::uint32_t listIndex) {
    // Rows below first are already in the target. With 200 loaded of 240, 40 rows are drawn
    // starting at row 200, and the count moves to 240 only after the copy is recorded.
    const std::uint32_t first = fb.ramRowsLoaded;
    if (first >= fb.height) {
        return false;
    }
    FramebufferTexturePool::Entry* texture =
        uploadStoredRAM(r.worker, r.changes->forAddress(fb.addressStart), *r.ramStore, *r.pool, fb, usage, fmt, listIndex, first,
                        fb.height - first, r.pipelines, *r.scratch);
    if (texture == nullptr) {
        return false;
    }
    target->copyFromNativeTexture(r.worker, texture->valueTexture.get(), texture->maskTexture.get(),
                                  texture->samplingSet->descriptorSet.get(), fb.width, fb.height - first, first, r.pipelines);
    fb.ramRowsLoaded = fb.height;
    return true;
}

} // namespace Vosk
