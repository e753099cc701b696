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

// The top two bits of a signature's info word. Below them, bits 0 to 9 hold the group member and
// bits 10 to 29 the draw call's index within its projection.
constexpr std::uint32_t InfoAutomatic = 1u << 30;
constexpr std::uint32_t InfoTiled = 1u << 31;
// gatherMatchCandidates wants this bit and the next one set together before it proposes a look-at
// vector.
constexpr std::uint32_t GeometryLighting = 1u << 17;
constexpr std::uint32_t GeometryTextureGen = 1u << 18;

// Working lists for one group match. prepareGroupMatch clears them at the start of each match, and
// being per thread they keep their storage between groups without locking.
struct GroupScratch {
    std::vector<DrawCallSignature> currentSignatures;
    std::vector<DrawCallSignature> previousSignatures;
};
thread_local GroupScratch groupScratch;

// Checks the index against both the stored count and the vector's size, as the two may differ.
const DrawCall* drawCallOf(const Projection& p, std::uint32_t index) {
    return index < std::min<std::size_t>(p.drawCallCount, p.drawCalls.size()) ? &p.drawCalls[index] : nullptr;
}

// Camera transforms of the current side, collecting the current signatures as it goes.
void matchCameras(const InterpolationFrame::MatchContext& context, const ProjectionGroup& cur, const ProjectionGroup& prev,
                  WorkloadInterpolation& r, const WorkloadInterpolation* q, std::vector<DrawCallSignature>& signatures) {
    // Set once a member has settled the group's camera, with f as its transform index. Later
    // members copy that record instead of matching again, so the whole group moves with one
    // camera.
    bool haveCamera = false;
    std::uint32_t f = 0;
    for (std::uint32_t i = 0; i < cur.size(); i++) {
        const Projection* m = projectionOf(context.ring, cur[i]);
        if (m == nullptr) {
            continue;
        }
        const Workload& wm = *context.ring[cur[i].workloadIndex];
        // Comes before any of the skips below, because a member without a camera match still has
        // draw calls to pair up.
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
        // Matched already, by an earlier group using the same transform. The record is kept as it
        // is and still serves as this group's camera.
        if (t.matched == 1) {
            continue;
        }
        const Workload& wn = *context.ring[prev[i].workloadIndex];
        const TransformGroup& g = viewProjTransformGroup(wm, f);
        std::uint8_t decompose = 0, position = 0, rotation = 0, scale = 0, skew = 0;
        // An explicit id matches only if the previous transform has the same id, and brings its
        // own blending modes. The automatic id always matches and blends position, rotation, scale
        // and skew, with decomposition left off. The never id does not match.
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
            // The earlier frame's state is carried in before the updates, which then add this
            // frame's change. Done afterwards, it could replace what they had just worked out.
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
            // Clears the flag so that the next member may try with its own counterpart, rather
            // than copying a failed match.
            haveCamera = false;
        }
    }
}

} // namespace

// Adds one signature per draw call. The hash covers render state, triangle count and transform
// group ids but no positions, so the same object can be found again after it has moved. The info
// word leads back to the draw call and must not be part of the hash, since indices may differ
// between frames.
void collectDrawCallSignatures(std::uint32_t memberIndex, const Workload& w, const Projection& projection,
                               std::vector<DrawCallSignature>& out) {
    const std::uint32_t count =
        std::min<std::uint32_t>(projection.drawCallCount, static_cast<std::uint32_t>(projection.drawCalls.size()));
    for (std::uint32_t k = 0; k < count; k++) {
        const DrawCall& d = projection.drawCalls[k];
        std::uint32_t idHash = 0;
        bool automatic = false, tiled = false, tileAuto = false;
        // A maximum below the minimum means that the draw uses no world transform; its id hash
        // stays 0 and it is neither automatic nor tiled.
        if (d.maxWorldIndex >= d.minWorldIndex) {
            for (std::uint32_t j = d.minWorldIndex; j <= d.maxWorldIndex; j++) {
                const TransformGroup& g = worldTransformGroup(w, j);
                // Multiplying before the XOR makes the order count: ids 5 then 7 give 162, while 7
                // then 5 give 226.
                idHash = g.id ^ (idHash * 33u);
                automatic = automatic || g.id == GroupIdAutomatic || (groupMode(g, GroupOrdering) == 1 && g.id != GroupIdNever);
                tiled = tiled || groupMode(g, GroupTile) != 0;
                tileAuto = tileAuto || groupMode(g, GroupTile) == 2;
            }
        }
        DrawCallSignature sig;
        // Draw call 3 of member 2 packs to 3 * 1024 + 2 = 3074, plus the flag bits. The masks keep
        // a large draw index out of the flags; a member index must be below 1024 to be read back
        // unchanged.
        sig.info =
            (tiled ? InfoTiled : 0u) | (automatic ? InfoAutomatic : 0u) | ((k << 10) & 0x3FFFFC00u) | (memberIndex & 0x3FFu);
        sig.tileAuto = tileAuto ? 1u : 0u;
        const std::uint32_t block[7] = {d.colorCombiner[0], d.colorCombiner[1], d.otherModeL, d.otherModeH,
                                        d.geometryMode,     d.triangleCount,    idHash};
        sig.hash = XXH3_64bits(block, sizeof block);
        out.push_back(sig);
    }
}

