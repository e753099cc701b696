// The display-list state: the Gfx Thread's view of guest memory, the RSP and RDP models, the
// display-list stack, the dirty groups, the per-frame extended settings, and the seam through
// which draws, loads and frame completion leave the CPU side.
//
// Gfx Thread only. The State does not own guest memory; it is handed a pointer and the
// committed size, and every guest access of the CPU side goes through the bounded helpers
// here.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "vosk/gbi.h"
#include "vosk/helpers.h"
#include "vosk/math.h"
#include "vosk/settings.h"

namespace Vosk {

class Interpreter;
class RSP;
class RDP;
struct LoadOperation;
struct TexRectParams;
struct FixedPointRect;
struct RDPAlignment;

// Why a display-list walk was cut short. Guest memory is outside input (mods write lists).
enum class DisplayListFault : std::uint32_t {
    None = 0,
    CursorOutsideMemory, // the walk's cursor left committed guest memory or is misaligned
    CommandLimit,        // more commands than one walk may run (a list that loops)
    StackOverflow,       // calls nested deeper than the display-list stack allows
    TruncatedCommand,    // a multi-word command runs past the end of guest memory
    NoMicrocode,         // no family table is current: the list was skipped
};
const char* faultName(DisplayListFault fault);

// Vertex formats that vertex loads hand on.
enum class VertexFormat : std::uint32_t { Console16, ColorIndexed12, Extended24 };

// The receiving end of the CPU side. Vertex processing, draw calls, texture loads, rectangles
// and frame completion plug in here; every method has a harmless default.
class DisplayListSink {
public:
    virtual ~DisplayListSink() = default;
    virtual void flush(State&) {}
    virtual void prepareDisplayList(State&) {}
    virtual void fullSync(State&) {}
    virtual void vertices(State&, VertexFormat, std::uint32_t address, std::uint32_t count, std::uint32_t firstSlot) {}
    virtual void triangle(State&, std::uint32_t a, std::uint32_t b, std::uint32_t c) {}
    virtual void modifyVertex(State&, std::uint32_t slot, std::uint32_t where, std::uint32_t value) {}
    // Branch conditions need the processed vertices; without them nothing branches.
    virtual bool branchZTaken(State&, std::uint32_t slot, std::uint32_t z) { return false; }
    virtual bool branchWTaken(State&, std::uint32_t slot, std::uint32_t w) { return false; }
    virtual void fillRect(State&, std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry,
                          const RDPAlignment&) {}
    virtual void texRect(State&, const TexRectParams&) {}
    virtual void load(State&, const LoadOperation&) {}
    virtual bool hashTileRDRAM(State&, std::uint32_t tile, std::uint32_t uls, std::uint32_t ult, std::uint32_t lrs,
                               std::uint32_t lrt, std::uint32_t size, std::uint32_t format, std::uint32_t loadMode,
                               std::uint32_t palette, std::uint64_t& hash) {
        return false;
    }
    virtual bool checkBackgroundRegion(State&, std::uint32_t tile, std::uint32_t uls, std::uint32_t ult,
                                       std::uint32_t lrs, std::uint32_t lrt) {
        return false;
    }
    virtual void beginTextureHashRegion(State&, std::uint64_t hash) {}
    virtual void endTextureHashRegion(State&) {}
    // A new framebuffer pair (reason 3: colour image changed, 4: depth image changed).
    virtual void framebufferPairChanged(State&, std::uint32_t reason) {}
    virtual void interruptDP(State&) {}
};

// Per-command trace hook: the guest address of the command and the command itself.
using CommandTraceHook = void (*)(void* user, std::uint32_t address, const GBIInstruction& command, bool extended);

// The transform-group records that the workload keeps for frame interpolation; the RSP's
// matrix-group edits search them.
struct MatrixGroup {
    std::uint32_t id = 0xFFFFFFFFu;
    std::uint8_t settings[13] = {1, 2, 2, 2, 2, 2, 0, 0, 2, 2, 1, 0, 0};
    std::uint8_t unused[3] = {0, 0, 0};
    bool operator==(const MatrixGroup& o) const {
        return id == o.id && std::memcmp(settings, o.settings, sizeof settings) == 0;
    }
};
static_assert(sizeof(MatrixGroup) == 20);

struct TransformGroupRecords {
    std::vector<MatrixGroup> transformGroups;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> matrixIndicesByAddress; // (physical address, index)
    std::vector<std::uint32_t> worldGroupIndices;
    std::vector<std::uint32_t> projectionGroupIndices;
};

class State {
public:
    // Upper bounds that keep a hostile list finite. A frame of a real game runs a few
    // hundred thousand commands at most.
    static constexpr std::uint64_t MaxCommandsPerWalk = 8u << 20;
    static constexpr std::size_t MaxDisplayListDepth = 1024;
    std::uint64_t maxCommandsPerWalk = MaxCommandsPerWalk;

    // Dirty groups (bit numbers of dirtyFlags).
    enum DirtyGroup : std::uint32_t {
        DirtyScissor = 5,
        DirtyCombine = 7,
        DirtyTexture = 8,
        DirtyOtherMode = 9,
        DirtyGeometryMode = 11,
        DirtyPrimColor = 12,
        DirtyEnvColor = 13,
        DirtyFogColor = 14,
        DirtyFillColor = 15,
        DirtyBlendColor = 16,
        DirtyFramebufferPair = 21,
        DirtyPrimDepth = 22,
        DirtyConvert = 23,
        DirtyKey = 24,
        DirtyObjRenderMode = 25,
        DirtyExtendedFlags = 27,
    };

