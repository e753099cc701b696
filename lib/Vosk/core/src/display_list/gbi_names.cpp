// Command names for traces and tools.
#include "vosk/core/gbi.h"

namespace Vosk {

namespace {
// Last resort of the name tables below, covering 0xE4 to 0xFF. 0xF1 is left out because the F3DEX2
// and S2DEX2 tables name it themselves; elsewhere it ends up as null, which commandName turns into
// "?".
const char* rdpName(std::uint8_t c) {
    switch (c) {
    case 0xE4: return "TEXRECT";
    case 0xE5: return "TEXRECTFLIP";
    case 0xE6: return "RDPLOADSYNC";
    case 0xE7: return "RDPPIPESYNC";
    case 0xE8: return "RDPTILESYNC";
    case 0xE9: return "RDPFULLSYNC";
    case 0xEA: return "SETKEYGB";
    case 0xEB: return "SETKEYR";
    case 0xEC: return "SETCONVERT";
    case 0xED: return "SETSCISSOR";
    case 0xEE: return "SETPRIMDEPTH";
    case 0xEF: return "RDPSETOTHERMODE";
    case 0xF0: return "LOADTLUT";
    case 0xF2: return "SETTILESIZE";
    case 0xF3: return "LOADBLOCK";
    case 0xF4: return "LOADTILE";
    case 0xF5: return "SETTILE";
    case 0xF6: return "FILLRECT";
    case 0xF7: return "SETFILLCOLOR";
    case 0xF8: return "SETFOGCOLOR";
    case 0xF9: return "SETBLENDCOLOR";
    case 0xFA: return "SETPRIMCOLOR";
    case 0xFB: return "SETENVCOLOR";
    case 0xFC: return "SETCOMBINE";
    case 0xFD: return "SETTIMG";
    case 0xFE: return "SETZIMG";
    case 0xFF: return "SETCIMG";
    default: return nullptr;
    }
}

// Names the commands of the F3D-style layouts, where a few codes change meaning with the family. A
// null returned from a case is final: it does not go on to rdpName, so the caller prints "?".
const char* f3dName(std::uint8_t c, GBIFamily f) {
    bool ex = f == GBIFamily::F3DEX;
    switch (c) {
    case 0x00: return "NOOP";
    case 0x01: return "MTX";
    case 0x03: return "MOVEMEM";
    case 0x04: return "VTX";
    case 0x06: return "DL";
    case 0x07: return f == GBIFamily::F3DIndexedColor ? "COLORTABLE" : nullptr;
    case 0x09: return "SPRITE2D_BASE";
    case 0xAF: return ex ? "LOAD_UCODE" : nullptr;
    case 0xB0: return ex ? "BRANCH_Z" : nullptr;
    // F3DEX and F3DFifths name this TRI2 and plain F3D has no name for it, which leaves TRI4 for
    // F3DTri4 and F3DIndexedColor.
    case 0xB1:
        if (ex) return "TRI2";
        if (f == GBIFamily::F3DFifths) return "TRI2";
        return f == GBIFamily::F3D ? nullptr : "TRI4";
    case 0xB2:
        if (ex) return "MODIFYVTX";
        return f == GBIFamily::F3DFifths ? "RDPHALF_2" : nullptr;
    // F3DFifths has its half-word commands one code lower than the other families: 0xB2 and 0xB3
    // instead of 0xB3 and 0xB4. That is why 0xB4 has no name there.
    case 0xB3: return f == GBIFamily::F3DFifths ? "RDPHALF_1" : "RDPHALF_2";
    case 0xB4: return f == GBIFamily::F3DFifths ? nullptr : "RDPHALF_1";
    case 0xB5: return "QUAD";
    case 0xB6: return "CLEARGEOMETRYMODE";
    case 0xB7: return "SETGEOMETRYMODE";
    case 0xB8: return "ENDDL";
    case 0xB9: return "SETOTHERMODE_L";
    case 0xBA: return "SETOTHERMODE_H";
    case 0xBB: return "TEXTURE";
    case 0xBC: return "MOVEWORD";
    // F3DTri4 uses this code as a second MOVEWORD beside 0xBC, so it must not be shown as a matrix
    // pop.
    case 0xBD: return f == GBIFamily::F3DTri4 ? "MOVEWORD" : "POPMTX";
    case 0xBE: return "CULLDL";
    case 0xBF: return "TRI1";
    case 0xC0: return "NOOP";
    default: return rdpName(c);
    }
}

// The low codes overlap those of f3dName with other meanings: 0x01 is VTX here but MTX there. A
// command byte can therefore only be named together with its family.
const char* f3dex2Name(std::uint8_t c, GBIFamily f) {
    switch (c) {
    case 0x00: return "NOOP";
    case 0x01: return "VTX";
    case 0x02: return "MODIFYVTX";
    case 0x03: return "CULLDL";
    case 0x04: return f == GBIFamily::F3DZEX2 ? "BRANCH_W" : "BRANCH_Z";
    case 0x05: return "TRI1";
    case 0x06: return "TRI2";
    case 0x07: return "QUAD";
    case 0x08: return f == GBIFamily::L3DEX2 ? "LINE3D" : nullptr;
    case 0xD5: return "SPECIAL_1";
    case 0xD6: return "DMA_IO";
    case 0xD7: return "TEXTURE";
    case 0xD8: return "POPMTX";
    case 0xD9: return "GEOMETRYMODE";
    case 0xDA: return "MTX";
    case 0xDB: return "MOVEWORD";
    case 0xDC: return "MOVEMEM";
    case 0xDD: return "LOAD_UCODE";
    case 0xDE: return "DL";
    case 0xDF: return "ENDDL";
    case 0xE0: return "SPNOOP";
    case 0xE1: return "RDPHALF_1";
    case 0xE2: return "SETOTHERMODE_L";
    case 0xE3: return "SETOTHERMODE_H";
    case 0xF1: return "RDPHALF_2";
    default: return rdpName(c);
    }
}

const char* s2dexName(std::uint8_t c) {
    switch (c) {
    case 0x00: return "NOOP";
    case 0x01: return "BG_1CYC";
    case 0x02: return "BG_COPY";
    case 0x06: return "DL";
    case 0xAF: return "LOAD_UCODE";
    case 0xB1: return "OBJ_RENDERMODE";
    case 0xB3: return "RDPHALF_2";
    case 0xB4: return "RDPHALF_1";
    case 0xB8: return "ENDDL";
    case 0xB9: return "SETOTHERMODE_L";
    case 0xBA: return "SETOTHERMODE_H";
    case 0xBC: return "MOVEWORD";
    // Four codes share one name, just as setupS2DEX gives all four the same handler.
    case 0xC1:
    case 0xC2:
    case 0xC3:
    case 0xC4: return "OBJ_LOADTXTR";
    default: return rdpName(c);
    }
}

// The no-op is 0xE0 in this layout; 0x00 has no case and comes out as "?".
const char* s2dex2Name(std::uint8_t c) {
    switch (c) {
    case 0x05:
    case 0x06:
    case 0x07:
    case 0x08: return "OBJ_LOADTXTR";
    case 0x09: return "BG_1CYC";
    case 0x0A: return "BG_COPY";
    case 0x0B: return "OBJ_RENDERMODE";
    case 0xDB: return "MOVEWORD";
    case 0xDD: return "LOAD_UCODE";
    case 0xDE: return "DL";
    case 0xDF: return "ENDDL";
    case 0xE0: return "NOOP";
    case 0xE1: return "RDPHALF_1";
    case 0xE2: return "SETOTHERMODE_L";
    case 0xE3: return "SETOTHERMODE_H";
    case 0xF1: return "RDPHALF_2";
    default: return rdpName(c);
    }
}
} // namespace

// Picks the name table by family. The tables report an unknown code as null, which is replaced at
// the end, so callers can print the result without a check.
const char* commandName(GBIFamily family, std::uint8_t command) {
    const char* name = nullptr;
    switch (family) {
    case GBIFamily::F3D:
    case GBIFamily::F3DTri4:
    case GBIFamily::F3DIndexedColor:
    case GBIFamily::F3DFifths:
    case GBIFamily::F3DEX: name = f3dName(command, family); break;
    case GBIFamily::F3DEX2:
    case GBIFamily::F3DZEX2:
    case GBIFamily::L3DEX2: name = f3dex2Name(command, family); break;
    case GBIFamily::S2DEX: name = s2dexName(command); break;
    case GBIFamily::S2DEX2: name = s2dex2Name(command); break;
    case GBIFamily::RDP:
        // RDP commands are numbered 0xC0 lower than in rdpName, so 0x24 becomes 0xE4 (TEXRECT) and
        // 0x3F becomes 0xFF (SETCIMG). The eight triangle codes 0x08 to 0x0F share one name, and
        // the range checks keep the addition from wrapping past 0xFF.
        name = command >= 0x24 && command <= 0x3F ? rdpName(static_cast<std::uint8_t>(command + 0xC0))
                                                  : (command >= 0x08 && command <= 0x0F ? "TRIANGLE" : nullptr);
        break;
    default: name = rdpName(command); break;
    }
    return name != nullptr ? name : "?";
}

// The array is indexed by the enum's numeric value, so its order must follow the enum. A new
// family needs an entry at its own position and a higher bound in the check below; values from 12
// up give "?".
const char* familyName(GBIFamily family) {
    static const char* const names[] = {"Unsupported", "RDP",    "F3D",     "F3DTri4", "F3DIndexedColor", "F3DFifths",
                                        "F3DEX",       "F3DEX2", "F3DZEX2", "S2DEX",   "S2DEX2",          "L3DEX2"};
    auto i = static_cast<std::uint32_t>(family);
    return i < 12 ? names[i] : "?";
}

} // namespace Vosk
