// Reading "vosk-low-mip-cache.bin".
#include "vosk/texture_cache/low_mip_cache.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vosk/gpu/gpu_object.h"
#include "vosk/textures/image.h"

namespace Vosk {

using namespace glisk;

namespace {

std::uint32_t read32(std::span<const std::uint8_t> file, std::uint64_t offset) {
    std::uint32_t v;
    std::memcpy(&v, file.data() + offset, 4);
    return v;
}

struct PendingCopy {
    RenderTexture* texture;
    std::uint32_t mip;
    RenderFormat format;
    std::uint32_t width, height, rowWidth;
    std::uint64_t offset;
};

bool isBlockCompressed(RenderFormat format) { return format >= RenderFormat::BC1_TYPELESS; }

} // namespace

bool LowMipCache::load(RenderDevice* device, RenderCommandList* commandList, std::span<const std::uint8_t> file,
                       std::unique_ptr<RenderBuffer>& uploadBuffer, LowMipTextureMap& textures, std::uint64_t& bytes) {
    const std::uint64_t size = file.size();
    std::vector<std::pair<std::string, std::unique_ptr<Texture>>> kept;
    std::vector<PendingCopy> copies;
    std::uint64_t offset = 0;
    while (offset < size) {
        // The fixed part of the record, its tables and its name must lie inside the file.
        if (size - offset < 28 || std::memcmp(file.data() + offset, "LOMC", 4) != 0 || read32(file, offset + 4) > 3) {
            return false;
        }
        const std::uint32_t width = read32(file, offset + 8);
        const std::uint32_t height = read32(file, offset + 12);
        const std::uint32_t dxgiFormat = read32(file, offset + 16);
        const std::uint32_t mipCount = read32(file, offset + 20);
        const std::uint32_t nameLength = read32(file, offset + 24);
        if (mipCount == 0 || mipCount > MaxMips || nameLength > MaxNameBytes || width == 0 || height == 0 ||
            width > MaxTextureDimension || height > MaxTextureDimension) {
            return false;
        }
        const std::uint64_t tables = offset + 28;
        const std::uint64_t nameStart = tables + 8ull * mipCount;
        if (nameStart + nameLength > size) {
            return false;
        }
        std::string name(reinterpret_cast<const char*>(file.data() + nameStart), nameLength);
        std::replace(name.begin(), name.end(), '\\', '/');
        const RenderFormat format = DXGIFormatToRenderFormat(dxgiFormat);
        const std::uint32_t elementSize = Vosk::RenderFormatSize(format);
        const auto [blockWidth, blockHeight] = DXGIFormatBlockSize(dxgiFormat);
        if (format == RenderFormat::UNKNOWN) {
            return false;
        }
        const bool skip = textures.contains(name);
        auto texture = std::make_unique<Texture>();
        std::vector<PendingCopy> recordCopies;
        std::uint64_t cursor = nameStart + nameLength;
        for (std::uint32_t i = 0; i < mipCount; i++) {
            const std::uint32_t mipSize = read32(file, tables + 4ull * i);
            const std::uint32_t pitch = read32(file, tables + 4ull * (mipCount + i));
            cursor = (cursor + UploadMipAlignment - 1) / UploadMipAlignment * UploadMipAlignment;
            if (cursor > size || mipSize > size - cursor) {
                return false;
            }
            const std::uint32_t mipWidth = std::max(1u, width >> i), mipHeight = std::max(1u, height >> i);
            const std::uint64_t rows = (mipHeight + blockHeight - 1) / blockHeight;
            const std::uint64_t rowBytes = (mipWidth + blockWidth - 1) / blockWidth * std::uint64_t(elementSize);
            // A copy footprint reads rows x pitch bytes: it must stay inside the mip.
            if (pitch < rowBytes || std::uint64_t(pitch) * rows > mipSize) {
                return false;
            }
            const std::uint32_t rowWidth = (pitch + elementSize - 1) / elementSize * (isBlockCompressed(format) ? 4 : 1);
            recordCopies.push_back({nullptr, i, format, mipWidth, mipHeight, rowWidth, cursor});
            texture->memorySize += mipSize;
            cursor += mipSize;
        }
        offset = cursor;
        if (skip) {
            continue;
        }
        {
            std::lock_guard lock(stagingMutex());
            texture->texture = device->createTexture(RenderTextureDesc::Texture2D(width, height, mipCount, format));
        }
        if (!isCreated(texture->texture.get())) {
            continue;
        }
        texture->format = format;
        texture->width = width;
        texture->height = height;
        texture->mipmaps = mipCount;
        for (PendingCopy& c : recordCopies) {
            c.texture = texture->texture.get();
            copies.push_back(c);
        }
        kept.emplace_back(std::move(name), std::move(texture));
    }

    std::unique_lock staging_lock(stagingMutex());
    std::unique_ptr<RenderBuffer> staging =
        device->createBuffer(RenderBufferDesc::make(std::max<std::uint64_t>(size, 1), RenderHeapType::UPLOAD, 0));
    void* mapped = isCreated(staging.get()) ? staging->map() : nullptr;
    if (mapped == nullptr) {
        return false;
    }
    std::memcpy(mapped, file.data(), size);
    staging->unmap();
    staging_lock.unlock();
    uploadBuffer = std::move(staging);

    // A name twice in one file keeps the later record; only textures the map keeps are copied.
    std::unordered_map<std::string, Texture*> final;
    for (auto& [name, texture] : kept) {
        final[name] = texture.get();
    }
    std::vector<RenderTextureBarrier> barriers;
    std::unordered_set<const RenderTexture*> live;
    for (auto& [name, texture] : kept) {
        if (final[name] != texture.get()) {
            texture.reset();
            continue;
        }
        barriers.emplace_back(texture->texture.get(), RenderTextureLayout::COPY_DEST);
        live.insert(texture->texture.get());
        bytes += texture->memorySize;
        textures[name] = {std::move(texture), false};
    }
    if (!barriers.empty()) {
        commandList->barriers(RenderBarrierStage::COPY, nullptr, 0, barriers.data(), static_cast<std::uint32_t>(barriers.size()));
    }
    for (const PendingCopy& c : copies) {
        if (!live.contains(c.texture)) {
            continue;
        }
        commandList->copyTextureRegion(
            RenderTextureCopyLocation::Subresource(c.texture, c.mip),
            RenderTextureCopyLocation::PlacedFootprint(uploadBuffer.get(), c.format, c.width, c.height, 1, c.rowWidth, c.offset));
    }
    return true;
}

} // namespace Vosk
