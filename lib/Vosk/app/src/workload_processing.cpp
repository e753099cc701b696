// Workload processing on the "Vosk Workload" thread.
#include "vosk/app/workload_processing.h"

#include <algorithm>
#include <array>
#include <chrono>

#include <platform/time.h>

namespace Vosk {

// Turns one workload from the ring into one or more drawn frames. Each pass computes the frame
// configuration, hands the ring's slots to the interpolation, looks for an interpolated
// framebuffer, plans the frame count and then draws frame by frame. Frames for extra targets are
// counted in one of two progress records, through which this thread and the present side wait for
// each other under progressMutex. finishWorkload has to run after process, because it clears the
// configuration flag that process reads.
void WorkloadProcessing::applyFrameConfiguration(WorkloadRing& ring, const Workload& w) {
    std::unique_lock<std::mutex> config(shared->configMutex);
    // Read and cleared under one lock, so a resize that arrives later raises the flag again for
    // the next workload.
    const bool resized = shared->swapChainSizeChanged;
    shared->swapChainSizeChanged = false;
    FrameInputs in;
    in.imageWidth = w.viSummary.width;
    in.imageHeight = w.viSummary.height;
    in.windowWidth = shared->swapChainWidth;
    in.windowHeight = shared->swapChainHeight;
    in.displayRefreshRate = shared->displayRefreshRate;
    in.targetRateCap = shared->targetRateCap.load();
    configuration = computeFrameConfiguration(in, shared->userConfig, shared->emulatorConfig);
    shared->resolutionScaleRecord = {configuration.scaleX, configuration.scaleY, 0.0f, 0.0f};
    shared->targetRate = configuration.uncappedTargetRate;
    // Copied while the lock is held because they are used after the unlock. The shared flag itself
    // stays set until finishWorkload.
    const bool userConfigChanged = shared->userConfigChanged;
    const bool idleWorkActive = shared->userConfig.idleWorkActive;
    const bool discard = resized || shared->discardFramebuffers;
    shared->discardFramebuffers = false;
    // The present thread takes the configuration lock while it presents: it is not held while
    // waiting for the present thread.
    config.unlock();
    if (discard) {
        {
            std::unique_lock<std::mutex> progress(shared->progressMutex);
            // Targets may only be destroyed once the present side has shown every frame counted so
            // far. A record with 0 produced and 0 presented passes at once.
            shared->progressCondition.wait(progress, [&] {
                const FrameProgress& p = shared->currentProgress();
                return p.framesPresented >= p.framesProduced;
            });
        }
        // Lock order: the framebuffer list before the render targets. Code that needs both must
        // keep it, or two threads can block each other.
        std::lock_guard<std::mutex> list(shared->framebufferListMutex);
        std::lock_guard<std::mutex> targets(shared->renderTargetMutex);
        renderer->resetRenderTargets();
        shared->renderTargetManager.destroyAll();
        // Emptying the list is enough: processWorkload creates extra targets again when it next
        // interpolates.
        shared->frameTargets.clear();
    }
    if (userConfigChanged) {
        ring.setIdleWorkActive(idleWorkActive);
    }
}

RenderTargetKey WorkloadProcessing::scanPresentedFramebuffers(Workload& w, std::uint32_t& selectedPair) {
    RenderTargetKey selection;
    selectedPair = 0xFFFFFFFFu;
    std::lock_guard<std::mutex> list(shared->framebufferListMutex);
    shared->framebufferAddresses.clear();
    std::vector<std::uint32_t>& seen = shared->framebufferAddressesSeen;
    seen.clear();
    // Walks from the last pair to the first, so the latest use of an address decides. For
    // addresses A, B, A, index 2 stands for A, index 1 for B, and index 0 is skipped. The test
    // precedes the decrement, so a count of 0 runs no pass.
    for (std::uint32_t i = w.fbPairCount; i-- > 0;) {
        FramebufferPair& p = w.fbPairs[i];
        // Called ahead of the skip test so that it runs for each pair, including those skipped
        // below.
        const bool ok = p.checkRectBlenders();
        if (p.colorExtent().isEmpty() || std::find(seen.begin(), seen.end(), p.colorAddress) != seen.end()) {
            continue;
        }
        if (ok) {
            shared->framebufferAddresses.push_back(p.colorAddress);
        }
        // Marked even when the check failed, so an earlier pair with the same address cannot take
        // its place.
        seen.push_back(p.colorAddress);
        // A usage of 0 means nothing is selected yet; the first match in this backward walk is
        // kept.
        if (ok && selection.usage == 0) {
            Framebuffer* fb = shared->framebufferTracker.find(p.colorAddress);
            if (fb != nullptr && fb->interpolated) {
                selection = {p.colorAddress, p.colorWidth, p.colorSiz, RenderTargetUsageColor};
                selectedPair = i;
            }
        }
    }
    return selection;
}

bool WorkloadProcessing::waitForFrameTarget(WorkloadRing& ring, std::size_t k) {
    // The previous workload's frames may still be waiting to be shown from this target: wait
    // until the present side has shown the last of them that used it.
    std::unique_lock<std::mutex> progress(shared->progressMutex);
    // The index is 0 or 1, and processWorkload flips it for a new present id, so the other record
    // is the previous workload's.
    const FrameProgress& previous = shared->progress[(shared->progressIndex ^ 1) & 1];
    const std::size_t count = shared->frameTargets.size();
    // With too few earlier frames, target k was not used and there is nothing to wait for.
    if (count == 0 || previous.framesProduced <= k) {
        return false;
    }
    // Outputs go round the targets, so this is the highest earlier output that landed on k. With k
    // = 1, 3 targets and 8 frames, outputs 1, 4 and 7 used it: 1 + (8 - 1 - 1) / 3 * 3 = 7.
    const std::uint32_t last = static_cast<std::uint32_t>(k + (previous.framesProduced - 1 - k) / count * count);
    bool waited = false;
    // Outputs count from 0, so output `last` has been shown once framesPresented exceeds it. The
    // wait is timed because stopping the ring does not signal this condition; the running flag is
    // polled every 10 ms.
    while (previous.framesPresented <= last && ring.isRunning()) {
        waited = true;
        shared->progressCondition.wait_for(progress, std::chrono::milliseconds(10));
    }
    return waited;
}

void WorkloadProcessing::process(WorkloadRing& ring, std::uint32_t e) {
    const std::uint64_t start = platform::monotonic_ns();
    // Wall time includes waits for locks and for the present side; thread CPU time does not.
    const std::uint64_t startCpu = platform::thread_cpu_ns();
    processWorkload(ring, e);
    const std::uint64_t elapsed = platform::monotonic_ns() - start;
    ring.workloadTime.addCustomValue(double(elapsed) / 1e6);
    processNanoseconds += elapsed;
    processCpuNanoseconds += platform::thread_cpu_ns() - startCpu;
}

void WorkloadProcessing::processWorkload(WorkloadRing& ring, std::uint32_t e) {
    Workload& w = ring.slot(e);
    applyFrameConfiguration(ring, w);
    std::array<Workload*, FrameInterpolation::SlotCount> slots{};
    for (std::uint32_t i = 0; i < FrameInterpolation::SlotCount; i++) {
        slots[i] = &ring.slot(i);
    }
    const std::uint64_t matchesBefore = interpolation.timings.matches.load();
    const std::uint64_t matchBefore = interpolation.timings.matchNanoseconds.load();
    interpolation.beginWorkload(slots, e % WorkloadRing::SlotCount, w.repeat != 0, configuration.targetRate != 0);
    // The timing counters only accumulate, so a match time is recorded only if the match count
    // moved during this call, and as a difference.
    if (interpolation.timings.matches.load() != matchesBefore) {
        ring.matchTime.addCustomValue(double(interpolation.timings.matchNanoseconds.load() - matchBefore) / 1e6);
    }
    std::uint32_t selectedPair = 0;
    const RenderTargetKey selection = scanPresentedFramebuffers(w, selectedPair);
    const bool hasSelection = selection.usage != 0 && selection.width != 0;
    const FrameTicks::Plan plan = ticks.plan(w.gameRate, configuration.targetRate, w.repeat != 0, hasSelection);
    shared->interpolatedGameRate.store(w.gameRate);
    const bool multisampled = shared->multisampling.sampleCount > 1;

    bool newRecord = false;
    {
        std::unique_lock<std::mutex> progress(shared->progressMutex);
        if (w.presentId != ring.lastPresentId) {
            // Switching records keeps the previous workload's counts readable for
            // waitForFrameTarget.
            shared->progressIndex ^= 1;
            ring.lastPresentId = w.presentId;
            newRecord = true;
        } else if (plan.interpolate) {
            // The same record is about to be reused, so it must not be half shown: 1 of 3
            // presented waits, while 0 of 3 or 3 of 3 goes on.
            shared->progressCondition.wait(progress, [&] {
                const FrameProgress& p = shared->currentProgress();
                return !(p.framesPresented > 0 && p.framesPresented < p.framesProduced);
            });
        }
        shared->currentProgress() = FrameProgress{0, 0, plan.frameCount, false};
        if (plan.interpolate) {
            // Without multisampling the first frame gets no extra target, so 4 planned frames need
            // 3 targets; with it they need 4.
            const std::size_t needed = multisampled ? plan.frameCount : plan.frameCount - 1;
            while (shared->frameTargets.size() < needed) {
                glisk::RenderMultisampling single;
                shared->frameTargets.push_back(
                    std::make_unique<RenderTarget>(selection.address, RenderTargetUsageColor, single, shared->usesHDR));
            }
        }
    }

    std::uint32_t outputIndex = 0;
    for (std::uint32_t i = 0; i < plan.frameCount; i++) {
        FrameRenderer::Frame frame;
        frame.workload = &w;
        frame.slotIndex = e;
        frame.configuration = &configuration;
        frame.frameDelta = plan.frameDelta;
        frame.selection = selection;
        frame.selectedPair = selectedPair;
        frame.frameIndex = i;
        frame.worker = worker;
        if (plan.interpolate) {
            const auto weights = ticks.nextWeights();
            frame.previousWeight = weights.first;
            frame.currentWeight = weights.second;
        } else if (w.repeat != 0) {
            // A repeated workload that is not interpolated brings its own weight: 0.25 blends 0.75
            // of the previous with 0.25 of the current.
            const float weight = w.screenState.interpolationWeight;
            frame.previousWeight = 1.0f - weight;
            frame.currentWeight = weight;
        }
        const bool toOutput = plan.interpolate && (i > 0 || multisampled);
        if (toOutput && !shared->frameTargets.empty()) {
            frame.outputIndex = outputIndex;
            frame.outputTarget = shared->frameTargets[outputIndex % shared->frameTargets.size()].get();
            // Needed only after a switch of records; a reused record was already waited for above.
            // A wait means presentation lags, so the ticks are told to drop a frame.
            if (newRecord && waitForFrameTarget(ring, outputIndex % shared->frameTargets.size())) {
                ticks.dropNextFrame = true;
            }
            outputIndex++;
        }
        {
            const std::uint64_t frameStart = platform::monotonic_ns();
            // Lock order: render targets, then GPU. The ring's idle thread also takes gpuMutex, so
            // its work cannot overlap the draw. The frame time starts before both locks and
            // includes waiting for them.
            std::lock_guard<std::mutex> targets(shared->renderTargetMutex);
            frame.interpolation = &interpolation;
            frame.work = &interpolation.prepareFrame(frame.previousWeight, frame.currentWeight, configuration.aspectScale);
            std::lock_guard<std::mutex> gpu(ring.gpuMutex);
            renderer->drawFrame(*shared, frame);
            ring.frameTime.addCustomValue(double(platform::monotonic_ns() - frameStart) / 1e6);
            if (const std::optional<double> gpuMilliseconds = renderer->lastFrameGpuMilliseconds()) {
                ring.gpuTime.addCustomValue(*gpuMilliseconds);
            }
        }
        framesProduced++;
        if (i == 0) {
            // Counted before the id is published: whoever waits for the id then sees the count.
            workloadsProcessed++;
            // Published after the first frame, so waitForWorkloadId does not hold its callers back
            // for the remaining ones.
            ring.publishProcessedId(w.workloadId);
        }
        if (toOutput) {
            // Stops early when newer work is queued. With 4 planned frames and i = 1, cutFrames
            // receives the 2 that will not be drawn.
            const bool more = i + 1 < plan.frameCount && ring.newerWorkloadPublished();
            {
                std::lock_guard<std::mutex> progress(shared->progressMutex);
                // Both fields change under one lock, so the present side cannot see a cut
                // workload's last frame without also seeing that it is finished.
                shared->currentProgress().finished = more;
                shared->currentProgress().framesProduced += 1;
            }
            shared->progressCondition.notify_all();
            if (more) {
                ticks.cutFrames(plan.frameCount - i - 1);
                break;
            }
        }
    }
    // Advances once per workload, however many frames were drawn.
    renderer->nextFrameCounter();
}

void WorkloadProcessing::finishWorkload(WorkloadRing&, std::uint32_t) {
    std::lock_guard<std::mutex> config(shared->configMutex);
    if (shared->userConfigChanged) {
        shared->userConfigApplied = true;
        shared->userConfigChanged = false;
    }
}

} // namespace Vosk
