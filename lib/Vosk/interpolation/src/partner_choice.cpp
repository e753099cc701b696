// The choice of partners within a pair of projection groups, in time close to linear in the
// number of draw calls.
//
// Sections: proposal blocks - world transforms (bounds, search trees, assignment) - tiles and
// look-at vectors (first free partner) - choosePartners.
//
// The rule: runs of equal draw-call signatures propose pairs, world-transform pairs are scored
// and assigned lowest score first (equal scores in ascending (current, previous) order), tile and
// look-at pairs in ascending (current, previous) order, every element at most once. A run of n
// draw calls on each side proposes n x n pairs, so scoring each pair is quadratic; instead:
// - Proposals are kept as blocks: every current index of a block may pair with every previous
//   index of it (a run's ranges of one length at one offset, with one transform-group id).
// - World transforms: each current transform asks for its best free partner, the lowest (score,
//   previous index), by a branch-and-bound walk of one search tree per block over the previous
//   transforms' positions and row directions, whose boxes give lower bounds of the score. A heap
//   of the answers in (score, current, previous) order assigns them in exactly the order of the
//   rule; an answer whose partner was taken meanwhile is asked again. Scores are always the
//   comparison's own (compareTransforms); the bounds only decide what to compare. Transforms
//   whose numbers could upset the bounds (not finite, huge, degenerate) are compared with every
//   candidate instead.
// - Tiles and look-at vectors: the rule gives a current element the smallest free previous index
//   among its proposals, so each block is a sorted list with a cursor at its first free entry.
//
// Runs on the "Vosk Workload" thread; the scratch is thread-local and reused, so a steady frame
// allocates nothing.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

#include <xxhash.h>

#include "interpolation_internal.h"

