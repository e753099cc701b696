// The seams of the display-list state: what leaves the CPU side (the sink that taps draws and
// loads, the workload and present queues, the frame services of frame completion, the
// GPU side of deferred write-backs and of rendering frames to RAM) and the records that cross
// them. Code that implements or holds one of these needs only this header, not the State.
//
// The State calls every one of them on the Gfx Thread; an implementation that hands the work to
// another thread (the rings) says so where it is declared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "vosk/core/vi.h"
#include "vosk/core/workload.h"

namespace Vosk {

class State;
class TextureLoadTarget;
struct Framebuffer;
struct RDPAlignment;
struct TexRectParams;

// Vertex formats that vertex loads hand on.
enum class VertexFormat : std::uint32_t { Console16, ColorIndexed12, Extended24 };

// A tap on what leaves the CPU side, for traces and tests. The State does the work itself;
// every method here is told after the fact and does nothing by default.
class DisplayListSink {
public:
    virtual ~DisplayListSink() = default;
    virtual void flush(State&) {}
    virtual void prepareDisplayList(State&) {}
    virtual void fullSync(State&) {}
    virtual void vertices(State&, VertexFormat, std::uint32_t address, std::uint32_t count, std::uint32_t firstSlot) {}
    virtual void triangle(State&, std::uint32_t a, std::uint32_t b, std::uint32_t c) {}
    virtual void modifyVertex(State&, std::uint32_t slot, std::uint32_t where, std::uint32_t value) {}
    virtual void fillRect(State&, std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry, const RDPAlignment&) {}
    virtual void texRect(State&, const TexRectParams&) {}
    virtual void load(State&, const LoadOperation&) {}
    virtual void beginTextureHashRegion(State&, std::uint64_t hash) {}
    virtual void endTextureHashRegion(State&) {}
    // A new framebuffer pair (reason 3: colour image changed, 4: depth image changed).
    virtual void framebufferPairChanged(State&, std::uint32_t reason) {}
    virtual void interruptDP(State&) {}
};

// The write side of the workload ring, as the display-list side sees it: the slot being
// filled and the hand-over. The ring itself belongs to the frame pipeline.
class WorkloadQueue {
public:
    virtual ~WorkloadQueue() = default;
    virtual Workload& writeSlot() = 0;
    virtual std::uint32_t writeCursor() const = 0;
    // Hands the write slot over; the next slot becomes the write slot.
    virtual void advanceWriteCursor() = 0;
    // The slot handed over last, or null where nothing runs behind the queue (then nothing is
    // repeated while the debugger pauses).
    virtual Workload* lastWrittenSlot() { return nullptr; }
    // Returns once every handed-over slot was taken and the workload thread is between slots.
    virtual void waitUntilDrained() {}
    // Hands the last slot over again (the caller stamped it as a repeat).
    virtual void repeatLastWorkload() {}
};

// One slot reused for every frame: what the State uses until a ring is connected.
class SingleSlotQueue : public WorkloadQueue {
public:
    SingleSlotQueue();
    ~SingleSlotQueue() override;
    Workload& writeSlot() override { return *slot; }
    std::uint32_t writeCursor() const override { return 0; }
    void advanceWriteCursor() override {}

private:
    std::unique_ptr<Workload> slot;
};

// One present queued by a screen update.
struct PresentSlot {
    VI vi;
    std::uint64_t presentId = 0;
    std::uint64_t workloadId = 0;
    bool repeat = false;
    std::uint32_t explicitFramebufferAddress = 0;
    bool explicitFramebufferValid = false;
    std::vector<FramebufferOperation> framebufferOperations;
    std::vector<std::uint8_t> ramBytes; // the scanned-out framebuffer's RDRAM bytes (host word order)
};

// The write side of the present ring, as the screen update sees it.
class PresentQueue {
public:
    virtual ~PresentQueue() = default;
    virtual PresentSlot& writeSlot() = 0;
    virtual void advanceWriteCursor() = 0;
    // Set while the present side cannot take early presents.
    virtual bool skipFramebufferLookup() const { return false; }
    // The slot written last, or null where nothing runs behind the queue.
    virtual PresentSlot* lastWrittenSlot() { return nullptr; }
    // Returns once every written slot was taken and the present thread is between slots.
    virtual void waitUntilDrained() {}
    virtual void repeatLastPresent() {}
};

// One slot reused for every present, until a present ring is connected; says once that
// nothing is shown.
class SingleSlotPresentQueue : public PresentQueue {
public:
    PresentSlot& writeSlot() override { return slot; }
    void advanceWriteCursor() override;

private:
    PresentSlot slot;
    bool reported = false;
};

// What frame completion and texture loads ask of neighbours that live elsewhere (the raster
// shader pool, the texture cache, the GPU upload workers). The defaults say once on standard
// error that the neighbour is not connected and then behave as if it had nothing to do.
class FrameServices {
public:
    virtual ~FrameServices() = default;
    // Raster shader pool: asks for a specialised shader (the pool skips repeats).
    virtual void submitShader(const ShaderDescription& description);
    // Texture cache: a tile's texture by hash, with the TMEM copy it was hashed from.
    virtual void useTileTexture(std::uint64_t hash, const std::uint8_t* tmem, const DrawCallTile& tile);
    virtual bool hasReplacement(std::uint64_t hash);
    // Frees textures not used recently; true when something was evicted.
    virtual bool evictTextures(std::uint64_t frameCounter, std::vector<std::uint64_t>& evicted);
    virtual void waitForTextureUploads();
    // The texture cache that tile loads are queued to; null while none is connected.
    virtual TextureLoadTarget* textureLoads() { return nullptr; }
    // GPU upload of the frame's draw data (the ranges recorded since the last upload).
    virtual void uploadDrawData(Workload& workload);
    // A framebuffer that the CPU drew into before it is shown: its RAM goes to the GPU.
    virtual void uploadCPUFramebuffer(const Framebuffer& framebuffer, PresentSlot& slot);

protected:
    static void reportMissing(const char* what, bool& reported);

private:
    bool shaderReported = false;
    bool textureReported = false;
    bool uploadReported = false;
    bool framebufferReported = false;
};

// Frame services for tools that complete frames without a GPU side (traces, dumps,
// benchmarks): every request is answered as done, silently.
class OfflineFrameServices : public FrameServices {
public:
    void submitShader(const ShaderDescription&) override {}
    void useTileTexture(std::uint64_t, const std::uint8_t*, const DrawCallTile&) override {}
    bool hasReplacement(std::uint64_t) override { return false; }
    bool evictTextures(std::uint64_t, std::vector<std::uint64_t>& evicted) override {
        evicted.clear();
        return false;
    }
    void waitForTextureUploads() override {}
    void uploadDrawData(Workload&) override {}
    void uploadCPUFramebuffer(const Framebuffer&, PresentSlot&) override {}
};

// The GPU side of deferred write-backs: each framebuffer's change history of rendered copies
// waiting to reach RDRAM. Until rendering to RAM is connected nothing is ever pending.
class RAMCopySource {
public:
    virtual ~RAMCopySource() = default;
    // Whether the next copy of the framebuffer has been read back from the GPU.
    virtual bool nextCopyReady(const Framebuffer& framebuffer) = 0;
    // Waits until every recorded readback is complete.
    virtual void waitForCopies() = 0;
    // Whether a copy is still to be applied.
    virtual bool hasPendingCopy(const Framebuffer& framebuffer) = 0;
    // Consumes the next copy without writing it.
    virtual void skipCopy(Framebuffer& framebuffer) = 0;
    // Consumes the next copy, writing rows [firstRow, endRow) of `width` pixels in RDRAM
    // layout into `bytes` (which stands for RDRAM from the framebuffer's address on).
    virtual void writeCopy(Framebuffer& framebuffer, std::uint32_t width, std::uint32_t firstRow, std::uint32_t endRow,
                           std::uint8_t* bytes, std::size_t size) = 0;
};

// The GPU side of rendering a frame to RAM: draws the frame's framebuffer pairs at native
// resolution in batches and writes their rows back into RDRAM, replaying each pair's texture
// loads (State::replayLoads) once the rows it may read are there. Until one is connected, frames
// are drawn by the workload thread only.
class RAMRenderer {
public:
    virtual ~RAMRenderer() = default;
    virtual void renderToRAM(State& state, Workload& workload, std::uint64_t& loadCursor, std::uint64_t& tileCursor,
                             std::uint64_t tileStart) = 0;
    // Uploads the guest RAM of framebuffers that the CPU drew into since the GPU last wrote them,
    // appending one RAM-upload operation per framebuffer to `operations`; framebuffers rewritten
    // past a quarter of their bytes go to `pastQuarter` instead. Nothing happens by default.
    virtual void uploadRAM(State& state, const std::vector<Framebuffer*>& framebuffers,
                           std::vector<FramebufferOperation>& operations, std::vector<std::uint32_t>& pastQuarter) {
        (void)state, (void)framebuffers, (void)operations, (void)pastQuarter;
    }
};

} // namespace Vosk
