// texpack-probe: texture packs through the real texture cache (usage and flags: helpText below,
// what --help prints).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "glisk/vulkan/render_vulkan.h"
#include "vosk/gpu/gpu_worker.h"
#include "vosk/shaders/builtin_pipelines.h"
#include "vosk/texture_cache/texture_cache.h"

namespace {

const char usageText[] = "usage: texpack-probe [--stress SECONDS] PACK... [--hash HEX]...\n";

const char helpText[] =
    "Loads texture packs as layers through the real texture cache on the Vulkan device. For each hash\n"
    "it queues a texture, waits until its replacement image has arrived (streamed, preloaded or\n"
    "stalled) and prints one line:\n"
    "  <hash> <path> <operation> <shift> <width>x<height> mips <n> texel <bytes of the first texel or block>\n"
    "or \"<hash> none\" when no layer replaces it (\"<hash> <path> not arrived\" when it did not arrive).\n"
    "\n"
    "A PACK is a folder or a \".vsz\" file (\"file.vsz:folder\" for a folder inside the zip).\n"
    "  --hash HEX          a texture hash to look up (repeatable)\n"
    "  --stress SECONDS    first, for up to 3600 seconds, load and clear the packs again and again\n"
    "                      while other threads queue uploads and look the hashes up\n"
    "  -h, --help          print this text\n";

// Returns the exit code for a bad command line, so that main can end with return usage(); failures
// at run time return 1 instead.
int usage() {
    std::fputs(usageText, stderr);
    return 2;
}

const char* operationName(Vosk::ReplacementOperation o) {
    switch (o) {
    case Vosk::ReplacementOperation::Preload: return "preload";
    case Vosk::ReplacementOperation::Stream: return "stream";
    case Vosk::ReplacementOperation::Stall: return "stall";
    default: return "auto";
    }
}

const char* shiftName(Vosk::ReplacementShift s) {
    switch (s) {
    case Vosk::ReplacementShift::None: return "none";
    case Vosk::ReplacementShift::Half: return "half";
    default: return "auto";
    }
}

// Splits a pack argument at the first ".vsz:" into zip path and inner folder: in packs/a.vsz:hd it
// is found at 7, which gives packs/a.vsz and hd. Searching for the suffix with its colon leaves
// other colons, as in a drive letter, alone; without a match the whole text is the path and the
// folder is empty.
Vosk::ReplacementSource parseSource(const std::string& text) {
    const std::size_t zip = text.find(".vsz:");
    if (zip != std::string::npos) {
        return {text.substr(0, zip + 4), text.substr(zip + 5)};
    }
    return {text, ""};
}

// The first texel (or 4x4 block) of mip 0, read back on the direct worker.
std::vector<std::uint8_t> firstElement(glisk::RenderDevice* device, Vosk::GpuWorker& worker, Vosk::Texture& texture) {
    // Relies on the enum order: the formats from BC1_TYPELESS on are treated as 4x4 blocks, so a
    // plain format added after it would be read wrongly.
    const bool block = texture.format >= glisk::RenderFormat::BC1_TYPELESS;
    const std::uint32_t size = glisk::RenderFormatSize(texture.format);
    // Allocated and mapped while the cache's threads may allocate.
    std::lock_guard staging(Vosk::stagingMutex());
    // The buffer is declared after the lock, so it is also freed while the lock is held. Its 256
    // bytes leave ample room for the 16 at most that are returned.
    std::unique_ptr<glisk::RenderBuffer> readback =
        device->createBuffer(glisk::RenderBufferDesc::make(256, glisk::RenderHeapType::READBACK, 0));
    // A block image may be narrower than 4 texels, and the copy box must not reach past its edge:
    // a 2x8 image is copied as 2x4.
    const std::uint32_t side = block ? std::min(4u, texture.width) : 1;
    {
        // The scope has its own block so that it closes before the buffer is mapped, as the copy
        // has to be finished by then.
        Vosk::GpuWorkerScope scope(&worker);
        glisk::RenderTextureBarrier toCopy(texture.texture.get(), glisk::RenderTextureLayout::COPY_SOURCE);
        worker.commandList->barriers(glisk::RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
        glisk::RenderBox box{
            0, 0, 0, static_cast<std::int32_t>(side), static_cast<std::int32_t>(block ? std::min(4u, texture.height) : 1), 1};
        worker.commandList->copyTextureRegion(
            glisk::RenderTextureCopyLocation::PlacedFootprint(readback.get(), texture.format, side, box.bottom, 1, block ? 4 : 1),
            glisk::RenderTextureCopyLocation::Subresource(texture.texture.get()), 0, 0, 0, &box);
        glisk::RenderTextureBarrier toRead(texture.texture.get(), glisk::RenderTextureLayout::SHADER_READ);
        worker.commandList->barriers(glisk::RenderBarrierStage::GRAPHICS | glisk::RenderBarrierStage::COMPUTE, nullptr, 0,
                                     &toRead, 1);
    }
    const auto* mapped = static_cast<const std::uint8_t*>(readback->map());
    std::vector<std::uint8_t> bytes(mapped, mapped + std::min(size, 16u));
    readback->unmap();
    return bytes;
}

// Prints one line for a hash. The first record found names the file to expect; the hash is then
// queued and polled until the cache attaches that image, or until the attempts run out.
void probe(glisk::RenderDevice* device, Vosk::GpuWorker& worker, Vosk::TextureCache& cache, std::uint64_t hash) {
    std::vector<Vosk::ReplacementResolvedPath> found;
    cache.findReplacements(hash, 1, 1, 0, Vosk::LoadTile(), {}, false, found, 0);
    if (found.empty()) {
        std::printf("%016llx none\n", static_cast<unsigned long long>(hash));
        return;
    }
    const Vosk::ReplacementResolvedPath& record = found.front();
    cache.queueUpload(hash, 1, nullptr, 0, 1, 1, 0, Vosk::LoadTile(), false);
    // Batches come with uploads; a further upload per poll brings in streamed images.
    Vosk::Texture* replacement = nullptr;
    // Each failed attempt sleeps 2 ms, so 5,000 of them wait at least 10 seconds before the line
    // says not arrived.
    for (int attempt = 0; attempt < 5000 && replacement == nullptr; attempt++) {
        cache.waitForUploads();
        Vosk::TextureUse use;
        if (cache.useTexture(hash, 1, use)) {
            Vosk::Texture* attached = cache.getReplacementTexture(use.textureIndex);
            // An attached image counts only if it is the one loaded for the record's path, so
            // another image attached in the meantime does not end the wait.
            if (attached != nullptr && attached == cache.loadedReplacement(record.fileSystemIndex, record.relativePath)) {
                replacement = attached;
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // The hash changes with the attempt (FFFFFFFF00000000, then FFFFFFFF00000001), so a poll
        // does not queue the texture of an earlier one again.
        cache.queueUpload(0xFFFFFFFF00000000ull | static_cast<std::uint32_t>(attempt), 1, nullptr, 0, 1, 1, 0, Vosk::LoadTile(),
                          false);
    }
    if (replacement == nullptr) {
        std::printf("%016llx %s not arrived\n", static_cast<unsigned long long>(hash), record.relativePath.c_str());
        return;
    }
    std::printf("%016llx %s %s %s %ux%u mips %u texel ", static_cast<unsigned long long>(hash), record.relativePath.c_str(),
                operationName(record.resolvedOperation), shiftName(record.resolvedShift), replacement->width, replacement->height,
                replacement->mipmaps);
    for (std::uint8_t b : firstElement(device, worker, *replacement))
        std::printf("%02x", b);
    std::printf("\n");
}

// Loads and clears the packs on the calling thread while one thread uploads and another looks up
// and evicts. The counters and the frame number are atomic because the threads share them.
void stress(Vosk::TextureCache& cache, const std::vector<Vosk::ReplacementSource>& sources,
            const std::vector<std::uint64_t>& hashes, double seconds) {
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> uploads{0}, lookups{0}, frame{1};
    std::thread uploader([&] {
        for (std::uint64_t i = 0; !stop; i++) {
            // Even rounds walk through the given hashes and odd ones use a new key: with two
            // hashes, i = 0, 2, 4 picks hashes 0, 1, 0, while i = 1 gives 7000000000000001.
            // Without hashes every key is generated.
            const std::uint64_t hash = !hashes.empty() && i % 2 == 0 ? hashes[i / 2 % hashes.size()] : 0x7000000000000000ull + i;
            cache.queueUpload(hash, frame, nullptr, 0, 1, 1, 0, Vosk::LoadTile(), false);
            uploads++;
            if (i % 32 == 0)
                cache.waitForUploads();
        }
    });
    std::thread user([&] {
        std::vector<std::uint64_t> evicted;
        while (!stop) {
            cache.incrementLock();
            for (std::uint64_t hash : hashes) {
                Vosk::TextureUse use;
                cache.useTexture(hash, frame, use);
                lookups++;
            }
            // The assignment yields the new value, so eviction sees frame 3 after lookups made at
            // frame 1, then 5, and so on.
            cache.evictTextures(frame += 2, evicted);
            cache.decrementLock();
        }
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::uint64_t loads = 0;
    while (std::chrono::steady_clock::now() < end) {
        cache.loadReplacementPacks(sources);
        cache.clearReplacements();
        loads++;
    }
    // Both threads hold references to this function's locals and must be joined before it returns;
    // they leave their loops only once stop is set. The uploader waits at every 32nd upload, so
    // the last ones are waited for here.
    stop = true;
    uploader.join();
    user.join();
    cache.waitForUploads();
    std::printf("stress: %llu loads, %llu uploads, %llu lookups\n", static_cast<unsigned long long>(loads),
                static_cast<unsigned long long>(uploads.load()), static_cast<unsigned long long>(lookups.load()));
}

} // namespace

int main(int argc, char** argv) {
    std::vector<Vosk::ReplacementSource> sources;
    std::vector<std::uint64_t> hashes;
    double stressSeconds = 0;
    for (int i = 1; i < argc; i++) {
        // With --stress or --hash given last, without a value, neither branch matches and the
        // argument ends at the dash test, which prints the usage.
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(usageText, stdout);
            std::fputs(helpText, stdout);
            return 0;
        } else if (std::strcmp(argv[i], "--stress") == 0 && hasValue) {
            char* end = nullptr;
            stressSeconds = std::strtod(argv[++i], &end);
            if (*end != '\0' || stressSeconds <= 0 || stressSeconds > 3600)
                return usage();
        } else if (std::strcmp(argv[i], "--hash") == 0 && hasValue) {
            char* end = nullptr;
            hashes.push_back(std::strtoull(argv[++i], &end, 16));
            if (*end != '\0')
                return usage();
        } else if (argv[i][0] == '-') {
            return usage();
        } else {
            sources.push_back(parseSource(argv[i]));
        }
    }
    if (sources.empty())
        return usage();
    std::unique_ptr<glisk::RenderInterface> renderInterface = glisk::createVulkanInterface();
    std::unique_ptr<glisk::RenderDevice> device = renderInterface ? renderInterface->createDevice() : nullptr;
    if (!device) {
        std::fprintf(stderr, "texpack-probe: no Vulkan device\n");
        return 1;
    }
    int result = 0;
    {
        // The enclosing block ends the life of the cache, then the workers, then the pipelines,
        // while the device they were made from still exists.
        Vosk::BuiltinPipelines pipelines(false, false);
        if (!pipelines.createCommonPipelines(renderInterface.get(), device.get())) {
            std::fprintf(stderr, "texpack-probe: %s\n", pipelines.failure().c_str());
            return 1;
        }
        Vosk::GpuWorker direct(device.get(), "Texture Direct", glisk::RenderCommandListType::DIRECT);
        Vosk::GpuWorker copy(device.get(), "Texture Copy", glisk::RenderCommandListType::COPY);
        Vosk::GpuWorker probeWorker(device.get(), "Probe", glisk::RenderCommandListType::DIRECT);
        const unsigned threads = std::thread::hardware_concurrency();
        Vosk::TextureCache cache(&direct, &copy, Vosk::TextureCache::streamWorkerCountFor(threads == 0 ? 1 : threads),
                                 &pipelines);
        cache.setPoolLimit(Vosk::TextureCache::poolLimitFor(device->getDescription().dedicatedVideoMemory));
        if (stressSeconds > 0) {
            stress(cache, sources, hashes, stressSeconds);
        }
        // Loaded here even after a stress run, since each of its rounds ends by clearing the
        // packs. That run ignores load results, so a pack that cannot be loaded is reported at
        // this point.
        if (!cache.loadReplacementPacks(sources)) {
            std::fprintf(stderr, "texpack-probe: the packs could not be loaded\n");
            result = 1;
        } else {
            for (std::uint64_t hash : hashes)
                probe(device.get(), probeWorker, cache, hash);
            cache.incrementLock();
            cache.decrementLock();
        }
    }
    return result;
}
