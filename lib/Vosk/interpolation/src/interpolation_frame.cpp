// Interpolation frames: building the projection groups of a game frame, the group-id join of
// world transforms and the pairing of projection groups between two frames.
#include "vosk/interpolation/interpolation_frame.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "interpolation_internal.h"

namespace Vosk {

namespace {

// Collects the projections of a frame's workloads into groups that share a framebuffer and a
// camera, then pairs those groups, and the world transforms that carry ids, with an earlier frame.
// InterpolationFrame::build fills the group lists and resets one record per ring slot;
// matchWorkloads sizes those records, joins transforms by id and passes both group lists to
// matchGroups, so build has to run first. holdStillDrawCalls takes matches away again and
// therefore belongs after matching. Groups and scores live in thread-local storage that is reused
// between frames.
constexpr float MatrixTolerance = 0.000001f;
// build keeps at least this many records, even for a shorter ring.
constexpr std::uint32_t MinimumRingSize = 4;

// One shared group with zeroed settings, built on first use, so that groupAt can return a
// reference even when a transform has no group.
const TransformGroup& neverGroup() {
    static const TransformGroup group = [] {
        TransformGroup g;
        g.id = GroupIdNever;
        std::memset(g.settings, 0, sizeof g.settings);
        return g;
    }();
    return group;
}

const TransformGroup& groupAt(const Workload& w, const std::vector<std::uint32_t>& indices, std::uint32_t i) {
    const std::vector<TransformGroup>& groups = w.drawData.transformGroups;
    // Both steps of the lookup can miss: i may lie past the index list, or the index found there
    // past the groups. Either way the transform counts as GroupIdNever, which keeps it out of the
    // id join.
    if (i >= indices.size() || indices[i] >= groups.size()) {
        return neverGroup();
    }
    return groups[indices[i]];
}

bool finiteMatrix(const Matrix4& m) {
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            // The test is negated so that NaN, for which every comparison is false, is rejected
            // together with the infinities.
            if (!(std::fabs(m[r][c]) <= 3.4028235e38f)) {
                return false;
            }
        }
    }
    return true;
}

bool usesDepth(const FramebufferPair& p) { return p.depthRead != 0 || p.depthWrite == 1; }

// matchGroups refills these lists on each call, so only their capacity carries over. A nested
// matchGroups call on the same thread would overwrite the scores while the outer one is still
// walking them.
struct FrameScratch {
    std::vector<ScoredPair> scores;
    std::vector<bool> currentPaired;
    std::vector<bool> previousPaired;
};
thread_local FrameScratch frameScratch;

// Emptied projection groups keep their storage here for the next build.
thread_local std::vector<ProjectionGroup> groupPool;

void recycleGroups(std::vector<ProjectionGroup>& groups) {
    for (ProjectionGroup& g : groups) {
        // Pooled groups must be empty: startGroup only appends, and a leftover entry would stay at
        // the front, where the matching looks for the group's representative.
        g.clear();
        groupPool.push_back(std::move(g));
    }
    groups.clear();
}

// Opens a group with ref as its first member. That member stands for the whole group in
// projectionsMatch and matchGroups, and because of it no group in a list is empty.
void startGroup(std::vector<ProjectionGroup>& groups, const ProjectionRef& ref) {
    if (groupPool.empty()) {
        groups.emplace_back();
    } else {
        groups.push_back(std::move(groupPool.back()));
        groupPool.pop_back();
    }
    groups.back().push_back(ref);
}

} // namespace

const TransformGroup& worldTransformGroup(const Workload& w, std::uint32_t i) {
    return groupAt(w, w.drawData.worldGroupIndices, i);
}

const TransformGroup& viewProjTransformGroup(const Workload& w, std::uint32_t i) {
    return groupAt(w, w.drawData.projectionGroupIndices, i);
}

Workload* workloadAt(WorkloadSlots ring, std::uint32_t slot) { return slot < ring.size() ? ring[slot] : nullptr; }

const Matrix4& matrixAt(const std::vector<Matrix4>& matrices, std::uint32_t i) {
    return i < matrices.size() ? matrices[i] : identityMatrix();
}

void orVelocityFlags(VelocityFlagsList& list, std::uint32_t slot, const VelocityFlags& flags) {
    // Leaving early keeps slots without any set flag out of the list.
    if (!flags.positions && !flags.texcoords) {
        return;
    }
    // Merging in place keeps one entry per slot: positions reported first and texcoords later for
    // slot 2 end as a single entry with both set.
    for (auto& [s, f] : list) {
        if (s == slot) {
            f.positions = f.positions || flags.positions;
            f.texcoords = f.texcoords || flags.texcoords;
            return;
        }
    }
    list.emplace_back(slot, flags);
}

