#include "zephroui/render_interface.h"

#include "ui_shaders.h"

#include <glisk/render_builders.h>
#include <glisk/render_created.h>
#include <vosk/texture_cache/texture.h>
#include <vosk/texture_cache/texture_cache.h>
#include <vosk/textures/image.h>

#include <concurrentqueue/concurrentqueue.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <span>
#include <tuple>
#include <unordered_map>

namespace zephroui {

namespace {

using namespace glisk;

constexpr uint32_t kVertexStride = 20;
constexpr uint32_t kFirstVertexCapacity = 10240;
constexpr uint32_t kFirstIndexCapacity = 4096;
constexpr uint32_t kPushConstantSize = 72;
constexpr uint32_t kFrames = RmlRenderInterface_Vosk::kFramesInFlight;

Rml::Matrix4f multiply(const Rml::Matrix4f& a, const Rml::Matrix4f& b) {
    Rml::Matrix4f r;
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col) {
            float sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += a.m[k * 4 + row] * b.m[col * 4 + k];
            r.m[col * 4 + row] = sum;
        }
    return r;
}

// Rectangles of target pixels (left and top inside, right and bottom outside).
bool is_empty(const RenderRect& r) { return r.right <= r.left || r.bottom <= r.top; }
RenderRect intersect(const RenderRect& a, const RenderRect& b) {
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}
RenderRect unite(const RenderRect& a, const RenderRect& b) {
    if (is_empty(a))
        return b;
    if (is_empty(b))
        return a;
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

} // namespace

// Changed pixels as rectangles that do not overlap (a rectangle added is united with those it
// overlaps), at most kMax of them (beyond, all are united into one). Outside the anonymous
// namespace: the implementation's members hold it.
struct ChangedArea {
    static constexpr int kMax = 8;
    RenderRect rects[kMax];
    int count = 0;
    bool empty() const { return count == 0; }
    void add(RenderRect r) {
        if (is_empty(r))
            return;
        for (int i = 0; i < count;) {
            if (!is_empty(intersect(rects[i], r))) {
                r = unite(r, rects[i]);
                rects[i] = rects[--count];
                i = 0;
            } else {
                ++i;
            }
        }
        if (count == kMax) {
            for (int i = 0; i < count; ++i)
                r = unite(r, rects[i]);
            count = 0;
        }
        rects[count++] = r;
    }
    void clip(const RenderRect& target) {
        int kept = 0;
        for (int i = 0; i < count; ++i) {
            const RenderRect r = intersect(rects[i], target);
            if (!is_empty(r))
                rects[kept++] = r;
        }
        count = kept;
    }
};

namespace {

int32_t to_pixel(float v) { return int32_t(std::clamp(v, -1.0e6f, 1.0e6f)); }

// The target pixels a draw can change: the box of its vertices where the vertex program places
// them, a pixel wider on each side, within the clip rectangle (scissor and target). Under a
// transform that is not affine in x and y, or with coordinates that are not finite, the whole
// clip rectangle.
RenderRect draw_bounds(const Rml::Vertex* vertices, int count, const Rml::Matrix4f& mvp, Rml::Vector2f translation,
                       const RenderRect& clip, int32_t width, int32_t height) {
    const float* m = mvp.m;
    if (m[3] != 0.0f || m[7] != 0.0f || m[15] != 1.0f)
        return clip;
    float x0 = std::numeric_limits<float>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
    for (int i = 0; i < count; ++i) {
        const float x = vertices[i].position.x + translation.x, y = vertices[i].position.y + translation.y;
        const float cx = m[0] * x + m[4] * y + m[12], cy = m[1] * x + m[5] * y + m[13];
        const float px = (cx + 1.0f) * float(width) * 0.5f, py = (1.0f - cy) * float(height) * 0.5f;
        x0 = std::min(x0, px);
        x1 = std::max(x1, px);
        y0 = std::min(y0, py);
        y1 = std::max(y1, py);
    }
    if (!std::isfinite(x0) || !std::isfinite(x1) || !std::isfinite(y0) || !std::isfinite(y1))
        return clip;
    const RenderRect box{to_pixel(std::floor(x0)) - 1, to_pixel(std::floor(y0)) - 1, to_pixel(std::ceil(x1)) + 1,
                         to_pixel(std::ceil(y1)) + 1};
    return intersect(box, clip);
}

// The target pixels a draw certainly paints with alpha 1, whatever lies under them: empty unless
// its every vertex has alpha 255 and `opaque` (its texture's texels all have alpha 255), the
// transform only scales and moves x and y, and its triangles tile the box of its vertices exactly
// once: all of one winding, every edge inside the box met again the other way round by an edge of
// the same two positions (no T-junction, so the rasteriser leaves no crack), and the areas adding
// up to the box's. The pixels are those whose centres lie inside the box by a sixteenth of a pixel
// or more (the vertex program's rounding and the rasteriser's snapping move edges by less), within
// the clip rectangle. Beyond kMaxCoverTriangles the draw is not looked at (text, lists).
constexpr size_t kMaxCoverTriangles = 64;

RenderRect cover_rect(const Rml::Vertex* vertices, int count, const int* indices, int index_count, bool opaque,
                      const Rml::Matrix4f& mvp, Rml::Vector2f translation, const RenderRect& clip, int32_t width,
                      int32_t height) {
    const RenderRect none{0, 0, 0, 0};
    const float* m = mvp.m;
    if (!opaque || index_count < 3 || index_count % 3 != 0 || size_t(index_count / 3) > kMaxCoverTriangles)
        return none;
    if (m[3] != 0.0f || m[7] != 0.0f || m[15] != 1.0f || m[1] != 0.0f || m[4] != 0.0f || m[0] == 0.0f || m[5] == 0.0f)
        return none;
    for (int i = 0; i < index_count; ++i)
        if (indices[i] < 0 || indices[i] >= count || vertices[indices[i]].colour.alpha != 255)
            return none;
    // Positions as the vertex program takes them: the vertex's plus the translation.
    auto at = [&](int k) {
        const Rml::Vertex& v = vertices[indices[k]];
        return Rml::Vector2f{v.position.x + translation.x, v.position.y + translation.y};
    };
    float x0 = std::numeric_limits<float>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
    for (int i = 0; i < index_count; ++i) {
        const Rml::Vector2f p = at(i);
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
    }
    if (!std::isfinite(x0) || !std::isfinite(x1) || !std::isfinite(y0) || !std::isfinite(y1) || x1 <= x0 || y1 <= y0)
        return none;
    // Edges inside the box, each from its lower position to its higher, with the way it runs.
    struct Edge {
        float ax, ay, bx, by;
        int way;
        bool operator<(const Edge& o) const { return std::tie(ax, ay, bx, by, way) < std::tie(o.ax, o.ay, o.bx, o.by, o.way); }
    };
    Edge edges[kMaxCoverTriangles * 3];
    size_t edge_count = 0;
    double area = 0;
    int winding = 0;
    for (int t = 0; t < index_count; t += 3) {
        const Rml::Vector2f p[3] = {at(t), at(t + 1), at(t + 2)};
        const double twice =
            (double(p[1].x) - p[0].x) * (double(p[2].y) - p[0].y) - (double(p[2].x) - p[0].x) * (double(p[1].y) - p[0].y);
        const int sign = twice > 0 ? 1 : twice < 0 ? -1 : 0;
        if (sign == 0 || (winding != 0 && sign != winding))
            return none;
        winding = sign;
        area += std::fabs(twice) * 0.5;
        for (int e = 0; e < 3; ++e) {
            const Rml::Vector2f a = p[e], b = p[(e + 1) % 3];
            const bool on_side =
                (a.x == x0 && b.x == x0) || (a.x == x1 && b.x == x1) || (a.y == y0 && b.y == y0) || (a.y == y1 && b.y == y1);
            if (on_side)
                continue;
            const bool forward = std::tie(a.x, a.y) < std::tie(b.x, b.y);
            edges[edge_count++] = forward ? Edge{a.x, a.y, b.x, b.y, 1} : Edge{b.x, b.y, a.x, a.y, -1};
        }
    }
    std::sort(edges, edges + edge_count);
    for (size_t i = 0; i < edge_count;) {
        size_t j = i;
        int sum = 0;
        while (j < edge_count && edges[j].ax == edges[i].ax && edges[j].ay == edges[i].ay && edges[j].bx == edges[i].bx &&
               edges[j].by == edges[i].by)
            sum += edges[j++].way;
        if (sum != 0)
            return none;
        i = j;
    }
    // The edges inside cancel and the others lie on the box's sides: every point of the box is
    // inside the same number of triangles, which the areas tell (one).
    const double box = (double(x1) - x0) * (double(y1) - y0);
    if (std::fabs(area - box) > 0.25 * box)
        return none;
    auto to_x = [&](float x) { return (double(m[0]) * x + m[12] + 1.0) * width * 0.5; };
    auto to_y = [&](float y) { return (1.0 - (double(m[5]) * y + m[13])) * height * 0.5; };
    const double px0 = std::min(to_x(x0), to_x(x1)), px1 = std::max(to_x(x0), to_x(x1));
    const double py0 = std::min(to_y(y0), to_y(y1)), py1 = std::max(to_y(y0), to_y(y1));
    constexpr double kMargin = 1.0 / 16.0;
    // Pixel p's centre is p + 0.5.
    auto first = [&](double lo) { return to_pixel(float(std::ceil(lo + kMargin - 0.5))); };
    auto end = [&](double hi) { return to_pixel(float(std::floor(hi - kMargin - 0.5))) + 1; };
    const RenderRect covered{first(px0), first(py0), end(px1), end(py1)};
    const RenderRect r = intersect(covered, clip);
    return is_empty(r) ? none : r;
}

bool contains(const RenderRect& outer, const RenderRect& inner) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right && inner.bottom <= outer.bottom;
}

} // namespace

