// Command tables of the sprite microcodes (S2DEX, S2DEX2): object texture loads and 2D
// backgrounds, turned into the RDP operations the console's microcode would issue.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "gbi_handlers.h"

namespace Vosk {

namespace {
using namespace handlers;

// Object texture record read from the RSP's object buffer (host word order, console offsets).
struct ObjTexture {
    std::uint32_t type, image;
    std::uint16_t tmem, size, line, statusId;
    std::uint32_t flag, mask;
};

ObjTexture readObjTexture(const std::array<std::uint8_t, 256>& buf) {
    auto u32 = [&](std::uint32_t off) {
        std::uint32_t v;
        std::memcpy(&v, buf.data() + off, 4);
        return v;
    };
    auto u16 = [&](std::uint32_t off) {
        std::uint16_t v;
        std::memcpy(&v, buf.data() + (off ^ 2), 2);
        return v;
    };
    return {u32(0), u32(4), u16(8), u16(10), u16(12), u16(14), u32(16), u32(20)};
}

void objTextureLoad(State* state, Cursor c) {
    RSP& rsp = *state->rsp;
    RDP& rdp = *state->rdp;
    std::uint32_t bytes = (c->w0 + 1) & 0xFF;
    const std::uint8_t* src = state->fromRDRAM(rsp.fromSegmented(c->w1), bytes);
    if (src != nullptr && bytes > 0) {
        std::memcpy(rsp.objBuffer.data(), src, bytes);
    }
    ObjTexture o = readObjTexture(rsp.objBuffer);
    std::uint32_t statusIndex = (o.statusId >> 2) & 0x3F;
    // Four status words exist (ids 0, 4, 8, 12); a larger id loads without status tracking.
    if (statusIndex < rsp.objStatus.size()) {
        std::uint32_t& s = rsp.objStatus[statusIndex];
        if ((s & o.mask) == o.flag) {
            return;
        }
        s = (o.flag & o.mask) | (s & ~o.mask);
    }
    std::uint32_t sizePlusOne = static_cast<std::uint32_t>(o.size) + 1;
    rdp.setTextureImage(0, 2, static_cast<std::uint16_t>(sizePlusOne), rsp.fromSegmentedUnaligned(o.image));
    auto maskByte = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>((o.type >> 16) & 0xFF)));
    std::uint32_t t = ((o.type << 8) & 0xFF0000) | ((maskByte & sizePlusOne) << 7) | o.tmem;
    std::uint32_t tmem = ((((o.type >> 16) & 0xFF) & sizePlusOne) << 7 | o.tmem) & 0x1FF;
    rdp.setTile(7, static_cast<std::uint8_t>((t >> 21) & 7), static_cast<std::uint8_t>((t >> 19) & 3),
                static_cast<std::uint16_t>((t >> 9) & 0x1FF), static_cast<std::uint16_t>(tmem), 0, 0, 0, 0, 0, 0, 0);
    auto lrs = static_cast<std::uint16_t>(((static_cast<std::uint32_t>(o.size) << 2) & 0xFFC) | (o.line >> 12));
    auto low = static_cast<std::uint16_t>(o.line & 0xFFF);
    switch (o.type & 0x3F) {
    case 0x30: rdp.loadTLUT(7, 0, 0, lrs, 0); break;
    case 0x34: rdp.loadTile(7, 0, 0, lrs, low); break;
    case 0x33: rdp.loadBlock(7, 0, 0, lrs, low); break;
    default: break;
    }
}

// Background record (console offsets).
struct Background {
    std::uint16_t imageLeft, imageWidth;
    std::int16_t frameLeft;
    std::uint16_t frameWidth, imageTop, imageHeight;
    std::int16_t frameTop;
    std::uint16_t frameHeight;
    std::uint32_t image;
    std::uint16_t loadMode;
    std::uint8_t format, size;
    std::uint16_t palette, flip, scaleW, scaleH;
    std::int32_t imageYorig;
};

