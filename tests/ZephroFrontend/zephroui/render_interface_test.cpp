// The UI render interface on lavapipe with the validation layer on: frames drawn into an offscreen
// target, copied to a buffer and compared with a small CPU rasteriser of the same draws.
#include "vulkan_test_support.h"

#include "zephroui/render_interface.h"

#include "platform/process.h"

#include <glisk/render_builders.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

using namespace glisk;

namespace {

struct Texel {
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;
};

// Straight-alpha "over" into an RGBA float image, pixel centres, nearest texels.
struct CpuTarget {
    int w, h;
    std::vector<float> px;
    CpuTarget(int w_, int h_, const float clear[4]) : w(w_), h(h_), px(size_t(w_) * h_ * 4) {
        for (size_t i = 0; i < px.size(); ++i)
            px[i] = clear[i % 4];
    }
    void draw(const std::vector<Rml::Vertex>& vs, const std::vector<int>& idx, const Texel* tex, Rml::Vector2f t,
              const int* scissor) {
        for (size_t k = 0; k + 2 < idx.size(); k += 3) {
            Rml::Vertex v[3] = {vs[idx[k]], vs[idx[k + 1]], vs[idx[k + 2]]};
            for (auto& x : v)
                x.position += t;
            float area = (v[1].position.x - v[0].position.x) * (v[2].position.y - v[0].position.y) -
                         (v[2].position.x - v[0].position.x) * (v[1].position.y - v[0].position.y);
            if (std::fabs(area) < 1e-6f)
                continue;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    if (scissor &&
                        (x < scissor[0] || y < scissor[1] || x >= scissor[0] + scissor[2] || y >= scissor[1] + scissor[3]))
                        continue;
                    // A nudge off the centre puts a centre on a shared edge into exactly one triangle.
                    float cx = x + 0.5f + 1e-4f, cy = y + 0.5f + 2e-4f, b[3];
                    for (int j = 0; j < 3; ++j) {
                        const auto& a = v[(j + 1) % 3].position;
                        const auto& c = v[(j + 2) % 3].position;
                        b[j] = ((c.x - a.x) * (cy - a.y) - (cx - a.x) * (c.y - a.y)) / area;
                    }
                    if (b[0] < 0 || b[1] < 0 || b[2] < 0)
                        continue;
                    float col[4] = {};
                    float u = 0, vv = 0;
                    for (int j = 0; j < 3; ++j) {
                        col[0] += b[j] * v[j].colour.red / 255.f;
                        col[1] += b[j] * v[j].colour.green / 255.f;
                        col[2] += b[j] * v[j].colour.blue / 255.f;
                        col[3] += b[j] * v[j].colour.alpha / 255.f;
                        u += b[j] * v[j].tex_coord.x;
                        vv += b[j] * v[j].tex_coord.y;
                    }
                    if (tex) {
                        int tx = std::clamp(int(u * tex->w), 0, tex->w - 1), ty = std::clamp(int(vv * tex->h), 0, tex->h - 1);
                        for (int c = 0; c < 4; ++c)
                            col[c] *= tex->rgba[(size_t(ty) * tex->w + tx) * 4 + c] / 255.f;
                    }
                    float* d = &px[(size_t(y) * w + x) * 4];
                    const float a = col[3];
                    for (int c = 0; c < 3; ++c)
                        d[c] = col[c] * a + d[c] * (1 - a);
                    d[3] = a + d[3] * (1 - a);
                }
        }
    }
};

struct Quad {
    std::vector<Rml::Vertex> v;
    std::vector<int> i{0, 1, 2, 0, 2, 3};
    // uv: the texture's box the quad shows (left, top, right, bottom).
    Quad(float x, float y, float w, float h, Rml::Colourb c, std::array<float, 4> uv = {0, 0, 1, 1}) {
        v = {{{x, y}, c, {uv[0], uv[1]}},
             {{x + w, y}, c, {uv[2], uv[1]}},
             {{x + w, y + h}, c, {uv[2], uv[3]}},
             {{x, y + h}, c, {uv[0], uv[3]}}};
    }
};

class UiRender : public glisk_test::VulkanTest {
protected:
    void SetUp() override {
        glisk_test::VulkanTest::SetUp();
        if (!device())
            GTEST_SKIP() << "no Vulkan device";
        ui.init(renderInterface(), device());
        format = device()->getCapabilities().preferredSwapChainFormat;
        if (format == RenderFormat::UNKNOWN)
            format = RenderFormat::B8G8R8A8_UNORM;
    }
    void TearDown() override {
        ui.reset();
        glisk_test::VulkanTest::TearDown();
    }

    // Clears the target, runs one UI frame around draw(), reads the target back as RGBA8.
    std::vector<uint8_t> frame(int w, int h, const float clear[4],
                               const std::function<void(Rml::RenderInterfaceCompatibility*)>& draw) {
        RenderTextureDesc desc =
            RenderTextureDesc::Texture2D(uint32_t(w), uint32_t(h), 1, format, RenderTextureFlag::RENDER_TARGET);
        std::unique_ptr<RenderTexture> target = device()->createTexture(desc);
        const RenderTexture* attachments[] = {target.get()};
        RenderFramebufferDesc fbd;
        fbd.colorAttachments = attachments;
        fbd.colorAttachmentsCount = 1;
        std::unique_ptr<RenderFramebuffer> fb = device()->createFramebuffer(fbd);
        const uint32_t pitch = (uint32_t(w) * 4 + 255) / 256 * 256;
        std::unique_ptr<RenderBuffer> readback = makeReadbackBuffer(uint64_t(pitch) * h);
        record([&](RenderCommandList* list) {
            RenderTextureBarrier b(target.get(), RenderTextureLayout::COLOR_WRITE);
            list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &b, 1);
            list->setFramebuffer(fb.get());
            list->clearColor(0, RenderColor{clear[0], clear[1], clear[2], clear[3]});
            ui.start(list, uint32_t(w), uint32_t(h));
            draw(ui.get_legacy_interface());
            ui.end(list, fb.get());
            RenderTextureBarrier c(target.get(), RenderTextureLayout::COPY_SOURCE);
            list->barriers(RenderBarrierStage::COPY, nullptr, 0, &c, 1);
            list->copyTextureRegion(
                RenderTextureCopyLocation::PlacedFootprint(readback.get(), format, uint32_t(w), uint32_t(h), 1, pitch / 4),
                RenderTextureCopyLocation::Subresource(target.get()));
        });
        return rgba(readback.get(), w, h, pitch);
    }

    // A read-back buffer of a w x h target (rows `pitch` bytes apart) as RGBA8.
    std::vector<uint8_t> rgba(RenderBuffer* readback, int w, int h, uint32_t pitch) {
        std::vector<uint8_t> raw = readBack(readback, uint64_t(pitch) * h);
        std::vector<uint8_t> out(size_t(w) * h * 4);
        const bool bgra = format == RenderFormat::B8G8R8A8_UNORM;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t* s = &raw[size_t(y) * pitch + size_t(x) * 4];
                uint8_t* d = &out[(size_t(y) * w + x) * 4];
                d[0] = bgra ? s[2] : s[0];
                d[1] = s[1];
                d[2] = bgra ? s[0] : s[2];
                d[3] = s[3];
            }
        return out;
    }

    // Largest channel difference between a frame and the CPU image.
    static int max_difference(const std::vector<uint8_t>& gpu, const CpuTarget& cpu) {
        int worst = 0;
        for (size_t i = 0; i < gpu.size(); ++i) {
            const int d = std::abs(int(gpu[i]) - int(std::lround(std::clamp(cpu.px[i], 0.f, 1.f) * 255.f)));
            worst = std::max(worst, d);
        }
        return worst;
    }

    zephroui::RmlRenderInterface_Vosk ui;
    RenderFormat format = RenderFormat::B8G8R8A8_UNORM;
};

