// The present thread's kept picture.
#include "vosk/app/still_frame.h"

#include <cstring>

#include "vosk/gpu/gpu_object.h"

namespace Vosk {

StillFrame::Key StillFrame::keyFor(const VI& vi, std::uint32_t filtering, bool removeBlackBorders, std::uint32_t width,
                                   std::uint32_t height, std::uint64_t uiGeneration) {
    Key key;
    key.visible = vi.visible();
    if (key.visible) {
        key.fbSize = vi.fbSize();
        key.fbPixelSize = vi.fbPixelSize();
        key.gammaOn = vi.gamma() != 1.0f ? 1 : 0;
        key.filtering = filtering;
        key.removeBlackBorders = removeBlackBorders;
    }
    key.width = width;
    key.height = height;
    key.uiGeneration = uiGeneration;
    return key;
}

StillFrame::Use StillFrame::decide(const Key& key, const std::vector<std::uint8_t>& bytes) {
    const bool same = haveLast && key == last && bytes.size() == lastBytes.size() &&
                      (bytes.empty() || std::memcmp(bytes.data(), lastBytes.data(), bytes.size()) == 0);
    if (!same) {
        last = key;
        if (&bytes != &lastBytes) {
            lastBytes.assign(bytes.begin(), bytes.end());
        }
        haveLast = true;
        keptIsLast = false;
        return Use::Draw;
    }
    return keptIsLast ? Use::Reuse : Use::DrawAndKeep;
}

bool StillFrame::prepareTexture(glisk::RenderDevice* device, std::uint32_t width, std::uint32_t height,
                                glisk::RenderFormat format) {
    if (keptTexture && keptFramebuffer && keptWidth == width && keptHeight == height && keptFormat == format) {
        return true;
    }
    // Only the present thread draws into it, after waiting for its earlier frames.
    keptFramebuffer.reset();
    keptTexture.reset();
    keptIsLast = false;
    glisk::RenderTextureDesc desc =
        glisk::RenderTextureDesc::Texture2D(width, height, 1, format, glisk::RenderTextureFlag::RENDER_TARGET);
    desc.committed = true;
    keptTexture = device->createTexture(desc);
    if (!isCreated(keptTexture.get())) {
        keptTexture.reset();
        return false;
    }
    const glisk::RenderTexture* attachments[] = {keptTexture.get()};
    glisk::RenderFramebufferDesc fb;
    fb.colorAttachments = attachments;
    fb.colorAttachmentsCount = 1;
    keptFramebuffer = device->createFramebuffer(fb);
    if (!isCreated(keptFramebuffer.get())) {
        keptFramebuffer.reset();
        keptTexture.reset();
        return false;
    }
    keptWidth = width;
    keptHeight = height;
    keptFormat = format;
    return true;
}

} // namespace Vosk