// Resolves a reference level by level, bounding each index by both the stored count and the
// vector's size. With a count of 3 and five stored pairs, index 3 gives null. A non-null result
// also means that the ring slot and framebuffer pair can be indexed directly, which the callers
// rely on.
const Projection* projectionOf(WorkloadSlots ring, const ProjectionRef& ref) {
    const Workload* w = workloadAt(ring, ref.workloadIndex);
    if (w == nullptr || ref.framebufferPairIndex >= std::min<std::size_t>(w->fbPairCount, w->fbPairs.size())) {
        return nullptr;
    }
    const FramebufferPair& pair = w->fbPairs[ref.framebufferPairIndex];
    if (ref.projectionIndex >= std::min<std::size_t>(pair.projectionCount, pair.projections.size())) {
        return nullptr;
    }
    return &pair.projections[ref.projectionIndex];
}

// Compares the reference with the group's first member only, so two later members may differ from
// each other by more than the tolerance allows against the first.
bool projectionsMatch(WorkloadSlots ring, const ProjectionGroup& group, const ProjectionRef& reference) {
    if (group.empty()) {
        return false;
    }
    const ProjectionRef& a = group.front();
    const Projection* pa = projectionOf(ring, a);
    const Projection* pr = projectionOf(ring, reference);
    if (pa == nullptr || pr == nullptr) {
        return false;
    }
    const Workload& wa = *ring[a.workloadIndex];
    const Workload& wr = *ring[reference.workloadIndex];
    // Two projections of the same framebuffer pair share their attachments, so only the cameras
    // remain to be compared.
    if (a.workloadIndex != reference.workloadIndex || a.framebufferPairIndex != reference.framebufferPairIndex) {
        const FramebufferPair& fa = wa.fbPairs[a.framebufferPairIndex];
        const FramebufferPair& fr = wr.fbPairs[reference.framebufferPairIndex];
        // Differing depth addresses separate the projections only when both sides use depth; if
        // one side ignores it, its address has no say.
        if (usesDepth(fa) && usesDepth(fr) && fa.depthAddress != fr.depthAddress) {
            return false;
        }
        if (fa.colorAddress != fr.colorAddress || fa.colorFmt != fr.colorFmt || fa.colorSiz != fr.colorSiz ||
            fa.colorWidth != fr.colorWidth) {
            return false;
        }
    }
    const DrawData& da = wa.drawData;
    const DrawData& dr = wr.drawData;
    if (matrixDifference(matrixAt(da.viewEstimates, pa->transformIndex), matrixAt(dr.viewEstimates, pr->transformIndex)) >
        MatrixTolerance) {
        return false;
    }
    return matrixDifference(matrixAt(da.projectionEstimates, pa->transformIndex),
                            matrixAt(dr.projectionEstimates, pr->transformIndex)) <= MatrixTolerance;
}

// Judges the camera of a single reference; one that does not resolve counts as not finite.
bool groupTransformsFinite(WorkloadSlots ring, const ProjectionRef& reference) {
    const Projection* p = projectionOf(ring, reference);
    if (p == nullptr) {
        return false;
    }
    const DrawData& d = ring[reference.workloadIndex]->drawData;
    return finiteMatrix(matrixAt(d.viewEstimates, p->transformIndex)) &&
           finiteMatrix(matrixAt(d.projectionEstimates, p->transformIndex));
}

// Unpacks the override from the screen state: any non-zero value in the low byte of the flags
// means active, the view starts at row 0 and the projection at row 4. setCameraOverride writes the
// same layout, so the two must change together.
CameraOverride cameraOverrideOf(const Workload& w) {
    CameraOverride o;
    o.active = (w.screenState.flags & 0xFFu) != 0;
    o.groupIndex = w.screenState.extra32;
    std::memcpy(&o.view, w.screenState.rows[0], sizeof(Matrix4));
    std::memcpy(&o.projection, w.screenState.rows[4], sizeof(Matrix4));
    return o;
}

void setCameraOverride(Workload& w, const CameraOverride& o) {
    // Only the low byte is replaced, and the 64-bit mask preserves the flags above it: 0x1205
    // becomes 0x1201 when active and 0x1200 when not.
    w.screenState.flags = (w.screenState.flags & ~std::uint64_t{0xFF}) | (o.active ? 1u : 0u);
    w.screenState.extra32 = o.groupIndex;
    std::memcpy(w.screenState.rows[0], &o.view, sizeof(Matrix4));
    std::memcpy(w.screenState.rows[4], &o.projection, sizeof(Matrix4));
}

