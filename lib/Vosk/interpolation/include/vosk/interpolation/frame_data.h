// Interpolation of per-frame data: the arrays the GPU reads for one presented frame, blended
// from a matched game frame and its predecessor at the frame's weight, their uploads, and the
// compute pass that moves the workload's vertices into world space.
//
// Sections: parameters and blends - the four interpolators - the world-vertex pass.
//
// Everything here belongs to the "Vosk Workload" thread. The interpolated arrays live in the
// workload slots; each interpolator's own "Vosk Buffer" thread copies them after submit, so they
// stay unchanged until the uploads have been recorded.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "vosk/gpu/draw_buffers.h"
#include "vosk/gpu/gpu_worker.h"
#include "vosk/interpolation/interpolation_frame.h"
#include "vosk/interpolation/world_vertex_constants.h"
#include "vosk/shaders/builtin_pipelines.h"
#include "vosk/shaders/descriptor_sets.h"

namespace Vosk {

// Parameters and blends --------------------------------------------------------------------------

// Draw-buffer slots that receive the previous-frame world transforms and the inverse transposes
// of the interpolated ones (slots the draw-data upload leaves alone).
constexpr std::uint32_t SlotPrevWorldTransforms = 14;
constexpr std::uint32_t SlotInvTWorldTransforms = 15;

struct InterpolationParams {
    WorkloadSlots workloads;
    std::span<DrawBuffers* const> drawBuffers; // per slot; a null entry receives no upload
    const InterpolationFrame* current = nullptr;
    const InterpolationFrame* previous = nullptr; // null: no previous frame
    float curFrameWeight = 1.0f;                  // 1 = the workload as the game drew it
    float prevFrameWeight = 0.0f;                 // weight of the previously presented frame
    float horizontalScale = 1.0f;                 // narrowing of projections on wider outputs (1 = none)
};

// Blends a matched transform's previous matrix P towards its current matrix C: by decomposition
// when the record asks for it and both decompositions are valid (re-expressing the older one by
// a half turn when exactly one of them is mirrored), else element by element.
Matrix4 blendTransform(const TransformInterpolation& r, float weight, const Matrix4& previous, const Matrix4& current);
// The transpose of the full inverse; a singular matrix gives non-finite entries.
Matrix4 inverseTranspose(const Matrix4& m);
// The older decomposition re-expressed so that its rotation lies nearest `newer`'s when their
// mirroring differs (the composed matrix does not change); unchanged otherwise.
DecomposedTransform reexpressForBlend(const DecomposedTransform& older, const DecomposedTransform& newer);

// The CPU halves of the four passes; each fills the workload slots' interpolated arrays.
void interpolateTiles(const InterpolationParams& params);
void interpolateLookAts(const InterpolationParams& params);
void interpolateWorldTransforms(const InterpolationParams& params);
void interpolateViewProjections(const InterpolationParams& params);
// Whether the view-projection pass has to run for these parameters.
bool viewProjectionsNeeded(const InterpolationParams& params);

// The four interpolators ---------------------------------------------------------------------------

// One per array kind, in the ring's order: tiles, look-at vectors, world transforms,
// view-projection transforms. Owned by the workload ring; created zeroed, `create` starts the
// uploader's thread.
class FrameDataInterpolator {
public:
    std::unique_ptr<BufferUploadWorker> uploader;
    std::vector<BufferUploadWorker::Upload> requests;

    void create(glisk::RenderDevice* device);

    // Each submit returns whether it handed requests to the uploader (the tile and look-at
    // submissions skip an empty list; the other two always submit).
    void interpolateTiles(const InterpolationParams& params) { Vosk::interpolateTiles(params); }
    bool submitTiles(const InterpolationParams& params);
    void interpolateLookAts(const InterpolationParams& params) { Vosk::interpolateLookAts(params); }
    bool submitLookAts(const InterpolationParams& params);
    void interpolateWorldTransforms(const InterpolationParams& params) { Vosk::interpolateWorldTransforms(params); }
    bool submitWorldTransforms(const InterpolationParams& params);
    void interpolateViewProjections(const InterpolationParams& params) { Vosk::interpolateViewProjections(params); }
    bool submitViewProjections(const InterpolationParams& params);

private:
    bool submitRequests(bool always);
};

// Submits the velocity arrays a match wrote (one FORMATTED R32_FLOAT request per set flag) to
// the slots' velocity targets; true when anything was submitted.
bool submitVelocityUploads(BufferUploadWorker& uploader, std::span<Workload* const> workloads,
                           std::span<DrawBuffers* const> drawBuffers, const VelocityFlagsList& velocities,
                           std::vector<BufferUploadWorker::Upload>& requests);

// The world-vertex pass ----------------------------------------------------------------------------

// World-space positions, normals and velocities of a workload's vertices at the frame's two
// weights, written into processed buffers 3 to 5.
class WorldVertexPass {
public:
    WorldVertexConstants constants; // the program's RSPWorldCB
    std::unique_ptr<InterpolationDescriptorSet> descriptorSet;

    void create(glisk::RenderDevice* device);
    // Per workload slot: the vertex range from processed buffer 3's write offset, the three
    // output offsets advanced past it, and the set bound to the slot's buffers. A missing buffer
    // leaves nothing to record.
    void setup(const InterpolationParams& params, const Workload& workload, DrawBuffers& drawBuffers,
               ProcessedVertexBuffers& outputBuffers);
    // Nothing when vertexCount is 0.
    void record(GpuWorker* worker, const BuiltinPipelines& pipelines, ProcessedVertexBuffers& outputBuffers);
};

} // namespace Vosk
