// Frame interpolation's matching: which camera, world transform, texture tile and look-at
// vector of a game frame continues which of the frame before, and what may be blended.
//
// Sections: transform groups - per-element records - interpolation frames - matching helpers.
//
// Owned by the workload ring (two InterpolationFrames) and used only by the "Vosk Workload"
// thread; nothing here is locked. Scratch containers are thread-local and reused, so a steady
// frame allocates only when it needs more room than any frame before it.
//
// Indices that come from the game's data (previous indices, per-vertex look-at indices, tile
// indices, transform indices of groups whose members lie in several workload slots, transform
// group indices) are checked against the arrays they index; an element whose index does not
// fit keeps its default record and is shown as the game drew it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "vosk/core/decomposed_transform.h"
#include "vosk/core/math.h"
#include "vosk/core/workload.h"
#include "vosk/tools/presets.h"

namespace Vosk {

class BufferUploadWorker;
struct DrawBuffers;

// Transform groups -------------------------------------------------------------------------------

// The transform-group records are the workload's matrix groups: an id, then thirteen mode bytes
// in the order of TransformGroupField.
using TransformGroup = MatrixGroup;

enum TransformGroupField : std::uint32_t {
    GroupDecompose = 0, // 0 blend elements, else blend decompositions
    GroupPosition,      // component modes: 0 off, 1 always, 2 automatic
    GroupRotation,
    GroupScale,
    GroupSkew,
    GroupPerspective,
    GroupVertex,
    GroupTexcoord,
    GroupTile,
    GroupLookAt,
    GroupOrdering, // 0 matched by id, 1 matched through the draw calls
    GroupAspect,   // 0 automatic, 1 never narrowed, 2 always narrowed
    GroupEditable,
};

constexpr std::uint32_t GroupIdNever = 0;
constexpr std::uint32_t GroupIdAutomatic = 0xFFFFFFFFu;

inline std::uint8_t groupMode(const TransformGroup& g, TransformGroupField field) { return g.settings[field]; }

// The group of world transform i, or of view-projection transform i. An index outside the
// workload's arrays reads as a group that is never interpolated (id 0, every mode off).
const TransformGroup& worldTransformGroup(const Workload& w, std::uint32_t i);
const TransformGroup& viewProjTransformGroup(const Workload& w, std::uint32_t i);

// The workload ring's slots as interpolation sees them: index = slot; a null entry is a slot
// that holds nothing.
using WorkloadSlots = std::span<Workload* const>;

// Per-element records ------------------------------------------------------------------------------

struct VelocityFlags {
    bool positions = false;
    bool texcoords = false;
};

struct TransformInterpolation {
    DecomposedTransform decomposed[2]; // the newest in currentSlot, the one before in the other
    float4 translationDelta;           // this frame's translation step (automatic position mode only)
    std::uint8_t currentSlot = 0;
    std::uint8_t interpolatePosition = 0;
    std::uint8_t interpolateRotation = 0;
    std::uint8_t interpolateScale = 0;
    std::uint8_t interpolateSkew = 0;
    std::uint8_t interpolatePerspective = 0;
    std::uint8_t decompose = 1;
    std::uint32_t previousIndex = 0;
    std::uint8_t matched = 0;

    // Copies the carried state of a partner: every field but previousIndex and matched.
    void carryFrom(const TransformInterpolation& partner);

    void updatePosition(const Matrix4& previous, const Matrix4& current, std::uint8_t mode);
    void updateRotation(const Matrix4& previous, const Matrix4& current, std::uint8_t rotationMode, std::uint8_t scaleMode,
                        std::uint8_t skewMode);
    void updatePerspective(std::uint8_t mode);
    void updateDecomposition(const Matrix4& current, std::uint8_t mode);
};

// Per tile coordinate, in the order uls, ult, lrs, lrt (quarter texels).
struct TileInterpolation {
    std::array<float, 4> delta{};
    std::array<float, 4> previous{}; // shown at weight 0
    std::array<float, 4> current{};  // shown at weight 1
    std::array<float, 4> deltaSum{};
    std::array<float, 4> deltaMax{};
    std::array<float, 4> carry{};
    std::array<std::uint16_t, 4> sampleCount{};
    std::array<std::uint16_t, 4> changeHistory{}; // newest step in bit 0
    std::uint8_t matched = 0;
};

struct LookAtInterpolation {
    float4 xDelta;
    float4 yDelta;
    std::uint8_t matched = 0;
};

struct WorkloadInterpolation {
    std::vector<TransformInterpolation> viewProjTransforms;
    std::vector<TransformInterpolation> worldTransforms;
    std::vector<TileInterpolation> tiles;
    std::vector<LookAtInterpolation> lookAts;
    // Sized by the previous workload's counts: a set bit means that element already has a partner.
    std::vector<bool> usedWorldTransforms;
    std::vector<bool> usedTiles;
    std::vector<bool> usedLookAts;
    std::uint32_t previousWorkloadIndex = 0;
    std::uint8_t valid = 0;

