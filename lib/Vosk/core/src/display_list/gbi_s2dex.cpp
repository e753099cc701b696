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
    case 0x30:
        rdp.loadTLUT(7, 0, 0, lrs, 0);
        break;
    case 0x34:
        rdp.loadTile(7, 0, 0, lrs, low);
        break;
    case 0x33:
        rdp.loadBlock(7, 0, 0, lrs, low);
        break;
    default:
        break;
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
    std::uint16_t line = size == 3 ? static_cast<std::uint16_t>(b.imageWidth >> 4)
                                   : static_cast<std::uint16_t>(b.imageWidth >> (size + 2));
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
        bool serve = rdp.hashTileRDRAM(7, 0, 0, lrs, lrt, size, b.format, static_cast<std::uint16_t>(b.loadMode), static_cast<std::uint16_t>(palette), hash) ||
                     rdp.checkBackgroundRegion(7, 0, 0, lrs, lrt);
        state->beginTextureHashRegion(hash);
        if (serve) {
            rdp.setTileHash(0, hash);
            rdp.setTileSize(0, 0, 0, lrs, lrt);
            rdp.loadTile(7, 0, 0, lrs, lrt);
            rdp.texRect(b.frameLeft, b.frameTop, frameRight, b.frameTop + b.frameHeight - 4, 0, 0, 0, 0x1000, 0x400,
                        false);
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
                rdp.texRect(b.frameLeft, b.frameTop + t0, frameRight, b.frameTop + t0 + rows - 4, 0, 0, 0, 0x1000, 0x400,
                            false);
            }
        }
    }
    state->endTextureHashRegion();
}

