// The display-list state: the Gfx Thread's view of guest memory, the RSP and RDP models, the
// display-list walk's bookkeeping, the pending draw call with its dirty groups, the per-frame
// extended settings, and the neighbours through which draws, loads and frame completion leave
// the CPU side (their interfaces are in vosk/core/state_seams.h).
//
// Gfx Thread only. The State does not own guest memory; it is handed a pointer and the
// committed size, and every guest access of the CPU side goes through the bounded helpers
// here. Nor does it know the interpreter: the interpreter is handed the State for every walk
// and every microcode selection.
//
// The fields are grouped in parts named for what they hold. What other code reads or sets is
// public; a part's private fields are the State's own.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vosk/core/framebuffer_tracker.h"
#include "vosk/core/gbi.h"
#include "vosk/core/helpers.h"
#include "vosk/core/math.h"
#include "vosk/core/settings.h"
#include "vosk/core/state_seams.h"
#include "vosk/core/texture_loads.h"
#include "vosk/core/vi.h"
#include "vosk/core/workload.h"

namespace Vosk {

class RSP;
class RDP;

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

// Saved RDRAM words under a framebuffer (the CPU write check compares against them).
struct FramebufferRAMCopy {
    std::uint32_t baseAddress = 0;
    std::vector<std::uint32_t> savedWords; // host word order
    bool compared = false;
    bool cpuWrote = false;
};

// A deferred write-back of rendered framebuffer rows.
struct PendingRAMCopy {
    std::uint32_t address = 0;
    std::uint32_t width = 0;
    std::uint32_t firstRow = 0;
    std::uint32_t endRow = 0;
};

// Host callback that lets the console notice a raised interrupt.
using CheckInterruptsCallback = void (*)(void* user);

// Per-command trace hook: the guest address of the command and the command itself.
using CommandTraceHook = void (*)(void* user, std::uint32_t address, const GBIInstruction& command, bool extended);

class State {
public:
    // Upper bounds that keep a hostile list finite. A frame of a real game runs a few
    // hundred thousand commands at most.
    static constexpr std::uint64_t MaxCommandsPerWalk = 8u << 20;
    static constexpr std::size_t MaxDisplayListDepth = 1024;
    // The console's RAM: framebuffer tracking, RAM hashes and the CPU write check stay in it.
    static constexpr std::uint32_t ConsoleRAMBytes = 8u << 20;

    // Dirty groups (bit numbers of the draw calls' dirty set).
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
        DirtyLights = 18,
        DirtyFramebufferPair = 21,
        DirtyPrimDepth = 22,
        DirtyConvert = 23,
        DirtyKey = 24,
        DirtyObjRenderMode = 25,
        DirtyVertexTest = 26,
        DirtyExtendedFlags = 27,
    };
    static constexpr std::uint32_t AllDirtyGroups = 0x0FFFFFFFu;

