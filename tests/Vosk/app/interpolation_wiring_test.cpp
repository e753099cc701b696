// Workload processing with interpolation wired in: synthetic workloads go through
// WorkloadProcessing at a game rate of 30 and a target of 60, and every produced frame's
// interpolated arrays (read where the framebuffer renderer would read them) are the blends at
// that frame's weights.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../interpolation/interpolation_fixture.h"
#include "vosk/app/workload_processing.h"

namespace {

using namespace interpolation_test;
using Vosk::Matrix4;

constexpr std::uint32_t ColorAddress = 0x100000;

// Holds copies, not pointers: the arrays belong to a ring slot that a later game frame fills
// again, and both frames of one workload read from the same slot.
struct DrawnFrame {
    std::uint64_t workloadId = 0;
    float previousWeight = 0, currentWeight = 0;
    bool worldPassRan = false;
    bool viewProjPassRan = false;
    std::vector<Matrix4> interpolatedWorld;
    std::vector<Matrix4> previousWorld;
    std::vector<Matrix4> invTWorld;
};

// Records what each produced frame would draw with.
class RecordingRenderer final : public Vosk::FrameRenderer {
public:
    void drawFrame(Vosk::SharedFrameState&, const Frame& frame) override {
        DrawnFrame d;
        d.workloadId = frame.workload->workloadId;
        d.previousWeight = frame.previousWeight;
        d.currentWeight = frame.currentWeight;
        // The ran flags tell a pass that really ran from arrays that merely happen to hold the
        // right matrices.
        d.worldPassRan = frame.work->ran[Vosk::FrameInterpolation::PassWorldTransforms];
        d.viewProjPassRan = frame.work->ran[Vosk::FrameInterpolation::PassViewProjections];
        d.interpolatedWorld = frame.workload->drawData.interpolatedWorldTransforms;
        d.previousWorld = frame.workload->drawData.prevWorldTransforms;
        d.invTWorld = frame.workload->drawData.invTWorldTransforms;
        frames.push_back(std::move(d));
    }
    std::vector<DrawnFrame> frames;
};

class InterpolationWiring : public ::testing::Test {
protected:
    void SetUp() override {
        // Manual makes refreshRateTarget count. With the gameRate of 30 set in publish, one game
        // frame then covers 60 / 30 = 2 produced frames.
        shared.userConfig.refreshRate = Vosk::UserConfiguration::RefreshRate::Manual;
        shared.userConfig.refreshRateTarget = 60;
        // The present thread marks the framebuffer it shows; only that one is interpolated.
        shared.framebufferTracker.get(ColorAddress, 2, 320, 240).interpolated = true;
    }

    // Game frame k: one world transform of the given group (moved by `motion`) with one vertex,
    // one framebuffer pair that the present side can show.
    void publish(std::uint64_t k, std::uint32_t groupId, const Modes& modes, Matrix4 (*motion)(std::uint64_t)) {
        // Slots are taken in turn, so a game frame's data stays in its slot until SlotCount
        // further frames have been published. The repeat test relies on this to find game frame 2
        // in slot 2.
        const auto slot = static_cast<std::uint32_t>(k % Vosk::WorkloadRing::SlotCount);
        WorkloadBuilder b(ring.slot(slot));
        const std::uint32_t g = b.group(groupId, modes);
        b.world(motion(k), g);
        b.vertex(1, 2, 3);
        // 1280 by 960 is four times the 320 by 240 that SetUp registers for the same address. The
        // address has to match, or this pair would not be the framebuffer marked as interpolated.
        b.pair(ColorAddress).colorExtent() = Vosk::FixedPointRect::fromCorners(0, 0, 1280, 960);
        Vosk::Workload& w = b.w;
        w.viSummary.width = 320;
        w.viSummary.height = 240;
        w.gameRate = 30;
        // Ids start at 1 while k starts at 0. framesOf adds the same 1, so the two must change
        // together.
        w.workloadId = k + 1;
        w.presentId = k + 1;
        // No ring thread is started: both steps are called straight from the test, in this order,
        // and the frames are checked after they return.
        processing.process(ring, slot);
        processing.finishWorkload(ring, slot);
    }

