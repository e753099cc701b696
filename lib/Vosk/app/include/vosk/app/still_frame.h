// The present thread's kept picture. A screen whose image is not a render target the workload
// side draws into (no image at all, or the shown framebuffer's bytes from guest memory) under a
// UI that paints what it painted before gives the same pixels frame after frame: the launcher,
// a menu, a paused picture. Once two frames in a row had the same inputs, the second is composed
// into a texture of the swap chain's size and copied into the swap-chain image; from the third on
// the kept texture is copied again instead of being drawn. The image under the UI is kept too, in
// a second texture, once two frames in a row had the same image inputs (all but the UI's
// generation): a UI that changes every frame (a progress notice, an animation) over a still image
// is composed over that texture, and over the picture composed before it only where it changed,
// instead of over the image drawn again. Beside them, the UI may keep an underlay: the kept image
// with the UI's leading draws that stay the same over frames drawn over it, from which the
// picture's changed parts are put back so that those draws are not drawn there again. What the
// picture depends on is all in the key and the
// bytes, so a copied frame has exactly the pixels a drawn one would have.
// Owned and used by the present thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "glisk/render_interface.h"
#include "vosk/core/vi.h"

namespace Vosk {

class StillFrame {
public:
    // Everything the composed picture depends on besides the guest-memory bytes: the video
    // interface's registers as the RAM path and the video-interface pass read them, the pass's
    // settings, the swap chain's size, and the UI's generation (equal generations paint the same).
    // Not the framebuffer's address: the RAM path draws its bytes into the target at that
    // address from scratch, so two framebuffers of equal bytes (a still picture the video
    // interface shows from two buffers in turn) give equal pictures.
    struct Key {
        bool visible = false;
        VI::Size fbSize;
        std::uint32_t fbPixelSize = 0;
        std::uint32_t gammaOn = 0;
        std::uint32_t filtering = 0;
        bool removeBlackBorders = false;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::uint64_t uiGeneration = 0;
        bool operator==(const Key&) const = default;
    };
    static Key keyFor(const VI& vi, std::uint32_t filtering, bool removeBlackBorders, std::uint32_t width, std::uint32_t height,
                      std::uint64_t uiGeneration);

    enum class Use {
        Draw,    // draw into the swap-chain image as any frame
        Compose, // the UI over the kept image (drawn into its texture first when not kept yet)
                 // composed into the kept texture, then copied into the swap-chain image
        Reuse,   // copy the kept texture into the swap-chain image; draw nothing
    };
    // The use of a frame with these inputs (`bytes`: the guest-memory bytes the RAM path shows,
    // empty when there are none).
    Use decide(const Key& key, const std::vector<std::uint8_t>& bytes);
    // A frame decided Compose was composed into the kept texture.
    void kept() {
        keptIsLast = true;
        pictureGeneration = last.uiGeneration;
        pictureValid = true;
    }
    // Whether the kept texture holds a UI frame over the kept image, and that frame's generation.
    bool pictureOverImage(std::uint64_t& generation) const {
        generation = pictureGeneration;
        return pictureValid && imageIsLast;
    }
    // Whether the image texture holds the image of the last frame decided; imageKept says that
    // it was drawn there.
    bool imageIsKept() const { return imageIsLast; }
    void imageKept() {
        imageIsLast = true;
        underlayValid = false;
    }
    // Whether the underlay holds the UI's leading draws over the kept image, and their name.
    bool underlayOverImage(std::uint64_t& name) const {
        name = underlayName;
        return underlayValid && imageIsLast;
    }
    // The underlay's texture and framebuffer at the kept size (made when there is none), to hold
    // the draws of that name over the kept image from now on; false when it cannot be made or
    // the image is not kept.
    bool makeUnderlay(glisk::RenderDevice* device, std::uint64_t name);
    glisk::RenderTexture* underlayTexture() const { return underlay.texture.get(); }
    glisk::RenderFramebuffer* underlayFramebuffer() const { return underlay.framebuffer.get(); }
    // The bytes of the last frame decided.
    const std::vector<std::uint8_t>& bytes() const { return lastBytes; }

    // The kept textures (the picture and the image) and their framebuffers at this size and
    // format (made again when either differs), and the use a frame decided `use` takes with them:
    // Draw when they cannot be made (the frame is drawn as any other), Compose for a reuse whose
    // textures were made again (they hold nothing yet), else `use`.
    Use prepareTexture(Use use, glisk::RenderDevice* device, std::uint32_t width, std::uint32_t height,
                       glisk::RenderFormat format);
    glisk::RenderTexture* texture() const { return picture.texture.get(); }
    glisk::RenderFramebuffer* framebuffer() const { return picture.framebuffer.get(); }
    glisk::RenderTexture* imageTexture() const { return image.texture.get(); }
    glisk::RenderFramebuffer* imageFramebuffer() const { return image.framebuffer.get(); }

    // What each swap-chain image holds of the kept picture, so that an image that showed it a few
    // changes ago is given only what changed since (Vulkan keeps an image's pixels from its last
    // present to its next acquire; the swap chain is made unclipped so that hidden parts are kept too).
    // pictureChanged: the picture's pixels changed, in these rectangles (whole: all of it).
    void pictureChanged(const glisk::RenderRect* rects, std::uint32_t count, bool whole);
    // The rectangles to copy into swap-chain image `index` for it to hold the picture (none: it
    // holds it already; null: the whole picture, for an image that holds nothing known of it or
    // is too many changes behind), and that image then holds it.
    const std::vector<glisk::RenderRect>* copyInto(std::uint32_t index);
    // Swap-chain image `index` was drawn into otherwise, or all were made again.
    void imageOverwritten(std::uint32_t index) {
        if (index < shown.size()) {
            shown[index] = 0;
        }
    }
    void imagesMadeAgain() { shown.clear(); }

    // Frames composed into the kept texture and frames copied from it (written by the present
    // thread, read by others).
    std::atomic<std::uint64_t> framesKept{0};
    std::atomic<std::uint64_t> framesReused{0};

private:
    Key last;
    std::vector<std::uint8_t> lastBytes;
    bool haveLast = false;
    bool keptIsLast = false;   // the kept picture is that of `last`
    bool imageIsLast = false;  // the kept image is that of `last` and its bytes
    bool pictureValid = false; // the kept picture is the UI of pictureGeneration over the kept image
    std::uint64_t pictureGeneration = 0;
    bool underlayValid = false; // the underlay holds the UI's draws of underlayName over the kept image
    std::uint64_t underlayName = 0;
    struct Kept {
        std::unique_ptr<glisk::RenderTexture> texture;
        std::unique_ptr<glisk::RenderFramebuffer> framebuffer;
        bool make(glisk::RenderDevice* device, std::uint32_t width, std::uint32_t height, glisk::RenderFormat format);
        void drop() {
            framebuffer.reset();
            texture.reset();
        }
    };
    Kept picture, image, underlay;
    std::uint32_t keptWidth = 0;
    std::uint32_t keptHeight = 0;
    glisk::RenderFormat keptFormat = glisk::RenderFormat::UNKNOWN;
    // The picture's changes, counted from 1, and the rectangles of the last few (an entry with
    // none after a change of the whole picture); per swap-chain image, the change it holds (0: none).
    static constexpr std::size_t kChangesKept = 4;
    std::uint64_t changes = 0;
    struct Change {
        bool whole = true;
        std::vector<glisk::RenderRect> rects;
    };
    Change recent[kChangesKept];
    std::vector<std::uint64_t> shown;
    std::vector<glisk::RenderRect> toCopy;
};

} // namespace Vosk
