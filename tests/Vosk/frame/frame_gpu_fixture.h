// The display-list side built on a lavapipe device as the renderer's set-up builds it: the State
// over guest memory, the "Framebuffer Graphics" worker and the buffer-upload workers, the
// built-in pipelines, the raster shader pool with its ubershader set, and the renderer of
// frames to RAM.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "dl_fixture.h"
#include "raster_pool_support.h"
#include "shader_test_support.h"
#include "vosk/frame/ram_renderer.h"
#include "vosk/gpu/draw_buffers.h"
#include "vosk/texture_cache/texture_cache.h"

namespace vframe {

using vtest::GBIInstruction;
namespace cmd = vtest::cmd;

// Frame services of the test: draw data to the GPU, shaders to the pool.
class TestFrameServices : public Vosk::GpuFrameServices {
public:
    TestFrameServices(Vosk::GpuWorker* worker, Vosk::BufferUploadWorker* a, Vosk::BufferUploadWorker* b,
                      Vosk::RasterShaderPool* pool, Vosk::TextureCache* cache)
        : GpuFrameServices(worker, a, b), pool(pool), cache(cache) {}
    Vosk::TextureLoadTarget* textureLoads() override { return cache; }
    // Does nothing, so frames request no specialised pipelines through these services. A test that
    // needs one submits its description to the pool itself.
    void submitShader(const Vosk::RenderParams&) override {}
    // Records each use in order, repeats included, so a test can take the last entry as the hash
    // of the texture just drawn.
    void useTileTexture(std::uint64_t hash, const std::uint8_t*, const Vosk::DrawCallTile&) override {
        tileHashes.push_back(hash);
    }
    bool hasReplacement(std::uint64_t hash) override { return cache->hasReplacement(hash); }
    // Reports no eviction, so the display-list side is never told here to forget a hash it has
    // queued. The list is cleared in case the caller passes one with old entries.
    bool evictTextures(std::uint64_t, std::vector<std::uint64_t>& evicted) override {
        evicted.clear();
        return false;
    }
    void waitForTextureUploads() override { cache->waitForUploads(); }
    void uploadCPUFramebuffer(const Vosk::Framebuffer& framebuffer, Vosk::PresentSlot& slot) override {
        if (ramRenderer != nullptr) ramRenderer->uploadCPUFramebuffer(framebuffer, slot);
    }
    Vosk::RasterShaderPool* pool;
    Vosk::TextureCache* cache;
    // Set by makeRAMRenderer(): the renderer is built with a pointer to these services, so this
    // link can be made only afterwards. This class owns none of the objects it points to.
    Vosk::RAMFrameRenderer* ramRenderer = nullptr;
    std::vector<std::uint64_t> tileHashes; // of the textures the frames' tiles used
};

// Gives each test its own guest memory, State, workers and texture cache. They are tied together
// by raw pointers, so SetUp builds what is used before its users and TearDown releases the users
// first. The shader pool alone outlives a test and stays for the suite.
class RAMFrameTest : public vosk_test::ShaderCompute {
protected:
    // This is 4 MiB, so guest addresses given to the helpers below must stay under 0x400000.
    static constexpr std::uint32_t MemorySize = 4u << 20;
    static inline Vosk::RasterShaderPool* pool = nullptr;

