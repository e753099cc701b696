// Filling textures from the CPU: raw RGBA8 pixels, DDS files and PNG files.
#include "vosk/texture_cache/texture.h"

#include <cstring>

#include "vosk/gpu/gpu_object.h"
#include "vosk/texture_cache/texture_cache.h"
#include "vosk/textures/image.h"

namespace Vosk {

using namespace glisk;

namespace {

// A mapped upload buffer of `size` bytes in the slot; null when it cannot be made.
std::uint8_t* mapNewUploadBuffer(RenderDevice* device, std::uint64_t size, std::unique_ptr<RenderBuffer>& slot) {
    // The slot's previous buffer, if it held one, is released by this assignment. On success the
    // buffer comes back still mapped, so the caller has to unmap it after writing.
    slot = device->createBuffer(RenderBufferDesc::make(size, RenderHeapType::UPLOAD, 0));
    if (!isCreated(slot.get())) {
        slot.reset();
        return nullptr;
    }
    auto* mapped = static_cast<std::uint8_t*>(slot->map());
    // A failed map also empties the slot, so a null result never leaves a buffer behind.
    if (mapped == nullptr) {
        slot.reset();
    }
    return mapped;
}

// Records the copy of every mip of the layout from the staging buffer into the texture.
void recordLayoutCopies(RenderCommandList* list, RenderTexture* texture, RenderBuffer* staging, RenderFormat format,
                        const TextureUploadLayout& layout, std::uint32_t blockWidth) {
    // The texture stays in COPY_DEST afterwards; no barrier out of that layout is recorded here.
    RenderTextureBarrier toCopy(texture, RenderTextureLayout::COPY_DEST);
    list->barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
    const std::uint32_t elementSize = Vosk::RenderFormatSize(format);
    for (std::uint32_t i = 0; i < layout.mips.size(); i++) {
        const TextureUploadMip& mip = layout.mips[i];
        // The footprint wants its row width in texels, while the layout holds bytes. The pitch
        // becomes whole elements, rounded up, then texels: 256 bytes of 8-byte blocks four texels
        // wide give 32 blocks, so 128 texels.
        const std::uint32_t rowWidth = (mip.rowPitch + elementSize - 1) / elementSize * blockWidth;
        list->copyTextureRegion(
            RenderTextureCopyLocation::Subresource(texture, i),
            RenderTextureCopyLocation::PlacedFootprint(staging, format, mip.width, mip.height, 1, rowWidth, mip.offset));
    }
}

} // namespace

// Shared with the low mip loader, and held around texture creation and the filling of upload
// buffers. It is not recursive: a caller already holding it would deadlock in setRGBA8 or loadDDS.
std::mutex& stagingMutex() {
    static std::mutex mutex;
    return mutex;
}

// The pixels are copied before returning, so the caller may free them at once. The GPU copy is
// only recorded, so uploadBuffer must live until the command list has finished executing. On
// false, neither this texture nor uploadBuffer has changed.
bool Texture::setRGBA8(RenderDevice* device, RenderCommandList* commandList, const std::uint8_t* pixels, std::uint32_t w,
                       std::uint32_t h, std::uint32_t rowPitch, std::unique_ptr<RenderBuffer>& uploadBuffer) {
    if (pixels == nullptr || w == 0 || h == 0 || w > MaxTextureDimension || h > MaxTextureDimension || rowPitch < w * 4) {
        return false;
    }
    TextureUploadLayout layout = computeRGBA8UploadLayout(w, h);
    // Declared before the new texture and buffer, so an early return destroys those while the lock
    // is still held.
    std::lock_guard staging_lock(stagingMutex());
    std::unique_ptr<RenderTexture> created =
        device->createTexture(RenderTextureDesc::Texture2D(w, h, 1, RenderFormat::R8G8B8A8_UNORM));
    if (!isCreated(created.get())) {
        return false;
    }
    std::unique_ptr<RenderBuffer> staging;
    std::uint8_t* mapped = mapNewUploadBuffer(device, layout.totalSize, staging);
    if (mapped == nullptr) {
        return false;
    }
    const std::uint32_t alignedPitch = layout.mips[0].rowPitch;
    // With equal pitches one copy does it, but it reads the last row's padding too: the source
    // must hold rowPitch * h bytes.
    if (rowPitch == alignedPitch) {
        std::memcpy(mapped, pixels, static_cast<std::uint64_t>(alignedPitch) * h);
    } else {
        for (std::uint32_t y = 0; y < h; y++) {
            std::memcpy(mapped + static_cast<std::uint64_t>(y) * alignedPitch, pixels + static_cast<std::uint64_t>(y) * rowPitch,
                        static_cast<std::size_t>(w) * 4);
            // Clears the row's tail so no padding byte stays unwritten: with a pitch of 512, a row
            // of 100 texels copies 400 bytes and zeroes 112.
            std::memset(mapped + static_cast<std::uint64_t>(y) * alignedPitch + w * 4, 0, alignedPitch - w * 4);
        }
    }
    staging->unmap();
    // Nothing below returns false, so the members change only once both allocations have
    // succeeded.
    format = RenderFormat::R8G8B8A8_UNORM;
    width = w;
    height = h;
    mipmaps = 1;
    memorySize = layout.totalSize;
    texture = std::move(created);
    uploadBuffer = std::move(staging);
    recordLayoutCopies(commandList, texture.get(), uploadBuffer.get(), format, layout, 1);
    return true;
}

// Header, format and layout are checked before the lock is taken, and the target is written only
// after the last failure exit.
bool TextureCache::loadDDS(Texture& target, RenderDevice* device, RenderCommandList* commandList,
                           std::span<const std::uint8_t> bytes, std::unique_ptr<RenderBuffer>& uploadBuffer) {
    std::optional<DDSSurfaceInfo> info = readDDSHeader(bytes);
    if (!info) {
        return false;
    }
    const RenderFormat renderFormat = DXGIFormatToRenderFormat(info->dxgiFormat);
    if (renderFormat == RenderFormat::UNKNOWN) {
        return false;
    }
    std::optional<TextureUploadLayout> layout = computeDDSUploadLayout(*info, bytes.size());
    if (!layout) {
        return false;
    }
    RenderTextureDesc desc = RenderTextureDesc::Texture2D(layout->width, layout->height, info->mipCount, renderFormat);
    std::lock_guard staging_lock(stagingMutex());
    if (info->dimension == DDSDimension::Texture1D) {
        desc.dimension = RenderTextureDimension::TEXTURE_1D;
    } else if (info->dimension == DDSDimension::Texture3D) {
        desc.dimension = RenderTextureDimension::TEXTURE_3D;
    }
    std::unique_ptr<RenderTexture> created = device->createTexture(desc);
    if (!isCreated(created.get())) {
        return false;
    }
    std::unique_ptr<RenderBuffer> staging;
    std::uint8_t* mapped = mapNewUploadBuffer(device, layout->totalSize, staging);
    if (mapped == nullptr) {
        return false;
    }
    stageDDSData(bytes, *layout, mapped);
    staging->unmap();
    target.texture = std::move(created);
    target.format = renderFormat;
    target.width = layout->width;
    target.height = layout->height;
    target.mipmaps = info->mipCount;
    target.memorySize = layout->totalSize;
    uploadBuffer = std::move(staging);
    // Block-compressed formats need the header's block width here; the RGBA8 path passes 1.
    recordLayoutCopies(commandList, target.texture.get(), uploadBuffer.get(), renderFormat, *layout, info->blockWidth);
    return true;
}

// The content decides the decoder, not a file name. Takes no lock itself, so PNG decoding does not
// hold up other uploads.
std::unique_ptr<Texture> TextureCache::loadTextureFromBytes(RenderDevice* device, RenderCommandList* commandList,
                                                            std::span<const std::uint8_t> bytes,
                                                            std::unique_ptr<RenderBuffer>& uploadBuffer) {
    auto texture = std::make_unique<Texture>();
    if (looksLikeDDS(bytes)) {
        if (loadDDS(*texture, device, commandList, bytes, uploadBuffer)) {
            return texture;
        }
        // Data recognised as DDS that fails to load is not tried as PNG.
        return nullptr;
    }
    if (looksLikePNG(bytes)) {
        std::optional<DecodedImage> image = decodePNG(bytes);
        if (image && texture->setRGBA8(device, commandList, image->rgba.data(), image->width, image->height, image->width * 4,
                                       uploadBuffer)) {
            return texture;
        }
    }
    return nullptr;
}

} // namespace Vosk
