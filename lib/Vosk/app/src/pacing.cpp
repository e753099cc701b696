// Precise sleep, tick arithmetic and the frame configuration.
#include "vosk/app/pacing.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <time.h>

namespace Vosk {

namespace {

class SteadySleepClock final : public SleepClock {
public:
    std::uint64_t now() override {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
    }
    // Splits the time into whole seconds and a rest below one second, the range nanosleep accepts.
    // When a signal cuts the sleep short, nanosleep writes the unslept time back into ts, so the
    // loop carries on with the rest instead of starting over.
    void sleepFor(std::uint64_t nanoseconds) override {
        timespec ts{static_cast<time_t>(nanoseconds / 1000000000ull), static_cast<long>(nanoseconds % 1000000000ull)};
        while (nanosleep(&ts, &ts) != 0) {
        }
    }
    void relax() override { std::this_thread::yield(); }
};

} // namespace

SleepClock& systemSleepClock() {
    static SteadySleepClock clock;
    return clock;
}

SleepStatistics& threadSleepStatistics() {
    // One set of statistics per thread, so the sleep code updates it without a lock.
    thread_local SleepStatistics statistics;
    return statistics;
}

// Sleeps in short steps while the time left exceeds the estimated cost of one step, then yields
// until the clock reaches the target. A target already reached returns an empty report, and that
// test also keeps the unsigned subtraction below from wrapping.
SleepReport preciseSleepUntil(std::uint64_t target, SleepClock& clock, SleepStatistics& s) {
    SleepReport report;
    std::uint64_t now = clock.now();
    if (target <= now) {
        return report;
    }
    double remaining = static_cast<double>(target - now) / 1e9;
    std::uint64_t previous = now;
    while (remaining > s.estimate) {
        clock.sleepFor(100000);
        report.sleeps++;
        now = clock.now();
        const double observed = static_cast<double>(now - previous) / 1e9;
        remaining -= observed;
        previous = now;
        // A step of 2 ms or more still shortens the remaining time but stays out of the
        // statistics, so one long stall does not inflate the estimate and lengthen later yield
        // loops.
        if (observed < 0.002) {
            // Running mean and variance without stored samples; the estimate is the mean plus two
            // standard deviations. The count must be at least 1 beforehand, or the division is by
            // zero. From count 1, mean 0.1 ms and m2 0, a step of 0.3 ms gives mean 0.2 ms and an
            // estimate of about 0.48 ms.
            s.count += 1.0;
            const double delta = observed - s.mean;
            s.mean += delta / s.count;
            s.m2 += delta * (observed - s.mean);
            s.estimate = s.mean + 2.0 * std::sqrt(s.m2 / (s.count - 1.0));
        }
    }
    while (clock.now() < target) {
        clock.relax();
        report.finalSteps++;
    }
    return report;
}

SleepReport preciseSleepUntil(std::uint64_t target) {
    return preciseSleepUntil(target, systemSleepClock(), threadSleepStatistics());
}

// Counts in ticks of 1/(g*f) second, so a game frame lasts f ticks and an output frame g ticks,
// with no rounding drift. From 20 to 50, the first plan has 50 / 20 = 2 frames; once their weights
// are taken 10 ticks are left over, and the next plan has 60 / 20 = 3.
FrameTicks::Plan FrameTicks::plan(std::uint32_t g, std::uint32_t f, bool repeat, bool hasSelection) {
    Plan p;
    p.interpolate = g != 0 && !repeat && g < f && hasSelection;
    if (p.interpolate) {
        // Ticks counted at other rates have another length, so a change of either rate starts
        // again from zero.
        if (g != lastGameRate || f != lastTargetRate) {
            targetTicks = 0;
            gameTicks = 0;
            lastGameRate = g;
            lastTargetRate = f;
        }
        targetTicks += f;
        std::int64_t n = std::max<std::int64_t>((targetTicks - gameTicks) / g, 1);
        // The drop request stays pending until a plan has a frame to spare. Advancing gameTicks
        // for the dropped frame keeps the timing: at 30 to 60 the single frame left gets the
        // weights 0.5 and 1.
        if (n > 1 && dropNextFrame) {
            gameTicks += g;
            n -= 1;
            dropNextFrame = false;
        }
        p.frameCount = static_cast<std::uint32_t>(n);
        p.frameDelta = 1.0 / f;
    } else {
        p.frameCount = 1;
        // With a target rate of 0 the counters and the last rates stay as they are, so a later
        // interpolated plan at the same rates continues from them.
        if (f != 0) {
            targetTicks = 0;
            gameTicks = 0;
            lastGameRate = g;
            lastTargetRate = f;
        }
        p.frameDelta = g != 0 ? 1.0 / g : 1.0 / 30.0;
    }
    return p;
}

// Returns where the next output frame starts and ends within the game frame, then steps gameTicks
// by one output frame. At 30 to 60 the two calls after a fresh plan give 0 to 0.5 and 0.5 to 1. It
// needs a non-zero last target rate, which an interpolated plan leaves behind.
std::pair<float, float> FrameTicks::nextWeights() {
    const double f = lastTargetRate;
    const double g = lastGameRate;
    const double base = static_cast<double>(gameTicks - targetTicks);
    const float previous = static_cast<float>(std::clamp((base + f) / f, 0.0, 1.0));
    const float current = static_cast<float>(std::clamp((base + g + f) / f, 0.0, 1.0));
    gameTicks += lastGameRate;
    return {previous, current};
}

FrameConfiguration computeFrameConfiguration(const FrameInputs& in, const UserConfiguration& user,
                                             const EmulatorConfiguration& emulator) {
    FrameConfiguration c;
    float base = 240.0f;
    if (in.imageHeight != 0) {
        c.originalAspect = static_cast<float>(in.imageWidth) / static_cast<float>(in.imageHeight);
        // The floor of 60 lines keeps a tiny image from producing a huge integer scale further
        // down.
        base = static_cast<float>(std::max<std::uint32_t>(in.imageHeight, 60));
    } else {
        c.originalAspect = 1.3333334f;
    }
    const bool windowKnown = in.windowWidth != 0 && in.windowHeight != 0;
    const float windowAspect = windowKnown ? static_cast<float>(in.windowWidth) / static_cast<float>(in.windowHeight) : 0.0f;
    switch (user.aspectRatio) {
    case UserConfiguration::AspectRatio::Manual: c.targetAspect = static_cast<float>(user.aspectTarget); break;
    case UserConfiguration::AspectRatio::Expand:
        c.targetAspect = windowKnown ? std::max(c.originalAspect, windowAspect) : c.originalAspect;
        break;
    default: c.targetAspect = c.originalAspect; break;
    }
    if (user.extAspectRatio == UserConfiguration::AspectRatio::Expand) {
        c.extendedAspect = 1.0f;
    } else if (user.extAspectRatio == UserConfiguration::AspectRatio::Manual && windowKnown) {
        const float wanted = static_cast<float>(user.extAspectTarget) - c.originalAspect;
        const float room = c.targetAspect - c.originalAspect;
        // The share of the added width that the extended aspect may use. With an original aspect
        // of 1.5, a target of 2.0 and a wanted 1.75 it is 0.25 / 0.5 = 0.5. Without added width it
        // is 0, which also avoids a division by zero.
        c.extendedAspect = (wanted > 0.0f && room > 0.0f) ? std::clamp(wanted / room, 0.0f, 1.0f) : 0.0f;
    }
    float scaleY = 1.0f;
    switch (user.resolution) {
    case UserConfiguration::Resolution::Manual: scaleY = static_cast<float>(user.resolutionMultiplier); break;
    case UserConfiguration::Resolution::WindowIntegerScale:
        // Rounds up, so the image is at least as tall as the window: 1080 lines over 240 give 4.5
        // and thus 5.
        scaleY = in.windowHeight != 0 ? std::max(1.0f, std::ceil(static_cast<float>(in.windowHeight) / base)) : 1.0f;
        break;
    default: break;
    }
    c.aspectScale = c.targetAspect / c.originalAspect;
    c.scaleY = scaleY;
    c.scaleX = scaleY * c.aspectScale;
    c.downsample = static_cast<std::uint32_t>(std::max(1, user.downsampleMultiplier));
    std::uint32_t rate = 0;
    switch (user.refreshRate) {
    case UserConfiguration::RefreshRate::Manual:
        rate = static_cast<std::uint32_t>(std::max(0, user.refreshRateTarget));
        // A display rate of 0 sets no limit here; otherwise the manual rate cannot exceed the
        // display's.
        if (in.displayRefreshRate != 0) {
            rate = std::min(rate, in.displayRefreshRate);
        }
        break;
    case UserConfiguration::RefreshRate::Display: rate = in.displayRefreshRate; break;
    default: break;
    }
    c.uncappedTargetRate = rate;
    c.targetRate = (in.targetRateCap != 0 && in.targetRateCap < rate) ? in.targetRateCap : rate;
    c.ditherPostBlendNoise = emulator.ditherPostBlendNoise;
    c.ditherPostBlendNoiseNegative = emulator.ditherPostBlendNoiseNegative;
    return c;
}

// Halves scale and downsample together, so their ratio holds unless a floor of 1 or the integer
// division steps in. For a 240-line image the limit is 360: a 480-line framebuffer at scale 2 with
// downsample 2 ends at 1 and 1. The vertical scale alone decides for both axes.
void halveScaleForTallFramebuffer(std::uint32_t framebufferHeight, std::uint32_t imageHeight, std::array<float, 2>& scale,
                                  std::uint32_t& downsample) {
    const double limit = imageHeight != 0 ? 1.5 * imageHeight : 360.0;
    if (framebufferHeight >= limit && scale[1] >= 2.0f) {
        scale[0] = std::max(scale[0] / 2.0f, 1.0f);
        scale[1] = std::max(scale[1] / 2.0f, 1.0f);
        downsample = std::max<std::uint32_t>(downsample / 2, 1);
    }
}

} // namespace Vosk
