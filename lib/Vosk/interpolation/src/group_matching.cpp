// Matching within a pair of projection groups: the camera transforms, then draw-call
// signatures that propose world-transform, tile and look-at pairs, ranked and assigned.
//
// The records of a group match are those of its first members' workload slots. Candidate
// ranges from members in other slots index other workloads' arrays, so they propose nothing.
#include <algorithm>
#include <cstring>

#include <xxhash.h>

#include "interpolation_internal.h"

namespace Vosk {

namespace {

constexpr std::uint32_t InfoAutomatic = 1u << 30;
constexpr std::uint32_t InfoTiled = 1u << 31;
constexpr std::uint32_t GeometryLighting = 1u << 17;
constexpr std::uint32_t GeometryTextureGen = 1u << 18;

using IndexPair = std::pair<std::uint32_t, std::uint32_t>;

struct GroupScratch {
    std::vector<DrawCallSignature> currentSignatures;
    std::vector<DrawCallSignature> previousSignatures;
    MatchCandidates currentCandidates;
    MatchCandidates previousCandidates;
    std::vector<IndexPair> worldPairs;
    std::vector<IndexPair> tilePairs;
    std::vector<IndexPair> lookAtPairs;
    std::vector<ScoredPair> scored;
};
thread_local GroupScratch groupScratch;

void sortUnique(std::vector<IndexPair>& pairs) {
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
}

const DrawCall* drawCallOf(const Projection& p, std::uint32_t index) {
    return index < std::min<std::size_t>(p.drawCallCount, p.drawCalls.size()) ? &p.drawCalls[index] : nullptr;
}

// The texture identity recorded with a tile (0 when the tile list does not reach it).
std::uint64_t tileIdentity(const Workload& w, std::uint32_t tile) {
    const std::vector<DrawCallTile>& tiles = w.drawData.callTiles;
    return tile < tiles.size() ? tiles[tile].textureHash : 0;
}

// Camera transforms of the current side, collecting the current signatures as it goes.
void matchCameras(const InterpolationFrame::MatchContext& context, const ProjectionGroup& cur, const ProjectionGroup& prev,
                  WorkloadInterpolation& r, const WorkloadInterpolation* q, std::vector<DrawCallSignature>& signatures) {
    bool haveCamera = false;
    std::uint32_t f = 0;
    for (std::uint32_t i = 0; i < cur.size(); i++) {
        const Projection* m = projectionOf(context.ring, cur[i]);
        if (m == nullptr) {
            continue;
        }
        const Workload& wm = *context.ring[cur[i].workloadIndex];
        collectDrawCallSignatures(i, wm, *m, signatures);
        if (haveCamera) {
            if (m->transformIndex < r.viewProjTransforms.size()) {
                r.viewProjTransforms[m->transformIndex] = r.viewProjTransforms[f];
            }
            continue;
        }
        if (i >= prev.size() || m->transformIndex >= r.viewProjTransforms.size()) {
            continue;
        }
        const Projection* n = projectionOf(context.ring, prev[i]);
        if (n == nullptr) {
            continue;
        }
        f = m->transformIndex;
        haveCamera = true;
        TransformInterpolation& t = r.viewProjTransforms[f];
        if (t.matched == 1) {
            continue;
        }
        const Workload& wn = *context.ring[prev[i].workloadIndex];
        const TransformGroup& g = viewProjTransformGroup(wm, f);
        std::uint8_t decompose = 0, position = 0, rotation = 0, scale = 0, skew = 0;
        if (g.id != GroupIdNever && g.id != GroupIdAutomatic) {
            t.matched = g.id == viewProjTransformGroup(wn, n->transformIndex).id ? 1 : 0;
            decompose = groupMode(g, GroupDecompose);
            position = groupMode(g, GroupPosition);
            rotation = groupMode(g, GroupRotation);
            scale = groupMode(g, GroupScale);
            skew = groupMode(g, GroupSkew);
        } else if (g.id == GroupIdAutomatic) {
            t.matched = 1;
            position = rotation = scale = skew = 1;
        } else {
            t.matched = 0;
        }
        if (t.matched == 1) {
            if (q != nullptr && n->transformIndex < q->viewProjTransforms.size()) {
                t.carryFrom(q->viewProjTransforms[n->transformIndex]);
            }
            const Matrix4& v = matrixAt(wm.drawData.viewEstimates, f);
            const Matrix4& w = matrixAt(wn.drawData.viewEstimates, n->transformIndex);
            t.updatePosition(w, v, position);
            t.updateRotation(w, v, rotation, scale, skew);
            t.updateDecomposition(v, decompose);
            t.previousIndex = n->transformIndex;
        } else {
            t.carryFrom(TransformInterpolation());
            haveCamera = false;
        }
    }
}

// Proposes pairs from one run of equal signatures on each side.
void proposePairs(const Workload& wc, const Workload& wp, std::uint32_t currentSlot, std::uint32_t previousSlot,
                  const MatchCandidates& c, const MatchCandidates& p, GroupScratch& s) {
    for (const MatchCandidates::WorldRange& a : c.worldRanges) {
        for (const MatchCandidates::WorldRange& b : p.worldRanges) {
            if (a.slot != currentSlot || b.slot != previousSlot || a.last - a.first != b.last - b.first) {
                continue;
            }
            for (std::uint32_t k = 0; k <= a.last - a.first; k++) {
                const TransformGroup& g = worldTransformGroup(wc, a.first + k);
                const TransformGroup& h = worldTransformGroup(wp, b.first + k);
                if (g.id == h.id && (g.id == GroupIdAutomatic || (g.id != GroupIdNever && groupMode(g, GroupOrdering) == 1))) {
                    s.worldPairs.emplace_back(a.first + k, b.first + k);
                }
            }
        }
    }
    for (const MatchCandidates::TileRange& a : c.tileRanges) {
        for (const MatchCandidates::TileRange& b : p.tileRanges) {
            if (a.slot != currentSlot || b.slot != previousSlot || a.count != b.count) {
                continue;
            }
            const std::uint32_t both = a.tileAuto & b.tileAuto;
            for (std::uint32_t k = 0; k < a.count; k++) {
                if (both == 0 || tileIdentity(wc, a.first + k) == tileIdentity(wp, b.first + k)) {
                    s.tilePairs.emplace_back(a.first + k, b.first + k);
                }
            }
        }
    }
    for (std::uint32_t u : c.lookAtIndices) {
        for (std::uint32_t v : p.lookAtIndices) {
            s.lookAtPairs.emplace_back(u, v);
        }
    }
}

} // namespace

void collectDrawCallSignatures(std::uint32_t memberIndex, const Workload& w, const Projection& projection,
                               std::vector<DrawCallSignature>& out) {
    const std::uint32_t count =
        std::min<std::uint32_t>(projection.drawCallCount, static_cast<std::uint32_t>(projection.drawCalls.size()));
    for (std::uint32_t k = 0; k < count; k++) {
        const DrawCall& d = projection.drawCalls[k];
        std::uint32_t idHash = 0;
        bool automatic = false, tiled = false, tileAuto = false;
        if (d.maxWorldIndex >= d.minWorldIndex) {
            for (std::uint32_t j = d.minWorldIndex; j <= d.maxWorldIndex; j++) {
                const TransformGroup& g = worldTransformGroup(w, j);
                idHash = g.id ^ (idHash * 33u);
                automatic = automatic || g.id == GroupIdAutomatic || (groupMode(g, GroupOrdering) == 1 && g.id != GroupIdNever);
                tiled = tiled || groupMode(g, GroupTile) != 0;
                tileAuto = tileAuto || groupMode(g, GroupTile) == 2;
            }
        }
        DrawCallSignature sig;
        sig.info =
            (tiled ? InfoTiled : 0u) | (automatic ? InfoAutomatic : 0u) | ((k << 10) & 0x3FFFFC00u) | (memberIndex & 0x3FFu);
        sig.tileAuto = tileAuto ? 1u : 0u;
        const std::uint32_t block[7] = {d.colorCombiner[0], d.colorCombiner[1], d.otherModeL, d.otherModeH,
                                        d.geometryMode,     d.triangleCount,    idHash};
        sig.hash = XXH3_64bits(block, sizeof block);
        out.push_back(sig);
    }
}

void gatherMatchCandidates(WorkloadSlots ring, const ProjectionGroup& group, std::span<const DrawCallSignature> run,
                           MatchCandidates& out) {
    out.worldRanges.clear();
    out.tileRanges.clear();
    out.lookAtIndices.clear();
    for (const DrawCallSignature& sig : run) {
        const std::uint32_t member = sig.info & 0x3FFu;
        if (member >= group.size()) {
            continue;
        }
        const Projection* projection = projectionOf(ring, group[member]);
        const DrawCall* d = projection != nullptr ? drawCallOf(*projection, (sig.info >> 10) & 0xFFFFFu) : nullptr;
        if (d == nullptr) {
            continue;
        }
        const std::uint32_t slot = group[member].workloadIndex;
        const DrawData& data = ring[slot]->drawData;
        if ((sig.info & InfoAutomatic) != 0) {
            out.worldRanges.push_back({slot, d->minWorldIndex, d->maxWorldIndex});
        }
        if ((sig.info & InfoTiled) != 0 && d->tileCount != 0) {
            out.tileRanges.push_back({slot, d->firstTile, d->tileCount, sig.tileAuto});
        }
        if ((d->geometryMode & (GeometryLighting | GeometryTextureGen)) == (GeometryLighting | GeometryTextureGen) &&
            d->faceIndexStart < data.faceIndices.size()) {
            const std::uint32_t vertex = data.faceIndices[d->faceIndexStart];
            if (vertex < data.lookAtIndices.size()) {
                out.lookAtIndices.push_back(data.lookAtIndices[vertex] >> 2);
            }
        }
    }
    std::sort(out.worldRanges.begin(), out.worldRanges.end());
    out.worldRanges.erase(std::unique(out.worldRanges.begin(), out.worldRanges.end()), out.worldRanges.end());
    std::sort(out.lookAtIndices.begin(), out.lookAtIndices.end());
    out.lookAtIndices.erase(std::unique(out.lookAtIndices.begin(), out.lookAtIndices.end()), out.lookAtIndices.end());
}

void InterpolationFrame::matchGroup(const MatchContext& context, const ProjectionGroup& cur, const ProjectionGroup& prev) {
    if (cur.empty() || prev.empty()) {
        return;
    }
    const ProjectionRef& c0 = cur.front();
    const ProjectionRef& p0 = prev.front();
    Workload* wc = workloadAt(context.ring, c0.workloadIndex);
    const Workload* wp = workloadAt(context.ring, p0.workloadIndex);
    const Projection* pc0 = projectionOf(context.ring, c0);
    const Projection* pp0 = projectionOf(context.ring, p0);
    if (wc == nullptr || wp == nullptr || pc0 == nullptr || pp0 == nullptr || c0.workloadIndex >= workloadRecords.size()) {
        return;
    }
    WorkloadInterpolation& r = workloadRecords[c0.workloadIndex];
    const WorkloadInterpolation* q = previousRecord(*context.previous, p0.workloadIndex);

    GroupScratch& s = groupScratch;
    s.currentSignatures.clear();
    s.previousSignatures.clear();
    matchCameras(context, cur, prev, r, q, s.currentSignatures);
    for (std::uint32_t i = 0; i < prev.size(); i++) {
        if (const Projection* n = projectionOf(context.ring, prev[i])) {
            collectDrawCallSignatures(i, *context.ring[prev[i].workloadIndex], *n, s.previousSignatures);
        }
    }
    auto byHash = [](const DrawCallSignature& a, const DrawCallSignature& b) { return a.hash < b.hash; };
    stableSortBy(s.currentSignatures, byHash);
    stableSortBy(s.previousSignatures, byHash);

    s.worldPairs.clear();
    s.tilePairs.clear();
    s.lookAtPairs.clear();
    const std::span<const DrawCallSignature> current(s.currentSignatures);
    const std::span<const DrawCallSignature> previous(s.previousSignatures);
    for (std::size_t first = 0; first < current.size();) {
        std::size_t last = first + 1;
        while (last < current.size() && current[last].hash == current[first].hash) {
            last++;
        }
        auto [lo, hi] = std::equal_range(previous.begin(), previous.end(), current[first], byHash);
        if (lo != hi) {
            gatherMatchCandidates(context.ring, cur, current.subspan(first, last - first), s.currentCandidates);
            gatherMatchCandidates(context.ring, prev, std::span<const DrawCallSignature>(lo, hi), s.previousCandidates);
            proposePairs(*wc, *wp, c0.workloadIndex, p0.workloadIndex, s.currentCandidates, s.previousCandidates, s);
        }
        first = last;
    }
    sortUnique(s.worldPairs);
    sortUnique(s.tilePairs);
    sortUnique(s.lookAtPairs);

    // World transforms: the most similar pairs first.
    const Matrix4& cv = matrixAt(wc->drawData.viewProjTransforms, pc0->transformIndex);
    const Matrix4& pv = matrixAt(wp->drawData.viewProjTransforms, pp0->transformIndex);
    s.scored.clear();
    for (const auto& [ci, pi] : s.worldPairs) {
        if (ci >= wc->drawData.worldTransforms.size() || pi >= wp->drawData.worldTransforms.size()) {
            continue;
        }
        const TransformInterpolation* partner =
            q != nullptr && pi < q->worldTransforms.size() ? &q->worldTransforms[pi] : nullptr;
        const TransformComparison t =
            compareTransforms(wc->drawData.worldTransforms[ci], cv, wp->drawData.worldTransforms[pi], pv, partner);
        if (t.valid) {
            s.scored.push_back({ci, pi, comparisonScore(t)});
        }
    }
    stableSortBy(s.scored, [](const ScoredPair& a, const ScoredPair& b) { return a.score < b.score; });
    VelocityFlags flags;
    for (const ScoredPair& pair : s.scored) {
        if (pair.current >= r.worldTransforms.size() || pair.previous >= r.usedWorldTransforms.size() ||
            r.worldTransforms[pair.current].matched == 1 || r.usedWorldTransforms[pair.previous]) {
            continue;
        }
        matchWorldTransform(*wc, *wp, r, q, pair.current, pair.previous, flags);
    }
    orVelocityFlags(*context.velocities, c0.workloadIndex, flags);

    matchTiles(*wc, *wp, r, q, s.tilePairs, *context.tilesChanged);
    matchLookAts(*wc, *wp, r, s.lookAtPairs, *context.lookAtsChanged);
}

} // namespace Vosk
