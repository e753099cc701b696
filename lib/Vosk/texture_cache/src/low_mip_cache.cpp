// Reading "vosk-low-mip-cache.bin": every record is read and checked against the file and the
// device first; only a file whose records all pass makes textures, an upload buffer and copies.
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

// One copy from the file's bytes into one mip, as the device will read it.
struct MipCopy {
    std::uint32_t width, height, rowWidth;
    std::uint64_t offset;
};

// One record that passed every check; nothing of it exists on the GPU yet.
struct CheckedRecord {
    std::string name;
    RenderFormat format = RenderFormat::UNKNOWN;
    std::uint32_t width = 0, height = 0;
    std::vector<MipCopy> mips;
    std::uint64_t memorySize = 0;
};

// The mip levels of a full chain for a texture of that size.
std::uint32_t fullMipChain(std::uint32_t width, std::uint32_t height) {
    std::uint32_t levels = 1;
    for (std::uint32_t side = std::max(width, height); side > 1; side >>= 1) {
        levels++;
    }
    return levels;
}

std::string sizeText(std::uint32_t width, std::uint32_t height) { return std::to_string(width) + " x " + std::to_string(height); }

// The texture a record asks for: one the device makes and that a copy fills as colour. Empty
// when it passes, else the reason.
std::string checkTexture(const RenderDevice& device, const CheckedRecord& record, std::uint32_t dxgiFormat,
                         std::uint32_t mipCount) {
    if (record.format == RenderFormat::UNKNOWN) {
        return "DXGI format " + std::to_string(dxgiFormat) + " has no texture format";
    }
    if (RenderFormatIsDepth(record.format)) {
        return "DXGI format " + std::to_string(dxgiFormat) + " is a depth format, which a copy cannot fill as colour";
    }
    if (record.width == 0 || record.height == 0) {
        return "a texture of " + sizeText(record.width, record.height) + " texels";
    }
    const RenderTextureFormatLimits limits = device.getTextureFormatLimits(record.format);
    if (limits.maxMipLevels == 0) {
        return "DXGI format " + std::to_string(dxgiFormat) + " is not supported by the device";
    }
    const std::uint64_t deviceSide = device.getCapabilities().maxTextureSize;
    const std::uint64_t maxWidth = std::min<std::uint64_t>({limits.maxWidth, deviceSide, MaxTextureDimension});
    const std::uint64_t maxHeight = std::min<std::uint64_t>({limits.maxHeight, deviceSide, MaxTextureDimension});
    if (record.width > maxWidth || record.height > maxHeight) {
        return "a texture of " + sizeText(record.width, record.height) + " texels (at most " +
               sizeText(std::uint32_t(maxWidth), std::uint32_t(maxHeight)) + ")";
    }
    const std::uint32_t maxMips = std::min(fullMipChain(record.width, record.height), limits.maxMipLevels);
    if (mipCount > maxMips) {
        return std::to_string(mipCount) + " mips for a " + sizeText(record.width, record.height) + " texture (at most " +
               std::to_string(maxMips) + ")";
    }
    return {};
}

// One mip's bytes in the file: where the copy reads them, the rows it reads and the offset the
// copy may start at. Empty when it passes, else the reason.
std::string checkMip(const CheckedRecord& record, std::uint32_t dxgiFormat, std::uint32_t level, std::uint32_t mipSize,
                     std::uint32_t pitch, std::uint64_t offset, std::uint64_t fileSize, MipCopy& copy) {
    const std::string mip = "mip " + std::to_string(level) + ": ";
    if (offset > fileSize || mipSize > fileSize - offset) {
        return mip + "its " + std::to_string(mipSize) + " bytes run past the end of the file";
    }
    const std::uint32_t elementSize = glisk::RenderFormatSize(record.format);
    const auto [blockWidth, blockHeight] = DXGIFormatBlockSize(dxgiFormat);
    // The device reads rows of whole elements: a pitch between two of them would be rounded up.
    if (pitch % elementSize != 0) {
        return mip + "a row pitch of " + std::to_string(pitch) + " bytes is not a whole number of " +
               std::to_string(elementSize) + "-byte elements";
    }
    // A copy starts at a whole element (texel, or block for the block-compressed formats).
    if (offset % elementSize != 0) {
        return mip + "its data at offset " + std::to_string(offset) + " is not aligned to its " + std::to_string(elementSize) +
               "-byte elements";
    }
    copy.width = std::max(1u, record.width >> level);
    copy.height = std::max(1u, record.height >> level);
    const std::uint64_t rows = (copy.height + blockHeight - 1) / blockHeight;
    const std::uint64_t rowBytes = (copy.width + blockWidth - 1) / blockWidth * std::uint64_t(elementSize);
    // The copy reads rows x pitch bytes: it must stay in the mip.
    if (pitch < rowBytes || rows * pitch > mipSize) {
        return mip + "a row pitch of " + std::to_string(pitch) + " bytes for " + std::to_string(rows) + " rows of " +
               std::to_string(rowBytes) + " bytes does not fit its " + std::to_string(mipSize) + " bytes";
    }
    copy.rowWidth = pitch / elementSize * blockWidth;
    copy.offset = offset;
    return {};
}

