// GPU vertex processing: the vertices that a workload added since the last run are turned into
// screen positions, texture coordinates and colours by the built-in RSP process pass, and the
// recorded vertex modifications are applied to the screen positions by the RSP modify pass.
//
// One processor lives on each side of the renderer; each is used by one thread only. setup
// describes a run (and advances the output buffers' write offsets past it); recordCommands
// records it once on a worker's command list, after the upload copies of the run's draw data.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "vosk/core/workload.h"
#include "vosk/gpu/draw_buffers.h"
#include "vosk/gpu/gpu_worker.h"
#include "vosk/shaders/builtin_pipelines.h"
#include "vosk/shaders/descriptor_sets.h"

namespace Vosk {

struct RSPProcessor {
    // What a run processes; everything is owned by the workload or the display-list side.
    struct SetupInput {
        GpuWorker* worker = nullptr;
        const DrawData* drawData = nullptr;
        DrawBuffers* drawBuffers = nullptr;
        ProcessedVertexBuffers* processedBuffers = nullptr;
        float prevFrameWeight = 0.0f;
        float curFrameWeight = 1.0f;
    };

    // The first four fields are the process pass's push constants, in this order.
    std::uint32_t vertexStart = 0;
    std::uint32_t vertexCount = 0;
    float prevFrameWeight = 0.0f;
    float curFrameWeight = 0.0f;
    // The modify pass's push constant.
    std::uint32_t modifyCount = 0;
    // The descriptor sets of the last setup's draw buffers (those of the first ones before any
    // setup). Each set of draw buffers (a workload slot's) keeps sets of its own, so that a
    // setup binds again only what changed since that slot's last run.
    DrawDataDescriptorSet* processSet = nullptr;
    DrawDataModifyDescriptorSet* modifySet = nullptr;

    explicit RSPProcessor(glisk::RenderDevice* device);
    ~RSPProcessor();
    RSPProcessor(const RSPProcessor&) = delete;
    RSPProcessor& operator=(const RSPProcessor&) = delete;

    // Prepares a run over the vertices after those already written to the output buffers, and
    // advances the three output write offsets past them.
    void setup(const SetupInput& input);
    // Records the run's passes on the worker's command list (which must be recording). Passes
    // with nothing to do record nothing, and so do passes whose buffers are missing.
    void recordCommands(GpuWorker* worker, const BuiltinPipelines* builtinPipelines, ProcessedVertexBuffers* outputBuffers);

private:
    struct BufferSets {
        const DrawBuffers* drawBuffers = nullptr; // null: not taken yet
        std::unique_ptr<DrawDataDescriptorSet> process;
        std::unique_ptr<DrawDataModifyDescriptorSet> modify;
    };
    // At most this many draw buffers keep sets; a further one takes over another's, in turn.
    static constexpr std::size_t MaxBufferSets = 8;
    void selectSets(const DrawBuffers* drawBuffers);

    glisk::RenderDevice* device = nullptr;
    std::vector<BufferSets> bufferSets;
    std::size_t nextTakeOver = 0;
    // Whether every buffer the passes of the last setup read or write exists.
    bool processBuffersBound = false;
    bool modifyBuffersBound = false;
    bool failureReported = false;
};

} // namespace Vosk
