// Texture packs in the texture cache: loading packs as layers, clearing them, looking textures
// up in them, and editing the database of a single loaded folder.
#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/log.h"
#include "vosk/gpu/gpu_object.h"
#include "vosk/gpu/gpu_worker.h"
#include "vosk/texture_cache/low_mip_cache.h"
#include "vosk/texture_cache/texture_cache.h"
#include "vosk/textures/file_system_zip.h"

namespace Vosk {

namespace log = platform::log;

using namespace glisk;

namespace {

// Files read whole from a pack (databases, low-mip caches) above this size are refused.
constexpr std::uint64_t MaxPackFileBytes = 1ull << 30;

// Reads a whole file of a layer; empty when it is missing, empty or unreadable.
std::vector<std::uint8_t> readPackFile(FileSystem& fileSystem, const std::string& path) {
    const std::uint64_t size = fileSystem.getSize(path);
    std::vector<std::uint8_t> bytes;
    if (size == 0) {
        return bytes;
    }
    // A file that is there but cannot be read is said, not taken for a missing one.
    if (size > MaxPackFileBytes) {
        log::printf(log::Category::Renderer, log::Level::Warning, "The pack's %s declares %llu bytes (at most %llu): not read.\n",
                    path.c_str(), static_cast<unsigned long long>(size), static_cast<unsigned long long>(MaxPackFileBytes));
        return bytes;
    }
    // The buffer takes its full size first, because load writes straight into bytes.data() and
    // never grows the vector.
    bytes.resize(size);
    if (!fileSystem.load(path, bytes.data(), size)) {
        log::printf(log::Category::Renderer, log::Level::Warning,
                    "The pack's %s cannot be read: its data in the pack is damaged.\n", path.c_str());
        // A failed load may have filled part of the buffer. Callers test only empty(), so clearing
        // it keeps half-read data from being parsed.
        bytes.clear();
    }
    return bytes;
}

// Status errors that mean "nothing usable is there" (the platform's counterparts of file not
// found, path not found, bad network path, network name deleted, invalid name and directory
// name invalid); any other error is raised.
bool isMissingPathError(const std::error_code& ec) {
    // Only the number is compared, not the error category, so this suits codes that carry errno
    // values, as std::filesystem's do on POSIX. EACCES is not in the list, so a path without
    // permission raises an error.
    switch (ec.value()) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case EINVAL:
    case ENXIO:
    case ENODEV:
    case ELOOP: return true;
    default: return false;
    }
}

// What one source yields while loading. Its position in the local vector is the layer index, and
// loadReplacementPacks moves the fields into the parallel vectors of the replacement map once
// every layer has been read.
struct Layer {
    std::unique_ptr<FileSystem> fileSystem;
    ReplacementResolvedPathMap resolved;
    // Stays 0 when the layer has no usable database. Its resolved map is empty then, so the value
    // matches nothing in findReplacements.
    std::uint32_t hashVersion = 0;
    std::unordered_set<std::string> streamedPaths;
};

} // namespace

bool TextureCache::loadReplacementDirectory(const ReplacementSource& source) { return loadReplacementPacks({source}); }