// Sorts world transforms by how they may be matched. GroupIdNever goes to the zero-id list and ids
// with ordering 0 go to the map for the id join. Automatic ids and other orderings enter neither;
// the partner choice picks up the automatic ones and those with ordering 1.
void indexTransformGroups(Workload& w) {
    w.groupIndexMap.clear();
    w.zeroIdWorldIndices.clear();
    const auto count = static_cast<std::uint32_t>(w.drawData.worldTransforms.size());
    for (std::uint32_t i = 0; i < count; i++) {
        const TransformGroup& g = worldTransformGroup(w, i);
        if (g.id == GroupIdAutomatic) {
            continue;
        }
        if (g.id == GroupIdNever) {
            w.zeroIdWorldIndices.push_back(i);
        } else if (groupMode(g, GroupOrdering) == 0) {
            w.groupIndexMap.emplace_back(g.id, i);
        }
    }
    // Indices were appended in ascending order, so sorting by (id, index) keeps equal ids in
    // insertion order.
    std::sort(w.groupIndexMap.begin(), w.groupIndexMap.end());
}

void WorkloadInterpolation::clear() {
    viewProjTransforms.clear();
    worldTransforms.clear();
    tiles.clear();
    lookAts.clear();
    usedWorldTransforms.clear();
    usedTiles.clear();
    usedLookAts.clear();
    previousWorkloadIndex = 0;
    // With valid at 0, previousRecord returns null for this slot until matchWorkloads fills the
    // record again.
    valid = 0;
}

// Visits slots, framebuffer pairs and projections in order and adds each projection to the first
// group of its type that it matches, or starts a new one. Groups therefore stand in order of first
// appearance, which later decides ties between equal scores.
void InterpolationFrame::build(WorkloadSlots ring, const std::uint32_t* slots, std::uint32_t count) {
    // A frame that has been built but not yet matched must not serve as a source of previous
    // records.
    valid = 0;
    recycleGroups(perspectiveGroups);
    recycleGroups(orthographicGroups);
    // Slots without a workload are kept too, because matchWorkloads pairs the two frames' slots by
    // position.
    workloadIndices.assign(slots, slots + count);
    for (std::uint32_t s = 0; s < count; s++) {
        const Workload* w = workloadAt(ring, slots[s]);
        if (w == nullptr) {
            continue;
        }
        const std::uint32_t pairs = std::min<std::uint32_t>(w->fbPairCount, static_cast<std::uint32_t>(w->fbPairs.size()));
        for (std::uint32_t f = 0; f < pairs; f++) {
            const FramebufferPair& pair = w->fbPairs[f];
            const std::uint32_t projections =
                std::min<std::uint32_t>(pair.projectionCount, static_cast<std::uint32_t>(pair.projections.size()));
            for (std::uint32_t p = 0; p < projections; p++) {
                std::vector<ProjectionGroup>* list = nullptr;
                if (pair.projections[p].type == ProjectionPerspective) {
                    list = &perspectiveGroups;
                } else if (pair.projections[p].type == ProjectionOrthographic) {
                    list = &orthographicGroups;
                } else {
                    // Projections of any other type join no group, so they take no part in the
                    // group matching.
                    continue;
                }
                const ProjectionRef ref{slots[s], f, p};
                auto group = std::find_if(list->begin(), list->end(),
                                          [&](const ProjectionGroup& g) { return projectionsMatch(ring, g, ref); });
                if (group != list->end()) {
                    group->push_back(ref);
                } else {
                    startGroup(*list, ref);
                }
            }
        }
    }
    scenePreset = PresetScene();
    // Every light of a workload goes to each of its perspective projections: two lights and three
    // such projections make six addLight calls. Orthographic projections get none here.
    for (const ProjectionGroup& group : perspectiveGroups) {
        for (const ProjectionRef& ref : group) {
            Workload* w = workloadAt(ring, ref.workloadIndex);
            if (w == nullptr) {
                continue;
            }
            Projection& projection = w->fbPairs[ref.framebufferPairIndex].projections[ref.projectionIndex];
            for (const PresetLight& light : w->presetLights) {
                projection.addLight(light);
            }
        }
    }
    // Records are indexed by ring slot, not by position in workloadIndices, so the list has to
    // span the whole ring.
    workloadRecords.resize(std::max<std::size_t>(MinimumRingSize, ring.size()));
    for (WorkloadInterpolation& r : workloadRecords) {
        r.clear();
    }
}

