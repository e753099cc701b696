// A CPU rasteriser behind the layout library's legacy render interface: the reference that the
// GPU frames are compared with. Straight-alpha "over" blending like the GPU pipeline, pixel
// centres, bilinear texture sampling with clamped edges.
#pragma once

#include "rml/RenderInterface.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace uishot {

class CpuRender : public Rml::RenderInterfaceCompatibility {
public:
    CpuRender(int width, int height, const float clear[4]);

    void RenderGeometry(Rml::Vertex* vertices, int num_vertices, int* indices, int num_indices, Rml::TextureHandle texture,
                        const Rml::Vector2f& translation) override;
    void EnableScissorRegion(bool enable) override { scissor_on_ = enable; }
    void SetScissorRegion(int x, int y, int w, int h) override {
        scissor_[0] = x;
        scissor_[1] = y;
        scissor_[2] = w;
        scissor_[3] = h;
    }
    bool LoadTexture(Rml::TextureHandle& handle, Rml::Vector2i& dimensions, const std::string& source) override;
    bool GenerateTexture(Rml::TextureHandle& handle, const Rml::byte* source, const Rml::Vector2i& dimensions) override;
    void ReleaseTexture(Rml::TextureHandle handle) override { textures_.erase(handle); }
    void SetTransform(const Rml::Matrix4f* transform) override { transform_ = transform ? *transform : Rml::Matrix4f(); }

    // Images by source name, as the UI's image queue holds them (encoded PNG bytes).
    void add_image(const std::string& source, const std::vector<uint8_t>& bytes) { images_.emplace(source, bytes); }
    // RGBA8 rows, top first.
    std::vector<uint8_t> pixels() const;

private:
    struct Texture {
        int w = 0, h = 0;
        std::vector<uint8_t> rgba;
    };
    void sample(const Texture& t, float u, float v, float out[4]) const;

    int width_, height_;
    std::vector<float> px_;
    bool scissor_on_ = false;
    int scissor_[4] = {};
    Rml::Matrix4f transform_;
    std::map<Rml::TextureHandle, Texture> textures_;
    std::map<std::string, std::vector<uint8_t>> images_;
    Rml::TextureHandle next_ = 2;
};

} // namespace uishot