// Replaces the whole set of packs: first opens every source, then reads databases and low-mip
// caches, then publishes the layers, preloads images and queues lookups for the textures already
// in the cache. A source that cannot be opened fails the whole call, while a bad database or
// low-mip cache costs only that part of its layer. The old replacements are gone in either case,
// since they are cleared before the sources are examined.
bool TextureCache::loadReplacementPacks(const std::vector<ReplacementSource>& sources) {
    // clearReplacements locks batchMutex again on this same thread, so the mutex has to be
    // recursive. Holding it here keeps other batch work out between the clearing and the loading.
    std::lock_guard batch(batchMutex);
    clearReplacements();
    std::lock_guard lock(textureMapMutex);
    ReplacementMap& replacementMap = textureMap.replacementMap;
    replacementMap.packEntries = sources;
    replacementMap.clearLayers();
    bool singleDirectory = false;
    std::vector<Layer> layers;
    for (const ReplacementSource& source : sources) {
        std::error_code ec;
        const std::filesystem::file_status status = std::filesystem::status(source.path, ec);
        // A missing path does not throw: with ENOENT, for example, both !ec tests below fail, the
        // last branch logs, and the call returns false. Errors outside the list, such as denied
        // access, are raised as exceptions.
        if (ec && !isMissingPathError(ec)) {
            throw std::filesystem::filesystem_error("status", source.path, ec);
        }
        Layer layer;
        if (!ec && std::filesystem::is_regular_file(status)) {
            layer.fileSystem = FileSystemZip::open(source.path, source.baseDirectory);
            if (layer.fileSystem == nullptr) {
                log::printf(log::Category::Renderer, log::Level::Error,
                            "Failed to load file system as a pack for replacements.\n");
                // Layers opened so far live only in the local vector, so they are released here
                // and none of them reaches the replacement map.
                return false;
            }
        } else if (!ec && std::filesystem::is_directory(status)) {
            // The folder may have vanished since status() was taken, so its presence is checked
            // once more before a layer is built on it.
            if (!std::filesystem::exists(source.path, ec)) {
                log::printf(log::Category::Renderer, log::Level::Error,
                            "Failed to load file system as a directory for replacements.\n");
                return false;
            }
            layer.fileSystem = std::make_unique<FileSystemDirectory>(source.path);
            // True only for exactly one source that is a folder. A lone archive, or a folder
            // loaded beside other packs, leaves it false, and the editing methods then refuse to
            // act.
            singleDirectory = sources.size() == 1;
        } else {
            log::printf(log::Category::Renderer, log::Level::Error, "Failed to identify what type of filesystem the path is.\n");
            return false;
        }
        layers.push_back(std::move(layer));
    }

    RenderDevice* device = copyWorker->device;
    // Declared outside the loop so that the buffers outlive the recorded copy commands; they may
    // go only after the fence wait below.
    std::vector<std::unique_ptr<RenderBuffer>> lowMipBuffers;
    // A set, so that each version is listed once: packs of versions 5, 3 and 5 give {3, 5}, and
    // findReplacements computes one hash per listed version instead of one per layer.
    std::set<std::uint32_t> versionsInUse;
    std::uint64_t lowMipBytes = 0;
    copyCommandList->begin();
    // Runs from the last source to the first: three layers give i = 2, 1, 0. The test comes before
    // the decrement takes effect in the body, so an empty list runs no iteration despite the
    // unsigned index.
    for (std::size_t i = layers.size(); i-- > 0;) {
        Layer& layer = layers[i];
        const std::vector<std::uint8_t> json = readPackFile(*layer.fileSystem, ReplacementDatabaseFilename);
        if (!json.empty()) {
            try {
                // The last two arguments make the parser throw on bad input and reject comments in
                // the JSON; the catch below turns both cases into a warning.
                ReplacementDatabase database =
                    nlohmann::json::parse(json.begin(), json.end(), nullptr, true, false).get<ReplacementDatabase>();
                // findReplacements keeps one hash slot for each version from 0 to 5. A database
                // with a higher version is skipped without a message, and its layer stays in place
                // with no resolved entries.
                if (database.config.hashVersion <= 5) {
                    // The index i must equal the layer's later position in fileSystems, which
                    // holds because layers are pushed and published in source order.
                    database.resolvePaths(*layer.fileSystem, static_cast<std::uint32_t>(i), layer.resolved, &layer.streamedPaths);
                    layer.hashVersion = database.config.hashVersion;
                    // Recorded only after resolvePaths has succeeded, so a layer whose database
                    // throws adds no version to compute hashes for.
                    versionsInUse.insert(layer.hashVersion);
                    if (singleDirectory) {
                        // The database is kept only for a single folder, the one case that can be
                        // edited and saved. The move comes last, after its config has been read.
                        replacementMap.database = std::move(database);
                    }
                }
            } catch (const std::exception& e) {
                // Parse and conversion errors, and the folder walk's file-system errors.
                log::printf(log::Category::Renderer, log::Level::Warning, "JSON parsing error: %s\n", e.what());
                // resolvePaths may throw halfway through, so whatever it had already added is
                // dropped and the layer counts as one without entries.
                layer.resolved.clear();
                layer.streamedPaths.clear();
            }
        }
        // Read whether or not the database was usable, as the low-mip cache is a separate file.
        const std::vector<std::uint8_t> lowMips = readPackFile(*layer.fileSystem, ReplacementLowMipCacheFilename);
        if (!lowMips.empty()) {
            lowMipBuffers.emplace_back();
            const LowMipLoadResult loaded = LowMipCache::load(device, copyCommandList.get(), lowMips, lowMipBuffers.back(),
                                                              replacementMap.lowMipTextures, lowMipBytes);
            if (!loaded) {
                log::printf(log::Category::Renderer, log::Level::Warning, "Failed to load low mip cache.\n");
                log::printf(log::Category::Renderer, log::Level::Warning, "%s: %s.\n", ReplacementLowMipCacheFilename,
                            loaded.reason.c_str());
            }
        }
    }
    copyCommandList->end();
    // Without any low-mip texture the list is closed but not submitted. Otherwise the wait makes
    // sure the copies are done before lowMipBuffers is destroyed.
    if (!replacementMap.lowMipTextures.empty()) {
        const RenderCommandList* lists[] = {copyCommandList.get()};
        copyWorker->commandQueue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, copyCommandFence.get());
        copyWorker->commandQueue->waitForCommandFence(copyCommandFence.get());
        replacementMap.usedPoolBytes += lowMipBytes;
        replacementMap.cachedPoolBytes += lowMipBytes;
    }
    replacementMap.hashVersions.assign(versionsInUse.begin(), versionsInUse.end());
    // The vectors filled here run in parallel: index n names the same layer in fileSystems,
    // resolvedPathMaps, layerHashVersions and streamedPaths, and in streamWaiters below. Adding or
    // dropping a layer in only one of them would mix up packs.
    for (Layer& layer : layers) {
        replacementMap.fileSystems.push_back(std::move(layer.fileSystem));
        replacementMap.resolvedPathMaps.push_back(std::move(layer.resolved));
        replacementMap.layerHashVersions.push_back(layer.hashVersion);
        replacementMap.streamedPaths.push_back(std::move(layer.streamedPaths));
    }
    replacementMap.streamWaiters.assign(layers.size(), {});
    // Set once layer 0 is in place, because the editing methods index resolvedPathMaps[0] on the
    // strength of this flag.
    replacementMap.singleDirectory = singleDirectory;

    // Preloaded images: every layer's streamed paths hold exactly its Preload paths now.
    bool queued = false;
    {
        // Held only while the queue is filled and released before the wait, since the work being
        // waited for needs the queue.
        std::lock_guard streamLock(streamMutex);
        for (std::uint32_t i = 0; i < replacementMap.streamedPaths.size(); i++) {
            for (const std::string& path : replacementMap.streamedPaths[i]) {
                streamQueue.push_back({i, path, true});
                queued = true;
            }
        }
    }
    if (queued) {
        streamQueueChanged.notify_all();
        // batchMutex and textureMapMutex are still held here, so the streaming work must be able
        // to finish without taking either.
        waitForStreamIdle(false);
    }
    // The Locked variant is used because textureMapMutex is already held. Running after the
    // preload, it discards old lookups and searches the new layers for every texture in the cache.
    refreshReplacementsLocked(true, 0);
    return true;
}