// The texels of a texture generated as renewable (RGBA8, rows top to bottom), kept so that a draw
// sampling a texture made again from new bytes (a glyph atlas with glyphs added) can be told to
// sample the same values as before. Other textures (an SVG image drawn at its size) keep none, nor
// do textures larger than kMaxKeptTexels. Outside the
// anonymous namespace: the implementation holds them.
struct Texels {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> rgba;
};

namespace {

constexpr uint64_t kMaxKeptTexels = 2048 * 2048;

// Whether a draw's triangles (indices into 20-byte vertices whose texture coordinates are the two
// floats at byte 12) sample the same values from texture a as from texture b: both kept, of one
// size, and equal in every texel a triangle can reach. That is the box of its coordinates in
// texels, two wider on each side (the linear filter's footprint and the rounding of the
// interpolation), clamped to the texture (coordinates past an edge read the edge's texels). The
// textures have one mip level.
bool samples_alike(const Texels* a, const Texels* b, const uint8_t* vertices, uint32_t vertex_bytes, const uint8_t* indices,
                   uint32_t index_bytes) {
    if (!a || !b || a->width != b->width || a->height != b->height)
        return false;
    const int32_t w = a->width, h = a->height;
    const uint32_t count = vertex_bytes / 20;
    for (uint32_t t = 0; t + 12 <= index_bytes; t += 12) {
        float u0 = std::numeric_limits<float>::infinity(), v0 = u0, u1 = -u0, v1 = -u0;
        for (int k = 0; k < 3; ++k) {
            int32_t index;
            std::memcpy(&index, indices + t + k * 4, 4);
            if (index < 0 || uint32_t(index) >= count)
                return false;
            float uv[2];
            std::memcpy(uv, vertices + size_t(index) * 20 + 12, 8);
            u0 = std::min(u0, uv[0]);
            u1 = std::max(u1, uv[0]);
            v0 = std::min(v0, uv[1]);
            v1 = std::max(v1, uv[1]);
        }
        if (!std::isfinite(u0) || !std::isfinite(u1) || !std::isfinite(v0) || !std::isfinite(v1))
            return false;
        auto span = [](float lo, float hi, int32_t size, int32_t& first, int32_t& end) {
            first = std::clamp(int32_t(std::clamp(std::floor(lo * float(size)), -1.0e6f, 1.0e6f)) - 2, 0, size - 1);
            end = std::clamp(int32_t(std::clamp(std::ceil(hi * float(size)), -1.0e6f, 1.0e6f)) + 2, first + 1, size);
        };
        int32_t x0, x1, y0, y1;
        span(u0, u1, w, x0, x1);
        span(v0, v1, h, y0, y1);
        for (int32_t y = y0; y < y1; ++y) {
            const size_t at = (size_t(y) * size_t(w) + size_t(x0)) * 4;
            if (std::memcmp(a->rgba.data() + at, b->rgba.data() + at, size_t(x1 - x0) * 4) != 0)
                return false;
        }
    }
    return true;
}

// Generations are numbered across implementations, so that one made again never repeats a
// number an earlier one gave out.
uint64_t next_generation() {
    static std::atomic<uint64_t> counter{0};
    return counter.fetch_add(1) + 1;
}

} // namespace

uint32_t choose_ui_sample_count(uint32_t supported_mask) { return (supported_mask & RenderSampleCount::COUNT_8) ? 8u : 1u; }

class RmlRenderInterface_Vosk_impl : public Rml::RenderInterfaceCompatibility {
public:
    RmlRenderInterface_Vosk_impl(RenderInterface* graphics, RenderDevice* device);
    ~RmlRenderInterface_Vosk_impl() override;

    void RenderGeometry(Rml::Vertex* vertices, int num_vertices, int* indices, int num_indices, Rml::TextureHandle texture,
                        const Rml::Vector2f& translation) override;
    void EnableScissorRegion(bool enable) override { scissor_enabled_ = enable; }
    void SetScissorRegion(int x, int y, int width, int height) override {
        scissor_[0] = x;
        scissor_[1] = y;
        scissor_[2] = width;
        scissor_[3] = height;
    }
    bool LoadTexture(Rml::TextureHandle& handle, Rml::Vector2i& dimensions, const std::string& source) override;
    bool GenerateTexture(Rml::TextureHandle& handle, const Rml::byte* source, const Rml::Vector2i& dimensions) override {
        return generate(handle, source, dimensions, false);
    }
    // Its texels are kept (see Texels).
    bool GenerateRenewableTexture(Rml::TextureHandle& handle, const Rml::byte* source, const Rml::Vector2i& dimensions) override {
        return generate(handle, source, dimensions, true);
    }
    void ReleaseTexture(Rml::TextureHandle handle) override;
    void SetTransform(const Rml::Matrix4f* transform) override {
        transform_ = transform ? *transform : Rml::Matrix4f();
        mvp_ = multiply(projection_, transform_);
    }

    // A frame in two steps: the layout library's draws are captured between begin_frame and
    // finish_frame (which tells whether they differ from the frame captured before), and
    // record puts the last captured frame on a command list.
    void begin_frame(uint32_t width, uint32_t height);
    uint64_t finish_frame();
    void record(RenderCommandList* list, RenderFramebuffer* framebuffer) { record_within(list, framebuffer); }
    bool record_changes(RenderCommandList* list, RenderFramebuffer* framebuffer, uint64_t held_generation, uint64_t held_underlay,
                        RmlRenderInterface_Vosk::Restore restore, RmlRenderInterface_Vosk::MakeUnderlay make_underlay,
                        void* context);
    bool capturing() const { return capturing_; }
    void queue_image(ImageFromBytes image) { image_queue_.enqueue(std::move(image)); }
    bool forget_image(const std::string& source);
    RenderInterfaceStats stats() const;

private:
    struct UploadBuffer {
        std::unique_ptr<RenderBuffer> buffer;
        uint32_t capacity = 0;
        uint32_t used = 0;
        uint8_t* mapped = nullptr;
        uint32_t flags = 0;
    };
    // Texels of a texture made from bytes, copied into the texture by the next frame recorded.
    struct PendingUpload {
        RenderTexture* texture = nullptr;
        std::unique_ptr<RenderBuffer> buffer;
        uint32_t width = 0;
        uint32_t height = 0;
        uint32_t row_texels = 0; // of the buffer's rows
    };
    struct TextureEntry {
        std::unique_ptr<RenderTexture> texture;
        std::unique_ptr<RenderDescriptorSet> set;
        std::shared_ptr<const Texels> texels; // when generated from bytes
        bool transitioned = false;
        bool opaque = false; // generated from bytes whose every alpha is 255
    };
    // GPU objects that a submitted frame may still read, kept until that frame has completed.
    struct Retired {
        uint64_t frame = 0;
        std::unique_ptr<RenderDescriptorSet> set;
        std::unique_ptr<RenderFramebuffer> framebuffer;
        std::unique_ptr<RenderTexture> texture;
        std::unique_ptr<RenderBuffer> buffer;
    };

    // One captured draw: everything its pixels depend on but the bytes of its geometry (kept in
    // the frame's byte arrays) and the contents of its texture (a handle's texture never
    // changes; handles are not reused).
    struct CapturedDraw {
        uint32_t vertex_first = 0;
        uint32_t vertex_bytes = 0;
        uint32_t index_first = 0;
        uint32_t index_bytes = 0;
        uint64_t texture = 0;
        int32_t scissor[4] = {};
        float push[kPushConstantSize / 4] = {};
    };
    // Compared with memcmp (floats bit for bit): no padding.
    static_assert(sizeof(CapturedDraw) == 4 * 4 + 8 + 4 * 4 + kPushConstantSize, "compared with memcmp");
    struct CapturedFrame {
        int32_t width = 0;
        int32_t height = 0;
        std::vector<CapturedDraw> draws;
        std::vector<RenderDescriptorSet*> sets;            // per draw, the texture's set when it was captured
        std::vector<RenderRect> bounds;                    // per draw, the pixels it can change
        std::vector<std::shared_ptr<const Texels>> texels; // per draw, its texture's kept texels
        std::vector<RenderRect> covers;                    // per draw, the pixels it paints opaque (cover_rect)
        std::vector<uint8_t> solid;                        // per draw, 1 when of one colour, untextured
        // Set by finish_frame: per draw, 1 when a later draw paints every pixel it can change
        // opaque (it is not recorded); and the first draw not hidden when it paints the whole
        // target in one colour (recorded as a clear of the target to that colour), or none.
        std::vector<uint8_t> hidden;
        size_t cleared = std::numeric_limits<size_t>::max();
        std::vector<uint8_t> vertices, indices;
        void clear(int32_t w, int32_t h) {
            width = w;
            height = h;
            draws.clear();
            sets.clear();
            bounds.clear();
            texels.clear();
            covers.clear();
            solid.clear();
            hidden.clear();
            cleared = std::numeric_limits<size_t>::max();
            vertices.clear();
            indices.clear();
        }
        // Fills hidden and cleared.
        void find_hidden();
        bool same_as(const CapturedFrame& o) const;
        bool same_draw(size_t i, const CapturedFrame& o, size_t j) const;
        // The pixels in which this frame's draws before `*whole_from` differ from the frame o drawn
        // over the same image; the draws from *whole_from on are to be drawn whole over them.
        // `*same_first`: the draws both frames begin with that are the same.
        ChangedArea changed_since(const CapturedFrame& o, size_t* whole_from, size_t* same_first) const;
        // The first `count` draws (their geometry, texels and bounds) of frame o.
        void keep_first(const CapturedFrame& o, size_t count);
    };