// Turns signatures into candidate ranges, finding each draw call again through its info word. The
// output lists are cleared first, so one object can be reused from run to run.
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
        // The first vertex of the draw call's first face stands for the whole draw. Each index is
        // checked before use, and the two lowest bits of the stored look-at value are dropped, so
        // 9 gives look-at 2.
        if ((d->geometryMode & (GeometryLighting | GeometryTextureGen)) == (GeometryLighting | GeometryTextureGen) &&
            d->faceIndexStart < data.faceIndices.size()) {
            const std::uint32_t vertex = data.faceIndices[d->faceIndexStart];
            if (vertex < data.lookAtIndices.size()) {
                out.lookAtIndices.push_back(data.lookAtIndices[vertex] >> 2);
            }
        }
    }
    // std::unique removes only neighbours that are equal, so sorting has to come first. Draw calls
    // sharing a range then propose it once. Tile ranges stay in signature order, with repeats.
    std::sort(out.worldRanges.begin(), out.worldRanges.end());
    out.worldRanges.erase(std::unique(out.worldRanges.begin(), out.worldRanges.end()), out.worldRanges.end());
    std::sort(out.lookAtIndices.begin(), out.lookAtIndices.end());
    out.lookAtIndices.erase(std::unique(out.lookAtIndices.begin(), out.lookAtIndices.end()), out.lookAtIndices.end());
}

// Resolves the first member of each group, matches the cameras and sorts both sides' signatures
// for pairing. It returns false, with no record touched, if either group is empty or a first
// member cannot be resolved.
bool InterpolationFrame::prepareGroupMatch(const MatchContext& context, const ProjectionGroup& cur, const ProjectionGroup& prev,
                                           GroupMatchInput& out) {
    if (cur.empty() || prev.empty()) {
        return false;
    }
    const ProjectionRef& c0 = cur.front();
    const ProjectionRef& p0 = prev.front();
    Workload* wc = workloadAt(context.ring, c0.workloadIndex);
    const Workload* wp = workloadAt(context.ring, p0.workloadIndex);
    const Projection* pc0 = projectionOf(context.ring, c0);
    const Projection* pp0 = projectionOf(context.ring, p0);
    if (wc == nullptr || wp == nullptr || pc0 == nullptr || pp0 == nullptr || c0.workloadIndex >= workloadRecords.size()) {
        return false;
    }
    // The match input keeps a pointer to this record, so workloadRecords must not be resized until
    // the match is done.
    WorkloadInterpolation& r = workloadRecords[c0.workloadIndex];
    const WorkloadInterpolation* q = previousRecord(*context.previous, p0.workloadIndex);

    GroupScratch& s = groupScratch;
    s.currentSignatures.clear();
    s.previousSignatures.clear();
    matchCameras(context, cur, prev, r, q, s.currentSignatures);
    // Skipped members still use up their index, so the member number in a signature remains a
    // position in the group.
    for (std::uint32_t i = 0; i < prev.size(); i++) {
        if (const Projection* n = projectionOf(context.ring, prev[i])) {
            collectDrawCallSignatures(i, *context.ring[prev[i].workloadIndex], *n, s.previousSignatures);
        }
    }
    // Sorting brings equal hashes next to each other on both sides. The sort is stable, so draw
    // calls that look alike stay in member and draw order, and repeated objects line up the same
    // way in both frames.
    auto byHash = [](const DrawCallSignature& a, const DrawCallSignature& b) { return a.hash < b.hash; };
    stableSortBy(s.currentSignatures, byHash);
    stableSortBy(s.previousSignatures, byHash);

    out.ring = context.ring;
    out.current = &cur;
    out.previous = &prev;
    out.currentSignatures = s.currentSignatures;
    out.previousSignatures = s.previousSignatures;
    out.currentWorkload = wc;
    out.previousWorkload = wp;
    out.currentSlot = c0.workloadIndex;
    out.previousSlot = p0.workloadIndex;
    out.record = &r;
    out.previousRecord = q;
    out.currentViewProj = matrixAt(wc->drawData.viewProjTransforms, pc0->transformIndex);
    out.previousViewProj = matrixAt(wp->drawData.viewProjTransforms, pp0->transformIndex);
    return true;
}

void InterpolationFrame::matchGroup(const MatchContext& context, const ProjectionGroup& cur, const ProjectionGroup& prev) {
    GroupMatchInput input;
    if (!prepareGroupMatch(context, cur, prev, input)) {
        return;
    }
    VelocityFlags flags;
    context.choose(input, flags, *context.tilesChanged, *context.lookAtsChanged);
    // Flags are merged with OR because several groups can feed the same workload slot, and a later
    // group must not erase the velocities an earlier one asked for.
    orVelocityFlags(*context.velocities, input.currentSlot, flags);
}

} // namespace Vosk