void expect_no_validation() {
    for (const std::string& m : glisk_test::takeValidationMessages())
        ADD_FAILURE() << "validation: " << m;
}

const float kClear[4] = {0.2f, 0.4f, 0.6f, 1.0f};

// What record_changes asked to be put back: its calls and their rectangles, and the box of the
// draws it added; with a list, each rectangle is cleared to kClear there (the image under the UI).
struct Restored {
    RenderCommandList* list = nullptr;
    int calls = 0;
    std::vector<RenderRect> rects;
    RenderRect added{0, 0, 0, 0};
    static void put_back(void* context, const RenderRect* rects, uint32_t count, RenderRect added, bool) {
        auto& r = *static_cast<Restored*>(context);
        ++r.calls;
        r.added = added;
        for (uint32_t k = 0; k < count; ++k) {
            r.rects.push_back(rects[k]);
            if (r.list)
                r.list->clearColor(0, RenderColor{kClear[0], kClear[1], kClear[2], kClear[3]}, &rects[k], 1);
        }
    }
};

TEST_F(UiRender, StraightAlphaBlendAndReservedHandles) {
    Quad half(4, 4, 20, 12, {255, 0, 0, 128});
    Quad opaque(10, 8, 10, 10, {0, 255, 0, 255});
    Quad hidden(0, 0, 32, 32, {255, 255, 255, 255});
    auto gpu = frame(32, 24, kClear, [&](Rml::RenderInterfaceCompatibility* ri) {
        ri->RenderGeometry(half.v.data(), 4, half.i.data(), 6, 0, {0, 0});
        ri->RenderGeometry(opaque.v.data(), 4, opaque.i.data(), 6, 0, {2, 1}); // translated
        ri->RenderGeometry(hidden.v.data(), 4, hidden.i.data(), 6, 1, {0, 0}); // transparent texture
    });
    CpuTarget cpu(32, 24, kClear);
    cpu.draw(half.v, half.i, nullptr, {0, 0}, nullptr);
    cpu.draw(opaque.v, opaque.i, nullptr, {2, 1}, nullptr);
    EXPECT_LE(max_difference(gpu, cpu), 2);
    // A mid-blend pixel really is between the two.
    const uint8_t* p = &gpu[(size_t(5) * 32 + 5) * 4];
    EXPECT_NEAR(p[0], 0.2 * 255 * (1 - 128 / 255.0) + 128, 2);
    expect_no_validation();
}

// Each interface submits draws into a target of its own when it is made (the driver's programs
// for the UI's states, built before the first frame): one let go before it drew a frame waits for
// them before its objects go, and the frames of the next draw only their own pixels (the test
// above checks a first frame's).
TEST_F(UiRender, AnInterfaceLetGoBeforeItsFirstFrameWaitsForItsWarmUpDraws) {
    for (int i = 0; i < 3; ++i) {
        ui.reset();
        ui.init(renderInterface(), device());
    }
    ui.reset();
    expect_no_validation();
    ui.init(renderInterface(), device());
    Quad quad(2, 2, 4, 4, {0, 0, 255, 255});
    auto gpu = frame(8, 8, kClear, [&](Rml::RenderInterfaceCompatibility* ri) {
        ri->RenderGeometry(quad.v.data(), 4, quad.i.data(), 6, 0, {0, 0});
    });
    CpuTarget cpu(8, 8, kClear);
    cpu.draw(quad.v, quad.i, nullptr, {0, 0}, nullptr);
    EXPECT_LE(max_difference(gpu, cpu), 2);
    expect_no_validation();
}

