// The texts that the debugger shows for a draw call and for the video-interface registers,
// as lines (indent level, text, and an optional name shown on the same line) so that the
// ImGui body only lays them out. Names follow the console's display-list interface.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vosk/core/vi.h"
#include "vosk/core/workload.h"

namespace Vosk {

struct DetailLine {
    int indent = 0;
    std::string text;
    std::string name; // when not empty: shown after `text` on the same line
    bool operator==(const DetailLine&) const = default;
};
using DetailLines = std::vector<DetailLine>;

std::string imageFormatName(std::uint32_t format);
std::string pixelSizeName(std::uint32_t size);
std::string textureAddressingName(std::uint32_t mode);
std::string drawAttributeName(unsigned index);

// "Draw Attributes Changed" and the names of bits 0-27 of the changed-attribute word; nothing
// when no bit is set.
DetailLines changedAttributeLines(std::uint32_t changed);
// Rectangle and texture steps of a rectangle draw call.
DetailLines rectangleLines(const DrawCall& call);
DetailLines otherModeLowLines(std::uint32_t otherModeL);
DetailLines otherModeHighLines(std::uint32_t otherModeH);

// How the blender of an other mode is emulated: cycles the cycle type uses and computes, whether
// the simple emulation serves it (else which approximation, 0 none, 1 or 2), and per cycle
// whether it passes the colour through, whether its numerator can overflow and whether it
// reads the framebuffer colour. Cycle 1 is analysed only when two cycles are computed.
struct BlenderDetails {
    std::int32_t cyclesUsed = 0;
    std::int32_t cyclesComputed = 0;
    bool simpleEmulation = true;
    std::int32_t approximation = 0;
    struct Cycle {
        bool passthrough = false;
        bool numeratorCanOverflow = false;
        bool usesFramebufferColor = false;
    };
    Cycle cycles[2];
};
BlenderDetails blenderDetails(std::uint32_t otherModeL, std::uint32_t otherModeH);
// The analysis's lines and, for both cycles, "Cycle #N:" with the cycle's blender text (and the
// three flags when the simple emulation does not serve the blend).
DetailLines blenderLines(std::uint32_t otherModeL, std::uint32_t otherModeH);
DetailLines geometryModeLines(const DrawCall& call);
// Colours, convert factors, key and scissor; `colorIs32Bit` decides how the fill word decodes.
DetailLines colorLines(const DrawCall& call, bool colorIs32Bit);
// One tile's descriptor lines (addressing, masks, shifts, corners, format, size, line, TMEM,
// palette), as load operations and draw-call tiles show them.
DetailLines tileDescriptorLines(const RDPTileDescriptor& tile);
DetailLines drawCallTileLines(const DrawCallTile& tile);
DetailLines loadOperationLines(const LoadOperation& load);
// "0x%08X (POS %u ROT %u ...)" for a transform group.
std::string transformGroupText(const MatrixGroup& group);

// Scale and sub-pixel offset of the VI's 2.10 fixed-point scale registers; a zero scale field
// gives an infinite scale.
float viHorizontalScale(const VI& vi);
float viVerticalScale(const VI& vi);
float viHorizontalOffset(const VI& vi);
float viVerticalOffset(const VI& vi);
DetailLines viLines(const VI& vi);

// Lays the lines out in the current ImGui window.
void drawDetailLines(const DetailLines& lines);

} // namespace Vosk
