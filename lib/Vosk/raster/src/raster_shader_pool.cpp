/*
 * Compiles specialised shaders in the background while drawing goes on. A description passes from
 * submit, which drops repeats by hash, through the queue to a compile thread, which builds the
 * shader and stores it in the map that findShader reads. activeThreadCount, guarded by queueMutex
 * like the queue, tells flushQueue when no build is running. The compile threads read the device,
 * ubershader and multisampling without a lock, so call flushQueue before setup replaces them, and
 * before reset, or a build still running would store its shader in the emptied map.
 */
#include "vosk/raster/raster_shader_pool.h"

#include "platform/log.h"
#include "vosk/core/helpers.h"
#include "vosk/raster/raster_programs.h"

namespace Vosk {

namespace log = platform::log;

uint32_t RasterShaderPool::compileThreadCountFor(uint32_t hardwareThreads) {
    const uint32_t n = hardwareThreads == 0 ? 1 : hardwareThreads;
    // Half the hardware threads, but at least one: 8 gives 4, 3 gives 1, and 1 gives 1 / 2 + 1 =
    // 1.
    return n < 2 ? n / 2 + 1 : n / 2;
}

uint32_t RasterShaderPool::ubershaderThreadCountFor(uint32_t hardwareThreads) {
    const uint32_t n = hardwareThreads == 0 ? 1 : hardwareThreads;
    // The cut-off at 4 keeps n - 2 from giving no thread for 2 and wrapping round for 1; 4 gives 2
    // and 8 gives 6.
    return n < 4 ? 1 : n - 2;
}

RasterShaderPool::CompilationThread::CompilationThread(RasterShaderPool* pool) : pool(pool) {
    // Started in the body, not in the initialiser list: running is declared after thread, so an
    // earlier start could let loop read it before it is set.
    thread = std::thread([this] { loop(); });
}

void RasterShaderPool::CompilationThread::loop() {
    setCurrentThreadName("Vosk Shader");
    setCurrentThreadPriority(0);
    while (running.load()) {
        ShaderDescription description;
        {
            std::unique_lock<std::mutex> lock(pool->queueMutex);
            // The count starts at the full number of threads, so the first pass marks this thread
            // idle. Going busy and taking an entry happen under one hold of queueMutex, so
            // flushQueue can't see a zero count while an entry is in hand.
            pool->activeThreadCount--;
            pool->idleCondition.notify_all();
            pool->queueCondition.wait(lock, [&] { return !running.load() || !pool->descriptionQueue.empty(); });
            pool->activeThreadCount++;
            if (pool->descriptionQueue.empty()) {
                continue;
            }
            description = pool->descriptionQueue.front();
            pool->descriptionQueue.pop_front();
        }
        if (pool->ubershader == nullptr) {
            continue; // not set up yet: nothing to build with
        }
        pool->parseSpecializers();
        auto shader = std::make_shared<RasterShader>(pool->device, description, pool->ubershader->pipelineLayout.get(),
                                                     pool->shaderFormat, pool->multisampling, pool->spirvSpecializers);
        if (!shader->built()) {
            // Not stored: the description stays submitted and keeps drawing with the ubershader.
            continue;
        }
        // Locked after the build, so findShader waits for an insertion at most and not for a
        // compile.
        std::lock_guard<std::mutex> lock(pool->shaderMapMutex);
        pool->shaderMap[description.hash()] = std::move(shader);
        pool->shaderMapVersion.fetch_add(1, std::memory_order_release);
    }
}

RasterShaderPool::RasterShaderPool(uint32_t compileThreadCount, uint32_t ubershaderThreadCount)
    : compileThreadCount(compileThreadCount), ubershaderThreadCount(ubershaderThreadCount) {
    activeThreadCount = int32_t(compileThreadCount);
    try {
        for (uint32_t i = 0; i < compileThreadCount; i++) {
            compilationThreads.push_back(std::make_unique<CompilationThread>(this));
        }
    } catch (...) {
        // Starting a thread can throw, and the destructor doesn't run for a half-constructed pool.
        // Destroying a std::thread that is still joinable ends the program, so those already
        // started are joined first.
        stopThreads();
        throw;
    }
}

RasterShaderPool::~RasterShaderPool() {
    // Threads first: a running build still uses the ubershader's layout and the shader map.
    stopThreads();
    shaderMap.clear();
    ubershader.reset();
}

void RasterShaderPool::stopThreads() {
    // Shutdown cancels what is queued and stops every thread at once: each finishes only the
    // shader it is building, so the wait is one build, not the whole queue.
    {
        // running is cleared under queueMutex so that no thread can test the wait condition, miss
        // the change and then sleep through the notification below.
        std::lock_guard<std::mutex> lock(queueMutex);
        descriptionQueue.clear();
        for (std::unique_ptr<CompilationThread>& t : compilationThreads) {
            t->running = false;
        }
    }
    queueCondition.notify_all();
    for (std::unique_ptr<CompilationThread>& t : compilationThreads) {
        if (t->thread.joinable()) {
            t->thread.join();
        }
    }
    compilationThreads.clear();
}

void RasterShaderPool::setup(glisk::RenderDevice* device, glisk::RenderShaderFormat shaderFormat,
                             const BuiltinPipelines* shaderLibrary, const glisk::RenderMultisampling& multisampling) {
    this->device = device;
    this->shaderFormat = shaderFormat;
    this->multisampling = multisampling;
    ubershader.reset();
    ubershader = std::make_unique<RasterUbershader>(device, shaderFormat, multisampling, shaderLibrary, ubershaderThreadCount,
                                                    holdUbershaders);
    const glisk::RenderDeviceCapabilities capabilities = device->getCapabilities();
    specializedShadersEnabled = capabilities.specializedShaders;
    // Parsed by the first compile thread that builds a shader: set-up does not wait for them.
    std::lock_guard<std::mutex> lock(specializerMutex);
    specializersStale = shaderFormat == glisk::RenderShaderFormat::SPIRV;
}

void RasterShaderPool::parseSpecializers() {
    std::lock_guard<std::mutex> lock(specializerMutex);
    // The first thread here parses while the others wait at the mutex, so none goes on to read a
    // half-filled slot.
    if (specializersStale) {
        createSpirvSpecializer(device->getCapabilities());
        specializersStale = false;
    }
}

void RasterShaderPool::releaseUbershaders() {
    holdUbershaders = false;
    if (ubershader) {
        ubershader->release();
    }
}

void RasterShaderPool::createSpirvSpecializer(const glisk::RenderDeviceCapabilities& capabilities) {
    // The slot numbers must agree with RasterShader::vertexSlot and pixelSlot, which index the
    // same array.
    const struct {
        uint32_t slot;
        RasterProgramId program;
    } slots[] = {
        {0, RasterProgramId::SpecializableVertexSmooth}, {1, RasterProgramId::SpecializableVertexFlat},
        {2, RasterProgramId::SpecializablePixelSmooth},  {3, RasterProgramId::SpecializablePixelSmoothMultisampled},
        {8, RasterProgramId::SpecializablePixelFlat},    {9, RasterProgramId::SpecializablePixelFlatMultisampled},
    };
    for (const auto& s : slots) {
        const RasterProgram& program = rasterProgram(s.program, capabilities.descriptorIndexing);
        spirvSpecializers[s.slot].parse(program.data, program.size);
    }
}

void RasterShaderPool::submit(const ShaderDescription& description) {
    const bool enabled = specializedShadersEnabled.load();
    const bool print = printDescriptions.load();
    if (!enabled && !print) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(requestMutex);
        // The hash is recorded even when just printing is on, so a state is logged once until
        // reset.
        if (!requestedDescriptions.insert(description.hash()).second) {
            return;
        }
    }
    if (print) {
        log::output(log::Category::Renderer, log::Level::Debug, "vosk shader: %08x %08x %08x %08x %08x\n", description.omL,
                    description.omH, description.ccL, description.ccH, description.flags);
    }
    if (!enabled) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        descriptionQueue.push_back(description);
    }
    queueCondition.notify_all();
}

