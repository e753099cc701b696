// The texture cache's operations, the "Vosk Texture" upload thread and the "Vosk Stream" workers.
#include "vosk/texture_cache/texture_cache.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>

#include "platform/log.h"
#include "vosk/core/helpers.h"
#include "vosk/gpu/gpu_object.h"
#include "vosk/gpu/gpu_worker.h"
#include "vosk/shaders/builtin_pipelines.h"
#include "vosk/shaders/descriptor_sets.h"
#include "vosk/shaders/push_constants.h"

namespace Vosk {

namespace log = platform::log;

using namespace glisk;

namespace {

// Process-wide counters shared by all caches. Post-increment hands out the number, so names start
// at #0, and being atomic they can be read by tmemTexturesNamed() and rgbaTexturesNamed() from
// another thread while the upload thread is naming textures.
std::atomic<std::uint64_t> tmemTextureCounter{0};
std::atomic<std::uint64_t> rgbaTextureCounter{0};

// Replacement images larger than this are refused before anything is allocated for them.
constexpr std::uint64_t MaxReplacementFileBytes = 1ull << 30;

} // namespace

// Construction and small operations -------------------------------------------------------------

TextureCache::TextureCache(GpuWorker* directWorker, GpuWorker* copyWorker, std::uint32_t streamWorkerCount,
                           const BuiltinPipelines* shaderLibrary)
    : shaderLibrary(shaderLibrary), directWorker(directWorker), copyWorker(copyWorker) {
    RenderDevice* device = directWorker->device;
    copyCommandList = copyWorker->commandQueue->createCommandList();
    copyCommandFence = copyWorker->device->createCommandFence();
    copySemaphore = device->createCommandSemaphore();
    // The pool holds upload-heap buffers and no textures. growUploadSlots() draws the staging
    // buffers for TMEM bytes from it, so those buffers have to be gone before the pool is released
    // in the destructor.
    RenderPoolDesc poolDesc;
    poolDesc.heapType = RenderHeapType::UPLOAD;
    poolDesc.useLinearAlgorithm = true;
    poolDesc.allowOnlyBuffers = true;
    uploadBufferPool = device->createPool(poolDesc);
    uploadThreadRunning = true; // before the thread starts, so an early destructor cannot miss it
    uploadThread = std::thread(&TextureCache::uploadThreadLoop, this);
    // The count starts at the full number of workers and is set before the first one is created,
    // because each worker lowers it on reaching its wait. Until a worker has got that far it
    // counts as busy, so waitForStreamIdle() cannot report idle while threads are still starting.
    activeStreamWorkers = static_cast<std::int32_t>(streamWorkerCount);
    for (std::uint32_t i = 0; i < streamWorkerCount; i++) {
        streamWorkers.push_back(std::make_unique<StreamWorker>(this));
    }
}

// Teardown runs from producers to consumers. Pending stream requests are dropped and the stream
// workers joined first, since they push into streamedTextures and signal the upload thread. The
// upload thread is joined next, and after that nothing here touches the descriptor sets, buffers
// and command objects, which can then go. The replacement images and file systems are cleared
// last, because both kinds of thread read them.
TextureCache::~TextureCache() {
    waitForStreamIdle(true);
    streamWorkers.clear();
    {
        // The flag changes under the mutex the upload thread waits with. Without it the change
        // could fall between that thread's predicate check and its sleep, the notify would be lost
        // and join() would hang.
        std::lock_guard lock(uploadMutex);
        uploadThreadRunning = false;
    }
    uploadQueueChanged.notify_all();
    uploadThread.join();
    tmemDescriptorSets.clear();
    tmemUploadBuffers.clear();
    replacementUploadBuffers.clear();
    uploadBufferPool.reset();
    copySemaphore.reset();
    copyCommandFence.reset();
    copyCommandList.reset();
    std::vector<std::unique_ptr<Texture>> released;
    textureMap.replacementMap.clear(released);
    textureMap.replacementMap.clearLayers();
}

// Copies everything the upload needs before returning, so the caller may reuse its buffer at once.
// At most TMEMCopyBytes are kept, which is also the size of one staging buffer. A null pointer or
// a zero count leaves bytesTMEM empty; processBatch() then creates a one-texel texture and records
// no copy for it. The hash can be found through useTexture() once its batch has finished, not when
// this call returns.
void TextureCache::queueUpload(std::uint64_t hash, std::uint64_t creationFrame, const std::uint8_t* bytes,
                               std::uint32_t byteCount, std::uint32_t width, std::uint32_t height, std::uint32_t tlut,
                               const LoadTile& tile, bool decodeTMEM) {
    TextureUpload upload;
    upload.hash = hash;
    upload.creationFrame = creationFrame;
    upload.width = width;
    upload.height = height;
    upload.tlut = tlut;
    upload.loadTile = tile;
    upload.decodeTMEM = decodeTMEM;
    if (bytes != nullptr && byteCount != 0) {
        upload.bytesTMEM.assign(bytes, bytes + std::min(byteCount, TMEMCopyBytes));
    }
    {
        std::lock_guard lock(uploadMutex);
        uploadQueue.push_back(std::move(upload));
    }
    uploadQueueChanged.notify_all();
}

// Blocks until the queue is empty. Entries stay in uploadQueue while their batch is being
// processed and are erased afterwards, so an empty queue means the work is done and not merely
// picked up. Uploads queued by other threads during the wait extend it.
void TextureCache::waitForUploads() {
    std::unique_lock lock(uploadMutex);
    uploadQueueFinished.wait(lock, [this] { return uploadQueue.empty(); });
}

bool TextureCache::useTexture(std::uint64_t hash, std::uint64_t time, TextureUse& out) {
    std::lock_guard lock(textureMapMutex);
    return textureMap.use(hash, time, out);
}

// Looking up the info counts as a use: it refreshes the entry's last use time and its place in the
// eviction order. An unknown hash gives index 0, which is also a valid slot, so the return value
// has to be checked before the index is used.
bool TextureCache::getTextureInfo(std::uint64_t hash, std::uint64_t time, std::uint32_t& textureIndex) {
    TextureUse use;
    const bool found = useTexture(hash, time, use);
    textureIndex = use.textureIndex;
    return found;
}

// Copies the whole state under one lock so that the arrays agree with each other and with the
// version. The texture pointers are not owning: a texture evicted later is parked in
// evictedTextures until the lock counter drops to zero, so a user of the snapshot should hold
// incrementLock() for as long as it reads them. Slots on the free list carry a null texture.
void TextureCache::snapshotTextures(TextureListSnapshot& out) {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    out.versions.assign(textureMap.versions.begin(), textureMap.versions.end());
    out.textures.resize(textureMap.textures.size());
    for (std::size_t i = 0; i < textureMap.textures.size(); i++) {
        out.textures[i] = textureMap.textures[i].get();
    }
    // Versions and replacements are brought to the length of the texture list, so one index is
    // valid in all three arrays.
    out.versions.resize(out.textures.size(), 0);
    out.replacements.assign(textureMap.replacements.begin(), textureMap.replacements.end());
    out.replacements.resize(out.textures.size(), nullptr);
    out.freeSlots.assign(textureMap.freeIndices.begin(), textureMap.freeIndices.end());
    out.version = textureMap.globalVersion;
    out.replacementsEnabled = textureMap.replacementsEnabled;
}

// The index is not range-checked and must come from a lookup or a snapshot. The result is null for
// a slot whose texture has been evicted and not yet reused.
Texture* TextureCache::getTexture(std::uint32_t index) {
    std::lock_guard lock(textureMapMutex);
    return textureMap.textures[index].get();
}

Texture* TextureCache::loadedReplacement(std::uint32_t fileSystemIndex, const std::string& relativePath) {
    std::lock_guard lock(textureMapMutex);
    return textureMap.replacementMap.findLoadedTexture(fileSystemIndex, relativePath);
}

Texture* TextureCache::getReplacementTexture(std::uint32_t index) {
    std::lock_guard lock(textureMapMutex);
    return index < textureMap.replacements.size() ? textureMap.replacements[index] : nullptr;
}

bool TextureCache::evictTextures(std::uint64_t now, std::vector<std::uint64_t>& evictedHashes) {
    std::lock_guard lock(textureMapMutex);
    return textureMap.evict(now, evictedHashes);
}

// While the counter is above zero, evicted textures stay alive in evictedTextures. Each call needs
// a matching decrementLock(), or the parked textures pile up.
void TextureCache::incrementLock() {
    std::lock_guard lock(textureMapMutex);
    lockCounter++;
}

// The call that brings the counter to zero takes all parked textures. With two holders, the first
// release goes from 2 to 1 and deletes nothing; the second reaches 0 and swaps the list out.
// Textures parked while the counter is already zero wait for the next increment and decrement
// pair.
void TextureCache::decrementLock() {
    std::vector<std::unique_ptr<Texture>> deleted;
    {
        // The swap costs the same however many textures are parked, so the map lock is held
        // briefly. The destructors run when the local vector leaves the function, after this inner
        // scope has ended.
        std::lock_guard lock(textureMapMutex);
        lockCounter--;
        if (lockCounter == 0) {
            deleted.swap(textureMap.evictedTextures);
        }
    }
    // The GPU textures are released outside the lock.
}

// Stores the limit without trimming. A lower limit takes effect when the next upload batch calls
// trimPool().
void TextureCache::setPoolLimit(std::uint64_t bytes) {
    std::lock_guard lock(textureMapMutex);
    textureMap.replacementMap.poolLimit = bytes;
}

TextureCache::PoolStatistics TextureCache::getPoolStatistics() {
    std::lock_guard lock(textureMapMutex);
    const ReplacementMap& r = textureMap.replacementMap;
    // The cached figure covers every loaded replacement, so it includes the used bytes. The
    // difference between the two is what trimPool() could release.
    return {r.usedPoolBytes, r.cachedPoolBytes, r.poolLimit};
}

std::uint64_t TextureCache::getAverageStreamTime() {
    std::lock_guard lock(streamStatisticsMutex);
    // The total and the count are updated together under this mutex, so a nonzero total implies a
    // nonzero count and the division is defined. Failed reads are counted too.
    return streamTimeTotal == 0 ? 0 : streamTimeTotal / streamLoadCount;
}

// Switches what TextureMap::use() reports and nothing else. Assigned replacements keep their slots
// and pool references, so turning the flag on again needs no reload.
void TextureCache::setReplacementsEnabled(bool enabled) {
    std::lock_guard lock(textureMapMutex);
    textureMap.replacementsEnabled = enabled;
}

std::int32_t TextureCache::lockCount() {
    std::lock_guard lock(textureMapMutex);
    return lockCounter;
}

std::size_t TextureCache::pendingDeletions() {
    std::lock_guard lock(textureMapMutex);
    return textureMap.evictedTextures.size();
}

std::uint64_t TextureCache::poolLimitFor(std::uint64_t dedicatedVideoMemory) {
    // Two thirds of the video memory, but at least 512 MiB. With 6 GiB the limit is 4 GiB; with
    // 600 MiB two thirds would be 400 MiB, so the minimum applies.
    const std::uint64_t x = dedicatedVideoMemory * 2 / 3;
    constexpr std::uint64_t minimum = 512ull << 20;
    return x <= minimum ? minimum : x;
}

// One worker for every four hardware threads, rounded down, with a minimum of one. 16 threads give
// 4 workers; 2 threads, or a reported 0, give 1.
std::uint32_t TextureCache::streamWorkerCountFor(std::uint32_t hardwareThreads) { return std::max(1u, hardwareThreads / 4); }

std::string TextureCache::tmemTextureName(std::uint64_t number) { return "Texture Cache TMEM #" + std::to_string(number); }
std::string TextureCache::rgbaTextureName(std::uint64_t number) { return "Texture Cache RGBA32 #" + std::to_string(number); }
std::uint64_t TextureCache::tmemTexturesNamed() { return tmemTextureCounter.load(); }
std::uint64_t TextureCache::rgbaTexturesNamed() { return rgbaTextureCounter.load(); }

// Polls once a millisecond until no request is queued and no worker is busy. With clearQueue the
// waiting requests are dropped, but a load already taken by a worker is still completed and handed
// to the upload thread.
void TextureCache::waitForStreamIdle(bool clearQueue) {
    if (clearQueue) {
        std::lock_guard lock(streamMutex);
        streamQueue.clear();
    }
    for (;;) {
        {
            std::lock_guard lock(streamMutex);
            // Both conditions are read under streamMutex. A worker takes its request and raises
            // the active count in one critical section, so a request in hand cannot slip between
            // the two tests.
            if (streamQueue.empty() && activeStreamWorkers <= 0) {
                return;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Upload thread ----------------------------------------------------------------------------------

void TextureCache::growUploadSlots(std::size_t count) {
    RenderDevice* device = directWorker->device;
    std::lock_guard lock(uploadBufferPoolMutex);
    std::lock_guard staging(stagingMutex());
    // Upload i of a batch uses buffer i and descriptor set i. The arrays grow to the largest batch
    // seen and are reused by later ones, which works because processBatch() waits for the GPU
    // before it returns.
    while (tmemUploadBuffers.size() < count) {
        tmemUploadBuffers.push_back(
            uploadBufferPool->createBuffer(RenderBufferDesc::make(TMEMCopyBytes, RenderHeapType::UPLOAD, 0)));
    }
    while (tmemDescriptorSets.size() < count) {
        tmemDescriptorSets.push_back(std::make_unique<TextureDecodeDescriptorSet>(device));
    }
}

void TextureCache::uploadThreadLoop() {
    setCurrentThreadName("Vosk Texture");
    std::vector<TextureUpload> uploads;
    std::vector<StreamedTexture> streamed;
    std::vector<ReplacementResolvedPath> replacements;
    while (uploadThreadRunning) {
        uploads.clear();
        streamed.clear();
        replacements.clear();
        {
            std::unique_lock lock(uploadMutex);
            // The wait ends for any of the three kinds of work or for shutdown. The mutex is given
            // up again afterwards so that batchMutex can be taken first; the order is batchMutex,
            // then uploadMutex.
            uploadQueueChanged.wait(lock, [this] {
                return !uploadThreadRunning || !uploadQueue.empty() || !replacementQueue.empty() || !streamedTextures.empty();
            });
        }
        std::lock_guard batch(batchMutex);
        {
            std::lock_guard lock(uploadMutex);
            // Uploads are copied while the other two lists are moved out. The originals have to
            // remain in uploadQueue until the batch is done, because waitForUploads() takes an
            // empty queue as the sign of completion.
            uploads = uploadQueue;
            replacements.swap(replacementQueue);
            replacementQueue.clear();
            std::move(streamedTextures.begin(), streamedTextures.end(), std::back_inserter(streamed));
            streamedTextures.clear();
        }
        // The queues were unlocked between the wait and this point, and a shutdown wakes the
        // thread without work, so the batch can be empty here.
        if (uploads.empty() && replacements.empty() && streamed.empty()) {
            continue;
        }
        try {
            processBatch(uploads, streamed, replacements);
        } catch (const std::exception& e) {
            // A batch that cannot be built (out of memory) still releases its waiters.
            log::printf(log::Category::Renderer, log::Level::Warning, "Vosk: a texture upload batch failed: %s\n", e.what());
        }
        {
            std::lock_guard lock(uploadMutex);
            // New uploads are appended at the back during the batch, so the first uploads.size()
            // entries are exactly the ones copied above. With 3 copied and 2 added since, the 2
            // remain for the next round.
            uploadQueue.erase(uploadQueue.begin(), uploadQueue.begin() + static_cast<std::ptrdiff_t>(uploads.size()));
        }
        uploadQueueFinished.notify_all();
    }
}

// Builds one batch in two submissions. The copy queue fills the TMEM textures and any replacement
// images read on the spot; the direct queue waits for it on a semaphore, decodes TMEM to RGBA and
// moves the results to a readable layout. The function then blocks until the GPU has finished and
// publishes the textures in the map under textureMapMutex, so a lookup cannot return a texture
// whose contents are still being written.
void TextureCache::processBatch(std::vector<TextureUpload>& uploads, std::vector<StreamedTexture>& streamed,
                                std::vector<ReplacementResolvedPath>& replacements) {
    RenderDevice* device = directWorker->device;
    ReplacementMap& replacementMap = textureMap.replacementMap;
    std::vector<std::unique_ptr<Texture>> created;
    std::vector<RenderTextureBarrier> copyBarriers, decodeBarriers, finalBarriers;
    // Textures given up during the batch are deleted only after its GPU work has finished.
    std::vector<std::unique_ptr<Texture>> released;
    std::vector<Assignment> assignments;

    // Images finished by the stream workers become loaded replacements, and the records that
    // waited for them are looked at again.
    for (StreamedTexture& s : streamed) {
        Texture* incoming = s.texture.get();
        Texture* kept;
        {
            std::lock_guard lock(textureMapMutex);
            // Stream results are pool-managed unless they were preloaded. If the path is already
            // loaded and that image is preloaded or referenced, the present one is returned and
            // the new one goes to released, which is why the barrier below depends on which
            // pointer came back.
            kept = replacementMap.addLoadedTexture(std::move(s.texture), s.fileSystemIndex, s.relativePath, !s.preload, released);
        }
        if (kept == incoming) {
            finalBarriers.emplace_back(kept->texture.get(), RenderTextureLayout::SHADER_READ);
        }
        if (s.fileSystemIndex < replacementMap.streamWaiters.size()) {
            auto& waiters = replacementMap.streamWaiters[s.fileSystemIndex];
            auto [first, last] = waiters.equal_range(s.relativePath);
            for (auto it = first; it != last; ++it) {
                // The waiting records join this batch's list and are resolved again further down.
                // This time findLoadedTexture() finds the full image, which takes the place of the
                // low mip or of the texture's own image.
                replacements.push_back(it->second);
            }
            waiters.erase(first, last);
        }
    }

    const std::size_t n = uploads.size();
    growUploadSlots(n);
    RenderCommandList* copyList = copyWorker->commandList.get();
    copyList->begin();
    for (std::size_t i = 0; i < n; i++) {
        const TextureUpload& u = uploads[i];
        auto texture = std::make_unique<Texture>();
        texture->creationFrame = u.creationFrame;
        texture->format = RenderFormat::R8_UINT;
        texture->width = u.width;
        texture->height = u.height;
        RenderTextureDesc desc;
        desc.dimension = RenderTextureDimension::TEXTURE_1D;
        // A texture cannot have zero width, so an upload without bytes still gets a single texel.
        // Otherwise the TMEM copy is a one-dimensional texture with one texel per byte.
        desc.width = u.bytesTMEM.empty() ? 1 : static_cast<std::uint32_t>(u.bytesTMEM.size());
        desc.height = desc.depth = desc.mipLevels = desc.arraySize = 1;
        desc.format = RenderFormat::R8_UINT;
        {
            std::lock_guard staging(stagingMutex());
            texture->tmemTexture = device->createTexture(desc);
        }
        texture->tmemTexture->setName(tmemTextureName(tmemTextureCounter++));
        texture->bytesTMEM = u.bytesTMEM;
        texture->tlut = u.tlut;
        texture->loadTile = u.loadTile;
        texture->decodeTMEM = u.decodeTMEM;
        if (!u.bytesTMEM.empty()) {
            RenderBuffer* buffer = tmemUploadBuffers[i].get();
            std::lock_guard staging(stagingMutex());
            if (void* mapped = buffer->map()) {
                std::memcpy(mapped, u.bytesTMEM.data(), u.bytesTMEM.size());
                buffer->unmap();
            }
        }
        copyBarriers.emplace_back(texture->tmemTexture.get(), RenderTextureLayout::COPY_DEST);
        created.push_back(std::move(texture));
    }
    if (!copyBarriers.empty()) {
        copyList->barriers(RenderBarrierStage::COPY, nullptr, 0, copyBarriers.data(),
                           static_cast<std::uint32_t>(copyBarriers.size()));
    }
    for (std::size_t i = 0; i < n; i++) {
        const TextureUpload& u = uploads[i];
        Texture& texture = *created[i];
        if (!u.bytesTMEM.empty()) {
            const auto count = static_cast<std::uint32_t>(u.bytesTMEM.size());
            copyList->copyTextureRegion(RenderTextureCopyLocation::Subresource(texture.tmemTexture.get()),
                                        RenderTextureCopyLocation::PlacedFootprint(tmemUploadBuffers[i].get(),
                                                                                   RenderFormat::R8_UINT, count, 1, 1, count));
        }
        decodeBarriers.emplace_back(texture.tmemTexture.get(), RenderTextureLayout::SHADER_READ);
        // Runs for each upload before the loop over replacements, so records put in that list for
        // a new hash are resolved within the same batch as its texture.
        findReplacements(u.hash, u.width, u.height, u.tlut, u.loadTile, u.bytesTMEM, u.decodeTMEM, replacements, 0);
        if (u.decodeTMEM && u.width != 0 && u.height != 0) {
            texture.format = RenderFormat::R8G8B8A8_UNORM;
            {
                std::lock_guard staging(stagingMutex());
                texture.texture = device->createTexture(
                    RenderTextureDesc::Texture2D(u.width, u.height, 1, RenderFormat::R8G8B8A8_UNORM,
                                                 RenderTextureFlag::STORAGE | RenderTextureFlag::UNORDERED_ACCESS));
            }
            texture.texture->setName(rgbaTextureName(rgbaTextureCounter++));
            TextureDecodeDescriptorSet& set = *tmemDescriptorSets[i];
            set.descriptorSet->setTexture(set.TMEM, texture.tmemTexture.get(), RenderTextureLayout::SHADER_READ);
            set.descriptorSet->setTexture(set.RGBA32, texture.texture.get(), RenderTextureLayout::GENERAL);
            decodeBarriers.emplace_back(texture.texture.get(), RenderTextureLayout::GENERAL);
        }
    }
    for (const ReplacementResolvedPath& record : replacements) {
        Assignment a;
        // Must run before the copy list is closed, because an image read on the spot records its
        // copy into that same list. The assignments are kept for later: the hashes they name may
        // not be in the map until the end of the batch.
        if (resolveReplacement(record, finalBarriers, released, a)) {
            assignments.push_back(a);
        }
    }
    copyList->end();
    RenderCommandSemaphore* semaphores[] = {copySemaphore.get()};
    const RenderCommandList* copyLists[] = {copyList};
    // Signals copySemaphore, on which the direct submission below waits. Without that dependency
    // between the queues the decode could read TMEM textures before their copy had finished.
    copyWorker->commandQueue->executeCommandLists(copyLists, 1, nullptr, 0, semaphores, 1, nullptr);

    RenderCommandList* directList = directWorker->commandList.get();
    directList->begin();
    const std::uint32_t stages = RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE;
    if (!decodeBarriers.empty()) {
        directList->barriers(stages, nullptr, 0, decodeBarriers.data(), static_cast<std::uint32_t>(decodeBarriers.size()));
    }
    for (std::size_t i = 0; i < n; i++) {
        const TextureUpload& u = uploads[i];
        Texture& texture = *created[i];
        if (texture.texture == nullptr) {
            continue;
        }
        directList->setPipeline(shaderLibrary->textureDecodePipeline.get());
        directList->setComputePipelineLayout(shaderLibrary->textureDecodeLayout.get());
        const TextureDecodeCB cb = {{u.width, u.height},  u.loadTile.fmt, u.loadTile.siz,    u.loadTile.tmem * 8u,
                                    u.loadTile.line * 8u, u.tlut,         u.loadTile.palette};
        directList->setComputePushConstants(0, &cb);
        directList->setComputeDescriptorSet(tmemDescriptorSets[i]->descriptorSet.get(), 0);
        directList->dispatch(decodeGroups(u.width), decodeGroups(u.height), 1);
        finalBarriers.emplace_back(texture.texture.get(), RenderTextureLayout::SHADER_READ);
    }
    if (!finalBarriers.empty()) {
        directList->barriers(stages, nullptr, 0, finalBarriers.data(), static_cast<std::uint32_t>(finalBarriers.size()));
    }
    directList->end();
    const RenderCommandList* directLists[] = {directList};
    directWorker->commandQueue->executeCommandLists(directLists, 1, semaphores, 1, nullptr, 0, directWorker->commandFence.get());
    directWorker->submitted++; // submitted past execute (it waits on a semaphore), counted the same
    // Everything after this relies on the GPU being done: the replacement staging buffers are
    // freed, the upload slots become reusable and the textures are published.
    directWorker->wait();
    replacementUploadBuffers.clear();

    std::lock_guard lock(textureMapMutex);
    for (std::size_t i = 0; i < n; i++) {
        const std::uint64_t hash = uploads[i].hash;
        if (textureMap.hashMap.contains(hash)) {
            // A hash queued twice (a caller that forgot it too early) keeps its first texture.
            textureMap.evictedTextures.push_back(std::move(created[i]));
            continue;
        }
        textureMap.add(hash, uploads[i].creationFrame, std::move(created[i]));
    }
    // Follows the loop that adds textures, since replace() looks the hash up and ignores one that
    // is absent. That also covers a hash evicted while its image was being streamed.
    for (const Assignment& a : assignments) {
        textureMap.replace(a.hash, a.replacement, a.shiftHalf, a.referenced);
    }
    // Trimming comes after the assignments so that images just put to use already hold their
    // references and are off the unused list. What it releases is parked with the evicted
    // textures, because a frame holding the lock may still use it.
    replacementMap.trimPool(released);
    for (std::unique_ptr<Texture>& t : released) {
        textureMap.evictedTextures.push_back(std::move(t));
    }
}

bool TextureCache::resolveReplacement(const ReplacementResolvedPath& record, std::vector<RenderTextureBarrier>& finalBarriers,
                                      std::vector<std::unique_ptr<Texture>>& released, Assignment& assignment) {
    ReplacementMap& replacementMap = textureMap.replacementMap;
    const std::uint32_t layer = record.fileSystemIndex;
    if (layer >= replacementMap.fileSystems.size()) {
        return false;
    }
    const std::string& path = record.relativePath;
    Texture* replacement = replacementMap.findLoadedTexture(layer, path);
    bool full = replacement != nullptr;
    if (replacement == nullptr && record.resolvedOperation == ReplacementOperation::Stream) {
        auto lowMip = replacementMap.lowMipTextures.find(path);
        if (lowMip != replacementMap.lowMipTextures.end()) {
            replacement = lowMip->second.texture.get();
            // The low mip is shared by all records with this path, so its layout change is
            // recorded once and remembered.
            if (!lowMip->second.transitioned) {
                finalBarriers.emplace_back(replacement->texture.get(), RenderTextureLayout::SHADER_READ);
                lowMip->second.transitioned = true;
            }
        }
        // The insert succeeds for the first record with this path, so the file is queued once
        // however many textures want it. Later records are added to the waiters. trimPool()
        // removes the path again, which lets a trimmed image be requested anew.
        if (replacementMap.streamedPaths[layer].insert(path).second) {
            {
                std::lock_guard lock(streamMutex);
                streamQueue.push_back({layer, path, false});
            }
            streamQueueChanged.notify_all();
        }
        replacementMap.streamWaiters[layer].emplace(path, record);
        if (replacement == nullptr) {
            return false;
        }
    } else if (replacement == nullptr) {
        // Preload (not preloaded), Stall or an unresolved Auto: read the image now.
        FileSystem& fileSystem = *replacementMap.fileSystems[layer];
        const std::uint64_t size = fileSystem.getSize(path);
        if (size == 0 || size > MaxReplacementFileBytes) {
            return false;
        }
        std::unique_ptr<Texture> image;
        try {
            std::vector<std::uint8_t> bytes(size);
            if (!fileSystem.load(path, bytes.data(), size)) {
                return false;
            }
            // The copy is merely recorded here and runs when the batch is submitted, so its
            // staging buffer has to outlive this function. It stays in replacementUploadBuffers
            // until processBatch() has waited for the GPU.
            replacementUploadBuffers.emplace_back();
            image =
                loadTextureFromBytes(directWorker->device, copyWorker->commandList.get(), bytes, replacementUploadBuffers.back());
        } catch (const std::exception&) {
            return false; // an image too large for memory is skipped like an unreadable one
        }
        if (image == nullptr) {
            return false;
        }
        Texture* incoming = image.get();
        {
            std::lock_guard lock(textureMapMutex);
            replacement = replacementMap.addLoadedTexture(std::move(image), layer, path, true, released);
        }
        if (replacement == incoming) {
            finalBarriers.emplace_back(replacement->texture.get(), RenderTextureLayout::SHADER_READ);
        }
        full = true;
    }
    assignment.hash = record.hash;
    assignment.replacement = replacement;
    assignment.shiftHalf = record.resolvedShift == ReplacementShift::Half;
    // Every full image an index uses holds a reference (a no-op for preloaded images, which are
    // not pool-managed), so the pool can never trim an image in use.
    assignment.referenced = full;
    return true;
}

// Stream workers ---------------------------------------------------------------------------------

StreamWorker::StreamWorker(TextureCache* textureCache) : textureCache(textureCache) {
    // Each worker has its own copy-type GpuWorker and staging buffer, so it can record and wait
    // without sharing the upload thread's command list. Both exist before the thread that uses
    // them is started.
    worker = std::make_unique<GpuWorker>(textureCache->directWorker->device, "Vosk Stream Worker", RenderCommandListType::COPY);
    thread = std::thread(&StreamWorker::loop, this);
}

StreamWorker::~StreamWorker() {
    {
        // The flag is cleared under streamMutex so that a worker about to sleep cannot miss the
        // wake-up. All workers are notified because they share one condition variable; the others
        // find their predicate false and sleep on.
        std::lock_guard lock(textureCache->streamMutex);
        running = false;
    }
    textureCache->streamQueueChanged.notify_all();
    thread.join();
    uploadBuffer.reset();
    worker.reset();
}

void StreamWorker::loop() {
    setCurrentThreadName("Vosk Stream");
    setCurrentThreadPriority(2);
    std::vector<std::uint8_t> file;
    TextureCache& cache = *textureCache;
    while (running) {
        StreamRequest request;
        bool taken = false;
        {
            std::unique_lock lock(cache.streamMutex);
            // The count drops before the wait and rises again in the critical section that takes
            // the request. waitForStreamIdle() therefore sees a request either in the queue or as
            // a busy worker.
            cache.activeStreamWorkers--;
            cache.streamQueueChanged.wait(lock, [&] { return !running || !cache.streamQueue.empty(); });
            cache.activeStreamWorkers++;
            if (!cache.streamQueue.empty()) {
                // Requests are taken from the back, where new ones are added, so the image asked
                // for last is loaded first.
                request = std::move(cache.streamQueue.back());
                cache.streamQueue.pop_back();
                taken = true;
            }
        }
        if (!taken) {
            continue;
        }
        try {
            Timestamp start;
            FileSystem* fileSystem = request.fileSystemIndex < cache.textureMap.replacementMap.fileSystems.size()
                                         ? cache.textureMap.replacementMap.fileSystems[request.fileSystemIndex].get()
                                         : nullptr;
            bool read = false;
            if (fileSystem != nullptr) {
                const std::uint64_t size = fileSystem->getSize(request.relativePath);
                if (size > 0 && size <= MaxReplacementFileBytes) {
                    // The vector is reused between requests to save allocations and is set to the
                    // exact file size, so no bytes of a longer earlier file trail behind the new
                    // one.
                    file.resize(size);
                    read = fileSystem->load(request.relativePath, file.data(), size);
                }
            }
            {
                std::lock_guard lock(cache.streamStatisticsMutex);
                cache.streamTimeTotal += start.elapsedMicroseconds();
                cache.streamLoadCount++;
            }
            if (!read || worker->isEmpty()) {
                continue;
            }
            worker->commandList->begin();
            std::unique_ptr<Texture> texture =
                TextureCache::loadTextureFromBytes(worker->device, worker->commandList.get(), file, uploadBuffer);
            worker->commandList->end();
            if (texture == nullptr) {
                continue;
            }
            worker->execute();
            // Waiting here makes the image complete before another queue sees it, and leaves
            // uploadBuffer free for the next request.
            worker->wait();
            {
                std::lock_guard lock(cache.uploadMutex);
                // Handing the image over instead of adding it to the map keeps changes to the
                // replacement pool on the batch path, where processBatch() also moves the image to
                // its readable layout and wakes the records waiting for it.
                cache.streamedTextures.push_back(
                    {std::move(texture), request.fileSystemIndex, request.relativePath, request.preload});
            }
            cache.uploadQueueChanged.notify_all();
        } catch (const std::exception& e) {
            // A hostile image (out of memory) drops its request; the worker goes on.
            log::printf(log::Category::Renderer, log::Level::Warning, "Vosk: a replacement image could not be read: %s\n",
                        e.what());
        }
    }
}

} // namespace Vosk