    void retire(Retired r) {
        r.frame = frame_;
        retired_.push_back(std::move(r));
    }
    void collect_retired(bool all);
    UploadBuffer& vertex_buffer() { return vertex_[frame_ % kFrames]; }
    UploadBuffer& index_buffer() { return index_[frame_ % kFrames]; }
    uint64_t append(UploadBuffer& upload, const void* data, uint32_t size);
    // A texture of these texels, filled by the next frame recorded (no wait for a copy queue);
    // with keep_texels, the texels are kept with the texture (see Texels).
    bool upload_raw(Rml::TextureHandle handle, const uint8_t* pixels, uint32_t width, uint32_t height, bool keep_texels = false);
    bool generate(Rml::TextureHandle& handle, const Rml::byte* source, const Rml::Vector2i& dimensions, bool keep_texels);
    void submit_copy();
    std::unique_ptr<RenderTexture> decode_file(const ImageFromBytes& image, uint32_t& width, uint32_t& height);
    void store_entry(Rml::TextureHandle handle, std::unique_ptr<RenderTexture> texture,
                     std::shared_ptr<const Texels> texels = nullptr, bool opaque = false);
    void drain_images();
    // The copies of the pending uploads, recorded on a frame's list before its draws.
    void record_uploads(RenderCommandList* list);
    void resize_multisampled(uint32_t width, uint32_t height);
    // Records the last captured frame into the framebuffer bound: the uploads and layout moves
    // it needs, then its draws, then (multisampled) the composite into `framebuffer`.
    // record_draws records its draws [from, to): with `within`, only their part in those
    // rectangles, but for the draws from whole_from on, which are recorded whole; with
    // `with_hidden`, also those a later draw of the frame hides.
    void record_within(RenderCommandList* list, RenderFramebuffer* framebuffer);
    void begin_recording(RenderCommandList* list);
    void record_draws(RenderCommandList* list, size_t from, size_t to, const ChangedArea* within, size_t whole_from,
                      bool with_hidden = false);
    void end_recording(RenderCommandList* list, RenderFramebuffer* framebuffer);
    // The leading draws of the last captured frame the held underlay holds (0: it holds others),
    // and those it would be worth making one of (0: none pays), given the draws it begins with
    // alike with the frame recorded last and the first drawn whole over the held picture.
    size_t underlay_held(uint64_t held_underlay, size_t whole_from) const;
    size_t underlay_worth(size_t same_first, size_t whole_from) const;
    // The draws of the last captured frame become those recorded last.
    void remember_recorded();
    // What every recording shares, the frame's and the warm-up's: the upload buffers of the
    // current frame opened (emptied and mapped) and closed, the state a recording starts with
    // (the textured pipeline, its layout and the sampler set), and one draw of geometry appended
    // to the upload buffers with its texture's set and transform, in each of the rectangles.
    void open_uploads();
    void close_uploads();
    void begin_draws(RenderCommandList* list, RenderPipeline* pipeline);
    void record_draw(RenderCommandList* list, const RenderViewport& viewport, const uint8_t* vertices, uint32_t vertex_bytes,
                     const uint8_t* indices, uint32_t index_bytes, RenderDescriptorSet* set, const float* push,
                     const RenderRect* rects, int rect_count);
    // Draws of the UI's kinds into a target nobody sees, submitted without waiting: the work a
    // driver does at the first draw of each combination of pipeline, target and texture kind (a
    // software rasteriser sets up its shader variants then) is done here, during set-up, instead
    // of in the first frame. finish_warm_up waits for them and lets their objects go.
    void warm_up();
    void finish_warm_up();

    RenderInterface* graphics_;
    RenderDevice* device_;
    RenderFormat target_format_ = RenderFormat::B8G8R8A8_UNORM;
    RenderMultisampling multisampling_;

    int32_t width_ = 0; // of the frame being captured
    int32_t height_ = 0;
    int32_t ms_width_ = 0; // of the multisampled target
    int32_t ms_height_ = 0;
    bool scissor_enabled_ = false;
    int32_t scissor_[4] = {};
    Rml::Matrix4f projection_, transform_, mvp_;

    std::unique_ptr<RenderShader> vertex_shader_, pixel_shader_, colour_shader_;
    std::unique_ptr<RenderSampler> sampler_;
    RenderDescriptorSetBuilder set0_builder_, set1_builder_;
    uint32_t texture_descriptor_ = 0;
    std::unique_ptr<RenderDescriptorSet> set0_;
    std::unique_ptr<RenderPipelineLayout> layout_;
    // colour_pipeline_: draws without a texture (handle 0, a white texel) on a target of one
    // sample; the software driver blends a full-window backdrop at about half the cost unsampled.
    std::unique_ptr<RenderPipeline> pipeline_, ms_pipeline_, colour_pipeline_;
    RenderInputSlot input_slot_{0, kVertexStride, RenderInputSlotClassification::PER_VERTEX_DATA};

    UploadBuffer vertex_[kFrames], index_[kFrames];
    std::deque<Retired> retired_;
    uint64_t frame_ = 0;

    std::unordered_map<Rml::TextureHandle, TextureEntry> textures_;
    Rml::TextureHandle next_handle_ = 2;

    std::unique_ptr<RenderCommandQueue> copy_queue_;
    std::unique_ptr<RenderCommandList> copy_list_;
    std::unique_ptr<RenderCommandFence> copy_fence_;

    moodycamel::ConcurrentQueue<ImageFromBytes> image_queue_{1024};
    std::unordered_map<std::string, ImageFromBytes> images_;

    // The frame being captured and the last one captured (the one record draws).
    CapturedFrame capture_, captured_;
    // The draws of the frame recorded last (without their sets) and its generation.
    CapturedFrame recorded_;
    uint64_t recorded_generation_ = 0;
    bool recorded_valid_ = false;
    // The leading draws the caller's underlay holds (their sets left out), and its name (0: none).
    CapturedFrame underlay_;
    uint64_t underlay_name_ = 0;
    bool capturing_ = false;
    uint64_t generation_ = 0;
    // Textures whose move to the shader-read layout is still to be recorded (first captured
    // in a frame not recorded yet).
    std::vector<RenderTexture*> pending_barriers_;
    std::vector<RenderTextureBarrier> barrier_scratch_;
    std::vector<PendingUpload> pending_uploads_;

    std::unique_ptr<RenderTexture> ms_texture_, resolve_texture_;
    std::unique_ptr<RenderFramebuffer> ms_framebuffer_;
    std::unique_ptr<RenderDescriptorSet> composite_set_;
    std::unique_ptr<RenderBuffer> triangle_;

    uint64_t draws_ = 0;
    uint64_t draws_hidden_ = 0;
    uint64_t clears_ = 0;
    uint64_t bytes_uploaded_ = 0;
    uint64_t copy_waits_ = 0;
    uint64_t underlays_made_ = 0;
    uint64_t draws_under_ = 0;

    struct WarmUp {
        std::unique_ptr<RenderCommandQueue> queue;
        std::unique_ptr<RenderCommandList> list;
        std::unique_ptr<RenderCommandFence> fence;
        std::unique_ptr<RenderTexture> target;
        std::unique_ptr<RenderFramebuffer> framebuffer;
        std::vector<std::unique_ptr<RenderTexture>> textures;
        std::vector<std::unique_ptr<RenderBuffer>> uploads;
        std::vector<std::unique_ptr<RenderDescriptorSet>> sets;
    };
    std::unique_ptr<WarmUp> warm_;
};

