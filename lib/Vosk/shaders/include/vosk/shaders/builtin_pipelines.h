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
// A creating function asked to finish in the background makes the samplers, shaders and layouts
// before it returns and leaves the pipelines to threads of the object's own (`threads` of them,
// for both creating functions together): the object may be handed on at once. A pipeline read
// before it is made is waited for, that one alone; when no thread has begun it yet, the reader
// makes it itself. A pipeline that fails there stays null, names the failure (the first failed
// pipeline in creation order once all are done) and leaves the others as they are, since
// readers may hold them already.
//
// Thread: created, re-created and destroyed on the renderer's set-up thread, or created on a
// thread the set-up thread waits for before it hands the object on; while a creating function
// runs no other thread may read the members (but for the pipelines of an earlier background
// run). Afterwards the object is read-only and read without locks, its pipelines from any
// thread. The device must allow pipelines to be made from several threads at once when a
// creating function is given more than one or finishes in the background.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "glisk/render_interface.h"
#include "vosk/shaders/descriptor_sets.h"

namespace Vosk {

struct BuiltinPipelines;

// One built-in pass's pipeline, read as an owning pointer is. A pipeline a background run has
// not made yet is waited for (or made) by the reading call.
class BuiltinPipeline {
public:
    explicit BuiltinPipeline(const BuiltinPipelines* owner) : owner(owner) {}
    BuiltinPipeline(const BuiltinPipeline&) = delete;
    BuiltinPipeline& operator=(const BuiltinPipeline&) = delete;

    glisk::RenderPipeline* get() const;
    glisk::RenderPipeline* operator->() const { return get(); }
    explicit operator bool() const { return get() != nullptr; }
    friend bool operator==(const BuiltinPipeline& p, std::nullptr_t) { return p.get() == nullptr; }

    // Whether reading it would not wait: made, failed, or never asked for.
    bool ready() const { return !pending.load(std::memory_order_acquire); }

    // For the creating functions: the pipeline, or null, now ready to be read; and waiting for a
    // background thread.
    void store(std::unique_ptr<glisk::RenderPipeline> made);
    void markPending() { pending.store(true, std::memory_order_relaxed); }
    void reset() { store(nullptr); }

private:
    friend struct BuiltinPipelines;
    const BuiltinPipelines* owner;
    std::unique_ptr<glisk::RenderPipeline> pipeline;
    std::atomic<bool> pending{false};
};

struct BuiltinPipelines {
    SamplerSet linearSamplers;  // LINEAR, anisotropy enabled
    SamplerSet nearestSamplers; // NEAREST, anisotropy disabled
    bool usesHDR = false;
    bool usesHardwareResolve = false; // read by the render targets only

#define VOSK_BUILTIN_PASS(name)                                                                                                  \
    BuiltinPipeline name##Pipeline{this};                                                                                        \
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
    // Pipelines of a background run not begun yet are not made; the threads are joined. Then
    // the members go in reverse declaration order: the pipelines and layouts, then
    // nearestSamplers, then linearSamplers.
    ~BuiltinPipelines();

    // Held: in the background, but no thread starts until release() (readers and
    // waitUntilCreated make what they need meanwhile).
    enum class Finish { Now, InBackground, Held };
    struct Background; // the creating functions' own

    // The sampler sets and every pass that does not depend on the sample count.
    bool createCommonPipelines(glisk::RenderInterface* graphicsInterface, glisk::RenderDevice* device, unsigned threads = 1,
                               Finish finish = Finish::Now);
    // The passes that draw into or read from multisampled render targets. With 2, 4 or 8 samples
    // this also makes the multisampled copies and the shader resolve for that count; with 1 those
    // members keep what an earlier call stored.
    bool createMultisamplingPipelines(glisk::RenderInterface* graphicsInterface, glisk::RenderDevice* device,
                                      const glisk::RenderMultisampling& multisampling, unsigned threads = 1,
                                      Finish finish = Finish::Now);
    // Lets the threads of held background runs start; later calls do nothing. Any thread.
    void release();
    // Waits for every pipeline of the background runs (releasing held ones and making those no
    // thread has begun) and joins the threads; true when nothing failed. On the thread that
    // creates.
    bool waitUntilCreated();
    // Whether every pipeline of the background runs is made (or failed); never waits.
    bool created() const;

    // Both on the thread that creates. A pipeline that failed in the background is named by
    // waitUntilCreated.
    bool failed() const { return !failureText.empty(); }
    // "could not create <member>" for the first object that failed; empty while nothing failed.
    const std::string& failure() const { return failureText; }

    // The colour render-target format for usesHDR, and the depth target format.
    static glisk::RenderFormat colorTargetFormat(bool usesHDR);
    static glisk::RenderFormat depthTargetFormat();

private:
    friend class BuiltinPipeline;
    // Waits for (or makes) a pending pipeline of a background run.
    glisk::RenderPipeline* waitFor(const BuiltinPipeline& member) const;
    // Before a creating function runs, what an earlier background run is making of the same
    // members is waited for: all of it for a run that finishes now, that of the same function
    // for one in the background. The background to hand the jobs to, or null.
    Background* backgroundFor(Finish finish, unsigned kind);

    std::string failureText;
    std::unique_ptr<Background> background; // the background runs' pipelines and threads
};

} // namespace Vosk