bool readBackground(State* state, std::uint32_t segmented, Background& b) {
    std::uint32_t p = state->rsp->fromSegmented(segmented);
    if (!state->rangeValid(p, 40)) {
        return false;
    }
    auto u16 = [&](std::uint32_t off) { return state->readU16(p + off); };
    b.imageLeft = u16(0);
    b.imageWidth = u16(2);
    b.frameLeft = static_cast<std::int16_t>(u16(4));
    b.frameWidth = u16(6);
    b.imageTop = u16(8);
    b.imageHeight = u16(10);
    b.frameTop = static_cast<std::int16_t>(u16(12));
    b.frameHeight = u16(14);
    b.image = state->readU32(p + 16);
    b.loadMode = u16(20);
    b.format = state->readU8(p + 22);
    b.size = state->readU8(p + 23);
    b.palette = u16(24);
    b.flip = u16(26);
    b.scaleW = u16(28);
    b.scaleH = u16(30);
    b.imageYorig = static_cast<std::int32_t>(state->readU32(p + 32));
    return true;
}

// The background arithmetic runs in 64 bits so that hostile records cannot overflow it;
// results are cut to the widths of the RDP fields.
std::int16_t s16(std::int64_t v) { return static_cast<std::int16_t>(v); }
std::uint16_t u16(std::int64_t v) { return static_cast<std::uint16_t>(v); }
std::int32_t i32(std::int64_t v) { return static_cast<std::int32_t>(v); }

void backgroundCopy(State* state, Cursor c) {
    Background b;
    if (!readBackground(state, c->w1, b)) {
        return;
    }
    RSP& rsp = *state->rsp;
    RDP& rdp = *state->rdp;
    std::uint8_t size = b.size & 3;
    // The tile line the console's microcode programs for a copied background. For 4- and 8-bit
    // images it is wider than the texels need; it is kept as is, because the line is part of
    // the texture's hash and texture packs are keyed by those hashes.
    std::uint16_t line =
        size == 3 ? static_cast<std::uint16_t>(b.imageWidth >> 4) : static_cast<std::uint16_t>(b.imageWidth >> (size + 2));
    std::uint8_t palette = static_cast<std::uint8_t>(b.palette & 0xFF);
    rdp.setTextureImage(b.format, size, static_cast<std::uint16_t>(b.imageWidth >> 2), rsp.fromSegmentedUnaligned(b.image));
    for (std::uint8_t tile : {std::uint8_t(7), std::uint8_t(0)}) {
        rdp.setTile(tile, b.format, size, line, 0, palette, 0, 0, 0, 0, 0, 0);
    }
    std::int32_t iw = b.imageWidth, ih = b.imageHeight;
    std::int32_t frameRight = b.frameLeft + b.frameWidth - 4;
    if (state->config.enhancementConfig.s2dexFramebufferFastPath) {
        auto lrs = u16(iw - 4), lrt = u16(ih - 4);
        std::uint64_t hash = 0;
        bool serve = rdp.hashTileRDRAM(7, 0, 0, lrs, lrt, size, b.format, static_cast<std::uint16_t>(b.loadMode),
                                       static_cast<std::uint16_t>(palette), hash) ||
                     rdp.checkBackgroundRegion(7, 0, 0, lrs, lrt);
        state->beginTextureHashRegion(hash);
        if (serve) {
            rdp.setTileHash(0, hash);
            rdp.setTileSize(0, 0, 0, lrs, lrt);
            rdp.loadTile(7, 0, 0, lrs, lrt);
            rdp.texRect(b.frameLeft, b.frameTop, frameRight, b.frameTop + b.frameHeight - 4, 0, 0, 0, 0x1000, 0x400, false);
            rdp.clearTileHash(0);
            state->endTextureHashRegion();
            return;
        }
    }
    std::int32_t rows = b.scaleH; // rows per TMEM load in this form
    if (b.format == 2) {
        rows /= 2;
    }
    if (rows > 0) {
        std::int32_t count = ih / rows;
        rdp.setTileSize(0, 0, 0, u16(iw - 4), u16(rows - 4));
        if (ih >= rows) {
            for (std::int32_t i = 0; i < count; i++) {
                std::int32_t t0 = rows * i;
                rdp.loadTile(7, 0, u16(t0), u16(iw - 4), u16(t0 + rows - 4));
                rdp.texRect(b.frameLeft, b.frameTop + t0, frameRight, b.frameTop + t0 + rows - 4, 0, 0, 0, 0x1000, 0x400, false);
            }
        }
    }
    state->endTextureHashRegion();
}

