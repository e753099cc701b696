// The renderer's choice of partners within a pair of projection groups against the rule it
// implements, written out the plain way (score every proposed pair, sort, assign): random scenes
// of several signatures, repeated and mirrored transforms (equal scores, opposite handedness),
// numbers no bound can vouch for (NaN, infinities, huge values, flat rows), id groups, tiles in
// both tile modes with a few descriptions and identities, and look-at vectors, over three
// frames each so that the previous frame's records carry translation steps.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "interpolation_fixture.h"

namespace {

using namespace interpolation_test;
using Vosk::GroupIdAutomatic;
using Vosk::Matrix4;

// The rule, plainly ----------------------------------------------------------------------------------

using IndexPair = std::pair<std::uint32_t, std::uint32_t>;

// Falls back to 0 when the index lies past callTiles, so two tiles without an entry count as the
// same identity and the lookup stays in range.
std::uint64_t identityOf(const Vosk::Workload& w, std::uint32_t tile) {
    return tile < w.drawData.callTiles.size() ? w.drawData.callTiles[tile].textureHash : 0;
}

// Appends the pairs that one signature's candidates allow. The lists are not cleared here, so
// pairs pile up over all signatures, and a pair reached through two draw calls is listed twice
// until sortUnique removes the copy.
void propose(const Vosk::GroupMatchInput& in, const Vosk::MatchCandidates& c, const Vosk::MatchCandidates& p,
             std::vector<IndexPair>& worlds, std::vector<IndexPair>& tiles, std::vector<IndexPair>& lookAts) {
    const Vosk::Workload& wc = *in.currentWorkload;
    const Vosk::Workload& wp = *in.previousWorkload;
    for (const auto& a : c.worldRanges) {
        for (const auto& b : p.worldRanges) {
            // Both ranges must belong to the two slots being matched and span equally many
            // transforms, because partners are paired by position: 3..5 against 10..12 gives
            // (3,10), (4,11) and (5,12).
            if (a.slot != in.currentSlot || b.slot != in.previousSlot || a.last - a.first != b.last - b.first) {
                continue;
            }
            // last is inclusive, hence the <=: a range with first equal to last still proposes one
            // pair.
            for (std::uint32_t k = 0; k <= a.last - a.first; k++) {
                const Vosk::TransformGroup& g = Vosk::worldTransformGroup(wc, a.first + k);
                const Vosk::TransformGroup& h = Vosk::worldTransformGroup(wp, b.first + k);
                // Groups pair only under the same id. Automatic groups always may; a group with an
                // explicit id needs ordering 1 as well, read from the current group alone, and
                // GroupIdNever pairs with nothing, not even itself.
                if (g.id == h.id &&
                    (g.id == GroupIdAutomatic || (g.id != Vosk::GroupIdNever && Vosk::groupMode(g, Vosk::GroupOrdering) == 1))) {
                    worlds.emplace_back(a.first + k, b.first + k);
                }
            }
        }
    }
    for (const auto& a : c.tileRanges) {
        for (const auto& b : p.tileRanges) {
            // Tile ranges carry a count instead of an inclusive last, so an empty range is legal
            // and proposes nothing.
            if (a.slot != in.currentSlot || b.slot != in.previousSlot || a.count != b.count) {
                continue;
            }
            for (std::uint32_t k = 0; k < a.count; k++) {
                // The texture identity decides only when both ranges have tileAuto set. If either
                // lacks it, position within the range is enough.
                if ((a.tileAuto & b.tileAuto) == 0 || identityOf(wc, a.first + k) == identityOf(wp, b.first + k)) {
                    tiles.emplace_back(a.first + k, b.first + k);
                }
            }
        }
    }
    // Look-at vectors have no range or position to go by, so each current one is proposed with
    // each previous one.
    for (std::uint32_t u : c.lookAtIndices) {
        for (std::uint32_t v : p.lookAtIndices) {
            lookAts.emplace_back(u, v);
        }
    }
}

// Sorting has to come first because std::unique drops only neighbouring duplicates. The order it
// leaves, current index first and then previous index, also settles equal scores in
// referenceChoice.
void sortUnique(std::vector<IndexPair>& pairs) {
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
}

// The plain counterpart of the renderer's own choice, handed to matchWorkloads by compareOnFrames.
// It gathers the proposals of all signatures first and only then scores and assigns, so a good
// pair from a late signature can beat a poor one from an early signature. Both signature spans
// must be sorted by hash: the run search needs equal hashes side by side and equal_range needs the
// order.
void referenceChoice(const Vosk::GroupMatchInput& in, Vosk::VelocityFlags& flags, bool& tilesChanged, bool& lookAtsChanged) {
    std::vector<IndexPair> worlds, tiles, lookAts;
    auto byHash = [](const Vosk::DrawCallSignature& a, const Vosk::DrawCallSignature& b) { return a.hash < b.hash; };
    const auto current = in.currentSignatures;
    const auto previous = in.previousSignatures;
    Vosk::MatchCandidates c, p;
    // No increment in the loop header: each pass handles one run of equal hashes and moves first
    // to the end of that run. Hashes 5,5,8 give the runs [0,2) and [2,3).
    for (std::size_t first = 0; first < current.size();) {
        std::size_t last = first + 1;
        while (last < current.size() && current[last].hash == current[first].hash) {
            last++;
        }
        auto [lo, hi] = std::equal_range(previous.begin(), previous.end(), current[first], byHash);
        // An empty range means that the previous frame drew nothing with this signature, so its
        // transforms get no proposal from it.
        if (lo != hi) {
            Vosk::gatherMatchCandidates(in.ring, *in.current, current.subspan(first, last - first), c);
            Vosk::gatherMatchCandidates(in.ring, *in.previous, std::span<const Vosk::DrawCallSignature>(lo, hi), p);
            propose(in, c, p, worlds, tiles, lookAts);
        }
        first = last;
    }
    // Duplicates go before scoring, so each pair is compared once however many draw calls proposed
    // it.
    sortUnique(worlds);
    sortUnique(tiles);
    sortUnique(lookAts);

    Vosk::Workload& wc = *in.currentWorkload;
    const Vosk::Workload& wp = *in.previousWorkload;
    Vosk::WorkloadInterpolation& r = *in.record;
    const Vosk::WorkloadInterpolation* q = in.previousRecord;
    struct Scored {
        std::uint32_t current, previous;
        float score;
    };
    std::vector<Scored> scored;
    for (const auto& [ci, pi] : worlds) {
        // A proposed index may lie beyond the transforms that exist; such a pair is dropped before
        // either array is read.
        if (ci >= wc.drawData.worldTransforms.size() || pi >= wp.drawData.worldTransforms.size()) {
            continue;
        }
        // The record of the previous transform itself, from when it was the current one, gives the
        // comparison its earlier movement. It is null when there is no previous record or that
        // record is too short.
        const Vosk::TransformInterpolation* partner =
            q != nullptr && pi < q->worldTransforms.size() ? &q->worldTransforms[pi] : nullptr;
        const Vosk::TransformComparison t = Vosk::compareTransforms(
            wc.drawData.worldTransforms[ci], in.currentViewProj, wp.drawData.worldTransforms[pi], in.previousViewProj, partner);
        if (t.valid) {
            scored.push_back({ci, pi, Vosk::comparisonScore(t)});
        }
    }
    // The sort must be stable: equal scores then keep the index order of sortUnique, which makes
    // the result well defined for exact copies. With (2,5), (2,7) and (3,5) all equal, 2 takes 5
    // and the other two pairs fall away.
    std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) { return a.score < b.score; });
    for (const Scored& s : scored) {
        // Greedy assignment, lowest score first: a pair is passed over once either side is taken.
        // The bounds are tested before the flags are read, and claims already in the record when
        // this function is called count too. The loop relies on matchWorldTransform to mark both
        // sides.
        if (s.current >= r.worldTransforms.size() || s.previous >= r.usedWorldTransforms.size() ||
            r.worldTransforms[s.current].matched == 1 || r.usedWorldTransforms[s.previous]) {
            continue;
        }
        Vosk::matchWorldTransform(wc, wp, r, q, s.current, s.previous, flags);
    }
    // Tiles and look-ats get no score here. Their lists go on in sorted index order, so that order
    // is what the matching functions see.
    Vosk::matchTiles(wc, wp, r, q, tiles, tilesChanged);
    Vosk::matchLookAts(wc, wp, r, lookAts, lookAtsChanged);
}