    void SetUp() override {
        ShaderCompute::SetUp();
        if (device() == nullptr) {
            // The skip returns from SetUp, but TearDown still runs and then finds the pointers
            // empty.
            GTEST_SKIP() << "no Vulkan device";
        }
        if (pool == nullptr) {
            pool = makeRasterPool(device(), pipelines);
        }
        // The State is given a raw pointer to this buffer, so the vector must have its final size
        // here and not be resized later.
        memory.assign(MemorySize, 0);
        state = std::make_unique<Vosk::State>(memory.data(), MemorySize);
        state->setInterrupts(&miInterrupt, nullptr, nullptr);
        worker.reset(new Vosk::GpuWorker(device(), "Framebuffer Graphics", glisk::RenderCommandListType::DIRECT));
        drawUploader = std::make_unique<Vosk::BufferUploadWorker>(device());
        transformUploader = std::make_unique<Vosk::BufferUploadWorker>(device());
        directWorker.reset(new Vosk::GpuWorker(device(), "Texture Direct", glisk::RenderCommandListType::DIRECT));
        copyWorker.reset(new Vosk::GpuWorker(device(), "Texture Copy", glisk::RenderCommandListType::COPY));
        textureCache = std::make_unique<Vosk::TextureCache>(directWorker.get(), copyWorker.get(), 1, pipelines);
        services = std::make_unique<TestFrameServices>(worker.get(), drawUploader.get(), transformUploader.get(), pool,
                                                       textureCache.get());
        state->setFrameServices(services.get());
        state->config.emulatorConfig.framebufferRenderToRAM = true;
        makeRAMRenderer();
        state->reset();
        interpreter.selectFamily(*state, Vosk::GBIFamily::F3DEX2);
    }

    // The display-list side's renderer of frames to RAM, connected to the State and the frame
    // services.
    void makeRAMRenderer() {
        Vosk::RAMFrameRenderer::Services s;
        s.worker = worker.get();
        s.builtinPipelines = pipelines;
        s.rasterShaderPool = pool;
        s.frameServices = services.get();
        s.textureCache = textureCache.get();
        ramRenderer = std::make_unique<Vosk::RAMFrameRenderer>(*state, s);
        services->ramRenderer = ramRenderer.get();
    }

    void TearDown() override {
        // The renderer holds pointers to the services, the worker and the cache, and the services
        // hold pointers to the uploaders and the cache, hence this order. The base class comes
        // last, since the workers were made on its device.
        ramRenderer.reset();
        services.reset();
        state.reset();
        textureCache.reset();
        copyWorker.reset();
        directWorker.reset();
        drawUploader.reset();
        transformUploader.reset();
        worker.reset();
        ShaderCompute::TearDown();
    }

    static void TearDownTestSuite() {
        // The pool was made on the base class's device, so it goes first. The null pointer makes a
        // later suite build a new one.
        deleteRasterPool(pool);
        pool = nullptr;
        ShaderCompute::TearDownTestSuite();
    }

    // Callers pass offsets from the start of memory, and the added 0x80000000 turns them into the
    // console addresses used by the helpers.
    void w32(std::uint32_t address, std::uint32_t v) { zephro::mem_write_u32(memory.data(), 0x80000000u + address, v); }
    void w8(std::uint32_t address, std::uint8_t v) { zephro::mem_write_u8(memory.data(), 0x80000000u + address, v); }
    std::uint8_t r8(std::uint32_t address) { return zephro::mem_read_u8(memory.data(), 0x80000000u + address); }
    // A command takes 8 bytes, and the address after the last one is returned so that another call
    // can continue the list: 11 commands at 0x2000 return 0x2058. No end command is added, so the
    // caller has to write one before run().
    std::uint32_t put(std::uint32_t address, std::initializer_list<GBIInstruction> commands) {
        for (const auto& c : commands) {
            w32(address, c.w0);
            w32(address + 4, c.w1);
            address += 8;
        }
        return address;
    }
    void run(std::uint32_t address) { interpreter.processDisplayListsAt(*state, address); }

    // Guest bytes [address, address + size) in the console's byte order.
    std::vector<std::uint8_t> consoleBytes(std::uint32_t address, std::uint32_t size) {
        std::vector<std::uint8_t> out(size);
        for (std::uint32_t i = 0; i < size; i++)
            out[i] = r8(address + i);
        return out;
    }
    static void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    std::vector<std::uint8_t> memory;
    Vosk::Interpreter interpreter;
    std::unique_ptr<Vosk::State> state;
    std::uint32_t miInterrupt = 0;
    Vosk::GpuWorkerPointer worker, directWorker, copyWorker;
    std::unique_ptr<Vosk::TextureCache> textureCache;
    std::unique_ptr<Vosk::BufferUploadWorker> drawUploader, transformUploader;
    std::unique_ptr<TestFrameServices> services;
    std::unique_ptr<Vosk::RAMFrameRenderer> ramRenderer;
};

} // namespace vframe
