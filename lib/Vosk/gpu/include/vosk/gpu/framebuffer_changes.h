// A framebuffer's change history on the GPU: the RAM-format states of its pixels, oldest first.
//
// RAM to GPU: console-order framebuffer bytes are uploaded and turned by a compute pass into the
// change images of a pool texture (decoded values and a changed-pixel mask), counting on the GPU
// how many pixels differ from the latest known state. GPU to RAM: a band of rows of a render
// target is encoded into RAM format and copied into a read-back buffer, which the owner later
// writes into guest RAM.
//
// Every device buffer is sized for the rows the passes address (the encode pass writes rows at
// their place in the framebuffer, so an entry covers rows 0 .. endRow), and each read-back
// buffer holds only its band.
//
// Thread: the owner's (one framebuffer tracker's thread). Work is recorded on the caller's
// worker list, which the caller has begun; a comparing addRAMChange executes and waits on that
// worker and begins its list again.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "glisk/render_interface.h"
#include "vosk/gpu/framebuffer_texture_pool.h"
#include "vosk/gpu/gpu_worker.h"
#include "vosk/gpu/render_target.h"
#include "vosk/shaders/builtin_pipelines.h"
#include "vosk/shaders/descriptor_sets.h"

namespace Vosk {

class FramebufferChanges {
public:
    // The three roles an entry's buffer is viewed in.
    enum ViewRole : std::uint32_t { ViewNewInput = 0, ViewCurrentInput = 1, ViewOutput = 2 };

    struct Entry {
        std::unique_ptr<glisk::RenderBuffer> buffer;       // device heap
        std::unique_ptr<glisk::RenderBuffer> uploadBuffer; // UPLOAD heap, `capacity` bytes
        std::unique_ptr<glisk::RenderBufferFormattedView> views[3];
        std::uint8_t viewSiz[3] = {0xFF, 0xFF, 0xFF};
        std::unique_ptr<FbReadDescriptorSet> decodeSet;
        std::uint32_t capacity = 0; // bytes of `buffer`
    };

    struct TargetCopy {
        std::unique_ptr<FbWriteBufferDescriptorSet> outputSet;
        std::unique_ptr<FbWriteTextureDescriptorSet> inputSet;
        std::unique_ptr<glisk::RenderBuffer> readback; // READBACK heap, `size` bytes
        std::uint64_t size = 0;
        std::uint32_t bytes = 0;      // the band's bytes recorded into `readback`
        GpuWorker* worker = nullptr;  // the worker whose list holds the copy (not owned)
        std::uint64_t submission = 0; // that list's submission on the worker
    };

    FramebufferChanges() = default;
    FramebufferChanges(const FramebufferChanges&) = delete;
    FramebufferChanges& operator=(const FramebufferChanges&) = delete;

    // Uploads `rows` rows of `width` pixels of console-order bytes into a new state and decodes
    // them into `texture`'s change images. Without comparison (noCompare, or no earlier state)
    // every pixel counts as changed and width * rows is returned at once; otherwise the pixels
    // that differ from the previous state are counted on the GPU and the count is read back.
    // Returns 0 and records nothing when a GPU object is missing.
    std::uint32_t addRAMChange(GpuWorker* worker, FramebufferTexturePool::Entry* texture, std::uint32_t width, std::uint32_t rows,
                               std::uint32_t siz, std::uint32_t fmt, const std::uint8_t* consoleBytes, bool noCompare,
                               const BuiltinPipelines* pipelines);

    // Records the encoding of rows [firstRow, endRow) of the render target into the latest state
    // and the copy of that band into a new read-back buffer. Nothing is waited for.
    void addTargetCopy(GpuWorker* worker, RenderTarget* renderTarget, std::uint32_t width, std::uint32_t firstRow,
                       std::uint32_t endRow, std::uint32_t siz, std::uint32_t fmt, std::uint32_t ditherPattern,
                       std::uint32_t seed, const BuiltinPipelines* pipelines);

    // Writes the oldest unread target copy into guest RAM (`ram` of `ramSize` bytes, host word
    // order) for the framebuffer at `address`, as rows [firstRow, endRow) of `width` pixels of
    // `siz`. The write stays inside guest RAM and inside the band that was copied. Returns the
    // bytes written; 0 when no copy is waiting. A copy whose list was submitted but has not
    // finished is waited for; one whose list was never submitted stays unread and nothing is
    // written.
    std::uint32_t readTargetCopyIntoRAM(std::uint8_t* ram, std::uint32_t ramSize, std::uint32_t address, std::uint32_t width,
                                        std::uint32_t siz, std::uint32_t firstRow, std::uint32_t endRow);

    // True when every recorded target copy has been read back, or the next one has finished on
    // the GPU (asked of its worker's fence, without waiting).
    bool targetCopiesReady();
    // Waits until every recorded target copy that was submitted has finished on the GPU.
    void waitForTargetCopies();

    // At the end of a frame: keeps only the latest state, as the first entry.
    void collapse();

    // Device bytes an entry's buffer needs for `rows` rows of `width` pixels of `siz`: the RAM
    // bytes, and for 4-bit pixels (addressed one per byte by the passes) one byte per pixel.
    static std::uint32_t entryBytesFor(std::uint32_t width, std::uint32_t rows, std::uint32_t siz);
    static glisk::RenderFormat viewFormat(std::uint32_t siz);

    std::unique_ptr<glisk::RenderBuffer> countBuffer;
    std::unique_ptr<glisk::RenderBuffer> countReadback;
    std::unique_ptr<FbChangesClearDescriptorSet> clearSet;
    std::vector<std::unique_ptr<Entry>> entries;
    std::vector<std::unique_ptr<TargetCopy>> targetCopies;
    std::uint32_t entryCount = 0;
    std::uint32_t targetCopyCount = 0;
    std::uint32_t targetCopyReadIndex = 0;

private:
    bool reallocateEntry(glisk::RenderDevice* device, Entry& entry, std::uint32_t bytes);
    glisk::RenderBufferFormattedView* view(Entry& entry, ViewRole role, std::uint32_t siz);
    bool ensureCounter(glisk::RenderDevice* device);
};

} // namespace Vosk
