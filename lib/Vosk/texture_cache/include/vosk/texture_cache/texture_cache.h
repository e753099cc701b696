// The renderer's texture cache. Every texture that the game's display lists load reaches it as an
// upload request keyed by the load's 64-bit hash with a copy of the TMEM bytes. The "Vosk Texture"
// thread turns all requests queued so far into GPU textures in one batch (TMEM bytes copied on
// the copy queue, decoded to RGBA8 by a compute pass on the direct queue), waits for the GPU and
// only then enters the textures into the texture map, so no draw sees a texture before its data
// is on the GPU. Frames evict textures that were not used for a span that grows with how long
// they were in use (8 to 128 frames); evicted textures are deleted only when the lock counter,
// raised by everyone who builds or runs GPU work from the map, returns to 0.
//
// Replacement images (texture packs) are kept in the replacement map's pool: images read on
// demand are pool-managed and trimmed, least recently released first, while the pool is above
// its limit; an image that a texture index uses is never trimmed.
//
// Locks, in this order: batchMutex, then textureMapMutex, which may be held while uploadMutex or
// streamMutex is taken, never the reverse. The upload thread never holds two of the others.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "glisk/render_interface.h"
#include "vosk/core/texture_loads.h"
#include "vosk/texture_cache/texture.h"
#include "vosk/textures/file_system.h"
#include "vosk/textures/replacement_database.h"

namespace Vosk {

struct GpuWorker;
struct BuiltinPipelines;
struct TextureDecodeDescriptorSet;

struct TextureUpload {
    std::uint64_t hash = 0;
    std::uint64_t creationFrame = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t tlut = 0;
    LoadTile loadTile;
    std::vector<std::uint8_t> bytesTMEM; // at most 4,096 bytes
    bool decodeTMEM = false;
};

// What useTexture reports of a cached texture.
struct TextureUse {
    std::uint32_t textureIndex = 0;
    float scale[2] = {1.0f, 1.0f};
    float dimensions[3] = {0.0f, 0.0f, 0.0f};
    bool hasReplacement = false;
    bool hasMipmaps = false;
    bool shiftHalf = false;
};

struct LoadedReplacement {
    std::uint32_t fileSystemIndex = 0;
    std::string relativePath;
    std::unique_ptr<Texture> texture;
    std::uint32_t references = 0;
    bool pooled = false;
    std::list<Texture*>::iterator lruPosition;
};

struct StreamRequest {
    std::uint32_t fileSystemIndex = 0;
    std::string relativePath;
    bool preload = false;
};

struct StreamedTexture {
    std::unique_ptr<Texture> texture;
    std::uint32_t fileSystemIndex = 0;
    std::string relativePath;
    bool preload = false;
};

struct LowMipTexture {
    std::unique_ptr<Texture> texture;
    bool transitioned = false; // already made shader-readable by the upload thread
};
using LowMipTextureMap = std::unordered_map<std::string, LowMipTexture>;

// One entry of a pack list: a folder or a zip file, and a folder inside the zip ("" for all of it).
struct ReplacementSource {
    std::filesystem::path path;
    std::string baseDirectory;
};

// Replacement state: the pack layers, the loaded images and their pool accounting. Used with
// textureMapMutex held; the upload thread and the stream workers read the layers under
// batchMutex or while the pack operations wait for them.
struct ReplacementMap {
    std::unordered_map<std::uint64_t, LoadedReplacement> loadedTextures;
    std::unordered_map<const Texture*, std::uint64_t> loadedTextureNodes; // pool-managed textures
    std::list<Texture*> unusedPoolTextures;  // unreferenced pool textures, most recently released first
    std::vector<std::uint32_t> hashVersions; // versions used by the layers, ascending
    LowMipTextureMap lowMipTextures;
    std::vector<std::unique_ptr<FileSystem>> fileSystems; // one per layer
    std::vector<ReplacementResolvedPathMap> resolvedPathMaps;
    std::vector<std::uint32_t> layerHashVersions;
    std::vector<std::unordered_set<std::string>> streamedPaths;
    std::vector<std::unordered_multimap<std::string, ReplacementResolvedPath>> streamWaiters;
    std::vector<ReplacementSource> packEntries;
    std::uint64_t usedPoolBytes = 0;
    std::uint64_t cachedPoolBytes = 0;
    std::uint64_t poolLimit = 0;
    ReplacementDatabase database;
    bool singleDirectory = false;

