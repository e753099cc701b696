// Handlers shared by several family tables (internal to the renderer library).
#pragma once

#include "vosk/core/gbi.h"
#include "vosk/core/rdp.h"
#include "vosk/core/rsp.h"
#include "vosk/core/state.h"

namespace Vosk::handlers {

using Cursor = const GBIInstruction*&;

// Cursor is a reference to the caller's pointer, so a handler can change the position the caller
// holds, not just a copy of it.
void nothing(State*, Cursor);
void matrix(State* state, Cursor cursor);
void displayList(State* state, Cursor cursor);
void endDisplayList(State* state, Cursor cursor);
void halfWord1(State* state, Cursor cursor);
void halfWord2(State* state, Cursor cursor);
void setGeometryMode(State* state, Cursor cursor);
void clearGeometryMode(State* state, Cursor cursor);
void otherModeLowF3D(State* state, Cursor cursor);
void otherModeHighF3D(State* state, Cursor cursor);
void otherModeLowF3DEX2(State* state, Cursor cursor);
void otherModeHighF3DEX2(State* state, Cursor cursor);
void setOtherModeF3DEX2(State* state, Cursor cursor);
void textureF3D(State* state, Cursor cursor);
void popMatrixF3D(State* state, Cursor cursor);
void setColorImage(State* state, Cursor cursor);
void setDepthImage(State* state, Cursor cursor);
void setTextureImage(State* state, Cursor cursor);
void loadMicrocode(State* state, Cursor cursor);
void moveMemoryF3D(State* state, Cursor cursor);
// S2DEX filters index 8 (the low byte of w0) before calling this; S2DEX2 does the same for the
// F3DEX2 form with bits 16 to 23.
void moveWordF3D(State* state, Cursor cursor);
void moveWordF3DEX2(State* state, Cursor cursor);
void moveMemoryF3DEX2(State* state, Cursor cursor);
// The sprite tables call this only after checking that the next command is readable and is their
// first half-word command, 0xB4 or 0xE1.
void texRectDisplayList(State* state, Cursor cursor);
void texRectFlipDisplayList(State* state, Cursor cursor);
// Installs the shared image, half-word and list handlers of the F3D layout.
void fillF3DConstants(GBI& gbi);
// S2DEX2 calls this before assigning its own entries, so its assignments win.
void fillF3DEX2Constants(GBI& gbi);

} // namespace Vosk::handlers
