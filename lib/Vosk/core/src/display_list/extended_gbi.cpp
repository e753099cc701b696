// The extended command set: alignment of 2D drawing, extended viewports and scissors,
// state stacks, matrix groups, vertex formats and per-frame hints.
#include "vosk/core/extended_gbi.h"

#include "gbi_handlers.h"

namespace Vosk {

// Handlers by command index. The entries are null until fillTable has run, and dispatch ignores a
// null entry.
std::array<GBIHandler, ExtendedGBI::CommandCount> ExtendedGBI::table{};

namespace {
using handlers::Cursor;

// The cast to a signed type restores negative values: 0xFFFC0010 gives -4 from s16hi and 16 from
// s16lo.
std::int16_t s16hi(std::uint32_t v) { return static_cast<std::int16_t>(v >> 16); }
std::int16_t s16lo(std::uint32_t v) { return static_cast<std::int16_t>(v & 0xFFFF); }
// Extracts width bits starting at shift: bits(0x1234, 4, 8) is 0x23. The width must stay below 32,
// because shifting a 32-bit one by 32 is undefined.
std::uint32_t bits(std::uint32_t v, unsigned shift, unsigned width) { return (v >> shift) & ((1u << width) - 1u); }

// Takes the first two table slots, so indices 0 and 1 are accepted and do nothing.
void noOp(State*, Cursor) {}

// Origins from the header's w1 (left at bit `leftShift`, right 12 bits above it).
RDPAlignment origins(std::uint32_t w1, unsigned leftShift) {
    // Both origins are unsigned 12-bit values. With leftShift 0, a w1 of 0x00123456 gives left
    // 0x456 and right 0x123. The other fields keep the values RDPAlignment starts with.
    RDPAlignment a;
    a.leftOrigin = static_cast<std::uint16_t>(bits(w1, leftShift, 12));
    a.rightOrigin = static_cast<std::uint16_t>(bits(w1, leftShift + 12, 12));
    return a;
}

// Signed 16-bit offsets ulx, uly (w0) and lrx, lry (w1) of a following command.
void readOffsets(const GBIInstruction& w, RDPAlignment& a) {
    // Writes only the four offsets, so origins already stored in a survive.
    a.ulxOffset = s16hi(w.w0);
    a.ulyOffset = s16lo(w.w0);
    a.lrxOffset = s16hi(w.w1);
    a.lryOffset = s16lo(w.w1);
}

// Uses the header and the two commands after it. The low three bits of w1 are an operand of their
// own, so the origins start at bit 3; c[1] and c[2] each supply four signed 16-bit values.
void texRectAligned(State* state, Cursor c) {
    // The check comes before c[1] and c[2] are read. When it fails, the handler returns with the
    // cursor unmoved and draws nothing.
    if (!state->requireFollowing(c, 2)) return;
    std::uint32_t w1 = c->w1;
    const GBIInstruction& w2 = c[1];
    const GBIInstruction& w3 = c[2];
    RDPAlignment a = origins(w1, 3);
    state->rdp->texRectAligned(s16hi(w2.w0), s16lo(w2.w0), s16hi(w2.w1), s16lo(w2.w1), static_cast<std::uint8_t>(bits(w1, 0, 3)),
                               s16hi(w3.w0), s16lo(w3.w0), s16hi(w3.w1), s16lo(w3.w1), bits(w1, 7, 1) != 0, a);
    // Moves the cursor onto the last command used, not past it. Handlers that need only the header
    // leave the cursor alone, so stepping beyond the current command is left to the caller. The
    // amount must equal the count given to requireFollowing, or operands would be run as commands.
    c += 2;
}

// Here the header's w1 carries only the origins, left in bits 0 to 11 and right in bits 12 to 23.
void fillRectAligned(State* state, Cursor c) {
    if (!state->requireFollowing(c, 1)) return;
    RDPAlignment a = origins(c->w1, 0);
    const GBIInstruction& w2 = c[1];
    state->rdp->fillRectAligned(s16hi(w2.w0), s16lo(w2.w0), s16hi(w2.w1), s16lo(w2.w1), a);
    c += 1;
}

// Takes a single 12-bit origin from the header and passes zero for the last two arguments. Only w1
// of the following command is used.
void setViewportAligned(State* state, Cursor c) {
    if (!state->requireFollowing(c, 1)) return;
    state->rsp->setViewportAligned(c[1].w1, static_cast<std::uint16_t>(bits(c->w1, 0, 12)), 0, 0);
    c += 1;
}

// The low two bits of w1 are passed as the first argument, which moves the origins up to bits 2 to
// 13 and 14 to 25.
void setScissorAligned(State* state, Cursor c) {
    if (!state->requireFollowing(c, 1)) return;
    RDPAlignment a = origins(c->w1, 2);
    const GBIInstruction& w2 = c[1];
    state->rdp->setScissorAligned(static_cast<std::uint8_t>(bits(c->w1, 0, 2)), s16hi(w2.w0), s16lo(w2.w0), s16hi(w2.w1),
                                  s16lo(w2.w1), a);
    c += 1;
}

// Stores an alignment through setRectAlign and draws nothing itself. The origins come from the
// header and the signed offsets from the next command.
void setRectAlign(State* state, Cursor c) {
    if (!state->requireFollowing(c, 1)) return;
    RDPAlignment a = origins(c->w1, 0);
    readOffsets(c[1], a);
    state->rdp->setRectAlign(a);
    c += 1;
}

// Unlike setViewportAligned, this takes two signed offsets from w0 of the following command and
// does not use its w1.
void setViewportAlignDefaults(State* state, Cursor c) {
    if (!state->requireFollowing(c, 1)) return;
    state->rsp->setViewportAlignDefaults(static_cast<std::uint16_t>(bits(c->w1, 0, 12)), s16hi(c[1].w0), s16lo(c[1].w0));
    c += 1;
}

void setScissorAlign(State* state, Cursor c) {
    if (!state->requireFollowing(c, 2)) return;
    RDPAlignment a = origins(c->w1, 0);
    readOffsets(c[1], a);
    const GBIInstruction& w3 = c[2];
    // The clamp bounds are unsigned halves, unlike the signed offsets read just before: 0xFFFF
    // becomes 65535 here, not -1.
    a.clampUlx = static_cast<std::int32_t>(w3.w0 >> 16);
    a.clampUly = static_cast<std::int32_t>(w3.w0 & 0xFFFF);
    a.clampLrx = static_cast<std::int32_t>(w3.w1 >> 16);
    a.clampLry = static_cast<std::int32_t>(w3.w1 & 0xFFFF);
    state->rdp->setScissorAlign(a);
    c += 2;
}

void setGameRate(State* state, Cursor c) { state->setGameRate(static_cast<std::uint16_t>(c->w1 & 0xFFFF)); }
void vertexTestZ(State* state, Cursor c) { state->rsp->vertexTestZ(c->w1 & 0xFF); }
void endVertexTestZ(State* state, Cursor) { state->rsp->endVertexTestZ(); }

// Unpacks thirteen settings from bits 2 to 25 of w, with no gap or overlap. Bits 0 and 1 are left
// to the callers, which use them as flags.
void groupSettings(std::uint32_t w, std::uint8_t settings[13]) {
    // Each pair is the first bit and the width. The order is that of the settings array, not of
    // the bits: 0x00C00000 sets bits 22 and 23, so settings[7] becomes 3 and the rest stay 0.
    static constexpr unsigned fields[13][2] = {{2, 1},  {3, 2},  {5, 2},  {7, 2},  {9, 2},  {11, 2}, {13, 2},
                                               {22, 2}, {15, 2}, {24, 2}, {17, 2}, {20, 2}, {19, 1}};
    for (int i = 0; i < 13; i++) {
        settings[i] = static_cast<std::uint8_t>(bits(w, fields[i][0], fields[i][1]));
    }
}

// The header's w1 is passed whole, and w0 of the next command holds the two flags and the packed
// settings. The two trailing false arguments separate this call from the one in editMatrixGroups.
void setMatrixGroup(State* state, Cursor c) {
    if (!state->requireFollowing(c, 1)) return;
    std::uint8_t settings[13];
    std::uint32_t w = c[1].w0;
    groupSettings(w, settings);
    state->rsp->setMatrixGroup(c->w1, (w & 1) != 0, (w & 2) != 0, settings, false, false);
    c += 1;
}

// Splits w1 into a low byte and a flag at bit 8, so 0x102 gives 2 and true.
void popMatrixGroup(State* state, Cursor c) {
    state->rsp->popMatrixGroup(static_cast<std::uint8_t>(c->w1 & 0xFF), bits(c->w1, 8, 1) != 0);
}

void setUpscale2D(State* state, Cursor c) { state->rdp->setUpscale2D(c->w1 & 1); }
// Keeps two bits, values 0 to 3, where the neighbouring switches keep one.
void setThreePointFiltering(State* state, Cursor c) { state->rdp->setThreePointFiltering(c->w1 & 3); }
void setScaleLOD(State* state, Cursor c) { state->rdp->setScaleLOD(c->w1 & 1); }
void setAlwaysBranch(State* state, Cursor c) { state->rsp->setAlwaysBranch((c->w1 & 1) != 0); }
void setRenderToRAM(State* state, Cursor c) { state->setRenderToRAM(static_cast<std::uint8_t>(c->w1 & 1)); }

// Same layout as setMatrixGroup, but bit 0 of the settings word is ignored: the first flag is
// passed as false and the last two arguments as true.
void editMatrixGroups(State* state, Cursor c) {
    if (!state->requireFollowing(c, 1)) return;
    std::uint8_t settings[13];
    std::uint32_t w = c[1].w0;
    groupSettings(w, settings);
    state->rsp->setMatrixGroup(c->w1, false, (w & 2) != 0, settings, true, true);
    c += 1;
}

// The header packs two bytes, passed high one first: a w1 of 0x2005 gives 32 and then 5. The
// following command's w1 is passed whole.
void setVertexExtended(State* state, Cursor c) {
    if (!state->requireFollowing(c, 1)) return;
    state->rsp->setVertexExtended(c[1].w1, bits(c->w1, 8, 8), bits(c->w1, 0, 8));
    c += 1;
}

// The push and pop handlers take no operands, so they leave the cursor where it is. Viewport,
// other mode, projection and geometry mode go through the RSP; scissor, combine and the colours go
// through the RDP.
void pushViewport(State* s, Cursor) { s->rsp->pushViewport(); }
void popViewport(State* s, Cursor) { s->rsp->popViewport(); }
void pushScissor(State* s, Cursor) { s->rdp->pushScissor(); }
void popScissor(State* s, Cursor) { s->rdp->popScissor(); }
void pushOtherMode(State* s, Cursor) { s->rsp->pushOtherMode(); }
void popOtherMode(State* s, Cursor) { s->rsp->popOtherMode(); }
void pushCombine(State* s, Cursor) { s->rdp->pushCombine(); }
void popCombine(State* s, Cursor) { s->rdp->popCombine(); }
void pushProjection(State* s, Cursor) { s->rsp->pushProjection(); }
void popProjection(State* s, Cursor) { s->rsp->popProjection(); }
void pushEnvColor(State* s, Cursor) { s->rdp->pushEnvColor(); }
void popEnvColor(State* s, Cursor) { s->rdp->popEnvColor(); }
void pushBlendColor(State* s, Cursor) { s->rdp->pushBlendColor(); }
void popBlendColor(State* s, Cursor) { s->rdp->popBlendColor(); }
void pushFogColor(State* s, Cursor) { s->rdp->pushFogColor(); }
void popFogColor(State* s, Cursor) { s->rdp->popFogColor(); }
void pushFillColor(State* s, Cursor) { s->rdp->pushFillColor(); }
void popFillColor(State* s, Cursor) { s->rdp->popFillColor(); }
void pushPrimColor(State* s, Cursor) { s->rdp->pushPrimColor(); }
void popPrimColor(State* s, Cursor) { s->rdp->popPrimColor(); }
void pushGeometryMode(State* s, Cursor) { s->rsp->pushGeometryMode(); }
void popGeometryMode(State* s, Cursor) { s->rsp->popGeometryMode(); }

// The low 16 bits are a fixed-point number with 1024 as one: 512 gives 0.5, and the largest value
// is just under 64.
void setResolutionScale(State* state, Cursor c) { state->setResolutionScale(static_cast<float>(c->w1 & 0xFFFF) / 1024.0f); }
void setExtendedAddressing(State* state, Cursor c) { state->setExtendedAddressing(static_cast<std::uint8_t>(c->w1 & 1)); }
void setExtendedMatrixSecond(State* state, Cursor c) { state->rsp->setExtendedMatrixSecond(c->w1); }
void setExtendedMatrixFirst(State* state, Cursor c) { state->rsp->setExtendedMatrixFirst(c->w1); }
// The sense is inverted: a set bit 0 asks for near clipping, while the setter takes the flag for
// having none.
void setNearClipping(State* state, Cursor c) { state->rsp->setNoNearClipping((c->w1 & 1) == 0); }

void matrixFloat(State* state, Cursor c) {
    if (!state->requireFollowing(c, 1)) return;
    // The exclusive or flips the bits of pushFlag in the parameter byte. With a pushFlag of 4, a
    // byte of 5 is passed as 1 and a byte of 1 as 5.
    state->rsp->matrixFloat(c[1].w1, static_cast<std::uint8_t>((c->w1 & 0xFF) ^ state->rsp->pushFlag));
    c += 1;
}

void setVertexFloatSource(State* state, Cursor c) {
    if (!state->requireFollowing(c, 1)) return;
    // Bit 0 is a flag and bits 1 to 4 form a number from 0 to 15, so a w1 of 7 gives 3 and true.
    // Both words of the next command are passed unchanged.
    state->rsp->setVertexFloatSource(bits(c->w1, 1, 4), (c->w1 & 1) != 0, c[1].w0, c[1].w1);
    c += 1;
}

void setFrameParams(State* state, Cursor c) {
    // Two signed values in quarter units: 0x0006FFFC gives 1.5 and -1.0.
    state->setFrameParams(static_cast<float>(s16hi(c->w1)) / 4.0f, static_cast<float>(s16lo(c->w1)) / 4.0f);
}

void setRectStretchMode(State* state, Cursor c) { state->rdp->setRectStretchMode(static_cast<std::uint8_t>(c->w1 & 3)); }

// clang-format off
const char* const commandNames[ExtendedGBI::CommandCount] = {
    "noOp", "noOp", "texRectAligned", "fillRectAligned", "setViewportAligned", "setScissorAligned", "setRectAlign",
    "setViewportAlignDefaults", "setScissorAlign", "setGameRate", "vertexTestZ", "endVertexTestZ", "setMatrixGroup",
    "popMatrixGroup", "setUpscale2D", "setThreePointFiltering", "setScaleLOD", "setAlwaysBranch", "setRenderToRAM",
    "editMatrixGroups", "setVertexExtended", "pushViewport", "popViewport", "pushScissor", "popScissor",
    "pushOtherMode", "popOtherMode", "pushCombine", "popCombine", "pushProjection", "popProjection", "pushEnvColor",
    "popEnvColor", "pushBlendColor", "popBlendColor", "pushFogColor", "popFogColor", "pushFillColor", "popFillColor",
    "pushPrimColor", "popPrimColor", "pushGeometryMode", "popGeometryMode", "setResolutionScale",
    "setExtendedAddressing", "setExtendedMatrixSecond", "setExtendedMatrixFirst", "setNearClipping", "matrixFloat",
    "setVertexFloatSource", "setFrameParams", "setRectStretchMode"};
// clang-format on
void fillEntries();
} // namespace

// Has to run before dispatch can reach a handler. The work sits in fillEntries, declared above and
// defined below.
void ExtendedGBI::fillTable() {
    // Filled once per process (thread-safe static initialisation); later calls find it set.
    static const bool filled = [] {
        fillEntries();
        return true;
    }();
    (void)filled;
}

namespace {
void fillEntries() {
    // The position in this list is the command index, and it must match commandNames, or traces
    // would show the wrong name. Inserting a handler in the middle renumbers those after it;
    // setMatrixGroup, for example, is index 12.
    ExtendedGBI::table = {noOp,
                          noOp,
                          texRectAligned,
                          fillRectAligned,
                          setViewportAligned,
                          setScissorAligned,
                          setRectAlign,
                          setViewportAlignDefaults,
                          setScissorAlign,
                          setGameRate,
                          vertexTestZ,
                          endVertexTestZ,
                          setMatrixGroup,
                          popMatrixGroup,
                          setUpscale2D,
                          setThreePointFiltering,
                          setScaleLOD,
                          setAlwaysBranch,
                          setRenderToRAM,
                          editMatrixGroups,
                          setVertexExtended,
                          pushViewport,
                          popViewport,
                          pushScissor,
                          popScissor,
                          pushOtherMode,
                          popOtherMode,
                          pushCombine,
                          popCombine,
                          pushProjection,
                          popProjection,
                          pushEnvColor,
                          popEnvColor,
                          pushBlendColor,
                          popBlendColor,
                          pushFogColor,
                          popFogColor,
                          pushFillColor,
                          popFillColor,
                          pushPrimColor,
                          popPrimColor,
                          pushGeometryMode,
                          popGeometryMode,
                          setResolutionScale,
                          setExtendedAddressing,
                          setExtendedMatrixSecond,
                          setExtendedMatrixFirst,
                          setNearClipping,
                          matrixFloat,
                          setVertexFloatSource,
                          setFrameParams,
                          setRectStretchMode};
}
} // namespace

// The index is the low 24 bits of w0; the top byte is ignored. The cursor is taken by reference so
// that a handler can move it over its operands. An index that is out of range or has no handler is
// skipped with the cursor unmoved.
void ExtendedGBI::dispatch(State* state, const GBIInstruction*& cursor) {
    std::uint32_t index = cursor->w0 & 0xFFFFFF;
    if (index >= CommandCount || table[index] == nullptr) {
        return;
    }
    table[index](state, cursor);
}

// Reads the constant name list, not the handler table, so it also works before fillTable. An index
// past the end gives "?" instead of a null pointer, so the trace can append the result directly.
const char* ExtendedGBI::commandName(std::uint32_t index) { return index < CommandCount ? commandNames[index] : "?"; }

} // namespace Vosk