RmlRenderInterface_Vosk_impl::RmlRenderInterface_Vosk_impl(RenderInterface* graphics, RenderDevice* device)
    : graphics_(graphics), device_(device) {
    const RenderDeviceCapabilities& caps = device->getCapabilities();
    if (caps.preferredSwapChainFormat != RenderFormat::UNKNOWN)
        target_format_ = caps.preferredSwapChainFormat;
    multisampling_.sampleCount = choose_ui_sample_count(device->getSampleCountsSupported(target_format_));

    vertex_[0].flags = RenderBufferFlag::VERTEX;
    index_[0].flags = RenderBufferFlag::INDEX;
    for (uint32_t i = 0; i < kFrames; ++i) {
        vertex_[i].flags = RenderBufferFlag::VERTEX;
        vertex_[i].capacity = kFirstVertexCapacity;
        vertex_[i].buffer =
            device->createBuffer(RenderBufferDesc::make(kFirstVertexCapacity, RenderHeapType::UPLOAD, RenderBufferFlag::VERTEX));
        index_[i].flags = RenderBufferFlag::INDEX;
        index_[i].capacity = kFirstIndexCapacity;
        index_[i].buffer =
            device->createBuffer(RenderBufferDesc::make(kFirstIndexCapacity, RenderHeapType::UPLOAD, RenderBufferFlag::INDEX));
    }

    static const RenderInputElement elements[] = {
        {"POSITION", 0, 0, RenderFormat::R32G32_FLOAT, 0, 0},
        {"COLOR", 0, 1, RenderFormat::R8G8B8A8_UNORM, 0, 8},
        {"TEXCOORD", 0, 2, RenderFormat::R32G32_FLOAT, 0, 12},
    };

    RenderSamplerDesc sampler;
    sampler.minFilter = RenderFilter::LINEAR;
    sampler.magFilter = RenderFilter::LINEAR;
    sampler.mipmapMode = RenderMipmapMode::LINEAR;
    sampler.addressU = sampler.addressV = sampler.addressW = RenderTextureAddressMode::CLAMP;
    sampler.mipLODBias = -0.5f;
    sampler.maxAnisotropy = 16;
    sampler.anisotropyEnabled = false;
    sampler.comparisonFunc = RenderComparisonFunction::NEVER;
    sampler.comparisonEnabled = false;
    sampler.borderColor = RenderBorderColor::OPAQUE_BLACK;
    sampler.minLOD = 0.0f;
    sampler.maxLOD = std::numeric_limits<float>::max();
    sampler.shaderVisibility = RenderShaderVisibility::ALL;
    sampler_ = device->createSampler(sampler);

    // Only SPIR-V programs are built on this platform.
    vertex_shader_ = device->createShader(ui_vs_spirv, sizeof(ui_vs_spirv), "VSMain", RenderShaderFormat::SPIRV);
    pixel_shader_ = device->createShader(ui_ps_spirv, sizeof(ui_ps_spirv), "PSMain", RenderShaderFormat::SPIRV);
    colour_shader_ = device->createShader(ui_ps_colour_spirv, sizeof(ui_ps_colour_spirv), "PSColour", RenderShaderFormat::SPIRV);

    const RenderSampler* samplers[] = {sampler_.get()};
    set0_builder_.begin();
    set0_builder_.addImmutableSampler(1, samplers, 1);
    set0_builder_.end();
    set0_ = set0_builder_.create(device);

    set1_builder_.begin();
    texture_descriptor_ = set1_builder_.addTexture(2);
    set1_builder_.end();

    RenderPipelineLayoutBuilder layout;
    layout.begin(false, true);
    layout.addPushConstant(0, 0, 0, kPushConstantSize, RenderShaderStageFlag::VERTEX);
    layout.addDescriptorSet(set0_builder_);
    layout.addDescriptorSet(set1_builder_);
    layout.end();
    layout_ = layout.create(device);

    RenderGraphicsPipelineDesc desc;
    desc.pipelineLayout = layout_.get();
    desc.vertexShader = vertex_shader_.get();
    desc.pixelShader = pixel_shader_.get();
    desc.depthFunction = RenderComparisonFunction::NEVER;
    desc.depthClipEnabled = false;
    desc.depthEnabled = false;
    desc.depthWriteEnabled = false;
    desc.stencilEnabled = false;
    desc.primitiveTopology = RenderPrimitiveTopology::TRIANGLE_LIST;
    desc.cullMode = RenderCullMode::NONE;
    desc.renderTargetFormat[0] = target_format_;
    desc.renderTargetCount = 1;
    RenderBlendDesc& blend = desc.renderTargetBlend[0];
    blend.blendEnabled = true;
    blend.srcBlend = RenderBlend::SRC_ALPHA;
    blend.dstBlend = RenderBlend::INV_SRC_ALPHA;
    blend.blendOp = RenderBlendOperation::ADD;
    blend.srcBlendAlpha = RenderBlend::ONE;
    blend.dstBlendAlpha = RenderBlend::INV_SRC_ALPHA;
    blend.blendOpAlpha = RenderBlendOperation::ADD;
    blend.renderTargetWriteMask = 0xF;
    desc.inputSlots = &input_slot_;
    desc.inputSlotsCount = 1;
    desc.inputElements = elements;
    desc.inputElementsCount = 3;
    pipeline_ = device->createGraphicsPipeline(desc);
    desc.pixelShader = colour_shader_.get();
    colour_pipeline_ = device->createGraphicsPipeline(desc);
    desc.pixelShader = pixel_shader_.get();

    if (multisampling_.sampleCount > 1) {
        desc.multisampling = multisampling_;
        ms_pipeline_ = device->createGraphicsPipeline(desc);
        composite_set_ = set1_builder_.create(device);
        static const float triangle[15] = {-1, 1, 0, 0, 0, -1, -3, 0, 0, 0, 3, 1, 0, 0, 0};
        uint8_t data[60];
        for (int v = 0; v < 3; ++v) {
            const float pos[2] = {triangle[v * 5], triangle[v * 5 + 1]};
            const float uv[2][3] = {{0, 0, 2}, {0, 2, 0}};
            const float tex[2] = {uv[0][v], uv[1][v]};
            const uint8_t white[4] = {255, 255, 255, 255};
            std::memcpy(data + v * 20, pos, 8);
            std::memcpy(data + v * 20 + 8, white, 4);
            std::memcpy(data + v * 20 + 12, tex, 8);
        }
        triangle_ = device->createBuffer(RenderBufferDesc::make(60, RenderHeapType::UPLOAD, RenderBufferFlag::VERTEX));
        if (void* p = triangle_->map()) {
            std::memcpy(p, data, sizeof(data));
            triangle_->unmap();
        }
    }

    copy_queue_ = device->createCommandQueue(RenderCommandListType::COPY);
    copy_list_ = copy_queue_->createCommandList();
    copy_fence_ = device->createCommandFence();
    (void)graphics_;
    warm_up();
}

void RmlRenderInterface_Vosk_impl::warm_up() {
    if (!pipeline_ || !vertex_buffer().buffer || !index_buffer().buffer)
        return;
    auto w = std::make_unique<WarmUp>();
    w->queue = device_->createCommandQueue(RenderCommandListType::DIRECT);
    w->list = w->queue->createCommandList();
    w->fence = device_->createCommandFence();
    w->target = device_->createTexture(RenderTextureDesc::Texture2D(4, 4, 1, target_format_, RenderTextureFlag::RENDER_TARGET));
    const RenderTexture* attachments[] = {w->target.get()};
    RenderFramebufferDesc fb;
    fb.colorAttachments = attachments;
    fb.colorAttachmentsCount = 1;
    w->framebuffer = device_->createFramebuffer(fb);
    if (!w->queue || !w->list || !w->fence || !w->target || !w->framebuffer)
        return;

    RenderCommandList* list = w->list.get();
    list->begin();
    // The white texel and the glyph pages have sizes that are powers of two; images seldom do.
    const uint8_t texels[9 * 4] = {};
    for (uint32_t size : {1u, 3u}) {
        Vosk::Texture texture;
        std::unique_ptr<RenderBuffer> upload;
        if (!texture.setRGBA8(device_, list, texels, size, size, size * 4, upload))
            continue;
        std::unique_ptr<RenderDescriptorSet> set = set1_builder_.create(device_);
        set->setTexture(texture_descriptor_, texture.texture.get(), RenderTextureLayout::SHADER_READ);
        w->textures.push_back(std::move(texture.texture));
        w->uploads.push_back(std::move(upload));
        w->sets.push_back(std::move(set));
    }
    std::vector<RenderTextureBarrier> barriers;
    for (const std::unique_ptr<RenderTexture>& texture : w->textures)
        barriers.emplace_back(texture.get(), RenderTextureLayout::SHADER_READ);
    barriers.emplace_back(w->target.get(), RenderTextureLayout::COLOR_WRITE);
    list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, barriers.data(), uint32_t(barriers.size()));
    list->setFramebuffer(w->framebuffer.get());
    begin_draws(list, pipeline_.get());

    // One triangle over the target, in the upload buffers of the frame before the first (the
    // first frame recorded waits for these draws).
    uint8_t vertices[3 * kVertexStride] = {};
    uint32_t indices[3];
    const float corners[3][2] = {{-1, -1}, {3, -1}, {-1, 3}};
    for (int v = 0; v < 3; ++v) {
        const uint8_t white[4] = {255, 255, 255, 255};
        std::memcpy(vertices + v * kVertexStride, corners[v], 8);
        std::memcpy(vertices + v * kVertexStride + 8, white, 4);
        std::memcpy(vertices + v * kVertexStride + 12, corners[v], 8);
        indices[v] = uint32_t(v);
    }
    const auto* index_bytes = reinterpret_cast<const uint8_t*>(indices);
    const RenderViewport viewport{0, 0, 4, 4, 0, 1};
    const RenderRect scissor{0, 0, 4, 4};
    float push[kPushConstantSize / 4] = {};
    const Rml::Matrix4f identity;
    std::memcpy(push, identity.m, 64);
    open_uploads();
    for (const std::unique_ptr<RenderDescriptorSet>& set : w->sets)
        record_draw(list, viewport, vertices, sizeof(vertices), index_bytes, sizeof(indices), set.get(), push, &scissor, 1);
    // Draws without a texture have a program of their own.
    if (colour_pipeline_ && !w->sets.empty()) {
        list->setPipeline(colour_pipeline_.get());
        record_draw(list, viewport, vertices, sizeof(vertices), index_bytes, sizeof(indices), w->sets.front().get(), push,
                    &scissor, 1);
    }
    close_uploads();
    list->end();
    const RenderCommandList* lists[] = {list};
    w->queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, w->fence.get());
    warm_ = std::move(w);
}

void RmlRenderInterface_Vosk_impl::finish_warm_up() {
    if (!warm_)
        return;
    warm_->queue->waitForCommandFence(warm_->fence.get());
    warm_.reset();
}