    // Keeps the order of drawing, so index 0 is the first frame produced for the workload and
    // index 1 the second.
    std::vector<DrawnFrame> framesOf(std::uint64_t k) const {
        std::vector<DrawnFrame> out;
        for (const DrawnFrame& f : renderer.frames) {
            if (f.workloadId == k + 1) {
                out.push_back(f);
            }
        }
        return out;
    }

    Vosk::SharedFrameState shared;
    Vosk::WorkloadRing ring;
    RecordingRenderer renderer;
    // Declared last because it takes the addresses of shared and renderer: it is built after them
    // and destroyed before them.
    Vosk::WorkloadProcessing processing{&shared, &renderer, nullptr};
};

// Blends each element on its own: w = 0 gives a, w = 1 gives b. Translations of 10 and 20 at w =
// 0.25 give 12.5.
Matrix4 lerp(const Matrix4& a, const Matrix4& b, float w) {
    Matrix4 m;
    for (int r = 0; r < 4; r++) {
        m[r] = a[r] * (1 - w) + b[r] * w;
    }
    return m;
}

// Only x depends on k (0, 10, 20 and so on), so a change in y or z between frames shows up as an
// error.
Matrix4 steppedTranslation(std::uint64_t k) { return translation(10.0f * static_cast<float>(k), -4.0f, 2.0f); }
Matrix4 steppedRotation(std::uint64_t k) { return rotationZ(0.2f * static_cast<float>(k), 3.0f, 0.0f, 0.0f); }

void expectMatrixNear(const Matrix4& a, const Matrix4& b, const std::string& label) {
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            // The tolerance is tight enough to tell the two ways of blending apart. Averaging the
            // elements of two rotations 0.2 radians apart shrinks the result by cos(0.1), about
            // 0.995, an error near 0.005.
            EXPECT_NEAR(a[r][c], b[r][c], 1e-4f) << label << " [" << r << "][" << c << "]";
        }
    }
}

struct MotionCase {
    const char* name;
    std::uint32_t groupId;
    Modes modes;
    Matrix4 (*motion)(std::uint64_t);
    // The world transform expected at weight w between game frames k - 1 and k.
    Matrix4 (*expected)(std::uint64_t k, float w);
};

// The expected function is called with both weights of a frame, the previous and the current one.
// For group id 0 it ignores w, so even the previous array must already hold the matrix of frame k.
const MotionCase motionCases[] = {
    {"translation blended element by element", 7, Modes{.position = 1}, steppedTranslation,
     [](std::uint64_t k, float w) { return lerp(steppedTranslation(k - 1), steppedTranslation(k), w); }},
    {"rotation blended by decomposition", 7, Modes{.decompose = 1, .position = 1, .rotation = 1, .scale = 1}, steppedRotation,
     [](std::uint64_t k, float w) { return rotationZ(0.2f * (static_cast<float>(k) - 1 + w), 3.0f, 0.0f, 0.0f); }},
    {"group id 0 never moves in between", 0, Modes{.position = 1, .rotation = 1}, steppedTranslation,
     [](std::uint64_t k, float) { return steppedTranslation(k); }},
};

