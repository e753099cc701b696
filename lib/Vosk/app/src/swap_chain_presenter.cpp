// Drawing and presenting one present slot.
#include "vosk/app/swap_chain_presenter.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "vosk/app/inspector.h"
#include "vosk/app/pacing.h"
#include "vosk/core/console_bytes.h"

namespace Vosk {

using glisk::RenderTextureLayout;

// Turns present slots into pictures on the swap chain, paced to a target rate. Swap chain state is
// brought up to date first, then a slot's framebuffer operations run, a source picture is chosen
// from a render target, an interpolated frame target or guest RAM bytes, and drawFrame records,
// submits, waits for and presents it. Pictures without a workload render target can be kept in
// stillFrame and shown again between slots. The flag swapChainValid links the steps: a failed
// acquire or present clears it, and the next prepare resizes. Shared configuration, frame progress
// and render targets each have their own mutex, and the order they are taken in matters.
SwapChainPresenter::~SwapChainPresenter() = default;

// Makes the semaphores the other methods rely on: one for acquiring, and one present semaphore for
// each swap chain texture, indexed by the acquired texture's index. A swap chain that already
// needs a resize starts out invalid, so the first prepare remakes it before anything is drawn.
void SwapChainPresenter::threadStarted(PresentRing&) {
    acquireSemaphore = o.device->createCommandSemaphore();
    while (presentSemaphores.size() < o.swapChain->getTextureCount()) {
        presentSemaphores.push_back(o.device->createCommandSemaphore());
    }
    presentWaitSupported = o.device->getCapabilities().presentWait;
    useSwapChainRate = o.device->getCapabilities().displayTiming;
    swapChainValid = !o.swapChain->needsResize();
}

// Takes configMutex itself. That is a plain std::mutex, so a caller must not already hold it;
// prepare closes its own locked block before calling here.
void SwapChainPresenter::storeRefreshRate(std::uint32_t rate) {
    std::lock_guard<std::mutex> lock(o.shared->configMutex);
    o.shared->displayRefreshRate = rate;
}

// Brings the swap chain and the stored display rate up to date before drawing. The result tells
// whether there is anything to draw to: false means the swap chain is empty. A resize that fails
// leaves swapChainValid false, so the resize is tried again on the next call.
bool SwapChainPresenter::prepare(PresentRing&) {
    bool refresh = false;
    if (o.swapChain->needsResize() || !swapChainValid) {
        // Drain the queue before the swap chain's images go.
        o.worker->commandList->begin();
        // The command list is empty on purpose: executing it and waiting is just a way to reach a
        // point where the queue has finished.
        o.worker->commandList->end();
        o.worker->execute();
        o.worker->wait();
        swapChainValid = o.swapChain->resize();
        // These framebuffers refer to the old textures. Emptying the list is also the signal
        // createFramebuffers looks for to build new ones, and stillFrame is told as well, because
        // what it knew about each swap chain image's contents no longer holds.
        swapChainFramebuffers.clear();
        stillFrame.imagesMadeAgain();
        swapChainResizes++;
        if (swapChainValid) {
            const std::uint32_t w = o.swapChain->getWidth();
            const std::uint32_t h = o.swapChain->getHeight();
            {
                std::lock_guard<std::mutex> lock(o.shared->configMutex);
                // The changed flag is raised only on a real difference in size, so a resize that
                // ends with the same width and height does not announce a new one.
                if (w != o.shared->swapChainWidth || h != o.shared->swapChainHeight) {
                    o.shared->swapChainWidth = w;
                    o.shared->swapChainHeight = h;
                    o.shared->swapChainSizeChanged = true;
                }
            }
            // A resize can give more textures than before. Semaphores are only added, so with
            // fewer textures the extra ones simply stay unused.
            while (presentSemaphores.size() < o.swapChain->getTextureCount()) {
                presentSemaphores.push_back(o.device->createCommandSemaphore());
            }
        }
        refresh = true;
    } else if (o.window != nullptr && o.window->detectWindowMoved()) {
        refresh = true;
    }
    if (refresh && o.window != nullptr) {
        o.window->detectRefreshRate();
        // The lower of the two rates wins: a 144 Hz window with a last swap chain rate of 60
        // stores 60.
        storeRefreshRate(std::min(o.window->getRefreshRate(), lastSwapChainRate));
    }
    if (useSwapChainRate) {
        std::uint32_t rate = o.swapChain->getRefreshRate();
        // A rate of 0 means the swap chain has none to give. Turned into the largest value, it
        // loses every std::min against the window's rate: with a 60 Hz window, min(0xFFFFFFFF, 60)
        // stores 60. Without a window the huge value itself is stored, which presentAgainIn later
        // replaces by 60.
        rate = rate == 0 ? 0xFFFFFFFF : rate;
        if (rate != lastSwapChainRate) {
            storeRefreshRate(std::min(rate, o.window != nullptr ? o.window->getRefreshRate() : rate));
            lastSwapChainRate = rate;
        }
    }
    return !o.swapChain->isEmpty();
}

// Counts all frames of the current workload as presented without drawing them, then wakes whoever
// waits on the progress condition. The notify comes after the lock is released, so a woken thread
// does not at once block on the mutex.
void SwapChainPresenter::consumeFrames(PresentRing&) {
    {
        std::lock_guard<std::mutex> lock(o.shared->progressMutex);
        FrameProgress& p = o.shared->currentProgress();
        p.framesPresented = p.frameCount;
    }
    o.shared->progressCondition.notify_all();
}

void SwapChainPresenter::releaseSlot(PresentRing&, PresentSlot& slot) {
    // The slot's RAM uploads all took their textures from one screen update's pool.
    for (const FramebufferOperation& op : slot.framebufferOperations) {
        if (op.kind == FramebufferOperation::RAMUpload) {
            operationsTexturePool.release(op.id);
        }
    }
}

// Runs the slot's framebuffer operations on the GPU before its picture is chosen. Both this method
// and present lock renderTargetMutex, which is not recursive, so this has to finish before present
// takes it.
void SwapChainPresenter::performSlotOperations(PresentRing& ring, PresentSlot& slot) {
    if (slot.framebufferOperations.empty()) {
        return;
    }
    std::array<float, 4> scale;
    {
        std::lock_guard<std::mutex> lock(o.shared->configMutex);
        // The scale is copied out so that configMutex is already released when the two longer-held
        // mutexes are taken.
        scale = o.shared->resolutionScaleRecord;
    }
    if (!slotOperations) {
        slotOperations = std::make_unique<FramebufferOperations>(o.device, o.pipelines, &operationChanges);
    }
    // The workload thread draws into the same framebuffers and targets holding the render-target
    // mutex: it is taken too, inside the operations mutex.
    std::lock_guard<std::mutex> operations(ring.operationsMutex);
    std::lock_guard<std::mutex> targets(o.shared->renderTargetMutex);
    GpuWorkerScope scope(o.worker);
    slotOperations->prepareAndPerformOperations(o.worker, o.shared->framebufferTracker, operationsTexturePool, noRAMCopies,
                                                o.pipelines, nullptr, slot.framebufferOperations, o.shared->renderTargetManager,
                                                scale, 0, 0, grownByOperations);
    grownByOperations.clear();
}

// Brings a framebuffer's colour image up to date when its latest contents were written under
// another usage. The source target is looked up with the same address, width and pixel size but
// with modifiedUsage in the key, and only the modified rectangle is copied. An empty source leaves
// the image as it is. The caller holds renderTargetMutex.
void SwapChainPresenter::copyPendingContents(Framebuffer& shown, RenderTarget* image) {
    if (!shown.isCopyPending(RenderTargetUsageColor)) {
        return;
    }
    RenderTarget* source = o.shared->renderTargetManager.get(
        {shown.addressStart, shown.width, shown.siz, static_cast<std::uint32_t>(shown.modifiedUsage)}, true);
    if (source->isEmpty()) {
        return;
    }
    const FixedPointRect& r = shown.modifiedRect;
    GpuWorkerScope scope(o.worker);
    image->copyFromTarget(o.worker, source, r.left(false), r.top(false), r.width(false, true), r.height(false, true),
                          o.pipelines);
}

// Builds an image from guest memory bytes. There are three outcomes: an image; null with black
// set, meaning the bytes are all zero and a plain clear shows the same; and null with black unset,
// meaning no image could be made. drawFrame tells the last two apart, because a black picture may
// be kept and a failed one may not. It records on the worker's command list, so that list must be
// open.
RenderTarget* SwapChainPresenter::ramImage(const VI& vi, const std::vector<std::uint8_t>& ramBytes, bool& black) {
    black = false;
    const VI::Size size = vi.fbSize();
    const std::uint8_t siz = vi.fbPixelSize();
    const std::uint32_t bytes = framebufferByteCount(size.width, size.height, siz);
    // ramBytes must hold the whole framebuffer before it is read: a 320 by 240 picture at two
    // bytes a pixel needs 153600 bytes, and with fewer the result is null.
    if (size.width == 0 || size.height == 0 || siz < 2 || ramBytes.size() < bytes) {
        return nullptr;
    }
    consoleBytes.resize(bytes);
    readConsoleBytes(ramBytes.data(), static_cast<std::uint32_t>(ramBytes.size()), 0, consoleBytes.data(), bytes);
    // A framebuffer nothing has drawn into yet (the launcher's, before a game runs) is all
    // zeros: its pixels are black with every filter and gamma, as the window's clear is.
    if (std::all_of(consoleBytes.begin(), consoleBytes.end(), [](std::uint8_t b) { return b == 0; })) {
        black = true;
        return nullptr;
    }
    RenderTarget* image = o.shared->renderTargetManager.get({vi.fbAddress(), size.width, siz, RenderTargetUsageColor}, true);
    image->resize(o.worker, size.width, size.height);
    image->resolutionScale = {1.0f, 1.0f, 0.0f, 0.0f};
    image->downsampleMultiplier = 1;
    // The check comes after the resize, so a target that is still empty here could not be made,
    // and nothing may be recorded into it.
    if (image->isEmpty()) {
        return nullptr;
    }
    ramChanges.collapse();
    // Recorded on the frame's own command list: one submission for the upload and the frame.
    image->clearColorTarget(o.worker);
    FramebufferTexturePool::Entry* entry = ramTexturePool.acquire(o.worker, false, size.width, size.height, o.shared->usesHDR);
    if (!entry->isEmpty() &&
        ramChanges.addRAMChange(o.worker, entry, size.width, size.height, siz, 0, consoleBytes.data(), true, o.pipelines) != 0) {
        image->copyFromNativeTexture(o.worker, entry->valueTexture.get(), entry->maskTexture.get(),
                                     entry->samplingSet->descriptorSet.get(), size.width, size.height, 0, o.pipelines);
    }
    return image;
}

// Builds one framebuffer for each swap chain texture, in texture order, so the index from
// acquireTexture selects both. It does nothing while the list is filled; prepare empties it after
// a resize.
void SwapChainPresenter::createFramebuffers() {
    if (!swapChainFramebuffers.empty()) {
        return;
    }
    for (std::uint32_t i = 0; i < o.swapChain->getTextureCount(); i++) {
        const glisk::RenderTexture* attachments[] = {o.swapChain->getTexture(i)};
        glisk::RenderFramebufferDesc desc;
        desc.colorAttachments = attachments;
        desc.colorAttachmentsCount = 1;
        swapChainFramebuffers.push_back(o.device->createFramebuffer(desc));
    }
}

// Returns the framebuffer to show, which can differ from the one passed in. With skipBuffering and
// no explicit framebuffer, a framebuffer the current workload draws is chosen if one of the three
// displayed states already showed it with the same address, width, pixel size and display area. If
// a game alternates between A and B, and slot.vi points at A while the workload draws B, B is
// returned at once.
Framebuffer* SwapChainPresenter::markShownFramebuffer(Framebuffer* shown, const PresentSlot& slot, bool skipBuffering) {
    // The framebuffers the current workload's frames draw: the one shown carries the flag that
    // lets the workload side interpolate it (the others lose theirs). Called holding the
    // framebuffer list and render-target locks.
    for (std::uint32_t address : o.shared->framebufferAddresses) {
        Framebuffer* fb = o.shared->framebufferTracker.find(address);
        if (fb == nullptr) {
            continue;
        }
        fb->interpolated = false;
        if (skipBuffering && !slot.explicitFramebufferValid) {
            bool displayed = false;
            for (std::uint32_t i = 0; i < 3 && !displayed; i++) {
                const ViStateRing::Entry& entry = displayedStates.entries[i];
                displayed = fb->addressStart == entry.vi.fbAddress() && fb->width == entry.width &&
                            fb->siz == entry.vi.fbPixelSize() && VI::sameDisplayArea(entry.vi, slot.vi);
            }
            if (displayed) {
                fb->interpolated = true;
                return fb;
            }
        }
        if (fb == shown) {
            fb->interpolated = true;
            break;
        }
    }
    return shown;
}

// Presents one slot, which can mean several frames when the workload side interpolates. It picks
// the source under the locks, then draws frame by frame, reporting progress after each so the
// workload side can go on. Settings are copied once at the start, so all frames of the slot use
// the same ones.
void SwapChainPresenter::present(PresentRing& ring, PresentSlot& slot) {
    bool removeBlackBorders = false;
    bool skipBuffering = false;
    std::uint32_t filtering = 0;
    std::uint32_t targetRate = 0;
    {
        std::lock_guard<std::mutex> lock(o.shared->configMutex);
        removeBlackBorders = o.shared->enhancementConfig.presentationRemoveBlackBorders;
        skipBuffering = o.shared->enhancementConfig.presentationMode == EnhancementConfiguration::PresentationMode::SkipBuffering;
        filtering = static_cast<std::uint32_t>(o.shared->userConfig.filtering);
        targetRate = o.shared->targetRate;
        refreshRate = o.shared->displayRefreshRate;
    }
    const std::uint32_t cap = o.shared->targetRateCap.load();
    // A cap of 0 means no cap. With a target of 120, a cap of 60 gives 60 and a cap of 0 gives
    // 120.
    const std::uint32_t presentRate = cap != 0 ? std::min(targetRate, cap) : targetRate;
    const std::uint32_t sampleCount = o.shared->multisampling.sampleCount;
    FrameProgress* record = nullptr;
    {
        std::lock_guard<std::mutex> lock(o.shared->progressMutex);
        record = &o.shared->currentProgress();
    }

    performSlotOperations(ring, slot);

    RenderTarget* image = nullptr;
    std::uint32_t frameCount = 1;
    bool ramPath = false;
    std::unique_lock<std::mutex> targets(o.shared->renderTargetMutex, std::defer_lock);
    if (slot.vi.visible()) {
        // The framebuffer list, then the workload side's tracker and targets (read only while
        // the workload thread cannot render).
        std::unique_lock<std::mutex> list(o.shared->framebufferListMutex);
        // Lock order: framebufferListMutex first, then renderTargetMutex. The list lock is dropped
        // as soon as the framebuffer is chosen, while the targets lock stays, since the image is
        // still to be read.
        targets.lock();
        Framebuffer* shown = nullptr;
        Framebuffer* viFramebuffer = nullptr;
        if (!ring.skipFramebufferLookup()) {
            viFramebuffer = o.shared->framebufferTracker.find(slot.vi.fbAddress());
            shown = viFramebuffer;
            if (slot.explicitFramebufferValid) {
                if (Framebuffer* chosen = o.shared->framebufferTracker.find(slot.explicitFramebufferAddress)) {
                    shown = chosen;
                }
            }
        }
        if (shown != nullptr && viFramebuffer != nullptr) {
            shown = markShownFramebuffer(shown, slot, skipBuffering);
            list.unlock();
            {
                std::lock_guard<std::mutex> progress(o.shared->progressMutex);
                // More than one frame is shown only for the framebuffer that markShownFramebuffer
                // flagged and only if the workload announced several. Otherwise frameCount stays 1
                // and the target is drawn once.
                if (shown->interpolated && record->frameCount > 1) {
                    frameCount = record->frameCount;
                }
            }
            RenderTarget* target =
                o.shared->renderTargetManager.get({shown->addressStart, shown->width, shown->siz, RenderTargetUsageColor}, true);
            image = target->isEmpty() ? nullptr : target;
            if (image != nullptr) {
                copyPendingContents(*shown, image);
            }
        } else {
            // The bytes from guest memory: drawn by drawFrame unless the kept picture is theirs.
            list.unlock();
            ramPath = true;
        }
        // Feeds the history markShownFramebuffer searches. Repeated slots and unchanged states are
        // left out, as they would push older, different states out of it.
        if (!slot.repeat && VI::differs(displayedStates.current().vi, slot.vi)) {
            displayedStates.pushVI(slot.vi, shown != nullptr ? shown->width : slot.vi.fbSize().width);
        }
        // The workload side renders this workload's further frames holding the lock: frame 0
        // then reads the game's own target without it.
        if (frameCount > 1) {
            // Keeping the lock here would deadlock: the loop below waits for frames that the
            // workload side can render only while holding this same mutex.
            targets.unlock();
        }
    }
    createFramebuffers();

    // The frame sequence: without multisampling frame 0 is the game's own target and frame j the
    // workload side's frame target j - 1; with multisampling every frame is a frame target.
    const std::int64_t offset = sampleCount < 2 ? -1 : 0;
    for (std::uint32_t j = 0; j < frameCount; j++) {
        std::uint32_t consumed = 0;
        if (frameCount > 1 && (sampleCount > 1 || j > 0)) {
            const std::uint32_t k = static_cast<std::uint32_t>(std::int64_t(j) + offset);
            std::unique_lock<std::mutex> progress(o.shared->progressMutex);
            // The workload side hands each frame over or says no more will come; a stopping
            // ring ends the wait too.
            while (!(k < record->framesProduced || (k == record->framesProduced && record->finished)) && ring.isRunning()) {
                o.shared->progressCondition.wait_for(progress, std::chrono::milliseconds(10));
            }
            if (k < record->framesProduced && !o.shared->frameTargets.empty()) {
                consumed = record->framesPresented + 1;
                // Frame targets are used in rotation: with 4 targets, frame 5 is in target 1. The
                // consumed count is worked out here but published only after drawFrame, so a
                // target does not count as presented while it is still being read.
                image = o.shared->frameTargets[k % o.shared->frameTargets.size()].get();
                if (image->isEmpty()) {
                    image = nullptr;
                }
                framesFromTargets++;
            } else {
                // No further frame will come. All of the workload's frames are marked as consumed
                // so nobody waits for the missing ones, and setting frameCount to j skips the
                // drawing below and ends the loop.
                consumed = record->frameCount;
                frameCount = j;
            }
        } else if (frameCount == 1) {
            std::lock_guard<std::mutex> progress(o.shared->progressMutex);
            consumed = record->frameCount;
        }
        if (j < frameCount) {
            FrameInputs in;
            in.vi = slot.vi;
            in.ramBytes = &slot.ramBytes;
            in.presentId = slot.presentId;
            in.frameIndex = j;
            in.filtering = filtering;
            in.removeBlackBorders = removeBlackBorders;
            in.presentRate = presentRate;
            // A picture without a render target of the workload side may be kept and shown
            // again, also while no slot comes.
            in.still = !slot.vi.visible() || ramPath;
            in.ramPath = ramPath;
            drawFrame(ring, in, image);
            if (in.still) {
                lastStill = in;
                // The pointer refers to the slot's own bytes, which must not be relied on after
                // this call. presentAgain fills it in again from stillFrame.
                lastStill.ramBytes = nullptr; // the kept picture's bytes are stillFrame's
            }
            lastStillValid = in.still;
        }
        // With a single frame the lock is held through drawFrame, which waits for the GPU, so the
        // target cannot be rendered into while it is read.
        if (targets.owns_lock()) {
            targets.unlock();
        }
        if (consumed != 0) {
            {
                std::lock_guard<std::mutex> progress(o.shared->progressMutex);
                record->framesPresented = consumed;
            }
            o.shared->progressCondition.notify_all();
        }
        // Published once a slot, after its first frame, even if that frame could not be drawn.
        // Later interpolated frames belong to the same id.
        if (j == 0) {
            ring.publishPresentedId(slot.presentId);
        }
    }
}

// Records one picture into a framebuffer: a black clear, then the image through viRenderer if
// there is one. A null image therefore gives plain black. The framebuffer's texture must already
// be in the COLOR_WRITE layout, which each caller sees to with a barrier.
void SwapChainPresenter::recordImage(glisk::RenderCommandList* list, glisk::RenderFramebuffer* framebuffer, RenderTarget* image,
                                     const VI& vi, std::uint32_t filtering, bool removeBlackBorders) {
    glisk::RenderTexture* source = nullptr;
    std::array<std::uint32_t, 2> sourceSize = {0, 0};
    if (image != nullptr) {
        // This step comes before setFramebuffer because it is given the worker, whose command list
        // is the one being recorded. At a multiplier of 2, a 1280 by 960 image is downsampled and
        // passed on with a texture size of 640 by 480.
        if (image->downsampleMultiplier < 2) {
            image->resolveTarget(o.worker, o.pipelines);
            source = image->getResolvedTexture();
            sourceSize = {image->width, image->height};
        } else {
            image->downsampleTarget(o.worker, o.pipelines);
            source = image->downsampledTexture.get();
            sourceSize = {image->width / image->downsampleMultiplier, image->height / image->downsampleMultiplier};
        }
    }
    list->setFramebuffer(framebuffer);
    list->clearColor(0, glisk::RenderColor{0.0f, 0.0f, 0.0f, 1.0f});
    if (source != nullptr) {
        glisk::RenderTextureBarrier toRead(source, RenderTextureLayout::SHADER_READ);
        list->barriers(glisk::RenderBarrierStage::GRAPHICS, nullptr, 0, &toRead, 1);
        VideoInterfaceParams params;
        params.device = o.device;
        params.commandList = list;
        params.texture = source;
        params.swapChain = o.swapChain;
        params.pipelines = o.pipelines;
        params.resolutionScale = {image->resolutionScale[0], image->resolutionScale[1]};
        params.downsampleFactor = image->downsampleMultiplier;
        params.textureSize = sourceSize;
        params.filtering = filtering;
        params.vi = vi;
        params.useFramebufferSize = removeBlackBorders;
        viRenderer.render(params);
    }
}

namespace {

// One rectangle of a texture copied to the same place in another of its size and format.
void copyRect(glisk::RenderCommandList* list, glisk::RenderTexture* destination, glisk::RenderTexture* source,
              const glisk::RenderRect& rect) {
    glisk::RenderBox box;
    box.left = rect.left;
    box.top = rect.top;
    box.right = rect.right;
    box.bottom = rect.bottom;
    box.back = 1;
    list->copyTextureRegion(glisk::RenderTextureCopyLocation::Subresource(destination),
                            glisk::RenderTextureCopyLocation::Subresource(source), std::uint32_t(rect.left),
                            std::uint32_t(rect.top), 0, &box);
}

} // namespace

// Draws and presents one frame in one of three ways: straight into the swap chain image, by
// composing the kept picture and copying it there, or by copying the kept picture as it is. It
// waits for the GPU before presenting, so a single command list and a single acquire semaphore are
// enough. If no texture can be acquired, nothing is drawn or presented.
void SwapChainPresenter::drawFrame(PresentRing& ring, const FrameInputs& in, RenderTarget* image) {
    const VI& vi = in.vi;
    const std::uint32_t filtering = in.filtering;
    const bool removeBlackBorders = in.removeBlackBorders;
    const bool ramPath = in.ramPath;
    bool drawn = false;
    std::uint32_t index = 0;
    std::unique_ptr<glisk::RenderBuffer> readback;
    std::uint32_t pitch = 0;
    if (swapChainValid) {
        swapChainValid = o.swapChain->acquireTexture(acquireSemaphore.get(), &index);
    }
    if (swapChainValid && index < swapChainFramebuffers.size()) {
        const std::uint32_t width = o.swapChain->getWidth();
        const std::uint32_t height = o.swapChain->getHeight();
        RenderHookDraw hook = drawHook != nullptr ? drawHook() : nullptr;
        RenderHookPrepare prepare = prepareHook != nullptr ? prepareHook() : nullptr;
        // Whether the picture may be kept: the UI's part is known only when it tells its generation.
        StillFrame::Use use = StillFrame::Use::Draw;
        // With a UI hook but no prepare hook, a change in the UI could not be noticed, so the
        // picture is drawn directly. Without any UI the generation is a constant 0, and the key
        // then depends on the picture's own inputs and size.
        if (in.still && (hook == nullptr || prepare != nullptr)) {
            const std::uint64_t uiGeneration = hook != nullptr ? prepare(width, height) : 0;
            static const std::vector<std::uint8_t> noBytes;
            use = stillFrame.decide(StillFrame::keyFor(vi, filtering, removeBlackBorders, width, height, uiGeneration),
                                    ramPath ? *in.ramBytes : noBytes);
            if (use != StillFrame::Use::Draw) {
                // The result replaces the earlier decision, so the code below must go by this
                // value and not by what decide returned.
                use =
                    stillFrame.prepareTexture(use, o.device, width, height, o.device->getCapabilities().preferredSwapChainFormat);
            }
        }
        glisk::RenderCommandList* list = o.worker->commandList.get();
        glisk::RenderTexture* texture = o.swapChain->getTexture(index);
        glisk::RenderFramebuffer* swapFramebuffer = swapChainFramebuffers[index].get();
        list->begin();
        // The image under the UI is drawn again only when it is not kept.
        const bool drawImage = use == StillFrame::Use::Draw || (use != StillFrame::Use::Reuse && !stillFrame.imageIsKept());
        if (ramPath && drawImage) {
            bool black = false;
            image = ramImage(vi, *in.ramBytes, black);
            if (image == nullptr && !black && use != StillFrame::Use::Draw) {
                // No image where one was asked for (a target that could not be made): not kept.
                // A black one is the clear alone, kept as any other.
                use = StillFrame::Use::Draw;
            }
        }
        // Copies a kept texture into another texture of the same size, which is then drawn into
        // or presented.
        auto copyInto = [list](glisk::RenderTexture* destination, glisk::RenderTexture* source) {
            glisk::RenderTextureBarrier toCopy[] = {{source, RenderTextureLayout::COPY_SOURCE},
                                                    {destination, RenderTextureLayout::COPY_DEST}};
            list->barriers(glisk::RenderBarrierStage::COPY, nullptr, 0, toCopy, 2);
            list->copyTexture(destination, source);
        };
        // The kept picture composed: the UI over the kept image (drawn into its texture first when
        // not kept yet). When the picture already holds an earlier UI frame over that image, only
        // what the UI changed since is drawn again, over the image's pixels put back there.
        auto compose = [&]() {
            if (!stillFrame.imageIsKept()) {
                glisk::RenderTextureBarrier toWrite(stillFrame.imageTexture(), RenderTextureLayout::COLOR_WRITE);
                list->barriers(glisk::RenderBarrierStage::GRAPHICS, nullptr, 0, &toWrite, 1);
                recordImage(list, stillFrame.imageFramebuffer(), image, vi, filtering, removeBlackBorders);
                stillFrame.imageKept();
            }
            glisk::RenderTexture* picture = stillFrame.texture();
            glisk::RenderFramebuffer* framebuffer = stillFrame.framebuffer();
            // The image's pixels (or the underlay's: the image with the UI's leading draws over
            // it) put back in the picture's rectangles: one pair of barriers and one copy a
            // rectangle. What the UI draws in (those and the box of its added draws) is what
            // changes in the picture.
            struct Restore {
                glisk::RenderCommandList* list;
                glisk::RenderTexture* picture;
                glisk::RenderTexture* image;
                glisk::RenderFramebuffer* framebuffer;
                std::vector<glisk::RenderRect>* drawn;
                StillFrame* still;
                // The callbacks below capture nothing and get what they need through this context.
                // It lives on the stack, so the hook may use it only until its call returns.
                glisk::RenderDevice* device;
            } context{list, picture, stillFrame.imageTexture(), framebuffer, &drawnRects, &stillFrame, o.device};
            drawnRects.clear();
            RenderHookMakeUnderlay makeUnderlay = [](void* c, std::uint64_t name) {
                const Restore& r = *static_cast<const Restore*>(c);
                // On failure nothing has been recorded and the caller is told false. On success
                // the underlay holds a copy of the image and its framebuffer is bound, ready for
                // the UI's leading draws.
                if (!r.still->makeUnderlay(r.device, name)) {
                    return false;
                }
                glisk::RenderTexture* underlay = r.still->underlayTexture();
                glisk::RenderTextureBarrier toCopy[] = {{r.image, RenderTextureLayout::COPY_SOURCE},
                                                        {underlay, RenderTextureLayout::COPY_DEST}};
                r.list->barriers(glisk::RenderBarrierStage::COPY, nullptr, 0, toCopy, 2);
                r.list->copyTexture(underlay, r.image);
                glisk::RenderTextureBarrier toWrite(underlay, RenderTextureLayout::COLOR_WRITE);
                r.list->barriers(glisk::RenderBarrierStage::GRAPHICS, nullptr, 0, &toWrite, 1);
                r.list->setFramebuffer(r.still->underlayFramebuffer());
                return true;
            };
            RenderHookRestore restore = [](void* c, const glisk::RenderRect* rects, std::uint32_t count, glisk::RenderRect added,
                                           bool fromUnderlay) {
                const Restore& r = *static_cast<const Restore*>(c);
                // Notes what is about to change in the picture, for pictureChanged later. The box
                // of added draws is noted but not copied back: with two rectangles and a non-empty
                // box, three areas are recorded and two are restored.
                r.drawn->assign(rects, rects + count);
                if (added.right > added.left && added.bottom > added.top) {
                    r.drawn->push_back(added);
                }
                glisk::RenderTexture* source = fromUnderlay ? r.still->underlayTexture() : r.image;
                if (count != 0) {
                    glisk::RenderTextureBarrier toCopy[] = {{source, RenderTextureLayout::COPY_SOURCE},
                                                            {r.picture, RenderTextureLayout::COPY_DEST}};
                    r.list->barriers(glisk::RenderBarrierStage::COPY, nullptr, 0, toCopy, 2);
                }
                for (std::uint32_t k = 0; k < count; k++) {
                    const glisk::RenderRect& rect = rects[k];
                    if (rect.right <= rect.left || rect.bottom <= rect.top) {
                        continue;
                    }
                    copyRect(r.list, r.picture, source, rect);
                }
                glisk::RenderTextureBarrier toWrite(r.picture, RenderTextureLayout::COLOR_WRITE);
                r.list->barriers(glisk::RenderBarrierStage::GRAPHICS, nullptr, 0, &toWrite, 1);
                // Binds the picture again, since makeUnderlay may have left the underlay's
                // framebuffer bound. This and the barrier are needed even when there were no
                // rectangles to restore.
                r.list->setFramebuffer(r.framebuffer);
            };
            std::uint64_t held = 0;
            std::uint64_t underlay = 0;
            // A name of 0 tells the hook that there is no underlay over the current image.
            if (!stillFrame.underlayOverImage(underlay)) {
                underlay = 0;
            }
            RenderHookDrawChanges changes = drawChangesHook != nullptr ? drawChangesHook() : nullptr;
            // The order of the tests matters: pictureOverImage fills in held before the hook
            // receives it. If any test fails, the other branch copies the whole image and draws
            // the whole UI, so it does not depend on what the picture held before.
            if (hook != nullptr && changes != nullptr && stillFrame.pictureOverImage(held) &&
                changes(list, framebuffer, held, underlay, restore, makeUnderlay, &context)) {
                stillFrame.pictureChanged(drawnRects.data(), std::uint32_t(drawnRects.size()), false);
            } else {
                stillFrame.pictureChanged(nullptr, 0, true);
                copyInto(picture, stillFrame.imageTexture());
                glisk::RenderTextureBarrier toWrite(picture, RenderTextureLayout::COLOR_WRITE);
                list->barriers(glisk::RenderBarrierStage::GRAPHICS, nullptr, 0, &toWrite, 1);
                list->setFramebuffer(framebuffer);
                if (hook != nullptr) {
                    hook(list, framebuffer);
                }
            }
            stillFrame.kept();
            stillFrame.framesKept++;
        };
        if (use == StillFrame::Use::Draw) {
            glisk::RenderTextureBarrier toWrite(texture, RenderTextureLayout::COLOR_WRITE);
            list->barriers(glisk::RenderBarrierStage::GRAPHICS, nullptr, 0, &toWrite, 1);
            recordImage(list, swapFramebuffer, image, vi, filtering, removeBlackBorders);
            if (hook != nullptr) {
                hook(list, swapFramebuffer);
            }
            // This swap chain image no longer holds the kept picture. Without the note, a later
            // partial copy would update a few rectangles and leave the rest of this frame on
            // screen.
            stillFrame.imageOverwritten(index);
        } else {
            if (use == StillFrame::Use::Compose) {
                compose();
            } else {
                stillFrame.framesReused++;
            }
            // Only what changed since the swap-chain image last held the picture (a plain copy:
            // the picture is made in the swap chain's format, single-sampled).
            const std::vector<glisk::RenderRect>* rects = stillFrame.copyInto(index);
            // Null means the whole picture must be copied. An empty list means this swap chain
            // image already matches it, so nothing is copied.
            if (rects == nullptr) {
                copyInto(texture, stillFrame.texture());
            } else if (!rects->empty()) {
                glisk::RenderTextureBarrier toCopy[] = {{stillFrame.texture(), RenderTextureLayout::COPY_SOURCE},
                                                        {texture, RenderTextureLayout::COPY_DEST}};
                list->barriers(glisk::RenderBarrierStage::COPY, nullptr, 0, toCopy, 2);
                for (const glisk::RenderRect& rect : *rects) {
                    copyRect(list, texture, stillFrame.texture(), rect);
                }
            }
        }
        // The lock lasts to the end of this block, past the submit and the wait, so whoever else
        // takes this mutex is kept out while the GPU still runs the inspector's commands.
        std::lock_guard<std::recursive_mutex> inspector(ring.inspectorMutex);
        if (ring.inspector) {
            // After a direct draw the texture is already in the write layout; on the kept paths it
            // was last used for copying or presenting.
            if (use != StillFrame::Use::Draw) {
                glisk::RenderTextureBarrier toWrite(texture, RenderTextureLayout::COLOR_WRITE);
                list->barriers(glisk::RenderBarrierStage::GRAPHICS, nullptr, 0, &toWrite, 1);
            }
            list->setFramebuffer(swapFramebuffer);
            ring.inspector->draw(list);
            stillFrame.imageOverwritten(index);
        }
        if (frameCapture) {
            // Each row is rounded up to a multiple of 256 bytes: a width of 1366 needs 5464 bytes
            // and gets 5632. The copy below takes the row length in pixels, hence pitch / 4, and
            // reading back must step by pitch, not by width * 4.
            pitch = (width * 4 + 255) / 256 * 256;
            readback = o.device->createBuffer(
                glisk::RenderBufferDesc::make(std::uint64_t(pitch) * height, glisk::RenderHeapType::READBACK, 0));
            glisk::RenderTextureBarrier toCopy(texture, RenderTextureLayout::COPY_SOURCE);
            list->barriers(glisk::RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
            list->copyTextureRegion(
                glisk::RenderTextureCopyLocation::PlacedFootprint(
                    readback.get(), o.device->getCapabilities().preferredSwapChainFormat, width, height, 1, pitch / 4),
                glisk::RenderTextureCopyLocation::Subresource(texture));
        }
        glisk::RenderTextureBarrier toPresent(texture, RenderTextureLayout::PRESENT);
        list->barriers(glisk::RenderBarrierStage::NONE, nullptr, 0, &toPresent, 1);
        list->end();
        const glisk::RenderCommandList* lists[] = {list};
        glisk::RenderCommandSemaphore* waits[] = {acquireSemaphore.get()};
        glisk::RenderCommandSemaphore* signals[] = {presentSemaphores[index].get()};
        o.worker->commandQueue->executeCommandLists(lists, 1, waits, 1, signals, 1, o.worker->commandFence.get());
        o.worker->submitted++;
        // Once this returns the GPU is done with the frame. That is what allows the pool textures
        // to be released next, the readback buffer to be mapped further down, and the command list
        // to be recorded again for the next frame.
        o.worker->wait();
        ramTexturePool.releaseAll();
        drawn = true;
    }
    if (drawn && swapChainValid) {
        const std::uint32_t gameRate = o.shared->interpolatedGameRate.load();
        // Sleeps only when presenting faster than the game runs, as otherwise the game's own pace
        // sets the spacing. At 120 presents a second over a 60 Hz game, the present waits until
        // 8333333 ns after the last one. The very first present has no earlier time to count from.
        if (lastPresentTime != 0 && in.presentRate != 0 && in.presentRate > gameRate) {
            preciseSleepUntil(lastPresentTime + 1000000000ull / in.presentRate);
        }
        if (presentWaitSupported) {
            o.swapChain->wait();
        }
        lastPresentTime = systemSleepClock().now();
        glisk::RenderCommandSemaphore* signals[] = {presentSemaphores[index].get()};
        // A failed present clears the flag, and the next prepare then resizes the swap chain. The
        // counters, the observer and the capture below still run for this frame.
        swapChainValid = o.swapChain->present(index, signals, 1);
        presentTimes.logAndRestart();
        presentCount++;
        if (presentObserver) {
            presentObserver(in.presentId, lastPresentTime);
        }
        if (readback) {
            PresentedFrame frame;
            frame.presentId = in.presentId;
            frame.frameIndex = in.frameIndex;
            frame.presentTime = lastPresentTime;
            frame.width = o.swapChain->getWidth();
            frame.height = o.swapChain->getHeight();
            frame.rgba.resize(std::size_t(frame.width) * frame.height * 4);
            const auto* src = static_cast<const std::uint8_t*>(readback->map());
            const bool bgra = o.device->getCapabilities().preferredSwapChainFormat == glisk::RenderFormat::B8G8R8A8_UNORM;
            // If mapping gave null, the loop is skipped and the frame is passed on with all bytes
            // zero. Otherwise the pixels come out as RGBA: in the BGRA format the first and third
            // bytes swap places. Alpha is forced to 255 in either case.
            for (std::uint32_t y = 0; src != nullptr && y < frame.height; y++) {
                for (std::uint32_t x = 0; x < frame.width; x++) {
                    const std::uint8_t* s = src + std::size_t(y) * pitch + x * 4;
                    std::uint8_t* d = &frame.rgba[(std::size_t(y) * frame.width + x) * 4];
                    d[0] = bgra ? s[2] : s[0];
                    d[1] = s[1];
                    d[2] = bgra ? s[0] : s[2];
                    d[3] = 255;
                }
            }
            readback->unmap();
            frameCapture(frame);
        }
    }
}

// Gives the nanoseconds until the still picture should be presented again. 0 means not at all,
// which is why a time already past gives 1.
std::uint64_t SwapChainPresenter::presentAgainIn() {
    // Only a still picture under a UI that tells its generation, once a frame and a half of
    // the display has passed without a slot: the UI goes on at about two thirds of the rate.
    if (!lastStillValid || !swapChainValid || drawHook == nullptr || drawHook() == nullptr || prepareHook == nullptr ||
        prepareHook() == nullptr) {
        return 0;
    }
    // A rate of 0 or of 1000 and more counts as unknown and becomes 60. At 60 the period is
    // 16666666 ns and the next present is due 24999999 ns after the last, about 40 a second.
    const std::uint64_t period = 1000000000ull / (refreshRate != 0 && refreshRate < 1000 ? refreshRate : 60);
    const std::uint64_t due = lastPresentTime + period + period / 2;
    const std::uint64_t now = systemSleepClock().now();
    return due > now ? due - now : 1;
}

// Presents the last still picture again so the UI can go on while no slot comes. It leaves frame
// progress and the published id alone, as no new slot was consumed, but an observer does see the
// old presentId again.
void SwapChainPresenter::presentAgain(PresentRing& ring) {
    if (!lastStillValid || !prepare(ring)) {
        return;
    }
    FrameInputs in = lastStill;
    // The bytes handed to drawFrame are stillFrame's own, so stillFrame.decide gets a reference to
    // data it already holds and has to cope with that.
    in.ramBytes = &stillFrame.bytes();
    // Off the RAM path a picture is still only while the video interface shows nothing: the
    // slot's present drew it without an image too, so no image is what is kept.
    // The RAM path draws into the shared targets, as a slot's present does.
    std::lock_guard<std::mutex> targets(o.shared->renderTargetMutex);
    createFramebuffers();
    drawFrame(ring, in, nullptr);
    framesAgain++;
}

// Leaves the GPU idle when the present thread stops. One last image is acquired and a submission
// waits on its semaphore, so the acquire's signal does not stay pending. No present semaphore is
// signalled, because no present follows to wait on it. If the thread never made its semaphore or
// the swap chain is empty, there is nothing to do.
void SwapChainPresenter::threadEnding(PresentRing&) {
    if (o.swapChain->isEmpty() || !acquireSemaphore) {
        return;
    }
    std::uint32_t index = 0;
    if (!o.swapChain->acquireTexture(acquireSemaphore.get(), &index)) {
        return;
    }
    glisk::RenderCommandList* list = o.worker->commandList.get();
    list->begin();
    glisk::RenderTextureBarrier toWrite(o.swapChain->getTexture(index), RenderTextureLayout::COLOR_WRITE);
    list->barriers(glisk::RenderBarrierStage::NONE, nullptr, 0, &toWrite, 1);
    list->end();
    const glisk::RenderCommandList* lists[] = {list};
    glisk::RenderCommandSemaphore* waits[] = {acquireSemaphore.get()};
    o.worker->commandQueue->executeCommandLists(lists, 1, waits, 1, nullptr, 0, o.worker->commandFence.get());
    o.worker->submitted++;
    o.worker->wait();
}

} // namespace Vosk
