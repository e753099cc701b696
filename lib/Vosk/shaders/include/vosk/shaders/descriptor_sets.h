// The descriptor-set shapes of the renderer's built-in passes and raster draws, and the fixed
// sampler sets. The binding numbers, types, counts and immutable samplers here are the contract
// with the shader programs; each index member is the position of its binding's first descriptor
// in the set (a running count of descriptors), the index a pass hands to setBuffer, setTexture
// and setSampler.
//
// Every class is built either without a device, only to describe the set for a pipeline layout,
// or with one, when it also owns the native set. Thread: the owner's.
#pragma once

#include <cstdint>
#include <memory>

#include "glisk/render_builders.h"
#include "glisk/render_interface.h"

namespace Vosk {

struct BuiltinPipelines;

// Ten samplers of one filter, named by their U and V address modes.
struct SamplerSet {
    std::unique_ptr<glisk::RenderSampler> wrapWrap;
    std::unique_ptr<glisk::RenderSampler> wrapMirror;
    std::unique_ptr<glisk::RenderSampler> wrapClamp;
    std::unique_ptr<glisk::RenderSampler> mirrorWrap;
    std::unique_ptr<glisk::RenderSampler> mirrorMirror;
    std::unique_ptr<glisk::RenderSampler> mirrorClamp;
    std::unique_ptr<glisk::RenderSampler> clampWrap;
    std::unique_ptr<glisk::RenderSampler> clampMirror;
    std::unique_ptr<glisk::RenderSampler> clampClamp;
    std::unique_ptr<glisk::RenderSampler> borderBorder;

    SamplerSet() = default;
    SamplerSet(glisk::RenderDevice* device, glisk::RenderFilter filter, bool anisotropyEnabled);
    // The sampler description shared by every member, with the given address modes.
    static glisk::RenderSamplerDesc describe(glisk::RenderFilter filter, bool anisotropyEnabled,
                                             glisk::RenderTextureAddressMode u, glisk::RenderTextureAddressMode v);
    // The nine wrap/mirror/clamp members in member order (the border sampler is not among them).
    const glisk::RenderSampler* addressed(uint32_t i) const;
    // False when any member could not be created.
    bool complete() const;
};

struct DescriptorSetDefinition {
    glisk::RenderDescriptorSetBuilder builder;
    std::unique_ptr<glisk::RenderDescriptorSet> descriptorSet;

    DescriptorSetDefinition() = default;
    DescriptorSetDefinition(const DescriptorSetDefinition&) = delete;
    DescriptorSetDefinition& operator=(const DescriptorSetDefinition&) = delete;
    virtual ~DescriptorSetDefinition() { descriptorSet.reset(); }