TEST_F(InterpolationWiring, EveryProducedFrameShowsTheWorldTransformsAtItsWeights) {
    for (const MotionCase& c : motionCases) {
        SCOPED_TRACE(c.name);
        // Each case publishes the ids 1 to 6 again, so frames left from the case before would be
        // counted as well.
        renderer.frames.clear();
        for (std::uint64_t k = 0; k < 6; k++) {
            publish(k, c.groupId, c.modes, c.motion);
        }
        // Game frames 0 and 1 only build up history. Frame 0 has no earlier frame in its own
        // motion to blend from.
        for (std::uint64_t k = 2; k < 6; k++) {
            const std::vector<DrawnFrame> frames = framesOf(k);
            ASSERT_EQ(frames.size(), 2u) << "workload " << k;
            // The second frame starts at the weight where the first ended, so motion has no gap.
            // For k = 2 the translation goes from x = 10 to 15, then from 15 to 20.
            const float weights[2][2] = {{0.0f, 0.5f}, {0.5f, 1.0f}};
            for (int i = 0; i < 2; i++) {
                const DrawnFrame& f = frames[i];
                const std::string label = "workload " + std::to_string(k) + " frame " + std::to_string(i);
                EXPECT_FLOAT_EQ(f.previousWeight, weights[i][0]) << label;
                EXPECT_FLOAT_EQ(f.currentWeight, weights[i][1]) << label;
                EXPECT_TRUE(f.worldPassRan) << label;
                EXPECT_TRUE(f.viewProjPassRan) << label;
                ASSERT_EQ(f.interpolatedWorld.size(), 1u) << label;
                ASSERT_EQ(f.previousWorld.size(), 1u) << label;
                expectMatrixNear(f.interpolatedWorld[0], c.expected(k, weights[i][1]), label + " interpolated");
                expectMatrixNear(f.previousWorld[0], c.expected(k, weights[i][0]), label + " previous");
                // Compared with the recorded blend itself, so an inverse kept from the game's own
                // matrix fails while a rotation is under way.
                expectMatrixNear(f.invTWorld[0], Vosk::inverseTranspose(f.interpolatedWorld[0]), label + " inverse");
            }
        }
    }
}

TEST_F(InterpolationWiring, WithoutATargetRateEachWorkloadIsOneFrameAsTheGameDrewIt) {
    // Overrides the Manual rate of SetUp. With no target rate, the four workloads give four
    // frames, each spanning the full weights 0 to 1 without the passes running.
    shared.userConfig.refreshRate = Vosk::UserConfiguration::RefreshRate::Original;
    for (std::uint64_t k = 0; k < 4; k++) {
        publish(k, 7, Modes{.position = 1}, steppedTranslation);
    }
    ASSERT_EQ(renderer.frames.size(), 4u);
    for (const DrawnFrame& f : renderer.frames) {
        EXPECT_EQ(f.previousWeight, 0.0f);
        EXPECT_EQ(f.currentWeight, 1.0f);
        EXPECT_FALSE(f.worldPassRan);
        EXPECT_FALSE(f.viewProjPassRan);
    }
}

TEST_F(InterpolationWiring, ARepeatKeepsItsMatchAndShowsItsOwnWeight) {
    for (std::uint64_t k = 0; k < 3; k++) {
        publish(k, 7, Modes{.position = 1}, steppedTranslation);
    }
    // Game frame 2 shown again at weight 0.25 (a repeat never interpolates: one frame).
    Vosk::Workload& w = ring.slot(2);
    // The slot is edited in place and not rebuilt, so what was matched against game frame 1 when
    // it was first processed is still there.
    w.repeat = 1;
    w.screenState.interpolationWeight = 0.25f;
    renderer.frames.clear();
    processing.process(ring, 2);
    ASSERT_EQ(renderer.frames.size(), 1u);
    const DrawnFrame& f = renderer.frames[0];
    // The two weights of a repeat add up to 1 (0.75 + 0.25) and do not form a rising step as those
    // of produced frames do.
    EXPECT_FLOAT_EQ(f.previousWeight, 0.75f);
    EXPECT_FLOAT_EQ(f.currentWeight, 0.25f);
    ASSERT_EQ(f.interpolatedWorld.size(), 1u);
    // Between x = 10 and x = 20 at 0.25 the translation is 12.5.
    expectMatrixNear(f.interpolatedWorld[0], lerp(steppedTranslation(1), steppedTranslation(2), 0.25f), "repeat");
}

} // namespace