// Scaled backgrounds -------------------------------------------------------------------------
// The microcode draws a scaled (one-cycle) background in horizontal slices: each slice's image
// lines are loaded into TMEM and drawn as one texture rectangle. Its fixed-point arithmetic is
// kept as it is: texture packs are keyed by the hashes of the loads it produces.

// The plan of a scaled background: the part of the frame that is drawn and how the image is cut
// into slices that fit TMEM.
struct ScaledBackground {
    // Scale in 5.10 (a scale of 0 counts as 1).
    std::int64_t sw = 1, sh = 1;
    // 1 when bilinear filtering of the object render mode needs one more line per slice and 32
    // more texels per line.
    std::int64_t adj = 0;

    // The drawn area, in 10.2 screen units: the frame cut to the scaled image and to the scissor.
    bool flip = false;
    std::int64_t clipX = 0; // cut from the image's first column (its last one when flipped)
    std::int64_t clipT = 0; // cut from the image's top
    std::int64_t drawX = 0, drawY = 0, drawW = 0, drawH = 0;

    // The slices.
    std::int64_t size = 0;             // texel size of the image
    std::uint8_t tsz = 0;              // texel size of the loads
    std::int64_t texels = 0;           // 0x200 >> size
    std::int64_t lineWords = 0;        // TMEM words per loaded line
    std::int64_t sliceLines = 0;       // image lines per slice
    std::int64_t step = 0;             // screen rows per slice, 10 fractional bits
    std::int64_t n = 0, rem = 0;       // slices above the drawn area, and what of the next one lies above it
    std::int64_t tfrac = 0, skip = 0;  // t fraction of the first slice, and image lines it skips
    std::int64_t imageRows = 0;        // image lines
    std::int64_t row = 0;              // image line of the first load
    std::int64_t wrap = 0;             // 1 when the drawn lines run past the image's right edge
    std::int64_t s0 = 0;               // s of every rectangle
    std::uint32_t base = 0;            // the image's RDRAM address
    std::int64_t stride = 0, xOff = 0; // bytes per image line; bytes from a line's start to the first loaded texel
    std::uint16_t imageWords = 0;      // the image width the loads use
    std::uint32_t start = 0;           // RDRAM address of the first loaded texel of the image's first line
    std::uint32_t firstLoad = 0;       // RDRAM address of the first load

    std::int64_t drawR() const { return drawX + drawW; }
};

// The drawn area of the frame; false when nothing is drawn.
bool placeBackground(const Background& b, const FixedPointRect& sc, ScaledBackground& g) {
    const std::int64_t frameW = b.frameWidth, frameH = b.frameHeight;
    const std::int64_t imageW = b.imageWidth, imageH = b.imageHeight;
    std::int64_t excessW = std::max<std::int64_t>(0, frameW - ((((imageW << 10) / g.sw) - 1) & ~3));
    std::int64_t excessH = std::max<std::int64_t>(0, frameH - ((((imageH << 10) / g.sh) - 1) & ~3));
    std::int64_t effW = frameW - excessW, effH = frameH - excessH;
    g.flip = (b.flip & 1) != 0;
    std::int64_t fx = b.frameLeft + (g.flip ? excessW : 0);
    std::int64_t clipL = std::max<std::int64_t>(0, sc.ulx - fx);
    std::int64_t clipT = std::max<std::int64_t>(0, sc.uly - b.frameTop);
    std::int64_t clipR = std::max<std::int64_t>(0, fx + effW - sc.lrx);
    std::int64_t clipB = std::max<std::int64_t>(0, b.frameTop + effH - sc.lry);
    g.drawW = effW - clipL - clipR;
    g.drawH = effH - clipT - clipB;
    g.clipX = g.flip ? clipR : clipL;
    g.clipT = clipT;
    g.drawX = fx + clipL;
    g.drawY = b.frameTop + clipT;
    return g.drawW > 0 && g.drawH > 0;
}

