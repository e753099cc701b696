// Soak: render targets and pool textures of ever-changing sizes and addresses, as a game that
// varies its framebuffers would, from a given seed. A stand-in for the framebuffer tracker keeps
// the last few framebuffers and drops the rest, whose targets are destroyed (a framebuffer drawn
// again is rebuilt); the pool is released every frame and frees idle entries. Prints device
// memory in use once a second and fails when it ever passes the ceiling.
//
//     vosk_gpu_soak [seed] [seconds]     (defaults 1 and 60)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <random>

#include "glisk/render_interface.h"
#include "vosk/gpu/framebuffer_texture_pool.h"
#include "vosk/gpu/render_target.h"

namespace {

// Each pass of the main loop draws one to three framebuffers, then adds up the memory held and
// compares it with a ceiling computed before the loop. A deque of colour keys stands for the live
// framebuffers, and each depth key is derived from its colour key by a fixed address offset, so
// one list decides what the target manager and the descriptor cache keep. A dropped key's targets
// must leave the cache before the manager destroys them. The exit code is 0 when time runs out, 1
// over a limit and 2 without a device.
constexpr std::uint32_t liveFramebuffers = 6;
constexpr std::uint32_t maxDrawnPerFrame = 3;
constexpr float scale = 2.0f;
constexpr std::uint32_t widths[] = {320, 640};
constexpr std::uint32_t minHeight = 200, maxHeight = 480;

// Estimates from the dimensions at four bytes per sample, plus a single-sample copy for a resolved
// texture and a full multisampled one for a dummy texture. A 1280 by 960 target with 4 samples and
// a resolved texture counts 19,660,800 + 4,915,200 = 24,576,000 bytes.
std::uint64_t targetBytes(const Vosk::RenderTarget& t) {
    if (t.isEmpty()) {
        return 0;
    }
    const std::uint64_t pixels = std::uint64_t(t.width) * t.height;
    std::uint64_t bytes = pixels * 4 * t.multisampling.sampleCount;
    if (t.resolvedTexture)
        bytes += pixels * 4;
    if (t.dummyTexture)
        bytes += pixels * 4 * t.multisampling.sampleCount;
    return bytes;
}

} // namespace