// Undoes the matches of draw calls that have interpolation switched off. Before matchWorkloads has
// sized the records their lists are empty, and the call would change nothing.
void InterpolationFrame::holdStillDrawCalls(WorkloadSlots ring) {
    for (std::uint32_t slot : workloadIndices) {
        Workload* w = workloadAt(ring, slot);
        if (w == nullptr || slot >= workloadRecords.size()) {
            continue;
        }
        WorkloadInterpolation& r = workloadRecords[slot];
        const std::uint32_t pairs = std::min<std::uint32_t>(w->fbPairCount, static_cast<std::uint32_t>(w->fbPairs.size()));
        for (std::uint32_t f = 0; f < pairs; f++) {
            const FramebufferPair& pair = w->fbPairs[f];
            for (std::uint32_t p = 0; p < pair.projectionCount && p < pair.projections.size(); p++) {
                const Projection& projection = pair.projections[p];
                for (std::uint32_t d = 0; d < projection.drawCallCount && d < projection.drawCalls.size(); d++) {
                    const DrawCall& call = projection.drawCalls[d];
                    if (call.interpolationEnabled != 0) {
                        continue;
                    }
                    // maxWorldIndex is inclusive: 4 to 6 covers transforms 4, 5 and 6. A transform
                    // that another draw call shares loses its match for that call as well.
                    for (std::size_t i = call.minWorldIndex; i <= call.maxWorldIndex && i < r.worldTransforms.size(); i++) {
                        r.worldTransforms[i].matched = 0;
                        clearVertexVelocities(*w, static_cast<std::uint32_t>(i));
                    }
                    // Here the end is exclusive: first tile 4 with count 3 covers 4, 5 and 6. The
                    // sum is taken as size_t so that it does not wrap at 32 bits.
                    for (std::size_t t = call.firstTile; t < std::size_t{call.firstTile} + call.tileCount && t < r.tiles.size();
                         t++) {
                        r.tiles[t].matched = 0;
                    }
                }
            }
        }
    }
}

bool InterpolationFrame::hasCameraOverride(WorkloadSlots ring) const {
    return std::any_of(workloadIndices.begin(), workloadIndices.end(), [&](std::uint32_t slot) {
        const Workload* w = workloadAt(ring, slot);
        return w != nullptr && cameraOverrideOf(*w).active;
    });
}

namespace {

// The n-th transform with an id in the current workload pairs with the n-th one with that id in
// the previous workload; both maps are sorted by id.
void joinGroupIds(Workload& current, const Workload& previous, WorkloadInterpolation& r, const WorkloadInterpolation* q,
                  VelocityFlags& flags) {
    auto c = current.groupIndexMap.begin();
    auto p = previous.groupIndexMap.begin();
    // Both sides advance on a match, otherwise the side with the smaller id. With current (5,0),
    // (5,3), (9,1) and previous (5,2), (9,4), transform 0 pairs with 2 and 1 with 4, while 3 finds
    // no partner.
    while (c != current.groupIndexMap.end() && p != previous.groupIndexMap.end()) {
        if (c->first == p->first) {
            matchWorldTransform(current, previous, r, q, c->second, p->second, flags);
            ++c;
            ++p;
        } else if (c->first < p->first) {
            ++c;
        } else {
            ++p;
        }
    }
}

} // namespace