// Reads and checks the record at `offset`; fills `record` and moves `offset` past it. Empty when
// it passes, else the reason.
std::string readRecord(const RenderDevice& device, std::span<const std::uint8_t> file, std::uint64_t& offset,
                       CheckedRecord& record) {
    const std::uint64_t size = file.size();
    if (size - offset < 28) {
        return "the record header runs past the end of the file";
    }
    if (std::memcmp(file.data() + offset, "LOMC", 4) != 0) {
        return "no \"LOMC\" magic";
    }
    if (read32(file, offset + 4) > 3) {
        return "version " + std::to_string(read32(file, offset + 4)) + " (at most 3)";
    }
    record.width = read32(file, offset + 8);
    record.height = read32(file, offset + 12);
    const std::uint32_t dxgiFormat = read32(file, offset + 16);
    const std::uint32_t mipCount = read32(file, offset + 20);
    const std::uint32_t nameLength = read32(file, offset + 24);
    if (mipCount == 0 || mipCount > LowMipCache::MaxMips) {
        return std::to_string(mipCount) + " mips (1 to " + std::to_string(LowMipCache::MaxMips) + ")";
    }
    if (nameLength > LowMipCache::MaxNameBytes) {
        return "a name of " + std::to_string(nameLength) + " bytes";
    }
    const std::uint64_t tables = offset + 28;
    const std::uint64_t nameStart = tables + 8ull * mipCount;
    if (nameStart + nameLength > size) {
        return "the name runs past the end of the file";
    }
    record.name.assign(reinterpret_cast<const char*>(file.data() + nameStart), nameLength);
    std::replace(record.name.begin(), record.name.end(), '\\', '/');
    record.format = DXGIFormatToRenderFormat(dxgiFormat);
    if (std::string reason = checkTexture(device, record, dxgiFormat, mipCount); !reason.empty()) {
        return reason;
    }
    std::uint64_t cursor = nameStart + nameLength;
    for (std::uint32_t i = 0; i < mipCount; i++) {
        cursor = (cursor + UploadMipAlignment - 1) / UploadMipAlignment * UploadMipAlignment;
        const std::uint32_t mipSize = read32(file, tables + 4ull * i);
        const std::uint32_t pitch = read32(file, tables + 4ull * (mipCount + i));
        MipCopy copy{};
        if (std::string reason = checkMip(record, dxgiFormat, i, mipSize, pitch, cursor, size, copy); !reason.empty()) {
            return reason;
        }
        record.mips.push_back(copy);
        record.memorySize += mipSize;
        cursor += mipSize;
    }
    offset = cursor;
    return {};
}

} // namespace

LowMipLoadResult LowMipCache::load(RenderDevice* device, RenderCommandList* commandList, std::span<const std::uint8_t> file,
                                   std::unique_ptr<RenderBuffer>& uploadBuffer, LowMipTextureMap& textures,
                                   std::uint64_t& bytes) {
    // Every record first: a broken one anywhere keeps the whole file off the GPU.
    std::vector<CheckedRecord> records;
    for (std::uint64_t offset = 0; offset < file.size();) {
        CheckedRecord record;
        if (std::string reason = readRecord(*device, file, offset, record); !reason.empty()) {
            std::string where = "record " + std::to_string(records.size() + 1);
            if (!record.name.empty()) {
                where += " (\"" + record.name + "\")";
            }
            return {false, where + ": " + reason};
        }
        records.push_back(std::move(record));
    }

    // A name twice in one file keeps the later record; a name already in the map (a later layer,
    // read first) keeps that layer's texture.
    std::unordered_map<std::string, std::size_t> last;
    for (std::size_t i = 0; i < records.size(); i++) {
        last[records[i].name] = i;
    }
    std::vector<std::pair<const CheckedRecord*, std::unique_ptr<Texture>>> kept;
    for (std::size_t i = 0; i < records.size(); i++) {
        const CheckedRecord& record = records[i];
        if (last[record.name] != i || textures.contains(record.name)) {
            continue;
        }
        auto texture = std::make_unique<Texture>();
        {
            std::lock_guard lock(stagingMutex());
            texture->texture = device->createTexture(
                RenderTextureDesc::Texture2D(record.width, record.height, std::uint32_t(record.mips.size()), record.format));
        }
        if (!isCreated(texture->texture.get())) {
            continue;
        }
        texture->format = record.format;
        texture->width = record.width;
        texture->height = record.height;
        texture->mipmaps = std::uint32_t(record.mips.size());
        texture->memorySize = record.memorySize;
        kept.emplace_back(&record, std::move(texture));
    }

    std::unique_lock staging_lock(stagingMutex());
    std::unique_ptr<RenderBuffer> staging =
        device->createBuffer(RenderBufferDesc::make(std::max<std::uint64_t>(file.size(), 1), RenderHeapType::UPLOAD, 0));
    void* mapped = isCreated(staging.get()) ? staging->map() : nullptr;
    if (mapped == nullptr) {
        return {false, "no upload buffer of " + std::to_string(file.size()) + " bytes"};
    }
    std::memcpy(mapped, file.data(), file.size());
    staging->unmap();
    staging_lock.unlock();
    uploadBuffer = std::move(staging);

    std::vector<RenderTextureBarrier> barriers;
    for (auto& [record, texture] : kept) {
        barriers.emplace_back(texture->texture.get(), RenderTextureLayout::COPY_DEST);
    }
    if (!barriers.empty()) {
        commandList->barriers(RenderBarrierStage::COPY, nullptr, 0, barriers.data(), static_cast<std::uint32_t>(barriers.size()));
    }
    for (auto& [record, texture] : kept) {
        for (std::uint32_t mip = 0; mip < record->mips.size(); mip++) {
            const MipCopy& c = record->mips[mip];
            commandList->copyTextureRegion(RenderTextureCopyLocation::Subresource(texture->texture.get(), mip),
                                           RenderTextureCopyLocation::PlacedFootprint(uploadBuffer.get(), record->format, c.width,
                                                                                      c.height, 1, c.rowWidth, c.offset));
        }
        bytes += texture->memorySize;
        textures[record->name] = {std::move(texture), false};
    }
    return {true, {}};
}

} // namespace Vosk