    // rdram: host pointer of physical address 0; rdramSize: committed bytes.
    State(std::uint8_t* rdram, std::uint32_t rdramSize);
    ~State();
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // Guest memory ----------------------------------------------------------------------
    struct GuestMemory {
        std::uint8_t* rdram;
        std::uint32_t rdramSize;
        // min(committed bytes, 8 MiB): the console RAM the framebuffer side watches.
        std::uint32_t consoleRAMSize;
    };
    const GuestMemory memory;
    bool rangeValid(std::uint32_t address, std::uint64_t length) const {
        return address <= memory.rdramSize && length <= memory.rdramSize - address;
    }
    // Host pointer of a physical address with `length` readable bytes, or null.
    std::uint8_t* fromRDRAM(std::uint32_t address, std::uint64_t length = 1) const {
        return rangeValid(address, length) ? memory.rdram + address : nullptr;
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

    // The RSP and RDP models (owned) -----------------------------------------------------
    std::unique_ptr<RSP> rsp;
    std::unique_ptr<RDP> rdp;

    // The display-list walk --------------------------------------------------------------
    // What a load-microcode command asked for: the interpreter selects that microcode before
    // the walk's next command.
    struct MicrocodeRequest {
        std::uint32_t textAddress = 0;
        std::uint32_t dataAddress = 0;
        bool pending = false;
    };
    struct Walk {
        std::uint64_t maxCommandsPerWalk = MaxCommandsPerWalk;
        std::uint32_t displayListAddress = 0; // RDRAM address of the list being walked
        std::uint64_t displayListCount = 0;   // lists walked
        std::uint32_t* visitTable = nullptr;  // entry 0: stamp; 1..32768: 256-byte blocks of the first 8 MiB
        CommandTraceHook traceHook = nullptr;
        void* traceUser = nullptr;
        std::vector<const GBIInstruction*> displayListStack; // return positions of the calls
        std::uint32_t rdpHalf1 = 0;
        std::uint32_t rdpHalf2 = 0;
        // 0: the extended command set is off; else the command byte that selects the extended
        // dispatcher. Set by the family no-op command, cleared at the end of every full sync.
        std::uint8_t extendedOpcode = 0;
        // The family table the walk runs under: the interpreter's current table, null while none.
        const GBI* familyTable = nullptr;
        MicrocodeRequest microcodeRequest;
        FrameTimeHistory displayListTimer{120};
        DisplayListFault lastFault = DisplayListFault::None;
        std::uint32_t lastFaultAddress = 0;
        std::uint64_t faultCount = 0;

    private:
        friend class State;
        bool faultReportedThisWalk = false;
    };
    Walk walk;

    // A walk begins: starts the display-list timer, records the list's address, counts the list
    // and prepares it (prepareDisplayList).
    void beginWalk(std::uint32_t dlAddress);
    // A walk ends: the display-list timer's total in milliseconds.
    double endWalk() { return walk.displayListTimer.end(); }
    // A list that starts outside guest memory: its fault is reported as the first of its walk.
    void reportListOutsideMemory(std::uint32_t dlAddress);
    // Return positions pushed by a walk that a reported fault ended must not resurface in the
    // next one.
    void dropReturnPositionsAfterFault();
    // False (and a fault) when the stack is full.
    bool pushDisplayList(const GBIInstruction* command);
    const GBIInstruction* popDisplayList();
    // Records why a walk stopped; the first fault of a walk is also written to standard error.
    void reportFault(DisplayListFault fault, std::uint32_t address, bool print = true);
    // A load-microcode command: the microcode at these RDRAM addresses becomes current before
    // the next command.
    void requestMicrocode(std::uint32_t textAddress, std::uint32_t dataAddress) {
        walk.microcodeRequest = {textAddress, dataAddress, true};
    }
    void setExtendedOpcode(std::uint32_t value) { walk.extendedOpcode = static_cast<std::uint8_t>(value & 0xFF); }
    void clearExtendedOpcode() { setExtendedOpcode(0); }

    // Interrupts ------------------------------------------------------------------------
    void setInterrupts(std::uint32_t* miRegister, CheckInterruptsCallback check, void* user);
    // OR 0x20 (DP) or 0x01 (SP) into the MI interrupt register and let the console check.
    void dpInterrupt();
    void spInterrupt();

    // Neighbours ------------------------------------------------------------------------
    // A null neighbour is not connected: the State uses its own stand-in (state_seams.h).
    void setSink(DisplayListSink* s) { neighbours.sink = s ? s : &neighbours.defaultSink; }
    void setWorkloadQueue(WorkloadQueue* queue) { neighbours.workloads = queue ? queue : &neighbours.defaultQueue; }
    void setFrameServices(FrameServices* services) {
        neighbours.frameServices = services ? services : &neighbours.defaultServices;
    }
    void setPresentQueue(PresentQueue* queue) { neighbours.presents = queue ? queue : &neighbours.defaultPresents; }
    // Null: no presets (every draw call keeps its default material).
    void setFramePresets(FramePresets* presets) { neighbours.presets = presets; }
    DisplayListSink& sink() { return *neighbours.sink; }
    WorkloadQueue& workloads() { return *neighbours.workloads; }
    FrameServices& frameServices() { return *neighbours.frameServices; }
    PresentQueue& presents() { return *neighbours.presents; }
    const PresentQueue& presents() const { return *neighbours.presents; }
    // The workload slot being filled.
    Workload& workload() { return neighbours.workloads->writeSlot(); }
    const Workload& workload() const { return neighbours.workloads->writeSlot(); }

    // Framebuffers ----------------------------------------------------------------------
    struct Framebuffers {
        FramebufferTracker framebufferTracker;
        // Operations for the current framebuffer pair (copies for tile loads that read a
        // framebuffer, uploads of framebuffers the CPU drew into); moved into the pair's start
        // operations when it closes.
        std::vector<FramebufferOperation> pendingOperations;

    private:
        friend class State;
        // Framebuffers the tracker dropped; moved into the current pair's discard list.
        std::vector<std::uint32_t> discardedFramebuffers;
        // 1 when the next display list first uploads the framebuffers that the CPU changed.
        std::uint8_t uploadRAMPending = 1;
        std::vector<Framebuffer*> modifiedFramebuffers;     // scratch of prepareDisplayList
        std::vector<FramebufferOperation> uploadOperations; // scratch of prepareDisplayList
    };
    Framebuffers framebuffers;

    // Frames rendered to RAM: deferred write-backs and the CPU write check ---------------
    struct WriteBacks {
        // The GPU side of rendering frames to RAM and of the write-backs; null until connected.
        RAMRenderer* ramRenderer = nullptr;
        RAMCopySource* ramCopySource = nullptr;
        // Called on the Gfx Thread before the last batch of a frame rendered to RAM is submitted,
        // when the emulator configuration asks for it; that batch's rows then reach RDRAM one list late.
        void (*frameCompletionCallback)(void* user) = nullptr;
        void* frameCompletionUser = nullptr;
        std::vector<PendingRAMCopy> pendingRAMCopies;
        std::map<std::uint32_t, FramebufferRAMCopy> ramCopyMap; // by framebuffer address
        std::uint32_t cpuWriteReports = 0;                      // words the CPU kept, reported so far

    private:
        friend class State;
        std::vector<std::uint32_t> ramCopyScratch;
    };
    WriteBacks writeBacks;
    // Applies the deferred write-backs word by word, never over a word the CPU changed
    // (guest words are read and exchanged atomically: guest threads may be running).
    void checkHostFramebufferWrites(bool requireReady);
    // Extends the saved copy of the RDRAM words under a framebuffer.
    void saveFramebufferRAM(const Framebuffer& framebuffer, std::uint32_t width, std::uint32_t rows);

    // Frame completion --------------------------------------------------------------------
    struct Frames {
        // Workloads completed: the next workload's frame counter and the texture cache's clock.
        std::uint64_t workloadCounter = 0;
        TextureDumper textureDumper;
        // Texture dumping is on while this is not empty: the loads of each full sync hand their
        // textures to the dumper's writer (once per hash until dumping starts again).
        std::filesystem::path dumpFolder;

    private:
        friend class State;
        std::uint32_t lastWorkloadIndex = 0;        // ring index of the slot the last frame filled
        std::vector<std::uint64_t> evictedTextures; // what the texture cache evicted at the last frame end
        bool renderToRAMReported = false;
    };
    Frames frames;
    // "Start dumping textures": dumps go to `folder` (none while it is empty) and every texture is
    // written again. "Stop dumping textures": no more dumps.
    void startTextureDumping(const std::filesystem::path& folder);
    void stopTextureDumping() { frames.dumpFolder.clear(); }
    bool textureDumpingActive() const { return !frames.dumpFolder.empty(); }
    // The RDP full sync: frame completion, the per-frame extended state back to its
    // defaults, then the DP interrupt.
    void fullSync();
    // Texture loads at frame completion: replays the pair's loads into TMEM and hashes the
    // tiles of its draw calls. Both cursors continue from pair to pair.
    void replayLoads(Workload& w, FramebufferPair& pair, std::uint64_t& loadCursor, std::uint64_t& tileCursor);

    // Screen updates -------------------------------------------------------------------
    struct ScreenUpdates {
        ViStateRing viHistory;
        std::uint32_t visSinceFrame = 0;       // visible video interrupts since the last new frame
        std::uint64_t submittedWorkloadId = 0; // the id of the workload handed over last
        FrameTimeHistory screenUpdateTimer{120};
        FrameTimeHistory screenIntervalTimer{120};

    private:
        friend class State;
        struct RecentFramebuffer {
            std::uint32_t address = 0;
            std::uint32_t width = 0;
            std::uint8_t pixelSize = 0;
            std::uint64_t lastWorkloadId = 0;
        };
        VI previousVI;
        std::array<RecentFramebuffer, 8> recentFramebuffers{};
        std::uint32_t recentFramebufferCursor = 0;
        std::uint64_t lastDisplayHash = 0;
        std::uint64_t submittedPresentId = 0;
    };
    ScreenUpdates screen;
    // Once per video interrupt (presentEarly false), and by frame completion for a frame
    // that a recent VI state shows: decides whether a present is queued.
    void updateScreen(const VI& vi, bool presentEarly);
    // Stamps a workload about to be handed over with its ids and screen data.
    void prepareWorkloadSubmission(Workload& workload, bool repeat);
    // The game's frame rate estimated from the screen updates; 0 when none is known.
    std::uint32_t estimatedGameRate() const { return screen.viHistory.frameRate(); }

    // The debugger ------------------------------------------------------------------------
    struct Debugger {
        // The debugger's pause: display-list tasks are answered with their interrupts only, and
        // every screen update repeats the last workload and present (set by the inspector frame).
        bool debuggerPaused = false;
        DebuggerView debuggerView;
        // Builds one inspector frame over `shown`, the workload slot filled last. Set by the owner of
        // the inspector (empty while there is none). Runs at the end of each full sync in developer
        // mode before the slot is handed over, and on each screen update while the debugger pauses,
        // once the workload and present threads are done with the last slots (the frame writes the
        // slot's highlight colours).
        std::function<void(State&, Workload& shown)> inspectorFrame;
        // Tasks answered while paused, and screen updates that repeated the last frame.
        std::uint64_t pausedTasks = 0;
        std::uint64_t pausedRepeats = 0;
    };
    Debugger debugger;
    // While paused: raises the task's interrupts (DP, and SP for a display-list task), counts
    // it and returns true; the caller then interprets nothing. False while not paused.
    bool answerPausedTask(bool displayListTask);

    // Draw calls ------------------------------------------------------------------------
    struct DrawAssembly {
        DrawCall drawCall; // the pending draw call
        // 1 between the begin and end markers of a vertex depth test.
        std::uint8_t vertexTestActive = 0;

    private:
        friend class State;
        std::uint32_t dirtyFlags = AllDirtyGroups;
        TextureHashRegion textureHashRegion; // the open region (hash 0: none)
        std::uint8_t lightsPresent = 0;
        // Load-list length at the previous texture-tile update (the call's loads follow it).
        std::uint32_t loadsAtLastUpdate = 0;
        // The tiles worked out at the previous texture-tile update and all they were worked
        // out from: a draw call whose combiner alone changed takes them again.
        struct TileReuse {
            bool valid = false;
            std::uint32_t count = 0;
            std::uint8_t textureTile = 0;
            std::uint8_t textureOn = 0;
            std::uint32_t tlutMode = 0;
            bool copyWithGPU = false;
            std::array<RDPTileDescriptor, 8> tiles{};
            std::array<std::uint64_t, 8> hashes{};
            std::vector<TMEMRegion> regions;
            std::array<DrawCallTile, 8> callTiles{};
            std::array<RDPTile, 8> rdpTiles{};
            bool readsFramebuffer = false; // a tile reads a framebuffer without a tile copy
        };
        TileReuse tileReuse;
    };
    DrawAssembly draw;
    void markDirty(std::uint32_t group) { draw.dirtyFlags |= 1u << (group & 31); }
    void setDirty(std::uint32_t group) { markDirty(group); }
    bool isDirty(std::uint32_t group) const { return (draw.dirtyFlags >> group) & 1u; }
    void clearDirty() { draw.dirtyFlags = 0; }
    // Flushes when any group is dirty; the caller then runs updateDrawStatus.
    bool flushIfDirty();
    // Copies every dirty group into the pending draw call and clears the dirty set.
    void updateDrawStatus();
    // Closes the pending draw call into the current framebuffer pair.
    void flush();
    // Ends the current framebuffer pair (1 load reads colour, 2 load reads depth, 3 colour
    // image changed, 4 depth image changed, 5 full sync).
    void closeFramebufferPair(std::uint32_t reason);
    // The texture setting of the pending draw call; dirty group 8 when it changes.
    void setTextureState(std::uint8_t on, std::uint8_t tile, std::uint8_t levels);
    void addDebugMessage(std::string text, std::uint32_t tileIndex);
    void beginTextureHashRegion(std::uint64_t hash);
    void endTextureHashRegion();
    // Raw RDP triangle: decodes the command and draws it; returns the words it used (0 when
    // it is not a triangle or does not fit).
    std::uint32_t decodeRawTriangle(const std::uint32_t* words, std::uint32_t availableWords);

    // Configuration ----------------------------------------------------------------------
    struct Configuration {
        UserConfiguration userConfig;
        EmulatorConfiguration emulatorConfig;
        EnhancementConfiguration enhancementConfig;
        bool highPrecisionColor = false;

    private:
        friend class State;
        std::uint32_t msaaSampleShift = 0; // log2 of the multisampling sample count (0 to 3)
    };
    Configuration config;

    // Per-frame extended settings (restored at the end of every full sync) ------------------
    struct ExtendedSettings {
        float4 frameParams = {8092.0f, 8092.0f, 0.0f, 0.0f};
        std::uint16_t gameRate = 0xFFFF;
        std::uint8_t renderToRAM = 0xFF;
        float resolutionScale = 1.0f;
        std::uint8_t extendedAddressing = 0;
    };
    ExtendedSettings extended;
    void setGameRate(std::uint16_t rate) { extended.gameRate = rate; }
    void setRenderToRAM(std::uint8_t value) { extended.renderToRAM = value; }
    void setResolutionScale(float scale) { extended.resolutionScale = scale; }
    void setExtendedAddressing(std::uint8_t value) { extended.extendedAddressing = value; }
    void setFrameParams(float s, float t) { extended.frameParams = {s, t, 0.0f, 0.0f}; }
    void resetExtendedSettings();

    // The initial state (the constructor's): RSP, RDP, dirty set, pending draw call.
    void reset();
    void prepareDisplayList();

private:
    struct Interrupts {
        std::uint32_t* miInterruptRegister = nullptr;
        CheckInterruptsCallback checkInterrupts = nullptr;
        void* checkInterruptsUser = nullptr;
        bool reported = false; // that no MI interrupt register is connected
    };
    struct Neighbours {
        DisplayListSink* sink = &defaultSink;
        WorkloadQueue* workloads = &defaultQueue;
        FrameServices* frameServices = &defaultServices;
        PresentQueue* presents = &defaultPresents;
        FramePresets* presets = nullptr;
        DisplayListSink defaultSink;
        SingleSlotQueue defaultQueue;
        FrameServices defaultServices;
        SingleSlotPresentQueue defaultPresents;
    };

    void raiseInterrupt(std::uint32_t bit);
    // Hashes a tile's load (when not hashed yet) and hands it to the texture cache's loads.
    void loadTileTexture(DrawCallTile& tile, TextureLoadTarget* cache);
    // What a tile's TMEM hash is worked out from besides TMEM itself.
    struct TileHashKey {
        std::uint8_t fmt = 0, siz = 0, palette = 0;
        bool range = false;   // the whole of TMEM (the tile exceeds it)
        bool toCache = false; // handed to the texture cache's loads too
        std::uint16_t line = 0, tmem = 0, width = 0, height = 0;
        std::uint32_t tlut = 0;
        bool operator==(const TileHashKey&) const = default;
    };
    // The last tile replayLoads hashed: TMEM stays the same until the next load it replays, so
    // a tile with the same key has the same hash and went to the texture cache's loads already.
    // Forgotten at every replayed load and every replay.
    struct LastTileHash {
        bool valid = false;
        TileHashKey key;
        std::uint64_t hash = 0;
    } lastTileHash;
    // The shader descriptions completeDrawCalls asked the shader pool for in this frame, in a
    // table indexed by a mix of their words: a description is asked for once a frame rather
    // than once a draw call (the pool builds each one once). Emptied as each frame completes.
    struct SubmittedShader {
        bool valid = false;
        RenderParams description;
    };
    std::array<SubmittedShader, 64> submittedShaders{};
    void submitShaderOnce(const RenderParams& description);
    void reportCPUWrite(std::uint32_t address, const char* when);
    void beginFrame();
    void completeDrawCalls(Workload& w);
    void completeMaterials(Workload& w);
    void validateTiles(Workload& w, bool developerMode);
    void updateTextureTiles();
    bool reuseTextureTiles(std::uint32_t n, std::uint32_t tlutMode);
    void keepTextureTiles(std::uint32_t n, std::uint32_t tlutMode);
    void countTileLoads();
    // The VI state that shows a framebuffer the workload drew, for presenting early.
    const VI* findEarlyPresent(const Workload& w) const;
    // A screen update while paused: waits for the workload and present threads, builds the
    // inspector frame, then repeats the last workload with the debugger's view settings and the
    // last present with the image the debugger shows.
    void repeatPausedFrame();

    Interrupts interrupts;
    Neighbours neighbours;
};

} // namespace Vosk
