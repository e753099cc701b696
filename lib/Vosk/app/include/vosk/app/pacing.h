// Frame pacing arithmetic of the workload and present threads: the precise sleep that spaces
// presents, the game/target tick counters that decide how many frames a workload produces and
// their interpolation weights, and the per-workload frame configuration (scale, aspect, rate).
//
// Pure functions and plain records; the sleep statistics belong to the calling thread.
#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include "vosk/core/settings.h"

namespace Vosk {

// ---- precise sleep ----------------------------------------------------------------------

// Running statistics of how long a requested 0.1 ms sleep really takes (Welford). The
// starting mean counts as one sample.
struct SleepStatistics {
    double estimate = 0.0001;
    double mean = 0.0001;
    double m2 = 0.0;
    double count = 1.0;
};

// The time source and the sleeps of preciseSleepUntil; tests inject their own.
class SleepClock {
public:
    virtual ~SleepClock() = default;
    virtual std::uint64_t now() = 0; // nanoseconds
    virtual void sleepFor(std::uint64_t nanoseconds) = 0;
    // One step of the final wait (a yield here: other threads may run meanwhile).
    virtual void relax() = 0;
};

// The steady clock with nanosleep and yield.
SleepClock& systemSleepClock();

// What one call did: the 0.1 ms sleeps it requested and the steps of the final wait.
struct SleepReport {
    std::uint32_t sleeps = 0;
    std::uint64_t finalSteps = 0;
};

// Sleeps in 0.1 ms requests while the remaining time exceeds the overshoot estimate (mean plus
// two standard deviations of the sleeps seen, which only observations below 2 ms update), then
// waits out the rest yielding the processor. A target in the past returns at once.
SleepReport preciseSleepUntil(std::uint64_t targetNanoseconds, SleepClock& clock, SleepStatistics& statistics);
// On the steady clock with the calling thread's own statistics.
SleepReport preciseSleepUntil(std::uint64_t targetNanoseconds);
SleepStatistics& threadSleepStatistics();

// ---- tick arithmetic --------------------------------------------------------------------

// The thread-lifetime counters of the frame loop. Ticks are signed: the previous frame's
// position may lie ahead of the new target (game 24, target 60 after two frames: 48 + 60 - 120).
class FrameTicks {
public:
    struct Plan {
        std::uint32_t frameCount = 1;
        bool interpolate = false;
        double frameDelta = 1.0 / 30.0;
    };

    // Plans a workload of game rate g at target rate f. Interpolates when g is nonzero, the
    // workload is not a repeat, g < f and a presented framebuffer was selected.
    Plan plan(std::uint32_t g, std::uint32_t f, bool repeat, bool hasSelection);
    // (previous, current) weights of the next interpolated frame; advances the game ticks by g.
    std::pair<float, float> nextWeights();
    // A dropped frame: its game ticks pass without a frame.
    void dropFrame() { gameTicks += lastGameRate; }
    // A newer workload cut the frames after this one.
    void cutFrames(std::uint32_t remaining) { gameTicks += static_cast<std::int64_t>(remaining) * lastGameRate; }

    std::int64_t targetTicks = 0;
    std::int64_t gameTicks = 0;
    std::uint32_t lastGameRate = 0;
    std::uint32_t lastTargetRate = 0;
    bool dropNextFrame = false;
};

// ---- frame configuration ----------------------------------------------------------------

struct FrameConfiguration {
    float scaleX = 1.0f;
    float scaleY = 1.0f;
    std::uint32_t downsample = 1;
    float originalAspect = 4.0f / 3.0f;
    float targetAspect = 4.0f / 3.0f;
    float aspectScale = 1.0f;
    float extendedAspect = 0.0f;
    std::uint32_t targetRate = 0;         // capped by targetRateCap
    std::uint32_t uncappedTargetRate = 0; // what the shared frame state receives
    bool ditherPostBlendNoise = false;
    bool ditherPostBlendNoiseNegative = false;
};

struct FrameInputs {
    std::uint32_t imageWidth = 0; // the video interface's image
    std::uint32_t imageHeight = 0;
    std::uint32_t windowWidth = 0; // the swap chain
    std::uint32_t windowHeight = 0;
    std::uint32_t displayRefreshRate = 0; // 0: not known
    std::uint32_t targetRateCap = 0;      // 0: no cap
};

FrameConfiguration computeFrameConfiguration(const FrameInputs& in, const UserConfiguration& user,
                                             const EmulatorConfiguration& emulator);

// A framebuffer at least 1.5 times taller than the image (360 rows when the image height is
// unknown) renders at half the scale (never below 1) and half the downsampling (at least 1),
// when the vertical scale is at least 2.
void halveScaleForTallFramebuffer(std::uint32_t framebufferHeight, std::uint32_t imageHeight, std::array<float, 2>& scale,
                                  std::uint32_t& downsample);

} // namespace Vosk