    const glisk::RenderDescriptorSetDesc& description() const { return builder.descriptorSetDesc; }
    // False when a device was given and it could not create the native set.
    bool created() const { return !deviceGiven || descriptorSet != nullptr; }

protected:
    void finish(glisk::RenderDevice* device, bool lastRangeIsBoundless = false, uint32_t boundlessRangeSize = 0);
    uint32_t immutableSampler(uint32_t binding, const glisk::RenderSampler* sampler);

private:
    bool deviceGiven = false;
};

struct BicubicScalingDescriptorSet : DescriptorSetDefinition {
    uint32_t gInput = 0, gOutput = 0, gSampler = 0;
    BicubicScalingDescriptorSet(glisk::RenderDevice* device, const BuiltinPipelines* pipelines);
};

struct RenderTargetDownsampleDescriptorSet : DescriptorSetDefinition {
    uint32_t gInput = 0, gOutput = 0;
    explicit RenderTargetDownsampleDescriptorSet(glisk::RenderDevice* device);
};

struct ComposeDescriptorSet : DescriptorSetDefinition {
    uint32_t gSampler = 0, gUnused = 0, gDiffuse = 0, gDirectLight = 0, gIndirectLight = 0, gReflection = 0, gRefraction = 0,
             gTransparent = 0;
    ComposeDescriptorSet(glisk::RenderDevice* device, const BuiltinPipelines* pipelines);
};

struct FbChangesClearDescriptorSet : DescriptorSetDefinition {
    uint32_t gOutputCount = 0;
    explicit FbChangesClearDescriptorSet(glisk::RenderDevice* device);
};

struct FbReadDescriptorSet : DescriptorSetDefinition {
    uint32_t gNewInput = 0, gCurInput = 0, gOutputCount = 0;
    explicit FbReadDescriptorSet(glisk::RenderDevice* device);
};

struct FramebufferTextureDescriptorSet : DescriptorSetDefinition {
    uint32_t gOutputChangeColor = 0, gOutputChangeDepth = 0, gOutputChangeBoolean = 0;
    explicit FramebufferTextureDescriptorSet(glisk::RenderDevice* device);
};

struct FbReinterpretDescriptorSet : DescriptorSetDefinition {
    uint32_t gInputColor = 0, gInputTLUT = 0, gOutput = 0;
    explicit FbReinterpretDescriptorSet(glisk::RenderDevice* device);
};

struct FbWriteBufferDescriptorSet : DescriptorSetDefinition {
    uint32_t gOutput = 0;
    explicit FbWriteBufferDescriptorSet(glisk::RenderDevice* device);
};

struct FbWriteTextureDescriptorSet : DescriptorSetDefinition {
    uint32_t gInput = 0;
    explicit FbWriteTextureDescriptorSet(glisk::RenderDevice* device);
};

struct TextureFilterDescriptorSet : DescriptorSetDefinition {
    uint32_t gInput = 0, gOutput = 0, gSampler = 0;
    TextureFilterDescriptorSet(glisk::RenderDevice* device, const BuiltinPipelines* pipelines);
};

struct HistogramAverageDescriptorSet : DescriptorSetDefinition {
    uint32_t LuminanceHistogram = 0, LuminanceOutput = 0;
    explicit HistogramAverageDescriptorSet(glisk::RenderDevice* device);
};

struct HistogramClearDescriptorSet : DescriptorSetDefinition {
    uint32_t LuminanceHistogram = 0;
    explicit HistogramClearDescriptorSet(glisk::RenderDevice* device);
};

struct HistogramSetDescriptorSet : DescriptorSetDefinition {
    uint32_t LuminanceOutput = 0;
    explicit HistogramSetDescriptorSet(glisk::RenderDevice* device);
};

struct LuminanceHistogramDescriptorSet : DescriptorSetDefinition {
    uint32_t HDRTexture = 0, LuminanceHistogram = 0;
    explicit LuminanceHistogramDescriptorSet(glisk::RenderDevice* device);
};

struct DrawDataModifyDescriptorSet : DescriptorSetDefinition {
    uint32_t srcModifyPos = 0, screenPos = 0;
    explicit DrawDataModifyDescriptorSet(glisk::RenderDevice* device);
};

struct DrawDataDescriptorSet : DescriptorSetDefinition {
    uint32_t srcPos = 0, srcVel = 0, srcTc = 0, srcTcVel = 0, srcCol = 0, srcNorm = 0, srcViewProjIndices = 0,
             srcWorldIndices = 0, srcFogIndices = 0, srcLightIndices = 0, srcLightCounts = 0, srcLookAtIndices = 0;
    uint32_t rspViewportVector = 0, rspFogVector = 0, rspLightVector = 0, rspLookAtVector = 0, viewProjTransforms = 0,
             worldTransforms = 0;
    uint32_t dstPos = 0, dstTc = 0, dstCol = 0;
    explicit DrawDataDescriptorSet(glisk::RenderDevice* device);
};

struct SmoothNormalDescriptorSet : DescriptorSetDefinition {
    uint32_t srcWorldPos = 0, srcCol = 0, srcFaceIndices = 0, dstWorldNorm = 0;
    explicit SmoothNormalDescriptorSet(glisk::RenderDevice* device);
};

struct InterpolationDescriptorSet : DescriptorSetDefinition {
    uint32_t srcPos = 0, srcVel = 0, srcNorm = 0, srcIndices = 0, worldMats = 0, invTWorldMats = 0, prevWorldMats = 0, dstPos = 0,
             dstNorm = 0, dstVel = 0;
    explicit InterpolationDescriptorSet(glisk::RenderDevice* device);
};

struct TextureDescriptorSet : DescriptorSetDefinition {
    uint32_t gInput = 0;
    explicit TextureDescriptorSet(glisk::RenderDevice* device);
};

struct VideoInterfaceDescriptorSet : DescriptorSetDefinition {
    uint32_t gInput = 0, gSampler = 0;
    VideoInterfaceDescriptorSet(glisk::RenderDevice* device, const glisk::RenderSampler* sampler);
};

struct FramebufferTexturePoolDescriptorSet : DescriptorSetDefinition {
    uint32_t gColor = 0, gDepth = 0, gBoolean = 0;
    explicit FramebufferTexturePoolDescriptorSet(glisk::RenderDevice* device);
};

struct RenderTargetCopyDescriptorSet : DescriptorSetDefinition {
    uint32_t gInput = 0;
    explicit RenderTargetCopyDescriptorSet(glisk::RenderDevice* device);
};

struct PostProcessDescriptorSet : DescriptorSetDefinition {
    uint32_t RtParams = 0, gInput = 0, gFlow = 0, gLumaAvg = 0, gSampler = 0;
    PostProcessDescriptorSet(glisk::RenderDevice* device, const BuiltinPipelines* pipelines);
};

// Set 0 of every raster pipeline layout. Binding 26 (the acceleration structure) exists only
// with the flag; without it every later index is one lower.
struct FramebufferRendererDescriptorSet : DescriptorSetDefinition {
    uint32_t FrParams = 0;
    uint32_t instanceRDPParams = 0, RDPTiles = 0, GPUTiles = 0, instanceRenderIndices = 0, DynamicRenderParams = 0;
    uint32_t gLinearWrapWrapSampler = 0, gLinearWrapMirrorSampler = 0, gLinearWrapClampSampler = 0, gLinearMirrorWrapSampler = 0,
             gLinearMirrorMirrorSampler = 0, gLinearMirrorClampSampler = 0, gLinearClampWrapSampler = 0,
             gLinearClampMirrorSampler = 0, gLinearClampClampSampler = 0;
    uint32_t gNearestWrapWrapSampler = 0, gNearestWrapMirrorSampler = 0, gNearestWrapClampSampler = 0,
             gNearestMirrorWrapSampler = 0, gNearestMirrorMirrorSampler = 0, gNearestMirrorClampSampler = 0,
             gNearestClampWrapSampler = 0, gNearestClampMirrorSampler = 0, gNearestClampClampSampler = 0;
    uint32_t RtParams = 0;
    uint32_t accelerationStructure = 0;  // binding 26, 0 without the flag
    uint32_t rawBuffers[9] = {};         // bindings 27..35
    uint32_t structuredBuffers[5] = {};  // bindings 36..40
    uint32_t rwFormattedBuffers[4] = {}; // bindings 41..44
    uint32_t rwTexture45 = 0;
    uint32_t gShadingPosition = 0, gShadingNormal = 0, gShadingSpecular = 0, gDiffuse = 0, gInstanceId = 0, gDirectLightAccum = 0,
             gIndirectLightAccum = 0, gReflection = 0, gRefraction = 0, gTransparent = 0, gFlow = 0, gReactiveMask = 0,
             gLockMask = 0; // bindings 46..58
    uint32_t rwTexture59 = 0;
    uint32_t gDepth = 0;                                           // binding 60
    uint32_t rwTextures61[4] = {};                                 // bindings 61..64
    uint32_t gFilteredDirectLight = 0, gFilteredIndirectLight = 0; // bindings 65, 66
    uint32_t texture67 = 0;

