// Texture cache benchmarks. Ratios are measured against a reference in the same run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>
#include <vector>

#include "glisk/render_interface.h"
#include "vosk/gpu/gpu_worker.h"
#include "vosk/shaders/builtin_pipelines.h"
#include "vosk/texture_cache/texture_cache.h"

namespace {

// Times uploads, lookups and replacement pack loading on a texture cache backed by a Vulkan
// device. Each benchmark builds its own Setup and skips with an error when start() returns false,
// so the cache exists wherever it is used. Uploads enter through queue() and are drained with
// waitForUploads(); the pack benchmarks instead write a folder with makePack(), load and clear it
// in each iteration, and delete it at the end.
struct Setup {
    std::unique_ptr<glisk::RenderInterface> renderInterface = glisk::createVulkanInterface();
    std::unique_ptr<glisk::RenderDevice> device = renderInterface ? renderInterface->createDevice() : nullptr;
    std::unique_ptr<Vosk::BuiltinPipelines> pipelines;
    std::unique_ptr<Vosk::GpuWorker> direct, copy;
    std::unique_ptr<Vosk::TextureCache> cache;
    std::vector<std::uint8_t> tmem = std::vector<std::uint8_t>(4096, 0x5A);

    bool start(std::uint32_t streamWorkers = 1) {
        if (!device)
            return false;
        pipelines = std::make_unique<Vosk::BuiltinPipelines>(false, false);
        if (!pipelines->createCommonPipelines(renderInterface.get(), device.get()))
            return false;
        direct = std::make_unique<Vosk::GpuWorker>(device.get(), "Texture Direct", glisk::RenderCommandListType::DIRECT);
        copy = std::make_unique<Vosk::GpuWorker>(device.get(), "Texture Copy", glisk::RenderCommandListType::COPY);
        cache = std::make_unique<Vosk::TextureCache>(direct.get(), copy.get(), streamWorkers, pipelines.get());
        return true;
    }
    // The cache goes first because it was given raw pointers to the workers and pipelines. The
    // device and the interface outlive them all, since members are destroyed after this body.
    ~Setup() {
        cache.reset();
        copy.reset();
        direct.reset();
        pipelines.reset();
    }
    // Every call passes the same 4096 bytes, so callers tell textures apart by hash alone. A row
    // of 16 texels at 16 bits is 32 bytes, hence a line of 4 eight-byte words.
    void queue(std::uint64_t hash, std::uint64_t frame) {
        Vosk::LoadTile tile;
        tile.siz = 2;
        tile.line = 4;
        cache->queueUpload(hash, frame, tmem.data(), 4096, 16, 16, 0, tile, true);
    }
};

void BM_UploadBatch(benchmark::State& state) {
    Setup s;
    if (!s.start()) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    // The hash keeps counting across iterations, so no batch repeats a texture: with Arg(64) the
    // first queues 1 to 64, the second 65 to 128.
    std::uint64_t hash = 1, frame = 1;
    std::vector<std::uint64_t> evicted;
    for (auto _ : state) {
        for (std::int64_t i = 0; i < state.range(0); i++)
            s.queue(hash++, frame);
        s.cache->waitForUploads();
        state.PauseTiming();
        // Moving the frame on, from 1 to 201 the first time, makes the finished batch 200 frames
        // old when eviction is requested, outside the timing.
        frame += 200;
        s.cache->incrementLock();
        s.cache->evictTextures(frame, evicted);
        s.cache->decrementLock();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_UploadBatch)->Arg(1)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();

// useTexture lookups while the upload thread works on a steady stream of batches, as a ratio to
// the same lookups with it idle.
void BM_UseTextureWhileUploading(benchmark::State& state) {
    Setup s;
    if (!s.start()) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    for (std::uint64_t h = 1; h <= 256; h++)
        s.queue(h, 1);
    s.cache->waitForUploads();
    // Returns the seconds taken by count lookups, cycling through the 256 hashes uploaded above: i
    // = 255 asks for 256, i = 256 for 1 again.
    auto lookups = [&](int count) {
        const auto t0 = std::chrono::steady_clock::now();
        Vosk::TextureUse use;
        for (int i = 0; i < count; i++)
            benchmark::DoNotOptimize(s.cache->useTexture(1 + i % 256, 1, use));
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    double idle = 0, busy = 0;
    for (auto _ : state) {
        idle += lookups(20000);
        std::atomic<bool> stop{false};
        std::thread producer([&] {
            // Starting far above 256 keeps the stream off the hashes being looked up. 1000000 is a
            // multiple of 64, so the first wait follows a single upload and later ones follow 64.
            for (std::uint64_t h = 1000000; !stop; h++) {
                s.queue(h, 1);
                if (h % 64 == 0)
                    s.cache->waitForUploads();
            }
        });
        busy += lookups(20000);
        stop = true;
        producer.join();
        // The producer may stop in the middle of a batch; draining the rest here keeps it out of
        // the next idle measurement.
        s.cache->waitForUploads();
    }
    state.counters["lookups/s busy"] = benchmark::Counter(20000.0 * double(state.iterations()) / busy);
    // Reduces to idle seconds over busy seconds: 0.1 s idle against 0.2 s busy gives 0.5.
    state.counters["busy/idle"] = (20000.0 / busy) / (20000.0 / idle);
}
BENCHMARK(BM_UseTextureWhileUploading)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// A pack folder of `count` uncompressed 16 x 16 DDS images, each listed with `operation`.
std::filesystem::path makePack(std::uint32_t count, const char* operation) {
    // Process id, count and operation in the name keep concurrent runs and the two kinds of pack
    // apart.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("vosk-bench-pack-" + std::to_string(getpid()) + "-" + std::to_string(count) + operation);
    std::filesystem::create_directories(dir);
    std::uint8_t header[128] = {};
    // Offsets count from the start of the file: the 4-byte magic and the 124-byte header together
    // fill the 128 bytes.
    auto put = [&](int at, std::uint32_t v) { std::memcpy(header + at, &v, 4); };
    std::memcpy(header, "DDS ", 4);
    put(4, 124);
    put(12, 16);
    put(16, 16);
    put(28, 1);
    put(76, 32);
    put(80, 0x41);
    put(88, 32);
    put(92, 0xFF0000);
    put(96, 0xFF00);
    put(100, 0xFF);
    put(104, 0xFF000000u);
    std::vector<std::uint8_t> texels(16 * 16 * 4, 0x80);
    std::string json = "{\"configuration\":{\"hashVersion\":5},\"textures\":[";
    for (std::uint32_t i = 0; i < count; i++) {
        char name[32], hash[17];
        std::snprintf(name, sizeof name, "t%05u", i);
        // Hashes run from 1 to count, as 16 hex digits that fill hash together with the
        // terminator.
        std::snprintf(hash, sizeof hash, "%016x", i + 1);
        std::ofstream f(dir / (std::string(name) + ".dds"), std::ios::binary);
        f.write(reinterpret_cast<const char*>(header), sizeof header);
        f.write(reinterpret_cast<const char*>(texels.data()), std::streamsize(texels.size()));
        json += std::string(i ? "," : "") + "{\"path\":\"" + name + "\",\"hashes\":{\"vosk\":\"" + hash + "\"},\"operation\":\"" +
                operation + "\"}";
    }
    json += "]}";
    // The temporary stream closes at the end of this statement, so the list is written out before
    // the caller loads the pack.
    std::ofstream(dir / "vosk.json") << json;
    return dir;
}

// Preloading runs every read on the stream workers (with its decode and upload); the reference
// reads the same files plainly.
void BM_StreamWorkerReads(benchmark::State& state) {
    Setup s;
    // hardware_concurrency() may return 0, and fewer than 4 threads divide to 0, so at least one
    // worker is forced; 16 threads give 4.
    if (!s.start(std::max(1u, std::thread::hardware_concurrency() / 4))) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    const std::filesystem::path pack = makePack(256, "preload");
    double streamed = 0, plain = 0, averageRead = 0;
    std::vector<char> buffer;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        s.cache->loadReplacementPacks({{pack, ""}});
        auto t1 = std::chrono::steady_clock::now();
        for (const auto& e : std::filesystem::directory_iterator(pack)) {
            std::ifstream in(e.path(), std::ios::binary);
            buffer.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            benchmark::DoNotOptimize(buffer.data());
        }
        auto t2 = std::chrono::steady_clock::now();
        averageRead += double(s.cache->getAverageStreamTime()); // reset by clearing
        // Makes the next iteration load from the files again. It falls after t2, so the ratio
        // leaves it out, though the benchmark's own time includes it.
        s.cache->clearReplacements();
        streamed += std::chrono::duration<double>(t1 - t0).count();
        plain += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["average read us"] = averageRead / double(state.iterations());
    state.counters["preload/plain"] = streamed / plain;
    std::filesystem::remove_all(pack);
}
BENCHMARK(BM_StreamWorkerReads)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Only the load is timed; clearing is paused out, yet needed so that each iteration starts without
// the pack.
void BM_LoadPackOf5000Images(benchmark::State& state) {
    Setup s;
    if (!s.start()) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    const std::filesystem::path pack = makePack(5000, "stream");
    for (auto _ : state) {
        s.cache->loadReplacementPacks({{pack, ""}});
        state.PauseTiming();
        s.cache->clearReplacements();
        state.ResumeTiming();
    }
    std::filesystem::remove_all(pack);
}
BENCHMARK(BM_LoadPackOf5000Images)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