// Pairs the workloads of both frames by position, prepares a record for each pair and joins
// transforms by id, then matches the projection groups. Surplus workloads of the longer frame get
// no partner, and their records stay as build left them.
void InterpolationFrame::matchWorkloads(WorkloadSlots ring, const InterpolationFrame& previous, VelocityFlagsList& velocities,
                                        bool& tilesChanged, bool& lookAtsChanged, PartnerChoice choose) {
    tilesChanged = false;
    lookAtsChanged = false;
    valid = 1;
    velocities.clear();
    const std::size_t pairs = std::min(workloadIndices.size(), previous.workloadIndices.size());
    for (std::size_t i = 0; i < pairs; i++) {
        const std::uint32_t c = workloadIndices[i];
        const std::uint32_t p = previous.workloadIndices[i];
        Workload* wc = workloadAt(ring, c);
        const Workload* wp = workloadAt(ring, p);
        if (wc == nullptr || wp == nullptr || c >= workloadRecords.size()) {
            continue;
        }
        WorkloadInterpolation& r = workloadRecords[c];
        r.previousWorkloadIndex = p;
        r.valid = 1;
        const DrawData& dc = wc->drawData;
        const DrawData& dp = wp->drawData;
        // The interpolation lists are sized by the current workload, the used marks below by the
        // previous one, since they record which previous elements are already taken.
        r.viewProjTransforms.assign(dc.viewProjTransforms.size(), TransformInterpolation());
        r.worldTransforms.assign(dc.worldTransforms.size(), TransformInterpolation());
        r.tiles.assign(dc.rdpTiles.size(), TileInterpolation());
        r.lookAts.assign(dc.rspLookAts.size(), LookAtInterpolation());
        r.usedWorldTransforms.assign(dp.worldTransforms.size(), false);
        r.usedTiles.assign(dp.rdpTiles.size(), false);
        r.usedLookAts.assign(dp.rspLookAts.size(), false);
        // Only the current workload is indexed; the join reads the previous one's map as an
        // earlier call left it.
        indexTransformGroups(*wc);
        const WorkloadInterpolation* q = previousRecord(previous, p);
        VelocityFlags flags;
        joinGroupIds(*wc, *wp, r, q, flags);
        orVelocityFlags(velocities, c, flags);
        for (std::uint32_t index : wc->zeroIdWorldIndices) {
            r.worldTransforms[index] = TransformInterpolation();
        }
    }
    MatchContext context{ring, &previous, &velocities, &tilesChanged, &lookAtsChanged, choose};
    // The groups come after the id join because the partner choice proposes only transforms that
    // are still unmatched and previous ones not yet used.
    matchGroups(context, perspectiveGroups, previous.perspectiveGroups);
    matchGroups(context, orthographicGroups, previous.orthographicGroups);
}

const WorkloadInterpolation* previousRecord(const InterpolationFrame& previous, std::uint32_t slot) {
    if (previous.valid != 1 || slot >= previous.workloadRecords.size() || previous.workloadRecords[slot].valid != 1) {
        return nullptr;
    }
    return &previous.workloadRecords[slot];
}

// Scores every current group against every previous one by the difference of their first members'
// cameras, then pairs greedily from the lowest score. With scores 0-0 0.5, 0-1 0.1, 1-0 0.9 and
// 1-1 0.2, pair 0-1 wins first, which rules out 1-1 and 0-0 and leaves 1-0 despite its high score.
void InterpolationFrame::matchGroups(const MatchContext& context, const std::vector<ProjectionGroup>& current,
                                     const std::vector<ProjectionGroup>& previousGroups) {
    FrameScratch& s = frameScratch;
    s.scores.clear();
    for (std::uint32_t i = 0; i < current.size(); i++) {
        for (std::uint32_t j = 0; j < previousGroups.size(); j++) {
            const Projection* a = projectionOf(context.ring, current[i].front());
            const Projection* b = projectionOf(context.ring, previousGroups[j].front());
            if (a == nullptr || b == nullptr) {
                continue;
            }
            const DrawData& da = context.ring[current[i].front().workloadIndex]->drawData;
            const DrawData& db = context.ring[previousGroups[j].front().workloadIndex]->drawData;
            const float score =
                matrixDifference(matrixAt(da.viewEstimates, a->transformIndex), matrixAt(db.viewEstimates, b->transformIndex)) +
                matrixDifference(matrixAt(da.projectionEstimates, a->transformIndex),
                                 matrixAt(db.projectionEstimates, b->transformIndex));
            s.scores.push_back({i, j, score});
        }
    }
    s.currentPaired.assign(current.size(), false);
    s.previousPaired.assign(previousGroups.size(), false);
    // A finite camera never pairs with a non-finite one, but two non-finite cameras may still
    // pair.
    std::erase_if(s.scores, [&](const ScoredPair& g) {
        return groupTransformsFinite(context.ring, current[g.current].front()) !=
               groupTransformsFinite(context.ring, previousGroups[g.previous].front());
    });
    for (ScoredPair& g : s.scores) {
        // NaN would break the ordering the sort depends on. The largest float keeps such pairs as
        // candidates but puts them behind those with smaller scores.
        if (!std::isfinite(g.score)) {
            g.score = 3.4028235e38f;
        }
    }
    // Stability matters: pairs were added by ascending current, then previous index, and equal
    // scores keep that order, so the result is repeatable.
    stableSortBy(s.scores, [](const ScoredPair& a, const ScoredPair& b) { return a.score < b.score; });
    for (const ScoredPair& g : s.scores) {
        // Each group is paired at most once, so when the counts differ the surplus groups are
        // never passed to matchGroup.
        if (s.currentPaired[g.current] || s.previousPaired[g.previous]) {
            continue;
        }
        matchGroup(context, current[g.current], previousGroups[g.previous]);
        s.currentPaired[g.current] = true;
        s.previousPaired[g.previous] = true;
    }
}

} // namespace Vosk
