// Handlers shared by the family tables, the common RDP handlers and the no-op control.
#include "gbi_handlers.h"

namespace Vosk {

namespace handlers {

// Fills table slots for opcodes that need no work here, so that a lookup finds a callable handler
// while state and cursor stay untouched.
void nothing(State*, Cursor) {}

// The parameter byte sits in bits 16 to 23 of w0 and is passed on unchanged, unlike in
// f3dex2Matrix, which reads bits 0 to 7 and flips the push flag first.
void matrix(State* state, Cursor cursor) { state->rsp->matrix(cursor->w1, static_cast<std::uint8_t>(cursor->bitsW0(16, 8))); }

// Bit 16 of w0 picks between a call and a jump. At 0 a return position is saved first; at 1
// nothing is saved, so the end of the new list returns to the outer caller.
void displayList(State* state, Cursor cursor) {
    bool push = cursor->bitsW0(16, 1) == 0;
    // The push must come before branchTo, because the return position is taken from the cursor
    // that the branch replaces. If the push fails, the cursor becomes null and the branch is not
    // taken.
    if (push && !state->pushDisplayList(cursor)) {
        cursor = nullptr;
        return;
    }
    state->branchTo(cursor, state->rsp->fromSegmented(cursor->w1));
}

// The popped position becomes the cursor, so the walk goes on where the matching push left off.
void endDisplayList(State* state, Cursor cursor) { cursor = state->popDisplayList(); }

// Parks w1 in the walk state for a later command that needs more than its own two words.
// loadMicrocode and the two depth branch handlers read rdpHalf1, so this command has to come
// before them.
void halfWord1(State* state, Cursor cursor) { state->walk.rdpHalf1 = cursor->w1; }
void halfWord2(State* state, Cursor cursor) { state->walk.rdpHalf2 = cursor->w1; }

void setGeometryMode(State* state, Cursor cursor) { state->rsp->setGeometryMode(cursor->w1); }
void clearGeometryMode(State* state, Cursor cursor) { state->rsp->clearGeometryMode(cursor->w1); }

// F3D stores the field plainly, with the length in bits 0 to 7 of w0 and the shift in bits 8 to
// 15, so no conversion is needed.
void otherModeLowF3D(State* state, Cursor cursor) {
    state->rsp->setOtherModeL(cursor->bitsW0(0, 8), cursor->bitsW0(8, 8), cursor->w1);
}

void otherModeHighF3D(State* state, Cursor cursor) {
    state->rsp->setOtherModeH(cursor->bitsW0(0, 8), cursor->bitsW0(8, 8), cursor->w1);
}

namespace {
// F3DEX2 stores the length minus one, and 32 - shift - length in place of the shift, so both are
// undone here. Bytes 1 and 27 give length 2 and shift 31 - 1 - 27 = 3.
void otherModeFieldsF3DEX2(const GBIInstruction* c, std::uint32_t& length, std::uint32_t& shift) {
    std::int32_t len = static_cast<std::int32_t>(c->bitsW0(0, 8));
    std::int32_t sft = static_cast<std::int32_t>(c->bitsW0(8, 8));
    length = static_cast<std::uint32_t>(len + 1);
    // The subtraction has to be signed. Bytes of 20 and 20 give -9, which max turns into 0, while
    // unsigned arithmetic would wrap to a huge shift.
    shift = static_cast<std::uint32_t>(std::max(0, 31 - len - sft));
}
} // namespace

void otherModeLowF3DEX2(State* state, Cursor cursor) {
    std::uint32_t length, shift;
    otherModeFieldsF3DEX2(cursor, length, shift);
    state->rsp->setOtherModeL(length, shift, cursor->w1);
}

void otherModeHighF3DEX2(State* state, Cursor cursor) {
    std::uint32_t length, shift;
    otherModeFieldsF3DEX2(cursor, length, shift);
    state->rsp->setOtherModeH(length, shift, cursor->w1);
}

// Both mode words arrive in one command. The top byte of w0 is the opcode, so only its low 24 bits
// carry mode data.
void setOtherModeF3DEX2(State* state, Cursor cursor) { state->rsp->setOtherMode(cursor->bitsW0(0, 24), cursor->w1); }

void textureF3D(State* state, Cursor cursor) {
    state->rsp->setTexture(static_cast<std::uint8_t>(cursor->bitsW0(8, 3)), static_cast<std::uint8_t>(cursor->bitsW0(11, 3)),
                           static_cast<std::uint8_t>(cursor->bitsW0(0, 8)), static_cast<std::uint16_t>(cursor->w1 >> 16),
                           static_cast<std::uint16_t>(cursor->w1 & 0xFFFF));
}

// Pops exactly one matrix, and only when w1 is 0. The F3DEX2 form derives a count from w1 instead.
void popMatrixF3D(State* state, Cursor cursor) {
    if (cursor->w1 == 0) {
        state->rsp->popMatrix(1);
    }
}

// The width is stored minus one, so a field of 319 means 320 pixels. The largest field, 4095,
// becomes 4096 and still fits the 16-bit cast.
void setColorImage(State* state, Cursor cursor) {
    state->rsp->setColorImage(static_cast<std::uint8_t>(cursor->bitsW0(21, 3)), static_cast<std::uint8_t>(cursor->bitsW0(19, 2)),
                              static_cast<std::uint16_t>(cursor->bitsW0(0, 12) + 1), cursor->w1);
}

void setDepthImage(State* state, Cursor cursor) { state->rsp->setDepthImage(cursor->w1); }

void setTextureImage(State* state, Cursor cursor) {
    state->rsp->setTextureImage(static_cast<std::uint8_t>(cursor->bitsW0(21, 3)),
                                static_cast<std::uint8_t>(cursor->bitsW0(19, 2)),
                                static_cast<std::uint16_t>(cursor->bitsW0(0, 12) + 1), cursor->w1);
}

// Relies on an earlier halfWord1 command: w1 carries the address of the microcode's text and the
// stored half word that of its data.
void loadMicrocode(State* state, Cursor cursor) { state->requestMicrocode(cursor->w1, state->walk.rdpHalf1); }

// Valid indices are even and start at 0x80, so halving the distance gives a slot: 0x80 is the
// viewport, 0x82 and 0x84 the look-at vectors, 0x86 to 0x94 the eight lights and 0x9E the combined
// matrix. Other slots are ignored.
void moveMemoryF3D(State* state, Cursor cursor) {
    std::uint32_t index = cursor->bitsW0(16, 8);
    // Tested before the subtraction, so that a small index cannot wrap to a huge slot and an odd
    // one is not rounded down onto a valid slot.
    if (index < 0x80 || (index & 1) != 0) {
        return;
    }
    std::uint32_t n = (index - 0x80) >> 1;
    RSP& rsp = *state->rsp;
    if (n == 0) {
        rsp.setViewport(cursor->w1);
    } else if (n == 1) {
        // The look-at entries run against the index order: 0x82 fills entry 1 and 0x84 entry 0.
        rsp.setLookAt(1, cursor->w1);
    } else if (n == 2) {
        rsp.setLookAt(0, cursor->w1);
    } else if (n >= 3 && n <= 10) {
        // Slots 3 to 10 become lights 0 to 7. Index 0x8A, for example, is slot 5 and so light 2.
        rsp.setLight(n - 3, cursor->w1);
    } else if (n == 15) {
        rsp.setCombinedMatrix(cursor->w1);
        cursor += 3; // the matrix's other three parts
    }
}

// The index is in the low byte of w0 with the offset above it, the reverse of moveWordF3DEX2, so
// the two decoders cannot be swapped. Unknown indices do nothing.
void moveWordF3D(State* state, Cursor cursor) {
    std::uint32_t index = cursor->bitsW0(0, 8);
    std::uint32_t offset = cursor->bitsW0(8, 16);
    std::uint32_t w1 = cursor->w1;
    RSP& rsp = *state->rsp;
    switch (index) {
    // w1 holds 32 times the light count plus one, with a high bit set that the mask drops.
    // 0x80000060 shifts to 0x4000003, less one is 0x4000002, and the low byte gives 2 lights.
    case 2: rsp.setLightCount(((w1 >> 5) - 1) & 0xFF); break;
    // Clip offsets start at 4 and step by 8, so 4, 12, 20 and 28 become entries 0 to 3.
    case 4: rsp.setClipRatio(((offset - 4) >> 3) & 0xFF, static_cast<std::int16_t>(w1 & 0xFFFF)); break;
    // Segment table entries are 4 bytes wide, and reading from bit 10 instead of bit 8 divides the
    // offset by 4. Offset 0x18 selects segment 6.
    case 6: rsp.setSegment(cursor->bitsW0(10, 4), w1); break;
    // The multiplier and offset are signed 16-bit halves. Without the casts a negative offset
    // would turn into a large positive one.
    case 8: rsp.setFog(static_cast<std::int16_t>(w1 >> 16), static_cast<std::int16_t>(w1 & 0xFFFF)); break;
    // A light takes 32 bytes here, so offset 0x40 is light 2.
    case 10: rsp.setLightColor((offset >> 5) & 0xFF, w1); break;
    // A vertex takes 40 bytes, so the quotient names the vertex and the remainder the field inside
    // it. Offset 100 is byte 20 of vertex 2.
    case 12: rsp.modifyVertex(offset / 40, offset % 40, w1); break;
    default: break;
    }
}

void moveWordF3DEX2(State* state, Cursor cursor) {
    std::uint32_t index = cursor->bitsW0(16, 8);
    std::uint32_t offset = cursor->bitsW0(0, 16);
    std::uint32_t w1 = cursor->w1;
    RSP& rsp = *state->rsp;
    switch (index) {
    case 0: rsp.insertMatrix(offset, w1); break;
    // The count comes as bytes at 24 per light, so 72 means 3 lights. Unlike in F3D, no extra
    // light is included.
    case 2: rsp.setLightCount(w1 / 24); break;
    case 4: rsp.setClipRatio(((offset - 4) >> 3) & 0xFF, static_cast<std::int16_t>(w1 & 0xFFFF)); break;
    // The offset starts at bit 0 in this layout, so dividing it by 4 means reading from bit 2.
    case 6: rsp.setSegment(cursor->bitsW0(2, 4), w1); break;
    case 8: rsp.setFog(static_cast<std::int16_t>(w1 >> 16), static_cast<std::int16_t>(w1 & 0xFFFF)); break;
    case 10: rsp.setLightColor(offset / 24, w1); break;
    // The flag is inverted: w1 of 0 passes true, and other values pass false.
    case 12: rsp.setModelViewProjectionChanged(w1 == 0); break;
    default: break;
    }
}

void moveMemoryF3DEX2(State* state, Cursor cursor) {
    std::uint32_t index = cursor->bitsW0(0, 8);
    RSP& rsp = *state->rsp;
    if (index == 8) {
        rsp.setViewport(cursor->w1);
    } else if (index == 10) {
        // The offset is stored in 8-byte units and entries are 24 bytes long. A field of 9 gives
        // offset 72 and entry 3, which is light 1.
        std::uint32_t offset = (cursor->bitsW0(8, 8) * 8) & 0xFF;
        std::uint32_t n = offset / 24;
        // Two look-at entries, at offsets 0 and 24, stand before the lights. Offset 48, or 0x30,
        // is entry 2 and becomes light 0, hence the subtraction below.
        if ((offset & 0xF0) < 0x30) {
            rsp.setLookAt(n, cursor->w1);
        } else {
            rsp.setLight(n - 2, cursor->w1); // lights beyond the table are ignored by the RSP
        }
    } else if (index == 14) {
        rsp.setCombinedMatrix(cursor->w1);
    }
}

namespace {
// A display list spreads this command over three instructions. The texture start and steps are in
// w1 of the next two, which are read directly here, and the cursor then moves onto the last one so
// that they are not handled again.
void texRectFromDisplayList(State* state, Cursor cursor, bool flip) {
    // Must run before cursor[1] and cursor[2] are read. If two more instructions cannot be had,
    // nothing is drawn.
    if (!state->requireFollowing(cursor, 2)) {
        return;
    }
    const GBIInstruction& c = *cursor;
    std::uint32_t second = cursor[1].w1;
    std::uint32_t third = cursor[2].w1;
    // w1 holds the upper-left corner and w0 the lower-right, and texRect takes the upper-left
    // first. The 16-bit casts keep the sign of texture coordinates and steps, which may be
    // negative.
    state->rdp->texRect(static_cast<std::int32_t>(c.bitsW1(12, 12)), static_cast<std::int32_t>(c.bitsW1(0, 12)),
                        static_cast<std::int32_t>(c.bitsW0(12, 12)), static_cast<std::int32_t>(c.bitsW0(0, 12)),
                        static_cast<std::uint8_t>(c.bitsW1(24, 3)), static_cast<std::int16_t>(second >> 16),
                        static_cast<std::int16_t>(second & 0xFFFF), static_cast<std::int16_t>(third >> 16),
                        static_cast<std::int16_t>(third & 0xFFFF), flip);
    cursor += 2;
}

// The raw form is two instructions long, so all four texture values come from both words of
// cursor[1]. The pointer is passed by value, so the caller's position does not change.
void texRectFromRDPStream(State* state, const GBIInstruction* cursor, bool flip) {
    const GBIInstruction& c = *cursor;
    std::uint32_t w0 = cursor[1].w0;
    std::uint32_t w1 = cursor[1].w1;
    state->rdp->texRect(static_cast<std::int32_t>(c.bitsW1(12, 12)), static_cast<std::int32_t>(c.bitsW1(0, 12)),
                        static_cast<std::int32_t>(c.bitsW0(12, 12)), static_cast<std::int32_t>(c.bitsW0(0, 12)),
                        static_cast<std::uint8_t>(c.bitsW1(24, 3)), static_cast<std::int16_t>(w0 >> 16),
                        static_cast<std::int16_t>(w0 & 0xFFFF), static_cast<std::int16_t>(w1 >> 16),
                        static_cast<std::int16_t>(w1 & 0xFFFF), flip);
}
} // namespace

void texRectDisplayList(State* state, Cursor cursor) { texRectFromDisplayList(state, cursor, false); }
void texRectFlipDisplayList(State* state, Cursor cursor) { texRectFromDisplayList(state, cursor, true); }

// Maps the same keys as fillF3DEX2Constants to this family's bit values, so a key can be looked up
// whichever family is active. Key 7 is 0x200 here and 0x200000 there. A new key belongs in both
// lists.
void fillF3DConstants(GBI& gbi) {
    gbi.constants = {{0, 0x0}, {1, 0x1},   {2, 0x0},    {3, 0x2},    {4, 0x0},    {5, 0x4},
                     {6, 0x2}, {7, 0x200}, {8, 0x1000}, {9, 0x2000}, {10, 0x3000}};
}

void fillF3DEX2Constants(GBI& gbi) {
    gbi.constants = {{0, 0x0}, {1, 0x4},      {2, 0x0},   {3, 0x2},   {4, 0x0},   {5, 0x1},
                     {6, 0x0}, {7, 0x200000}, {8, 0x200}, {9, 0x400}, {10, 0x600}};
}

} // namespace handlers

// Common RDP handlers ------------------------------------------------------------------------

namespace {
using handlers::Cursor;

void rdpTexRectRaw(State* state, Cursor cursor) { handlers::texRectFromRDPStream(state, cursor, false); }
void rdpTexRectFlipRaw(State* state, Cursor cursor) { handlers::texRectFromRDPStream(state, cursor, true); }
// The interrupt tells the program that drawing has finished, so it is raised after the sync, not
// before.
void rdpFullSync(State* state, Cursor) {
    state->fullSync();
    state->dpInterrupt();
}

void rdpSetKeyGB(State* state, Cursor c) {
    state->rdp->setKeyGB(c->bitsW1(24, 8), c->bitsW1(16, 8), c->bitsW0(12, 12), c->bitsW1(8, 8), c->bitsW1(0, 8));
}

void rdpSetKeyR(State* state, Cursor c) { state->rdp->setKeyR(c->bitsW1(8, 8), c->bitsW1(0, 8), c->bitsW1(16, 12)); }

// Six 9-bit coefficients, of which the third straddles the words: 4 high bits end w0 and 5 low
// bits begin w1. Parts 3 and 2 make (3 << 5) | 2 = 98.
void rdpSetConvert(State* state, Cursor c) {
    auto k = [](std::uint32_t v) { return static_cast<std::int32_t>(v); };
    state->rdp->setConvert(k(c->bitsW0(13, 9)), k(c->bitsW0(4, 9)), k(((c->w0 & 0xF) << 5) | (c->w1 >> 27)), k(c->bitsW1(18, 9)),
                           k(c->bitsW1(9, 9)), k(c->bitsW1(0, 9)));
}

// Coordinates stay in the command's 12-bit form with two fraction bits, so the receiver gets
// quarter pixels.
void rdpSetScissor(State* state, Cursor c) {
    state->rdp->setScissor(static_cast<std::uint8_t>(c->bitsW1(24, 2)), static_cast<std::int32_t>(c->bitsW0(12, 12)),
                           static_cast<std::int32_t>(c->bitsW0(0, 12)), static_cast<std::int32_t>(c->bitsW1(12, 12)),
                           static_cast<std::int32_t>(c->bitsW1(0, 12)));
}

void rdpSetPrimDepth(State* state, Cursor c) {
    state->rdp->setPrimDepth(static_cast<std::uint16_t>(c->w1 >> 16), static_cast<std::uint16_t>(c->w1 & 0xFFFF));
}

void rdpSetOtherMode(State* state, Cursor c) { state->rdp->setOtherMode(c->w0 & 0xFFFFFF, c->w1); }

struct TileFields {
    std::uint8_t tile;
    std::uint16_t uls, ult, lrs, lrt;
};
// The values are listed in the member order of TileFields. Four members share a type, so
// reordering the struct would swap coordinates without an error.
TileFields tileFields(const GBIInstruction* c) {
    return {static_cast<std::uint8_t>(c->bitsW1(24, 3)), static_cast<std::uint16_t>(c->bitsW0(12, 12)),
            static_cast<std::uint16_t>(c->bitsW0(0, 12)), static_cast<std::uint16_t>(c->bitsW1(12, 12)),
            static_cast<std::uint16_t>(c->bitsW1(0, 12))};
}

void rdpLoadTLUT(State* state, Cursor c) {
    auto f = tileFields(c);
    state->rdp->loadTLUT(f.tile, f.uls, f.ult, f.lrs, f.lrt);
}
void rdpSetTileSize(State* state, Cursor c) {
    auto f = tileFields(c);
    state->rdp->setTileSize(f.tile, f.uls, f.ult, f.lrs, f.lrt);
}
// Shares the bit layout but not the meaning: for a block load, lrs is the last texel's index and
// lrt the dxt step used to count lines.
void rdpLoadBlock(State* state, Cursor c) {
    auto f = tileFields(c);
    state->rdp->loadBlock(f.tile, f.uls, f.ult, f.lrs, f.lrt);
}
void rdpLoadTile(State* state, Cursor c) {
    auto f = tileFields(c);
    state->rdp->loadTile(f.tile, f.uls, f.ult, f.lrs, f.lrt);
}

// After the palette, the clamp, mask and shift fields are passed in pairs with t before s, so the
// bit positions jump between the two groups of w1. Line and tmem are 9 bits wide and need 16-bit
// casts.
void rdpSetTile(State* state, Cursor c) {
    auto u8 = [](std::uint32_t v) { return static_cast<std::uint8_t>(v); };
    state->rdp->setTile(u8(c->bitsW1(24, 3)), u8(c->bitsW0(21, 3)), u8(c->bitsW0(19, 2)),
                        static_cast<std::uint16_t>(c->bitsW0(9, 9)), static_cast<std::uint16_t>(c->bitsW0(0, 9)),
                        u8(c->bitsW1(20, 4)), u8(c->bitsW1(18, 2)), u8(c->bitsW1(8, 2)), u8(c->bitsW1(14, 4)),
                        u8(c->bitsW1(4, 4)), u8(c->bitsW1(10, 4)), u8(c->bitsW1(0, 4)));
}

void rdpFillRect(State* state, Cursor c) {
    state->rdp->fillRect(static_cast<std::int32_t>(c->bitsW1(12, 12)), static_cast<std::int32_t>(c->bitsW1(0, 12)),
                         static_cast<std::int32_t>(c->bitsW0(12, 12)), static_cast<std::int32_t>(c->bitsW0(0, 12)));
}

// A triangle's size depends on the coefficient blocks its opcode adds, so it is looked up by the
// low 6 bits of the command. The table counts 64-bit instructions, and doubling that gives 32-bit
// words.
void rdpRawTriangle(State* state, Cursor c) {
    std::uint32_t length = state->rdp->commandLength[c->command() & 0x3F];
    state->decodeRawTriangle(reinterpret_cast<const std::uint32_t*>(c), length * 2);
}

void rdpSetFillColor(State* state, Cursor c) { state->rdp->setFillColor(c->w1); }
void rdpSetFogColor(State* state, Cursor c) { state->rdp->setFogColor(c->w1); }
void rdpSetBlendColor(State* state, Cursor c) { state->rdp->setBlendColor(c->w1); }
void rdpSetPrimColor(State* state, Cursor c) {
    state->rdp->setPrimColor(static_cast<std::uint8_t>(c->bitsW0(0, 8)), static_cast<std::uint8_t>(c->bitsW0(8, 5)), c->w1);
}
void rdpSetEnvColor(State* state, Cursor c) { state->rdp->setEnvColor(c->w1); }
// w0 becomes the low half and w1 the high half of the combined value. w1 must be widened before
// the shift, since shifting a 32-bit value by 32 is undefined.
void rdpSetCombine(State* state, Cursor c) {
    state->rdp->setCombine(static_cast<std::uint64_t>(c->w0) | (static_cast<std::uint64_t>(c->w1) << 32));
}

void rdpSetTextureImage(State* state, Cursor c) {
    state->rdp->setTextureImage(static_cast<std::uint8_t>(c->bitsW0(21, 3)), static_cast<std::uint8_t>(c->bitsW0(19, 2)),
                                static_cast<std::uint16_t>(c->bitsW0(0, 12) + 1), c->w1);
}
void rdpSetDepthImage(State* state, Cursor c) { state->rdp->setDepthImage(c->w1); }
void rdpSetColorImage(State* state, Cursor c) {
    state->rdp->setColorImage(static_cast<std::uint8_t>(c->bitsW0(21, 3)), static_cast<std::uint8_t>(c->bitsW0(19, 2)),
                              static_cast<std::uint16_t>(c->bitsW0(0, 12) + 1), c->w1);
}
} // namespace

// One opcode list fills two kinds of table: display lists keep 0xC0 to 0xFF, while a raw RDP
// stream has the same commands at 0x00 to 0x3F. The family setups also write some of these slots,
// such as 0xFD to 0xFF, so on a shared table the later call wins.
void GBI::setupRDPHandlers(GBI& gbi, bool forDisplayLists) {
    gbi.handlers[0] = handlers::nothing;
    const std::uint32_t base = forDisplayLists ? 0xC0 : 0x00;
    // Takes the display list opcode in both cases. 0xE4 stays 0xE4 with base 0xC0 and becomes 0x24
    // with base 0.
    auto at = [&](std::uint32_t opcode, GBIHandler h) { gbi.handlers[opcode - 0xC0 + base] = h; };
    at(0xE4, forDisplayLists ? handlers::texRectDisplayList : rdpTexRectRaw);
    at(0xE5, forDisplayLists ? handlers::texRectFlipDisplayList : rdpTexRectFlipRaw);
    at(0xE6, handlers::nothing);
    at(0xE7, handlers::nothing);
    at(0xE8, handlers::nothing);
    at(0xE9, rdpFullSync);
    at(0xEA, rdpSetKeyGB);
    at(0xEB, rdpSetKeyR);
    at(0xEC, rdpSetConvert);
    at(0xED, rdpSetScissor);
    at(0xEE, rdpSetPrimDepth);
    at(0xEF, rdpSetOtherMode);
    at(0xF0, rdpLoadTLUT);
    at(0xF2, rdpSetTileSize);
    at(0xF3, rdpLoadBlock);
    at(0xF4, rdpLoadTile);
    at(0xF5, rdpSetTile);
    at(0xF6, rdpFillRect);
    at(0xF7, rdpSetFillColor);
    at(0xF8, rdpSetFogColor);
    at(0xF9, rdpSetBlendColor);
    at(0xFA, rdpSetPrimColor);
    at(0xFB, rdpSetEnvColor);
    at(0xFC, rdpSetCombine);
    at(0xFD, rdpSetTextureImage);
    at(0xFE, rdpSetDepthImage);
    at(0xFF, rdpSetColorImage);
    if (!forDisplayLists) {
        // The eight triangle forms exist only in the raw table, because the families use these low
        // opcodes for commands of their own.
        for (std::uint32_t c = 0x08; c <= 0x0F; c++) {
            gbi.handlers[c] = rdpRawTriangle;
        }
    }
}

// The no-op of every family -------------------------------------------------------------------

void GBI::noOpControl(State* state, const GBIInstruction*& cursor) {
    // Control commands travel inside an ordinary no-op. The low 24 bits of w0 must equal these
    // three letters, or the command does nothing.
    constexpr std::uint32_t magic = ('V' << 16) | ('Z' << 8) | 'd';
    if ((cursor->w0 & 0xFFFFFF) != magic) {
        return;
    }
    // The top 4 bits of w1 choose the action and the other 28 are its argument. 0x30001000 runs
    // action 3 with address 0x1000.
    std::uint32_t a = cursor->w1 & 0x0FFFFFFF;
    switch (cursor->w1 >> 28) {
    case 0: state->writeU32(state->rsp->fromSegmented(a), 1); break;
    case 1: state->setExtendedOpcode(a & 0xFF); break;
    case 2: state->clearExtendedOpcode(); break;
    case 3:
        // Actions 3 and 4 mirror displayList: 3 saves a return position and gives a null cursor if
        // that fails, while 4 jumps without saving.
        if (!state->pushDisplayList(cursor)) {
            cursor = nullptr;
            break;
        }
        state->branchTo(cursor, state->rsp->fromSegmented(a));
        break;
    case 4: state->branchTo(cursor, state->rsp->fromSegmented(a)); break;
    default: break;
    }
}

} // namespace Vosk