    // XXH3-64 of the layer index (4 bytes, little-endian) followed by the path.
    static std::uint64_t loadedKey(std::uint32_t fileSystemIndex, const std::string& relativePath);
    // Takes the texture and returns the one the map keeps for the path. An entry that exists is
    // replaced only while it is pool-managed and unreferenced (its texture goes to `released`);
    // otherwise a texture index may be using it, so it stays and the new texture is released.
    Texture* addLoadedTexture(std::unique_ptr<Texture> texture, std::uint32_t fileSystemIndex, const std::string& relativePath,
                              bool pooled, std::vector<std::unique_ptr<Texture>>& released);
    Texture* findLoadedTexture(std::uint32_t fileSystemIndex, const std::string& relativePath) const;
    void addReference(const Texture* texture);
    void releaseReference(const Texture* texture);
    // Unreferenced pool textures go while the pool is above its limit.
    void trimPool(std::vector<std::unique_ptr<Texture>>& released);
    // Loaded and low-mip textures go to `released`; the pool and pack lists are emptied.
    void clear(std::vector<std::unique_ptr<Texture>>& released);
    // Drops the pack layers: file systems, resolved paths, versions, streamed paths and waiters.
    void clearLayers();
    bool saveDatabase(std::ostream& stream) const;
    void removeUnusedEntries();
};

// The cache's textures by index (structure of arrays); indices of evicted textures are reused.
struct TextureMap {
    struct Access {
        std::uint32_t index = 0;
        std::uint64_t lastUse = 0;
    };
    std::unordered_map<std::uint64_t, std::uint32_t> hashMap;
    std::vector<std::unique_ptr<Texture>> textures;
    std::vector<std::array<float, 3>> textureDimensions;
    std::vector<Texture*> replacements;
    std::vector<std::array<float, 3>> replacementDimensions;
    std::vector<bool> replacementShiftHalf;
    std::vector<bool> replacementReferenced;
    std::vector<std::array<float, 2>> textureScales;
    std::vector<std::uint64_t> hashes;
    std::vector<std::uint32_t> freeIndices;
    std::vector<std::uint32_t> versions;
    std::vector<std::uint64_t> creationTimes;
    std::uint32_t globalVersion = 0;
    std::list<Access> accessList; // most recently used first
    std::vector<std::list<Access>::iterator> accessPositions;
    std::vector<std::unique_ptr<Texture>> evictedTextures;
    ReplacementMap replacementMap;
    bool replacementsEnabled = true;

    void add(std::uint64_t hash, std::uint64_t creationTime, std::unique_ptr<Texture> texture);
    void replace(std::uint64_t hash, Texture* replacement, bool shiftHalf, bool referenced);
    bool use(std::uint64_t hash, std::uint64_t time, TextureUse& out);
    bool evict(std::uint64_t now, std::vector<std::uint64_t>& evictedHashes);
};

class TextureCache;

// One "Vosk Stream" thread with its own copy channel: reads and decodes replacement images.
class StreamWorker {
public:
    explicit StreamWorker(TextureCache* textureCache);
    ~StreamWorker();
    StreamWorker(const StreamWorker&) = delete;
    StreamWorker& operator=(const StreamWorker&) = delete;

private:
    void loop();

    std::unique_ptr<GpuWorker> worker;
    TextureCache* textureCache;
    std::atomic<bool> running{true};
    std::unique_ptr<glisk::RenderBuffer> uploadBuffer;
    std::thread thread;
};

class TextureCache : public TextureLoadTarget {
public:
    // The workers are the application's "Texture Direct" (direct queue) and "Texture Copy" (copy
    // queue) channels; they and the pipelines outlive the cache.
    TextureCache(GpuWorker* directWorker, GpuWorker* copyWorker, std::uint32_t streamWorkerCount,
                 const BuiltinPipelines* shaderLibrary);
    ~TextureCache() override;
    TextureCache(const TextureCache&) = delete;
    TextureCache& operator=(const TextureCache&) = delete;