void TextureCache::clearReplacements() {
    std::lock_guard batch(batchMutex);
    // Comes before uploadMutex and textureMapMutex are taken, so streaming work that needs either
    // of them can still finish.
    waitForStreamIdle(true);
    {
        std::lock_guard lock(streamStatisticsMutex);
        streamTimeTotal = 0;
        streamLoadCount = 0;
    }
    // Carries the streamed textures from one lock to the other. Elsewhere uploadMutex is taken
    // while textureMapMutex is held; nesting them the other way round here could deadlock, so the
    // two are held one after the other.
    std::vector<std::unique_ptr<Texture>> dropped;
    {
        std::lock_guard lock(uploadMutex);
        for (StreamedTexture& s : streamedTextures) {
            dropped.push_back(std::move(s.texture));
        }
        streamedTextures.clear();
        // Lookups still queued name layers that are about to go.
        replacementQueue.clear();
    }
    std::lock_guard lock(textureMapMutex);
    for (std::size_t i = 0; i < textureMap.replacements.size(); i++) {
        // Only slots that had a replacement are reset and get a new version, so entries for
        // textures without one stay unchanged. The scale returns to 1, the size of the original
        // texture.
        if (textureMap.replacements[i] != nullptr) {
            textureMap.replacements[i] = nullptr;
            textureMap.replacementShiftHalf[i] = false;
            textureMap.replacementReferenced[i] = false;
            textureMap.textureScales[i] = {1.0f, 1.0f};
            textureMap.versions[i]++;
        }
    }
    textureMap.globalVersion++;
    textureMap.replacementMap.clear(textureMap.evictedTextures);
    textureMap.replacementMap.clearLayers();
    for (std::unique_ptr<Texture>& t : dropped) {
        // Handed to the evicted list together with the map's own textures, rather than destroyed
        // on the spot.
        textureMap.evictedTextures.push_back(std::move(t));
    }
}