RmlRenderInterface_Vosk_impl::~RmlRenderInterface_Vosk_impl() {
    finish_warm_up();
    images_.clear();
    pending_uploads_.clear();
    collect_retired(true);
    copy_fence_.reset();
    copy_list_.reset();
    copy_queue_.reset();
    triangle_.reset();
    composite_set_.reset();
    ms_framebuffer_.reset();
    resolve_texture_.reset();
    ms_texture_.reset();
    ms_pipeline_.reset();
    colour_pipeline_.reset();
    pipeline_.reset();
    layout_.reset();
    set0_.reset();
    vertex_shader_.reset();
    pixel_shader_.reset();
    colour_shader_.reset();
    sampler_.reset();
    for (uint32_t i = 0; i < kFrames; ++i) {
        if (vertex_[i].mapped)
            vertex_[i].buffer->unmap();
        if (index_[i].mapped)
            index_[i].buffer->unmap();
        vertex_[i].buffer.reset();
        index_[i].buffer.reset();
    }
    textures_.clear();
}

void RmlRenderInterface_Vosk_impl::collect_retired(bool all) {
    while (!retired_.empty() && (all || retired_.front().frame + kFrames <= frame_)) {
        Retired& r = retired_.front();
        r.set.reset();
        r.framebuffer.reset();
        r.texture.reset();
        r.buffer.reset();
        retired_.pop_front();
    }
}

void RmlRenderInterface_Vosk_impl::resize_multisampled(uint32_t width, uint32_t height) {
    // The old target may still be read by a frame in flight.
    retire({0, nullptr, std::move(ms_framebuffer_), std::move(ms_texture_), nullptr});
    retire({0, nullptr, nullptr, std::move(resolve_texture_), nullptr});
    RenderTextureDesc desc = RenderTextureDesc::Texture2D(width, height, 1, target_format_, RenderTextureFlag::RENDER_TARGET);
    desc.committed = true;
    resolve_texture_ = device_->createTexture(desc);
    desc.multisampling = multisampling_;
    ms_texture_ = device_->createTexture(desc);
    const RenderTexture* attachments[] = {ms_texture_.get()};
    RenderFramebufferDesc fb;
    fb.colorAttachments = attachments;
    fb.colorAttachmentsCount = 1;
    ms_framebuffer_ = device_->createFramebuffer(fb);
    ms_width_ = int32_t(width);
    ms_height_ = int32_t(height);
    // The composite set names the resolve texture: keep the old set for the frames in flight.
    retire({0, std::move(composite_set_), nullptr, nullptr, nullptr});
    composite_set_ = set1_builder_.create(device_);
    composite_set_->setTexture(0, resolve_texture_.get(), RenderTextureLayout::SHADER_READ);
}

bool RmlRenderInterface_Vosk_impl::CapturedFrame::same_draw(size_t i, const CapturedFrame& o, size_t j) const {
    const CapturedDraw& a = draws[i];
    const CapturedDraw& b = o.draws[j];
    const uint8_t* a_vertices = vertices.data() + a.vertex_first;
    const uint8_t* a_indices = indices.data() + a.index_first;
    // A texture made again (another handle) may give the draw the same samples.
    return a.vertex_bytes == b.vertex_bytes && a.index_bytes == b.index_bytes &&
           std::memcmp(a.scissor, b.scissor, sizeof(a.scissor)) == 0 && std::memcmp(a.push, b.push, sizeof(a.push)) == 0 &&
           std::memcmp(a_vertices, o.vertices.data() + b.vertex_first, a.vertex_bytes) == 0 &&
           std::memcmp(a_indices, o.indices.data() + b.index_first, a.index_bytes) == 0 &&
           (a.texture == b.texture ||
            samples_alike(texels[i].get(), o.texels[j].get(), a_vertices, a.vertex_bytes, a_indices, a.index_bytes));
}

ChangedArea RmlRenderInterface_Vosk_impl::CapturedFrame::changed_since(const CapturedFrame& o, size_t* whole_from,
                                                                       size_t* same_first) const {
    const size_t n = draws.size(), m = o.draws.size();
    *whole_from = n;
    *same_first = 0;
    ChangedArea changed;
    if (width != o.width || height != o.height) {
        changed.add({0, 0, width, height});
        return changed;
    }
    // The draws both frames begin with and end with are the same.
    size_t first = 0;
    while (first < n && first < m && same_draw(first, o, first))
        ++first;
    *same_first = first;
    // Draws added at the end (a notice and its backdrop) are blended over those before them:
    // where o's last draw is found again before this frame's last, the frame up to it is
    // compared with o, and the draws after it are drawn whole over that.
    size_t end = n;
    for (size_t j = n - 1; m > 0 && n >= 2 && j-- > 0 && j + 1 >= first;) {
        if (same_draw(j, o, m - 1)) {
            end = j + 1;
            break;
        }
    }
    *whole_from = end;
    size_t last = 0;
    while (first + last < end && first + last < m && same_draw(end - 1 - last, o, m - 1 - last))
        ++last;
    // Between them, the draws of the two frames are paired in order where they are the same (a
    // draw gone or added, as a hover ring, or one changed leaves those around it paired): a pixel
    // that no unpaired draw can change is blended from the same draws in the same order in both.
    // At a draw that differs the nearest pairing within kLookAhead draws of either frame is taken.
    constexpr size_t kLookAhead = 4;
    std::vector<uint8_t> unpaired_new(n, 0), unpaired_old(m, 0);
    const size_t new_end = end - last, old_end = m - last;
    size_t i = first, j = first;
    while (i < new_end && j < old_end) {
        if (same_draw(i, o, j)) {
            ++i;
            ++j;
            continue;
        }
        size_t skip_new = 1, skip_old = 1; // none found: both taken as changed
        bool found = false;
        for (size_t d = 1; d <= 2 * kLookAhead && !found; ++d)
            for (size_t a = d > kLookAhead ? d - kLookAhead : 0; a <= std::min(d, kLookAhead) && !found; ++a)
                if (i + a < new_end && j + d - a < old_end && same_draw(i + a, o, j + d - a)) {
                    skip_new = a;
                    skip_old = d - a;
                    found = true;
                }
        for (size_t k = 0; k < skip_new; ++k)
            unpaired_new[i + k] = 1;
        for (size_t k = 0; k < skip_old; ++k)
            unpaired_old[j + k] = 1;
        i += skip_new;
        j += skip_old;
    }
    for (; i < new_end; ++i)
        unpaired_new[i] = 1;
    for (; j < old_end; ++j)
        unpaired_old[j] = 1;
    for (size_t k = first; k < new_end; ++k)
        if (unpaired_new[k])
            changed.add(bounds[k]);
    for (size_t k = first; k < old_end; ++k)
        if (unpaired_old[k])
            changed.add(o.bounds[k]);
    return changed;
}

void RmlRenderInterface_Vosk_impl::CapturedFrame::keep_first(const CapturedFrame& o, size_t count) {
    clear(o.width, o.height);
    draws.assign(o.draws.begin(), o.draws.begin() + ptrdiff_t(count));
    bounds.assign(o.bounds.begin(), o.bounds.begin() + ptrdiff_t(count));
    texels.assign(o.texels.begin(), o.texels.begin() + ptrdiff_t(count));
    // A frame's draws take their bytes in order: the first draws' are where the arrays begin.
    if (count != 0) {
        const CapturedDraw& last = draws.back();
        vertices.assign(o.vertices.begin(), o.vertices.begin() + ptrdiff_t(last.vertex_first + last.vertex_bytes));
        indices.assign(o.indices.begin(), o.indices.begin() + ptrdiff_t(last.index_first + last.index_bytes));
    }
}

bool RmlRenderInterface_Vosk_impl::CapturedFrame::same_as(const CapturedFrame& o) const {
    auto same_bytes = [](const auto& a, const auto& b) {
        return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0);
    };
    return width == o.width && height == o.height && same_bytes(draws, o.draws) && same_bytes(vertices, o.vertices) &&
           same_bytes(indices, o.indices);
}

void RmlRenderInterface_Vosk_impl::begin_frame(uint32_t width, uint32_t height) {
    width_ = int32_t(width);
    height_ = int32_t(height);
    Rml::Matrix4f p;
    std::memset(p.m, 0, sizeof(p.m));
    p.m[0] = width ? 2.0f / float(width) : 0.0f;
    p.m[5] = height ? -2.0f / float(height) : 0.0f;
    p.m[10] = 0.0001f;
    p.m[12] = -1.0f;
    p.m[13] = 1.0f;
    p.m[15] = 1.0f;
    projection_ = p;
    mvp_ = multiply(projection_, transform_);
    capture_.clear(width_, height_);
    capturing_ = true;
}

void RmlRenderInterface_Vosk_impl::CapturedFrame::find_hidden() {
    const size_t n = draws.size();
    hidden.assign(n, 0);
    cleared = std::numeric_limits<size_t>::max();
    // From the last draw back, against the largest opaque areas of the draws after it.
    constexpr int kCovers = 8;
    RenderRect later[kCovers];
    int count = 0;
    auto size = [](const RenderRect& r) { return int64_t(r.right - r.left) * int64_t(r.bottom - r.top); };
    for (size_t i = n; i-- > 0;) {
        for (int k = 0; k < count && !hidden[i]; ++k)
            hidden[i] = contains(later[k], bounds[i]) ? 1 : 0;
        if (hidden[i] || is_empty(covers[i]))
            continue;
        if (count < kCovers) {
            later[count++] = covers[i];
        } else {
            int smallest = 0;
            for (int k = 1; k < count; ++k)
                if (size(later[k]) < size(later[smallest]))
                    smallest = k;
            if (size(covers[i]) > size(later[smallest]))
                later[smallest] = covers[i];
        }
    }
    const RenderRect target{0, 0, width, height};
    for (size_t i = 0; i < n; ++i) {
        if (hidden[i])
            continue;
        if (solid[i] && contains(covers[i], target))
            cleared = i;
        break;
    }
}