int main(int argc, char** argv) {
    const unsigned seed = argc > 1 ? unsigned(std::strtoul(argv[1], nullptr, 10)) : 1u;
    // Text that is not a number parses as 0, and a duration of 0 runs no frames.
    const double seconds = argc > 2 ? std::strtod(argv[2], nullptr) : 60.0;
    std::unique_ptr<glisk::RenderInterface> renderInterface = glisk::createVulkanInterface();
    std::unique_ptr<glisk::RenderDevice> device = renderInterface ? renderInterface->createDevice() : nullptr;
    if (!device) {
        std::fprintf(stderr, "no Vulkan device\n");
        return 2;
    }
    Vosk::GpuWorker worker(device.get(), "Soak Graphics", glisk::RenderCommandListType::DIRECT);
    Vosk::RenderTargetManager manager;
    Vosk::DescriptorSetCache cache(device.get());
    Vosk::FramebufferTexturePool pool;
    std::deque<Vosk::RenderTargetKey> tracked; // most recent first
    std::mt19937 random(seed);

    // Live targets (colour and depth per framebuffer) at their largest, and, per distinct
    // rounded size and kind, as many pool entries as one frame can hold at once.
    const std::uint64_t largestTarget = std::uint64_t(widths[1] * scale) * std::uint64_t(maxHeight * scale) * 4;
    std::uint64_t poolBound = 0;
    for (std::uint32_t w : widths) {
        for (std::uint32_t h = Vosk::FramebufferTexturePool::roundUp32(minHeight);
             h <= Vosk::FramebufferTexturePool::roundUp32(maxHeight); h += 32) {
            // Sizes are unscaled here, like those passed to acquire. Five bytes, two kinds and
            // three draws make 30 bytes per pixel, so a 640 by 480 step adds 9,216,000 bytes.
            poolBound += std::uint64_t(w) * h * (4 + 1) * 2 * maxDrawnPerFrame;
        }
    }
    // Colour and depth for seven framebuffers, one more than stay live, give 2 * 7 * 4,915,200 =
    // 68,812,800 bytes before the pool's share.
    const std::uint64_t ceiling = 2 * (liveFramebuffers + 1) * largestTarget + poolBound;

    std::printf("seed %u, ceiling %.1f MiB\nseconds  targets  target MiB  pool entries  pool MiB\n", seed, ceiling / 1048576.0);
    std::uint64_t peak = 0, frames = 0;
    const auto start = std::chrono::steady_clock::now();
    auto nextReport = start;
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds) {
        {
            Vosk::GpuWorkerScope scope(&worker);
            const int drawn = 1 + int(random() % maxDrawnPerFrame);
            for (int i = 0; i < drawn; i++) {
                const std::uint32_t width = widths[random() % 2];
                // The + 1 makes the upper limit reachable, giving 281 possible heights from 200 to
                // 480.
                const std::uint32_t height = minHeight + std::uint32_t(random() % (maxHeight - minHeight + 1));
                const std::uint32_t address = 0x100000 + std::uint32_t(random() % 4096) * 0x1000;
                const Vosk::RenderTargetKey colorKey{address, width, 2, Vosk::RenderTargetUsageColor};
                const Vosk::RenderTargetKey depthKey{address + 0x800000, width, 2, Vosk::RenderTargetUsageDepth};
                // A framebuffer drawn again moves to the front, so the deque holds no duplicates
                // and the least recently drawn is at the back. Height is not compared, so the same
                // key can return with another size. The break is required because erase
                // invalidates the iterator.
                for (auto it = tracked.begin(); it != tracked.end(); ++it) {
                    if (it->address == address && it->width == width) {
                        tracked.erase(it);
                        break;
                    }
                }
                tracked.push_front(colorKey);
                // Each draw adds one key, so at most one is dropped here. With at most three draws
                // a frame and six kept, the dropped framebuffer was last drawn in an earlier
                // frame.
                while (tracked.size() > liveFramebuffers) {
                    const Vosk::RenderTargetKey dropped = tracked.back();
                    tracked.pop_back();
                    const Vosk::RenderTargetKey droppedDepth{dropped.address + 0x800000, dropped.width, 2,
                                                             Vosk::RenderTargetUsageDepth};
                    // The cache is cleared while the manager still holds both targets, because
                    // removeTarget needs their pointers.
                    cache.removeTarget(manager.get(dropped, true));
                    cache.removeTarget(manager.get(droppedDepth, true));
                    manager.destroy(dropped);
                    manager.destroy(droppedDepth);
                }
                const Vosk::ScaledSize size = Vosk::RenderTarget::computeScaledSize(width, height, {scale, scale});
                Vosk::RenderTarget* color = manager.get(colorKey);
                Vosk::RenderTarget* depth = manager.get(depthKey);
                // A resize that reports a change is followed by a clear, so the target does not
                // start from undefined contents.
                if (color->resize(&worker, size.width, size.height) || color->isEmpty()) {
                    color->clearColorTarget(&worker);
                }
                if (depth->resize(&worker, size.width, size.height)) {
                    depth->clearDepthTarget(&worker);
                }
                // Requested after both resizes, when the targets already have this draw's size.
                cache.get({colorKey, depthKey, 0}, color, depth);
                pool.acquire(&worker, random() % 4 == 0, width, height, false);
            }
        }
        // Runs after the worker scope has closed, so textures acquired during the frame are held
        // together until its end; poolBound allows for this with its factor of maxDrawnPerFrame.
        pool.releaseAll();
        frames++;

        std::uint64_t targetTotal = 0;
        std::uint32_t targetCount = 0;
        for (const Vosk::RenderTargetKey& key : tracked) {
            for (const Vosk::RenderTargetKey& k :
                 {key, Vosk::RenderTargetKey{key.address + 0x800000, key.width, 2, Vosk::RenderTargetUsageDepth}}) {
                targetTotal += targetBytes(*manager.get(k, true));
                targetCount++;
            }
        }
        const std::uint64_t total = targetTotal + pool.deviceBytes();
        peak = std::max(peak, total);
        // Two separate limits: more than 12 targets shows that dropped ones are piling up even
        // while they are small, and the byte total covers targets and pool together.
        if (manager.size() > 2 * liveFramebuffers || total > ceiling) {
            std::printf("over the bound after %llu frames: %zu targets, %.1f MiB (pool %zu entries, %.1f MiB)\n",
                        (unsigned long long)frames, manager.size(), total / 1048576.0, pool.size(),
                        pool.deviceBytes() / 1048576.0);
            return 1;
        }
        const auto now = std::chrono::steady_clock::now();
        // nextReport begins equal to start, so the first row follows the first frame. Later rows
        // are at least a second apart, as the next time is set from now.
        if (now >= nextReport) {
            std::printf("%7.1f  %7u  %10.1f  %12zu  %8.1f\n", std::chrono::duration<double>(now - start).count(), targetCount,
                        targetTotal / 1048576.0, pool.size(), pool.deviceBytes() / 1048576.0);
            std::fflush(stdout);
            nextReport = now + std::chrono::seconds(1);
        }
    }
    std::printf("%llu frames, peak %.1f MiB, ceiling %.1f MiB: bounded\n", (unsigned long long)frames, peak / 1048576.0,
                ceiling / 1048576.0);
    return 0;
}