void TextureCache::refreshReplacements(bool clearPending, std::uint64_t onlyHash) {
    std::lock_guard lock(textureMapMutex);
    refreshReplacementsLocked(clearPending, onlyHash);
}

// The caller must hold textureMapMutex, which guards the textures and layers read here;
// uploadMutex is then taken for replacementQueue. An onlyHash of 0 means no filter.
void TextureCache::refreshReplacementsLocked(bool clearPending, std::uint64_t onlyHash) {
    {
        std::lock_guard lock(uploadMutex);
        // Without clearPending the new lookups are appended to those still waiting, so an edit of
        // one entry does not lose unrelated work.
        if (clearPending) {
            replacementQueue.clear();
        }
        for (std::size_t i = 0; i < textureMap.textures.size(); i++) {
            const Texture* t = textureMap.textures[i].get();
            if (t != nullptr) {
                findReplacements(textureMap.hashes[i], t->width, t->height, t->tlut, t->loadTile, t->bytesTMEM, t->decodeTMEM,
                                 replacementQueue, onlyHash);
            }
        }
    }
    uploadQueueChanged.notify_all();
}

// Appends at most one record to out, from the last layer that has a match. Packs may key their
// entries by different hash versions, so the texture's hash is first worked out for each version
// in use, then each layer is searched with its own. Callers hold textureMapMutex for the layers
// and whatever lock guards out.
void TextureCache::findReplacements(std::uint64_t hash, std::uint32_t width, std::uint32_t height, std::uint32_t tlut,
                                    const LoadTile& tile, const std::vector<std::uint8_t>& bytesTMEM, bool decodeTMEM,
                                    std::vector<ReplacementResolvedPath>& out, std::uint64_t onlyHash) {
    const ReplacementMap& replacementMap = textureMap.replacementMap;
    std::uint64_t versionHashes[6] = {}; // by hash version, 0 to 5
    for (std::uint32_t v : replacementMap.hashVersions) {
        // Versions 0 to 4 are hashed again from the saved TMEM bytes; version 5 uses the texture's
        // hash as it is. With versions {3, 5}, slot 5 gets hash and slot 3 gets hashTile(..., 3).
        // If the texture does not decode from TMEM, or too few bytes were kept, hash serves for
        // the older versions too.
        if (v > 4 || !decodeTMEM || bytesTMEM.size() < TMEMCopyBytes) {
            versionHashes[v] = hash;
        } else {
            versionHashes[v] = TextureDumper::hashTile(bytesTMEM.data(), tile, static_cast<std::uint16_t>(width),
                                                       static_cast<std::uint16_t>(height), tlut, v);
        }
    }
    // Later sources win over earlier ones: the search starts at the highest index and returns at
    // the first match.
    for (std::size_t layer = replacementMap.resolvedPathMaps.size(); layer-- > 0;) {
        // The clamp keeps the index inside the six slots.
        const std::uint64_t layerHash = versionHashes[std::min(replacementMap.layerHashVersions[layer], 5u)];
        // The filter is compared with the hash in this layer's version, not with the texture's
        // own. For a version 3 folder, the key of an edited entry therefore still finds its
        // texture.
        if (onlyHash != 0 && onlyHash != layerHash) {
            continue;
        }
        auto it = replacementMap.resolvedPathMaps[layer].find(layerHash);
        if (it != replacementMap.resolvedPathMaps[layer].end()) {
            out.push_back(it->second);
            // The stored record carries the key of its layer's version. The copy gets the
            // texture's own hash instead, so that the queued lookup refers to the cached texture.
            out.back().hash = hash;
            return;
        }
    }
}