    FramebufferRendererDescriptorSet(glisk::RenderDevice* device, const BuiltinPipelines* pipelines, bool accelerationStructure);
};

struct FramebufferRendererDrawDescriptorSet : DescriptorSetDefinition {
    uint32_t FbParams = 0, gUnused = 0, gBackgroundDepth = 0;
    explicit FramebufferRendererDrawDescriptorSet(glisk::RenderDevice* device);
};

struct FramebufferRendererBufferDescriptorSet : DescriptorSetDefinition {
    uint32_t screenPos = 0, srcFaceIndices = 0, dstFaceIndices = 0;
    explicit FramebufferRendererBufferDescriptorSet(glisk::RenderDevice* device);
};

struct FramebufferRendererTileDescriptorSet : DescriptorSetDefinition {
    uint32_t gTileTexture[8] = {};
    uint32_t gTileSampler[8] = {};
    explicit FramebufferRendererTileDescriptorSet(glisk::RenderDevice* device);
};

struct FramebufferRendererTileBufferDescriptorSet : DescriptorSetDefinition {
    uint32_t gTMEMPool = 0;
    explicit FramebufferRendererTileBufferDescriptorSet(glisk::RenderDevice* device);
};

// 8,192 textures at binding 0 whose last range is boundless, sized by the given count.
struct TextureCacheDescriptorArray : DescriptorSetDefinition {
    static constexpr uint32_t TextureCount = 8192;
    uint32_t gTextures = 0;
    uint32_t size = 0;
    TextureCacheDescriptorArray(glisk::RenderDevice* device, uint32_t size);
};

struct TextureDecodeDescriptorSet : DescriptorSetDefinition {
    uint32_t TMEM = 0, RGBA32 = 0;
    explicit TextureDecodeDescriptorSet(glisk::RenderDevice* device);
};

// Adds the two texture sets of the raster layouts (sets 1 and 2): two boundless texture arrays
// when the device has descriptor indexing, else the tile set and the tile buffer set.
void addFramebufferRendererTextureSets(glisk::RenderPipelineLayoutBuilder& layoutBuilder,
                                       const glisk::RenderDeviceCapabilities& capabilities);

} // namespace Vosk