// Cuts the image into slices and finds where the drawn area starts in it; false when the image
// cannot be sliced.
bool sliceBackground(const Background& b, const RSP& rsp, ScaledBackground& g) {
    const std::int64_t imageW = b.imageWidth, imageH = b.imageHeight;
    const std::int64_t W8 = imageW * 8, H8 = imageH * 8;
    if (W8 <= 0 || H8 <= 0) {
        return false; // an empty image has nothing to sample (and would never leave the loops below)
    }
    // The first texel drawn, with the image repeating in both directions.
    std::int64_t tx = b.imageLeft + ((g.clipX * g.sw) >> 7);
    std::int64_t ty = b.imageTop + ((g.clipT * g.sh) >> 7);
    std::int64_t yorig = b.imageYorig;
    while (tx >= W8) {
        tx -= W8;
        ty += 32;
        yorig += 32;
    }
    while (ty >= H8) {
        ty -= H8;
        yorig -= H8;
    }
    std::int64_t scaledW = (g.drawW * g.sw) >> 7;
    g.wrap = ((((((g.drawW * g.sw) << 9) & static_cast<std::int64_t>(0xFFFF0000u)) + (g.adj << 21)) >> 16) + tx) >= W8 ? 1 : 0;

    g.size = b.size & 3;
    g.texels = 0x200 >> g.size;
    g.tsz = g.size == 3 ? 3 : 2;
    std::int64_t tmemSize, span;
    if (g.size == 3) {
        tmemSize = 0x1E0;
        span = 0x2800;
    } else {
        tmemSize = b.format == 2 ? 256 : 512;
        span = std::min<std::int64_t>(32 * g.adj + ((static_cast<std::int64_t>(b.frameWidth) * g.sw) >> 7), W8);
    }
    g.lineWords = (span + g.texels - 1) / g.texels + 1;
    g.sliceLines = tmemSize / g.lineWords - g.adj;
    if (g.sliceLines <= 0) {
        return false; // a row wider than TMEM cannot be sliced
    }
    g.step = (g.sliceLines << 20) / g.sh;
    if (g.step <= 0) {
        return false;
    }

    // The slice the drawn area starts in.
    g.imageRows = H8 >> 5;
    std::int64_t off = static_cast<std::int64_t>(std::floor(static_cast<double>((ty - yorig) * 32) / g.sh)) << 10;
    g.n = static_cast<std::int64_t>(std::floor(static_cast<double>(off) / g.step));
    g.rem = off - ((g.n * g.step) & ~0x3FF);
    std::int64_t f = (g.rem >> 10) * g.sh;
    g.tfrac = (f >> 5) & 0x1F;
    g.skip = f >> 10;
    g.row = (static_cast<std::int64_t>(static_cast<std::uint32_t>(yorig) >> 5)) + g.n * g.sliceLines + g.skip;
    std::int64_t rowsInImage = imageH / 4;
    if (rowsInImage > 0) {
        if (g.row < 0) g.row += rowsInImage;
        if (g.row >= rowsInImage) g.row -= rowsInImage;
    }

    g.base = rsp.fromSegmentedUnaligned(b.image);
    g.stride = (W8 / g.texels) * 8;
    g.xOff = (tx / g.texels) * 8;
    g.start = g.base + static_cast<std::uint32_t>(g.xOff);
    g.firstLoad = static_cast<std::uint32_t>(g.row * g.stride) + g.start;
    g.imageWords = static_cast<std::uint16_t>(g.stride / 2);
    g.s0 = tx & (g.texels - 1);
    if (g.flip) {
        g.s0 = -(scaledW + g.s0);
    }
    return true;
}

// The framebuffer fast path: a background whose whole image has a replacement texture, or
// lies in a framebuffer, is drawn as one rectangle; true when it was. Opens the texture hash
// region either way.
bool drawWholeBackground(State* state, const Background& b, const ScaledBackground& g) {
    RDP& rdp = *state->rdp;
    std::uint8_t palette = static_cast<std::uint8_t>(b.palette & 0xFF);
    auto lrs = u16(static_cast<std::int64_t>(b.imageWidth) + g.s0), lrt = u16(static_cast<std::int64_t>(b.imageHeight) + g.tfrac);
    rdp.setTextureImage(0, g.tsz, g.imageWords, g.firstLoad);
    rdp.setTileSize(0, u16(g.s0), u16(g.tfrac), lrs, lrt);
    std::uint64_t hash = 0;
    bool serve = rdp.hashTileRDRAM(7, u16(g.s0), u16(g.tfrac), lrs, lrt, static_cast<std::uint32_t>(g.size), b.format,
                                   static_cast<std::uint16_t>(b.loadMode), static_cast<std::uint16_t>(palette), hash) ||
                 rdp.checkBackgroundRegion(7, u16(g.s0), u16(g.tfrac), lrs, lrt);
    state->beginTextureHashRegion(hash);
    if (!serve) {
        return false;
    }
    rdp.setTileHash(0, hash);
    rdp.loadTile(7, u16(g.s0), u16(g.tfrac), lrs, lrt);
    rdp.texRect(i32(g.drawX), i32(g.drawY & 0xFFFC), i32(g.drawR()), i32((g.drawY & 0xFFFC) + g.drawH), 0, s16(g.s0),
                s16(g.tfrac), s16(g.sw), s16(g.sh), false);
    rdp.clearTileHash(0);
    state->endTextureHashRegion();
    return true;
}