TEST_F(UiRender, ScissorOnOffAndPartlyOutside) {
    struct Case {
        const char* name;
        bool enable;
        int rect[4];
    };
    const Case cases[] = {
        {"off", false, {0, 0, 0, 0}},
        {"inside", true, {5, 6, 10, 7}},
        {"partly outside", true, {-8, 10, 20, 40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Quad all(0, 0, 40, 30, {255, 255, 0, 255});
        auto gpu = frame(40, 30, kClear, [&](Rml::RenderInterfaceCompatibility* ri) {
            ri->EnableScissorRegion(c.enable);
            ri->SetScissorRegion(c.rect[0], c.rect[1], c.rect[2], c.rect[3]);
            ri->RenderGeometry(all.v.data(), 4, all.i.data(), 6, 0, {0, 0});
            ri->EnableScissorRegion(false);
        });
        CpuTarget cpu(40, 30, kClear);
        cpu.draw(all.v, all.i, nullptr, {0, 0}, c.enable ? c.rect : nullptr);
        EXPECT_EQ(max_difference(gpu, cpu), 0);
        expect_no_validation();
    }
}

// A draw that can change no pixel of the target (outside its scissor rectangle or the target, as
// the rows of a scrolled list are) is not recorded and makes no new generation; one that reaches
// a single pixel row, or lies under a transform that is not affine, is drawn.
TEST_F(UiRender, DrawsOutsideTheirScissorAreLeftOut) {
    Rml::RenderInterfaceCompatibility* ri = ui.get_legacy_interface();
    Quad inside(4, 4, 8, 6, {0, 255, 0, 255});
    const Rml::Matrix4f tilted = [] {
        Rml::Matrix4f m;
        m.at(3, 0) = 0.001f; // w grows with x
        return m;
    }();
    struct Case {
        const char* name;
        Quad quad;
        bool scissor;
        int rect[4];
        const Rml::Matrix4f* transform;
        bool drawn;
    };
    Case cases[] = {
        {"below the scissor", Quad(4, 20, 8, 6, {255, 0, 0, 255}), true, {0, 0, 40, 18}, nullptr, false},
        {"left of the target", Quad(-30, 4, 20, 6, {255, 0, 0, 255}), false, {}, nullptr, false},
        {"below the target", Quad(4, 31, 8, 6, {255, 0, 0, 255}), false, {}, nullptr, false},
        {"empty scissor", Quad(4, 4, 8, 6, {255, 0, 0, 255}), true, {4, 4, 0, 6}, nullptr, false},
        {"last row of the scissor", Quad(4, 17.5f, 8, 6, {255, 0, 0, 255}), true, {0, 0, 40, 18}, nullptr, true},
        {"tilted off the target", Quad(-30, 4, 20, 6, {255, 0, 0, 255}), false, {}, &tilted, true},
    };
    auto capture = [&](Case* c) {
        ui.begin_frame(40, 30);
        ri->RenderGeometry(inside.v.data(), 4, inside.i.data(), 6, 0, {0, 0});
        if (c) {
            ri->EnableScissorRegion(c->scissor);
            ri->SetScissorRegion(c->rect[0], c->rect[1], c->rect[2], c->rect[3]);
            ri->SetTransform(c->transform);
            ri->RenderGeometry(c->quad.v.data(), 4, c->quad.i.data(), 6, 0, {0, 0});
            ri->SetTransform(nullptr);
            ri->EnableScissorRegion(false);
        }
        return ui.finish_frame();
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t alone = capture(nullptr);
        EXPECT_EQ(capture(&c) != alone, c.drawn);
        const uint64_t before = zephroui::get_render_interface_stats(ui).draws;
        auto gpu = frame(40, 30, kClear, [&](Rml::RenderInterfaceCompatibility* legacy) {
            legacy->RenderGeometry(inside.v.data(), 4, inside.i.data(), 6, 0, {0, 0});
            legacy->EnableScissorRegion(c.scissor);
            legacy->SetScissorRegion(c.rect[0], c.rect[1], c.rect[2], c.rect[3]);
            legacy->SetTransform(c.transform);
            legacy->RenderGeometry(c.quad.v.data(), 4, c.quad.i.data(), 6, 0, {0, 0});
            legacy->SetTransform(nullptr);
            legacy->EnableScissorRegion(false);
        });
        EXPECT_EQ(zephroui::get_render_interface_stats(ui).draws - before, c.drawn ? 2u : 1u);
        if (!c.transform) {
            CpuTarget cpu(40, 30, kClear);
            cpu.draw(inside.v, inside.i, nullptr, {0, 0}, nullptr);
            cpu.draw(c.quad.v, c.quad.i, nullptr, {0, 0}, c.scissor ? c.rect : nullptr);
            EXPECT_EQ(max_difference(gpu, cpu), 0);
        }
        expect_no_validation();
    }
}

// A draw whose every pixel a later draw paints opaque is left out, and a first draw of one colour
// over the whole target is recorded as a clear to that colour; the pixels are those of the draws
// blended in order. A cover counts only where it is certain: alpha 255 at every vertex, a texture
// whose texels are all opaque, triangles that tile their box (no T-junction), within its scissor,
// under a transform that only scales.
TEST_F(UiRender, DrawsPaintedOverOpaqueAreLeftOutAndAFullBackdropIsAClear) {
    Rml::RenderInterfaceCompatibility* ri = ui.get_legacy_interface();
    const int w = 40, h = 30;
    const Texel opaque{2, 2, {10, 20, 30, 255, 10, 20, 30, 255, 10, 20, 30, 255, 10, 20, 30, 255}};
    const Texel translucent{2, 2, {10, 20, 30, 255, 10, 20, 30, 254, 10, 20, 30, 255, 10, 20, 30, 255}};
    Rml::TextureHandle opaque_handle = 0, translucent_handle = 0;
    ASSERT_TRUE(ri->GenerateTexture(opaque_handle, opaque.rgba.data(), {2, 2}));
    ASSERT_TRUE(ri->GenerateTexture(translucent_handle, translucent.rgba.data(), {2, 2}));
    const Rml::Colourb green{0, 255, 0, 255};
    // A quad of (5, 5) to (30, 25) whose lower triangle is split at the middle of the diagonal the
    // upper one has whole.
    Quad t_junction(5, 5, 25, 20, green);
    t_junction.v.push_back({{17.5f, 15}, green, {0.5f, 0.5f}});
    t_junction.i = {0, 1, 2, 0, 4, 3, 4, 2, 3};
    // The target in four triangles around its centre, as a document's backdrop is.
    Quad fan(0, 0, float(w), float(h), {30, 60, 90, 255});
    fan.v.insert(fan.v.begin(), {{w / 2.0f, h / 2.0f}, {30, 60, 90, 255}, {0.5f, 0.5f}});
    fan.i = {0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 1};
    Quad gradient(0, 0, float(w), float(h), {30, 60, 90, 255});
    gradient.v[2].colour = {90, 60, 30, 255};
    const Rml::Matrix4f twice = Rml::Matrix4f::Scale(2, 2, 1);
    const Rml::Matrix4f sheared = [] {
        Rml::Matrix4f m;
        m.at(0, 1) = 0.01f; // x grows with y
        return m;
    }();
    struct Case {
        const char* name;
        Quad cover;
        Rml::TextureHandle texture;
        const Texel* texels;
        bool scissor;
        int rect[4];
        const Rml::Matrix4f* transform;
        uint64_t hidden, clears;
    };
    const Case cases[] = {
        {"covered", Quad(5, 5, 25, 20, green), 0, nullptr, false, {}, nullptr, 1, 0},
        {"partly covered", Quad(15, 5, 20, 20, green), 0, nullptr, false, {}, nullptr, 0, 0},
        {"translucent cover", Quad(5, 5, 25, 20, {0, 255, 0, 254}), 0, nullptr, false, {}, nullptr, 0, 0},
        {"opaque textured cover", Quad(5, 5, 25, 20, {255, 255, 255, 255}), opaque_handle, &opaque, false, {}, nullptr, 1, 0},
        {"textured cover, one texel translucent",
         Quad(5, 5, 25, 20, {255, 255, 255, 255}),
         translucent_handle,
         &translucent,
         false,
         {},
         nullptr,
         0,
         0},
        {"cover clipped by its scissor", Quad(5, 5, 25, 20, green), 0, nullptr, true, {0, 0, 40, 15}, nullptr, 0, 0},
        {"cover within its scissor", Quad(5, 5, 25, 20, green), 0, nullptr, true, {4, 4, 30, 24}, nullptr, 1, 0},
        {"cover scaled", Quad(2.5f, 2.5f, 12.5f, 10, green), 0, nullptr, false, {}, &twice, 1, 0},
        {"cover sheared", Quad(5, 5, 25, 20, green), 0, nullptr, false, {}, &sheared, 0, 0},
        {"cover with a T-junction", t_junction, 0, nullptr, false, {}, nullptr, 0, 0},
        {"whole target, one colour", fan, 0, nullptr, false, {}, nullptr, 1, 1},
        {"whole target, a gradient", gradient, 0, nullptr, false, {}, nullptr, 1, 0},
    };
    // Under the cover: (10, 8) to (22, 18), and a translucent draw over both.
    Quad under(10, 8, 12, 10, {255, 0, 0, 255});
    Quad over(0, 12, 40, 4, {0, 0, 255, 100});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const zephroui::RenderInterfaceStats before = zephroui::get_render_interface_stats(ui);
        auto gpu = frame(w, h, kClear, [&](Rml::RenderInterfaceCompatibility* r) {
            r->RenderGeometry(under.v.data(), 4, under.i.data(), 6, 0, {0, 0});
            r->EnableScissorRegion(c.scissor);
            r->SetScissorRegion(c.rect[0], c.rect[1], c.rect[2], c.rect[3]);
            r->SetTransform(c.transform);
            r->RenderGeometry(const_cast<Rml::Vertex*>(c.cover.v.data()), int(c.cover.v.size()),
                              const_cast<int*>(c.cover.i.data()), int(c.cover.i.size()), c.texture, {0, 0});
            r->SetTransform(nullptr);
            r->EnableScissorRegion(false);
            r->RenderGeometry(over.v.data(), 4, over.i.data(), 6, 0, {0, 0});
        });
        const zephroui::RenderInterfaceStats after = zephroui::get_render_interface_stats(ui);
        EXPECT_EQ(after.draws_hidden - before.draws_hidden, c.hidden);
        EXPECT_EQ(after.clears - before.clears, c.clears);
        if (c.transform != &sheared) {
            std::vector<Rml::Vertex> placed = c.cover.v;
            for (Rml::Vertex& v : placed)
                if (c.transform)
                    v.position = {v.position.x * 2, v.position.y * 2};
            CpuTarget cpu(w, h, kClear);
            cpu.draw(under.v, under.i, nullptr, {0, 0}, nullptr);
            cpu.draw(placed, c.cover.i, c.texels, {0, 0}, c.scissor ? c.rect : nullptr);
            cpu.draw(over.v, over.i, nullptr, {0, 0}, nullptr);
            // The gradient and the translucent draws as blending rounds; a backdrop drawn as a
            // clear has its colour exactly (a corner, where no other draw reaches).
            EXPECT_LE(max_difference(gpu, cpu), 2);
            if (c.clears) {
                const Rml::Colourb colour = c.cover.v[0].colour;
                EXPECT_EQ(std::vector<uint8_t>(gpu.begin(), gpu.begin() + 4),
                          (std::vector<uint8_t>{colour.red, colour.green, colour.blue, colour.alpha}));
            }
        }
        expect_no_validation();
    }
    ri->ReleaseTexture(opaque_handle);
    ri->ReleaseTexture(translucent_handle);
}

// A frame recorded over the frame before it in the same target, drawing only what changed (the
// caller putting the image back in the rectangle it is told), has the pixels of the frame drawn
// whole; a target held under another generation is refused untouched. The cases: a quad moved
// under another; a glyph atlas made again (a new handle) with texels added where a draw does not
// sample it, and where it does; draws added after the last (drawn over the held frame alone); a
// quad gone from between others (a hover ring) or come between them, alone or with a change
// further on, the draws between them alike and left as they are.
TEST_F(UiRender, ChangesAloneDrawnOverTheFrameBeforeMatchTheWholeFrame) {
    const int w = 48, h = 32;
    // An atlas of 16 x 16 texels: its left half a pattern, its right half transparent until glyphs
    // are added there (the atlas made again), then also its left half's last column.
    auto atlas = [](bool added, bool left_changed) {
        std::vector<uint8_t> rgba(16 * 16 * 4, 0);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                uint8_t* t = &rgba[size_t(y * 16 + x) * 4];
                const bool on = x < 8 ? (x + y) % 3 != 0 : added && (x * y) % 2 == 0;
                t[0] = t[1] = t[2] = 255;
                t[3] = on ? 255 : 0;
                if (left_changed && x == 4)
                    t[3] = 128;
            }
        return rgba;
    };
    Quad back(2, 2, 44, 28, {40, 40, 40, 200});
    Quad moving(6, 6, 10, 8, {255, 0, 0, 255});
    Quad moved(20, 12, 10, 8, {255, 0, 0, 255});
    Quad nudged(10, 10, 10, 8, {255, 0, 0, 255}); // over its old place
    Quad over(12, 8, 14, 14, {0, 0, 255, 128});   // drawn after the moving quad, across both places
    Quad corner(40, 24, 6, 6, {0, 255, 0, 255});
    Quad glyphs(34, 4, 10, 10, {255, 255, 0, 255}, {0, 0, 0.25f, 1}); // texels 0-3 of the atlas's rows
    Quad added(30, 4, 8, 8, {0, 255, 255, 255}, {0.5f, 0, 1, 0.5f});
    Quad ring(2, 22, 6, 6, {255, 255, 255, 160}); // after the back, in the first frame or the second
    struct Case {
        const char* name;
        int moves;                        // the red quad moves: 1 away from its place, 2 over it
        bool atlas_made_again;            // the atlas is made again for the second frame
        bool sampled_changed;             // ... with texels changed that the glyphs quad samples
        bool appended;                    // the second frame adds a quad after the last
        std::vector<RenderRect> restored; // the rectangles put back (empty: draws added alone)
        uint64_t draws;                   // draws recorded for the second frame (one per rectangle)
        bool renewable = true;            // the atlas is generated as a renewable texture
        int ring_in = 0;                  // the ring is drawn in frame 1 or 2 only (0: in neither)
    };
    const Case cases[] = {
        {"a quad moved under another", 1, false, false, false, {{19, 11, 31, 21}, {5, 5, 17, 15}}, 5}, // back and over in each
        {"an atlas made again, glyphs alike", 0, true, false, false, {}, 0},                           // nothing to draw
        {"an atlas made again, glyphs changed", 0, true, true, false, {{33, 3, 45, 15}}, 2},           // back, glyphs
        {"a quad added last", 0, false, false, true, {}, 1},                                           // the added quad
        {"an atlas made again, a quad added", 0, true, false, true, {}, 1},
        {"moved and added", 1, false, false, true, {{19, 11, 31, 21}, {5, 5, 17, 15}}, 6},
        {"moved onto itself", 2, false, false, false, {{5, 5, 21, 19}}, 3}, // united: each pixel drawn once
        // Texels are kept for renewable textures only: any other made again is taken as changed.
        {"a texture not renewable made again, alike", 0, true, false, false, {{33, 3, 45, 15}}, 2, false},
        // Only the ring's pixels and the glyphs' are drawn again (the back once in each), not the
        // red and blue quads between them.
        {"a quad gone, then glyphs changed", 0, true, true, false, {{0, 21, 10, 29}, {33, 3, 45, 15}}, 3, true, 1},
        {"a quad come between alike ones", 0, false, false, false, {{0, 21, 10, 29}}, 2, true, 2},
    };
    const bool multisampled = zephroui::get_render_interface_stats(ui).sample_count > 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rml::RenderInterfaceCompatibility* ri = ui.get_legacy_interface();
        Rml::TextureHandle first_atlas = 0, second_atlas = 0;
        const std::vector<uint8_t> first_texels = atlas(false, false);
        auto generate = [&](Rml::TextureHandle& handle, const std::vector<uint8_t>& texels) {
            return c.renewable ? ri->GenerateRenewableTexture(handle, texels.data(), {16, 16})
                               : ri->GenerateTexture(handle, texels.data(), {16, 16});
        };
        const uint64_t kept = zephroui::get_render_interface_stats(ui).texel_bytes_kept;
        ASSERT_TRUE(generate(first_atlas, first_texels));
        EXPECT_EQ(zephroui::get_render_interface_stats(ui).texel_bytes_kept - kept, c.renewable ? 16u * 16 * 4 : 0u);
        second_atlas = first_atlas;
        if (c.atlas_made_again) {
            const std::vector<uint8_t> second_texels = atlas(true, c.sampled_changed);
            ASSERT_TRUE(generate(second_atlas, second_texels));
        }
        auto draw = [&](Rml::RenderInterfaceCompatibility* r, bool second) {
            Quad& red = !second || c.moves == 0 ? moving : c.moves == 1 ? moved : nudged;
            r->RenderGeometry(back.v.data(), 4, back.i.data(), 6, 0, {0, 0});
            if (c.ring_in == (second ? 2 : 1))
                r->RenderGeometry(ring.v.data(), 4, ring.i.data(), 6, 0, {0, 0});
            r->RenderGeometry(red.v.data(), 4, red.i.data(), 6, 0, {0, 0});
            r->RenderGeometry(over.v.data(), 4, over.i.data(), 6, 0, {0, 0});
            r->RenderGeometry(glyphs.v.data(), 4, glyphs.i.data(), 6, second ? second_atlas : first_atlas, {0, 0});
            r->RenderGeometry(corner.v.data(), 4, corner.i.data(), 6, 0, {0, 0});
            if (second && c.appended)
                r->RenderGeometry(added.v.data(), 4, added.i.data(), 6, second_atlas, {0, 0});
        };
        const std::vector<uint8_t> whole = frame(w, h, kClear, [&](Rml::RenderInterfaceCompatibility* r) { draw(r, true); });
        const std::vector<uint8_t> whole_before =
            frame(w, h, kClear, [&](Rml::RenderInterfaceCompatibility* r) { draw(r, false); });

        RenderTextureDesc desc =
            RenderTextureDesc::Texture2D(uint32_t(w), uint32_t(h), 1, format, RenderTextureFlag::RENDER_TARGET);
        std::unique_ptr<RenderTexture> target = device()->createTexture(desc);
        const RenderTexture* attachments[] = {target.get()};
        RenderFramebufferDesc fbd;
        fbd.colorAttachments = attachments;
        fbd.colorAttachmentsCount = 1;
        std::unique_ptr<RenderFramebuffer> fb = device()->createFramebuffer(fbd);
        // The frame before, drawn whole over the image (the clear colour).
        ui.begin_frame(w, h);
        draw(ri, false);
        const uint64_t before = ui.finish_frame();
        record([&](RenderCommandList* list) {
            RenderTextureBarrier b(target.get(), RenderTextureLayout::COLOR_WRITE);
            list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &b, 1);
            list->setFramebuffer(fb.get());
            list->clearColor(0, RenderColor{kClear[0], kClear[1], kClear[2], kClear[3]});
            ui.record(list, fb.get());
        });
        ui.begin_frame(w, h);
        draw(ri, true);
        const uint64_t after = ui.finish_frame();
        ASSERT_NE(after, before);
        if (multisampled) {
            Restored none;
            record([&](RenderCommandList* list) {
                EXPECT_FALSE(ui.record_changes(list, fb.get(), before, 0, &Restored::put_back, nullptr, &none));
            });
            EXPECT_EQ(none.calls, 0);
            continue;
        }
        Restored restored;
        const uint64_t draws_before = zephroui::get_render_interface_stats(ui).draws;
        const uint32_t pitch = (uint32_t(w) * 4 + 255) / 256 * 256;
        std::unique_ptr<RenderBuffer> readback = makeReadbackBuffer(uint64_t(pitch) * h);
        record([&](RenderCommandList* list) {
            Restored other;
            EXPECT_FALSE(ui.record_changes(list, fb.get(), after, 0, &Restored::put_back, nullptr, &other));
            EXPECT_EQ(other.calls, 0);
            list->setFramebuffer(fb.get());
            restored.list = list;
            EXPECT_TRUE(ui.record_changes(list, fb.get(), before, 0, &Restored::put_back, nullptr, &restored));
            RenderTextureBarrier b(target.get(), RenderTextureLayout::COPY_SOURCE);
            list->barriers(RenderBarrierStage::COPY, nullptr, 0, &b, 1);
            list->copyTextureRegion(
                RenderTextureCopyLocation::PlacedFootprint(readback.get(), format, uint32_t(w), uint32_t(h), 1, pitch / 4),
                RenderTextureCopyLocation::Subresource(target.get()));
        });
        // One call with every rectangle, none when nothing is drawn again.
        EXPECT_EQ(restored.calls, c.draws != 0 ? 1 : 0);
        ASSERT_EQ(restored.rects.size(), c.restored.size());
        for (size_t k = 0; k < restored.rects.size(); ++k) {
            EXPECT_EQ(restored.rects[k].left, c.restored[k].left);
            EXPECT_EQ(restored.rects[k].top, c.restored[k].top);
            EXPECT_EQ(restored.rects[k].right, c.restored[k].right);
            EXPECT_EQ(restored.rects[k].bottom, c.restored[k].bottom);
        }
        // The added quad's box (a pixel wider on each side), and every pixel in which the two
        // frames differ within the rectangles or it: the presenter copies only those on.
        const RenderRect added = c.appended ? RenderRect{29, 3, 39, 13} : RenderRect{0, 0, 0, 0};
        EXPECT_EQ(restored.added.left, added.left);
        EXPECT_EQ(restored.added.top, added.top);
        EXPECT_EQ(restored.added.right, added.right);
        EXPECT_EQ(restored.added.bottom, added.bottom);
        int outside = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const size_t at = (size_t(y) * w + x) * 4;
                if (std::memcmp(&whole[at], &whole_before[at], 4) == 0)
                    continue;
                bool within =
                    x >= restored.added.left && x < restored.added.right && y >= restored.added.top && y < restored.added.bottom;
                for (const RenderRect& r : restored.rects)
                    within |= x >= r.left && x < r.right && y >= r.top && y < r.bottom;
                outside += within ? 0 : 1;
            }
        EXPECT_EQ(outside, 0);
        EXPECT_EQ(zephroui::get_render_interface_stats(ui).draws - draws_before, c.draws);
        std::vector<uint8_t> raw = readBack(readback.get(), uint64_t(pitch) * h);
        std::vector<uint8_t> got(size_t(w) * h * 4);
        const bool bgra = format == RenderFormat::B8G8R8A8_UNORM;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t* s = &raw[size_t(y) * pitch + size_t(x) * 4];
                uint8_t* d = &got[(size_t(y) * w + x) * 4];
                d[0] = bgra ? s[2] : s[0];
                d[1] = s[1];
                d[2] = bgra ? s[0] : s[2];
                d[3] = s[3];
            }
        EXPECT_EQ(got, whole);

        // Nothing changed since: nothing to restore or draw.
        ui.begin_frame(w, h);
        draw(ri, true);
        EXPECT_EQ(ui.finish_frame(), after);
        record([&](RenderCommandList* list) {
            Restored nothing;
            EXPECT_TRUE(ui.record_changes(list, fb.get(), after, 0, &Restored::put_back, nullptr, &nothing));
            EXPECT_EQ(nothing.calls, 0);
        });
        ri->ReleaseTexture(first_atlas);
        if (second_atlas != first_atlas)
            ri->ReleaseTexture(second_atlas);
    }
    expect_no_validation();
}

