// The texture map (indices, use and eviction) and the replacement pool.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <cstring>
#include <ostream>

#include <nlohmann/json.hpp>

#include "platform/log.h"
#include "vosk/texture_cache/texture_cache.h"

namespace Vosk {

namespace log = platform::log;

// Texture map ------------------------------------------------------------------------------------

void TextureMap::add(std::uint64_t hash, std::uint64_t creationTime, std::unique_ptr<Texture> texture) {
    // Reuses the slot freed last, or appends one to every per-index array so that they keep equal
    // lengths. The hash must not be in the map yet: it would be pointed at the new slot and the
    // old one could no longer be found by hash. processBatch() checks this before calling.
    std::uint32_t index;
    if (!freeIndices.empty()) {
        index = freeIndices.back();
        freeIndices.pop_back();
    } else {
        index = static_cast<std::uint32_t>(textures.size());
        textures.emplace_back();
        textureDimensions.emplace_back();
        replacements.push_back(nullptr);
        replacementDimensions.emplace_back();
        replacementShiftHalf.push_back(false);
        replacementReferenced.push_back(false);
        textureScales.emplace_back();
        hashes.push_back(0);
        versions.push_back(0);
        creationTimes.push_back(0);
        // The end iterator marks a slot without an entry in the access order. use() tests for it
        // before splicing.
        accessPositions.push_back(accessList.end());
    }
    hashMap[hash] = index;
    textureDimensions[index] = {static_cast<float>(texture->width), static_cast<float>(texture->height), 1.0f};
    textures[index] = std::move(texture);
    replacements[index] = nullptr;
    replacementShiftHalf[index] = false;
    replacementReferenced[index] = false;
    textureScales[index] = {1.0f, 1.0f};
    hashes[index] = hash;
    // The version is raised and not reset when a slot is reused, so a reader comparing versions
    // notices that the same index now holds another texture.
    versions[index]++;
    creationTimes[index] = creationTime;
    globalVersion++;
    accessList.push_front({index, creationTime});
    accessPositions[index] = accessList.begin();
}

// Puts a replacement on the slot of a hash and moves the pool reference from the old image to the
// new one. An unknown hash is ignored. The replacement must not be null, since its size is read
// below.
void TextureMap::replace(std::uint64_t hash, Texture* replacement, bool shiftHalf, bool referenced) {
    auto it = hashMap.find(hash);
    if (it == hashMap.end()) {
        return;
    }
    const std::uint32_t index = it->second;
    // The same image keeps the reference it already holds. Taking another would leave the count
    // one too high, because eviction releases one per slot.
    if (replacements[index] == replacement) {
        replacementShiftHalf[index] = shiftHalf;
        return;
    }
    if (replacements[index] != nullptr && replacementReferenced[index]) {
        replacementMap.releaseReference(replacements[index]);
    }
    replacements[index] = replacement;
    replacementShiftHalf[index] = shiftHalf;
    replacementReferenced[index] = referenced;
    const Texture& own = *textures[index];
    // The scale is replacement size over original size: a 256x128 image for a 64x32 texture gives
    // 4 and 4.
    textureScales[index] = {static_cast<float>(replacement->width) / static_cast<float>(own.width),
                            static_cast<float>(replacement->height) / static_cast<float>(own.height)};
    replacementDimensions[index] = {static_cast<float>(replacement->width), static_cast<float>(replacement->height),
                                    static_cast<float>(replacement->mipmaps)};
    versions[index]++;
    globalVersion++;
    if (referenced) {
        replacementMap.addReference(replacement);
    }
}

// Looks up a hash, reports the dimensions to draw with and marks the entry as just used. The third
// dimension is the mip count, which is 1 for the texture's own image. With replacements switched
// off, an assigned image is passed over and the scale stays at 1.
bool TextureMap::use(std::uint64_t hash, std::uint64_t time, TextureUse& out) {
    out.scale[0] = out.scale[1] = 1.0f;
    out.hasMipmaps = false;
    out.shiftHalf = false;
    auto it = hashMap.find(hash);
    if (it == hashMap.end()) {
        out.textureIndex = 0;
        return false;
    }
    const std::uint32_t index = it->second;
    out.textureIndex = index;
    if (replacementsEnabled && replacements[index] != nullptr) {
        out.hasReplacement = true;
        out.scale[0] = textureScales[index][0];
        out.scale[1] = textureScales[index][1];
        std::copy_n(replacementDimensions[index].begin(), 3, out.dimensions);
        out.hasMipmaps = replacements[index]->mipmaps >= 2;
        out.shiftHalf = replacementShiftHalf[index];
    } else {
        out.hasReplacement = false;
        std::copy_n(textureDimensions[index].begin(), 3, out.dimensions);
    }
    // The entry moves to the front of the access order in place: a use allocates nothing.
    if (accessPositions[index] != accessList.end()) {
        Access& access = *accessPositions[index];
        // The maximum keeps the last use from moving backwards when a caller passes an older time.
        // The splice relinks the node without invalidating iterators, so the stored position
        // remains correct.
        access.lastUse = std::max(access.lastUse, time);
        accessList.splice(accessList.begin(), accessList, accessPositions[index]);
    } else {
        accessList.push_front({index, time});
        accessPositions[index] = accessList.begin();
    }
    return true;
}

// Walks from the least recently used end and frees slots that have been idle too long. The
// textures move to evictedTextures instead of being destroyed, since a frame may still be using
// them, and the hashes are returned so that the caller can forget them too.
bool TextureMap::evict(std::uint64_t now, std::vector<std::uint64_t>& evictedHashes) {
    evictedHashes.clear();
    auto it = accessList.end();
    while (it != accessList.begin()) {
        --it;
        const std::uint32_t index = it->index;
        const std::uint64_t lastUse = it->lastUse;
        const std::uint64_t lifetime = lastUse - creationTimes[index];
        // The allowed idle time equals the time the texture was in use, held between 8 and 128.
        // Created at 100 and last used at 110, it may idle for 10 and goes at 120. One used just
        // at its creation goes after 8, and one in use for 500 after 128.
        const std::uint64_t threshold = std::clamp<std::uint64_t>(lifetime, 8, 128);
        if (now - lastUse >= threshold) {
            evictedTextures.push_back(std::move(textures[index]));
            textureScales[index] = {1.0f, 1.0f};
            const std::uint64_t hash = hashes[index];
            hashes[index] = 0;
            creationTimes[index] = 0;
            freeIndices.push_back(index);
            accessPositions[index] = accessList.end();
            hashMap.erase(hash);
            evictedHashes.push_back(hash);
            it = accessList.erase(it); // the node behind the removed one; the loop steps to the front
            if (replacementReferenced[index] && replacements[index] != nullptr) {
                // The replacement image is not deleted with the slot. It loses one reference and,
                // if that was the last, stays in the pool as unused until trimPool() needs the
                // room or a texture asks for it again.
                replacementMap.releaseReference(replacements[index]);
            }
            replacements[index] = nullptr;
            replacementShiftHalf[index] = false;
            replacementReferenced[index] = false;
        } else if (lastUse == now) {
            break;
        }
    }
    return !evictedHashes.empty();
}

// Replacement pool -------------------------------------------------------------------------------

std::uint64_t ReplacementMap::loadedKey(std::uint32_t fileSystemIndex, const std::string& relativePath) {
    // The layer index is hashed ahead of the path, so the same relative path in two layers gives
    // two different inputs. Writing its bytes out from low to high makes the key independent of
    // the machine's byte order.
    const std::uint8_t layer[4] = {static_cast<std::uint8_t>(fileSystemIndex), static_cast<std::uint8_t>(fileSystemIndex >> 8),
                                   static_cast<std::uint8_t>(fileSystemIndex >> 16),
                                   static_cast<std::uint8_t>(fileSystemIndex >> 24)};
    XXH3_state_t state;
    XXH3_64bits_reset(&state);
    XXH3_64bits_update(&state, layer, sizeof layer);
    XXH3_64bits_update(&state, relativePath.data(), relativePath.size());
    return XXH3_64bits_digest(&state);
}

// Takes ownership of the image and returns the one that is now valid for the path, which need not
// be the one passed in. Callers compare the two pointers to see whether theirs was kept. Whatever
// is displaced goes to released, so the caller decides when it is destroyed.
Texture* ReplacementMap::addLoadedTexture(std::unique_ptr<Texture> texture, std::uint32_t fileSystemIndex,
                                          const std::string& relativePath, bool pooled,
                                          std::vector<std::unique_ptr<Texture>>& released) {
    const std::uint64_t key = loadedKey(fileSystemIndex, relativePath);
    LoadedReplacement& entry = loadedTextures[key];
    if (entry.texture != nullptr) {
        if (!entry.pooled || entry.references != 0) {
            // An index may use the present texture: it stays, the new one goes.
            released.push_back(std::move(texture));
            return entry.texture.get();
        }
        // An unreferenced pool texture leaves the pool, its counts and the map.
        unusedPoolTextures.erase(entry.lruPosition);
        loadedTextureNodes.erase(entry.texture.get());
        cachedPoolBytes -= entry.texture->memorySize;
        released.push_back(std::move(entry.texture));
    }
    entry.fileSystemIndex = fileSystemIndex;
    entry.relativePath = relativePath;
    entry.texture = std::move(texture);
    entry.references = 0;
    entry.pooled = pooled;
    Texture* t = entry.texture.get();
    cachedPoolBytes += t->memorySize;
    // A pooled image enters as unused, at the recently used end of the list. A preloaded one gets
    // no node in loadedTextureNodes, which is why addReference() and releaseReference() pass over
    // it, and no place on the unused list, so trimPool() cannot pick it.
    if (pooled) {
        unusedPoolTextures.push_front(t);
        entry.lruPosition = unusedPoolTextures.begin();
        loadedTextureNodes[t] = key;
    } else {
        usedPoolBytes += t->memorySize; // preloaded images count as used while loaded
    }
    return t;
}

Texture* ReplacementMap::findLoadedTexture(std::uint32_t fileSystemIndex, const std::string& relativePath) const {
    auto it = loadedTextures.find(loadedKey(fileSystemIndex, relativePath));
    return it == loadedTextures.end() ? nullptr : it->second.texture.get();
}

void ReplacementMap::addReference(const Texture* texture) {
    auto node = loadedTextureNodes.find(texture);
    if (node == loadedTextureNodes.end()) {
        return;
    }
    LoadedReplacement& entry = loadedTextures.at(node->second);
    // The first reference takes the image off the unused list, out of reach of trimPool(), and
    // counts its memory as used. Further references just raise the count, so an image shared by
    // three slots is counted once.
    if (entry.references == 0) {
        unusedPoolTextures.erase(entry.lruPosition);
        usedPoolBytes += texture->memorySize;
    }
    entry.references++;
}

void ReplacementMap::releaseReference(const Texture* texture) {
    auto node = loadedTextureNodes.find(texture);
    if (node == loadedTextureNodes.end()) {
        return;
    }
    LoadedReplacement& entry = loadedTextures.at(node->second);
    if (entry.references == 0) {
        return;
    }
    entry.references--;
    // The last release puts the image at the front of the unused list. Trimming takes from the
    // back, so the image released longest ago goes first. The bytes stay in cachedPoolBytes
    // because the image is still loaded.
    if (entry.references == 0) {
        unusedPoolTextures.push_front(entry.texture.get());
        entry.lruPosition = unusedPoolTextures.begin();
        usedPoolBytes -= texture->memorySize;
    }
}

void ReplacementMap::trimPool(std::vector<std::unique_ptr<Texture>>& released) {
    // Stops as soon as the total fits or nothing unused is left, so the pool can stay above its
    // limit while the images are in use. With a limit of 100, a total of 130 and two unused images
    // of 20, both go: 130, 110, 90.
    while (cachedPoolBytes > poolLimit && !unusedPoolTextures.empty()) {
        Texture* texture = unusedPoolTextures.back();
        unusedPoolTextures.pop_back();
        auto node = loadedTextureNodes.find(texture);
        auto entry = loadedTextures.find(node->second);
        if (entry->second.fileSystemIndex < streamedPaths.size()) {
            // Forgetting the path lets a later Stream record queue the file again. If it stayed in
            // the set, the insert in resolveReplacement() would fail and the image would not be
            // reloaded.
            streamedPaths[entry->second.fileSystemIndex].erase(entry->second.relativePath);
        }
        cachedPoolBytes -= texture->memorySize;
        released.push_back(std::move(entry->second.texture));
        loadedTextures.erase(entry);
        loadedTextureNodes.erase(node);
    }
}

// Empties the loaded state but leaves the file systems, resolved paths and streamed paths to
// clearLayers(). The images are handed to the caller instead of being destroyed here, and the byte
// counts return to zero with them.
void ReplacementMap::clear(std::vector<std::unique_ptr<Texture>>& released) {
    for (auto& [key, entry] : loadedTextures) {
        released.push_back(std::move(entry.texture));
    }
    for (auto& [path, lowMip] : lowMipTextures) {
        released.push_back(std::move(lowMip.texture));
    }
    loadedTextures.clear();
    loadedTextureNodes.clear();
    unusedPoolTextures.clear();
    lowMipTextures.clear();
    packEntries.clear();
    hashVersions.clear();
    streamWaiters.clear();
    singleDirectory = false;
    usedPoolBytes = 0;
    cachedPoolBytes = 0;
}

void ReplacementMap::clearLayers() {
    fileSystems.clear();
    resolvedPathMaps.clear();
    layerHashVersions.clear();
    streamedPaths.clear();
    streamWaiters.clear();
}

bool ReplacementMap::saveDatabase(std::ostream& stream) const {
    try {
        nlohmann::json j = database;
        stream << j.dump(4) << "\n";
        // Flushing before the state is tested brings out write errors that would otherwise stay
        // hidden in the stream's buffer. A JSON error, such as a string that is not valid UTF-8,
        // is logged and reported as false.
        stream.flush();
    } catch (const nlohmann::json::exception& e) {
        log::printf(log::Category::Renderer, log::Level::Error, "JSON writing error: %s\n", e.what());
        return false;
    }
    return !stream.bad();
}

// Keeps the entries that name a path themselves and those whose hash has a nonempty resolved path
// in layer 0. Other layers are not consulted, and without any layer only the entries with their
// own path remain. The order of the kept entries does not change.
void ReplacementMap::removeUnusedEntries() {
    std::vector<ReplacementTexture> kept;
    for (ReplacementTexture& t : database.textures) {
        bool used = !t.path.empty();
        if (!used && !resolvedPathMaps.empty()) {
            auto it = resolvedPathMaps[0].find(ReplacementDatabase::stringToHash(t.hashes.vosk));
            used = it != resolvedPathMaps[0].end() && !it->second.relativePath.empty();
        }
        if (used) {
            kept.push_back(std::move(t));
        }
    }
    database.textures = std::move(kept);
    // Dropping entries shifts the positions of those behind them, so the lookup maps are built
    // again from the new list.
    database.buildHashMaps();
}

} // namespace Vosk
