// The present thread's kept picture.
#include "vosk/app/still_frame.h"

#include <cstring>

#include "vosk/gpu/gpu_object.h"

namespace Vosk {

// When nothing is visible the image fields keep their defaults, so changes to them do not force a
// redraw. Gamma counts only as on or off.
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

// Draw means the image itself changed, Compose that only the kept picture is out of date, Reuse
// that it still fits. The UI generation is cleared in both copies before they are compared, so a
// step from 4 to 5 over identical bytes gives Compose, not Draw.
StillFrame::Use StillFrame::decide(const Key& key, const std::vector<std::uint8_t>& bytes) {
    Key image = key, lastImage = last;
    image.uiGeneration = lastImage.uiGeneration = 0;
    const bool sameImage = haveLast && image == lastImage && bytes.size() == lastBytes.size() &&
                           (bytes.empty() || std::memcmp(bytes.data(), lastBytes.data(), bytes.size()) == 0);
    if (!sameImage) {
        last = key;
        // The caller may pass lastBytes itself, and a vector must not be assigned from its own
        // range.
        if (&bytes != &lastBytes) {
            lastBytes.assign(bytes.begin(), bytes.end());
        }
        haveLast = true;
        keptIsLast = false;
        imageIsLast = false;
        pictureValid = false;
        underlayValid = false;
        return Use::Draw;
    }
    if (key.uiGeneration != last.uiGeneration) {
        last.uiGeneration = key.uiGeneration;
        keptIsLast = false;
    }
    return keptIsLast ? Use::Reuse : Use::Compose;
}

// Leaves either both objects or neither. The old pair is dropped first, so a failure does not
// bring it back.
bool StillFrame::Kept::make(glisk::RenderDevice* device, std::uint32_t width, std::uint32_t height, glisk::RenderFormat format) {
    drop();
    glisk::RenderTextureDesc desc =
        glisk::RenderTextureDesc::Texture2D(width, height, 1, format, glisk::RenderTextureFlag::RENDER_TARGET);
    desc.committed = true;
    texture = device->createTexture(desc);
    if (!isCreated(texture.get())) {
        texture.reset();
        return false;
    }
    const glisk::RenderTexture* attachments[] = {texture.get()};
    glisk::RenderFramebufferDesc fb;
    fb.colorAttachments = attachments;
    fb.colorAttachmentsCount = 1;
    framebuffer = device->createFramebuffer(fb);
    if (!isCreated(framebuffer.get())) {
        drop();
        return false;
    }
    return true;
}

// Keeps the textures while size and format match, and otherwise builds new ones and clears every
// validity flag. New textures hold no picture, so Reuse is lowered to Compose; if creation fails,
// the answer is Draw.
StillFrame::Use StillFrame::prepareTexture(Use use, glisk::RenderDevice* device, std::uint32_t width, std::uint32_t height,
                                           glisk::RenderFormat format) {
    if (picture.framebuffer && image.framebuffer && keptWidth == width && keptHeight == height && keptFormat == format) {
        return use;
    }
    // Only the present thread draws into them, after waiting for its earlier frames.
    keptIsLast = false;
    imageIsLast = false;
    pictureValid = false;
    underlayValid = false;
    underlay.drop();
    // Stays 0 when creation fails, which makes makeUnderlay refuse.
    keptWidth = keptHeight = 0;
    if (!picture.make(device, width, height, format) || !image.make(device, width, height, format)) {
        picture.drop();
        image.drop();
        return Use::Draw;
    }
    keptWidth = width;
    keptHeight = height;
    keptFormat = format;
    return use == Use::Reuse ? Use::Compose : use;
}

// Created at first need and kept for later calls. It requires that the kept image is the last one;
// on failure the underlay stays invalid.
bool StillFrame::makeUnderlay(glisk::RenderDevice* device, std::uint64_t name) {
    underlayValid = false;
    if (!imageIsLast || keptWidth == 0 || (!underlay.framebuffer && !underlay.make(device, keptWidth, keptHeight, keptFormat))) {
        return false;
    }
    underlayName = name;
    underlayValid = true;
    return true;
}

// Numbers each change and stores it in a ring, overwriting the one kChangesKept changes older. A
// whole change needs no rectangles.
void StillFrame::pictureChanged(const glisk::RenderRect* rects, std::uint32_t count, bool whole) {
    changes++;
    Change& change = recent[changes % kChangesKept];
    change.whole = whole;
    change.rects.clear();
    if (!whole) {
        change.rects.assign(rects, rects + count);
    }
}

// Lists what the target at index lacks: null asks for a full copy, an empty list for none. A
// target holding change 5 when the count is 7 gets the rectangles of 6 and 7. The target is marked
// current at once, so the caller must carry out the copy. The list is valid until the next call.
const std::vector<glisk::RenderRect>* StillFrame::copyInto(std::uint32_t index) {
    toCopy.clear();
    if (index >= shown.size()) {
        shown.resize(std::size_t(index) + 1, 0);
    }
    const std::uint64_t held = shown[index];
    shown[index] = changes;
    // 0 marks a target not yet filled. Beyond kChangesKept missed changes the ring has overwritten
    // some of them.
    if (held == 0 || held > changes || changes - held > kChangesKept) {
        return nullptr;
    }
    for (std::uint64_t c = held + 1; c <= changes; c++) {
        const Change& change = recent[c % kChangesKept];
        if (change.whole) {
            return nullptr;
        }
        toCopy.insert(toCopy.end(), change.rects.begin(), change.rects.end());
    }
    return &toCopy;
}

} // namespace Vosk
