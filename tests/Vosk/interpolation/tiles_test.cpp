// Texture-tile matching over sequences of game frames: plain steps, wrap-around, scroll
// detection and smoothing, history resets, and the consistency rule of an axis.
#include <vector>

#include <gtest/gtest.h>

#include "interpolation_fixture.h"

namespace {

// Only uls varies between calls; the other three coordinates stay fixed, so a sequence of these
// tiles scrolls in coordinate 0 alone. The mask applies to both axes, and 0 means no wrapping.
Vosk::RDPTile tile(float uls, std::uint32_t masks = 32) {
    Vosk::RDPTile t;
    t.siz = 2;
    t.stride = 64;
    t.masks = masks;
    t.maskt = masks;
    t.uls = uls;
    t.ult = 0;
    t.lrs = 124;
    t.lrt = 124;
    return t;
}

// Feeds one tile through consecutive matched frames, carrying its record as the ring does.
class TileSequence {
public:
    // Matches `t` against the tile of the frame before; the first call only records it.
    void frame(const Vosk::RDPTile& t) {
        // There is nothing to match the first tile against, so it is only kept as the predecessor
        // of the next.
        if (frames++ == 0) {
            last = t;
            return;
        }
        current.drawData.rdpTiles = {t};
        previous.drawData.rdpTiles = {last};
        // A fresh record for each frame, so history can reach it only through carried. Its arrays
        // must be sized beforehand because matching writes at index 0 of both.
        Vosk::WorkloadInterpolation r;
        r.tiles.resize(1);
        r.usedTiles.assign(1, false);
        changed = false;
        const std::pair<std::uint32_t, std::uint32_t> pairs[] = {{0, 0}};
        // The second call is the first match and has no earlier record, so it passes null; from
        // the third call on, frames is above 2 and carried holds the result of the match before.
        Vosk::matchTiles(current, previous, r, frames > 2 ? &carried : nullptr, pairs, changed);
        // Replaced only after the match, which still reads the old record through the pointer.
        carried = r;
        last = t;
    }
    // Valid from the second call of frame() on; before that carried has no tiles to index.
    const Vosk::TileInterpolation& record() const { return carried.tiles[0]; }