uint64_t RmlRenderInterface_Vosk_impl::finish_frame() {
    if (capturing_) {
        capturing_ = false;
        capture_.find_hidden();
        if (!capture_.same_as(captured_))
            generation_ = next_generation();
        std::swap(capture_, captured_);
    }
    return generation_;
}

uint64_t RmlRenderInterface_Vosk_impl::append(UploadBuffer& upload, const void* data, uint32_t size) {
    if (uint64_t(upload.used) + size > upload.capacity) {
        const uint32_t need = upload.used + size;
        const uint32_t capacity = need + need / 2;
        if (upload.mapped)
            upload.buffer->unmap();
        // The earlier draws of this frame still read the old buffer.
        retire({0, nullptr, nullptr, nullptr, std::move(upload.buffer)});
        upload.buffer = device_->createBuffer(RenderBufferDesc::make(capacity, RenderHeapType::UPLOAD, upload.flags));
        upload.capacity = capacity;
        upload.used = 0;
        upload.mapped = static_cast<uint8_t*>(upload.buffer->map());
    }
    const uint64_t offset = upload.used;
    if (upload.mapped && size)
        std::memcpy(upload.mapped + offset, data, size);
    upload.used += size;
    bytes_uploaded_ += size;
    return offset;
}

void RmlRenderInterface_Vosk_impl::RenderGeometry(Rml::Vertex* vertices, int num_vertices, int* indices, int num_indices,
                                                  Rml::TextureHandle texture, const Rml::Vector2f& translation) {
    if (!capturing_ || num_vertices <= 0 || num_indices <= 0)
        return;
    // A draw that changes no pixel (a row of a list scrolled out of its box) is left out: it
    // would cost its recording and the rasteriser's set-up, and its changes no new generation.
    const RenderRect target{0, 0, width_, height_};
    const RenderRect clip =
        scissor_enabled_
            ? intersect(RenderRect{scissor_[0], scissor_[1], scissor_[0] + scissor_[2], scissor_[1] + scissor_[3]}, target)
            : target;
    const RenderRect bounds = draw_bounds(vertices, num_vertices, mvp_, translation, clip, width_, height_);
    if (is_empty(bounds))
        return;
    if (textures_.find(texture) == textures_.end()) {
        if (texture == 0) {
            const uint8_t white[4] = {255, 255, 255, 255};
            upload_raw(0, white, 1, 1);
        } else if (texture == 1) {
            const uint8_t clear[4] = {0, 0, 0, 0};
            upload_raw(1, clear, 1, 1);
        }
    }
    auto entry = textures_.find(texture);
    if (entry == textures_.end())
        return;

    CapturedDraw draw;
    draw.vertex_first = uint32_t(capture_.vertices.size());
    draw.vertex_bytes = uint32_t(num_vertices) * kVertexStride;
    draw.index_first = uint32_t(capture_.indices.size());
    draw.index_bytes = uint32_t(num_indices) * 4;
    draw.texture = uint64_t(texture);
    if (scissor_enabled_) {
        draw.scissor[0] = scissor_[0];
        draw.scissor[1] = scissor_[1];
        draw.scissor[2] = scissor_[0] + scissor_[2];
        draw.scissor[3] = scissor_[1] + scissor_[3];
    } else {
        draw.scissor[2] = width_;
        draw.scissor[3] = height_;
    }
    std::memcpy(draw.push, mvp_.m, 64);
    draw.push[16] = translation.x;
    draw.push[17] = translation.y;
    const auto* vertex_bytes = reinterpret_cast<const uint8_t*>(vertices);
    const auto* index_bytes = reinterpret_cast<const uint8_t*>(indices);
    capture_.vertices.insert(capture_.vertices.end(), vertex_bytes, vertex_bytes + draw.vertex_bytes);
    capture_.indices.insert(capture_.indices.end(), index_bytes, index_bytes + draw.index_bytes);
    capture_.draws.push_back(draw);
    capture_.bounds.push_back(bounds);

    TextureEntry& e = entry->second;
    const RenderRect cover =
        cover_rect(vertices, num_vertices, indices, num_indices, e.opaque, mvp_, translation, clip, width_, height_);
    capture_.covers.push_back(cover);
    bool solid = texture == 0 && !is_empty(cover);
    for (int i = 1; solid && i < num_vertices; ++i)
        solid = std::memcmp(&vertices[i].colour, &vertices[0].colour, sizeof(vertices[0].colour)) == 0;
    capture_.solid.push_back(solid ? 1 : 0);
    capture_.sets.push_back(e.set.get());
    capture_.texels.push_back(e.texels);
    if (!e.transitioned) {
        // Recorded with the next frame that is recorded; a released texture stays alive that long.
        pending_barriers_.push_back(e.texture.get());
        e.transitioned = true;
    }
}

bool RmlRenderInterface_Vosk_impl::record_changes(RenderCommandList* list, RenderFramebuffer* framebuffer,
                                                  uint64_t held_generation, uint64_t held_underlay,
                                                  RmlRenderInterface_Vosk::Restore restore,
                                                  RmlRenderInterface_Vosk::MakeUnderlay make_underlay, void* context) {
    // The multisampled target is composed whole over the framebuffer.
    if (multisampling_.sampleCount > 1 || !recorded_valid_ || held_generation != recorded_generation_)
        return false;
    size_t whole_from = 0, same_first = 0;
    ChangedArea changed = captured_.changed_since(recorded_, &whole_from, &same_first);
    changed.clip({0, 0, captured_.width, captured_.height});
    if (changed.empty() && whole_from == captured_.draws.size()) {
        // The held picture is this frame's too (its draws sample the same texels).
        remember_recorded();
        return true;
    }
    // The changed parts put back and drawn again, then the draws added after the held frame's
    // last drawn whole over them (draws added alone: nothing put back).
    RenderRect added{0, 0, 0, 0};
    for (size_t i = whole_from; i < captured_.draws.size(); ++i)
        added = unite(added, captured_.bounds[i]);
    // The rectangles put back from the underlay, whose draws are not drawn again in them: the
    // held one when it holds this frame's leading draws, else one made now when they pay.
    size_t under = 0;
    size_t make = 0;
    if (!changed.empty()) {
        under = underlay_held(held_underlay, whole_from);
        if (under == 0 && make_underlay)
            make = underlay_worth(same_first, whole_from);
    }
    begin_recording(list);
    if (make != 0) {
        const uint64_t name = next_generation();
        if (make_underlay(context, name)) {
            // Drawn whole (those a later draw hides too: a later frame may lack that draw).
            begin_draws(list, pipeline_.get());
            record_draws(list, 0, make, nullptr, 0, true);
            underlay_.keep_first(captured_, make);
            underlay_name_ = name;
            under = make;
            ++underlays_made_;
        }
    }
    restore(context, changed.rects, uint32_t(changed.count), added, under != 0);
    begin_draws(list, pipeline_.get());
    record_draws(list, under, captured_.draws.size(), &changed, whole_from);
    draws_under_ += under;
    end_recording(list, framebuffer);
    return true;
}

size_t RmlRenderInterface_Vosk_impl::underlay_held(uint64_t held_underlay, size_t whole_from) const {
    const CapturedFrame& f = captured_;
    const size_t k = underlay_.draws.size();
    if (held_underlay == 0 || held_underlay != underlay_name_ || k == 0 || k > whole_from || f.width != underlay_.width ||
        f.height != underlay_.height)
        return 0;
    for (size_t i = 0; i < k; ++i)
        if (!f.same_draw(i, underlay_, i))
            return 0;
    return k;
}

size_t RmlRenderInterface_Vosk_impl::underlay_worth(size_t same_first, size_t whole_from) const {
    // Only draws that the frame recorded before had too (a prefix that lasts), each of which can
    // change a quarter of the target or more: the small draws after them (rows, text, a hover)
    // are cheap to draw again and the likeliest to change. Together they must be worth a target
    // of blended pixels, for the underlay's drawing and copy to be won back.
    const CapturedFrame& f = captured_;
    const int64_t target = int64_t(f.width) * int64_t(f.height);
    const RenderRect whole{0, 0, f.width, f.height};
    int64_t worth = 0;
    size_t k = 0;
    for (; k < same_first && k < whole_from; ++k) {
        const RenderRect r = intersect(f.bounds[k], whole);
        const int64_t area = is_empty(r) ? 0 : int64_t(r.right - r.left) * int64_t(r.bottom - r.top);
        if (4 * area < target)
            break;
        worth += area;
    }
    return target > 0 && worth >= target ? k : 0;
}

void RmlRenderInterface_Vosk_impl::record_within(RenderCommandList* list, RenderFramebuffer* framebuffer) {
    begin_recording(list);
    record_draws(list, 0, captured_.draws.size(), nullptr, 0);
    end_recording(list, framebuffer);
}

void RmlRenderInterface_Vosk_impl::begin_recording(RenderCommandList* list) {
    finish_warm_up();
    ++frame_;
    const CapturedFrame& f = captured_;
    const bool multisampled = multisampling_.sampleCount > 1;
    if (multisampled && (f.width != ms_width_ || f.height != ms_height_ || !ms_texture_))
        resize_multisampled(uint32_t(f.width), uint32_t(f.height));

    collect_retired(false);

    open_uploads();

    record_uploads(list);
    if (!pending_barriers_.empty()) {
        std::vector<RenderTextureBarrier>& barriers = barrier_scratch_;
        barriers.clear();
        for (RenderTexture* texture : pending_barriers_)
            barriers.emplace_back(texture, RenderTextureLayout::SHADER_READ);
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, barriers.data(), uint32_t(barriers.size()));
        pending_barriers_.clear();
    }

    if (multisampled) {
        RenderTextureBarrier barrier(ms_texture_.get(), RenderTextureLayout::COLOR_WRITE);
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
        list->setFramebuffer(ms_framebuffer_.get());
        list->clearColor(0, RenderColor{0, 0, 0, 0});
    }
    begin_draws(list, multisampled ? ms_pipeline_.get() : pipeline_.get());
}