    void queueUpload(std::uint64_t hash, std::uint64_t creationFrame, const std::uint8_t* bytes, std::uint32_t byteCount,
                     std::uint32_t width, std::uint32_t height, std::uint32_t tlut, const LoadTile& tile,
                     bool decodeTMEM) override;
    // Returns once every request queued before it is on the GPU and in the texture map.
    void waitForUploads();
    bool useTexture(std::uint64_t hash, std::uint64_t time, TextureUse& out);
    bool getTextureInfo(std::uint64_t hash, std::uint64_t time, std::uint32_t& textureIndex) override;
    // Trusts its index (one that useTexture or getTextureInfo returned).
    Texture* getTexture(std::uint32_t index);
    // A consistent copy of the texture list for a frame's draws (taken under the map's mutex).
    struct TextureListSnapshot {
        std::vector<std::uint32_t> versions;
        std::vector<Texture*> textures;
        std::vector<Texture*> replacements;
        std::vector<std::uint32_t> freeSlots;
        std::uint32_t version = 0;
        bool replacementsEnabled = true;
    };
    void snapshotTextures(TextureListSnapshot& out);
    // The full image loaded for a layer's path, null when it is not in memory.
    Texture* loadedReplacement(std::uint32_t fileSystemIndex, const std::string& relativePath);
    // The replacement attached to an index, null when none (for the inspector and tools).
    Texture* getReplacementTexture(std::uint32_t index);
    bool evictTextures(std::uint64_t now, std::vector<std::uint64_t>& evictedHashes);
    void incrementLock();
    // The decrement that brings the counter to 0 deletes every evicted texture.
    void decrementLock();
    void setPoolLimit(std::uint64_t bytes);
    struct PoolStatistics {
        std::uint64_t used = 0;
        std::uint64_t cached = 0;
        std::uint64_t limit = 0;
    };
    PoolStatistics getPoolStatistics();
    std::uint64_t getAverageStreamTime();
    void setReplacementsEnabled(bool enabled);
    bool hasReplacement(std::uint64_t hash);

    // Texture packs. loadReplacementPacks replaces whatever is loaded by the list (layers in
    // list order, a later one overriding an earlier one); true when every source was opened.
    bool loadReplacementPacks(const std::vector<ReplacementSource>& sources);
    bool loadReplacementDirectory(const ReplacementSource& source);
    // Unloads every pack: layers, their maps and file systems, loaded and low-mip images.
    void clearReplacements();
    // Looks every cached texture up again (only the textures whose hash in some layer's version
    // is onlyHash, unless it is 0); clearPending drops the lookups still queued.
    void refreshReplacements(bool clearPending, std::uint64_t onlyHash);
    // Appends the replacement of one texture (at most one record) to `out`.
    void findReplacements(std::uint64_t hash, std::uint32_t width, std::uint32_t height, std::uint32_t tlut, const LoadTile& tile,
                          const std::vector<std::uint8_t>& bytesTMEM, bool decodeTMEM, std::vector<ReplacementResolvedPath>& out,
                          std::uint64_t onlyHash);

    // Replacement editing while one folder is loaded (single-directory mode).
    bool addReplacement(std::uint64_t hash, const std::string& relativePath, ReplacementShift shift);
    void setReplacementOperation(std::uint64_t hash, ReplacementOperation operation);
    void setReplacementShift(std::uint64_t hash, ReplacementShift shift);
    void setDefaultOperation(ReplacementOperation operation);
    void setDefaultShift(ReplacementShift shift);
    void removeUnusedEntries();
    bool saveReplacementDatabase();
    // A copy of the loaded pack's database (the defaults outside single-directory mode).
    ReplacementDatabase replacementDatabase();
    bool isSingleDirectory();
    // The loaded pack sources in layer order (taken under the map's mutex).
    std::vector<ReplacementSource> replacementSources();
    // What the replacement editor shows for one hash, copied under the map's mutex (texture
    // threads change the layers): the mode, the database's hash version, the folder of the
    // first pack, and the hash's entry of the last layer that has one.
    struct ReplacementEditorView {
        bool singleDirectory = false;
        std::uint32_t hashVersion = 0;
        std::filesystem::path directory;
        std::optional<ReplacementResolvedPath> entry;
    };
    ReplacementEditorView replacementEditorView(std::uint64_t hash);

    // Waits until no stream worker is busy; with clearQueue the queued requests are dropped first.
    void waitForStreamIdle(bool clearQueue);