// The TMEM loads of the slices: a cursor over the image's lines that wraps at its last line. A
// slice across the last line is loaded in two parts, and the lines' part past the image's right
// edge (wrap) is loaded from the start of the lines.
class BackgroundStrips {
public:
    BackgroundStrips(RDP& rdp, const ScaledBackground& g)
        : rdp(rdp), g(g), hi(g.base & 0xFF000000u), lw(static_cast<std::uint16_t>(g.lineWords)), lrsT(u16(g.lineWords * 16 - 16)),
          remaining(g.imageRows - g.row), load(g.firstLoad) {}

    // Loads the next `lines` image lines (and adj more) for one slice.
    void loadSlice(std::int64_t lines) {
        if (remaining - g.wrap >= lines + g.adj) {
            rdp.setTextureImage(0, g.tsz, g.imageWords, load);
            rdp.loadTile(7, 0, 0, lrsT, lrtOf(lines + g.adj));
            load += static_cast<std::uint32_t>(lines * g.stride);
            remaining -= lines;
            return;
        }
        loadAcrossLastLine(lines);
    }

    // Passes over `lines` image lines: a slice that adds no screen row.
    void skipSlice(std::int64_t lines) {
        remaining -= lines;
        if (remaining > 0) {
            load += static_cast<std::uint32_t>(lines * g.stride);
        } else {
            load = g.start - static_cast<std::uint32_t>(remaining * g.stride);
            remaining += g.imageRows;
        }
    }

private:
    std::uint16_t lrtOf(std::int64_t k) const { return u16(g.size == 3 ? 0 : 4 * k - 1); }

    // A slice that reaches the image's last line (or wraps at its right edge): the lines after
    // the last one go first, from the image's first line, then the wrapped part of the last line,
    // then the lines up to the last one; the cursor goes back to the image's top.
    void loadAcrossLastLine(std::int64_t lines) {
        std::int64_t after = lines + g.adj - remaining;
        if (after > 0) {
            std::uint32_t src = g.base + static_cast<std::uint32_t>(g.xOff);
            std::int64_t tm = remaining;
            if (remaining & 1) {
                src = ((src - static_cast<std::uint32_t>(g.stride)) & 0xFFFFFFu) | hi;
                tm = remaining - 1;
                after += 1;
            }
            rdp.setTile(7, 0, g.tsz, lw, u16(tm * g.lineWords), 0, 0, 0, 0, 0, 0, 0);
            rdp.setTextureImage(0, g.tsz, g.imageWords, src);
            rdp.loadTile(7, 0, 0, lrsT, lrtOf(after));
        }
        if (g.wrap) {
            loadWrappedLine();
        }
        rdp.setTile(7, 0, g.tsz, lw, 0, 0, 0, 0, 0, 0, 0, 0);
        if (remaining - g.wrap > 0) {
            rdp.setTextureImage(0, g.tsz, g.imageWords, load);
            rdp.loadTile(7, 0, 0, lrsT, lrtOf(remaining - g.wrap));
        }
        std::int64_t before = remaining;
        remaining -= lines;
        if (remaining > 0) {
            load += static_cast<std::uint32_t>(lines * g.stride);
        } else {
            std::int64_t over = lines - before;
            remaining = g.imageRows - over;
            load = g.base + static_cast<std::uint32_t>(g.xOff) + static_cast<std::uint32_t>(over * g.stride);
        }
    }