// The underlay: the caller's copy of the image with the frame's leading draws over it (a modal's
// dim layer and box), from which the changed rectangles are put back so that those draws are not
// drawn there again. Frames in turn, each recorded as changes over the one before into a picture
// (the image: the clear colour; the underlay: a target of the test's) and compared with the same
// frame drawn whole: the underlay made once its leading draws lasted a frame, used while a frame
// begins with them, made again when they change, left alone when too small to pay, and never
// used for a frame of another size or one that does not begin with all of them.
TEST_F(UiRender, ChangesPutBackFromTheUnderlayMatchTheWholeFrame) {
    if (zephroui::get_render_interface_stats(ui).sample_count > 1)
        GTEST_SKIP() << "the multisampled target is composed whole";
    Rml::RenderInterfaceCompatibility* ri = ui.get_legacy_interface();
    Quad dim(0, 0, 48, 32, {182, 194, 221, 26});
    Quad dim_other(0, 0, 48, 32, {20, 30, 40, 90});
    Quad box(3, 2, 42, 28, {40, 40, 60, 229});
    Quad row(6, 6, 20, 5, {255, 255, 255, 13});
    Quad row_moved(6, 14, 20, 5, {255, 255, 255, 13});
    Quad text(8, 20, 12, 4, {255, 200, 0, 255});
    Quad cover(0, 0, 48, 32, {90, 0, 0, 255}); // hides the dim layer and the box
    Quad cover_other(0, 0, 48, 32, {0, 90, 0, 255});
    Quad notice(0, 0, 48, 32, {0, 0, 0, 128});
    Quad small_a(0, 0, 10, 10, {0, 0, 255, 200}); // a leading draw too small to pay
    enum Draws { A, B, Prefix, Short, Notice, Hidden, HiddenOther, OtherDim, OtherDimB, Small, SmallB };
    auto draw = [&](Rml::RenderInterfaceCompatibility* r, Draws d) {
        auto put = [&](Quad& q) { r->RenderGeometry(q.v.data(), 4, q.i.data(), 6, 0, {0, 0}); };
        if (d == Small || d == SmallB) {
            put(small_a);
            put(d == Small ? row : row_moved);
            return;
        }
        put(d == OtherDim || d == OtherDimB ? dim_other : dim);
        if (d == Short)
            return;
        put(box);
        if (d == Hidden || d == HiddenOther)
            put(d == Hidden ? cover : cover_other);
        if (d != Prefix)
            put(d == B || d == OtherDimB || d == Notice ? row_moved : row);
        put(text);
        if (d == Notice)
            put(notice);
    };
    struct Step {
        Draws draws;
        int width;           // of the target (0: 48 x 32; else that x 24: the window resized)
        bool made;           // an underlay made for this frame
        bool from;           // its rectangles put back from the underlay
        int under;           // draws the underlay held for it
        bool refuse = false; // the caller keeps no underlay
    };
    struct Case {
        const char* name;
        std::vector<Step> steps; // the first is recorded whole
    };
    const Case cases[] = {
        {"kept: made when its draws lasted a frame, then used",
         {{A, 0, 0, 0, 0}, {B, 0, 1, 1, 2}, {A, 0, 0, 1, 2}, {B, 0, 0, 1, 2}}},
        {"changed: put back from the image, made again once the new draws last",
         {{A, 0, 0, 0, 0}, {B, 0, 1, 1, 2}, {OtherDim, 0, 0, 0, 0}, {OtherDimB, 0, 1, 1, 2}, {OtherDim, 0, 0, 1, 2}}},
        // The frame after the short one adds its draws after the dim layer: drawn whole over it.
        {"a frame shorter than the underlay, then one of the dim layer alone made",
         {{A, 0, 0, 0, 0}, {B, 0, 1, 1, 2}, {Short, 0, 1, 1, 1}, {A, 0, 0, 0, 0}, {B, 0, 0, 1, 1}}},
        {"a frame that is the underlay's draws alone", {{A, 0, 0, 0, 0}, {B, 0, 1, 1, 2}, {Prefix, 0, 0, 1, 2}}},
        // The caller tells the old underlay's name still: the interface must not take it.
        {"resized: another size never uses it", {{A, 0, 0, 0, 0}, {B, 0, 1, 1, 2}, {B, 40, 0, 0, 0}, {A, 40, 1, 1, 2}}},
        // Added alone: nothing put back; gone: the whole window put back from it.
        {"a notice added over it and gone", {{A, 0, 0, 0, 0}, {B, 0, 1, 1, 2}, {Notice, 0, 0, 0, 0}, {B, 0, 0, 1, 2}}},
        // Drawn whole into the underlay though a later draw hides them in the frame that made it.
        {"made under a draw that hides it, used without", {{Hidden, 0, 0, 0, 0}, {HiddenOther, 0, 1, 1, 2}, {A, 0, 0, 1, 2}}},
        {"leading draws too small to pay", {{Small, 0, 0, 0, 0}, {SmallB, 0, 0, 0, 0}, {Small, 0, 0, 0, 0}}},
        {"the caller keeps none", {{A, 0, 0, 0, 0}, {B, 0, 0, 0, 0, true}, {A, 0, 0, 0, 0, true}}},
    };
    struct Target {
        std::unique_ptr<RenderTexture> texture;
        std::unique_ptr<RenderFramebuffer> framebuffer;
    };
    auto make_target = [&](int w, int h) {
        Target t;
        t.texture = device()->createTexture(
            RenderTextureDesc::Texture2D(uint32_t(w), uint32_t(h), 1, format, RenderTextureFlag::RENDER_TARGET));
        const RenderTexture* attachments[] = {t.texture.get()};
        RenderFramebufferDesc fbd;
        fbd.colorAttachments = attachments;
        fbd.colorAttachmentsCount = 1;
        t.framebuffer = device()->createFramebuffer(fbd);
        return t;
    };
    // The caller's side, as the presenter keeps it.
    struct Caller {
        RenderCommandList* list = nullptr;
        Target* picture = nullptr;
        Target* underlay = nullptr;
        uint64_t name = 0; // of the underlay held (0: none)
        bool refuse = false;
        int made = 0, restores = 0;
        bool from = false;
        static bool make(void* context, uint64_t name) {
            auto& c = *static_cast<Caller*>(context);
            if (c.refuse)
                return false;
            ++c.made;
            c.name = name;
            RenderTextureBarrier b(c.underlay->texture.get(), RenderTextureLayout::COLOR_WRITE);
            c.list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &b, 1);
            c.list->setFramebuffer(c.underlay->framebuffer.get());
            c.list->clearColor(0, RenderColor{kClear[0], kClear[1], kClear[2], kClear[3]});
            return true;
        }
        static void put_back(void* context, const RenderRect* rects, uint32_t count, RenderRect, bool from_underlay) {
            auto& c = *static_cast<Caller*>(context);
            ++c.restores;
            c.from = from_underlay;
            if (from_underlay) {
                RenderTextureBarrier b[] = {{c.underlay->texture.get(), RenderTextureLayout::COPY_SOURCE},
                                            {c.picture->texture.get(), RenderTextureLayout::COPY_DEST}};
                c.list->barriers(RenderBarrierStage::COPY, nullptr, 0, b, 2);
                for (uint32_t k = 0; k < count; ++k) {
                    RenderBox box;
                    box.left = rects[k].left;
                    box.top = rects[k].top;
                    box.right = rects[k].right;
                    box.bottom = rects[k].bottom;
                    box.back = 1;
                    c.list->copyTextureRegion(RenderTextureCopyLocation::Subresource(c.picture->texture.get()),
                                              RenderTextureCopyLocation::Subresource(c.underlay->texture.get()),
                                              uint32_t(rects[k].left), uint32_t(rects[k].top), 0, &box);
                }
            }
            RenderTextureBarrier w(c.picture->texture.get(), RenderTextureLayout::COLOR_WRITE);
            c.list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &w, 1);
            c.list->setFramebuffer(c.picture->framebuffer.get());
            for (uint32_t k = 0; !from_underlay && k < count; ++k)
                c.list->clearColor(0, RenderColor{kClear[0], kClear[1], kClear[2], kClear[3]}, &rects[k], 1);
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Target picture, underlay;
        Caller caller;
        int size_w = -1;
        uint64_t held = 0;
        // Drawn whole first: a frame recorded whole between them would be the one held.
        std::vector<std::vector<uint8_t>> wholes;
        for (const Step& step : c.steps)
            wholes.push_back(frame(step.width != 0 ? step.width : 48, step.width != 0 ? 24 : 32, kClear,
                                   [&](Rml::RenderInterfaceCompatibility* r) { draw(r, step.draws); }));
        for (size_t s = 0; s < c.steps.size(); ++s) {
            const Step& step = c.steps[s];
            SCOPED_TRACE(s);
            const int w = step.width != 0 ? step.width : 48, h = step.width != 0 ? 24 : 32;
            const bool resized = w != size_w;
            if (resized) {
                // The caller's targets made again at the new size (the first frame drawn whole).
                picture = make_target(w, h);
                underlay = make_target(w, h);
                size_w = w;
            }
            ui.begin_frame(uint32_t(w), uint32_t(h));
            draw(ri, step.draws);
            const uint64_t generation = ui.finish_frame();
            const zephroui::RenderInterfaceStats before = zephroui::get_render_interface_stats(ui);
            const uint32_t pitch = (uint32_t(w) * 4 + 255) / 256 * 256;
            std::unique_ptr<RenderBuffer> readback = makeReadbackBuffer(uint64_t(pitch) * h);
            caller = Caller{nullptr, &picture, &underlay, caller.name, step.refuse};
            record([&](RenderCommandList* list) {
                caller.list = list;
                RenderTextureBarrier b(picture.texture.get(), RenderTextureLayout::COLOR_WRITE);
                list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &b, 1);
                list->setFramebuffer(picture.framebuffer.get());
                if (s == 0 || resized) {
                    list->clearColor(0, RenderColor{kClear[0], kClear[1], kClear[2], kClear[3]});
                    ui.record(list, picture.framebuffer.get());
                } else {
                    EXPECT_TRUE(ui.record_changes(list, picture.framebuffer.get(), held, caller.name, &Caller::put_back,
                                                  &Caller::make, &caller));
                }
                RenderTextureBarrier r(picture.texture.get(), RenderTextureLayout::COPY_SOURCE);
                list->barriers(RenderBarrierStage::COPY, nullptr, 0, &r, 1);
                list->copyTextureRegion(
                    RenderTextureCopyLocation::PlacedFootprint(readback.get(), format, uint32_t(w), uint32_t(h), 1, pitch / 4),
                    RenderTextureCopyLocation::Subresource(picture.texture.get()));
            });
            held = generation;
            const zephroui::RenderInterfaceStats after = zephroui::get_render_interface_stats(ui);
            EXPECT_EQ(caller.made, step.made ? 1 : 0);
            EXPECT_EQ(after.underlays_made - before.underlays_made, step.made ? 1u : 0u);
            EXPECT_EQ(caller.from, step.from);
            EXPECT_EQ(after.draws_under - before.draws_under, uint64_t(step.under));
            EXPECT_EQ(rgba(readback.get(), w, h, pitch), wholes[s]);
        }
    }
    expect_no_validation();
}

