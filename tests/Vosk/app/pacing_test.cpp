// Precise sleep with an injected clock, the tick arithmetic of interpolated frames, and the
// per-workload frame configuration.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "vosk/app/pacing.h"

namespace {

using Vosk::FrameTicks;

// A clock whose sleeps take scripted times; the final wait advances it by 10 us per step.
class ScriptedClock : public Vosk::SleepClock {
public:
    // Times are in nanoseconds: this is one second. Starting above zero leaves room for a target
    // that lies before now.
    std::uint64_t time = 1000000000;
    std::vector<std::uint64_t> sleepTimes; // taken in order; the last repeats
    std::size_t sleepIndex = 0;
    std::uint64_t now() override { return time; }
    // The requested length is ignored and the script decides how long a sleep took. sleepTimes
    // needs at least one entry before the first sleep, since the index is held at the last one.
    void sleepFor(std::uint64_t) override {
        time += sleepTimes[std::min(sleepIndex, sleepTimes.size() - 1)];
        sleepIndex++;
    }
    // Reading now() does not move the time, so a final wait ends only because each of its steps
    // calls this.
    void relax() override { time += 10000; }
};

TEST(PreciseSleep, FirstSleepOfOneMillisecondUpdatesTheStatisticsAndTheRestIsWaitedOut) {
    ScriptedClock clock;
    clock.sleepTimes = {1000000};
    Vosk::SleepStatistics stats;
    const std::uint64_t target = clock.time + 1500000;
    Vosk::SleepReport report = Vosk::preciseSleepUntil(target, clock, stats);
    // One sleep leaves 0.5 ms, which is less than the new estimate of about 1.8 ms, so a second
    // sleep could run past the target.
    EXPECT_EQ(report.sleeps, 1u);
    EXPECT_DOUBLE_EQ(stats.count, 2.0);
    // A running mean and variance in seconds, starting from one sample of 0.0001. The sleep of
    // 0.001 gives a mean of 0.0001 + 0.0009 / 2 = 0.00055 and m2 = 0.0009 * 0.00045 = 4.05e-7. The
    // estimate is the mean plus two standard deviations: 0.00055 + 2 * 0.000636 = 0.001823.
    EXPECT_NEAR(stats.mean, 0.00055, 1e-12);
    EXPECT_NEAR(stats.m2, 4.05e-7, 1e-15);
    EXPECT_NEAR(stats.estimate, 0.001823, 1e-6);
    EXPECT_GE(clock.time, target);
    EXPECT_EQ(report.finalSteps, 50u); // the remaining 0.5 ms in 10 us steps
}

TEST(PreciseSleep, PastTargetsReturnAtOnceAndLongSleepsLeaveTheStatistics) {
    ScriptedClock clock;
    clock.sleepTimes = {2000000};
    Vosk::SleepStatistics stats;
    // The times are unsigned, so a plain target minus now would wrap to a huge wait here instead
    // of giving -1.
    Vosk::SleepReport past = Vosk::preciseSleepUntil(clock.time - 1, clock, stats);
    EXPECT_EQ(past.sleeps, 0u);
    EXPECT_EQ(past.finalSteps, 0u);
    const std::uint64_t target = clock.time + 5000000;
    Vosk::SleepReport report = Vosk::preciseSleepUntil(target, clock, stats);
    // The time left goes 5, 3, 1 ms. With the estimate still at 0.1 ms the last 1 ms is slept too,
    // and the clock ends 1 ms past the target.
    EXPECT_EQ(report.sleeps, 3u); // 5 ms in sleeps of 2 ms, each left out of the statistics
    EXPECT_DOUBLE_EQ(stats.count, 1.0);
    EXPECT_DOUBLE_EQ(stats.estimate, 0.0001);
    EXPECT_GE(clock.time, target);
}

TEST(PreciseSleep, RealClockReachesTheDeadline) {
    auto& clock = Vosk::systemSleepClock();
    const std::uint64_t target = clock.now() + 3000000;
    Vosk::preciseSleepUntil(target);
    // Only the lower bound is checked, because the system may wake a thread late by an unknown
    // amount.
    EXPECT_GE(clock.now(), target);
}

struct Weights {
    float previous, current;
};

// Runs one workload in the order FrameTicks needs: plan first, then nextWeights once for each
// planned frame. Planning more frames than are taken would leave gameTicks behind.
std::vector<Weights> runWorkload(FrameTicks& ticks, std::uint32_t g, std::uint32_t f, std::uint32_t* count = nullptr) {
    FrameTicks::Plan plan = ticks.plan(g, f, false, true);
    std::vector<Weights> out;
    for (std::uint32_t i = 0; i < plan.frameCount; i++) {
        auto w = ticks.nextWeights();
        out.push_back({w.first, w.second});
    }
    if (count != nullptr) {
        *count = plan.frameCount;
    }
    return out;
}

TEST(FrameTicks, GameTwentyAtTargetSixtyGivesThreeFramesInThirds) {
    FrameTicks ticks;
    for (int workload = 0; workload < 3; workload++) {
        std::vector<Weights> w = runWorkload(ticks, 20, 60);
        ASSERT_EQ(w.size(), 3u);
        // targetTicks grows by 60 for each workload and gameTicks by 20 for each frame, so three
        // frames catch up exactly and the weights are 20 / 60, 40 / 60 and 60 / 60.
        const float expected[3][2] = {{0.0f, 1.0f / 3}, {1.0f / 3, 2.0f / 3}, {2.0f / 3, 1.0f}};
        for (int i = 0; i < 3; i++) {
            EXPECT_NEAR(w[i].previous, expected[i][0], 1e-6) << workload << " " << i;
            EXPECT_NEAR(w[i].current, expected[i][1], 1e-6) << workload << " " << i;
        }
        EXPECT_EQ(ticks.targetTicks, 60 * (workload + 1));
        EXPECT_EQ(ticks.gameTicks, 60 * (workload + 1));
    }
}

TEST(FrameTicks, GameTwentyFourDoesNotWrapWhenThePreviousFramesRanAhead) {
    FrameTicks ticks;
    std::uint32_t n = 0;
    std::vector<Weights> first = runWorkload(ticks, 24, 60, &n);
    // 60 / 24 is 2.5, and only whole frames count: two frames bring gameTicks to 48, and the
    // missing 12 ticks carry over. The next workload then has 120 - 48 = 72 ticks to cover, which
    // is three frames.
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(ticks.gameTicks, 48);
    std::vector<Weights> second = runWorkload(ticks, 24, 60, &n);
    EXPECT_EQ(n, 3u);
    // 48 + 60 - 120 is negative: the weight is held at 0, not wrapped around to 1.
    EXPECT_FLOAT_EQ(second[0].previous, 0.0f);
    // One frame later gameTicks is 72, and (72 + 60 - 120) / 60 = 0.2.
    EXPECT_NEAR(second[0].current, 0.2f, 1e-6);
    for (const Weights& w : second) {
        EXPECT_GE(w.previous, 0.0f);
        EXPECT_LE(w.current, 1.0f);
        EXPECT_LE(w.previous, w.current);
    }
}

TEST(FrameTicks, RepeatsRateChangesDropsAndCuts) {
    FrameTicks ticks;
    runWorkload(ticks, 20, 60);
    // A repeat never interpolates and resets the counters (the target rate is nonzero).
    FrameTicks::Plan repeat = ticks.plan(20, 60, true, true);
    EXPECT_EQ(repeat.frameCount, 1u);
    EXPECT_FALSE(repeat.interpolate);
    EXPECT_EQ(ticks.targetTicks, 0);
    // Target 0, g >= f or no selection: one frame.
    EXPECT_EQ(ticks.plan(20, 0, false, true).frameCount, 1u);
    EXPECT_EQ(ticks.plan(60, 60, false, true).frameCount, 1u);
    EXPECT_EQ(ticks.plan(20, 60, false, false).frameCount, 1u);
    // A game rate of 0 has no frame time of its own, so the delta falls back to 1 / 30 of a second
    // instead of dividing by zero.
    EXPECT_DOUBLE_EQ(ticks.plan(0, 60, false, true).frameDelta, 1.0 / 30.0);
    // A rate change restarts both counters.
    runWorkload(ticks, 20, 60);
    runWorkload(ticks, 30, 120);
    // Had the counters been kept, the 60 ticks of the workload before would make this 180.
    EXPECT_EQ(ticks.targetTicks, 120);
    EXPECT_EQ(ticks.gameTicks, 120);
    // A wait for the present side makes the next workload produce one frame fewer.
    ticks.dropNextFrame = true;
    std::uint32_t n = 0;
    runWorkload(ticks, 30, 120, &n);
    // 120 / 30 would be four frames. The one left out still passes its 30 ticks, so the counters
    // meet again below, and the flag is used up by this one plan.
    EXPECT_EQ(n, 3u);
    EXPECT_FALSE(ticks.dropNextFrame);
    EXPECT_EQ(ticks.gameTicks, ticks.targetTicks);
    // A newer workload cuts the remaining frames: their ticks still pass.
    FrameTicks cut;
    FrameTicks::Plan plan = cut.plan(20, 60, false, true);
    ASSERT_EQ(plan.frameCount, 3u);
    cut.nextWeights();
    cut.nextWeights();
    cut.cutFrames(1);
    // Two frames passed 40 ticks and the cut one passes the last 20, so the next workload starts
    // even and does not catch up with extra frames.
    EXPECT_EQ(cut.gameTicks, cut.targetTicks);
    // A dropped frame passes its ticks without weights.
    FrameTicks dropped;
    dropped.plan(20, 60, false, true);
    dropped.nextWeights();
    dropped.dropFrame();
    auto w = dropped.nextWeights();
    // The first frame and the dropped one passed 40 of 60 ticks, so this one starts at 2 / 3: the
    // motion skips a step but keeps its timing.
    EXPECT_NEAR(w.first, 2.0f / 3, 1e-6);
    EXPECT_NEAR(w.second, 1.0f, 1e-6);
}

TEST(FrameConfiguration, AspectScaleAndTargetRate) {
    using U = Vosk::UserConfiguration;
    // Rows are filled by position, inputs first and expected results after them. A 0 stands for no
    // window, an unknown display rate or no cap.
    struct Case {
        const char* name;
        U::AspectRatio aspect;
        U::AspectRatio extAspect;
        U::Resolution resolution;
        U::RefreshRate rate;
        std::uint32_t windowW, windowH, display, cap;
        float targetAspect, extendedAspect, scaleX, scaleY;
        std::uint32_t targetRate, uncapped;
    };
    const float four3 = 320.0f / 240.0f;
    const float sixteen9 = 1.7777778f;
    // In the second row 720 / 240 gives a scale of 3, and x is widened by (16 / 9) / (4 / 3) to 4.
    // In the last row 1000 / 240 is about 4.17 and is rounded up to 5.
    const Case cases[] = {
        {"original", U::AspectRatio::Original, U::AspectRatio::Original, U::Resolution::Original, U::RefreshRate::Original, 1280,
         720, 60, 0, four3, 0.0f, 1.0f, 1.0f, 0, 0},
        {"expand to the window", U::AspectRatio::Expand, U::AspectRatio::Expand, U::Resolution::WindowIntegerScale,
         U::RefreshRate::Display, 1280, 720, 144, 0, sixteen9, 1.0f, 3.0f * sixteen9 / four3, 3.0f, 144, 144},
        {"expand without a window", U::AspectRatio::Expand, U::AspectRatio::Original, U::Resolution::WindowIntegerScale,
         U::RefreshRate::Display, 0, 0, 0, 0, four3, 0.0f, 1.0f, 1.0f, 0, 0},
        {"manual rate above the display", U::AspectRatio::Manual, U::AspectRatio::Manual, U::Resolution::Manual,
         U::RefreshRate::Manual, 1920, 1080, 60, 0, sixteen9, 1.0f, 2.0f * sixteen9 / four3, 2.0f, 60, 60},
        {"manual rate, display unknown, capped", U::AspectRatio::Original, U::AspectRatio::Original, U::Resolution::Manual,
         U::RefreshRate::Manual, 1920, 1080, 0, 30, four3, 0.0f, 2.0f, 2.0f, 30, 90},
        {"window integer scale of a tall window", U::AspectRatio::Original, U::AspectRatio::Original,
         U::Resolution::WindowIntegerScale, U::RefreshRate::Original, 800, 1000, 0, 0, four3, 0.0f, 5.0f, 5.0f, 0, 0},
    };
    for (const Case& c : cases) {
        U user;
        user.aspectRatio = c.aspect;
        user.extAspectRatio = c.extAspect;
        user.resolution = c.resolution;
        user.refreshRate = c.rate;
        // Set for every row, though only the Manual modes may use these values: the first row must
        // still come out as 4:3, scale 1 and rate 0.
        user.refreshRateTarget = 90;
        user.aspectTarget = sixteen9;
        user.extAspectTarget = sixteen9;
        user.resolutionMultiplier = 2.0;
        Vosk::FrameInputs in;
        in.imageWidth = 320;
        in.imageHeight = 240;
        in.windowWidth = c.windowW;
        in.windowHeight = c.windowH;
        in.displayRefreshRate = c.display;
        in.targetRateCap = c.cap;
        Vosk::FrameConfiguration f = Vosk::computeFrameConfiguration(in, user, Vosk::EmulatorConfiguration{});
        EXPECT_NEAR(f.originalAspect, four3, 1e-6) << c.name;
        EXPECT_NEAR(f.targetAspect, c.targetAspect, 1e-5) << c.name;
        EXPECT_NEAR(f.extendedAspect, c.extendedAspect, 1e-6) << c.name;
        EXPECT_NEAR(f.scaleX, c.scaleX, 1e-5) << c.name;
        EXPECT_NEAR(f.scaleY, c.scaleY, 1e-6) << c.name;
        EXPECT_EQ(f.targetRate, c.targetRate) << c.name;
        // The uncapped rate leaves out only the cap, not the display limit: 90 on a 60 display
        // gives 60 for both, while a cap of 30 with the display unknown gives 30 and 90.
        EXPECT_EQ(f.uncappedTargetRate, c.uncapped) << c.name;
    }
    // An image of height 0 counts as 4:3 with a base of 240 rows.
    Vosk::FrameInputs none;
    none.windowHeight = 720;
    none.windowWidth = 960;
    Vosk::FrameConfiguration f = Vosk::computeFrameConfiguration(none, U{}, Vosk::EmulatorConfiguration{});
    EXPECT_NEAR(f.originalAspect, 1.3333334f, 1e-7);
    // 720 window rows over the assumed 240 give 3.
    EXPECT_FLOAT_EQ(f.scaleY, 3.0f);
    EXPECT_FALSE(std::isnan(f.aspectScale));
}

TEST(FrameConfiguration, FramebufferOneAndAHalfTimesTallerRendersAtHalfTheScale) {
    // The limit is inclusive: 360 is exactly 1.5 times 240 and is halved, 359 is not. A scale of
    // 1.5 stays as it is even at twice the height, since half of it would fall below 1. The
    // downsample factor is halved along with the scale but does not go below 1.
    struct Case {
        std::uint32_t height, imageHeight;
        float scaleY;
        std::uint32_t downsample;
        float expectedY;
        std::uint32_t expectedDownsample;
    } cases[] = {
        {360, 240, 4.0f, 2, 2.0f, 1}, {359, 240, 4.0f, 2, 4.0f, 2}, {360, 0, 2.0f, 1, 1.0f, 1},
        {480, 240, 1.5f, 1, 1.5f, 1}, {720, 240, 3.0f, 4, 1.5f, 2},
    };
    for (const Case& c : cases) {
        // x starts at 1.5 times y, as with a widened picture, so the two scales differ and a
        // mix-up of the indices would show in the check of y.
        std::array<float, 2> scale = {c.scaleY * 1.5f, c.scaleY};
        std::uint32_t downsample = c.downsample;
        Vosk::halveScaleForTallFramebuffer(c.height, c.imageHeight, scale, downsample);
        EXPECT_FLOAT_EQ(scale[1], c.expectedY) << c.height;
        EXPECT_GE(scale[0], 1.0f);
        EXPECT_EQ(downsample, c.expectedDownsample) << c.height;
    }
}

} // namespace
