// Raw RDP triangles: the rasteriser's edge-walker coefficients turned back into three
// screen-space vertices with colour, depth, texture coordinates and w.
#include <algorithm>
#include <cmath>

#include "vosk/core/rdp.h"
#include "vosk/core/state.h"

namespace Vosk {

namespace {
// A 16.16 value assembled from an integer half and a fraction half.
std::int32_t joinHigh(std::uint32_t integerWord, std::uint32_t fractionWord) {
    return static_cast<std::int32_t>((integerWord & 0xFFFF0000u) | (fractionWord >> 16));
}
std::int32_t joinLow(std::uint32_t integerWord, std::uint32_t fractionWord) {
    return static_cast<std::int32_t>((integerWord << 16) | (fractionWord & 0xFFFFu));
}

// One corner of the drawn area: its distance below y0 (d) and right of the major edge (dx),
// and the attributes there.
struct RawVertexAttributes {
    double d = 0, dx = 0;
    float color[4] = {0, 0, 0, 0};
    double s = 0, t = 0, w = 0, z = 0;
};

struct Attribute {
    double start = 0, dx = 0, de = 0;
    double at(const RawVertexAttributes& v) const { return start + de * v.d + dx * v.dx; }
};

// The area the edge walker fills: between the major edge H and, above ym, the middle edge M,
// below it the low edge L. Its corners run down the major edge and back up the other side:
// H(yh), H(yl), L(yl), L(ym), M(ym), M(yh), corners that coincide counted once. A triangle
// has three (top, bottom, middle); a flat top or bottom, or a line's parallelogram, more.
struct RawPolygon {
    static constexpr std::uint32_t MaxVertices = 6;
    static constexpr std::uint32_t MaxTriangles = MaxVertices - 2;
    double x[MaxVertices] = {};
    double y[MaxVertices] = {};
    std::uint32_t count = 0;
    void add(double px, double py) {
        // Corners closer than this are one: the 16.16 slopes round, over many lines, to a
        // little off the corner that the edges were built to meet in.
        constexpr double same = 1.0 / 64.0;
        if (count > 0 && std::fabs(x[count - 1] - px) < same && std::fabs(y[count - 1] - py) < same) {
            return;
        }
        if (count > 1 && std::fabs(x[0] - px) < same && std::fabs(y[0] - py) < same) {
            return;
        }
        x[count] = px;
        y[count] = py;
        count++;
    }
};

template <typename H, typename M, typename L>
RawPolygon rawPolygon(double yh, double ym, double yl, H major, M middle, L low) {
    RawPolygon p;
    if (!(yl > yh)) {
        return p;
    }
    const double mid = std::clamp(ym, yh, yl);
    p.add(major(yh), yh);
    p.add(major(yl), yl);
    if (mid < yl) {
        p.add(low(yl), yl);
        p.add(low(mid), mid);
    }
    if (mid > yh) {
        p.add(middle(mid), mid);
        p.add(middle(yh), yh);
    }
    return p;
}
} // namespace

std::uint32_t State::decodeRawTriangle(const std::uint32_t* words, std::uint32_t availableWords) {
    std::uint32_t w0 = words[0];
    std::uint32_t command = (w0 >> 24) & 0x3F;
    if ((command & 0x38) != 0x08) {
        return 0;
    }
    bool shade = (command & 4) != 0, texture = (command & 2) != 0, depth = (command & 1) != 0;
    std::uint32_t length = 8 + (shade ? 16 : 0) + (texture ? 16 : 0) + (depth ? 4 : 0);
    if (length > availableWords) {
        return 0;
    }
    std::uint32_t w1 = words[1];
    auto level = static_cast<std::uint8_t>((w0 >> 19) & 7);
    auto tile = static_cast<std::uint8_t>((w0 >> 16) & 7);
    double yl = static_cast<std::int16_t>(w0 & 0xFFFF) * 0.25;
    double ym = static_cast<std::int16_t>(w1 >> 16) * 0.25;
    double yh = static_cast<std::int16_t>(w1 & 0xFFFF) * 0.25;
    auto fixed = [&](std::uint32_t i) { return static_cast<std::int32_t>(words[i]) / 65536.0; };
    double xl = fixed(2), dxldy = fixed(3), xh = fixed(4), dxhdy = fixed(5), xm = fixed(6), dxmdy = fixed(7);
    double y0 = std::floor(yh);
    auto major = [&](double y) { return xh + dxhdy * (y - y0); };
    const RawPolygon polygon = rawPolygon(
        yh, ym, yl, major, [&](double y) { return xm + dxmdy * (y - y0); }, [&](double y) { return xl + dxldy * (y - ym); });
    if (polygon.count < 3) {
        return length;
    }

    // Every attribute is its start value, plus its edge step per line below y0 along the major
    // edge, plus its x step per pixel away from the major edge.
    RawVertexAttributes v[RawPolygon::MaxVertices];
    for (std::uint32_t i = 0; i < polygon.count; i++) {
        v[i].d = polygon.y[i] - y0;
        v[i].dx = polygon.x[i] - major(polygon.y[i]);
    }
    std::uint32_t next = 8;
    if (shade) {
        const std::uint32_t* s = words + next;
        std::int32_t starts[4] = {joinHigh(s[0], s[4]), joinLow(s[0], s[4]), joinHigh(s[1], s[5]), joinLow(s[1], s[5])};
        std::int32_t dxs[4] = {joinHigh(s[2], s[6]), joinLow(s[2], s[6]), joinHigh(s[3], s[7]), joinLow(s[3], s[7])};
        std::int32_t des[4] = {joinHigh(s[8], s[12]), joinLow(s[8], s[12]), joinHigh(s[9], s[13]), joinLow(s[9], s[13])};
        for (int c = 0; c < 4; c++) {
            Attribute channel{starts[c] / 65536.0, dxs[c] / 65536.0, des[c] / 65536.0};
            for (std::uint32_t i = 0; i < polygon.count; i++) {
                v[i].color[c] = static_cast<float>(channel.at(v[i]) / 255.0);
            }
        }
        next += 16;
    }
    // Copy mode has no perspective correction, whatever the perspective bit says, and steps its
    // coordinates in x once per four pixels (as a copy-mode rectangle's dsdx): a pixel's step is
    // a quarter of DsDx and DtDx.
    const bool copy = (rdp->otherModeHigh & 0x300000) == 0x200000;
    const bool perspective = (rdp->otherModeHigh & 0x80000) != 0 && !copy;
    if (texture) {
        const std::uint32_t* t = words + next;
        const double xStep = copy ? 0.25 / 65536.0 : 1.0 / 65536.0;
        Attribute sA{joinHigh(t[0], t[4]) / 65536.0, joinHigh(t[2], t[6]) * xStep, joinHigh(t[8], t[12]) / 65536.0};
        Attribute tA{joinLow(t[0], t[4]) / 65536.0, joinLow(t[2], t[6]) * xStep, joinLow(t[8], t[12]) / 65536.0};
        Attribute wA{joinHigh(t[1], t[5]) / 65536.0, joinHigh(t[3], t[7]) / 65536.0, joinHigh(t[9], t[13]) / 65536.0};
        for (std::uint32_t i = 0; i < polygon.count; i++) {
            v[i].s = sA.at(v[i]);
            v[i].t = tA.at(v[i]);
            v[i].w = wA.at(v[i]);
        }
        next += 16;
    }
    if (depth) {
        const std::uint32_t* z = words + next;
        constexpr double scale = 1.0 / 2147483648.0;
        Attribute zA{static_cast<std::int32_t>(z[0]) * scale, static_cast<std::int32_t>(z[1]) * scale,
                     static_cast<std::int32_t>(z[2]) * scale};
        for (std::uint32_t i = 0; i < polygon.count; i++) {
            v[i].z = zA.at(v[i]);
        }
    }
    float positions[RawPolygon::MaxVertices * 4] = {};
    float coords[RawPolygon::MaxVertices * 2] = {};
    float colors[RawPolygon::MaxVertices * 4] = {};
    for (std::uint32_t i = 0; i < polygon.count; i++) {
        double w = 1.0;
        double s = 0.0, t = 0.0;
        if (texture) {
            // A W of 0 has no perspective divide: the vertex keeps w = 1.
            if (perspective && v[i].w != 0.0) {
                w = 65536000.0 / v[i].w;
                s = v[i].s / v[i].w * 1024.0;
                t = v[i].t / v[i].w * 1024.0;
            } else {
                s = v[i].s * 1024.0 / 16384.0;
                t = v[i].t * 1024.0 / 16384.0;
            }
        }
        positions[i * 4 + 0] = static_cast<float>(polygon.x[i]);
        positions[i * 4 + 1] = static_cast<float>(polygon.y[i]);
        positions[i * 4 + 2] = static_cast<float>(v[i].z);
        positions[i * 4 + 3] = static_cast<float>(w);
        coords[i * 2 + 0] = static_cast<float>(s);
        coords[i * 2 + 1] = static_cast<float>(t);
        std::copy_n(v[i].color, 4, colors + i * 4);
    }
    // A fan from the top of the major edge.
    float triPositions[RawPolygon::MaxTriangles * 12];
    float triCoords[RawPolygon::MaxTriangles * 6];
    float triColors[RawPolygon::MaxTriangles * 12];
    std::uint32_t count = 0;
    for (std::uint32_t i = 1; i + 1 < polygon.count; i++) {
        const double area = (polygon.x[i] - polygon.x[0]) * (polygon.y[i + 1] - polygon.y[0]) -
                            (polygon.x[i + 1] - polygon.x[0]) * (polygon.y[i] - polygon.y[0]);
        if (area == 0.0) {
            continue;
        }
        const std::uint32_t corners[3] = {0, i, i + 1};
        for (std::uint32_t k = 0; k < 3; k++) {
            std::copy_n(positions + corners[k] * 4, 4, triPositions + count * 12 + k * 4);
            std::copy_n(coords + corners[k] * 2, 2, triCoords + count * 6 + k * 2);
            std::copy_n(colors + corners[k] * 4, 4, triColors + count * 12 + k * 4);
        }
        count++;
    }
    if (count != 0) {
        rdp->drawRawTriangles(count, triPositions, triCoords, triColors, tile, level);
    }
    return length;
}

} // namespace Vosk
