// The renderer's fixed shader library: the two sampler sets and one pipeline layout and pipeline
// per built-in pass, bound by the passes by member name.
//
// Creation is split in two: the common pipelines are made once; the multisampling pipelines
// follow the antialiasing setting and are made again whenever it changes. Every creation result
// is checked: the first object the graphics layer fails to create stops the creating function,
// which returns false and names the object in failure(); members made up to then stay, the rest
// stay null. Later calls do nothing more until a new object is constructed.
//
// A creating function given more than one thread makes the samplers, shaders and layouts in
// order and the pipelines on that many threads at once (on a software driver the pipelines take
// nearly all of the time). The outcome is the same; only after a failure may objects that come
// after the failing one have been made, and those are released again before it returns.
//
// Thread: created, re-created and destroyed on the renderer's set-up thread, or created on a
// thread the set-up thread waits for before it hands the object on; while a creating function
// runs no other thread may read the members. Afterwards the object is read-only and read
// without locks. The device must allow pipelines to be made from several threads at once when
// a creating function is given more than one.
#pragma once

#include <memory>
#include <string>

#include "glisk/render_interface.h"
#include "vosk/shaders/descriptor_sets.h"

namespace Vosk {

struct BuiltinPipelines {
    SamplerSet linearSamplers;  // LINEAR, anisotropy enabled
    SamplerSet nearestSamplers; // NEAREST, anisotropy disabled
    bool usesHDR = false;
    bool usesHardwareResolve = false; // read by the render targets only

#define VOSK_BUILTIN_PASS(name)                                                                                                  \
    std::unique_ptr<glisk::RenderPipeline> name##Pipeline;                                                                       \
    std::unique_ptr<glisk::RenderPipelineLayout> name##Layout;
    VOSK_BUILTIN_PASS(bicubicScaling)
    VOSK_BUILTIN_PASS(boxFilter)
    VOSK_BUILTIN_PASS(compose)
    VOSK_BUILTIN_PASS(visualization)
    VOSK_BUILTIN_PASS(fbChangesClear)
    VOSK_BUILTIN_PASS(fbChangesDrawColor)
    VOSK_BUILTIN_PASS(fbChangesDrawDepth)
    VOSK_BUILTIN_PASS(fbReadChanges)
    VOSK_BUILTIN_PASS(fbReadAll)
    VOSK_BUILTIN_PASS(fbReinterpret)
    VOSK_BUILTIN_PASS(fbWriteColor)
    VOSK_BUILTIN_PASS(fbWriteDepth)
    VOSK_BUILTIN_PASS(fbWriteDepthMultisampled)
    VOSK_BUILTIN_PASS(textureFilter)
    VOSK_BUILTIN_PASS(histogramAverage)
    VOSK_BUILTIN_PASS(histogramClear)
    VOSK_BUILTIN_PASS(histogramSet)
    VOSK_BUILTIN_PASS(idle)
    VOSK_BUILTIN_PASS(luminanceHistogram)
    VOSK_BUILTIN_PASS(postProcess)
    VOSK_BUILTIN_PASS(rspModify)
    VOSK_BUILTIN_PASS(rspProcess)
    VOSK_BUILTIN_PASS(rspSmoothNormal)
    VOSK_BUILTIN_PASS(rspVertexTestZ)
    VOSK_BUILTIN_PASS(rspVertexTestZMultisampled)
    VOSK_BUILTIN_PASS(rspWorld)
    VOSK_BUILTIN_PASS(copyColorToDepth)
    VOSK_BUILTIN_PASS(copyDepthToColor)
    VOSK_BUILTIN_PASS(copyColorToDepthMultisampled)
    VOSK_BUILTIN_PASS(copyDepthToColorMultisampled)
    VOSK_BUILTIN_PASS(textureDecode)
    VOSK_BUILTIN_PASS(textureCopy)
    VOSK_BUILTIN_PASS(textureResolve)
    VOSK_BUILTIN_PASS(videoInterfaceLinear)
    VOSK_BUILTIN_PASS(videoInterfaceNearest)
    VOSK_BUILTIN_PASS(videoInterfacePixelScaling)
#undef VOSK_BUILTIN_PASS

    BuiltinPipelines(bool usesHDR, bool usesHardwareResolve);
    BuiltinPipelines(const BuiltinPipelines&) = delete;
    BuiltinPipelines& operator=(const BuiltinPipelines&) = delete;
    // Members go in reverse declaration order: the pipelines and layouts, then nearestSamplers,
    // then linearSamplers.
    ~BuiltinPipelines() = default;

    // The sampler sets and every pass that does not depend on the sample count.
    bool createCommonPipelines(glisk::RenderInterface* graphicsInterface, glisk::RenderDevice* device, unsigned threads = 1);
    // The passes that draw into or read from multisampled render targets. With 2, 4 or 8 samples
    // this also makes the multisampled copies and the shader resolve for that count; with 1 those
    // members keep what an earlier call stored.
    bool createMultisamplingPipelines(glisk::RenderInterface* graphicsInterface, glisk::RenderDevice* device,
                                      const glisk::RenderMultisampling& multisampling, unsigned threads = 1);

    bool failed() const { return !failureText.empty(); }
    // "could not create <member>" for the first object that failed; empty while nothing failed.
    const std::string& failure() const { return failureText; }

    // The colour render-target format for usesHDR, and the depth target format.
    static glisk::RenderFormat colorTargetFormat(bool usesHDR);
    static glisk::RenderFormat depthTargetFormat();

private:
    std::string failureText;
};

} // namespace Vosk