// Looks for the hash as a key in each layer, without converting it between versions as
// findReplacements does, so it has to be given in the version the pack uses.
bool TextureCache::hasReplacement(std::uint64_t hash) {
    std::lock_guard lock(textureMapMutex);
    const ReplacementMap& replacementMap = textureMap.replacementMap;
    return std::any_of(replacementMap.resolvedPathMaps.rbegin(), replacementMap.resolvedPathMaps.rend(),
                       [&](const ReplacementResolvedPathMap& map) { return map.contains(hash); });
}

// Editing ----------------------------------------------------------------------------------------

ReplacementDatabase TextureCache::replacementDatabase() {
    std::lock_guard lock(textureMapMutex);
    return textureMap.replacementMap.database;
}

std::vector<ReplacementSource> TextureCache::replacementSources() {
    std::lock_guard lock(textureMapMutex);
    return textureMap.replacementMap.packEntries;
}

TextureCache::ReplacementEditorView TextureCache::replacementEditorView(std::uint64_t hash) {
    std::lock_guard lock(textureMapMutex);
    const ReplacementMap& replacementMap = textureMap.replacementMap;
    ReplacementEditorView view;
    view.singleDirectory = replacementMap.singleDirectory;
    view.hashVersion = replacementMap.database.config.hashVersion;
    if (!replacementMap.packEntries.empty()) {
        view.directory = replacementMap.packEntries.front().path;
    }
    // Same precedence as findReplacements, last layer first, so the view shows the entry that
    // wins. If no layer has the hash, view.entry keeps its default value.
    for (auto layer = replacementMap.resolvedPathMaps.rbegin(); layer != replacementMap.resolvedPathMaps.rend(); ++layer) {
        auto found = layer->find(hash);
        if (found != layer->end()) {
            view.entry = found->second;
            break;
        }
    }
    return view;
}

bool TextureCache::isSingleDirectory() {
    std::lock_guard lock(textureMapMutex);
    return textureMap.replacementMap.singleDirectory;
}