RasterShader* RasterShaderPool::findShader(const ShaderDescription& description) const {
    const uint64_t hash = description.hash();
    std::lock_guard<std::mutex> lock(shaderMapMutex);
    auto it = shaderMap.find(hash);
    // The raw pointer outlives the lock because the map keeps its shared_ptr until reset; later
    // insertions may rehash the map but don't move the shader.
    return it == shaderMap.end() ? nullptr : it->second.get();
}

void RasterShaderPool::flushQueue() {
    std::unique_lock<std::mutex> lock(queueMutex);
    descriptionQueue.clear();
    // The wait gives up queueMutex, which a busy thread needs to count itself idle.
    idleCondition.wait(lock, [this] { return activeThreadCount <= 0; });
}

void RasterShaderPool::reset() {
    {
        // This lock ends with its block, before requestMutex is taken. Clearing the requests as
        // well lets the same descriptions be queued and built again.
        std::lock_guard<std::mutex> lock(shaderMapMutex);
        shaderMap.clear();
        shaderMapVersion.fetch_add(1, std::memory_order_release);
    }
    std::lock_guard<std::mutex> lock(requestMutex);
    requestedDescriptions.clear();
}

uint32_t RasterShaderPool::shaderCount() const {
    std::lock_guard<std::mutex> lock(shaderMapMutex);
    return uint32_t(shaderMap.size());
}

} // namespace Vosk