    // Pool limit for a device's dedicated video memory: two thirds of it, at least 512 MiB.
    static std::uint64_t poolLimitFor(std::uint64_t dedicatedVideoMemory);
    // Stream workers for a machine's hardware threads: a quarter of them, at least 1.
    static std::uint32_t streamWorkerCountFor(std::uint32_t hardwareThreads);
    // Groups of the decode pass for a texture size (8 x 8 threads each).
    static std::uint32_t decodeGroups(std::uint32_t texels) { return (texels + 7) / 8; }
    // Debug names of the GPU textures of uploads: "Texture Cache TMEM #n" and "Texture Cache RGBA32 #n",
    // each counted from 0 per process.
    static std::string tmemTextureName(std::uint64_t number);
    static std::string rgbaTextureName(std::uint64_t number);
    static std::uint64_t tmemTexturesNamed();
    static std::uint64_t rgbaTexturesNamed();

    static bool loadDDS(Texture& texture, glisk::RenderDevice* device, glisk::RenderCommandList* commandList,
                        std::span<const std::uint8_t> bytes, std::unique_ptr<glisk::RenderBuffer>& uploadBuffer);
    static std::unique_ptr<Texture> loadTextureFromBytes(glisk::RenderDevice* device, glisk::RenderCommandList* commandList,
                                                         std::span<const std::uint8_t> bytes,
                                                         std::unique_ptr<glisk::RenderBuffer>& uploadBuffer);

    // For tests and tools: the lock counter and how many evicted textures wait for it.
    std::int32_t lockCount();
    std::size_t pendingDeletions();

private:
    friend class StreamWorker;
    struct Assignment {
        std::uint64_t hash = 0;
        Texture* replacement = nullptr;
        bool shiftHalf = false;
        bool referenced = false;
    };

    void uploadThreadLoop();
    void processBatch(std::vector<TextureUpload>& uploads, std::vector<StreamedTexture>& streamed,
                      std::vector<ReplacementResolvedPath>& replacements);
    // Puts one looked-up replacement in place or asks for it; false when nothing is attached now.
    bool resolveReplacement(const ReplacementResolvedPath& record, std::vector<glisk::RenderTextureBarrier>& finalBarriers,
                            std::vector<std::unique_ptr<Texture>>& released, Assignment& assignment);
    void refreshReplacementsLocked(bool clearPending, std::uint64_t onlyHash);
    void setReplacementEntry(std::uint64_t hash, const ReplacementTexture& entry);
    // Changes the database entry of a hash (when it has one) in single-directory mode.
    void changeReplacementEntry(std::uint64_t hash, const std::function<void(ReplacementTexture&)>& change);
    // Changes the database defaults and layer 0's resolved records, then looks everything up again.
    void changeDefaults(const std::function<void(ReplacementDatabase&, ReplacementResolvedPathMap&)>& change);
    void growUploadSlots(std::size_t count);

    const BuiltinPipelines* shaderLibrary;
    GpuWorker* directWorker;
    GpuWorker* copyWorker;

    std::vector<TextureUpload> uploadQueue;
    std::vector<ReplacementResolvedPath> replacementQueue;
    std::vector<StreamedTexture> streamedTextures;
    std::vector<std::unique_ptr<glisk::RenderBuffer>> tmemUploadBuffers;
    std::vector<std::unique_ptr<glisk::RenderBuffer>> replacementUploadBuffers;
    std::vector<std::unique_ptr<TextureDecodeDescriptorSet>> tmemDescriptorSets;
    std::mutex uploadMutex;
    std::condition_variable uploadQueueChanged;
    std::condition_variable uploadQueueFinished;
    std::recursive_mutex batchMutex;
    std::thread uploadThread;
    std::atomic<bool> uploadThreadRunning{false};

    std::deque<StreamRequest> streamQueue;
    std::mutex streamMutex;
    std::condition_variable streamQueueChanged;
    std::int32_t activeStreamWorkers = 0;
    std::vector<std::unique_ptr<StreamWorker>> streamWorkers;
    std::mutex streamStatisticsMutex;
    std::uint64_t streamTimeTotal = 0;
    std::uint64_t streamLoadCount = 0;

    TextureMap textureMap;
    std::mutex textureMapMutex;
    std::unique_ptr<glisk::RenderCommandList> copyCommandList;
    std::unique_ptr<glisk::RenderCommandFence> copyCommandFence;
    std::unique_ptr<glisk::RenderCommandSemaphore> copySemaphore;
    std::unique_ptr<glisk::RenderPool> uploadBufferPool;
    std::mutex uploadBufferPoolMutex;
    std::int32_t lockCounter = 0;
};

} // namespace Vosk