// Random scenes ---------------------------------------------------------------------------------------

struct SceneShape {
    // Also sets the number of draw calls, half of this plus 0 to 3 for each projection: 40 gives
    // 20 to 23. Must be at least 1, since indices are taken as a remainder of it.
    int transforms = 40;
    int combiners = 3;     // distinct combiners, hence signatures
    float repeated = 0.1f; // share of transforms that copy another's matrix exactly
    // Any value above zero also lets NaN into the tile shifts, not only into matrices.
    float wild = 0.0f;     // share of transforms with numbers no bound vouches for
};

// Each value upsets ordinary float arithmetic in its own way: 1e20 overflows to infinity when
// squared, 3e38 when doubled, and 1e-30 squared underflows to zero. The divisor 7 must follow the
// length of the array.
float wildValue(std::mt19937& rng) {
    const float values[] = {std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            1e20f,
                            3e38f,
                            1e-30f,
                            0.0f};
    return values[rng() % 7];
}

// One frame of a scene: the scene's seed fixes its structure and base matrices, the frame
// number moves them and drops or repeats a few draw calls.
void randomFrame(Vosk::Workload& w, std::uint32_t seed, int frame, const SceneShape& shape) {
    // Seeded without the frame number, so groups, matrices and vertices draw the same numbers in
    // each frame and differ only through f and jitter. Taking a number from this generator under a
    // condition that depends on the frame would shift everything drawn after it.
    std::mt19937 base(seed);
    // A separate generator for what should differ between frames, so that its use does not disturb
    // the sequence of base.
    std::mt19937 jitter(seed * 7919u + static_cast<std::uint32_t>(frame));
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    WorkloadBuilder b(w);
    // Each call takes six numbers from base, so adding a mode or reordering the calls changes the
    // scene that a seed stands for.
    auto modes = [&](std::uint8_t tile) {
        Modes m;
        m.decompose = static_cast<std::uint8_t>(base() % 2);
        m.position = static_cast<std::uint8_t>(base() % 3);
        m.rotation = static_cast<std::uint8_t>(base() % 3);
        m.scale = static_cast<std::uint8_t>(base() % 3);
        m.vertex = static_cast<std::uint8_t>(base() % 2);
        m.texcoord = static_cast<std::uint8_t>(base() % 3);
        m.tile = tile;
        return m;
    };
    // Ordering 1 is what propose demands of a group with an explicit id. Groups 7 and 9 get it;
    // group 5 below keeps the default.
    Modes ordered = modes(1);
    ordered.ordering = 1;
    const std::uint32_t groups[] = {b.group(GroupIdAutomatic, modes(0)),
                                    b.group(GroupIdAutomatic, modes(1)),
                                    b.group(GroupIdAutomatic, modes(2)),
                                    b.group(7, ordered),
                                    b.group(9, ordered),
                                    b.group(5, modes(1)),
                                    b.group(Vosk::GroupIdNever, modes(0))};
    // One weight for each entry of groups, in the same order. They add up to 19, of which the
    // three automatic groups hold 14, so most transforms can find partners while the explicit ids
    // and GroupIdNever still turn up.
    const std::uint32_t weights[] = {8, 3, 3, 2, 1, 1, 1};
    std::discrete_distribution<int> pickGroup(std::begin(weights), std::end(weights));
    const std::uint32_t cameraGroup = b.group(GroupIdAutomatic);
    const float f = static_cast<float>(frame);
    // The two cameras move at different rates and along different axes, so the view-projection
    // matrices passed to the comparison change from frame to frame.
    const std::uint32_t cameraA = b.camera(translation(0.1f * f, 0, -5), perspective(), cameraGroup);
    const std::uint32_t cameraB = b.camera(translation(3, 1, -8 + 0.05f * f), perspective(), cameraGroup);
    b.pair();

    std::vector<Matrix4> matrices;
    for (int k = 0; k < shape.transforms; k++) {
        // The terms with f vanish in frame 0, which shows the base pose; later frames add a turn
        // and a shift that grow with the frame number.
        Matrix4 m =
            rotationZ(unit(base) * 3.0f + 0.02f * f * unit(base), unit(base) * 20.0f, unit(base) * 20.0f, -10 + unit(base));
        // One transform in five is scaled by 0.5 to 1.5 in x, and a third of those also get -1 in
        // z, which turns their handedness round.
        if (base() % 5 == 0) {
            m = scaled(m, 1.0f + unit(base) * 0.5f, 1, base() % 3 == 0 ? -1.0f : 1.0f); // some mirrored
        }
        m[3].x += 0.1f * f * unit(base);
        m[3].y += 0.001f * unit(jitter); // every frame moves a little
        // The copy is taken after this frame's movement was applied, so it is bit for bit equal to
        // its source and index order has to break the tie. The first transform has nothing to
        // copy.
        if (!matrices.empty() && std::uniform_real_distribution<float>(0, 1)(base) < shape.repeated) {
            m = matrices[base() % matrices.size()]; // an exact copy: equal scores
        }
        // Comes after the copying, so a copied matrix can still be spoiled. Four of the six kinds
        // overwrite a single element.
        if (std::uniform_real_distribution<float>(0, 1)(base) < shape.wild) {
            const std::uint32_t kind = base() % 6;
            if (kind == 0) {
                m[2] = m[0]; // flat: a determinant of (about) zero, of no certain sign
            } else if (kind == 1) {
                // Tiny: two determinants whose product underflows to zero pair whatever their signs.
                m = scaled(m, 1e-9f, 1e-9f, base() % 2 == 0 ? 1e-9f : -1e-9f);
            } else {
                // Row index 3 is never chosen, so the fourth component of each vector keeps its
                // ordinary value.
                m[base() % 4][base() % 3] = wildValue(base);
            }
        }
        // Stored with any wild numbers in it, so a later transform may repeat a wild matrix
        // exactly.
        matrices.push_back(m);
        b.world(m, groups[pickGroup(base)]);
        const int vertices = 1 + static_cast<int>(base() % 3);
        for (int v = 0; v < vertices; v++) {
            // About half the vertices shift their first coordinate with the frame, and an
            // independent half shift the fourth argument, so the velocities compared later are a
            // mixture of zero and non-zero values.
            b.vertex(unit(base) + 0.01f * f * static_cast<float>(base() % 2), unit(base), 0, f * static_cast<float>(base() % 2),
                     0, static_cast<std::uint16_t>((base() % 3) << 2));
        }
    }
    for (int l = 0; l < 3; l++) {
        // Look-at 0 stands still while 1 and 2 move by 0.1 and 0.2 per frame, which covers both
        // unchanged and changed vectors.
        b.lookAt(0.1f * f * static_cast<float>(l), 1);
    }
    const std::uint32_t projections[] = {Vosk::ProjectionPerspective, Vosk::ProjectionPerspective, Vosk::ProjectionOrthographic};
    for (int pj = 0; pj < 3; pj++) {
        // Only the second projection uses cameraB; the other two share cameraA but differ in type.
        b.projection(projections[pj], pj == 1 ? cameraB : cameraA);
        const int draws = shape.transforms / 2 + static_cast<int>(base() % 4);
        for (int d = 0; d < draws; d++) {
            // One call in ten is dropped and one in twelve is doubled, decided per frame, so the
            // two frames can offer different numbers of candidates for the same signature.
            const bool skipped = jitter() % 10 == 0;
            const std::uint32_t first = base() % static_cast<std::uint32_t>(shape.transforms);
            const std::uint32_t span = base() % 4 == 0 ? base() % 3 : 0;
            // Keeps the inclusive end inside the scene: with 40 transforms, a first of 39 and a
            // span of 2 still end at 39.
            const std::uint32_t last = std::min<std::uint32_t>(first + span, static_cast<std::uint32_t>(shape.transforms - 1));
            const std::uint32_t combiner = base() % static_cast<std::uint32_t>(shape.combiners);
            const std::uint32_t tiles = base() % 3;
            const bool lit = base() % 4 == 0;
            const bool empty = base() % 25 == 0;
            const int copies = jitter() % 12 == 0 ? 2 : 1;
            for (int copy = 0; copy < copies && !skipped; copy++) {
                // An empty call passes first 1 and last 0, a range that holds no transform. The
                // third argument follows from the combiner, so it does not add signatures beyond
                // the number of combiners.
                Vosk::DrawCall& call = empty ? b.draw(1, 0, 1, combiner) : b.draw(first, last, 1 + combiner % 2, combiner);
                call.geometryMode = lit ? (1u << 17) | (1u << 18) : 0;
                w.drawData.faceIndices.push_back(w.drawData.worldFirstVertices[first]);
                // Must be read before the loop below adds the call's own tiles, or the range would
                // start behind them.
                call.firstTile = static_cast<std::uint32_t>(w.drawData.rdpTiles.size());
                call.tileCount = tiles;
                for (std::uint32_t t = 0; t < tiles; t++) {
                    Vosk::RDPTile tile;
                    tile.masks = (base() % 2) * 32;
                    tile.fmt = base() % 2;
                    // 0.0 and -0.0 are equal as numbers but differ in their bytes, and NaN is
                    // unequal even to itself, so these shifts tell a comparison by value from one
                    // by bytes. NaN stands last so that ordinary scenes can leave it out by
                    // drawing from the first three.
                    const float shifts[] = {0.0f, -0.0f, 1.0f, std::numeric_limits<float>::quiet_NaN()};
                    tile.shifts = shifts[base() % (shape.wild > 0 ? 4 : 3)];
                    tile.uls = 2.0f * f * static_cast<float>(base() % 2);
                    b.tile(tile, 1 + base() % 3);
                }
            }
        }
    }
}