// Draws without a texture go through a program that does not sample (handle 0 is a white
// texel): they blend exactly the bytes a draw sampling a generated white texture blends, for
// colours interpolated across the triangles, partly transparent ones among them.
TEST_F(UiRender, DrawsWithoutATextureBlendAsThoseSamplingWhite) {
    Rml::RenderInterfaceCompatibility* ri = ui.get_legacy_interface();
    const uint8_t white[4] = {255, 255, 255, 255};
    Rml::TextureHandle sampled = 0;
    ASSERT_TRUE(ri->GenerateTexture(sampled, white, {1, 1}));
    struct Case {
        const char* name;
        Rml::Colourb corners[4];
    };
    const Case cases[] = {
        {"opaque", {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}}},
        {"half transparent backdrop", {{0, 0, 0, 128}, {0, 0, 0, 128}, {0, 0, 0, 128}, {0, 0, 0, 128}}},
        {"alpha across", {{255, 128, 0, 0}, {17, 200, 90, 77}, {255, 255, 255, 255}, {1, 2, 3, 250}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Quad under(0, 0, 29, 17, {200, 100, 50, 255});
        Quad q(1, 2, 26, 13, {255, 255, 255, 255});
        for (int k = 0; k < 4; ++k)
            q.v[k].colour = c.corners[k];
        auto draw_with = [&](Rml::TextureHandle texture) {
            return frame(29, 17, kClear, [&](Rml::RenderInterfaceCompatibility* r) {
                r->RenderGeometry(under.v.data(), 4, under.i.data(), 6, 0, {0, 0});
                r->RenderGeometry(q.v.data(), 4, q.i.data(), 6, texture, {0.5f, 0.25f});
            });
        };
        EXPECT_EQ(draw_with(0), draw_with(sampled));
    }
    ri->ReleaseTexture(sampled);
    expect_no_validation();
}

TEST_F(UiRender, GeneratedTexturesOfRowPitch256And512) {
    for (int w : {64, 65}) {
        SCOPED_TRACE(w);
        Texel t{w, 3, std::vector<uint8_t>(size_t(w) * 3 * 4)};
        for (size_t i = 0; i < t.rgba.size(); ++i)
            t.rgba[i] = uint8_t((i * 37 + i / 4) & 0xFF) | ((i % 4 == 3) ? 0xFF : 0);
        Quad q(0, 0, float(w), 3, {255, 255, 255, 255});
        Rml::TextureHandle handle = 0;
        auto gpu = frame(w, 3, kClear, [&](Rml::RenderInterfaceCompatibility* ri) {
            ASSERT_TRUE(ri->GenerateTexture(handle, t.rgba.data(), {w, 3}));
            ri->RenderGeometry(q.v.data(), 4, q.i.data(), 6, handle, {0, 0});
        });
        EXPECT_GE(handle, 2u);
        EXPECT_EQ(gpu, t.rgba);
        Rml::TextureHandle zero = 99;
        EXPECT_TRUE(ui.get_legacy_interface()->GenerateTexture(zero, t.rgba.data(), {0, 3}));
        EXPECT_EQ(zero, 0u);
        ui.get_legacy_interface()->ReleaseTexture(handle);
        expect_no_validation();
    }
}

// Textures generated from bytes are filled by the copies the next recorded frame makes before
// its draws, not by a copy queue waited for at each texture (two glyph atlases made in one frame
// were two waits of 3-10 ms on the software driver): whenever they are generated, drawn and
// released, the frame that draws them shows their texels.
TEST_F(UiRender, GeneratedTexturesAreFilledByTheNextRecordedFrame) {
    Rml::RenderInterfaceCompatibility* ri = ui.get_legacy_interface();
    auto texels = [](int w, int h, int seed) {
        Texel t{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
        for (size_t i = 0; i < t.rgba.size(); ++i)
            t.rgba[i] = uint8_t((i * 37 + i / 4 + size_t(seed) * 11) & 0xFF) | ((i % 4 == 3) ? 0xFF : 0);
        return t;
    };
    const Texel a = texels(6, 4, 1), b = texels(5, 4, 2), gone = texels(7, 4, 3);
    Quad left(0, 0, 6, 4, {255, 255, 255, 255}), right(6, 0, 5, 4, {255, 255, 255, 255});
    struct Case {
        const char* name;
        bool generated_in_frame;  // within the frame that draws them, else before it
        bool unrecorded_before;   // a frame drawing them is captured and never recorded first
        bool released_one_unused; // a third texture generated and released before any frame
    };
    const Case cases[] = {
        {"generated within the frame", true, false, false},
        {"generated before the frame", false, false, false},
        {"after a frame never recorded", false, true, false},
        {"beside one released unused", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t waits = zephroui::get_render_interface_stats(ui).copy_waits;
        Rml::TextureHandle ha = 0, hb = 0, hg = 0;
        auto generate = [&] {
            ASSERT_TRUE(ri->GenerateTexture(ha, a.rgba.data(), {a.w, a.h}));
            ASSERT_TRUE(ri->GenerateTexture(hb, b.rgba.data(), {b.w, b.h}));
        };
        auto draw = [&](Rml::RenderInterfaceCompatibility* r) {
            r->RenderGeometry(left.v.data(), 4, left.i.data(), 6, ha, {0, 0});
            r->RenderGeometry(right.v.data(), 4, right.i.data(), 6, hb, {0, 0});
        };
        if (!c.generated_in_frame)
            generate();
        if (c.released_one_unused) {
            ASSERT_TRUE(ri->GenerateTexture(hg, gone.rgba.data(), {gone.w, gone.h}));
            ri->ReleaseTexture(hg);
        }
        if (c.unrecorded_before) {
            ui.begin_frame(11, 4);
            draw(ri);
            ui.finish_frame();
        }
        EXPECT_EQ(zephroui::get_render_interface_stats(ui).uploads_pending, c.generated_in_frame ? 0u : 2u);
        const std::vector<uint8_t> gpu = frame(11, 4, kClear, [&](Rml::RenderInterfaceCompatibility* r) {
            if (c.generated_in_frame)
                generate();
            draw(r);
        });
        std::vector<uint8_t> want(11 * 4 * 4);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 11; ++x) {
                const Texel& t = x < 6 ? a : b;
                const int tx = x < 6 ? x : x - 6;
                std::memcpy(&want[(size_t(y) * 11 + x) * 4], &t.rgba[(size_t(y) * t.w + tx) * 4], 4);
            }
        EXPECT_EQ(gpu, want);
        EXPECT_EQ(zephroui::get_render_interface_stats(ui).uploads_pending, 0u);
        EXPECT_EQ(zephroui::get_render_interface_stats(ui).copy_waits, waits);
        ri->ReleaseTexture(ha);
        ri->ReleaseTexture(hb);
        expect_no_validation();
    }
}

// A frame is captured first and recorded only when it is wanted: its generation stays while
// its draws stay and changes with any of their parts; a texture first drawn in a frame that was
// never recorded is still moved to the shader-read layout by the next frame that is.
TEST_F(UiRender, GenerationsFollowTheDrawsAndUnrecordedFramesLoseNothing) {
    Rml::RenderInterfaceCompatibility* ri = ui.get_legacy_interface();
    Quad q(2, 2, 8, 6, {255, 0, 0, 255});
    Quad other(2, 2, 8, 6, {255, 0, 1, 255});
    const Rml::Matrix4f turned = Rml::Matrix4f::Translate(0, 1);
    auto capture = [&](uint32_t w, const std::function<void()>& draw) {
        ui.begin_frame(w, 12);
        draw();
        return ui.finish_frame();
    };
    auto base = [&] { ri->RenderGeometry(q.v.data(), 4, q.i.data(), 6, 0, {0, 0}); };
    struct Change {
        const char* name;
        uint32_t width;
        std::function<void()> draw;
    };
    const Change changes[] = {
        {"translation", 16,
         [&] {
             ri->RenderGeometry(q.v.data(), 4, q.i.data(), 6, 0, {1, 0});
         }},
        {"texture", 16,
         [&] {
             ri->RenderGeometry(q.v.data(), 4, q.i.data(), 6, 1, {0, 0});
         }},
        {"vertex bytes", 16,
         [&] {
             ri->RenderGeometry(other.v.data(), 4, other.i.data(), 6, 0, {0, 0});
         }},
        {"indices", 16,
         [&] {
             ri->RenderGeometry(q.v.data(), 4, q.i.data(), 3, 0, {0, 0});
         }},
        {"scissor", 16,
         [&] {
             ri->EnableScissorRegion(true);
             ri->SetScissorRegion(0, 0, 5, 5);
             base();
             ri->EnableScissorRegion(false);
         }},
        {"transform", 16,
         [&] {
             ri->SetTransform(&turned);
             base();
             ri->SetTransform(nullptr);
         }},
        {"target size", 17, base},
        {"one draw more", 16,
         [&] {
             base();
             base();
         }},
        {"no draw", 16, [] {}},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        const uint64_t before = capture(16, base);
        EXPECT_EQ(capture(16, base), before);
        const uint64_t changed = capture(c.width, c.draw);
        EXPECT_NE(changed, before);
        EXPECT_EQ(capture(c.width, c.draw), changed);
    }

    Texel t{8, 6, std::vector<uint8_t>(8 * 6 * 4)};
    for (size_t i = 0; i < t.rgba.size(); ++i)
        t.rgba[i] = uint8_t(i * 29) | ((i % 4 == 3) ? 0xFF : 0);
    Rml::TextureHandle handle = 0;
    ASSERT_TRUE(ri->GenerateTexture(handle, t.rgba.data(), {8, 6}));
    Quad whole(0, 0, 8, 6, {255, 255, 255, 255});
    capture(8, [&] { ri->RenderGeometry(whole.v.data(), 4, whole.i.data(), 6, handle, {0, 0}); });
    auto gpu = frame(8, 6, kClear, [&](Rml::RenderInterfaceCompatibility* legacy) {
        legacy->RenderGeometry(whole.v.data(), 4, whole.i.data(), 6, handle, {0, 0});
    });
    EXPECT_EQ(gpu, t.rgba);
    ri->ReleaseTexture(handle);
    expect_no_validation();
}

TEST_F(UiRender, BuffersGrowWithinAFrameAndEarlierDrawsStayRight) {
    // 300 quads of 80 vertex bytes: past the first 10240-byte vertex buffer more than once.
    std::vector<Quad> quads;
    for (int k = 0; k < 300; ++k)
        quads.emplace_back(float(k % 20) * 3, float(k / 20) * 2, 3, 2,
                           Rml::Colourb(uint8_t(k * 7), uint8_t(k * 13), uint8_t(255 - k), 255));
    auto gpu = frame(60, 30, kClear, [&](Rml::RenderInterfaceCompatibility* ri) {
        for (Quad& q : quads)
            ri->RenderGeometry(q.v.data(), 4, q.i.data(), 6, 0, {0, 0});
    });
    CpuTarget cpu(60, 30, kClear);
    for (Quad& q : quads)
        cpu.draw(q.v, q.i, nullptr, {0, 0}, nullptr);
    EXPECT_EQ(max_difference(gpu, cpu), 0);
    zephroui::RenderInterfaceStats s = zephroui::get_render_interface_stats(ui);
    EXPECT_GT(s.vertex_capacity, 10240u);
    EXPECT_GT(s.pending_destroys, 0u); // the replaced buffers wait for the frame to complete
    expect_no_validation();
}

// Runs a command and returns its standard output.
std::vector<uint8_t> run(const std::string& command) {
    std::vector<uint8_t> out;
    FILE* f = popen(command.c_str(), "r");
    if (!f)
        return out;
    uint8_t buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.insert(out.end(), buf, buf + n);
    pclose(f);
    return out;
}

std::vector<uint8_t> read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(UiRender, QueuedImagesDecodeAsImageMagickDoes) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("ui_render_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    struct Case {
        const char* file;
        const char* make;
    };
    const Case cases[] = {
        {"a.png", "-size 9x5 gradient:red-blue -alpha set -channel A -fx 'i/w' +channel"},
        {"b.dds", "-size 8x4 plasma:fractal -alpha set -define dds:compression=none -define dds:mipmaps=0"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = (dir / c.file).string();
        ASSERT_EQ(std::system(("convert -seed 4 " + std::string(c.make) + " " + path).c_str()), 0);
        std::vector<uint8_t> reference = run("convert " + path + " -depth 8 rgba:-");
        std::vector<uint8_t> size = run("identify -format '%w %h' " + path);
        int w = 0, h = 0;
        ASSERT_EQ(std::sscanf(std::string(size.begin(), size.end()).c_str(), "%d %d", &w, &h), 2);
        ASSERT_EQ(reference.size(), size_t(w) * h * 4);
        const std::string name = "img" + std::to_string(n++);
        ASSERT_TRUE(ui.queue_image_from_bytes_file(name, read_file(path)));
        Quad q(0, 0, float(w), float(h), {255, 255, 255, 255});
        const float black[4] = {0, 0, 0, 0};
        Rml::Vector2i dims;
        auto gpu = frame(w, h, black, [&](Rml::RenderInterfaceCompatibility* ri) {
            Rml::TextureHandle handle = 0;
            ASSERT_TRUE(ri->LoadTexture(handle, dims, name));
            ri->RenderGeometry(q.v.data(), 4, q.i.data(), 6, handle, {0, 0});
        });
        EXPECT_EQ(dims.x, w);
        EXPECT_EQ(dims.y, h);
        // The target is cleared to transparent black, so it holds colour x alpha and alpha.
        int worst = 0;
        for (size_t i = 0; i < gpu.size(); i += 4) {
            const float a = reference[i + 3] / 255.f;
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(int(gpu[i + c]) - int(std::lround(reference[i + c] * a))));
            worst = std::max(worst, std::abs(int(gpu[i + 3]) - int(reference[i + 3])));
        }
        EXPECT_LE(worst, 1);
    }
    std::filesystem::remove_all(dir);
    expect_no_validation();
}

TEST_F(UiRender, ImageQueueRefusesShortBytesAndNamesNeverQueuedAreTransparent) {
    EXPECT_FALSE(ui.queue_image_from_bytes_file("short", {0x89, 'P', 'N'}));
    EXPECT_FALSE(ui.queue_image_from_bytes_rgba32("pixels", std::vector<uint8_t>(15), 2, 2));
    EXPECT_TRUE(ui.queue_image_from_bytes_rgba32("pixels", std::vector<uint8_t>(16, 0xFF), 2, 2));
    // Two images under one name before the first load: the first one is used.
    EXPECT_TRUE(ui.queue_image_from_bytes_rgba32("pixels", std::vector<uint8_t>(64, 0x10), 4, 4));
    Rml::TextureHandle h = 0;
    Rml::Vector2i dims;
    auto* ri = ui.get_legacy_interface();
    ASSERT_TRUE(ri->LoadTexture(h, dims, "never-queued"));
    EXPECT_EQ(h, 1u);
    EXPECT_EQ(dims, (Rml::Vector2i{1, 1}));
    ASSERT_TRUE(ri->LoadTexture(h, dims, "pixels"));
    EXPECT_EQ(dims, (Rml::Vector2i{2, 2}));
    // Forgetting drops the stored image: the next queue under the name is the one shown.
    EXPECT_TRUE(ui.forget_image("pixels"));
    EXPECT_TRUE(ui.queue_image_from_bytes_rgba32("pixels", std::vector<uint8_t>(64, 0x10), 4, 4));
    ASSERT_TRUE(ri->LoadTexture(h, dims, "pixels"));
    EXPECT_EQ(dims, (Rml::Vector2i{4, 4}));
    EXPECT_FALSE(ui.forget_image("never-queued"));
    expect_no_validation();
}

TEST(UiSampleCount, EightSamplesOnlyWhenOffered) {
    EXPECT_EQ(zephroui::choose_ui_sample_count(RenderSampleCount::COUNT_1 | RenderSampleCount::COUNT_4), 1u);
    EXPECT_EQ(zephroui::choose_ui_sample_count(RenderSampleCount::COUNT_1 | RenderSampleCount::COUNT_8), 8u);
}

} // namespace
