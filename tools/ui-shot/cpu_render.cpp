/*
 * Draws the UI's triangles into a float RGBA buffer on the CPU. Textures arrive through
 * GenerateTexture or LoadTexture and are kept as RGBA8 under a handle; RenderGeometry looks the
 * handle up, applies the current transform and scissor, and blends each covered pixel over what is
 * there. Draw order therefore matters. pixels() converts the buffer to bytes at the end.
 */
#include "cpu_render.h"

#include <algorithm>
#include <cmath>

#include <stb/stb_image.h>

namespace uishot {

// The clear colour is repeated for each pixel, i % 4 being the channel. size_t keeps the product
// out of int arithmetic.
CpuRender::CpuRender(int width, int height, const float clear[4])
    : width_(width), height_(height), px_(size_t(width) * height * 4) {
    for (size_t i = 0; i < px_.size(); ++i)
        px_[i] = clear[i % 4];
}

void CpuRender::sample(const Texture& t, float u, float v, float out[4]) const {
    // Texel centres lie at half positions. In a texture 2 wide, u = 0.25 gives x = 0, exactly the
    // first texel, and u = 0.5 gives x = 0.5, an even mix of both.
    const float x = u * t.w - 0.5f, y = v * t.h - 0.5f;
    const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    const float fx = x - x0, fy = y - y0;
    auto texel = [&](int tx, int ty, int c) {
        // Needed at the borders: u = 0 gives x = -0.5, so x0 is -1 and the edge texel is repeated.
        tx = std::clamp(tx, 0, t.w - 1);
        ty = std::clamp(ty, 0, t.h - 1);
        return t.rgba[(size_t(ty) * t.w + tx) * 4 + c] / 255.f;
    };
    for (int c = 0; c < 4; ++c) {
        const float top = texel(x0, y0, c) * (1 - fx) + texel(x0 + 1, y0, c) * fx;
        const float bottom = texel(x0, y0 + 1, c) * (1 - fx) + texel(x0 + 1, y0 + 1, c) * fx;
        out[c] = top * (1 - fy) + bottom * fy;
    }
}

void CpuRender::RenderGeometry(Rml::Vertex* vertices, int, int* indices, int num_indices, Rml::TextureHandle texture,
                               const Rml::Vector2f& translation) {
    const Texture* tex = nullptr;
    // Geometry without a texture samples this single white texel, which leaves the vertex colour
    // as it is, so both cases share one path.
    Texture white{1, 1, {255, 255, 255, 255}};
    if (texture == 0) {
        tex = &white;
    } else if (texture == 1) {
        return; // the transparent texture
    } else {
        auto it = textures_.find(texture);
        if (it == textures_.end())
            return;
        tex = &it->second;
    }
    for (int k = 0; k + 2 < num_indices; k += 3) {
        Rml::Vertex v[3] = {vertices[indices[k]], vertices[indices[k + 1]], vertices[indices[k + 2]]};
        for (auto& x : v)
            x.position = transform_.Transform(x.position + translation);
        // Twice the signed area; its sign depends on the winding. Near zero the triangle covers
        // nothing and the division below would blow up.
        const float area = (v[1].position.x - v[0].position.x) * (v[2].position.y - v[0].position.y) -
                           (v[2].position.x - v[0].position.x) * (v[1].position.y - v[0].position.y);
        if (std::fabs(area) < 1e-9f)
            continue;
        float minx = width_, miny = height_, maxx = 0, maxy = 0;
        for (auto& x : v) {
            minx = std::min(minx, x.position.x);
            maxx = std::max(maxx, x.position.x);
            miny = std::min(miny, x.position.y);
            maxy = std::max(maxy, x.position.y);
        }
        // The box is cut to the frame, which keeps the writes to px_ in range. For a triangle
        // wholly outside, the start exceeds the end and the loops do not run.
        int x0 = std::max(0, int(std::floor(minx))), x1 = std::min(width_ - 1, int(std::ceil(maxx)));
        int y0 = std::max(0, int(std::floor(miny))), y1 = std::min(height_ - 1, int(std::ceil(maxy)));
        if (scissor_on_) {
            x0 = std::max(x0, scissor_[0]);
            y0 = std::max(y0, scissor_[1]);
            // The ends are inclusive, hence the -1: x = 10 with width 5 covers pixels 10 to 14.
            x1 = std::min(x1, scissor_[0] + scissor_[2] - 1);
            y1 = std::min(y1, scissor_[1] + scissor_[3] - 1);
        }
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                // A nudge off the centre puts a centre on a shared edge into exactly one triangle.
                const float cx = x + 0.5f + 1e-4f, cy = y + 0.5f + 2e-4f;
                float b[3];
                for (int j = 0; j < 3; ++j) {
                    const auto& a = v[(j + 1) % 3].position;
                    const auto& c = v[(j + 2) % 3].position;
                    // Weight of vertex j: the area spanned by the opposite edge and the pixel, as
                    // a share of the whole. Dividing by the signed area makes the weights positive
                    // inside for either winding, so no triangle is culled by its direction.
                    b[j] = ((c.x - a.x) * (cy - a.y) - (cx - a.x) * (c.y - a.y)) / area;
                }
                if (b[0] < 0 || b[1] < 0 || b[2] < 0)
                    continue;
                float col[4] = {}, u = 0, w = 0;
                for (int j = 0; j < 3; ++j) {
                    col[0] += b[j] * v[j].colour.red / 255.f;
                    col[1] += b[j] * v[j].colour.green / 255.f;
                    col[2] += b[j] * v[j].colour.blue / 255.f;
                    col[3] += b[j] * v[j].colour.alpha / 255.f;
                    u += b[j] * v[j].tex_coord.x;
                    w += b[j] * v[j].tex_coord.y;
                }
                float t[4];
                sample(*tex, u, w, t);
                for (int c = 0; c < 4; ++c)
                    col[c] *= t[c];
                float* d = &px_[(size_t(y) * width_ + x) * 4];
                // With alpha 0.5, red 1 over red 0 gives 0.5, and over an opaque pixel the alpha
                // stays 0.5 + 1 * 0.5 = 1.
                const float a = col[3];
                for (int c = 0; c < 3; ++c)
                    d[c] = col[c] * a + d[c] * (1 - a);
                d[3] = a + d[3] * (1 - a);
            }
    }
}

