// The UI's render interface: draws what the layout library paints into the renderer's frames
// through the graphics layer. Immediate geometry with one texture, a scissor and a transform
// per draw; textures from raw pixels (font atlases, icons) and from images queued as bytes
// under a source name.
//
// Threads: the queue_image_* calls may come from any thread (they only enqueue). Everything
// else runs on the thread that presents frames, inside the frame loop, or in the init and
// shutdown hooks.
//
// GPU lifetime: the command list a frame records into is submitted by its owner after end().
// Nothing that list may still read (released textures, replaced upload buffers, the upload
// buffers of that frame, the multisampled target after a resize) is destroyed or rewritten
// until kFramesInFlight further frames have started, so the owner must keep at most that many
// frames in flight.
#pragma once

#include "rml/RenderInterface.h"

#include <glisk/render_interface.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zephroui {

struct ImageFromBytes {
    uint32_t kind = 0; // 0: an encoded file (PNG or DDS); 1: raw RGBA32 pixels
    uint32_t width = 0;
    uint32_t height = 0;
    std::string source;
    std::vector<uint8_t> bytes;
};

class RmlRenderInterface_Vosk_impl;

class RmlRenderInterface_Vosk {
public:
    static constexpr uint32_t kFramesInFlight = 3;

    RmlRenderInterface_Vosk();
    ~RmlRenderInterface_Vosk();
    RmlRenderInterface_Vosk(const RmlRenderInterface_Vosk&) = delete;
    RmlRenderInterface_Vosk& operator=(const RmlRenderInterface_Vosk&) = delete;

    void init(glisk::RenderInterface* graphics, glisk::RenderDevice* device);
    // Null while there is no implementation.
    Rml::RenderInterface* get_rml_interface();
    // One frame: start, the layout library's draws, end, which records them on the list (the
    // list of start is not used before end).
    void start(glisk::RenderCommandList* list, uint32_t width, uint32_t height);
    void end(glisk::RenderCommandList* list, glisk::RenderFramebuffer* framebuffer);
    // The same frame in steps, so that a frame that draws what the one before drew need not be
    // recorded: begin_frame, the layout library's draws, finish_frame, which returns the
    // frame's generation (it grows by one whenever a frame's draws, target size included,
    // differ from those of the frame finished before, so two frames of one generation draw the
    // same pixels), then, when the frame is wanted, record with the list and framebuffer to
    // draw it into. record draws the last finished frame; textures first drawn in frames that
    // were not recorded are moved to the shader-read layout by the next record.
    void begin_frame(uint32_t width, uint32_t height);
    uint64_t finish_frame();
    void record(glisk::RenderCommandList* list, glisk::RenderFramebuffer* framebuffer);
    // In place of record, into a framebuffer that holds the frame of `held_generation` as record
    // drew it over the same image: calls restore once, with `context` and the rectangles (up to
    // eight, not overlapping) in which the two frames can differ, which the caller sets back to
    // that image, and records the last finished frame within them and the draws it adds after the
    // held one's last whole over them (a frame that only adds draws: no rectangle, the added draws
    // alone); `added` is the box those added draws can change (empty when there are none), so that
    // the rectangles and it hold every pixel in which the two frames can differ. True with nothing
    // called or recorded when the frames draw the same pixels. False
    // (nothing called or recorded) when the frame recorded last is not of that generation, or
    // with multisampling (whose target is composed whole).
    //
    // The underlay: the caller may keep a second copy of the image with the frame's leading draws
    // that stay the same over frames (a modal's dim layer and its box) drawn over it, so that the
    // rectangles are set back from it and only the draws after those are drawn again in them.
    // `held_underlay` names the underlay the caller holds over that image (0: none). When the
    // frame's leading draws are those it holds, restore is told `from_underlay` (set the
    // rectangles back from it). Otherwise, when the frame's leading draws pay for one (a run
    // of draws each of which can change a quarter of the target or more, worth a target's pixels
    // together, and the same in the frame recorded before) and make_underlay is given, it is called first with a new name: the
    // caller copies the image into its underlay and binds the underlay's framebuffer, the leading draws are recorded there whole,
    // and then restore is called from it; make_underlay's false (it could keep none) leaves the rectangles set back from the
    // image.
    using Restore = void (*)(void* context, const glisk::RenderRect* rects, uint32_t count, glisk::RenderRect added,
                             bool from_underlay);
    using MakeUnderlay = bool (*)(void* context, uint64_t underlay);
    bool record_changes(glisk::RenderCommandList* list, glisk::RenderFramebuffer* framebuffer, uint64_t held_generation,
                        uint64_t held_underlay, Restore restore, MakeUnderlay make_underlay, void* context);
    // False (and nothing queued) when the bytes are too short for their kind: under four bytes
    // for a file, under width x height x 4 for pixels, or no interface yet.
    bool queue_image_from_bytes_file(const std::string& source, const std::vector<uint8_t>& bytes);
    bool queue_image_from_bytes_rgba32(const std::string& source, const std::vector<uint8_t>& bytes, uint32_t width,
                                       uint32_t height);
    // Drops the stored image of that source name (queued ones included), so that a later queue
    // under the name is used. True when something was dropped.
    bool forget_image(const std::string& source);
    void reset();

    RmlRenderInterface_Vosk_impl* impl() { return impl_.get(); }
    // The legacy interface itself (tests drive it directly); null without an implementation.
    Rml::RenderInterfaceCompatibility* get_legacy_interface();

private:
    std::unique_ptr<RmlRenderInterface_Vosk_impl> impl_;
};

// Counters for tests and benchmarks of the current implementation.
struct RenderInterfaceStats {
    uint64_t frames = 0;
    uint64_t draws = 0;
    uint64_t draws_hidden = 0;     // draws left out of recorded frames: a later draw paints over them opaque
    uint64_t clears = 0;           // draws of one colour over the whole target recorded as a clear to it
    uint64_t bytes_uploaded = 0;   // vertex and index bytes written by draws, all frames
    uint64_t textures_live = 0;    // entries of the texture table
    uint64_t pending_destroys = 0; // GPU objects waiting for their frame to complete
    uint32_t vertex_capacity = 0;
    uint32_t index_capacity = 0;
    uint32_t sample_count = 1;
    size_t images_stored = 0;
    uint64_t generation = 0;       // see finish_frame
    uint64_t copy_waits = 0;       // copy-queue submissions waited for (images decoded from files)
    size_t uploads_pending = 0;    // generated textures whose texels the next recorded frame copies
    uint64_t texel_bytes_kept = 0; // texels kept of the live textures (renewable ones only)
    uint64_t underlays_made = 0;   // underlays record_changes recorded (see record_changes)
    uint64_t draws_under = 0;      // draws not recorded again: the underlay the rectangles came from held them
};
RenderInterfaceStats get_render_interface_stats(RmlRenderInterface_Vosk& wrapper);

// The 8-sample choice from a device's supported sample-count mask.
uint32_t choose_ui_sample_count(uint32_t supported_mask);

} // namespace zephroui
