// The raster shader cache: collects the RDP states that draws use, builds one specialised raster
// shader per distinct state on its own idle-priority "Vosk Shader" threads, keeps the finished
// shaders by description hash and owns the ubershader set that draws everything else.
//
// Descriptions are compiled at most once between resets; a description whose shader could not
// be built is not stored and keeps drawing with the ubershader.
//
// Threads: the display-list side calls submit; the workload thread calls findShader and
// getUbershader; anyone may call shaderCount. setup, flushQueue and reset run while no frame is
// recorded. No two of the mutexes are ever held together.
//
// Frame completion submits the description of every draw that is not a fill; the frame side
// looks each draw's shader up with findShader and falls back to the ubershader pipeline of its
// depth and coverage bits (getUbershader()->waitForPipeline), waiting, while the set is still
// being built, for that pipeline alone: nothing waits for the whole set.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "glisk/render_interface.h"
#include "vosk/raster/raster_pipeline.h"
#include "vosk/raster/raster_shader.h"
#include "vosk/spirv/shader_description.h"
#include "vosk/spirv/spirv_specializer.h"

namespace Vosk {

struct BuiltinPipelines;

class RasterShaderPool {
public:
    struct CompilationThread {
        RasterShaderPool* pool = nullptr;
        std::thread thread;
        std::atomic<bool> running{true};

        explicit CompilationThread(RasterShaderPool* pool);
        void loop();
    };

    glisk::RenderDevice* device = nullptr;
    std::unique_ptr<RasterUbershader> ubershader;
    SpirvSpecializer spirvSpecializers[RasterSpecializerSlotCount];
    std::mutex requestMutex;
    std::unordered_set<uint64_t> requestedDescriptions;
    std::deque<ShaderDescription> descriptionQueue;
    std::mutex queueMutex;
    int32_t activeThreadCount = 0;
    std::condition_variable queueCondition;
    std::condition_variable idleCondition; // signalled when a compile thread starts to wait
    std::unordered_map<uint64_t, std::shared_ptr<RasterShader>> shaderMap;
    mutable std::mutex shaderMapMutex;
    // Changes whenever shaderMap gains or drops shaders: a description not found while it
    // stays the same is not found later either.
    std::atomic<uint32_t> shaderMapVersion{0};
    std::list<std::unique_ptr<CompilationThread>> compilationThreads;
    uint32_t compileThreadCount = 0;
    uint32_t ubershaderThreadCount = 0;
    glisk::RenderShaderFormat shaderFormat = glisk::RenderShaderFormat::UNKNOWN;
    glisk::RenderMultisampling multisampling;
    std::atomic<bool> specializedShadersEnabled{true};
    std::atomic<bool> printDescriptions{false};
    // Read by setup: the ubershader set it makes is held (its threads build nothing) until
    // releaseUbershaders or a wait for one of its pipelines.
    bool holdUbershaders = false;
    std::mutex specializerMutex;
    bool specializersStale = false; // with specializerMutex: setup asked for spirvSpecializers

    // The counts the renderer's set-up passes for n hardware threads (0 counts as 1).
    static uint32_t compileThreadCountFor(uint32_t hardwareThreads);
    static uint32_t ubershaderThreadCountFor(uint32_t hardwareThreads);

    RasterShaderPool(uint32_t compileThreadCount, uint32_t ubershaderThreadCount);
    RasterShaderPool(const RasterShaderPool&) = delete;
    RasterShaderPool& operator=(const RasterShaderPool&) = delete;
    ~RasterShaderPool();

    void setup(glisk::RenderDevice* device, glisk::RenderShaderFormat shaderFormat, const BuiltinPipelines* shaderLibrary,
               const glisk::RenderMultisampling& multisampling);
    void submit(const ShaderDescription& description);
    // The finished shader of the description, or null; owned by the pool until the next reset.
    RasterShader* findShader(const ShaderDescription& description) const;
    RasterUbershader* getUbershader() const { return ubershader.get(); }
    // Lets the held set build, and the sets later setups make build at once. Where setup runs.
    void releaseUbershaders();
    // Drops every queued description and returns once no compile thread is working.
    void flushQueue();
    // Forgets every finished shader and every submitted description.
    void reset();
    bool countsWorkload() const { return false; }
    uint32_t shaderCount() const;
    // Parses the six specialisable modules into their slots, in the build the device calls for.
    void createSpirvSpecializer(const glisk::RenderDeviceCapabilities& capabilities);
    // Parses them when a setup has asked for them since they were last parsed (a compile
    // thread, before it builds a shader).
    void parseSpecializers();

private:
    void stopThreads();
};

} // namespace Vosk
