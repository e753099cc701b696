/*
 * Declares the resource bindings of the shaders and, when a device is passed, creates the matching
 * descriptor sets. Each set constructor opens the shared builder, adds its bindings under explicit
 * numbers, keeps the index the builder returns for each one, and ends in finish(), which closes
 * the layout and may create the set. Sets with a built-in sampler take it from BuiltinPipelines,
 * so those samplers must exist before such a set is built. With a null device a constructor yields
 * a layout only, which is how addFramebufferRendererTextureSets() fills a pipeline layout.
 */
#include "vosk/shaders/descriptor_sets.h"

#include "vosk/shaders/builtin_pipelines.h"

namespace Vosk {

using glisk::RenderFilter;
using glisk::RenderTextureAddressMode;

// --- samplers ------------------------------------------------------------------------------------

glisk::RenderSamplerDesc SamplerSet::describe(RenderFilter filter, bool anisotropyEnabled, RenderTextureAddressMode u,
                                              RenderTextureAddressMode v) {
    // Only the filter, the anisotropy flag and the U and V modes vary. Mip levels are blended
    // linearly even when the filter is nearest, and W is clamped for every sampler.
    glisk::RenderSamplerDesc desc;
    desc.minFilter = filter;
    desc.magFilter = filter;
    desc.mipmapMode = glisk::RenderMipmapMode::LINEAR;
    desc.addressU = u;
    desc.addressV = v;
    desc.addressW = RenderTextureAddressMode::CLAMP;
    // A negative bias picks a slightly sharper mip: a computed level of 1.0 is sampled at 0.75.
    desc.mipLODBias = -0.25f;
    desc.maxAnisotropy = 16;
    desc.anisotropyEnabled = anisotropyEnabled;
    // Has no effect while comparisonEnabled is false.
    desc.comparisonFunc = glisk::RenderComparisonFunction::NEVER;
    desc.comparisonEnabled = false;
    desc.borderColor = glisk::RenderBorderColor::OPAQUE_BLACK;
    desc.minLOD = 0.0f;
    // The largest finite float, so the sampler sets no upper limit on the mip level.
    desc.maxLOD = 3.4028235e38f;
    desc.shaderVisibility = glisk::RenderShaderVisibility::ALL;
    return desc;
}

// Creates ten samplers that share one filter and differ only in how U and V are addressed: the
// nine pairs of wrap, mirror and clamp, plus border on both axes. A failed creation is not
// reported here; complete() finds it afterwards.
SamplerSet::SamplerSet(glisk::RenderDevice* device, RenderFilter filter, bool anisotropyEnabled) {
    constexpr RenderTextureAddressMode W = RenderTextureAddressMode::WRAP, M = RenderTextureAddressMode::MIRROR,
                                       C = RenderTextureAddressMode::CLAMP, B = RenderTextureAddressMode::BORDER;
    auto make = [&](RenderTextureAddressMode u, RenderTextureAddressMode v) {
        return device->createSampler(describe(filter, anisotropyEnabled, u, v));
    };
    wrapWrap = make(W, W);
    wrapMirror = make(W, M);
    wrapClamp = make(W, C);
    mirrorWrap = make(M, W);
    mirrorMirror = make(M, M);
    mirrorClamp = make(M, C);
    clampWrap = make(C, W);
    clampMirror = make(C, M);
    clampClamp = make(C, C);
    // Border is offered only on both axes at once; coordinates outside the texture then read
    // opaque black.
    borderBorder = make(B, B);
}

// Maps an index to a sampler as i = 3 * u + v, with wrap = 0, mirror = 1 and clamp = 2. For
// example, i = 5 is u = 1, v = 2, which is mirrorClamp. The set keeps ownership, so the returned
// pointer is valid only while the set holds that sampler.
const glisk::RenderSampler* SamplerSet::addressed(uint32_t i) const {
    // The order here is the index formula, and the sampler tables in
    // FramebufferRendererDescriptorSet list their fields in the same order; change them together.
    const std::unique_ptr<glisk::RenderSampler>* members[] = {&wrapWrap,    &wrapMirror, &wrapClamp,   &mirrorWrap, &mirrorMirror,
                                                              &mirrorClamp, &clampWrap,  &clampMirror, &clampClamp};
    // The border sampler is not part of the 3 by 3 grid, so index 9 gives null like any larger
    // value.
    return i < 9 ? members[i]->get() : nullptr;
}

// True only if all ten samplers were created. borderBorder needs its own test because addressed()
// cannot reach it.
bool SamplerSet::complete() const {
    for (uint32_t i = 0; i < 9; i++) {
        if (addressed(i) == nullptr) return false;
    }
    return borderBorder != nullptr;
}

// --- common base ---------------------------------------------------------------------------------

void DescriptorSetDefinition::finish(glisk::RenderDevice* device, bool lastRangeIsBoundless, uint32_t boundlessRangeSize) {
    // The layout has to be closed before descriptorSetDesc is read below, so no binding may be
    // added after finish().
    builder.end(lastRangeIsBoundless, boundlessRangeSize);
    // Without a device, descriptorSet and deviceGiven are left as they were and only the layout is
    // usable. deviceGiven is set whatever createDescriptorSet() returns, so it says that creation
    // was tried, not that it succeeded.
    if (device != nullptr) {
        deviceGiven = true;
        descriptorSet = device->createDescriptorSet(builder.descriptorSetDesc);
    }
}

// Adds one sampler that is fixed in the layout instead of being written to the set later. The
// builder takes an array and a count, hence the one-element array. The result is the builder's
// index for the binding, like that of the other add calls.
uint32_t DescriptorSetDefinition::immutableSampler(uint32_t binding, const glisk::RenderSampler* sampler) {
    const glisk::RenderSampler* samplers[] = {sampler};
    return builder.addImmutableSampler(binding, samplers, 1);
}

// --- the sets ------------------------------------------------------------------------------------

BicubicScalingDescriptorSet::BicubicScalingDescriptorSet(glisk::RenderDevice* device, const BuiltinPipelines* pipelines) {
    // The argument of each add call is the binding number the shader uses, here starting at 1; the
    // member stores the returned index, so the two must not be mixed up.
    builder.begin();
    gInput = builder.addTexture(1);
    gOutput = builder.addReadWriteTexture(2);
    // pipelines is dereferenced whether or not device is null, so it must be valid even for a
    // layout-only build.
    gSampler = immutableSampler(3, pipelines->nearestSamplers.clampClamp.get());
    finish(device);
}

RenderTargetDownsampleDescriptorSet::RenderTargetDownsampleDescriptorSet(glisk::RenderDevice* device) {
    builder.begin();
    gInput = builder.addTexture(1);
    gOutput = builder.addReadWriteTexture(2);
    finish(device);
}

// Bindings 0 to 7 are one linear clamp sampler followed by seven textures. gUnused occupies
// binding 1, between the sampler and gDiffuse at 2.
ComposeDescriptorSet::ComposeDescriptorSet(glisk::RenderDevice* device, const BuiltinPipelines* pipelines) {
    builder.begin();
    gSampler = immutableSampler(0, pipelines->linearSamplers.clampClamp.get());
    gUnused = builder.addTexture(1);
    gDiffuse = builder.addTexture(2);
    gDirectLight = builder.addTexture(3);
    gIndirectLight = builder.addTexture(4);
    gReflection = builder.addTexture(5);
    gRefraction = builder.addTexture(6);
    gTransparent = builder.addTexture(7);
    finish(device);
}

// gOutputCount is at binding 0 here but at 3 in FbReadDescriptorSet, so the same buffer has to be
// bound through each set's own member.
FbChangesClearDescriptorSet::FbChangesClearDescriptorSet(glisk::RenderDevice* device) {
    builder.begin();
    gOutputCount = builder.addReadWriteStructuredBuffer(0);
    finish(device);
}

FbReadDescriptorSet::FbReadDescriptorSet(glisk::RenderDevice* device) {
    builder.begin();
    gNewInput = builder.addFormattedBuffer(1);
    gCurInput = builder.addFormattedBuffer(2);
    gOutputCount = builder.addReadWriteStructuredBuffer(3);
    finish(device);
}

// Writable color, depth and boolean outputs at bindings 0 to 2.
// FramebufferTexturePoolDescriptorSet has read-only counterparts at 1 to 3.
FramebufferTextureDescriptorSet::FramebufferTextureDescriptorSet(glisk::RenderDevice* device) {
    builder.begin();
    gOutputChangeColor = builder.addReadWriteTexture(0);
    gOutputChangeDepth = builder.addReadWriteTexture(1);
    gOutputChangeBoolean = builder.addReadWriteTexture(2);
    finish(device);
}

FbReinterpretDescriptorSet::FbReinterpretDescriptorSet(glisk::RenderDevice* device) {
    builder.begin();
    gInputColor = builder.addTexture(1);
    gInputTLUT = builder.addTexture(2);
    gOutput = builder.addReadWriteTexture(3);
    finish(device);
}

FbWriteBufferDescriptorSet::FbWriteBufferDescriptorSet(glisk::RenderDevice* device) {
    builder.begin();
    gOutput = builder.addReadWriteFormattedBuffer(1);
    finish(device);
}

FbWriteTextureDescriptorSet::FbWriteTextureDescriptorSet(glisk::RenderDevice* device) {
    builder.begin();
    gInput = builder.addTexture(0);
    finish(device);
}

// Has the same bindings as BicubicScalingDescriptorSet: input at 1, output at 2 and the nearest
// clamp sampler at 3.
TextureFilterDescriptorSet::TextureFilterDescriptorSet(glisk::RenderDevice* device, const BuiltinPipelines* pipelines) {
    builder.begin();
    gInput = builder.addTexture(1);
    gOutput = builder.addReadWriteTexture(2);
    gSampler = immutableSampler(3, pipelines->nearestSamplers.clampClamp.get());
    finish(device);
}

// The histogram is read-only here, while the clear and luminance sets bind it as writable, at
// bindings 0 and 2. Only the access declared in each set's layout applies to its shader.
HistogramAverageDescriptorSet::HistogramAverageDescriptorSet(glisk::RenderDevice* device) {
    builder.begin();
    LuminanceHistogram = builder.addByteAddressBuffer(1);
    LuminanceOutput = builder.addReadWriteTexture(2);
    finish(device);
}

HistogramClearDescriptorSet::HistogramClearDescriptorSet(glisk::RenderDevice* device) {
    builder.begin();
    LuminanceHistogram = builder.addReadWriteByteAddressBuffer(0);
    finish(device);
}

HistogramSetDescriptorSet::HistogramSetDescriptorSet(glisk::RenderDevice* device) {
    builder.begin();
    LuminanceOutput = builder.addReadWriteTexture(1);
    finish(device);
}

LuminanceHistogramDescriptorSet::LuminanceHistogramDescriptorSet(glisk::RenderDevice* device) {
    builder.begin();
    HDRTexture = builder.addTexture(1);
    LuminanceHistogram = builder.addReadWriteByteAddressBuffer(2);
    finish(device);
}

// screenPos is written through this set and declared read-only, at binding 1, in
// FramebufferRendererBufferDescriptorSet.
DrawDataModifyDescriptorSet::DrawDataModifyDescriptorSet(glisk::RenderDevice* device) {
    builder.begin();
    srcModifyPos = builder.addFormattedBuffer(1);
    screenPos = builder.addReadWriteStructuredBuffer(2);
    finish(device);
}

// The bindings fall into three runs: formatted inputs at 1 to 12, structured inputs at 13 to 18
// and writable structured outputs at 19 to 21. A new input in the middle would renumber everything
// after it, and the shader's binding numbers with it.
DrawDataDescriptorSet::DrawDataDescriptorSet(glisk::RenderDevice* device) {
    builder.begin();
    srcPos = builder.addFormattedBuffer(1);
    srcVel = builder.addFormattedBuffer(2);
    srcTc = builder.addFormattedBuffer(3);
    srcTcVel = builder.addFormattedBuffer(4);
    srcCol = builder.addFormattedBuffer(5);
    srcNorm = builder.addFormattedBuffer(6);
    srcViewProjIndices = builder.addFormattedBuffer(7);
    srcWorldIndices = builder.addFormattedBuffer(8);
    srcFogIndices = builder.addFormattedBuffer(9);
    srcLightIndices = builder.addFormattedBuffer(10);
    srcLightCounts = builder.addFormattedBuffer(11);
    srcLookAtIndices = builder.addFormattedBuffer(12);
    rspViewportVector = builder.addStructuredBuffer(13);
    rspFogVector = builder.addStructuredBuffer(14);
    rspLightVector = builder.addStructuredBuffer(15);
    rspLookAtVector = builder.addStructuredBuffer(16);
    viewProjTransforms = builder.addStructuredBuffer(17);
    worldTransforms = builder.addStructuredBuffer(18);
    dstPos = builder.addReadWriteStructuredBuffer(19);
    dstTc = builder.addReadWriteStructuredBuffer(20);
    dstCol = builder.addReadWriteStructuredBuffer(21);
    finish(device);
}

SmoothNormalDescriptorSet::SmoothNormalDescriptorSet(glisk::RenderDevice* device) {
    builder.begin();
    srcWorldPos = builder.addStructuredBuffer(1);
    srcCol = builder.addStructuredBuffer(2);
    srcFaceIndices = builder.addStructuredBuffer(3);
    dstWorldNorm = builder.addReadWriteStructuredBuffer(4);
    finish(device);
}

// Follows the same pattern as DrawDataDescriptorSet with other numbers: formatted inputs at 1 to
// 4, matrices at 5 to 7, outputs at 8 to 10. dstPos is therefore binding 8 here and 19 there.
InterpolationDescriptorSet::InterpolationDescriptorSet(glisk::RenderDevice* device) {
    builder.begin();
    srcPos = builder.addFormattedBuffer(1);
    srcVel = builder.addFormattedBuffer(2);
    srcNorm = builder.addFormattedBuffer(3);
    srcIndices = builder.addFormattedBuffer(4);
    worldMats = builder.addStructuredBuffer(5);
    invTWorldMats = builder.addStructuredBuffer(6);
    prevWorldMats = builder.addStructuredBuffer(7);
    dstPos = builder.addReadWriteStructuredBuffer(8);
    dstNorm = builder.addReadWriteStructuredBuffer(9);
    dstVel = builder.addReadWriteStructuredBuffer(10);
    finish(device);
}

TextureDescriptorSet::TextureDescriptorSet(glisk::RenderDevice* device) {
    builder.begin();
    gInput = builder.addTexture(1);
    finish(device);
}

// The caller chooses the sampler, unlike the other sets with an immutable sampler. As it is fixed
// in the layout, using another filter or address mode takes another set object.
VideoInterfaceDescriptorSet::VideoInterfaceDescriptorSet(glisk::RenderDevice* device, const glisk::RenderSampler* sampler) {
    builder.begin();
    gInput = builder.addTexture(1);
    gSampler = immutableSampler(2, sampler);
    finish(device);
}

FramebufferTexturePoolDescriptorSet::FramebufferTexturePoolDescriptorSet(glisk::RenderDevice* device) {
    builder.begin();
    gColor = builder.addTexture(1);
    gDepth = builder.addTexture(2);
    gBoolean = builder.addTexture(3);
    finish(device);
}

RenderTargetCopyDescriptorSet::RenderTargetCopyDescriptorSet(glisk::RenderDevice* device) {
    builder.begin();
    gInput = builder.addTexture(1);
    finish(device);
}

PostProcessDescriptorSet::PostProcessDescriptorSet(glisk::RenderDevice* device, const BuiltinPipelines* pipelines) {
    builder.begin();
    RtParams = builder.addConstantBuffer(0);
    gInput = builder.addTexture(1);
    gFlow = builder.addTexture(2);
    gLumaAvg = builder.addTexture(3);
    gSampler = immutableSampler(4, pipelines->linearSamplers.clampClamp.get());
    finish(device);
}

// Uses bindings 1 to 67 without gaps, except that 26 exists only when withAccelerationStructure is
// true. Layouts built with different values of that flag differ, so the set and the pipeline
// layout must be built with the same one.
FramebufferRendererDescriptorSet::FramebufferRendererDescriptorSet(glisk::RenderDevice* device, const BuiltinPipelines* pipelines,
                                                                   bool withAccelerationStructure) {
    builder.begin();
    FrParams = builder.addConstantBuffer(1);
    instanceRDPParams = builder.addStructuredBuffer(2);
    RDPTiles = builder.addStructuredBuffer(3);
    GPUTiles = builder.addStructuredBuffer(4);
    instanceRenderIndices = builder.addStructuredBuffer(5);
    DynamicRenderParams = builder.addStructuredBuffer(6);
    // Field i must stand at the position addressed(i) gives its sampler. Index 5, for instance,
    // puts mirrorClamp at binding 7 + 5 = 12 and stores the index in gLinearMirrorClampSampler.
    uint32_t* linear[] = {&gLinearWrapWrapSampler,   &gLinearWrapMirrorSampler,   &gLinearWrapClampSampler,
                          &gLinearMirrorWrapSampler, &gLinearMirrorMirrorSampler, &gLinearMirrorClampSampler,
                          &gLinearClampWrapSampler,  &gLinearClampMirrorSampler,  &gLinearClampClampSampler};
    uint32_t* nearest[] = {&gNearestWrapWrapSampler,   &gNearestWrapMirrorSampler,   &gNearestWrapClampSampler,
                           &gNearestMirrorWrapSampler, &gNearestMirrorMirrorSampler, &gNearestMirrorClampSampler,
                           &gNearestClampWrapSampler,  &gNearestClampMirrorSampler,  &gNearestClampClampSampler};
    for (uint32_t i = 0; i < 9; i++)
        *linear[i] = immutableSampler(7 + i, pipelines->linearSamplers.addressed(i));
    // The linear samplers end at 7 + 8 = 15, so the nearest ones take 16 to 24.
    for (uint32_t i = 0; i < 9; i++)
        *nearest[i] = immutableSampler(16 + i, pipelines->nearestSamplers.addressed(i));
    RtParams = builder.addConstantBuffer(25);
    // When this is skipped, accelerationStructure is not assigned here, and the later bindings
    // keep their numbers: rawBuffers[0] is at 27 in both cases.
    if (withAccelerationStructure) accelerationStructure = builder.addAccelerationStructure(26);
    // The three loops fill 27 to 35, 36 to 40 and 41 to 44; raising a count would run into the
    // next range.
    for (uint32_t i = 0; i < 9; i++)
        rawBuffers[i] = builder.addByteAddressBuffer(27 + i);
    for (uint32_t i = 0; i < 5; i++)
        structuredBuffers[i] = builder.addStructuredBuffer(36 + i);
    for (uint32_t i = 0; i < 4; i++)
        rwFormattedBuffers[i] = builder.addReadWriteFormattedBuffer(41 + i);
    rwTexture45 = builder.addReadWriteTexture(45);
    // List position sets the binding: gShadingPosition is 46, gDiffuse 49 and gLockMask 58. An
    // added entry needs a larger loop count and would collide with rwTexture59.
    uint32_t* named[] = {&gShadingPosition,
                         &gShadingNormal,
                         &gShadingSpecular,
                         &gDiffuse,
                         &gInstanceId,
                         &gDirectLightAccum,
                         &gIndirectLightAccum,
                         &gReflection,
                         &gRefraction,
                         &gTransparent,
                         &gFlow,
                         &gReactiveMask,
                         &gLockMask};
    for (uint32_t i = 0; i < 13; i++)
        *named[i] = builder.addReadWriteTexture(46 + i);
    rwTexture59 = builder.addReadWriteTexture(59);
    gDepth = builder.addReadWriteTexture(60);
    for (uint32_t i = 0; i < 4; i++)
        rwTextures61[i] = builder.addReadWriteTexture(61 + i);
    gFilteredDirectLight = builder.addReadWriteTexture(65);
    gFilteredIndirectLight = builder.addReadWriteTexture(66);
    // Read-only, unlike the textures at 45 to 66.
    texture67 = builder.addTexture(67);
    finish(device);
}

FramebufferRendererDrawDescriptorSet::FramebufferRendererDrawDescriptorSet(glisk::RenderDevice* device) {
    builder.begin();
    FbParams = builder.addConstantBuffer(0);
    gUnused = builder.addTexture(1);
    gBackgroundDepth = builder.addTexture(2);
    finish(device);
}

FramebufferRendererBufferDescriptorSet::FramebufferRendererBufferDescriptorSet(glisk::RenderDevice* device) {
    builder.begin();
    screenPos = builder.addStructuredBuffer(1);
    srcFaceIndices = builder.addStructuredBuffer(2);
    dstFaceIndices = builder.addReadWriteStructuredBuffer(3);
    finish(device);
}

// Tile i uses texture binding i and sampler binding 8 + i, so tile 3 has 3 and 11. These samplers
// are ordinary bindings, not immutable, so they can be chosen per tile.
FramebufferRendererTileDescriptorSet::FramebufferRendererTileDescriptorSet(glisk::RenderDevice* device) {
    builder.begin();
    for (uint32_t i = 0; i < 8; i++)
        gTileTexture[i] = builder.addTexture(i);
    for (uint32_t i = 0; i < 8; i++)
        gTileSampler[i] = builder.addSampler(8 + i);
    finish(device);
}

FramebufferRendererTileBufferDescriptorSet::FramebufferRendererTileBufferDescriptorSet(glisk::RenderDevice* device) {
    builder.begin();
    gTMEMPool = builder.addByteAddressBuffer(0);
    finish(device);
}

// The texture array is the last and only range, as finish() is told it is boundless. TextureCount
// is the count declared for the range, while size is the number passed on for this particular set.
TextureCacheDescriptorArray::TextureCacheDescriptorArray(glisk::RenderDevice* device, uint32_t size) : size(size) {
    builder.begin();
    gTextures = builder.addTexture(0, TextureCount);
    finish(device, true, size);
}

TextureDecodeDescriptorSet::TextureDecodeDescriptorSet(glisk::RenderDevice* device) {
    builder.begin();
    TMEM = builder.addTexture(1);
    RGBA32 = builder.addReadWriteTexture(2);
    finish(device);
}

// Appends the two texture-related sets of the framebuffer renderer. Both branches add exactly two,
// so sets added afterwards keep the same set index with or without descriptor indexing.
void addFramebufferRendererTextureSets(glisk::RenderPipelineLayoutBuilder& layoutBuilder,
                                       const glisk::RenderDeviceCapabilities& capabilities) {
    if (capabilities.descriptorIndexing) {
        // With a null device no descriptor set is allocated; the object serves only to describe
        // the layout, and its size of 0 goes no further than the builder. Its description is added
        // twice because both sets have the same shape.
        TextureCacheDescriptorArray textures(nullptr, 0);
        layoutBuilder.addDescriptorSet(textures.description());
        layoutBuilder.addDescriptorSet(textures.description());
    } else {
        FramebufferRendererTileDescriptorSet tiles(nullptr);
        FramebufferRendererTileBufferDescriptorSet tileBuffer(nullptr);
        layoutBuilder.addDescriptorSet(tiles.description());
        layoutBuilder.addDescriptorSet(tileBuffer.description());
    }
}

} // namespace Vosk