// Binds an image already in the loaded folder to a hash, in memory only; saveReplacementDatabase
// writes it out. Returns false when no single folder is loaded, or the file is missing, unreadable
// or cannot be decoded. The database and the layer's map are touched only after those checks, so a
// failure leaves both as they were.
bool TextureCache::addReplacement(std::uint64_t hash, const std::string& relativePath, ReplacementShift shift) {
    waitForStreamIdle(false);
    {
        std::unique_lock lock(uploadMutex);
        // Waits before batchMutex is taken: the upload thread needs that mutex to empty the queue,
        // so waiting while holding it would never end.
        uploadQueueFinished.wait(lock, [this] { return uploadQueue.empty(); });
    }
    // The upload thread reads the layers under batchMutex alone: hold it while layer 0 changes.
    std::lock_guard batch(batchMutex);
    std::lock_guard lock(textureMapMutex);
    ReplacementMap& replacementMap = textureMap.replacementMap;
    if (!replacementMap.singleDirectory || replacementMap.fileSystems.empty()) {
        return false;
    }
    // "\\" separators are read as "/" (they name no file on this platform).
    std::string path = relativePath;
    std::replace(path.begin(), path.end(), '\\', '/');
    const std::vector<std::uint8_t> bytes = readPackFile(*replacementMap.fileSystems[0], path);
    if (bytes.empty()) {
        return false;
    }
    // An image already loaded for another hash is reused; only a new one is decoded and copied to
    // the GPU.
    Texture* loaded = replacementMap.findLoadedTexture(0, path);
    std::unique_ptr<Texture> decoded;
    if (loaded == nullptr) {
        std::unique_ptr<RenderBuffer> staging;
        copyCommandList->begin();
        decoded = loadTextureFromBytes(copyWorker->device, copyCommandList.get(), bytes, staging);
        // Closed before the null check, so that a failed decode does not leave the shared command
        // list open for its next user.
        copyCommandList->end();
        if (decoded == nullptr) {
            return false;
        }
        const RenderCommandList* lists[] = {copyCommandList.get()};
        copyWorker->commandQueue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, copyCommandFence.get());
        // staging is destroyed at the end of this block, so the GPU must have finished copying
        // from it by then.
        copyWorker->commandQueue->waitForCommandFence(copyCommandFence.get());
    }
    ReplacementTexture entry;
    // The database entry drops a known file extension, while the record below keeps the full path,
    // which is what the layer opens and findLoadedTexture compares.
    entry.path = ReplacementDatabase::removeKnownExtension(path);
    entry.hashes.vosk = ReplacementDatabase::hashToString(hash);
    entry.operation = ReplacementOperation::Auto;
    entry.shift = shift;
    ReplacementDatabase& database = replacementMap.database;
    database.addReplacement(entry);
    ReplacementResolvedPath record;
    record.fileSystemIndex = 0;
    record.hash = hash;
    record.relativePath = path;
    record.operation = ReplacementOperation::Auto;
    // Both the requested Auto and its outcome are stored, so a later change of the defaults can
    // work out the outcome again without losing the request.
    record.resolvedOperation = database.resolveOperation(path, ReplacementOperation::Auto);
    record.shift = shift;
    record.resolvedShift = database.resolveShift(path, shift);
    // Overwrites any record the hash already had, so adding a second image for the same hash
    // replaces the first.
    replacementMap.resolvedPathMaps[0][hash] = record;
    {
        std::lock_guard uploadLock(uploadMutex);
        // A loaded image needs only a lookup. A freshly decoded one is handed over as a streamed
        // texture of layer 0, with the record waiting under the same path to be applied when it
        // arrives.
        if (loaded != nullptr) {
            replacementQueue.push_back(record);
        } else {
            streamedTextures.push_back({std::move(decoded), 0, path, false});
            replacementMap.streamWaiters[0].emplace(path, record);
        }
    }
    uploadQueueChanged.notify_all();
    return true;
}

// Needs textureMapMutex held and a single folder loaded, as it uses layer 0 unchecked. The
// database entry is stored even when the hash has no resolved record; the lookup is queued only
// when there is one.
void TextureCache::setReplacementEntry(std::uint64_t hash, const ReplacementTexture& entry) {
    ReplacementMap& replacementMap = textureMap.replacementMap;
    replacementMap.database.addReplacement(entry);
    auto it = replacementMap.resolvedPathMaps[0].find(hash);
    if (it != replacementMap.resolvedPathMaps[0].end()) {
        it->second.operation = entry.operation;
        it->second.shift = entry.shift;
        // Resolved after the entry is in the database, and from the record's full path rather than
        // the entry's shortened one.
        it->second.resolvedOperation = replacementMap.database.resolveOperation(it->second.relativePath, entry.operation);
        it->second.resolvedShift = replacementMap.database.resolveShift(it->second.relativePath, entry.shift);
        refreshReplacementsLocked(false, hash);
    }
}

// Reads the entry, lets change edit the copy, and stores it back under the same locks, so no other
// edit can slip in between. An entry with an empty vosk hash counts as not found and nothing is
// written.
void TextureCache::changeReplacementEntry(std::uint64_t hash, const std::function<void(ReplacementTexture&)>& change) {
    std::lock_guard batch(batchMutex);
    std::lock_guard lock(textureMapMutex);
    if (!textureMap.replacementMap.singleDirectory) {
        return;
    }
    ReplacementTexture entry = textureMap.replacementMap.database.getReplacement(hash);
    if (!entry.hashes.vosk.empty()) {
        change(entry);
        setReplacementEntry(hash, entry);
    }
}