bool CpuRender::GenerateTexture(Rml::TextureHandle& handle, const Rml::byte* source, const Rml::Vector2i& dimensions) {
    if (dimensions.x <= 0 || dimensions.y <= 0) {
        // An empty texture gets handle 0, which RenderGeometry draws as untextured.
        handle = 0;
        return true;
    }
    // next_ starts at 2 because 0 and 1 have fixed meanings in RenderGeometry.
    handle = next_++;
    textures_[handle] =
        Texture{dimensions.x, dimensions.y, std::vector<uint8_t>(source, source + size_t(dimensions.x) * dimensions.y * 4)};
    return true;
}

bool CpuRender::LoadTexture(Rml::TextureHandle& handle, Rml::Vector2i& dimensions, const std::string& source) {
    auto it = images_.find(source);
    if (it == images_.end()) {
        // An image that was not added still succeeds, as the 1 x 1 transparent texture, so its
        // geometry is skipped. Bytes that cannot be decoded fail instead.
        handle = 1;
        dimensions = {1, 1};
        return true;
    }
    int w = 0, h = 0, n = 0;
    // The last argument asks for four channels whatever the file holds, so the copy below can
    // count on w * h * 4 bytes.
    stbi_uc* data = stbi_load_from_memory(it->second.data(), int(it->second.size()), &w, &h, &n, 4);
    if (!data)
        return false;
    handle = next_++;
    textures_[handle] = Texture{w, h, std::vector<uint8_t>(data, data + size_t(w) * h * 4)};
    stbi_image_free(data);
    dimensions = {w, h};
    return true;
}

std::vector<uint8_t> CpuRender::pixels() const {
    std::vector<uint8_t> out(px_.size());
    // Clamped before scaling, then rounded to nearest: 0.5 * 255 = 127.5 becomes 128.
    for (size_t i = 0; i < px_.size(); ++i)
        out[i] = uint8_t(std::lround(std::clamp(px_[i], 0.f, 1.f) * 255.f));
    return out;
}

} // namespace uishot