    // Empties the record in place (storage kept).
    void clear();
};

// Interpolation frames ------------------------------------------------------------------------------

struct ProjectionRef {
    std::uint32_t workloadIndex = 0;
    std::uint32_t framebufferPairIndex = 0;
    std::uint32_t projectionIndex = 0;
    bool operator==(const ProjectionRef&) const = default;
};

// Projections of one kind that draw into the same framebuffer description with the same camera;
// the first member stands for the group.
using ProjectionGroup = std::vector<ProjectionRef>;

// The slot -> flags list of the velocity arrays a match wrote (at most one entry per slot).
using VelocityFlagsList = std::vector<std::pair<std::uint32_t, VelocityFlags>>;

struct GroupMatchInput;

// The choice of partners within a pair of groups: runs of equal signatures propose world-
// transform, tile and look-at pairs; world pairs are assigned lowest score first (equal scores in
// ascending (current, previous) order), tile and look-at pairs in ascending (current, previous)
// order, each element at most once. Writes R, ORs the velocity flags of the world matches into
// `flags` and sets the two change flags when a tile or look-at vector moved.
using PartnerChoice = void (*)(const GroupMatchInput& input, VelocityFlags& flags, bool& tilesChanged, bool& lookAtsChanged);
// The renderer's choice: each current element finds its best free partner through per-block
// search trees and sorted lists instead of scoring every proposed pair.
void choosePartners(const GroupMatchInput& input, VelocityFlags& flags, bool& tilesChanged, bool& lookAtsChanged);

class InterpolationFrame {
public:
    PresetScene scenePreset;
    std::vector<WorkloadInterpolation> workloadRecords; // one per ring slot (at least four)
    std::vector<ProjectionGroup> perspectiveGroups;
    std::vector<ProjectionGroup> orthographicGroups;
    std::vector<std::uint32_t> workloadIndices;
    std::uint8_t valid = 0;

    // Resets the frame's records and sorts the listed slots' perspective and orthographic
    // projections into projection groups; each member of a perspective group takes its
    // workload's preset lights into its light records.
    void build(WorkloadSlots ring, const std::uint32_t* slots, std::uint32_t count);

    // Matches this (built) frame against `previous`: the group-id join of world transforms per
    // slot pair, then the projection groups of each kind. Velocity arrays written into the
    // workloads are listed in `velocities`; the two flags say that some tile, some look-at
    // vector moved. The GPU side (frame_data.h) submits the velocity uploads.
    // `choose` picks the partners within each pair of groups (tests pass a reference to compare).
    void matchWorkloads(WorkloadSlots ring, const InterpolationFrame& previous, VelocityFlagsList& velocities, bool& tilesChanged,
                        bool& lookAtsChanged, PartnerChoice choose = choosePartners);

    // matchWorkloads, then one submission of the velocity arrays it wrote (positions and texture
    // coordinates, FORMATTED R32_FLOAT) to the slots' velocity targets on `uploader`.
    // `velocitiesUploaded` says whether that submission was made. `drawBuffers` is per slot.
    void matchPrevious(WorkloadSlots ring, std::span<DrawBuffers* const> drawBuffers, const InterpolationFrame& previous,
                       BufferUploadWorker* uploader, bool& velocitiesUploaded, bool& tilesChanged, bool& lookAtsChanged);

    // After the matching: the world transforms and tiles of draw calls whose interpolation a
    // material preset turned off lose their partners, and the vertices of those transforms their
    // position and texture-coordinate velocities, so they are drawn as the game drew them.
    void holdStillDrawCalls(WorkloadSlots ring);

    // True when some listed slot's workload carries the free camera's override.
    bool hasCameraOverride(WorkloadSlots ring) const;