    // The last line of the slice runs past the image's right edge: its part from the first
    // loaded texel to the edge, then its part from the line's start.
    void loadWrappedLine() {
        std::int64_t d = remaining - 1;
        std::uint32_t p = load + static_cast<std::uint32_t>(d * g.stride);
        std::uint32_t rowStart = g.base;
        std::int64_t tr = d;
        if (d & 1) {
            p -= static_cast<std::uint32_t>(g.stride);
            rowStart = ((g.base - static_cast<std::uint32_t>(g.stride)) & 0xFFFFFFu) | hi;
            tr = d - 1;
        }
        std::int64_t e = (g.stride - g.xOff) >> 3;
        auto lr = u16(g.size == 3 ? 0 : ((d & 1) ? 7 : 3));
        rdp.setTile(7, 0, g.tsz, lw, u16(tr * g.lineWords + e), 0, 0, 0, 0, 0, 0, 0);
        rdp.setTextureImage(0, g.tsz, g.imageWords, rowStart);
        rdp.loadTile(7, 0, 0, u16((g.lineWords - e) * 16 - 16), lr);
        rdp.setTile(7, 0, g.tsz, lw, u16(tr * g.lineWords), 0, 0, 0, 0, 0, 0, 0);
        rdp.setTextureImage(0, g.tsz, g.imageWords, p);
        rdp.loadTile(7, 0, 0, u16(e * 16 - 16), lr);
    }

    RDP& rdp;
    const ScaledBackground& g;
    const std::uint32_t hi;   // the segment byte of the image's address
    const std::uint16_t lw;   // lineWords as the tiles take it
    const std::uint16_t lrsT; // the loads' lrs: whole lines
    std::int64_t remaining;   // image lines from the cursor to the image's end
    std::uint32_t load;       // RDRAM address of the cursor
};

// Draws the slices top to bottom, one texture rectangle each; how many screen rows a slice
// covers follows the scale.
void drawBackgroundSlices(RDP& rdp, const ScaledBackground& g, BackgroundStrips& strips) {
    std::int64_t rows = g.drawH >> 2;
    rdp.setTileSize(0, 0, 0, 0, 0);
    if (rows <= 0) {
        return;
    }
    std::int64_t y = g.drawY >> 2;
    std::int64_t acc = ((g.n * g.step) & 0x3FF) + g.step - g.rem;
    std::int64_t lines = g.sliceLines - g.skip;
    bool first = true;
    // Each slice either adds screen rows or skips image rows; bounded by the image and
    // screen sizes so that hostile records cannot spin.
    for (std::int64_t guard = 0; guard < 65536; guard++) {
        std::int64_t k = acc >> 10;
        if (k <= 0) {
            strips.skipSlice(lines);
        } else {
            std::int64_t left = rows - k;
            if (left < 0) {
                lines = std::min<std::int64_t>(g.sliceLines, ((left * g.sh) >> 10) + lines + 1);
                k = rows;
            }
            acc &= 0x3FF;
            strips.loadSlice(lines);
            rdp.texRect(i32(g.drawX), i32(y * 4), i32(g.drawR()), i32((y + k) * 4), 0, s16(g.s0), s16(first ? g.tfrac : 0),
                        s16(g.sw), s16(g.sh), false);
            y += k;
            rows = left;
            if (left <= 0) {
                break;
            }
        }
        first = false;
        acc += g.step;
        lines = g.sliceLines;
    }
}

void backgroundOneCycle(State* state, Cursor c) {
    Background b;
    if (!readBackground(state, c->w1, b)) {
        return;
    }
    RSP& rsp = *state->rsp;
    RDP& rdp = *state->rdp;
    ScaledBackground g;
    g.sw = b.scaleW == 0 ? 1 : b.scaleW;
    g.sh = b.scaleH == 0 ? 1 : b.scaleH;
    if (!placeBackground(b, rdp.scissor(), g)) {
        return;
    }
    std::int64_t filter = static_cast<std::int64_t>((rdp.otherModeHigh >> 12) & 3);
    g.adj = ((rsp.objRenderMode & 8) != 0 && (!state->config.enhancementConfig.s2dexFixBilerpMismatch || filter == 2)) ? 1 : 0;
    if (!sliceBackground(b, rsp, g)) {
        return;
    }
    std::uint8_t palette = static_cast<std::uint8_t>(b.palette & 0xFF);
    auto lw = static_cast<std::uint16_t>(g.lineWords);
    rdp.setTile(7, 0, g.tsz, lw, 0, 0, 0, 0, 0, 0, 0, 0);
    rdp.setTile(0, b.format, static_cast<std::uint8_t>(g.size), lw, 0, palette, 1, 1, 15, 15, 0, 0);
    if (state->config.enhancementConfig.s2dexFramebufferFastPath && drawWholeBackground(state, b, g)) {
        return;
    }
    BackgroundStrips strips(rdp, g);
    drawBackgroundSlices(rdp, g, strips);
    state->endTextureHashRegion();
}