// Comparison of the two runs --------------------------------------------------------------------------

template <typename T>
bool sameBytes(const T& a, const T& b) {
    // Compares bits, not values: a NaN equals the same NaN, while 0.0 and -0.0 differ. Padding
    // would be compared as well, so T should be a plain type without any.
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

void expectSameTransforms(const std::vector<Vosk::TransformInterpolation>& a, const std::vector<Vosk::TransformInterpolation>& b,
                          const char* what, const std::string& where) {
    // A fatal failure leaves only this helper, before the loop could index past the shorter
    // vector; compareOnFrames carries on.
    ASSERT_EQ(a.size(), b.size()) << what << where;
    for (std::size_t i = 0; i < a.size(); i++) {
        EXPECT_EQ(a[i].matched, b[i].matched) << what << " " << i << where;
        EXPECT_EQ(a[i].previousIndex, b[i].previousIndex) << what << " " << i << where;
        // Compared as bytes because a wild scene can leave NaN in the step, which EXPECT_EQ would
        // report as different even when both runs agree.
        EXPECT_TRUE(sameBytes(a[i].translationDelta, b[i].translationDelta)) << what << " " << i << where;
        EXPECT_EQ(a[i].interpolatePosition, b[i].interpolatePosition) << what << " " << i << where;
        EXPECT_EQ(a[i].interpolateRotation, b[i].interpolateRotation) << what << " " << i << where;
        EXPECT_EQ(a[i].currentSlot, b[i].currentSlot) << what << " " << i << where;
    }
}

// Number of matched partners summed over the compared frames. The tests use it to make sure that
// two runs did not agree merely because neither paired anything.
struct Counts {
    std::size_t worlds = 0, tiles = 0, lookAts = 0;
};

// Runs three frames made by make(workload, frame) through both choices and compares every record
// they write; `where` names the scene in messages.
template <typename Make>
Counts compareOnFrames(Make make, const std::string& scene) {
    // Each run needs its own ring, because matching writes velocities into the workloads and
    // leaves records that the next frame reads. A wrong choice in frame 1 can therefore show up
    // again in frame 2.
    Ring fast, plain;
    Counts counts;
    for (int frame = 0; frame < 3; frame++) {
        const auto slot = static_cast<std::uint32_t>(frame);
        make(fast[frame], frame);
        make(plain[frame], frame);
        // Two frame records take turns: frame 2 reuses the one of frame 0, and 1 - f is always the
        // frame before.
        const int f = frame % 2;
        fast.build(f, slot);
        plain.build(f, slot);
        // Frame 0 has no predecessor and is only built. Frame 1 is the first to be matched, so
        // frame 2 is the first whose previous record holds the results of a match.
        if (frame == 0) {
            continue;
        }
        fast.frames[f].matchWorkloads(fast.view(), fast.frames[1 - f], fast.velocities, fast.tilesChanged, fast.lookAtsChanged);
        // The same call as for the fast run except for the last argument, so any difference below
        // comes from the choice of partners.
        plain.frames[f].matchWorkloads(plain.view(), plain.frames[1 - f], plain.velocities, plain.tilesChanged,
                                       plain.lookAtsChanged, referenceChoice);
        const std::string where = " (" + scene + ", frame " + std::to_string(frame) + ")";
        const Vosk::WorkloadInterpolation& a = fast.record(f, slot);
        const Vosk::WorkloadInterpolation& b = plain.record(f, slot);
        expectSameTransforms(a.worldTransforms, b.worldTransforms, "world transform", where);
        expectSameTransforms(a.viewProjTransforms, b.viewProjTransforms, "camera", where);
        EXPECT_EQ(a.usedWorldTransforms, b.usedWorldTransforms) << where;
        EXPECT_EQ(a.usedTiles, b.usedTiles) << where;
        EXPECT_EQ(a.usedLookAts, b.usedLookAts) << where;
        EXPECT_EQ(fast.tilesChanged, plain.tilesChanged) << where;
        EXPECT_EQ(fast.lookAtsChanged, plain.lookAtsChanged) << where;
        EXPECT_EQ(a.tiles.size(), b.tiles.size()) << where;
        // The size check above does not stop the function, so the loop runs over the shorter
        // length.
        for (std::size_t i = 0; i < std::min(a.tiles.size(), b.tiles.size()); i++) {
            EXPECT_TRUE(sameBytes(a.tiles[i], b.tiles[i])) << "tile " << i << where;
        }
        EXPECT_EQ(a.lookAts.size(), b.lookAts.size()) << where;
        for (std::size_t i = 0; i < std::min(a.lookAts.size(), b.lookAts.size()); i++) {
            EXPECT_TRUE(sameBytes(a.lookAts[i], b.lookAts[i])) << "look-at " << i << where;
        }
        EXPECT_EQ(fast.velocities.size(), plain.velocities.size()) << where;
        const Vosk::DrawData& da = fast[frame].drawData;
        const Vosk::DrawData& db = plain[frame].drawData;
        // The sizes are compared first so that memcmp cannot read past the shorter array.
        // Comparing bytes lets equal NaN velocities pass.
        EXPECT_TRUE(da.velFloats.size() == db.velFloats.size() &&
                    std::memcmp(da.velFloats.data(), db.velFloats.data(), da.velFloats.size() * sizeof(float)) == 0)
            << "position velocities" << where;
        EXPECT_TRUE(da.tcVelFloats.size() == db.tcVelFloats.size() &&
                    std::memcmp(da.tcVelFloats.data(), db.tcVelFloats.data(), da.tcVelFloats.size() * sizeof(float)) == 0)
            << "texture-coordinate velocities" << where;
        // Counted from the fast run alone, since the checks above already hold both runs to the
        // same records.
        for (const Vosk::TransformInterpolation& t : a.worldTransforms) {
            counts.worlds += t.matched;
        }
        for (const Vosk::TileInterpolation& t : a.tiles) {
            counts.tiles += t.matched;
        }
        for (const Vosk::LookAtInterpolation& l : a.lookAts) {
            counts.lookAts += l.matched;
        }
    }
    return counts;
}

TEST(PartnerChoice, ChoosesThePairsOfTheScoreEveryPairRuleOnRandomScenes) {
    struct Row {
        const char* label;
        SceneShape shape;
        std::uint32_t seeds;
    };
    const Row rows[] = {
        {"small scenes, few signatures", {12, 2, 0.2f, 0.0f}, 150},
        {"one signature, many repeated matrices (equal scores)", {30, 1, 0.6f, 0.0f}, 60},
        {"several signatures", {60, 5, 0.1f, 0.0f}, 40},
        {"numbers no bound vouches for", {40, 3, 0.2f, 0.15f}, 60},
        {"deep trees", {400, 2, 0.05f, 0.01f}, 4},
    };
    for (const Row& row : rows) {
        Counts total;
        for (std::uint32_t seed = 1; seed <= row.seeds; seed++) {
            // Seed 1 with 12 transforms gives 113. The transform counts of the rows leave
            // different remainders modulo 101, so no two rows share a scene seed. Messages print
            // this value, which is the one randomFrame takes.
            const std::uint32_t sceneSeed = seed * 101u + static_cast<std::uint32_t>(row.shape.transforms);
            const Counts c = compareOnFrames([&](Vosk::Workload& w, int frame) { randomFrame(w, sceneSeed, frame, row.shape); },
                                             "seed " + std::to_string(sceneSeed));
            total.worlds += c.worlds;
            total.tiles += c.tiles;
            total.lookAts += c.lookAts;
            // Stops at the first scene that differs instead of repeating similar failures for all
            // remaining seeds, and adds the label of the row.
            if (::testing::Test::HasFailure()) {
                FAIL() << row.label;
            }
        }
        // The scenes exercise every kind of partner.
        EXPECT_GT(total.worlds, 0u) << row.label;
        EXPECT_GT(total.tiles, 0u) << row.label;
        EXPECT_GT(total.lookAts, 0u) << row.label;
    }
}

// Transforms so small that the product of two determinants underflows to zero pair whatever
// their handedness, as the comparison allows; so do flat ones (a determinant of zero).
TEST(PartnerChoice, DegenerateTransformsPairAcrossHandednessAsTheComparisonAllows) {
    // previous is the matrix of frames 0 and 1, current that of frame 2, so the step between the
    // differing matrices is matched with a record already in place.
    struct Row {
        const char* label;
        Matrix4 current, previous;
    };
    const Matrix4 place = translation(1, 0, -5);
    Matrix4 flat = place;
    // Two equal vectors make the determinant zero whatever the third one is.
    flat[2] = flat[0];
    // In the tiny row the determinants are about 1e-27 and -1e-27. Their product, -1e-54, is far
    // below the smallest float of about 1.4e-45 and becomes zero, so its sign no longer tells the
    // handedness apart.
    const Row rows[] = {
        {"tiny, opposite handedness", scaled(place, 1e-9f, 1e-9f, 1e-9f), scaled(place, 1e-9f, 1e-9f, -1e-9f)},
        {"flat and mirrored", flat, scaled(place, 1, 1, -1)},
        {"mirrored and flat", scaled(place, 1, 1, -1), flat},
    };
    for (const Row& row : rows) {
        const Counts c = compareOnFrames(
            [&](Vosk::Workload& w, int frame) {
                WorkloadBuilder b(w);
                const std::uint32_t g = b.group(GroupIdAutomatic);
                const std::uint32_t camera = b.camera(translation(0, 0, -5), perspective(), g);
                b.pair();
                b.projection(Vosk::ProjectionPerspective, camera);
                // A decoy of the current one's handedness, further away.
                b.world(frame == 2 ? row.current : row.previous, g);
                // Stands 39 units away in x from the transform under test, and its z scale changes
                // sign between frames 1 and 2.
                b.world(scaled(translation(40, 0, -5), 1, 1, frame == 2 ? 1.0f : -1.0f), g);
                b.vertex(0, 0, 0);
                b.draw(0, 0);
                b.draw(1, 1);
            },
            row.label);
        // A floor only: it shows that partners were found at all, while compareOnFrames checks
        // which ones.
        EXPECT_GE(c.worlds, 1u) << row.label;
    }
}

} // namespace