void RmlRenderInterface_Vosk_impl::record_draws(RenderCommandList* list, size_t from, size_t to, const ChangedArea* within,
                                                size_t whole_from, bool with_hidden) {
    const CapturedFrame& f = captured_;
    const bool multisampled = multisampling_.sampleCount > 1;
    // begin_draws bound it.
    RenderPipeline* textured = multisampled ? ms_pipeline_.get() : pipeline_.get();
    RenderPipeline* bound = textured;
    const RenderViewport viewport{0, 0, float(f.width), float(f.height), 0, 1};
    const RenderRect target{0, 0, f.width, f.height};
    for (size_t i = from; i < to; ++i) {
        const CapturedDraw& d = f.draws[i];
        if (f.hidden[i] && !with_hidden) {
            ++draws_hidden_;
            continue;
        }
        const RenderRect scissor{d.scissor[0], d.scissor[1], d.scissor[2], d.scissor[3]};
        // The rectangles it is drawn in (its scissor's; within `within`, its part in each).
        RenderRect rects[ChangedArea::kMax];
        int rect_count = 0;
        if (within && i < whole_from) {
            for (int k = 0; k < within->count; ++k) {
                if (is_empty(intersect(f.bounds[i], within->rects[k])))
                    continue;
                rects[rect_count++] = intersect(scissor, within->rects[k]);
            }
            if (rect_count == 0)
                continue;
        } else {
            rects[rect_count++] = scissor;
        }
        if (i == f.cleared) {
            // One colour over the whole target at alpha 1: the same pixels as a clear to it.
            Rml::Colourb c;
            std::memcpy(&c, f.vertices.data() + d.vertex_first + 8, sizeof(c));
            const RenderColor colour{c.red / 255.0f, c.green / 255.0f, c.blue / 255.0f, c.alpha / 255.0f};
            for (int k = 0; k < rect_count; ++k) {
                const RenderRect r = intersect(rects[k], target);
                if (!is_empty(r))
                    list->clearColor(0, colour, &r, 1);
            }
            ++clears_;
            continue;
        }
        RenderPipeline* pipeline = !multisampled && d.texture == 0 ? colour_pipeline_.get() : textured;
        if (pipeline != bound) {
            list->setPipeline(pipeline);
            bound = pipeline;
        }
        record_draw(list, viewport, f.vertices.data() + d.vertex_first, d.vertex_bytes, f.indices.data() + d.index_first,
                    d.index_bytes, f.sets[i], d.push, rects, rect_count);
        draws_ += uint64_t(rect_count);
    }
}

void RmlRenderInterface_Vosk_impl::end_recording(RenderCommandList* list, RenderFramebuffer* framebuffer) {
    const CapturedFrame& f = captured_;
    if (multisampling_.sampleCount > 1) {
        RenderTextureBarrier to_resolve[] = {{ms_texture_.get(), RenderTextureLayout::RESOLVE_SOURCE},
                                             {resolve_texture_.get(), RenderTextureLayout::RESOLVE_DEST}};
        list->barriers(RenderBarrierStage::COPY, nullptr, 0, to_resolve, 2);
        list->resolveTexture(resolve_texture_.get(), ms_texture_.get());
        RenderTextureBarrier to_read(resolve_texture_.get(), RenderTextureLayout::SHADER_READ);
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &to_read, 1);
        list->setFramebuffer(framebuffer);
        begin_draws(list, pipeline_.get());
        list->setGraphicsDescriptorSet(composite_set_.get(), 1);
        RenderRect rect{0, 0, f.width, f.height};
        list->setScissors(&rect, 1);
        RenderVertexBufferView view;
        view.buffer = RenderBufferReference(triangle_.get());
        view.size = 60;
        list->setVertexBuffers(0, &view, 1, &input_slot_);
        uint8_t push[kPushConstantSize] = {};
        const Rml::Matrix4f identity;
        std::memcpy(push, identity.m, 64);
        list->setGraphicsPushConstants(0, push, 0, kPushConstantSize);
        list->drawInstanced(3, 1, 0, 0);
    }
    close_uploads();
    remember_recorded();
}

void RmlRenderInterface_Vosk_impl::open_uploads() {
    for (UploadBuffer* upload : {&vertex_buffer(), &index_buffer()}) {
        upload->used = 0;
        upload->mapped = static_cast<uint8_t*>(upload->buffer->map());
    }
}

void RmlRenderInterface_Vosk_impl::close_uploads() {
    for (UploadBuffer* upload : {&vertex_buffer(), &index_buffer()}) {
        if (upload->mapped)
            upload->buffer->unmap();
        upload->mapped = nullptr;
    }
}

void RmlRenderInterface_Vosk_impl::begin_draws(RenderCommandList* list, RenderPipeline* pipeline) {
    list->setPipeline(pipeline);
    list->setGraphicsPipelineLayout(layout_.get());
    list->setGraphicsDescriptorSet(set0_.get(), 0);
}

void RmlRenderInterface_Vosk_impl::record_draw(RenderCommandList* list, const RenderViewport& viewport, const uint8_t* vertices,
                                               uint32_t vertex_bytes, const uint8_t* indices, uint32_t index_bytes,
                                               RenderDescriptorSet* set, const float* push, const RenderRect* rects,
                                               int rect_count) {
    UploadBuffer& vb = vertex_buffer();
    UploadBuffer& ib = index_buffer();
    const uint64_t vertex_offset = append(vb, vertices, vertex_bytes);
    const uint64_t index_offset = append(ib, indices, index_bytes);

    list->setViewports(&viewport, 1);

    RenderIndexBufferView index_view;
    index_view.buffer = RenderBufferReference(ib.buffer.get(), index_offset);
    index_view.size = index_bytes;
    index_view.format = RenderFormat::R32_UINT;
    list->setIndexBuffer(&index_view);
    RenderVertexBufferView vertex_view;
    vertex_view.buffer = RenderBufferReference(vb.buffer.get(), vertex_offset);
    vertex_view.size = vertex_bytes;
    list->setVertexBuffers(0, &vertex_view, 1, &input_slot_);

    list->setGraphicsDescriptorSet(set, 1);
    list->setGraphicsPushConstants(0, push, 0, kPushConstantSize);
    for (int k = 0; k < rect_count; ++k) {
        list->setScissors(&rects[k], 1);
        list->drawIndexedInstanced(index_bytes / 4, 1, 0, 0, 0);
    }
}

void RmlRenderInterface_Vosk_impl::remember_recorded() {
    if (recorded_valid_ && recorded_generation_ == generation_)
        return;
    const CapturedFrame& f = captured_;
    recorded_.width = f.width;
    recorded_.height = f.height;
    recorded_.draws = f.draws;
    recorded_.bounds = f.bounds;
    recorded_.texels = f.texels;
    recorded_.vertices = f.vertices;
    recorded_.indices = f.indices;
    recorded_generation_ = generation_;
    recorded_valid_ = true;
}

void RmlRenderInterface_Vosk_impl::submit_copy() {
    copy_list_->end();
    const RenderCommandList* lists[] = {copy_list_.get()};
    copy_queue_->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, copy_fence_.get());
    copy_queue_->waitForCommandFence(copy_fence_.get());
    ++copy_waits_;
}

void RmlRenderInterface_Vosk_impl::store_entry(Rml::TextureHandle handle, std::unique_ptr<RenderTexture> texture,
                                               std::shared_ptr<const Texels> texels, bool opaque) {
    if (textures_.count(handle))
        return;
    TextureEntry entry;
    entry.texels = std::move(texels);
    entry.opaque = opaque;
    entry.set = set1_builder_.create(device_);
    entry.set->setTexture(texture_descriptor_, texture.get(), RenderTextureLayout::SHADER_READ);
    entry.texture = std::move(texture);
    textures_.emplace(handle, std::move(entry));
}

void RmlRenderInterface_Vosk_impl::record_uploads(RenderCommandList* list) {
    if (pending_uploads_.empty())
        return;
    std::vector<RenderTextureBarrier>& barriers = barrier_scratch_;
    barriers.clear();
    for (const PendingUpload& u : pending_uploads_)
        barriers.emplace_back(u.texture, RenderTextureLayout::COPY_DEST);
    list->barriers(RenderBarrierStage::COPY, nullptr, 0, barriers.data(), uint32_t(barriers.size()));
    for (PendingUpload& u : pending_uploads_) {
        list->copyTextureRegion(RenderTextureCopyLocation::Subresource(u.texture),
                                RenderTextureCopyLocation::PlacedFootprint(u.buffer.get(), RenderFormat::R8G8B8A8_UNORM, u.width,
                                                                           u.height, 1, u.row_texels));
        // Read by this frame's copy.
        retire({0, nullptr, nullptr, nullptr, std::move(u.buffer)});
    }
    pending_uploads_.clear();
}