    struct MatchContext {
        WorkloadSlots ring;
        const InterpolationFrame* previous = nullptr;
        VelocityFlagsList* velocities = nullptr;
        bool* tilesChanged = nullptr;
        bool* lookAtsChanged = nullptr;
        PartnerChoice choose = choosePartners;
    };
    // Pairs the current groups of one kind with the previous ones, best score first.
    void matchGroups(const MatchContext& context, const std::vector<ProjectionGroup>& current,
                     const std::vector<ProjectionGroup>& previousGroups);
    // Matches the cameras, world transforms, tiles and look-at vectors of one pair of groups:
    // prepareGroupMatch, then the context's choice of partners.
    void matchGroup(const MatchContext& context, const ProjectionGroup& current, const ProjectionGroup& previousGroup);
    // The cameras of one pair of groups and both sides' sorted signatures; false when either
    // group is empty or its first member names nothing (then nothing more is matched).
    bool prepareGroupMatch(const MatchContext& context, const ProjectionGroup& current, const ProjectionGroup& previousGroup,
                           GroupMatchInput& out);
};

// Matching helpers ------------------------------------------------------------------------------------

// The free camera's override of a workload: the first byte of screenState.flags; the group index
// in screenState.extra32; the view and projection matrices in rows 0-3 and 4-7 of screenState.
struct CameraOverride {
    bool active = false;
    std::uint32_t groupIndex = 0;
    Matrix4 view;
    Matrix4 projection;
};
CameraOverride cameraOverrideOf(const Workload& w);
void setCameraOverride(Workload& w, const CameraOverride& override);

// The projection a reference names, or null when it does not exist.
const Projection* projectionOf(WorkloadSlots ring, const ProjectionRef& ref);

// Same framebuffer description (when in another slot or pair) and the same view and projection
// matrices within 0.000001 (sum of absolute differences) as the group's first member.
bool projectionsMatch(WorkloadSlots ring, const ProjectionGroup& group, const ProjectionRef& reference);
// Every element of the reference's view and projection matrices is finite.
bool groupTransformsFinite(WorkloadSlots ring, const ProjectionRef& reference);

// Fills the workload's groupIndexMap and zeroIdWorldIndices.
void indexTransformGroups(Workload& w);

// Pairs world transform ci of `current` with pi of `previous`: carries the partner's state,
// updates the blend flags and the decomposition, and writes the vertex and texture-coordinate
// velocities of the transform's vertices into `current`'s arrays.
void matchWorldTransform(Workload& current, const Workload& previous, WorkloadInterpolation& r, const WorkloadInterpolation* q,
                         std::uint32_t ci, std::uint32_t pi, VelocityFlags& flags);

struct TransformComparison {
    float translationDistance = 3.4028235e38f;
    float rotationDifference = 3.4028235e38f;
    float screenDistance = 3.4028235e38f;
    float scaleDifference = 3.4028235e38f;
    std::uint8_t valid = 0;
};
// The sum, in field order, of a comparison's distances that were computed (below 3.4028235e38).
float comparisonScore(const TransformComparison& comparison);
TransformComparison compareTransforms(const Matrix4& current, const Matrix4& currentViewProj, const Matrix4& previous,
                                      const Matrix4& previousViewProj, const TransformInterpolation* previousRecord);

struct DrawCallSignature {
    std::uint64_t hash = 0;
    std::uint32_t info = 0; // bits 0-9 member, 10-29 draw call, 30 automatic, 31 tiled
    std::uint32_t tileAuto = 0;
};
void collectDrawCallSignatures(std::uint32_t memberIndex, const Workload& w, const Projection& projection,
                               std::vector<DrawCallSignature>& out);

struct MatchCandidates {
    struct WorldRange {
        std::uint32_t slot = 0, first = 0, last = 0;
        auto operator<=>(const WorldRange&) const = default;
    };
    struct TileRange {
        std::uint32_t slot = 0, first = 0, count = 0, tileAuto = 0;
    };
    std::vector<WorldRange> worldRanges;
    std::vector<TileRange> tileRanges;
    std::vector<std::uint32_t> lookAtIndices;
};
void gatherMatchCandidates(WorkloadSlots ring, const ProjectionGroup& group, std::span<const DrawCallSignature> run,
                           MatchCandidates& out);

// One pair of projection groups once their cameras are matched: both sides' draw-call signatures
// sorted by hash (equal hashes in collection order), the first members' workloads and slots, the
// current record R, the previous record Q (null when there is none) and the first members'
// view-projection matrices. It points into the group match's thread-local scratch.
struct GroupMatchInput {
    WorkloadSlots ring;
    const ProjectionGroup* current = nullptr;
    const ProjectionGroup* previous = nullptr;
    std::span<const DrawCallSignature> currentSignatures;
    std::span<const DrawCallSignature> previousSignatures;
    Workload* currentWorkload = nullptr;
    const Workload* previousWorkload = nullptr;
    std::uint32_t currentSlot = 0;
    std::uint32_t previousSlot = 0;
    WorkloadInterpolation* record = nullptr;
    const WorkloadInterpolation* previousRecord = nullptr;
    Matrix4 currentViewProj;
    Matrix4 previousViewProj;
};

// Tile and look-at matching: the closing steps of a group match. Pairs are (current, previous)
// indices in ascending order.
void matchTiles(const Workload& current, const Workload& previous, WorkloadInterpolation& r, const WorkloadInterpolation* q,
                std::span<const std::pair<std::uint32_t, std::uint32_t>> pairs, bool& tilesChanged);
void matchLookAts(const Workload& current, const Workload& previous, WorkloadInterpolation& r,
                  std::span<const std::pair<std::uint32_t, std::uint32_t>> pairs, bool& lookAtsChanged);
// Whether the new steps a, b of one axis's two coordinates continue their previous steps.
bool deltasConsistent(float a, float aPrevious, float b, float bPrevious);

} // namespace Vosk
