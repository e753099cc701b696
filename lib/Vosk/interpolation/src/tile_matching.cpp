// Texture-tile and look-at matching: the plain step of each tile coordinate, scroll detection
// and smoothing across wrap periods, and the change of each look-at vector.
#include <algorithm>
#include <bit>
#include <cmath>

#include "interpolation_internal.h"

namespace Vosk {

namespace {

// Index k and k + 2 are the two edges of one axis, which is why matchTile pairs axis with axis +
// 2.
float coordinate(const RDPTile& t, int k) {
    switch (k) {
    case 0: return t.uls;
    case 1: return t.ult;
    case 2: return t.lrs;
    default: return t.lrt;
    }
}

// Coordinates 0 and 2 lie on the s axis, 1 and 3 on t.
struct Axis {
    std::uint32_t mask = 0; // wrap size in texels (0 = no wrap)
    std::uint32_t mode = 0; // clamp and mirror bits (0 = plain wrapping)
    // The wrap period in quarter texels, 0 for none.
    std::int64_t period() const { return mode == 0 && mask != 0 ? 4 * static_cast<std::int64_t>(mask) : 0; }
};
Axis axisOf(const RDPTile& t, int k) { return (k & 1) == 0 ? Axis{t.masks, t.cms} : Axis{t.maskt, t.cmt}; }

// The tile's coordinates are left out on purpose: a change in them is the step that matchTile
// measures.
bool sameDescription(const RDPTile& a, const RDPTile& b) {
    return a.fmt == b.fmt && a.siz == b.siz && a.stride == b.stride && a.masks == b.masks && a.maskt == b.maskt &&
           a.shifts == b.shifts && a.shiftt == b.shiftt && a.cms == b.cms && a.cmt == b.cmt;
}

// Rounded to the nearest integer, halves away from zero, then taken modulo the period (non-negative).
double roundedModulo(float value, std::int64_t period) {
    const double r = std::round(static_cast<double>(value));
    if (period == 0) {
        return r;
    }
    // fmod keeps the sign of its first argument, so a negative remainder is lifted by one period:
    // -3 with period 128 becomes 125.
    const double m = std::fmod(r, static_cast<double>(period));
    return m < 0 ? m + static_cast<double>(period) : m;
}

// The raw step taken the shorter way round the wrap period.
float wrappedStep(float r, std::int64_t period) {
    if (period == 0 || std::fabs(r) < static_cast<float>(period / 2)) {
        return r;
    }
    // With period 128, a raw step of 126 becomes -2 and one of -126 becomes 2. A step of exactly
    // half the period comes out positive. Only steps that reach this line are rounded to whole
    // units.
    const double q = roundedModulo(r, period);
    return static_cast<float>(q > static_cast<double>(period / 2) ? q - static_cast<double>(period) : q);
}

struct Smoothed {
    bool moving = false;
    bool still = false;
    float shownPrevious = 0; // A
    float shownCurrent = 0;  // B
};

// Scroll smoothing of one coordinate: accumulates the wrapped step and, once the coordinate is
// seen scrolling, spreads the step evenly over the frames with a carried lag.
Smoothed smoothCoordinate(TileInterpolation& s, int k, float value, float r, std::int64_t period) {
    const float w = wrappedStep(r, period);
    // A frame without a step is no reversal, so a slow scroll that pauses between steps keeps its
    // history.
    const bool reversal = w != 0.0f && s.deltaSum[k] != 0.0f && ((w < 0.0f) != (s.deltaSum[k] < 0.0f));
    // A step above 4 units, one texel, is a jump and starts the history afresh. After a small
    // reversal the block below still counts the new step as the first sample; after a jump nothing
    // is counted.
    if (std::fabs(w) > 4.0f || reversal) {
        s.deltaSum[k] = 0;
        s.deltaMax[k] = 0;
        s.carry[k] = 0;
        s.sampleCount[k] = 0;
        s.changeHistory[k] = 0;
    }
    if (std::fabs(w) <= 4.0f) {
        s.deltaSum[k] += w;
        s.deltaMax[k] = std::max(s.deltaMax[k], std::fabs(w));
        s.changeHistory[k] = static_cast<std::uint16_t>((s.changeHistory[k] << 1) | (w != 0.0f ? 1u : 0u));
        s.sampleCount[k]++;
        // Halving the sum together with the count keeps the average: 32 over 32 samples becomes 16
        // over 16. Older steps then weigh less as new ones arrive.
        if (s.sampleCount[k] >= 32) {
            s.sampleCount[k] = 16;
            s.deltaSum[k] *= 0.5f;
        }
    }
    Smoothed out;
    out.shownPrevious = out.shownCurrent = value;
    const std::uint32_t n = s.sampleCount[k];
    const std::uint32_t window = std::min<std::uint32_t>(n, 16);
    const std::uint32_t windowMask = window >= 16 ? 0xFFFFu : ((1u << window) - 1u);
    const int changes = std::popcount(static_cast<std::uint32_t>(s.changeHistory[k]) & windowMask);
    // Tests the raw step as well as the sum, because a jump also leaves the sum at 0 but must not
    // pass for an edge at rest.
    out.still = r == 0.0f && s.deltaSum[k] == 0.0f;
    // At least four samples, with two changes among the latest sixteen, are needed before motion
    // counts as scrolling. Until then the value is shown as it is, with no lag.
    if (changes < 2 || n < 4) {
        s.carry[k] = 0;
        return out;
    }
    out.moving = s.deltaSum[k] != 0.0f;
    if (s.deltaSum[k] == 0.0f) {
        s.carry[k] = 0;
        return out;
    }
    const float a = s.deltaSum[k] / static_cast<float>(n);
    const float sign = a < 0.0f ? -1.0f : 1.0f;
    const float m = s.deltaMax[k];
    const float limit = 2.0f * m + std::fabs(a);
    // e is how far the shown position trails the new value, measured along the scroll direction:
    // the lag left from the last frame plus this frame's step.
    const float e = std::clamp((w + s.carry[k]) * sign, 0.0f, limit);
    // The shown step is the average step plus a quarter of the lag beyond half the largest step.
    // With average 1, largest step 2 and no carry, a step of 2 gives e = 2, h = 1.25 and b = 0.75.
    // On the next frame, without a step, e = 0.75 and h = 0.9375, so b = 0 and the rest is shown.
    const float h = (e - 0.5f * m) * 0.25f + std::fabs(a);
    const float b = std::clamp(e - std::max(h, 0.0f), 0.0f, limit);
    s.carry[k] = b * sign;
    // Unless e was clamped, this is the position the last frame ended on, apart from whole wrap
    // periods, so the shown motion has no seam.
    out.shownPrevious = value - e * sign;
    out.shownCurrent = value - b * sign;
    return out;
}

void matchTile(TileInterpolation& s, const RDPTile& t, const RDPTile& u, bool& tilesChanged) {
    float r[4];
    // Copied before the loop overwrites s.delta, since the consistency test below compares old
    // steps with new ones.
    std::array<float, 4> carried = s.delta;
    for (int k = 0; k < 4; k++) {
        const Axis axis = axisOf(t, k);
        const std::int64_t period = axis.period();
        const float value = coordinate(t, k);
        r[k] = value - coordinate(u, k);
        const float d = carried[k];
        // With period 128, a previous value of 126 and a carried step of 4, a new value of 2 is as
        // predicted. The step stays 4 although the raw difference is -124.
        const bool predicted = axis.mode == 0 && roundedModulo(value, period) == roundedModulo(coordinate(u, k) + d, period);
        if (predicted || std::fabs(r[k]) >= 2.0f * static_cast<float>(axis.mask)) {
            s.delta[k] = d;
        } else {
            s.delta[k] = r[k];
        }
    }
    for (int axis = 0; axis < 2; axis++) {
        const int lo = axis, hi = axis + 2;
        const bool consistent = deltasConsistent(s.delta[lo], carried[lo], s.delta[hi], carried[hi]);
        for (int k : {lo, hi}) {
            // Derived from the step, not read from the older tile: value 2 with step 4 gives -2
            // instead of 126, so blending does not sweep back across the texture. Inconsistent
            // steps make both ends equal, which stops the blend.
            s.previous[k] = consistent ? coordinate(t, k) - s.delta[k] : coordinate(t, k);
            s.current[k] = coordinate(t, k);
        }
    }
    Smoothed smoothed[4];
    for (int k = 0; k < 4; k++) {
        smoothed[k] = smoothCoordinate(s, k, coordinate(t, k), r[k], axisOf(t, k).period());
    }
    bool anySmoothed = false;
    for (int axis = 0; axis < 2; axis++) {
        const Smoothed& a = smoothed[axis];
        const Smoothed& b = smoothed[axis + 2];
        // Both edges must agree before smoothing replaces the plain step. If one scrolls while the
        // other has jumped, shifting only one would distort the tile's size.
        if ((a.moving && (b.moving || b.still)) || (b.moving && a.still)) {
            for (int k : {axis, axis + 2}) {
                s.previous[k] = smoothed[k].shownPrevious;
                s.current[k] = smoothed[k].shownCurrent;
            }
            anySmoothed = true;
        }
    }
    s.matched = 1;
    // Smoothing can still be working off its lag on a frame whose raw steps are all 0, so it
    // counts as a change too.
    if (anySmoothed || r[0] != 0.0f || r[1] != 0.0f || r[2] != 0.0f || r[3] != 0.0f) {
        tilesChanged = true;
    }
}

bool stepPair(float a, float aPrevious) {
    if (a == 0.0f || aPrevious == 0.0f || ((a < 0.0f) != (aPrevious < 0.0f))) {
        return false;
    }
    // The bounds are reciprocal, so speeding up and slowing down are treated alike: 4 after 2
    // passes, 6 after 2 does not.
    const float ratio = a / aPrevious;
    return ratio >= 0.4f && ratio <= 2.5f;
}

} // namespace

// One edge must keep a steady step, and the other must do the same or have been at rest in both
// frames.
bool deltasConsistent(float a, float aPrevious, float b, float bPrevious) {
    const bool pairA = stepPair(a, aPrevious);
    const bool pairB = stepPair(b, bPrevious);
    if (!pairA && !pairB) {
        return false;
    }
    return (pairA || (a == 0.0f && aPrevious == 0.0f)) && (pairB || (b == 0.0f && bPrevious == 0.0f));
}

void matchTiles(const Workload& current, const Workload& previous, WorkloadInterpolation& r, const WorkloadInterpolation* q,
                std::span<const std::pair<std::uint32_t, std::uint32_t>> pairs, bool& tilesChanged) {
    const std::vector<RDPTile>& ct = current.drawData.rdpTiles;
    const std::vector<RDPTile>& pt = previous.drawData.rdpTiles;
    for (const auto& [i, j] : pairs) {
        if (i >= r.tiles.size() || i >= ct.size() || j >= r.usedTiles.size() || j >= pt.size()) {
            continue;
        }
        TileInterpolation& s = r.tiles[i];
        // Each tile is matched at most once on either side, so the earlier of two competing pairs
        // wins.
        if (s.matched == 1 || r.usedTiles[j] || !sameDescription(ct[i], pt[j])) {
            continue;
        }
        if (q != nullptr && j < q->tiles.size()) {
            // Brings over the partner's steps and scroll history, which matchTile needs before it
            // computes the new ones.
            s = q->tiles[j];
        }
        matchTile(s, ct[i], pt[j], tilesChanged);
        r.usedTiles[j] = true;
    }
}

void matchLookAts(const Workload& current, const Workload& previous, WorkloadInterpolation& r,
                  std::span<const std::pair<std::uint32_t, std::uint32_t>> pairs, bool& lookAtsChanged) {
    const std::vector<RSPLookAt>& cl = current.drawData.rspLookAts;
    const std::vector<RSPLookAt>& pl = previous.drawData.rspLookAts;
    for (const auto& [u, v] : pairs) {
        if (u >= r.lookAts.size() || u >= cl.size() || v >= r.usedLookAts.size() || v >= pl.size()) {
            continue;
        }
        LookAtInterpolation& l = r.lookAts[u];
        if (l.matched == 1 || r.usedLookAts[v]) {
            continue;
        }
        l.matched = 1;
        l.xDelta = {cl[u].x[0] - pl[v].x[0], cl[u].x[1] - pl[v].x[1], cl[u].x[2] - pl[v].x[2], 0.0f};
        l.yDelta = {cl[u].y[0] - pl[v].y[0], cl[u].y[1] - pl[v].y[1], cl[u].y[2] - pl[v].y[2], 0.0f};
        r.usedLookAts[v] = true;
        // Set for each match, even when both vectors are unchanged.
        lookAtsChanged = true;
    }
}

} // namespace Vosk
