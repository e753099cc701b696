// The raster shaders on lavapipe with the validation layer on: the ubershader set, the
// ubershader against specialised shaders on seeded random RDP states, and the raster shader
// cache with its "Vosk Shader" threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "glisk/render_created.h"
#include "glisk/vulkan/render_vulkan_fault.h"
#include "platform/log.h"
#include "raster_scene.h"
#include "shader_test_support.h"
#include "vosk/raster/raster_pipeline.h"
#include "vosk/raster/raster_shader.h"
#include "vosk/raster/raster_shader_pool.h"

namespace {

using Vosk::ShaderDescription;
using vosk_test::ShaderCompute;
using RasterGpu = ShaderCompute;

uint32_t threadsNamedNow(const std::string& name) {
    uint32_t count = 0;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return 0;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string line;
        std::getline(comm, line);
        if (line == name) count++;
    }
    closedir(dir);
    return count;
}

// A joined thread can stay listed under /proc/self/task for a moment after its join: a count
// looked for as zero is looked at again for up to 2 s.
uint32_t threadsNamed(const std::string& name) {
    uint32_t count = threadsNamedNow(name);
    for (int i = 0; i < 200 && count != 0; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        count = threadsNamedNow(name);
    }
    return count;
}

// Polls until the pool has the shader or a generous limit passes.
Vosk::RasterShader* waitForShader(const Vosk::RasterShaderPool& pool, const ShaderDescription& d) {
    for (int i = 0; i < 6000; i++) {
        if (Vosk::RasterShader* shader = pool.findShader(d)) return shader;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return nullptr;
}

TEST_F(RasterGpu, UbershaderSetBuildsEveryPipelineOnAFewThreads) {
    const bool indexing = device()->getCapabilities().descriptorIndexing;
    if (std::getenv("VOSK_EXPECT_DESCRIPTOR_INDEXING") != nullptr) {
        EXPECT_TRUE(indexing) << "this pass runs on a driver with descriptor indexing";
    }
    // Four samples take the multisampled pixel stage; lavapipe has no custom sample locations.
    const bool sampleLocations = device()->getCapabilities().sampleLocations;
    EXPECT_FALSE(sampleLocations);
    glisk::RenderMultisampling multisampling = Vosk::RasterShader::generateMultisamplingPattern(4, sampleLocations);
    EXPECT_EQ(multisampling.sampleCount, 1u);
    multisampling.sampleCount = 4;
    Vosk::RasterUbershader set(device(), glisk::RenderShaderFormat::SPIRV, multisampling, pipelines, 3);
    EXPECT_EQ(set.pipelineThreads.size(), 3u);
    ASSERT_EQ(set.pipelineThreadInputs.size(), 3u);
    EXPECT_EQ(set.pipelineThreadInputs[0].size(), 3u); // 0, 3, 6
    EXPECT_FALSE(set.pipelineThreadInputs[0][0].zCmp || set.pipelineThreadInputs[0][0].zUpd ||
                 set.pipelineThreadInputs[0][0].cvgAdd);
    // The post-blend pipelines go to the threads after the first one: add, subtract, darken.
    ASSERT_EQ(set.ditherThreadJobs.size(), 3u);
    EXPECT_EQ(set.ditherThreadJobs[1], std::vector<Vosk::RasterUbershader::Dither>{Vosk::RasterUbershader::Dither::Add});
    EXPECT_EQ(set.ditherThreadJobs[0], std::vector<Vosk::RasterUbershader::Dither>{Vosk::RasterUbershader::Dither::Darken});
    set.waitUntilBuilt();
    EXPECT_TRUE(set.pipelinesBuilt);
    EXPECT_TRUE(set.pipelineThreads.empty());
    EXPECT_EQ(set.vertexShader, nullptr);
    ASSERT_NE(set.pipelineLayout, nullptr);
    for (uint32_t i = 0; i < 8; i++)
        EXPECT_NE(set.pipelines[i], nullptr) << i;
    EXPECT_EQ(set.getPipeline(false, false, false), set.pipelines[0].get());
    EXPECT_EQ(set.getPipeline(true, true, true), set.pipelines[7].get());
    EXPECT_EQ(set.getPipeline(false, true, false), set.pipelines[2].get());
    EXPECT_NE(set.ditherNoiseAddPipeline, nullptr);
    EXPECT_NE(set.ditherNoiseSubtractPipeline, nullptr);
    EXPECT_NE(set.ditherNoiseDarkenPipeline, nullptr);
    set.waitUntilBuilt(); // a second wait returns at once

    Vosk::RasterUbershader empty(device(), glisk::RenderShaderFormat::DXIL, multisampling, pipelines, 20);
    empty.waitUntilBuilt();
    EXPECT_EQ(empty.pipelineLayout, nullptr);
    EXPECT_EQ(empty.getPipeline(true, false, true), nullptr);
}

// The renderer's lines that say a whole ubershader set is built.
void collectBuiltLines(void* user, const platform::log::Line& line) {
    if (line.text.rfind("Raster ubershaders built in ", 0) == 0) {
        static_cast<std::vector<std::string>*>(user)->emplace_back(line.text);
    }
}

// A held set makes no pipeline until it is let go: a pipeline creation made to fail while it is
// held is never reached (each pipeline is made once it is let go), whether it is released, a
// caller waits for one of its pipelines or for the whole set. The line that the set is built
// comes once, after the last pipeline, and not while the set is held.
TEST_F(RasterGpu, HeldUbershaderSetBuildsNothingUntilLetGo) {
    struct Case {
        const char* name;
        void (*letGo)(Vosk::RasterUbershader&);
        bool whole; // every pipeline is built before letGo returns
    };
    const Case cases[] = {
        {"released", [](Vosk::RasterUbershader& set) { set.release(); }, false},
        {"one pipeline waited for", [](Vosk::RasterUbershader& set) { set.waitForPipeline(true, false, false); }, false},
        {"the whole set waited for", [](Vosk::RasterUbershader& set) { set.waitUntilBuilt(); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        glisk::vulkanFaultArm("vkCreateGraphicsPipelines");
        std::vector<std::string> built;
        const platform::log::SinkBinding previous = platform::log::set_sink({collectBuiltLines, &built});
        {
            Vosk::RasterUbershader set(device(), glisk::RenderShaderFormat::SPIRV, glisk::RenderMultisampling(), pipelines, 2,
                                       true);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            glisk::vulkanFaultDisarm();
            EXPECT_TRUE(built.empty());
            const auto letGoAt = std::chrono::steady_clock::now();
            c.letGo(set);
            EXPECT_TRUE(glisk::isCreated(set.waitForPipeline(false, false, false)));
            EXPECT_TRUE(glisk::isCreated(set.waitForPipeline(true, false, false)));
            if (c.whole) {
                for (uint32_t i = 0; i < 8; i++) {
                    EXPECT_TRUE(glisk::isCreated(set.getPipeline((i & 1) != 0, (i & 2) != 0, (i & 4) != 0))) << i;
                }
                EXPECT_TRUE(glisk::isCreated(set.ditherNoiseDarkenPipeline.get()));
                const long long since =
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - letGoAt).count();
                // The time is the build's, counted from the release: not the 100 ms it was held.
                EXPECT_EQ(built.size(), 1u);
                if (built.size() == 1) {
                    EXPECT_LE(std::atoll(built[0].c_str() + std::strlen("Raster ubershaders built in ")), since);
                }
            }
        }
        platform::log::set_sink(previous);
        // A set destroyed before it is whole cancels the rest and does not say it is built.
        EXPECT_LE(built.size(), 1u);
    }
}

// Nothing is built on the creating thread: a caller that needs one pipeline waits for that one
// alone. With one building thread the pipelines come in index order, the post-blend ones last;
// once the first is handed out the test holds the set's lock, so no later one can be announced
// while it looks.
TEST_F(RasterGpu, UbershaderCallerWaitsOnlyForThePipelineItNeeds) {
    Vosk::RasterUbershader set(device(), glisk::RenderShaderFormat::SPIRV, glisk::RenderMultisampling(), pipelines, 1);
    ASSERT_NE(set.pipelineLayout, nullptr) << "the layout exists at once";
    glisk::RenderPipeline* first = set.waitForPipeline(false, false, false);
    {
        std::lock_guard<std::mutex> lock(set.pipelinesMutex);
        EXPECT_FALSE(set.pipelineReady(true, true, true)) << "the last raster pipeline was waited for too";
    }
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(first, set.getPipeline(false, false, false));
    // Asked out of order, each comes when it is built.
    glisk::RenderPipeline* darken = set.waitForDitherPipeline(Vosk::RasterUbershader::Dither::Darken);
    EXPECT_NE(darken, nullptr);
    EXPECT_EQ(darken, set.ditherNoiseDarkenPipeline.get());
    for (uint32_t i = 8; i-- > 0;) {
        EXPECT_TRUE(set.pipelineReady((i & 1) != 0, (i & 2) != 0, (i & 4) != 0)) << i;
        EXPECT_NE(set.waitForPipeline((i & 1) != 0, (i & 2) != 0, (i & 4) != 0), nullptr) << i;
    }
    EXPECT_FALSE(set.pipelinesBuilt) << "the threads are joined by waitUntilBuilt or the destructor";
}

// A set destroyed while it builds, or while it is held, cancels what has not begun: the
// destructor returns, and a set made for a format it does not build is ready at once with
// nothing in it.
TEST_F(RasterGpu, UbershaderSetDestroyedWhileBuildingOrEmptyNeverHangs) {
    { Vosk::RasterUbershader building(device(), glisk::RenderShaderFormat::SPIRV, glisk::RenderMultisampling(), pipelines, 2); }
    { Vosk::RasterUbershader held(device(), glisk::RenderShaderFormat::SPIRV, glisk::RenderMultisampling(), pipelines, 2, true); }
    Vosk::RasterUbershader empty(device(), glisk::RenderShaderFormat::DXIL, glisk::RenderMultisampling(), pipelines, 2);
    EXPECT_EQ(empty.waitForPipeline(true, false, false), nullptr);
    EXPECT_EQ(empty.waitForDitherPipeline(Vosk::RasterUbershader::Dither::Add), nullptr);
    EXPECT_TRUE(empty.pipelineReady(false, false, false));
}

TEST_F(RasterGpu, UbershaderEqualsSpecialisedOnRandomStates) {
    const raster_compare::CompareResult result =
        raster_compare::compareUbershaderAndSpecialised(device(), queue(), pipelines, 26, 8);
    for (const std::string& line : result.messages)
        ADD_FAILURE() << line;
    EXPECT_EQ(result.compared, 8u);
    EXPECT_EQ(result.mismatched, 0u);
    EXPECT_EQ(result.notBuilt, 0u);
}

// Shutdown cancels the queued descriptions at once and waits only for the shaders being built:
// while the two builds in progress are held (the test owns the shader map's lock, so a finished
// build cannot be stored), the destructor has already emptied the queue.
TEST_F(RasterGpu, DestroyingTheCacheCancelsQueuedBuildsAndWaitsOnlyForThoseInProgress) {
    auto pool = std::make_unique<Vosk::RasterShaderPool>(2, 2);
    pool->setup(device(), glisk::RenderShaderFormat::SPIRV, pipelines, glisk::RenderMultisampling());
    pool->getUbershader()->waitUntilBuilt();
    auto queued = [&] {
        std::lock_guard<std::mutex> lock(pool->queueMutex);
        return pool->descriptionQueue.size();
    };
    std::unique_lock<std::mutex> holdMap(pool->shaderMapMutex);
    for (uint32_t i = 0; i < 40; i++)
        pool->submit(ShaderDescription{0x00FFFE04u, 0xFFFFF3F8u, 0x00552048u + (i << 4), 0x00000000u, 0x00020000u});
    for (int i = 0; i < 5000 && queued() > 38; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(queued(), 38u) << "both threads should be building";
    Vosk::RasterShaderPool* raw = pool.release();
    std::thread destroyer([raw] { delete raw; });
    bool cancelled = false;
    for (int i = 0; i < 5000 && !cancelled; i++) {
        {
            std::lock_guard<std::mutex> lock(raw->queueMutex);
            cancelled = raw->descriptionQueue.empty();
        }
        if (!cancelled) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(cancelled) << "the queue was still waiting to be built";
    holdMap.unlock();
    destroyer.join();
    EXPECT_EQ(threadsNamed("Vosk Shader"), 0u);
}

TEST_F(RasterGpu, UbershaderEqualsSpecialisedOnTheFillCopyAndYUVPaths) {
    const std::vector<raster_compare::NamedScene> scenes = raster_compare::rdpPipelineScenes(60);
    const raster_compare::CompareResult result = raster_compare::compareScenes(device(), queue(), pipelines, 60, scenes);
    for (const std::string& line : result.messages)
        ADD_FAILURE() << line;
    EXPECT_EQ(result.compared, scenes.size());
    EXPECT_EQ(result.mismatched, 0u);
    EXPECT_EQ(result.notBuilt, 0u);
}

TEST_F(RasterGpu, ShaderCacheBuildsEachDescriptionOnceAndForgetsOnReset) {
    const ShaderDescription a{0x00FFFE04u, 0xFFFFF3F8u, 0x00552048u, 0x00000000u, 0x00020000u};
    const ShaderDescription b{0x00FFFE04u, 0xFFFFF3F8u, 0x0C192078u, 0x00100000u, 0x00060008u};
    const ShaderDescription c{0x11111111u, 0x22222222u, 0x00000000u, 0x00200000u, 0x00000008u};
    auto pool = std::make_unique<Vosk::RasterShaderPool>(2, 2);
    for (int i = 0; i < 500 && threadsNamedNow("Vosk Shader") < 2; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(threadsNamedNow("Vosk Shader"), 2u);
    pool->setup(device(), glisk::RenderShaderFormat::SPIRV, pipelines, glisk::RenderMultisampling());
    pool->getUbershader()->waitUntilBuilt();

    pool->submit(a);
    pool->submit(b);
    pool->submit(a);
    ASSERT_NE(waitForShader(*pool, a), nullptr);
    ASSERT_NE(waitForShader(*pool, b), nullptr);
    // The specialisable modules were parsed by the compile threads, for the first shader.
    for (uint32_t slot : {0u, 1u, 2u, 3u, 8u, 9u})
        EXPECT_TRUE(pool->spirvSpecializers[slot].prepared) << slot;
    EXPECT_EQ(pool->findShader(a)->description, a);
    EXPECT_EQ(pool->shaderCount(), 2u);
    EXPECT_EQ(pool->requestedDescriptions.size(), 2u);
    pool->submit(a); // finished: nothing is queued
    pool->flushQueue();
    EXPECT_EQ(pool->shaderCount(), 2u);
    EXPECT_FALSE(pool->countsWorkload());

    // A copy-mode description builds a pipeline too; its switches are all off.
    pool->submit(c);
    ASSERT_NE(waitForShader(*pool, c), nullptr);

    pool->flushQueue();
    pool->reset();
    EXPECT_EQ(pool->findShader(a), nullptr);
    EXPECT_EQ(pool->shaderCount(), 0u);
    pool->submit(a); // submitted again after the reset
    ASSERT_NE(waitForShader(*pool, a), nullptr);

    // A description whose specialisation fails is not stored and keeps the ubershader.
    pool->flushQueue();
    pool->spirvSpecializers[8] = Vosk::SpirvSpecializer();
    pool->submit(ShaderDescription{1, 2, 3, 4, 0});
    pool->flushQueue();
    EXPECT_EQ(pool->findShader(ShaderDescription{1, 2, 3, 4, 0}), nullptr);
    EXPECT_EQ(pool->shaderCount(), 1u);

    // Without the capability nothing is marked or queued; with the developer trace on,
    // descriptions are printed once and marked but still never queued.
    pool->specializedShadersEnabled = false;
    pool->submit(ShaderDescription{5, 6, 7, 8, 8});
    EXPECT_EQ(pool->requestedDescriptions.count(ShaderDescription{5, 6, 7, 8, 8}.hash()), 0u);
    pool->printDescriptions = true;
    ::testing::internal::CaptureStdout();
    pool->submit(ShaderDescription{5, 6, 7, 8, 8});
    pool->submit(ShaderDescription{5, 6, 7, 8, 8});
    fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "vosk shader: 00000007 00000008 00000005 00000006 00000008\n");
    pool->flushQueue();
    EXPECT_EQ(pool->findShader(ShaderDescription{5, 6, 7, 8, 8}), nullptr);
    EXPECT_EQ(pool->requestedDescriptions.count(ShaderDescription{5, 6, 7, 8, 8}.hash()), 1u);

    pool.reset(); // destroyed while every thread waits for work
    EXPECT_EQ(threadsNamed("Vosk Shader"), 0u);
}

TEST_F(RasterGpu, ShaderCacheUnderConcurrentSubmitsAndLookUps) {
    Vosk::RasterShaderPool pool(2, 1);
    pool.setup(device(), glisk::RenderShaderFormat::SPIRV, pipelines, glisk::RenderMultisampling());
    pool.getUbershader()->waitUntilBuilt();
    constexpr uint32_t Distinct = 3;
    std::atomic<uint32_t> found{0};
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < 4; t++) {
        threads.emplace_back([&, t] {
            for (uint32_t i = 0; i < 300; i++) {
                const ShaderDescription d{0x00FFFE04u, 0xFFFFF3F8u, 0x00552048u, 0, 8u | ((i + t) % Distinct) << 9};
                pool.submit(d);
                if (pool.findShader(d) != nullptr) found++;
                (void)pool.shaderCount();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(pool.requestedDescriptions.size(), Distinct);
    for (uint32_t k = 0; k < Distinct; k++) {
        EXPECT_NE(waitForShader(pool, ShaderDescription{0x00FFFE04u, 0xFFFFF3F8u, 0x00552048u, 0, 8u | k << 9}), nullptr) << k;
    }
    pool.flushQueue();
    EXPECT_EQ(pool.shaderCount(), Distinct);
}

} // namespace