namespace Vosk {

namespace {

constexpr std::uint32_t None = 0xFFFFFFFFu;

// Proposal blocks ------------------------------------------------------------------------------------

// An index with the transform-group id (or the tile key) it is grouped by.
struct IdIndex {
    std::uint32_t id = 0;
    std::uint32_t index = 0;
    auto operator<=>(const IdIndex&) const = default;
};

// A candidate range reduced to what the blocks need: its length (or tile count), its first index
// and its automatic-tile bit.
struct Span {
    std::uint32_t length = 0;
    std::uint32_t first = 0;
    std::uint32_t tileAuto = 0;
    auto operator<=>(const Span&) const = default;
};

// Calls fn(current spans, previous spans) for each length that both sorted lists hold.
template <typename Fn>
void forEachCommonLength(std::span<const Span> current, std::span<const Span> previous, Fn fn) {
    std::size_t c = 0, p = 0;
    while (c < current.size() && p < previous.size()) {
        if (current[c].length < previous[p].length) {
            c++;
        } else if (previous[p].length < current[c].length) {
            p++;
        } else {
            std::size_t ce = c, pe = p;
            while (ce < current.size() && current[ce].length == current[c].length) {
                ce++;
            }
            while (pe < previous.size() && previous[pe].length == previous[p].length) {
                pe++;
            }
            fn(current.subspan(c, ce - c), previous.subspan(p, pe - p));
            c = ce;
            p = pe;
        }
    }
}

// Sorts a list that is often in order already (ranges and indices are met in ascending order).
template <typename T>
void sortIfNeeded(std::vector<T>& items) {
    if (!std::is_sorted(items.begin(), items.end())) {
        std::sort(items.begin(), items.end());
    }
}

// World transforms: bounds -----------------------------------------------------------------------------

// A transform as its comparisons see it: its translation (moved on by the previous step on the
// previous side) and the directions of its three rows. The score of two transforms is at least
// the distance of the translations plus half the squared distance of the directions (the
// comparison adds the screen distance and the scale difference, neither negative), less
// rounding, which `Slack` covers.
// Translation in 0-2, directions in 4-12; 3 and 13-15 stay zero (groups of four for the vector unit).
constexpr int Dims = 16;
constexpr int DirectionDims = 4;
constexpr double Slack = 1e-5;

struct Embedding {
    float v[Dims] = {};
    // 1 or -1, the sign of the upper 3 x 3 part's determinant; 0 for a transform whose numbers
    // the bounds cannot vouch for (it is compared with every candidate).
    int sign = 0;
};

bool moderate(float x) { return std::fabs(x) <= 1e15f; }

// `step` is the previous side's translation step (null on the current side or without a record).
// A tame transform keeps every distance of its comparisons finite and counted: moderate
// translations and screen positions, row lengths well inside the float range, and a determinant
// whose sign is certain and whose product with another neither underflows nor overflows.
Embedding embed(const Matrix4& m, const float4* step, const Matrix4& viewProj) {
    Embedding e;
    const float4 moved = step != nullptr ? m[3] + *step : m[3];
    float4 screen = transform(m[3], viewProj);
    if (std::fabs(screen.w) >= InterpolationEpsilon) {
        screen = screen * (1.0f / screen.w);
    }
    double lengths = 1.0;
    for (int k = 0; k < 3; k++) {
        if (!moderate(moved[k]) || !moderate(screen[k])) {
            return e;
        }
        e.v[k] = moved[k];
    }
    for (int row = 0; row < 3; row++) {
        const float4& r = m[row];
        const float l = length3(r);
        if (!moderate(r.x) || !moderate(r.y) || !moderate(r.z) || !(l >= 1e-15f) || !(l <= 1e16f)) {
            return e;
        }
        const float4 u = r * (1.0f / l);
        e.v[DirectionDims + 3 * row] = u.x;
        e.v[DirectionDims + 3 * row + 1] = u.y;
        e.v[DirectionDims + 3 * row + 2] = u.z;
        lengths *= l;
    }
    const Matrix3 u = upper3x3(m);
    const float4 c = {u[1].y * u[2].z - u[1].z * u[2].y, u[1].z * u[2].x - u[1].x * u[2].z, u[1].x * u[2].y - u[1].y * u[2].x, 0};
    const double det = dot3(u[0], c);
    if (!(std::fabs(det) >= 1e-18) || !(std::fabs(det) <= 1e18) || std::fabs(det) < 1e-3 * lengths) {
        return e;
    }
    e.sign = det > 0 ? 1 : -1;
    return e;
}

// A box around some embeddings, widened by the slack that their size calls for.
struct Box {
    float lo[Dims];
    float hi[Dims];
};

// A current transform's embedding with the slack that its own size calls for.
struct Query {
    float v[Dims];
    float slack[Dims];
};

Query queryOf(const Embedding& e) {
    Query q;
    for (int d = 0; d < Dims; d++) {
        q.v[d] = e.v[d];
        q.slack[d] = static_cast<float>(Slack) * std::fabs(e.v[d]);
    }
    return q;
}

// The sum of the translation part and of half the direction part, less rounding. The float
// arithmetic here errs by far less than the slack.
inline float boundOf(float translation, float directions) {
    return (std::sqrt(translation) + 0.5f * directions) * static_cast<float>(1.0 - Slack) - static_cast<float>(Slack);
}

#if defined(__SSE2__) || defined(_M_X64)
// Four dimensions at a time; the values are never NaN, so the vector maximum is the maximum.
inline float horizontalSum(__m128 v) {
    float lanes[4];
    _mm_storeu_ps(lanes, v);
    return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}

// A lower bound of the score of q with any transform whose embedding lies in the box.
inline float lowerBound(const Query& q, const Box& box) {
    __m128 squares[Dims / 4];
    for (int k = 0; k < Dims / 4; k++) {
        const __m128 v = _mm_loadu_ps(q.v + 4 * k);
        const __m128 outside =
            _mm_max_ps(_mm_sub_ps(_mm_loadu_ps(box.lo + 4 * k), v), _mm_sub_ps(v, _mm_loadu_ps(box.hi + 4 * k)));
        const __m128 g = _mm_max_ps(_mm_sub_ps(outside, _mm_loadu_ps(q.slack + 4 * k)), _mm_setzero_ps());
        squares[k] = _mm_mul_ps(g, g);
    }
    return boundOf(horizontalSum(squares[0]), horizontalSum(_mm_add_ps(_mm_add_ps(squares[1], squares[2]), squares[3])));
}

// The same for one embedding, whose own slack the bound takes off too.
inline float lowerBound(const Query& q, const float* p) {
    const __m128 signBit = _mm_set1_ps(-0.0f);
    const __m128 slack = _mm_set1_ps(static_cast<float>(Slack));
    __m128 squares[Dims / 4];
    for (int k = 0; k < Dims / 4; k++) {
        const __m128 point = _mm_loadu_ps(p + 4 * k);
        const __m128 distance = _mm_andnot_ps(signBit, _mm_sub_ps(point, _mm_loadu_ps(q.v + 4 * k)));
        const __m128 own = _mm_mul_ps(slack, _mm_andnot_ps(signBit, point));
        const __m128 g = _mm_max_ps(_mm_sub_ps(_mm_sub_ps(distance, _mm_loadu_ps(q.slack + 4 * k)), own), _mm_setzero_ps());
        squares[k] = _mm_mul_ps(g, g);
    }
    return boundOf(horizontalSum(squares[0]), horizontalSum(_mm_add_ps(_mm_add_ps(squares[1], squares[2]), squares[3])));
}
#else
// A lower bound of the score of q with any transform whose embedding lies in the box.
inline float lowerBound(const Query& q, const Box& box) {
    float translation = 0, directions = 0;
    for (int d = 0; d < Dims; d++) {
        const float g = std::max(std::max(box.lo[d] - q.v[d], q.v[d] - box.hi[d]) - q.slack[d], 0.0f);
        (d < DirectionDims ? translation : directions) += g * g;
    }
    return boundOf(translation, directions);
}

// The same for one embedding, whose own slack the bound takes off too.
inline float lowerBound(const Query& q, const float* p) {
    float translation = 0, directions = 0;
    for (int d = 0; d < Dims; d++) {
        const float g = std::max(std::fabs(p[d] - q.v[d]) - q.slack[d] - static_cast<float>(Slack) * std::fabs(p[d]), 0.0f);
        (d < DirectionDims ? translation : directions) += g * g;
    }
    return boundOf(translation, directions);
}
#endif

// Widens a box of embeddings by the slack of its own size, rounding outwards.
void widen(Box& box) {
    for (int d = 0; d < Dims; d++) {
        const double m = Slack * std::max(std::fabs(static_cast<double>(box.lo[d])), std::fabs(static_cast<double>(box.hi[d])));
        box.lo[d] = std::nextafter(static_cast<float>(box.lo[d] - m), -1e30f);
        box.hi[d] = std::nextafter(static_cast<float>(box.hi[d] + m), 1e30f);
    }
}

// World transforms: search trees ------------------------------------------------------------------------

constexpr std::uint32_t LeafSize = 8;

struct TreePoint {
    float v[Dims];
    std::uint32_t previous = 0;
};

struct TreeNode {
    Box box;
    std::uint32_t begin = 0, end = 0; // points
    std::uint32_t left = None, right = None, parent = None;
    std::uint32_t minFree = None; // the smallest previous index not yet taken below this node
};

// The previous transforms of one block: tame ones in a tree per determinant sign, the others in
// a list compared one by one.
struct WorldBlock {
    std::uint32_t roots[2] = {None, None}; // sign 1, sign -1
    std::uint32_t pointBegin = 0, pointEnd = 0;
    std::uint32_t exactBegin = 0, exactEnd = 0;
};

// A current transform's best free partner, ordered as the rule assigns pairs.
struct Answer {
    float score = 0;
    std::uint32_t current = 0;
    std::uint32_t previous = 0;
    std::uint32_t memberBegin = 0, memberEnd = 0;
    bool operator>(const Answer& o) const {
        if (score != o.score) {
            return score > o.score;
        }
        if (current != o.current) {
            return current > o.current;
        }
        return previous > o.previous;
    }
};

// Tiles and look-at vectors ---------------------------------------------------------------------------

// A tile's description as the tile matching compares it (shift factors by value: zero without its
// sign); the list kind (0 every tile, 1 tiles without automatic mode, 2 with it) and, for kind 2,
// the texture identity.
struct TileKey {
    std::uint32_t fmt = 0, siz = 0, stride = 0, masks = 0, maskt = 0, shifts = 0, shiftt = 0, cms = 0, cmt = 0;
    std::uint32_t kind = 0;
    std::uint64_t identity = 0;
    auto operator<=>(const TileKey&) const = default;
};

std::uint32_t shiftBits(float f) { return f == 0.0f ? 0u : std::bit_cast<std::uint32_t>(f); }

// False for a tile whose description equals no other (a shift that is not a number).
bool tileKey(const RDPTile& t, TileKey& key) {
    if (std::isnan(t.shifts) || std::isnan(t.shiftt)) {
        return false;
    }
    key = {t.fmt, t.siz, t.stride, t.masks, t.maskt, shiftBits(t.shifts), shiftBits(t.shiftt), t.cms, t.cmt, 0, 0};
    return true;
}

// The texture identity recorded with a tile (0 when the tile list does not reach it).
std::uint64_t tileIdentity(const Workload& w, std::uint32_t tile) {
    const std::vector<DrawCallTile>& tiles = w.drawData.callTiles;
    return tile < tiles.size() ? tiles[tile].textureHash : 0;
}

static_assert(sizeof(TileKey) == 48 && std::has_unique_object_representations_v<TileKey>, "tile keys are hashed as bytes");

// The distinct tile keys of one offset of a run, in an open-addressing table.
struct TileKeyTable {
    std::vector<TileKey> keys;
    std::vector<std::uint32_t> slots; // key index + 1; 0 for an empty slot
    std::size_t mask = 0;