void backgroundOneCycle(State* state, Cursor c) {
    Background b;
    if (!readBackground(state, c->w1, b)) {
        return;
    }
    RSP& rsp = *state->rsp;
    RDP& rdp = *state->rdp;
    const std::int64_t size = b.size & 3;
    const std::int64_t sw = b.scaleW == 0 ? 1 : b.scaleW;
    const std::int64_t sh = b.scaleH == 0 ? 1 : b.scaleH;
    const std::int64_t frameW = b.frameWidth, frameH = b.frameHeight;
    const std::int64_t imageW = b.imageWidth, imageH = b.imageHeight;
    std::int64_t excessW = std::max<std::int64_t>(0, frameW - ((((imageW << 10) / sw) - 1) & ~3));
    std::int64_t excessH = std::max<std::int64_t>(0, frameH - ((((imageH << 10) / sh) - 1) & ~3));
    std::int64_t effW = frameW - excessW, effH = frameH - excessH;
    bool flip = (b.flip & 1) != 0;
    std::int64_t fx = b.frameLeft + (flip ? excessW : 0);
    const FixedPointRect& sc = rdp.scissor();
    std::int64_t clipL = std::max<std::int64_t>(0, sc.ulx - fx);
    std::int64_t clipT = std::max<std::int64_t>(0, sc.uly - b.frameTop);
    std::int64_t clipR = std::max<std::int64_t>(0, fx + effW - sc.lrx);
    std::int64_t clipB = std::max<std::int64_t>(0, b.frameTop + effH - sc.lry);
    std::int64_t drawW = effW - clipL - clipR, drawH = effH - clipT - clipB;
    if (drawW <= 0 || drawH <= 0) {
        return;
    }
    const std::int64_t W8 = imageW * 8, H8 = imageH * 8;
    std::int64_t filter = static_cast<std::int64_t>((rdp.otherModeHigh >> 12) & 3);
    std::int64_t adj =
        ((rsp.objRenderMode & 8) != 0 && (!state->config.enhancementConfig.s2dexFixBilerpMismatch || filter == 2)) ? 1 : 0;
    std::int64_t clipX = flip ? clipR : clipL;
    std::int64_t tx = b.imageLeft + ((clipX * sw) >> 7);
    std::int64_t ty = b.imageTop + ((clipT * sh) >> 7);
    std::int64_t yorig = b.imageYorig;
    if (W8 <= 0 || H8 <= 0) {
        return; // an empty image has nothing to sample (and would never leave the loops below)
    }
    while (tx >= W8) {
        tx -= W8;
        ty += 32;
        yorig += 32;
    }
    while (ty >= H8) {
        ty -= H8;
        yorig -= H8;
    }
    std::int64_t drawX = fx + clipL, drawR = drawX + drawW, drawY = b.frameTop + clipT;
    std::int64_t scaledW = (drawW * sw) >> 7;
    std::int64_t wrap = ((((((drawW * sw) << 9) & static_cast<std::int64_t>(0xFFFF0000u)) + (adj << 21)) >> 16) + tx) >= W8
                            ? 1
                            : 0;
    std::int64_t texels = 0x200 >> size;
    std::uint8_t tsz = size == 3 ? 3 : 2;
    std::int64_t tmemSize, span;
    if (size == 3) {
        tmemSize = 0x1E0;
        span = 0x2800;
    } else {
        tmemSize = b.format == 2 ? 256 : 512;
        span = std::min<std::int64_t>(32 * adj + ((frameW * sw) >> 7), W8);
    }
    std::int64_t lineWords = (span + texels - 1) / texels + 1;
    std::int64_t sliceLines = tmemSize / lineWords - adj;
    if (sliceLines <= 0) {
        return; // a row wider than TMEM cannot be sliced
    }
    std::int64_t step = (sliceLines << 20) / sh;
    if (step <= 0) {
        return;
    }
    std::int64_t off = static_cast<std::int64_t>(std::floor(static_cast<double>((ty - yorig) * 32) / sh)) << 10;
    std::int64_t n = static_cast<std::int64_t>(std::floor(static_cast<double>(off) / step));
    std::int64_t rem = off - ((n * step) & ~0x3FF);
    std::int64_t f = (rem >> 10) * sh;
    std::int64_t tfrac = (f >> 5) & 0x1F;
    std::int64_t skip = f >> 10;
    std::int64_t imageRows = H8 >> 5;
    std::int64_t row = (static_cast<std::int64_t>(static_cast<std::uint32_t>(yorig) >> 5)) + n * sliceLines + skip;
    std::int64_t rowsInImage = imageH / 4;
    if (rowsInImage > 0) {
        if (row < 0) row += rowsInImage;
        if (row >= rowsInImage) row -= rowsInImage;
    }
    std::uint32_t base = rsp.fromSegmentedUnaligned(b.image);
    std::int64_t stride = (W8 / texels) * 8;
    std::int64_t xOff = (tx / texels) * 8;
    std::uint32_t start = base + static_cast<std::uint32_t>(xOff);
    std::uint32_t load = static_cast<std::uint32_t>(row * stride) + start;
    std::int64_t s0 = tx & (texels - 1);
    if (flip) {
        s0 = -(scaledW + s0);
    }
    std::uint8_t palette = static_cast<std::uint8_t>(b.palette & 0xFF);
    auto lw = static_cast<std::uint16_t>(lineWords);
    rdp.setTile(7, 0, tsz, lw, 0, 0, 0, 0, 0, 0, 0, 0);
    rdp.setTile(0, b.format, static_cast<std::uint8_t>(size), lw, 0, palette, 1, 1, 15, 15, 0, 0);
    auto imageWords = static_cast<std::uint16_t>(stride / 2);
    std::uint64_t hash = 0;
    if (state->config.enhancementConfig.s2dexFramebufferFastPath) {
        auto lrs = u16(imageW + s0), lrt = u16(imageH + tfrac);
        rdp.setTextureImage(0, tsz, imageWords, load);
        rdp.setTileSize(0, u16(s0), u16(tfrac), lrs, lrt);
        bool serve = rdp.hashTileRDRAM(7, u16(s0), u16(tfrac), lrs, lrt, static_cast<std::uint32_t>(size), b.format,
                                       static_cast<std::uint16_t>(b.loadMode), static_cast<std::uint16_t>(palette), hash) ||
                     rdp.checkBackgroundRegion(7, u16(s0), u16(tfrac), lrs, lrt);
        state->beginTextureHashRegion(hash);
        if (serve) {
            rdp.setTileHash(0, hash);
            rdp.loadTile(7, u16(s0), u16(tfrac), lrs, lrt);
            rdp.texRect(i32(drawX), i32(drawY & 0xFFFC), i32(drawR), i32((drawY & 0xFFFC) + drawH), 0, s16(s0), s16(tfrac), s16(sw), s16(sh),
                        false);
            rdp.clearTileHash(0);
            state->endTextureHashRegion();
            return;
        }
    }

    const std::uint32_t hi = base & 0xFF000000u;
    std::int64_t remaining = imageRows - row;
    auto lrtOf = [&](std::int64_t k) { return u16(size == 3 ? 0 : 4 * k - 1); };
    const auto lrsT = u16(lineWords * 16 - 16);
    auto stripLoader = [&](std::int64_t lines) {
        if (remaining - wrap >= lines + adj) {
            rdp.setTextureImage(0, tsz, imageWords, load);
            rdp.loadTile(7, 0, 0, lrsT, lrtOf(lines + adj));
            load += static_cast<std::uint32_t>(lines * stride);
            remaining -= lines;
            return;
        }
        std::int64_t after = lines + adj - remaining;
        if (after > 0) {
            std::uint32_t src = base + static_cast<std::uint32_t>(xOff);
            std::int64_t tm = remaining;
            if (remaining & 1) {
                src = ((src - static_cast<std::uint32_t>(stride)) & 0xFFFFFFu) | hi;
                tm = remaining - 1;
                after += 1;
            }
            rdp.setTile(7, 0, tsz, lw, u16(tm * lineWords), 0, 0, 0, 0, 0, 0, 0);
            rdp.setTextureImage(0, tsz, imageWords, src);
            rdp.loadTile(7, 0, 0, lrsT, lrtOf(after));
        }
        if (wrap) {
            std::int64_t d = remaining - 1;
            std::uint32_t p = load + static_cast<std::uint32_t>(d * stride);
            std::uint32_t rowStart = base;
            std::int64_t tr = d;
            if (d & 1) {
                p -= static_cast<std::uint32_t>(stride);
                rowStart = ((base - static_cast<std::uint32_t>(stride)) & 0xFFFFFFu) | hi;
                tr = d - 1;
            }
            std::int64_t e = (stride - xOff) >> 3;
            auto lr = u16(size == 3 ? 0 : ((d & 1) ? 7 : 3));
            rdp.setTile(7, 0, tsz, lw, u16(tr * lineWords + e), 0, 0, 0, 0, 0, 0, 0);
            rdp.setTextureImage(0, tsz, imageWords, rowStart);
            rdp.loadTile(7, 0, 0, u16((lineWords - e) * 16 - 16), lr);
            rdp.setTile(7, 0, tsz, lw, u16(tr * lineWords), 0, 0, 0, 0, 0, 0, 0);
            rdp.setTextureImage(0, tsz, imageWords, p);
            rdp.loadTile(7, 0, 0, u16(e * 16 - 16), lr);
        }
        rdp.setTile(7, 0, tsz, lw, 0, 0, 0, 0, 0, 0, 0, 0);
        if (remaining - wrap > 0) {
            rdp.setTextureImage(0, tsz, imageWords, load);
            rdp.loadTile(7, 0, 0, lrsT, lrtOf(remaining - wrap));
        }
        std::int64_t before = remaining;
        remaining -= lines;
        if (remaining > 0) {
            load += static_cast<std::uint32_t>(lines * stride);
        } else {
            std::int64_t over = lines - before;
            remaining = imageRows - over;
            load = base + static_cast<std::uint32_t>(xOff) + static_cast<std::uint32_t>(over * stride);
        }
    };

    std::int64_t rows = drawH >> 2;
    rdp.setTileSize(0, 0, 0, 0, 0);
    if (rows > 0) {
        std::int64_t y = drawY >> 2;
        std::int64_t acc = ((n * step) & 0x3FF) + step - rem;
        std::int64_t lines = sliceLines - skip;
        bool first = true;
        // Each slice either adds screen rows or skips image rows; bounded by the image and
        // screen sizes so that hostile records cannot spin.
        for (std::int64_t guard = 0; guard < 65536; guard++) {
            std::int64_t k = acc >> 10;
            if (k <= 0) {
                remaining -= lines;
                if (remaining > 0) {
                    load += static_cast<std::uint32_t>(lines * stride);
                } else {
                    load = start - static_cast<std::uint32_t>(remaining * stride);
                    remaining += imageRows;
                }
            } else {
                std::int64_t left = rows - k;
                if (left < 0) {
                    lines = std::min<std::int64_t>(sliceLines, ((left * sh) >> 10) + lines + 1);
                    k = rows;
                }
                acc &= 0x3FF;
                stripLoader(lines);
                rdp.texRect(i32(drawX), i32(y * 4), i32(drawR), i32((y + k) * 4), 0, s16(s0), s16(first ? tfrac : 0), s16(sw), s16(sh),
                            false);
                y += k;
                rows = left;
                if (left <= 0) {
                    break;
                }
            }
            first = false;
            acc += step;
            lines = sliceLines;
        }
    }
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
