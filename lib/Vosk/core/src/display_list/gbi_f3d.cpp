// Command tables of the F3D family and its variants, F3DEX, F3DEX2, F3DZEX2 and L3DEX2.
#include "gbi_handlers.h"

namespace Vosk {

namespace {
using namespace handlers;

// Expects plain vertex numbers, so each handler first undoes its own family's scaling.
void tri(State* state, std::uint32_t a, std::uint32_t b, std::uint32_t c) { state->rsp->drawIndexedTri(a, b, c); }

// F3D ----------------------------------------------------------------------------------------

void f3dVertex(State* state, Cursor c) { state->rsp->setVertex(c->w1, c->bitsW0(20, 4) + 1, c->bitsW0(16, 4)); }

// F3D stores vertex numbers multiplied by 10, so bytes 30, 40 and 50 draw vertices 3, 4 and 5.
void f3dTriangle(State* state, Cursor c) { tri(state, c->bitsW1(16, 8) / 10, c->bitsW1(8, 8) / 10, c->bitsW1(0, 8) / 10); }

// Splits the quad along the diagonal from a to d3. Both triangles start at a and run the same way
// round, so they face the same side.
void f3dQuad(State* state, Cursor c) {
    std::uint32_t a = c->bitsW1(24, 8) / 10, b = c->bitsW1(16, 8) / 10, d3 = c->bitsW1(8, 8) / 10, d = c->bitsW1(0, 8) / 10;
    tri(state, a, b, d3);
    tri(state, a, d3, d);
}

// Packs up to four triangles, with two 4-bit indices each in w1 and the third in w0. With w1 at
// 0x4310 and the low byte of w0 at 0x52, it draws (0, 1, 2) and then (3, 4, 5).
void f3dTri4(State* state, Cursor c) {
    std::uint32_t a = c->w1;
    std::uint32_t b = c->w0;
    // The loop body runs before its test, so without this check an empty command would still draw
    // one triangle.
    if (a == 0) {
        return;
    }
    do {
        tri(state, a & 0xF, (a >> 4) & 0xF, b & 0xF);
        a >>= 8;
        b >>= 4;
    } while (a != 0);
}

// Gives each task known look-at vectors and fog values, so that those of an earlier task do not
// carry over. F3DEX uses it after a microcode load too.
void f3dResetForTask(State* state, Cursor) {
    state->rsp->setLookAtVectors({0.0f, 1.0f, 0.0f}, {1.0f, 0.0f, 0.0f});
    state->rsp->setFog(256, 0);
}

// The count is stored minus one, so 4 bits cover 1 to 16 vertices. The colors are indices into the
// table set by f3dColorTable, which must come first.
void f3dIndexedVertex(State* state, Cursor c) {
    state->rsp->setVertexColorIndexed(c->w1, c->bitsW0(20, 4) + 1, c->bitsW0(16, 4));
}

void f3dColorTable(State* state, Cursor c) { state->rsp->setColorTable(c->w1); }

// The first slot is stored times 5, so 20 means slot 4. The count is used as stored, with nothing
// added.
void fifthsVertex(State* state, Cursor c) { state->rsp->setVertex(c->w1, c->bitsW0(9, 7), c->bitsW0(16, 8) / 5); }

void fifthsTriangle(State* state, Cursor c) { tri(state, c->bitsW1(16, 8) / 5, c->bitsW1(8, 8) / 5, c->bitsW1(0, 8) / 5); }

void fifthsTwoTriangles(State* state, Cursor c) {
    tri(state, c->bitsW0(16, 8) / 5, c->bitsW0(8, 8) / 5, c->bitsW0(0, 8) / 5);
    tri(state, c->bitsW1(16, 8) / 5, c->bitsW1(8, 8) / 5, c->bitsW1(0, 8) / 5);
}

void fifthsQuad(State* state, Cursor c) {
    std::uint32_t a = c->bitsW1(24, 8) / 5, b = c->bitsW1(16, 8) / 5, d3 = c->bitsW1(8, 8) / 5, d = c->bitsW1(0, 8) / 5;
    tri(state, a, b, d3);
    tri(state, a, d3, d);
}

// F3DEX --------------------------------------------------------------------------------------

void f3dexVertex(State* state, Cursor c) { state->rsp->setVertex(c->w1, c->bitsW0(10, 6), c->bitsW0(17, 7)); }

// The branch target comes from rdpHalf1, so a halfWord1 command must come first. The cursor is
// passed along because a taken branch has to change it.
void f3dexBranchZ(State* state, Cursor c) { state->rsp->branchZ(state->walk.rdpHalf1, c->bitsW0(1, 11), c->w1, c); }

// F3DEX stores vertex numbers doubled, and reading each from one bit higher halves it: byte 0x0A
// gives vertex 5.
void f3dexTwoTriangles(State* state, Cursor c) {
    tri(state, c->bitsW0(17, 7), c->bitsW0(9, 7), c->bitsW0(1, 7));
    tri(state, c->bitsW1(17, 7), c->bitsW1(9, 7), c->bitsW1(1, 7));
}

void f3dexModifyVertex(State* state, Cursor c) { state->rsp->modifyVertex(c->bitsW0(1, 15), c->bitsW0(16, 8), c->w1); }

void f3dexQuad(State* state, Cursor c) {
    std::uint32_t a = c->bitsW1(25, 7), b = c->bitsW1(17, 7), d3 = c->bitsW1(9, 7), d = c->bitsW1(1, 7);
    tri(state, a, b, d3);
    tri(state, a, d3, d);
}

void f3dexTriangle(State* state, Cursor c) { tri(state, c->bitsW1(17, 7), c->bitsW1(9, 7), c->bitsW1(1, 7)); }

// F3DEX2 -------------------------------------------------------------------------------------

void f3dex2Vertex(State* state, Cursor c) {
    std::uint32_t n = c->bitsW0(12, 8);
    // The command names the end of the range, not its start. Three vertices ending at 10 are
    // loaded from slot 7.
    std::uint32_t end = c->bitsW0(1, 7);
    state->rsp->setVertex(c->w1, n, end - n); // n > end wraps; the RSP ignores the range
}

void f3dex2Triangle(State* state, Cursor c) { tri(state, c->bitsW0(17, 7), c->bitsW0(9, 7), c->bitsW0(1, 7)); }

void f3dex2Special(State* state, Cursor c) {
    const GBI* current = state->walk.familyTable;
    // The flag is read from the active table because releases with and without it share this
    // handler. The null test comes first, so flags are not read when no family table is set.
    if (c->bitsW0(0, 8) == 1 && current != nullptr && current->flags[GBIFlagH]) {
        state->rsp->updateModelViewProjection();
    }
}

void f3dex2Texture(State* state, Cursor c) {
    state->rsp->setTexture(static_cast<std::uint8_t>(c->bitsW0(8, 3)), static_cast<std::uint8_t>(c->bitsW0(11, 3)),
                           static_cast<std::uint8_t>(c->bitsW0(1, 7)), static_cast<std::uint16_t>(c->w1 >> 16),
                           static_cast<std::uint16_t>(c->w1 & 0xFFFF));
}

// w1 counts bytes and a matrix takes 64, so 128 pops two.
void f3dex2PopMatrix(State* state, Cursor c) { state->rsp->popMatrix(c->w1 >> 6); }

// The 24 bits from w0 are a mask of mode bits to keep, and w1 holds the bits to set.
void f3dex2GeometryMode(State* state, Cursor c) { state->rsp->modifyGeometryMode(c->bitsW0(0, 24), c->w1); }

// F3DEX2 stores the push bit inverted, and the XOR flips only that bit back. With a push flag of
// 1, a parameter byte of 0 reaches the RSP as 1 and pushes.
void f3dex2Matrix(State* state, Cursor c) {
    state->rsp->matrix(c->w1, static_cast<std::uint8_t>(c->bitsW0(0, 8) ^ state->rsp->pushFlag));
}

void f3dex2Reset(State* state, Cursor) { state->rsp->setClipRatios(2); }

// Takes its target from rdpHalf1 like f3dexBranchZ but tests w instead of depth, so setupF3DZEX2
// replaces only slot 0x04.
void f3dzex2BranchW(State* state, Cursor c) { state->rsp->branchW(state->walk.rdpHalf1, c->bitsW0(1, 7), c->w1, c); }

// Holds what F3D and F3DEX share. Vertex, triangle and reset entries are left to the callers,
// because their encodings or behaviour differ.
void setF3DCommon(GBI& g) {
    g.handlers[0x00] = GBI::noOpControl;
    g.handlers[0x01] = matrix;
    g.handlers[0x03] = moveMemoryF3D;
    g.handlers[0x06] = displayList;
    g.handlers[0x09] = nothing;
    g.handlers[0xB3] = halfWord2;
    g.handlers[0xB4] = halfWord1;
    g.handlers[0xB6] = clearGeometryMode;
    g.handlers[0xB7] = setGeometryMode;
    g.handlers[0xB8] = endDisplayList;
    g.handlers[0xB9] = otherModeLowF3D;
    g.handlers[0xBA] = otherModeHighF3D;
    g.handlers[0xBB] = textureF3D;
    g.handlers[0xBC] = moveWordF3D;
    g.handlers[0xBD] = popMatrixF3D;
    g.handlers[0xBE] = nothing;
    g.handlers[0xC0] = nothing;
    g.handlers[0xFD] = setTextureImage;
    g.handlers[0xFE] = setDepthImage;
    g.handlers[0xFF] = setColorImage;
}
} // namespace

void GBI::setupF3D(GBI& g) {
    fillF3DConstants(g);
    setF3DCommon(g);
    g.handlers[0x04] = f3dVertex;
    g.handlers[0xB5] = f3dQuad;
    g.handlers[0xBF] = f3dTriangle;
    g.resetForTask = f3dResetForTask;
    // This table has no loadMicrocode entry, so there is no reset to run after a load.
    g.resetForLoad = nullptr;
}

// The variants call setupF3D first and then overwrite single slots. In the reverse order the base
// table would undo their changes.
void GBI::setupF3DTri4(GBI& g) {
    setupF3D(g);
    g.handlers[0xB1] = f3dTri4;
    g.handlers[0xBD] = moveWordF3D;
}

void GBI::setupF3DIndexedColor(GBI& g) {
    setupF3D(g);
    g.handlers[0x04] = f3dIndexedVertex;
    g.handlers[0x07] = f3dColorTable;
    g.handlers[0xB1] = f3dTri4;
}

void GBI::setupF3DFifths(GBI& g) {
    setupF3D(g);
    // The half words sit one opcode lower in this variant, at 0xB3 and 0xB2. 0xB4 is cleared so
    // that the base entry does not also write the first half.
    g.handlers[0xB4] = nullptr;
    g.handlers[0xB3] = halfWord1;
    g.handlers[0xB2] = halfWord2;
    g.handlers[0x04] = fifthsVertex;
    g.handlers[0xBF] = fifthsTriangle;
    g.handlers[0xB1] = fifthsTwoTriangles;
    g.handlers[0xB5] = fifthsQuad;
}

void GBI::setupF3DEX(GBI& g) {
    fillF3DConstants(g);
    setF3DCommon(g);
    g.handlers[0x04] = f3dexVertex;
    g.handlers[0xAF] = loadMicrocode;
    g.handlers[0xB0] = f3dexBranchZ;
    g.handlers[0xB1] = f3dexTwoTriangles;
    g.handlers[0xB2] = f3dexModifyVertex;
    g.handlers[0xB5] = f3dexQuad;
    g.handlers[0xBF] = f3dexTriangle;
    g.resetForTask = f3dResetForTask;
    g.resetForLoad = f3dResetForTask;
}

// F3DEX2 numbers its commands differently, so setF3DCommon cannot serve as a base: 0x01 loads
// vertices here but a matrix there.
void GBI::setupF3DEX2(GBI& g) {
    fillF3DEX2Constants(g);
    g.handlers[0x01] = f3dex2Vertex;
    g.handlers[0x02] = f3dexModifyVertex;
    g.handlers[0x03] = nothing;
    g.handlers[0x04] = f3dexBranchZ;
    g.handlers[0x05] = f3dex2Triangle;
    g.handlers[0x06] = f3dexTwoTriangles;
    // 0x07 is the quad command, which already arrives as two triangles and so needs no handler of
    // its own.
    g.handlers[0x07] = f3dexTwoTriangles;
    g.handlers[0x08] = nothing;
    g.handlers[0xD5] = f3dex2Special;
    g.handlers[0xD6] = nothing;
    g.handlers[0xD7] = f3dex2Texture;
    g.handlers[0xD8] = f3dex2PopMatrix;
    g.handlers[0xD9] = f3dex2GeometryMode;
    g.handlers[0xDA] = f3dex2Matrix;
    g.handlers[0xDB] = moveWordF3DEX2;
    g.handlers[0xDC] = moveMemoryF3DEX2;
    g.handlers[0xDD] = loadMicrocode;
    g.handlers[0xDE] = displayList;
    g.handlers[0xDF] = endDisplayList;
    g.handlers[0xE0] = GBI::noOpControl;
    g.handlers[0xE1] = halfWord1;
    g.handlers[0xE2] = otherModeLowF3DEX2;
    g.handlers[0xE3] = otherModeHighF3DEX2;
    g.handlers[0xEF] = setOtherModeF3DEX2;
    g.handlers[0xF1] = halfWord2;
    g.handlers[0xFD] = setTextureImage;
    g.handlers[0xFE] = setDepthImage;
    g.handlers[0xFF] = setColorImage;
    g.resetForTask = f3dex2Reset;
    g.resetForLoad = f3dex2Reset;
}

void GBI::setupF3DZEX2(GBI& g) {
    setupF3DEX2(g);
    g.handlers[0x04] = f3dzex2BranchW;
}

void GBI::setupL3DEX2(GBI& g) {
    setupF3DEX2(g);
    g.handlers[0x08] = nothing;
}

} // namespace Vosk