    // rdram: host pointer of physical address 0; rdramSize: committed bytes.
    State(std::uint8_t* rdram, std::uint32_t rdramSize, Interpreter* interpreter);
    ~State();
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // Guest memory ----------------------------------------------------------------------
    std::uint8_t* rdram;
    std::uint32_t rdramSize;
    bool rangeValid(std::uint32_t address, std::uint64_t length) const {
        return address <= rdramSize && length <= rdramSize - address;
    }
    // Host pointer of a physical address with `length` readable bytes, or null.
    std::uint8_t* fromRDRAM(std::uint32_t address, std::uint64_t length = 1) const {
        return rangeValid(address, length) ? rdram + address : nullptr;
    }
    // Console-order reads; 0 outside memory.
    std::uint32_t readU32(std::uint32_t address) const;
    std::uint16_t readU16(std::uint32_t address) const;
    std::uint8_t readU8(std::uint32_t address) const;
    bool writeU32(std::uint32_t address, std::uint32_t value);
    // A console 16.16 fixed-point matrix or a float matrix; false (matrix untouched) outside memory.
    bool readFixedMatrix(std::uint32_t address, Matrix4& matrix) const;
    bool readFloatMatrix(std::uint32_t address, Matrix4& matrix) const;
    // Physical address of a command pointer into guest memory.
    std::uint32_t addressOf(const GBIInstruction* cursor) const;
    // Whether `count` commands starting at `cursor` lie in guest memory, 4-byte aligned.
    bool commandsReadable(const GBIInstruction* cursor, std::uint32_t count) const;
    // Points the cursor one command before `address`, so the walk's step lands on it;
    // a target outside memory ends the walk with a fault.
    void branchTo(const GBIInstruction*& cursor, std::uint32_t address);
    // Handlers that read the commands after their own call this first; on failure the walk
    // ends with a fault and false is returned.
    bool requireFollowing(const GBIInstruction*& cursor, std::uint32_t extraCommands);

    // Walk bookkeeping ------------------------------------------------------------------
    Interpreter* interpreter;
    std::unique_ptr<RSP> rsp;
    std::unique_ptr<RDP> rdp;
    DisplayListSink* sink;
    DisplayListSink defaultSink;
    CommandTraceHook traceHook = nullptr;
    void* traceUser = nullptr;
    std::uint32_t displayListAddress = 0;
    std::uint64_t displayListCount = 0;
    std::uint32_t* visitTable = nullptr; // entry 0: stamp; 1..32768: 256-byte blocks of the first 8 MiB
    FrameTimeHistory displayListTimer{120};
    std::vector<const GBIInstruction*> displayListStack;
    std::uint32_t rdpHalf1 = 0;
    std::uint32_t rdpHalf2 = 0;
    DisplayListFault lastFault = DisplayListFault::None;
    std::uint32_t lastFaultAddress = 0;
    std::uint64_t faultCount = 0;
    bool faultReportedThisWalk = false;

    // False (and a fault) when the stack is full.
    bool pushDisplayList(const GBIInstruction* command);
    const GBIInstruction* popDisplayList();
    // Records why a walk stopped; the first fault of a walk is also written to standard error.
    void reportFault(DisplayListFault fault, std::uint32_t address, bool print = true);

    // Dirty groups -----------------------------------------------------------------------
    std::uint32_t dirtyFlags = 0;
    void markDirty(std::uint32_t group) { dirtyFlags |= 1u << group; }
    bool isDirty(std::uint32_t group) const { return (dirtyFlags >> group) & 1u; }
    void clearDirty() { dirtyFlags = 0; }

    // Configuration ----------------------------------------------------------------------
    UserConfiguration userConfig;
    EmulatorConfiguration emulatorConfig;
    EnhancementConfiguration enhancementConfig;

    // Per-frame extended settings (restored at the end of every full sync) ------------------
    float4 frameParams = {8092.0f, 8092.0f, 0.0f, 0.0f};
    std::uint16_t gameRate = 0xFFFF;
    std::uint8_t renderToRAM = 0xFF;
    std::uint8_t vertexTestZActive = 0;
    float resolutionScale = 1.0f;
    std::uint8_t extendedAddressing = 0;
    void setGameRate(std::uint16_t rate) { gameRate = rate; }
    void setRenderToRAM(std::uint8_t value) { renderToRAM = value; }
    void setResolutionScale(float scale) { resolutionScale = scale; }
    void setExtendedAddressing(std::uint8_t value) { extendedAddressing = value; }
    void setFrameParams(float s, float t) { frameParams = {s, t, 0.0f, 0.0f}; }
    void resetExtendedSettings();

    TransformGroupRecords transformRecords;

    // Operations that the walk and the handlers call -------------------------------------
    void setExtendedOpcode(std::uint32_t value);
    void clearExtendedOpcode();
    // Task reset: RSP and RDP to their task defaults.
    void reset();
    void flush() { sink->flush(*this); }
    void prepareDisplayList() { sink->prepareDisplayList(*this); }
    // The RDP full sync: frame completion, then the per-frame extended state returns to its
    // defaults and the DP interrupt is raised.
    void fullSync();
    void beginTextureHashRegion(std::uint64_t hash) { sink->beginTextureHashRegion(*this, hash); }
    void endTextureHashRegion() { sink->endTextureHashRegion(*this); }
    void setSink(DisplayListSink* s) { sink = s ? s : &defaultSink; }
};

} // namespace Vosk