void s2dexTexRect(State* state, Cursor c) {
    if (state->commandsReadable(c, 2) && c[1].command() == 0xB4) {
        texRectDisplayList(state, c);
    }
}

void s2dex2TexRect(State* state, Cursor c) {
    if (state->commandsReadable(c, 2) && c[1].command() == 0xE1) {
        texRectDisplayList(state, c);
    }
}

void objRenderMode(State* state, Cursor c) { state->rsp->setObjRenderMode(c->w1); }

void s2dexMoveWord(State* state, Cursor c) {
    if (c->bitsW0(0, 8) != 8) {
        moveWordF3D(state, c);
    }
}

void s2dex2MoveWord(State* state, Cursor c) {
    if (c->bitsW0(16, 8) != 8) {
        moveWordF3DEX2(state, c);
    }
}

void s2dexResetForTask(State* state, Cursor) { state->rsp->setObjRenderMode(0); }

void s2dex2Reset(State* state, Cursor) {
    state->rsp->setObjRenderMode(0);
    state->rsp->objBuffer.fill(0);
    state->rsp->objStatus.fill(0);
}
} // namespace

void GBI::setupS2DEX(GBI& g) {
    fillF3DConstants(g);
    g.handlers[0x00] = GBI::noOpControl;
    g.handlers[0x01] = backgroundOneCycle;
    g.handlers[0x02] = backgroundCopy;
    g.handlers[0x06] = displayList;
    g.handlers[0xAF] = loadMicrocode;
    g.handlers[0xB1] = objRenderMode;
    g.handlers[0xB3] = halfWord2;
    g.handlers[0xB4] = halfWord1;
    g.handlers[0xB8] = endDisplayList;
    g.handlers[0xB9] = otherModeLowF3D;
    g.handlers[0xBA] = otherModeHighF3D;
    g.handlers[0xBC] = s2dexMoveWord;
    for (std::uint32_t b = 0xC1; b <= 0xC4; b++) {
        g.handlers[b] = objTextureLoad;
    }
    g.handlers[0xE4] = s2dexTexRect;
    g.handlers[0xFD] = setTextureImage;
    g.handlers[0xFE] = setDepthImage;
    g.handlers[0xFF] = setColorImage;
    g.resetForTask = s2dexResetForTask;
    g.resetForLoad = nullptr;
}

void GBI::setupS2DEX2(GBI& g) {
    fillF3DEX2Constants(g);
    for (std::uint32_t b = 0x05; b <= 0x08; b++) {
        g.handlers[b] = objTextureLoad;
    }
    g.handlers[0x09] = backgroundOneCycle;
    g.handlers[0x0A] = backgroundCopy;
    g.handlers[0x0B] = objRenderMode;
    g.handlers[0xDB] = s2dex2MoveWord;
    g.handlers[0xDD] = loadMicrocode;
    g.handlers[0xDE] = displayList;
    g.handlers[0xDF] = endDisplayList;
    g.handlers[0xE0] = GBI::noOpControl;
    g.handlers[0xE1] = halfWord1;
    g.handlers[0xF1] = halfWord2;
    g.handlers[0xE2] = otherModeLowF3DEX2;
    g.handlers[0xE3] = otherModeHighF3DEX2;
    g.handlers[0xE4] = s2dex2TexRect;
    g.handlers[0xEF] = setOtherModeF3DEX2;
    g.handlers[0xFD] = setTextureImage;
    g.handlers[0xFE] = setDepthImage;
    g.handlers[0xFF] = setColorImage;
    g.resetForTask = s2dex2Reset;
    g.resetForLoad = s2dex2Reset;
}

} // namespace Vosk
