// Raw RDP triangles: the rasteriser's edge-walker coefficients turned back into three
// screen-space vertices with colour, depth, texture coordinates and w.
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

struct Attribute {
    double start = 0, dx = 0, de = 0;
    void at(const double d[3], double dx2, double out[3]) const {
        out[0] = start + de * d[0];
        out[1] = start + de * d[1];
        out[2] = start + de * d[2] + dx * dx2;
    }
};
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
    double xl = fixed(2), xh = fixed(4), dxhdy = fixed(5);
    double y0 = std::floor(yh);
    auto major = [&](double y) { return xh + dxhdy * (y - y0); };
    double xs[3] = {major(yh), major(yl), xl};
    double ys[3] = {yh, yl, ym};
    double d[3] = {yh - y0, yl - y0, ym - y0};
    double dx2 = xl - major(ym);

    float positions[12] = {};
    float coords[6] = {};
    float colors[12] = {};
    std::uint32_t next = 8;
    if (shade) {
        const std::uint32_t* s = words + next;
        Attribute channel[4];
        std::int32_t starts[4] = {joinHigh(s[0], s[4]), joinLow(s[0], s[4]), joinHigh(s[1], s[5]), joinLow(s[1], s[5])};
        std::int32_t dxs[4] = {joinHigh(s[2], s[6]), joinLow(s[2], s[6]), joinHigh(s[3], s[7]), joinLow(s[3], s[7])};
        std::int32_t des[4] = {joinHigh(s[8], s[12]), joinLow(s[8], s[12]), joinHigh(s[9], s[13]), joinLow(s[9], s[13])};
        for (int c = 0; c < 4; c++) {
            channel[c] = {starts[c] / 65536.0, dxs[c] / 65536.0, des[c] / 65536.0};
            double v[3];
            channel[c].at(d, dx2, v);
            for (int i = 0; i < 3; i++) {
                colors[i * 4 + c] = static_cast<float>(v[i] / 255.0);
            }
        }
        next += 16;
    }
    double sv[3] = {0, 0, 0}, tv[3] = {0, 0, 0}, wv[3] = {0, 0, 0};
    if (texture) {
        const std::uint32_t* t = words + next;
        Attribute sA{joinHigh(t[0], t[4]) / 65536.0, joinHigh(t[2], t[6]) / 65536.0, joinHigh(t[8], t[12]) / 65536.0};
        Attribute tA{joinLow(t[0], t[4]) / 65536.0, joinLow(t[2], t[6]) / 65536.0, joinLow(t[8], t[12]) / 65536.0};
        Attribute wA{joinHigh(t[1], t[5]) / 65536.0, joinHigh(t[3], t[7]) / 65536.0, joinHigh(t[9], t[13]) / 65536.0};
        sA.at(d, dx2, sv);
        tA.at(d, dx2, tv);
        wA.at(d, dx2, wv);
        next += 16;
    }
    double zv[3] = {0, 0, 0};
    if (depth) {
        const std::uint32_t* z = words + next;
        constexpr double scale = 1.0 / 2147483648.0;
        Attribute zA{static_cast<std::int32_t>(z[0]) * scale, static_cast<std::int32_t>(z[1]) * scale,
                     static_cast<std::int32_t>(z[2]) * scale};
        zA.at(d, dx2, zv);
    }
    bool perspective = (rdp->otherModeHigh & 0x80000) != 0;
    for (int i = 0; i < 3; i++) {
        double w = 1.0;
        double s = 0.0, t = 0.0;
        if (texture) {
            // A W of 0 has no perspective divide: the vertex keeps w = 1.
            if (perspective && wv[i] != 0.0) {
                w = 65536000.0 / wv[i];
                s = sv[i] / wv[i] * 1024.0;
                t = tv[i] / wv[i] * 1024.0;
            } else {
                s = sv[i] * 1024.0 / 16384.0;
                t = tv[i] * 1024.0 / 16384.0;
            }
        }
        positions[i * 4 + 0] = static_cast<float>(xs[i]);
        positions[i * 4 + 1] = static_cast<float>(ys[i]);
        positions[i * 4 + 2] = static_cast<float>(zv[i]);
        positions[i * 4 + 3] = static_cast<float>(w);
        coords[i * 2 + 0] = static_cast<float>(s);
        coords[i * 2 + 1] = static_cast<float>(t);
    }
    rdp->drawRawTriangles(1, positions, coords, colors, tile, level);
    return length;
}

} // namespace Vosk