    void reset(std::size_t expected) {
        keys.clear();
        std::size_t size = 16;
        while (size < 2 * expected) {
            size *= 2;
        }
        slots.assign(size, 0u);
        mask = size - 1;
    }
    // The key's index; a new key is added when `insert` is set, else None.
    std::uint32_t find(const TileKey& key, bool insert) {
        for (std::size_t i = XXH3_64bits(&key, sizeof key) & mask;; i = (i + 1) & mask) {
            if (slots[i] == 0) {
                if (!insert) {
                    return None;
                }
                keys.push_back(key);
                slots[i] = static_cast<std::uint32_t>(keys.size());
                return slots[i] - 1;
            }
            if (keys[slots[i] - 1] == key) {
                return slots[i] - 1;
            }
        }
    }
};

// Sorted lists of previous indices, each with a cursor at its first entry not yet taken; each
// current element belongs to some lists and takes the smallest free entry among them.
struct FirstFreeLists {
    struct List {
        std::uint32_t begin = 0, end = 0, cursor = 0;
    };
    std::vector<std::uint32_t> items;
    std::vector<List> lists;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> members; // (current, list)

    void clear() {
        items.clear();
        lists.clear();
        members.clear();
    }
    std::uint32_t endList(std::uint32_t begin) {
        lists.push_back({begin, static_cast<std::uint32_t>(items.size()), begin});
        return static_cast<std::uint32_t>(lists.size() - 1);
    }
    // Current elements in ascending order, each once: taken(previous) says an entry is no longer
    // free; take(current, previous) pairs them (and makes the entry taken).
    template <typename Taken, typename Take>
    void assign(Taken taken, Take take) {
        sortIfNeeded(members);
        for (std::size_t m = 0; m < members.size();) {
            const std::uint32_t current = members[m].first;
            std::uint32_t best = None;
            for (; m < members.size() && members[m].first == current; m++) {
                List& list = lists[members[m].second];
                while (list.cursor < list.end && taken(items[list.cursor])) {
                    list.cursor++;
                }
                if (list.cursor < list.end) {
                    best = std::min(best, items[list.cursor]);
                }
            }
            if (best != None) {
                take(current, best);
            }
        }
    }
};

// The scratch of one choice ------------------------------------------------------------------------------

struct ChoiceScratch {
    MatchCandidates currentCandidates;
    MatchCandidates previousCandidates;
    std::vector<Span> currentSpans;
    std::vector<Span> previousSpans;
    // World transforms.
    std::vector<IdIndex> blockCurrent;
    std::vector<IdIndex> blockPrevious;
    std::vector<WorldBlock> blocks;
    std::vector<TreePoint> points;
    std::vector<TreeNode> nodes;
    std::vector<std::uint32_t> exact;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> worldMembers; // (current, block)
    std::vector<std::pair<std::uint32_t, std::uint32_t>> leaves;       // (previous, leaf node)
    std::vector<Embedding> currentEmbeddings;
    std::vector<Embedding> previousEmbeddings;
    std::vector<std::uint32_t> currentStamps;
    std::vector<std::uint32_t> previousStamps;
    std::uint32_t stamp = 0;
    std::vector<std::pair<float, std::uint32_t>> search; // (bound, node) of a branch-and-bound walk
    std::vector<Answer> answers;
    // Tiles and look-at vectors.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> tileEntries; // (key, previous)
    std::vector<std::uint32_t> tileCounts;
    TileKeyTable tileKeys;
    FirstFreeLists tileLists;
    FirstFreeLists lookAtLists;
};
thread_local ChoiceScratch choiceScratch;

// One choice: the input, the scratch and the bounds of the arrays that pairs may index.
class PartnerChooser {
public:
    PartnerChooser(const GroupMatchInput& in, ChoiceScratch& s) : in(in), s(s), r(*in.record) {
        const DrawData& dc = in.currentWorkload->drawData;
        const DrawData& dp = in.previousWorkload->drawData;
        currentWorlds = std::min(r.worldTransforms.size(), dc.worldTransforms.size());
        previousWorlds = std::min(r.usedWorldTransforms.size(), dp.worldTransforms.size());
        currentTiles = std::min(r.tiles.size(), dc.rdpTiles.size());
        previousTiles = std::min(r.usedTiles.size(), dp.rdpTiles.size());
        currentLookAts = std::min(r.lookAts.size(), dc.rspLookAts.size());
        previousLookAts = std::min(r.usedLookAts.size(), dp.rspLookAts.size());
        s.blocks.clear();
        s.points.clear();
        s.nodes.clear();
        s.exact.clear();
        s.worldMembers.clear();
        s.leaves.clear();
        s.tileLists.clear();
        s.lookAtLists.clear();
        if (++s.stamp == 0) {
            std::fill(s.currentStamps.begin(), s.currentStamps.end(), 0u);
            std::fill(s.previousStamps.begin(), s.previousStamps.end(), 0u);
            s.stamp = 1;
        }
        grow(s.currentEmbeddings, s.currentStamps, currentWorlds);
        grow(s.previousEmbeddings, s.previousStamps, previousWorlds);
    }