    // Tells about the latest match alone, as frame() clears it each time.
    bool changed = false;

private:
    Vosk::Workload current, previous;
    Vosk::WorkloadInterpolation carried;
    Vosk::RDPTile last;
    // Counts every call of frame(), including the first one that matches nothing.
    int frames = 0;
};

TEST(DeltasConsistent, StepsOfOneAxisContinueTheirPreviousSteps) {
    // a and b are the present steps of two coordinates, ap and bp the steps before them. The rows
    // accept 2.5 after 1 but reject 3 before 1, a change of direction and an axis at rest. One
    // side that breaks the rule is enough to fail, as 5 after 1 does.
    struct Row {
        float a, ap, b, bp;
        bool consistent;
    };
    const Row rows[] = {
        {1, 2, 0, 0, true},  {1, 3, 0, 0, false},   {0, 0, 0, 0, false},    {-1, 1, 0, 0, false}, {2, 1, 2, 1, true},
        {1, 1, 1, 0, false}, {2.5f, 1, 0, 0, true}, {-2, -1, -2, -2, true}, {1, 1, 5, 1, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(Vosk::deltasConsistent(row.a, row.ap, row.b, row.bp), row.consistent)
            << row.a << " " << row.ap << " " << row.b << " " << row.bp;
    }
}

// The coordinate runs 120, 122, 124, 126, 0, 2, 4, 6, so the wrap falls on frame 5. There the raw
// difference is -126, and adding the period of 128 makes it the same +2 as elsewhere, so count and
// sum go on without a reset.
TEST(TileScroll, WrappingScrollIsDetectedAndStaysSmoothAcrossTheWrap) {
    TileSequence seq;
    float u = 118;
    seq.frame(tile(u));
    for (int frame = 1; frame <= 8; frame++) {
        u += 2;
        if (u >= 128) {
            u -= 128; // the game wraps its coordinate at the period (mask 32 = 128 quarter texels)
        }
        seq.frame(tile(u));
        const Vosk::TileInterpolation& s = seq.record();
        EXPECT_EQ(s.matched, 1);
        EXPECT_TRUE(seq.changed) << "frame " << frame;
        EXPECT_EQ(s.sampleCount[0], frame) << "the step across the wrap is +2, frame " << frame;
        EXPECT_EQ(s.deltaSum[0], 2.0f * frame) << "frame " << frame;
        EXPECT_EQ(s.current[0], u) << "frame " << frame;
        // Frame 1 has a single step with none before it to continue. From frame 2 on the previous
        // coordinate is not wrapped back into the period: on frame 5 it is -2, just below the
        // current 0.
        if (frame >= 2) {
            // Blended from the coordinate two quarter texels back, also when it just wrapped.
            EXPECT_EQ(s.previous[0], u - 2) << "frame " << frame;
            EXPECT_EQ(s.delta[0], 2.0f) << "frame " << frame;
        } else {
            EXPECT_EQ(s.previous[0], u) << "no consistent step yet";
        }
        EXPECT_EQ(s.previous[2], s.current[2]) << "lrs does not move";
    }
}

// The coordinate runs 1, 1, 2, 3, 3, 4. Until the fourth matched frame the record shows no
// movement although the tile does move, because there is too little history to smooth over.
TEST(TileScroll, SmoothingEngagesAfterFourFramesWithTwoSteps) {
    TileSequence seq;
    seq.frame(tile(0, 0)); // no wrap: plain steps of 1, 0, 1, ...
    const float steps[] = {1, 0, 1, 1, 0, 1};
    float u = 0;
    int frame = 0;
    for (float step : steps) {
        u += step;
        seq.frame(tile(u, 0));
        frame++;
        const Vosk::TileInterpolation& s = seq.record();
        if (frame < 4) {
            EXPECT_EQ(s.previous[0], s.current[0]) << "mask 0 keeps its zero step, frame " << frame;
            EXPECT_EQ(s.delta[0], 0.0f) << "frame " << frame;
        } else {
            // Frame 5 has a step of zero and must still start below its current coordinate:
            // smoothing carries the motion through frames in which the game stands still.
            EXPECT_LE(s.previous[0], s.current[0]) << "smoothed, frame " << frame;
            EXPECT_LT(s.previous[0], u) << "smoothed, frame " << frame;
        }
    }
}

TEST(TileScroll, HistoryResetsOnLargeStepsAndReversals) {
    // The history holds one bit per counted step, set where the coordinate changed: 1, 0, 0, 1
    // gives binary 1001, or 0x9. A step that is too large is not counted itself, whereas a
    // reversal starts the new history with its own step.
    struct Row {
        const char* label;
        std::vector<float> steps;
        std::uint16_t sampleCount;
        float deltaSum;
        std::uint16_t history;
    };
    const Row rows[] = {
        {"a step of exactly 4 is accumulated", {1, 1, 1, 4}, 4, 7, 0xF},
        {"a step of 4.001 resets the history", {1, 1, 1, 4.001f}, 0, 0, 0},
        {"a reversal resets, then counts the new step", {1, 1, 1, -1}, 1, -1, 1},
        {"zero steps count without changes", {1, 0, 0, 1}, 4, 2, 0x9},
    };
    for (const Row& row : rows) {
        TileSequence seq;
        float u = 0;
        seq.frame(tile(u, 0));
        for (float step : row.steps) {
            u += step;
            seq.frame(tile(u, 0));
        }
        EXPECT_EQ(seq.record().sampleCount[0], row.sampleCount) << row.label;
        EXPECT_FLOAT_EQ(seq.record().deltaSum[0], row.deltaSum) << row.label;
        EXPECT_EQ(seq.record().changeHistory[0], row.history) << row.label;
    }
}

// The 32nd step would make both count and sum 32; halving the two together gives 16 and 16, so the
// average step stays 1 while older steps lose weight. Counting then goes on from there with 17.
TEST(TileScroll, SampleCountReachingThirtyTwoHalvesTheSum) {
    TileSequence seq;
    float u = 0;
    seq.frame(tile(u, 0));
    for (int i = 0; i < 31; i++) {
        seq.frame(tile(++u, 0));
    }
    EXPECT_EQ(seq.record().sampleCount[0], 31);
    EXPECT_EQ(seq.record().deltaSum[0], 31.0f);
    seq.frame(tile(++u, 0));
    EXPECT_EQ(seq.record().sampleCount[0], 16);
    EXPECT_EQ(seq.record().deltaSum[0], 16.0f);
    seq.frame(tile(++u, 0));
    EXPECT_EQ(seq.record().sampleCount[0], 17);
}

TEST(TileMatching, DifferentDescriptionsOrUsedPartnersAreSkipped) {
    Vosk::Workload current, previous;
    Vosk::RDPTile other = tile(4);
    other.fmt = 3;
    current.drawData.rdpTiles = {tile(4), tile(6)};
    previous.drawData.rdpTiles = {other, tile(2)};
    Vosk::WorkloadInterpolation r;
    r.tiles.resize(2);
    r.usedTiles.assign(2, false);
    bool changed = false;
    // Taken in order: (0,0) differs in fmt, (0,1) matches, and (1,1) finds its partner taken. The
    // last two name tiles that do not exist, 5 in the current frame and 9 in the previous one, and
    // must be passed over without a read.
    const std::pair<std::uint32_t, std::uint32_t> pairs[] = {{0, 0}, {0, 1}, {1, 1}, {5, 0}, {0, 9}};
    Vosk::matchTiles(current, previous, r, nullptr, pairs, changed);
    EXPECT_EQ(r.tiles[0].matched, 1);
    EXPECT_EQ(r.tiles[0].current[0], 4.0f);
    EXPECT_EQ(r.tiles[1].matched, 0) << "tile 1 of the previous frame is taken";
    EXPECT_TRUE(changed);
}

} // namespace