bool RmlRenderInterface_Vosk_impl::upload_raw(Rml::TextureHandle handle, const uint8_t* pixels, uint32_t width, uint32_t height,
                                              bool keep_texels) {
    if (width == 0 || height == 0 || width > Vosk::MaxTextureDimension || height > Vosk::MaxTextureDimension)
        return false;
    std::unique_ptr<RenderTexture> texture =
        device_->createTexture(RenderTextureDesc::Texture2D(width, height, 1, RenderFormat::R8G8B8A8_UNORM));
    // Rows of the copy's source are 256-byte aligned.
    const uint32_t row_bytes = (width * 4 + 255) / 256 * 256;
    std::unique_ptr<RenderBuffer> buffer =
        device_->createBuffer(RenderBufferDesc::make(uint64_t(row_bytes) * height, RenderHeapType::UPLOAD, 0));
    auto* mapped = isCreated(texture.get()) && isCreated(buffer.get()) ? static_cast<uint8_t*>(buffer->map()) : nullptr;
    if (mapped == nullptr)
        return false;
    for (uint32_t y = 0; y < height; ++y) {
        std::memcpy(mapped + size_t(y) * row_bytes, pixels + size_t(y) * width * 4, size_t(width) * 4);
        std::memset(mapped + size_t(y) * row_bytes + width * 4, 0, row_bytes - width * 4);
    }
    buffer->unmap();
    pending_uploads_.push_back({texture.get(), std::move(buffer), width, height, row_bytes / 4});
    bool opaque = true;
    for (size_t i = 3; opaque && i < size_t(width) * height * 4; i += 4)
        opaque = pixels[i] == 255;
    std::shared_ptr<Texels> texels;
    if (keep_texels && uint64_t(width) * height <= kMaxKeptTexels) {
        texels = std::make_shared<Texels>();
        texels->width = int32_t(width);
        texels->height = int32_t(height);
        texels->rgba.assign(pixels, pixels + size_t(width) * height * 4);
    }
    store_entry(handle, std::move(texture), std::move(texels), opaque);
    return true;
}

bool RmlRenderInterface_Vosk_impl::generate(Rml::TextureHandle& handle, const Rml::byte* source, const Rml::Vector2i& dimensions,
                                            bool keep_texels) {
    if (dimensions.x <= 0 || dimensions.y <= 0) {
        handle = 0;
        return true;
    }
    handle = next_handle_++;
    return upload_raw(handle, source, uint32_t(dimensions.x), uint32_t(dimensions.y), keep_texels);
}

void RmlRenderInterface_Vosk_impl::drain_images() {
    ImageFromBytes image;
    while (image_queue_.try_dequeue(image)) {
        std::string name = image.source;
        images_.try_emplace(std::move(name), std::move(image));
    }
}

bool RmlRenderInterface_Vosk_impl::forget_image(const std::string& source) {
    drain_images();
    return images_.erase(source) > 0;
}

std::unique_ptr<RenderTexture> RmlRenderInterface_Vosk_impl::decode_file(const ImageFromBytes& image, uint32_t& width,
                                                                         uint32_t& height) {
    std::span<const uint8_t> bytes(image.bytes.data(), image.bytes.size());
    const bool dds = Vosk::looksLikeDDS(bytes);
    if (dds) {
        // Documents draw 2D textures only; a DDS image's size is its own, not its whole blocks'.
        std::optional<Vosk::DDSSurfaceInfo> info = Vosk::readDDSHeader(bytes);
        if (!info || info->dimension != Vosk::DDSDimension::Texture2D || info->arraySize != 1)
            return nullptr;
        width = info->width;
        height = info->height;
    }
    std::unique_ptr<RenderBuffer> upload;
    copy_list_->begin();
    std::unique_ptr<Vosk::Texture> texture = Vosk::TextureCache::loadTextureFromBytes(device_, copy_list_.get(), bytes, upload);
    if (texture == nullptr) {
        copy_list_->end();
        return nullptr;
    }
    submit_copy();
    if (!dds) {
        width = texture->width;
        height = texture->height;
    }
    return std::move(texture->texture);
}

bool RmlRenderInterface_Vosk_impl::LoadTexture(Rml::TextureHandle& handle, Rml::Vector2i& dimensions, const std::string& source) {
    drain_images();
    auto found = images_.find(source);
    if (found == images_.end()) {
        handle = 1;
        dimensions = {1, 1};
        return true;
    }
    const ImageFromBytes& image = found->second;
    std::unique_ptr<RenderTexture> texture;
    uint32_t width = 0, height = 0;
    if (image.kind == 1) {
        if (image.width == 0 || image.height == 0 || image.bytes.size() / 4 / image.width < image.height)
            return false;
        const Rml::TextureHandle h = next_handle_;
        if (!upload_raw(h, image.bytes.data(), image.width, image.height))
            return false;
        ++next_handle_;
        handle = h;
        dimensions = {int(image.width), int(image.height)};
        return true;
    }
    if (image.kind == 0)
        texture = decode_file(image, width, height);
    if (!texture)
        return false;
    handle = next_handle_++;
    dimensions = {int(width), int(height)};
    store_entry(handle, std::move(texture));
    return true;
}

void RmlRenderInterface_Vosk_impl::ReleaseTexture(Rml::TextureHandle handle) {
    if (handle == 0 || handle == 1)
        return;
    auto it = textures_.find(handle);
    if (it == textures_.end())
        return;
    // Never filled: nothing will sample it.
    RenderTexture* texture = it->second.texture.get();
    auto pending = std::find_if(pending_uploads_.begin(), pending_uploads_.end(),
                                [texture](const PendingUpload& u) { return u.texture == texture; });
    if (pending != pending_uploads_.end())
        pending_uploads_.erase(pending);
    // A frame in flight may still sample it.
    retire({0, std::move(it->second.set), nullptr, std::move(it->second.texture), nullptr});
    textures_.erase(it);
}

RenderInterfaceStats RmlRenderInterface_Vosk_impl::stats() const {
    RenderInterfaceStats s;
    s.frames = frame_;
    s.draws = draws_;
    s.draws_hidden = draws_hidden_;
    s.clears = clears_;
    s.bytes_uploaded = bytes_uploaded_;
    s.textures_live = textures_.size();
    s.pending_destroys = retired_.size();
    s.vertex_capacity = vertex_[frame_ % kFrames].capacity;
    s.index_capacity = index_[frame_ % kFrames].capacity;
    s.sample_count = multisampling_.sampleCount;
    s.images_stored = images_.size();
    s.generation = generation_;
    s.copy_waits = copy_waits_;
    s.uploads_pending = pending_uploads_.size();
    s.underlays_made = underlays_made_;
    s.draws_under = draws_under_;
    for (const auto& [handle, entry] : textures_)
        s.texel_bytes_kept += entry.texels ? entry.texels->rgba.size() : 0;
    return s;
}

// ---------------------------------------------------------------------------------------------

RmlRenderInterface_Vosk::RmlRenderInterface_Vosk() = default;
RmlRenderInterface_Vosk::~RmlRenderInterface_Vosk() { reset(); }

void RmlRenderInterface_Vosk::init(glisk::RenderInterface* graphics, glisk::RenderDevice* device) {
    auto fresh = std::make_unique<RmlRenderInterface_Vosk_impl>(graphics, device);
    impl_.swap(fresh);
}

Rml::RenderInterface* RmlRenderInterface_Vosk::get_rml_interface() { return impl_ ? impl_->GetAdaptedInterface() : nullptr; }

void RmlRenderInterface_Vosk::start(glisk::RenderCommandList*, uint32_t width, uint32_t height) { begin_frame(width, height); }

void RmlRenderInterface_Vosk::end(glisk::RenderCommandList* list, glisk::RenderFramebuffer* framebuffer) {
    finish_frame();
    record(list, framebuffer);
}

void RmlRenderInterface_Vosk::begin_frame(uint32_t width, uint32_t height) { impl_->begin_frame(width, height); }

uint64_t RmlRenderInterface_Vosk::finish_frame() { return impl_->finish_frame(); }

void RmlRenderInterface_Vosk::record(glisk::RenderCommandList* list, glisk::RenderFramebuffer* framebuffer) {
    impl_->record(list, framebuffer);
}

bool RmlRenderInterface_Vosk::queue_image_from_bytes_file(const std::string& source, const std::vector<uint8_t>& bytes) {
    if (!impl_ || bytes.size() < 4)
        return false;
    impl_->queue_image(ImageFromBytes{0, 0, 0, source, bytes});
    return true;
}

bool RmlRenderInterface_Vosk::queue_image_from_bytes_rgba32(const std::string& source, const std::vector<uint8_t>& bytes,
                                                            uint32_t width, uint32_t height) {
    if (!impl_ || width == 0 || height == 0 || uint64_t(width) * height * 4 > bytes.size())
        return false;
    impl_->queue_image(ImageFromBytes{1, width, height, source, bytes});
    return true;
}

bool RmlRenderInterface_Vosk::record_changes(glisk::RenderCommandList* list, glisk::RenderFramebuffer* framebuffer,
                                             uint64_t held_generation, uint64_t held_underlay, Restore restore,
                                             MakeUnderlay make_underlay, void* context) {
    return impl_ && impl_->record_changes(list, framebuffer, held_generation, held_underlay, restore, make_underlay, context);
}

bool RmlRenderInterface_Vosk::forget_image(const std::string& source) { return impl_ && impl_->forget_image(source); }

void RmlRenderInterface_Vosk::reset() { impl_.reset(); }

Rml::RenderInterfaceCompatibility* RmlRenderInterface_Vosk::get_legacy_interface() { return impl_.get(); }

RenderInterfaceStats get_render_interface_stats(RmlRenderInterface_Vosk& wrapper) {
    return wrapper.impl() ? wrapper.impl()->stats() : RenderInterfaceStats{};
}

} // namespace zephroui