    void propose(const MatchCandidates& c, const MatchCandidates& p) {
        proposeWorlds(c, p);
        proposeTiles(c, p);
        proposeLookAts(c, p);
    }

    void assignWorlds(VelocityFlags& flags);
    void assignTiles(bool& tilesChanged);
    void assignLookAts(bool& lookAtsChanged);

private:
    static void grow(std::vector<Embedding>& embeddings, std::vector<std::uint32_t>& stamps, std::size_t n) {
        if (stamps.size() < n) {
            embeddings.resize(n);
            stamps.resize(n, 0u);
        }
    }
    const Embedding& currentEmbedding(std::uint32_t ci) {
        if (s.currentStamps[ci] != s.stamp) {
            s.currentStamps[ci] = s.stamp;
            s.currentEmbeddings[ci] = embed(in.currentWorkload->drawData.worldTransforms[ci], nullptr, in.currentViewProj);
        }
        return s.currentEmbeddings[ci];
    }
    const Embedding& previousEmbedding(std::uint32_t pi) {
        if (s.previousStamps[pi] != s.stamp) {
            s.previousStamps[pi] = s.stamp;
            const WorkloadInterpolation* q = in.previousRecord;
            const float4* step =
                q != nullptr && pi < q->worldTransforms.size() ? &q->worldTransforms[pi].translationDelta : nullptr;
            s.previousEmbeddings[pi] = embed(in.previousWorkload->drawData.worldTransforms[pi], step, in.previousViewProj);
        }
        return s.previousEmbeddings[pi];
    }
    // The comparison's own score, or false when the pair is not valid.
    bool score(std::uint32_t ci, std::uint32_t pi, float& out) const {
        const WorkloadInterpolation* q = in.previousRecord;
        const TransformInterpolation* partner =
            q != nullptr && pi < q->worldTransforms.size() ? &q->worldTransforms[pi] : nullptr;
        const TransformComparison t =
            compareTransforms(in.currentWorkload->drawData.worldTransforms[ci], in.currentViewProj,
                              in.previousWorkload->drawData.worldTransforms[pi], in.previousViewProj, partner);
        out = comparisonScore(t);
        return t.valid != 0;
    }
    bool used(std::uint32_t pi) const { return r.usedWorldTransforms[pi]; }

