// Display-list commands, their handlers and the command table of a microcode family.
//
// Gfx Thread only.
#pragma once

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace Vosk {

class State;

// One 8-byte command as it lies in the renderer's view of RDRAM (32-bit words in host order).
struct GBIInstruction {
    std::uint32_t w0;
    std::uint32_t w1;

    std::uint8_t command() const { return static_cast<std::uint8_t>(w0 >> 24); }
    std::uint32_t bitsW0(unsigned shift, unsigned width) const { return bits(w0, shift, width); }
    std::uint32_t bitsW1(unsigned shift, unsigned width) const { return bits(w1, shift, width); }

private:
    static std::uint32_t bits(std::uint32_t word, unsigned shift, unsigned width) {
        return width >= 32 ? (word >> shift) : ((word >> shift) & ((1u << width) - 1u));
    }
};
static_assert(sizeof(GBIInstruction) == 8);

// A command handler. It may leave the cursor alone (the walk steps to the next command),
// advance it past commands it consumed, point it one command before a new target (call or
// branch), or set it to null (the walk ends).
using GBIHandler = void (*)(State* state, const GBIInstruction*& cursor);

enum class GBIFamily : std::uint32_t {
    Unsupported = 0,
    RDP = 1,
    F3D = 2,
    F3DTri4 = 3,
    F3DIndexedColor = 4,
    F3DFifths = 5,
    F3DEX = 6,
    F3DEX2 = 7,
    F3DZEX2 = 8,
    S2DEX = 9,
    S2DEX2 = 10,
    L3DEX2 = 11,
    Count = 12
};

enum class GBIConstant : std::uint32_t {
    MatrixModelView = 0,
    MatrixProjection = 1,
    MatrixMultiply = 2,
    MatrixLoad = 3,
    MatrixNoPush = 4,
    MatrixPush = 5,
    TextureEnable = 6,
    ShadingSmooth = 7,
    CullFront = 8,
    CullBack = 9,
    CullBoth = 10,
};

// Indices into GBI::flags and the flag bytes of a release.
enum GBIFlag : std::uint8_t { GBIFlagLX = 0, GBIFlagNoN = 1, GBIFlagRej = 2, GBIFlagH = 3 };

// One known microcode release.
struct GBIRelease {
    const char* name;
    GBIFamily family;
    std::uint8_t flagLX;
    std::uint8_t flagNoN;
    std::uint8_t flagRej;
    std::uint8_t flagH;
    std::uint8_t pointLighting;
};

// One database row: XXH3-64 (seed 0) of the first `size` bytes of a segment, taken over the
// bytes as they lie in the renderer's RDRAM view. A hash of all ones marks a placeholder that
// prints the computed hash whenever it is reached.
struct GBISegmentHash {
    std::uint32_t size;
    std::uint64_t hash;
    std::vector<const GBIRelease*> releases;
};

inline constexpr std::uint64_t GBIPlaceholderHash = ~0ull;

// The command table of one microcode family.
struct GBI {
    std::uint32_t family = 0; // 0: not set up yet (a family-0 table stays 0)
    GBIHandler resetForTask = nullptr;
    GBIHandler resetForLoad = nullptr;
    std::array<GBIHandler, 256> handlers{};
    std::unordered_map<std::uint32_t, std::uint32_t> constants;
    std::uint8_t flags[4] = {0, 0, 0, 0}; // GBIFlag order, from the release detected last
    std::uint8_t pointLighting = 0;

    std::uint32_t constant(GBIConstant id) const {
        auto it = constants.find(static_cast<std::uint32_t>(id));
        return it == constants.end() ? 0u : it->second;
    }

    // Common RDP handlers: opcodes 0xE4-0xFF for display lists, command numbers 0x00-0x3F
    // for raw RDP streams.
    static void setupRDPHandlers(GBI& gbi, bool forDisplayLists);
    static void setupF3D(GBI& gbi);
    static void setupF3DTri4(GBI& gbi);
    static void setupF3DIndexedColor(GBI& gbi);
    static void setupF3DFifths(GBI& gbi);
    static void setupF3DEX(GBI& gbi);
    static void setupF3DEX2(GBI& gbi);
    static void setupF3DZEX2(GBI& gbi);
    static void setupL3DEX2(GBI& gbi);
    static void setupS2DEX(GBI& gbi);
    static void setupS2DEX2(GBI& gbi);
    // The no-op of every family: switches the extended command set on or off ("VZd" magic).
    static void noOpControl(State* state, const GBIInstruction*& cursor);
};

// Human-readable name of a command byte in a family (for traces); "?" when unnamed.
const char* commandName(GBIFamily family, std::uint8_t command);
const char* familyName(GBIFamily family);

} // namespace Vosk