void TextureCache::setReplacementOperation(std::uint64_t hash, ReplacementOperation operation) {
    changeReplacementEntry(hash, [operation](ReplacementTexture& entry) { entry.operation = operation; });
}

void TextureCache::setReplacementShift(std::uint64_t hash, ReplacementShift shift) {
    changeReplacementEntry(hash, [shift](ReplacementTexture& entry) { entry.shift = shift; });
}

// Shared frame for edits of the database's defaults. A default can affect any entry, so the
// refresh afterwards covers all textures instead of one hash.
void TextureCache::changeDefaults(const std::function<void(ReplacementDatabase&, ReplacementResolvedPathMap&)>& change) {
    std::lock_guard batch(batchMutex);
    std::lock_guard lock(textureMapMutex);
    ReplacementMap& replacementMap = textureMap.replacementMap;
    if (replacementMap.singleDirectory) {
        change(replacementMap.database, replacementMap.resolvedPathMaps[0]);
        refreshReplacementsLocked(false, 0);
    }
}

void TextureCache::setDefaultOperation(ReplacementOperation operation) {
    changeDefaults([operation](ReplacementDatabase& database, ReplacementResolvedPathMap& resolved) {
        database.config.defaultOperation = operation;
        // The new default has to be in the config first, because the records are resolved again
        // from it.
        database.updateResolvedOperations(resolved);
    });
}

void TextureCache::setDefaultShift(ReplacementShift shift) {
    changeDefaults([shift](ReplacementDatabase& database, ReplacementResolvedPathMap& resolved) {
        database.config.defaultShift = shift;
        database.updateResolvedShifts(resolved);
    });
}

void TextureCache::removeUnusedEntries() {
    std::lock_guard lock(textureMapMutex);
    if (textureMap.replacementMap.singleDirectory) {
        textureMap.replacementMap.removeUnusedEntries();
    }
}

// Writes the database to a ".new" file and swaps it in by renaming, keeping the previous one as
// ".old". The target is thus never open for writing, and a failed write leaves it as it was.
bool TextureCache::saveReplacementDatabase() {
    std::lock_guard lock(textureMapMutex);
    ReplacementMap& replacementMap = textureMap.replacementMap;
    if (!replacementMap.singleDirectory || replacementMap.packEntries.empty()) {
        return false;
    }
    const std::filesystem::path folder = replacementMap.packEntries.front().path;
    const std::filesystem::path target = folder / ReplacementDatabaseFilename;
    // Placed in the same folder as the target, so that the final rename stays within one file
    // system.
    const std::filesystem::path temporary = folder / (std::string(ReplacementDatabaseFilename) + ".new");
    const std::filesystem::path backup = folder / (std::string(ReplacementDatabaseFilename) + ".old");
    {
        // The inner scope closes the stream, and so flushes it, before the file is renamed.
        std::ofstream stream(temporary, std::ios::out | std::ios::trunc); // LF line endings
        if (!stream || !replacementMap.saveDatabase(stream)) {
            stream.close();
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored); // a partial file would keep a full disk full
            return false;
        }
    }
    std::error_code ec;
    // On a first save there is no target; exists() then returns false with ec clear, and the new
    // file is renamed straight into place.
    if (std::filesystem::exists(target, ec)) {
        if (std::filesystem::exists(backup, ec)) {
            std::filesystem::remove(backup, ec);
        }
        // ec is passed from step to step, so a backup that cannot be removed stops both renames
        // and the current database stays where it is.
        if (!ec) {
            std::filesystem::rename(target, backup, ec);
        }
    }
    if (!ec) {
        std::filesystem::rename(temporary, target, ec);
    }
    if (ec) {
        log::printf(log::Category::Renderer, log::Level::Error, "%s\n", ec.message().c_str());
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return false;
    }
    return true;
}

} // namespace Vosk