    void proposeWorlds(const MatchCandidates& c, const MatchCandidates& p);
    void addWorldBlock(std::span<const IdIndex> current, std::span<const IdIndex> previous);
    std::uint32_t buildTree(std::uint32_t begin, std::uint32_t end, std::uint32_t parent, const Box& cell);
    Box boxOf(std::uint32_t begin, std::uint32_t end) const;
    bool bestPartner(std::uint32_t ci, std::uint32_t memberBegin, std::uint32_t memberEnd, Answer& out);
    void take(std::uint32_t pi);
    void proposeTiles(const MatchCandidates& c, const MatchCandidates& p);
    void proposeLookAts(const MatchCandidates& c, const MatchCandidates& p);

    const GroupMatchInput& in;
    ChoiceScratch& s;
    WorkloadInterpolation& r;
    std::size_t currentWorlds = 0, previousWorlds = 0;
    std::size_t currentTiles = 0, previousTiles = 0;
    std::size_t currentLookAts = 0, previousLookAts = 0;
};

// World transforms: proposals -----------------------------------------------------------------------------

void PartnerChooser::proposeWorlds(const MatchCandidates& c, const MatchCandidates& p) {
    s.currentSpans.clear();
    s.previousSpans.clear();
    for (const MatchCandidates::WorldRange& a : c.worldRanges) {
        if (a.slot == in.currentSlot && a.last >= a.first) {
            s.currentSpans.push_back({a.last - a.first, a.first, 0});
        }
    }
    for (const MatchCandidates::WorldRange& b : p.worldRanges) {
        if (b.slot == in.previousSlot && b.last >= b.first) {
            s.previousSpans.push_back({b.last - b.first, b.first, 0});
        }
    }
    sortIfNeeded(s.currentSpans);
    sortIfNeeded(s.previousSpans);
    const Workload& wc = *in.currentWorkload;
    const Workload& wp = *in.previousWorkload;
    forEachCommonLength(s.currentSpans, s.previousSpans, [&](std::span<const Span> cs, std::span<const Span> ps) {
        // World transform first + k of a current range pairs with first' + k of a previous range
        // of the same length when both groups carry the same id and the current one is matched
        // automatically (the automatic id, or a real id with ordering 1).
        for (std::uint32_t k = 0; k <= cs.front().length; k++) {
            s.blockCurrent.clear();
            s.blockPrevious.clear();
            for (const Span& a : cs) {
                const std::uint32_t ci = a.first + k;
                const TransformGroup& g = worldTransformGroup(wc, ci);
                const bool automatic = g.id == GroupIdAutomatic || (g.id != GroupIdNever && groupMode(g, GroupOrdering) == 1);
                if (automatic && ci < currentWorlds && r.worldTransforms[ci].matched == 0) {
                    s.blockCurrent.push_back({g.id, ci});
                }
            }
            if (s.blockCurrent.empty()) {
                continue;
            }
            for (const Span& b : ps) {
                const std::uint32_t pi = b.first + k;
                if (pi < previousWorlds && !used(pi)) {
                    s.blockPrevious.push_back({worldTransformGroup(wp, pi).id, pi});
                }
            }
            sortIfNeeded(s.blockCurrent);
            sortIfNeeded(s.blockPrevious);
            std::size_t x = 0, y = 0;
            while (x < s.blockCurrent.size() && y < s.blockPrevious.size()) {
                const std::uint32_t id = s.blockCurrent[x].id;
                if (s.blockPrevious[y].id < id) {
                    y++;
                    continue;
                }
                std::size_t xe = x;
                while (xe < s.blockCurrent.size() && s.blockCurrent[xe].id == id) {
                    xe++;
                }
                std::size_t ye = y;
                while (ye < s.blockPrevious.size() && s.blockPrevious[ye].id == id) {
                    ye++;
                }
                if (ye > y) {
                    addWorldBlock(std::span<const IdIndex>(s.blockCurrent).subspan(x, xe - x),
                                  std::span<const IdIndex>(s.blockPrevious).subspan(y, ye - y));
                }
                x = xe;
                y = ye;
            }
        }
    });
}

void PartnerChooser::addWorldBlock(std::span<const IdIndex> current, std::span<const IdIndex> previous) {
    WorldBlock block;
    block.pointBegin = static_cast<std::uint32_t>(s.points.size());
    block.exactBegin = static_cast<std::uint32_t>(s.exact.size());
    std::uint32_t signEnd[2] = {0, 0};
    for (int side = 0; side < 2; side++) {
        const int sign = side == 0 ? 1 : -1;
        for (const IdIndex& b : previous) {
            const Embedding& e = previousEmbedding(b.index);
            if (e.sign == sign) {
                TreePoint point;
                std::memcpy(point.v, e.v, sizeof point.v);
                point.previous = b.index;
                s.points.push_back(point);
            } else if (side == 0 && e.sign == 0) {
                s.exact.push_back(b.index);
            }
        }
        signEnd[side] = static_cast<std::uint32_t>(s.points.size());
    }
    block.pointEnd = signEnd[1];
    block.exactEnd = static_cast<std::uint32_t>(s.exact.size());
    if (signEnd[0] > block.pointBegin) {
        block.roots[0] = buildTree(block.pointBegin, signEnd[0], None, boxOf(block.pointBegin, signEnd[0]));
    }
    if (signEnd[1] > signEnd[0]) {
        block.roots[1] = buildTree(signEnd[0], signEnd[1], None, boxOf(signEnd[0], signEnd[1]));
    }
    const auto index = static_cast<std::uint32_t>(s.blocks.size());
    s.blocks.push_back(block);
    for (const IdIndex& a : current) {
        s.worldMembers.emplace_back(a.index, index);
    }
}

// Boxes are made bottom-up: a leaf's from its points, a node's from its children's; the split
// cuts the longest side of the cell the node covers at the median point.
std::uint32_t PartnerChooser::buildTree(std::uint32_t begin, std::uint32_t end, std::uint32_t parent, const Box& cell) {
    const auto index = static_cast<std::uint32_t>(s.nodes.size());
    s.nodes.emplace_back();
    TreeNode node;
    node.begin = begin;
    node.end = end;
    node.parent = parent;
    if (end - begin <= LeafSize) {
        node.box = boxOf(begin, end);
        widen(node.box);
        for (std::uint32_t i = begin; i < end; i++) {
            node.minFree = std::min(node.minFree, s.points[i].previous);
            s.leaves.emplace_back(s.points[i].previous, index);
        }
        s.nodes[index] = node;
        return index;
    }
    int split = 0;
    for (int d = 1; d < Dims; d++) {
        if (cell.hi[d] - cell.lo[d] > cell.hi[split] - cell.lo[split]) {
            split = d;
        }
    }
    const std::uint32_t mid = begin + (end - begin) / 2;
    std::nth_element(s.points.begin() + begin, s.points.begin() + mid, s.points.begin() + end,
                     [split](const TreePoint& a, const TreePoint& b) { return a.v[split] < b.v[split]; });
    Box lower = cell;
    Box upper = cell;
    lower.hi[split] = upper.lo[split] = s.points[mid].v[split];
    node.left = buildTree(begin, mid, index, lower);
    node.right = buildTree(mid, end, index, upper);
    const TreeNode& l = s.nodes[node.left];
    const TreeNode& r = s.nodes[node.right];
    for (int d = 0; d < Dims; d++) {
        node.box.lo[d] = std::min(l.box.lo[d], r.box.lo[d]);
        node.box.hi[d] = std::max(l.box.hi[d], r.box.hi[d]);
    }
    node.minFree = std::min(l.minFree, r.minFree);
    s.nodes[index] = node;
    return index;
}

Box PartnerChooser::boxOf(std::uint32_t begin, std::uint32_t end) const {
    Box box;
    std::memcpy(box.lo, s.points[begin].v, sizeof box.lo);
    std::memcpy(box.hi, s.points[begin].v, sizeof box.hi);
    for (std::uint32_t i = begin + 1; i < end; i++) {
        for (int d = 0; d < Dims; d++) {
            box.lo[d] = std::min(box.lo[d], s.points[i].v[d]);
            box.hi[d] = std::max(box.hi[d], s.points[i].v[d]);
        }
    }
    return box;
}

// World transforms: assignment --------------------------------------------------------------------------

// The lowest (score, previous index) among the free partners that ci's blocks offer.
bool PartnerChooser::bestPartner(std::uint32_t ci, std::uint32_t memberBegin, std::uint32_t memberEnd, Answer& out) {
    out.current = ci;
    out.memberBegin = memberBegin;
    out.memberEnd = memberEnd;
    const Embedding& e = currentEmbedding(ci);
    const Query query = e.sign != 0 ? queryOf(e) : Query{};
    bool found = false;
    auto consider = [&](std::uint32_t pi) {
        float sc = 0;
        if (!used(pi) && score(ci, pi, sc) && (!found || sc < out.score || (sc == out.score && pi < out.previous))) {
            out.score = sc;
            out.previous = pi;
            found = true;
        }
    };
    if (e.sign == 0) {
        // No bound holds for this transform: every candidate is compared.
        for (std::uint32_t m = memberBegin; m < memberEnd; m++) {
            const WorldBlock& block = s.blocks[s.worldMembers[m].second];
            for (std::uint32_t i = block.pointBegin; i < block.pointEnd; i++) {
                consider(s.points[i].previous);
            }
            for (std::uint32_t i = block.exactBegin; i < block.exactEnd; i++) {
                consider(s.exact[i]);
            }
        }
        return found;
    }
    // Branch and bound over each block's tree of the same handedness (the other tree holds only
    // transforms of the opposite one): a node goes unvisited when its (bound, smallest free
    // index) is not below the best (score, index) so far; the nearer child goes first.
    auto below = [&](float key, std::uint32_t tie) {
        return !found || key < out.score || (key == out.score && tie < out.previous);
    };
    for (std::uint32_t m = memberBegin; m < memberEnd; m++) {
        const WorldBlock& block = s.blocks[s.worldMembers[m].second];
        for (std::uint32_t i = block.exactBegin; i < block.exactEnd; i++) {
            consider(s.exact[i]);
        }
    }
    std::vector<std::pair<float, std::uint32_t>>& stack = s.search;
    for (std::uint32_t m = memberBegin; m < memberEnd; m++) {
        const std::uint32_t root = s.blocks[s.worldMembers[m].second].roots[e.sign > 0 ? 0 : 1];
        if (root == None || s.nodes[root].minFree == None) {
            continue;
        }
        stack.clear();
        stack.emplace_back(lowerBound(query, s.nodes[root].box), root);
        while (!stack.empty()) {
            const auto [bound, index] = stack.back();
            stack.pop_back();
            const TreeNode& node = s.nodes[index];
            if (node.minFree == None || !below(bound, node.minFree)) {
                continue;
            }
            if (node.left == None) {
                // The leaf's free points in ascending (bound, index) order, while below the best.
                std::pair<float, std::uint32_t> bounds[LeafSize];
                std::uint32_t count = 0;
                for (std::uint32_t i = node.begin; i < node.end; i++) {
                    if (!used(s.points[i].previous)) {
                        bounds[count++] = {lowerBound(query, s.points[i].v), s.points[i].previous};
                    }
                }
                for (std::uint32_t k = 1; k < count; k++) {
                    for (std::uint32_t j = k; j > 0 && bounds[j] < bounds[j - 1]; j--) {
                        std::swap(bounds[j], bounds[j - 1]);
                    }
                }
                for (std::uint32_t k = 0; k < count && below(bounds[k].first, bounds[k].second); k++) {
                    consider(bounds[k].second);
                }
                continue;
            }
            const float l = lowerBound(query, s.nodes[node.left].box);
            const float r = lowerBound(query, s.nodes[node.right].box);
            if (l <= r) {
                stack.emplace_back(r, node.right);
                stack.emplace_back(l, node.left);
            } else {
                stack.emplace_back(l, node.left);
                stack.emplace_back(r, node.right);
            }
        }
    }
    return found;
}

// Updates the smallest free index of every leaf that holds pi and of the nodes above it.
void PartnerChooser::take(std::uint32_t pi) {
    auto [lo, hi] = std::equal_range(s.leaves.begin(), s.leaves.end(), std::pair<std::uint32_t, std::uint32_t>(pi, 0),
                                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto it = lo; it != hi; ++it) {
        std::uint32_t node = it->second;
        TreeNode& leaf = s.nodes[node];
        leaf.minFree = None;
        for (std::uint32_t i = leaf.begin; i < leaf.end; i++) {
            if (!used(s.points[i].previous)) {
                leaf.minFree = std::min(leaf.minFree, s.points[i].previous);
            }
        }
        for (node = leaf.parent; node != None; node = s.nodes[node].parent) {
            TreeNode& n = s.nodes[node];
            const std::uint32_t minFree = std::min(s.nodes[n.left].minFree, s.nodes[n.right].minFree);
            if (minFree == n.minFree) {
                break;
            }
            n.minFree = minFree;
        }
    }
}

void PartnerChooser::assignWorlds(VelocityFlags& flags) {
    sortIfNeeded(s.worldMembers);
    sortIfNeeded(s.leaves);
    std::vector<Answer>& answers = s.answers;
    answers.clear();
    for (std::size_t m = 0; m < s.worldMembers.size();) {
        const std::uint32_t ci = s.worldMembers[m].first;
        std::size_t end = m;
        while (end < s.worldMembers.size() && s.worldMembers[end].first == ci) {
            end++;
        }
        Answer answer;
        if (bestPartner(ci, static_cast<std::uint32_t>(m), static_cast<std::uint32_t>(end), answer)) {
            answers.push_back(answer);
        }
        m = end;
    }
    std::make_heap(answers.begin(), answers.end(), std::greater<Answer>());
    while (!answers.empty()) {
        std::pop_heap(answers.begin(), answers.end(), std::greater<Answer>());
        const Answer answer = answers.back();
        answers.pop_back();
        if (used(answer.previous)) {
            Answer again;
            if (bestPartner(answer.current, answer.memberBegin, answer.memberEnd, again)) {
                answers.push_back(again);
                std::push_heap(answers.begin(), answers.end(), std::greater<Answer>());
            }
            continue;
        }
        matchWorldTransform(*in.currentWorkload, *in.previousWorkload, r, in.previousRecord, answer.current, answer.previous,
                            flags);
        take(answer.previous);
    }
}

// Tiles and look-at vectors ------------------------------------------------------------------------------

void PartnerChooser::proposeTiles(const MatchCandidates& c, const MatchCandidates& p) {
    s.currentSpans.clear();
    s.previousSpans.clear();
    for (const MatchCandidates::TileRange& a : c.tileRanges) {
        if (a.slot == in.currentSlot) {
            s.currentSpans.push_back({a.count, a.first, a.tileAuto});
        }
    }
    for (const MatchCandidates::TileRange& b : p.tileRanges) {
        if (b.slot == in.previousSlot) {
            s.previousSpans.push_back({b.count, b.first, b.tileAuto});
        }
    }
    sortIfNeeded(s.currentSpans);
    sortIfNeeded(s.previousSpans);
    const std::vector<RDPTile>& ct = in.currentWorkload->drawData.rdpTiles;
    const std::vector<RDPTile>& pt = in.previousWorkload->drawData.rdpTiles;
    FirstFreeLists& lists = s.tileLists;
    forEachCommonLength(s.currentSpans, s.previousSpans, [&](std::span<const Span> cs, std::span<const Span> ps) {
        // Tile first + k of a current range pairs with first' + k of a previous range of the same
        // count when the two describe the same tile and, if both ranges are in automatic tile
        // mode, carry the same texture identity.
        for (std::uint32_t k = 0; k < cs.front().length; k++) {
            s.tileEntries.clear();
            s.tileKeys.reset(2 * ps.size());
            for (const Span& b : ps) {
                const std::uint32_t j = b.first + k;
                TileKey key;
                if (j >= previousTiles || r.usedTiles[j] || !tileKey(pt[j], key)) {
                    continue;
                }
                s.tileEntries.emplace_back(s.tileKeys.find(key, true), j);
                key.kind = b.tileAuto != 0 ? 2 : 1;
                key.identity = b.tileAuto != 0 ? tileIdentity(*in.previousWorkload, j) : 0;
                s.tileEntries.emplace_back(s.tileKeys.find(key, true), j);
            }
            if (s.tileEntries.empty()) {
                continue;
            }
            // One list per key, its entries in the order met (ascending but for repeats and
            // wrapped indices, which a sort mends).
            const auto firstList = static_cast<std::uint32_t>(lists.lists.size());
            s.tileCounts.assign(s.tileKeys.keys.size() + 1, 0u);
            for (const auto& [key, j] : s.tileEntries) {
                s.tileCounts[key + 1]++;
            }
            const auto base = static_cast<std::uint32_t>(lists.items.size());
            for (std::size_t key = 0; key < s.tileKeys.keys.size(); key++) {
                s.tileCounts[key + 1] += s.tileCounts[key];
                lists.lists.push_back({base + s.tileCounts[key], base + s.tileCounts[key + 1], base + s.tileCounts[key]});
            }
            lists.items.resize(base + s.tileEntries.size());
            for (const auto& [key, j] : s.tileEntries) {
                lists.items[base + s.tileCounts[key]++] = j;
            }
            for (std::size_t l = firstList; l < lists.lists.size(); l++) {
                const auto from = lists.items.begin() + lists.lists[l].begin;
                const auto to = lists.items.begin() + lists.lists[l].end;
                if (!std::is_sorted(from, to)) {
                    std::sort(from, to);
                }
            }
            auto join = [&](std::uint32_t i, const TileKey& key) {
                const std::uint32_t list = s.tileKeys.find(key, false);
                if (list != None) {
                    lists.members.emplace_back(i, firstList + list);
                }
            };
            for (const Span& a : cs) {
                const std::uint32_t i = a.first + k;
                TileKey key;
                if (i >= currentTiles || r.tiles[i].matched == 1 || !tileKey(ct[i], key)) {
                    continue;
                }
                if (a.tileAuto == 0) {
                    join(i, key);
                } else {
                    key.kind = 1;
                    join(i, key);
                    key.kind = 2;
                    key.identity = tileIdentity(*in.currentWorkload, i);
                    join(i, key);
                }
            }
        }
    });
}

void PartnerChooser::proposeLookAts(const MatchCandidates& c, const MatchCandidates& p) {
    // Every current look-at vector of the run may pair with every previous one.
    FirstFreeLists& lists = s.lookAtLists;
    const auto begin = static_cast<std::uint32_t>(lists.items.size());
    for (std::uint32_t v : p.lookAtIndices) {
        if (v < previousLookAts && !r.usedLookAts[v]) {
            lists.items.push_back(v);
        }
    }
    if (lists.items.size() == begin) {
        return;
    }
    const std::uint32_t list = lists.endList(begin);
    for (std::uint32_t u : c.lookAtIndices) {
        if (u < currentLookAts && r.lookAts[u].matched == 0) {
            lists.members.emplace_back(u, list);
        }
    }
}

void PartnerChooser::assignTiles(bool& tilesChanged) {
    s.tileLists.assign([&](std::uint32_t j) { return static_cast<bool>(r.usedTiles[j]); },
                       [&](std::uint32_t i, std::uint32_t j) {
                           const std::pair<std::uint32_t, std::uint32_t> pair(i, j);
                           matchTiles(*in.currentWorkload, *in.previousWorkload, r, in.previousRecord, {&pair, 1}, tilesChanged);
                       });
}

void PartnerChooser::assignLookAts(bool& lookAtsChanged) {
    s.lookAtLists.assign([&](std::uint32_t v) { return static_cast<bool>(r.usedLookAts[v]); },
                         [&](std::uint32_t u, std::uint32_t v) {
                             const std::pair<std::uint32_t, std::uint32_t> pair(u, v);
                             matchLookAts(*in.currentWorkload, *in.previousWorkload, r, {&pair, 1}, lookAtsChanged);
                         });
}

} // namespace

void choosePartners(const GroupMatchInput& in, VelocityFlags& flags, bool& tilesChanged, bool& lookAtsChanged) {
    ChoiceScratch& s = choiceScratch;
    PartnerChooser chooser(in, s);
    auto byHash = [](const DrawCallSignature& a, const DrawCallSignature& b) { return a.hash < b.hash; };
    const std::span<const DrawCallSignature> current = in.currentSignatures;
    const std::span<const DrawCallSignature> previous = in.previousSignatures;
    for (std::size_t first = 0; first < current.size();) {
        std::size_t last = first + 1;
        while (last < current.size() && current[last].hash == current[first].hash) {
            last++;
        }
        auto [lo, hi] = std::equal_range(previous.begin(), previous.end(), current[first], byHash);
        if (lo != hi) {
            gatherMatchCandidates(in.ring, *in.current, current.subspan(first, last - first), s.currentCandidates);
            gatherMatchCandidates(in.ring, *in.previous, std::span<const DrawCallSignature>(lo, hi), s.previousCandidates);
            chooser.propose(s.currentCandidates, s.previousCandidates);
        }
        first = last;
    }
    chooser.assignWorlds(flags);
    chooser.assignTiles(tilesChanged);
    chooser.assignLookAts(lookAtsChanged);
}

} // namespace Vosk
