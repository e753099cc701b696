// GPU vertex processing on lavapipe with the validation layer on. A display list run through the
// interpreter gives a workload with unlit, lit, fogged and texture-generating vertices and a few
// vertex modifications; its draw data is uploaded and processed by the built-in passes, and the
// outputs are compared with the interpreter's own screen positions and with a CPU model of the
// process shader's formulas. The recorded commands (barriers, push constants, group counts) are
// read through a command list that forwards to the real one.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "frame_fixture.h"
#include "gpu_test_support.h"
#include "vosk/gpu/draw_buffers.h"
#include "vosk/gpu/rsp_processor.h"

namespace {

using glisk::RenderBuffer;
using Vosk::DrawBuffers;
using Vosk::DrawData;
using Vosk::ProcessedVertexBuffers;
using Vosk::RSPProcessor;

// Forwards every call to a real command list and writes the compute-related ones to a log, with
// buffers named by the test.
class LoggingCommandList : public glisk::RenderCommandList {
public:
    // The real list is borrowed, not owned: whoever installs this wrapper has to keep the real one
    // alive and put it back. The names map turns buffer addresses into the short words that the
    // tests compare.
    LoggingCommandList(glisk::RenderCommandList* real, std::map<const RenderBuffer*, std::string> names)
        : real(real), names(std::move(names)) {}
    // One line for each logged call, in call order. The tests compare these lines as text, so a
    // change in their wording has to be made in the expected logs too.
    std::vector<std::string> log;

    void begin() override { real->begin(); }
    void end() override { real->end(); }
    void barriers(uint32_t stages, const glisk::RenderBufferBarrier* b, uint32_t n, const glisk::RenderTextureBarrier* t,
                  uint32_t tn) override {
        // The stages are written in a fixed order, whatever the order of their bits, followed by
        // the buffers in the order given, as in "barriers compute pos:write tc:write col:write".
        // Texture barriers are passed on without being logged.
        std::ostringstream s;
        s << "barriers" << (stages & glisk::RenderBarrierStage::GRAPHICS ? " graphics" : "")
          << (stages & glisk::RenderBarrierStage::COMPUTE ? " compute" : "")
          << (stages & glisk::RenderBarrierStage::COPY ? " copy" : "");
        for (uint32_t i = 0; i < n; i++) {
            s << " " << nameOf(b[i].buffer) << (b[i].access == glisk::RenderBufferAccess::WRITE ? ":write" : ":read");
        }
        log.push_back(s.str());
        real->barriers(stages, b, n, t, tn);
    }
    void dispatch(uint32_t x, uint32_t y, uint32_t z) override {
        log.push_back("dispatch " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z));
        real->dispatch(x, y, z);
    }
    void setPipeline(const glisk::RenderPipeline* p) override {
        log.push_back("pipeline " + nameOf(p));
        real->setPipeline(p);
    }
    void setComputePipelineLayout(const glisk::RenderPipelineLayout* l) override {
        log.push_back("layout " + nameOf(l));
        real->setComputePipelineLayout(l);
    }
    // Logs the data as 32-bit words in hexadecimal without knowing their types, so a float shows
    // its bit pattern: 1.0 appears as 3f800000.
    void setComputePushConstants(uint32_t range, const void* data, uint32_t offset, uint32_t size) override {
        std::ostringstream s;
        s << "constants";
        for (uint32_t i = 0; i < size / 4; i++) {
            std::uint32_t word;
            // The words are copied out because the data pointer need not be aligned for 32-bit
            // reads.
            std::memcpy(&word, static_cast<const std::uint8_t*>(data) + 4 * i, 4);
            s << " " << std::hex << word;
        }
        log.push_back(s.str());
        real->setComputePushConstants(range, data, offset, size);
    }
    void setComputeDescriptorSet(glisk::RenderDescriptorSet* set, uint32_t index) override {
        log.push_back("set " + std::to_string(index) + " " + nameOf(set));
        real->setComputeDescriptorSet(set, index);
    }

    // Apart from buffer copies, the calls from here on go straight to the real list without a log
    // line. They are here so that the wrapper can take the real list's place completely.
    void traceRays(uint32_t w, uint32_t h, uint32_t d, glisk::RenderBufferReference t,
                   const glisk::RenderShaderBindingGroupsInfo& i) override {
        real->traceRays(w, h, d, t, i);
    }
    void drawInstanced(uint32_t a, uint32_t b, uint32_t c, uint32_t d) override { real->drawInstanced(a, b, c, d); }
    void drawIndexedInstanced(uint32_t a, uint32_t b, uint32_t c, int32_t d, uint32_t e) override {
        real->drawIndexedInstanced(a, b, c, d, e);
    }
    void setGraphicsPipelineLayout(const glisk::RenderPipelineLayout* l) override { real->setGraphicsPipelineLayout(l); }
    void setGraphicsPushConstants(uint32_t r, const void* d, uint32_t o, uint32_t s) override {
        real->setGraphicsPushConstants(r, d, o, s);
    }
    void setGraphicsDescriptorSet(glisk::RenderDescriptorSet* s, uint32_t i) override { real->setGraphicsDescriptorSet(s, i); }
    void setGraphicsRootDescriptor(glisk::RenderBufferReference r, uint32_t i) override { real->setGraphicsRootDescriptor(r, i); }
    void setRaytracingPipelineLayout(const glisk::RenderPipelineLayout* l) override { real->setRaytracingPipelineLayout(l); }
    void setRaytracingPushConstants(uint32_t r, const void* d, uint32_t o, uint32_t s) override {
        real->setRaytracingPushConstants(r, d, o, s);
    }
    void setRaytracingDescriptorSet(glisk::RenderDescriptorSet* s, uint32_t i) override {
        real->setRaytracingDescriptorSet(s, i);
    }
    void setIndexBuffer(const glisk::RenderIndexBufferView* v) override { real->setIndexBuffer(v); }
    void setVertexBuffers(uint32_t s, const glisk::RenderVertexBufferView* v, uint32_t n,
                          const glisk::RenderInputSlot* i) override {
        real->setVertexBuffers(s, v, n, i);
    }
    void setViewports(const glisk::RenderViewport* v, uint32_t n) override { real->setViewports(v, n); }
    void setScissors(const glisk::RenderRect* r, uint32_t n) override { real->setScissors(r, n); }
    void setFramebuffer(const glisk::RenderFramebuffer* f) override { real->setFramebuffer(f); }
    void setDepthBias(float a, float b, float c) override { real->setDepthBias(a, b, c); }
    void clearColor(uint32_t a, glisk::RenderColor c, const glisk::RenderRect* r, uint32_t n) override {
        real->clearColor(a, c, r, n);
    }
    void clearDepth(bool c, bool s, float d, uint32_t sv, const glisk::RenderRect* r, uint32_t n) override {
        real->clearDepth(c, s, d, sv, r, n);
    }
    void copyBufferRegion(glisk::RenderBufferReference d, glisk::RenderBufferReference s, uint64_t n) override {
        // Logged so that a copy slipped in between the processor's passes would break the
        // comparison with the expected log.
        log.push_back("copy");
        real->copyBufferRegion(d, s, n);
    }
    void copyTextureRegion(const glisk::RenderTextureCopyLocation& d, const glisk::RenderTextureCopyLocation& s, uint32_t x,
                           uint32_t y, uint32_t z, const glisk::RenderBox* b) override {
        real->copyTextureRegion(d, s, x, y, z, b);
    }
    void copyBuffer(const RenderBuffer* d, const RenderBuffer* s) override { real->copyBuffer(d, s); }
    void copyTexture(const glisk::RenderTexture* d, const glisk::RenderTexture* s) override { real->copyTexture(d, s); }
    void resolveTexture(const glisk::RenderTexture* d, const glisk::RenderTexture* s) override { real->resolveTexture(d, s); }
    void resolveTextureRegion(const glisk::RenderTexture* d, uint32_t x, uint32_t y, const glisk::RenderTexture* s,
                              const glisk::RenderRect* r, glisk::RenderResolveMode m) override {
        real->resolveTextureRegion(d, x, y, s, r, m);
    }
    void buildBottomLevelAS(const glisk::RenderAccelerationStructure* a, glisk::RenderBufferReference s,
                            const glisk::RenderBottomLevelASBuildInfo& i) override {
        real->buildBottomLevelAS(a, s, i);
    }
    void buildTopLevelAS(const glisk::RenderAccelerationStructure* a, glisk::RenderBufferReference s,
                         glisk::RenderBufferReference i, const glisk::RenderTopLevelASBuildInfo& b) override {
        real->buildTopLevelAS(a, s, i, b);
    }
    void discardTexture(const glisk::RenderTexture* t) override { real->discardTexture(t); }
    void resetQueryPool(const glisk::RenderQueryPool* p, uint32_t f, uint32_t n) override { real->resetQueryPool(p, f, n); }
    void writeTimestamp(const glisk::RenderQueryPool* p, uint32_t i) override { real->writeTimestamp(p, i); }

    // Names for pipelines, layouts and descriptor sets, filled in after construction; buffers have
    // their own map.
    std::map<const void*, std::string> objectNames;

private:
    // Looks among the buffers first and then among the other objects. The cast only makes a key
    // for the lookup and the pointer is never read through, so an address of another type does no
    // harm. An unknown object gives "?", which shows up as a mismatch.
    std::string nameOf(const void* p) const {
        if (auto it = names.find(static_cast<const RenderBuffer*>(p)); it != names.end()) return it->second;
        if (auto it = objectNames.find(p); it != objectNames.end()) return it->second;
        return "?";
    }
    glisk::RenderCommandList* real;
    std::map<const RenderBuffer*, std::string> names;
};

// Records the descriptor writes of a set and forwards them to the real one.
class LoggingDescriptorSet : public glisk::RenderDescriptorSet {
public:
    // The real set is borrowed, as in the command list above, and has to outlive this one.
    explicit LoggingDescriptorSet(glisk::RenderDescriptorSet* real) : real(real) {}
    struct Write {
        const RenderBuffer* buffer;
        const glisk::RenderBufferFormattedView* formatted;
        // Zero when the binding is written without a structured view.
        std::uint32_t stride;
    };
    // Keyed by binding, so a second write to the same binding replaces the first, and the size
    // counts distinct bindings.
    std::map<std::uint32_t, Write> writes;

    void setBuffer(uint32_t index, const RenderBuffer* buffer, uint64_t size, const glisk::RenderBufferStructuredView* structured,
                   const glisk::RenderBufferFormattedView* formatted) override {
        writes[index] = {buffer, formatted, structured != nullptr ? structured->structureByteStride : 0};
        real->setBuffer(index, buffer, size, structured, formatted);
    }
    void setTexture(uint32_t i, const glisk::RenderTexture* t, glisk::RenderTextureLayout l,
                    const glisk::RenderTextureView* v) override {
        real->setTexture(i, t, l, v);
    }
    void setSampler(uint32_t i, const glisk::RenderSampler* s) override { real->setSampler(i, s); }
    void setAccelerationStructure(uint32_t i, const glisk::RenderAccelerationStructure* a) override {
        real->setAccelerationStructure(i, a);
    }

private:
    glisk::RenderDescriptorSet* real;
};

// The display-list side that makes the workload (a frame fixture used outside a test body).
struct SceneMaker : vtest::FrameTest {
    // A test class cannot be created while this is abstract; the empty body lets the fixture be
    // used as a plain object.
    void TestBody() override {}

    // 100 vertices in four batches of 25: unlit; lit by a directional and a point light; lit and
    // fogged with texture generation; lit and fogged with linear texture generation. Three
    // modifications of vertices that no triangle has used (so none is copied).
    DrawData make() {
        using namespace vtest::cmd;
        // Vectors are rows multiplied from the left, so the last row of the model matrix is the
        // translation, and the -1 here makes clip w equal to minus the view z. With coordinates
        // from -3 to 3 and the shift of -8, w stays between about 3.2 and 12.8: the vertices lie
        // in front of the viewer and no division comes near zero.
        const Vosk::Matrix4 projection = {{{1.5f, 0, 0, 0}, {0, 1.25f, 0, 0}, {0, 0, -1.0202f, -1}, {0, 0, -2.0202f, 0}}};
        const float c = std::cos(0.5f), s = std::sin(0.5f);
        // Not a pure rotation: the extra terms give the rows lengths other than one, so a
        // direction that was not normalised after the transform would show in the lighting.
        const Vosk::Matrix4 modelView = {{{c, 0.125f, -s, 0}, {0, 0.875f, 0.25f, 0}, {s, 0, c, 0}, {0.5f, -0.25f, -8.0f, 1}}};
        putFixedMatrix(0x4000, projection);
        putFixedMatrix(0x4200, modelView);
        putViewport(0x4100, 640, 480, 640, 480);
        // A fixed seed makes the scene the same on every run. The generator relies on unsigned
        // 32-bit wrap-around and returns 15 bits, 0 to 32767.
        std::uint32_t seed = 12345;
        auto next = [&] {
            seed = seed * 1103515245u + 12345u;
            return (seed >> 16) & 0x7FFF;
        };
        for (std::uint32_t i = 0; i < 100; i++) {
            // Vertices are 16 bytes apart: position at byte 0, texture coordinates at 8 and 10,
            // and four bytes at 12 that serve as colour or as normal and alpha. The hundredth ends
            // at 0x2640, below the matrices at 0x4000.
            const std::uint32_t a = 0x2000 + i * 16;
            for (std::uint32_t k = 0; k < 3; k++) {
                // The value is made signed before 3 is taken off, giving -3 to 3, and is then
                // stored as a 16-bit pattern: -3 becomes 0xFFFD.
                w16(a + k * 2, static_cast<std::uint16_t>(static_cast<std::int32_t>(next() % 7) - 3));
            }
            w16(a + 8, static_cast<std::uint16_t>(next() % 2048));
            w16(a + 10, static_cast<std::uint16_t>(next() % 2048));
            for (std::uint32_t k = 12; k < 16; k++) {
                w8(a + k, static_cast<std::uint8_t>(next()));
            }
        }
        // Light 0 directional (its direction in bytes 8 to 10), light 1 a point light (its
        // position as three 16-bit values from byte 8, kq in byte 14); the ambient light follows.
        auto light = [](std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t kc, std::uint8_t kl, std::uint8_t kq,
                        std::initializer_list<std::uint8_t> from8) {
            std::array<std::uint8_t, 16> raw{};
            // The bytes of each 32-bit word are stored in reverse, so byte 0 goes to index 3 and
            // byte 14 to index 13. The callers can count bytes in their plain order.
            auto put = [&](std::uint32_t k, std::uint8_t v) { raw[k ^ 3] = v; };
            put(0, r), put(1, g), put(2, b), put(3, kc), put(4, r), put(5, g), put(6, b), put(7, kl);
            std::uint32_t k = 8;
            for (std::uint8_t v : from8)
                put(k++, v);
            // Written after the list, so a list that reached byte 14 would be overwritten here.
            // The longest one has six values and ends at byte 13.
            put(14, kq);
            return raw;
        };
        // A kc of zero makes this one directional. The last direction byte, 0xC4, is -60 as a
        // signed value.
        rsp().lights[0] = light(200, 150, 100, 0, 0, 0, {40, 80, 0xC4});
        rsp().lights[1] = light(90, 120, 250, 8, 64, 16, {0, 2, 0, 5, 0xFF, 0xFA}); // (2, 5, -6)
        rsp().lights[2] = light(30, 40, 50, 0, 0, 0, {});
        // The count leaves out the ambient light, which sits right behind the two counted ones.
        // Lit vertices therefore end up with a light count of 3.
        rsp().setLightCount(2);
        rsp().pointLightingFlag = 1;
        // The two scales differ, so swapped texture coordinates would not go unnoticed.
        rsp().setTexture(0, 0, 1, 0x8000, 0x6000);

        const std::uint32_t lit = Vosk::RSP::GeometryLighting | Vosk::RSP::GeometryPointLighting;
        const std::uint32_t texGen = lit | Vosk::RSP::GeometryFog | Vosk::RSP::GeometryTexGen;
        // Each put returns the address after its commands, and the next one continues there. The
        // last word of this block carries the fog values: 400 in the upper half and 0xFF6A, which
        // is -150, in the lower.
        std::uint32_t at = put(0x1000, {f3dex2::mtx(0x04 | 0x02, 0x4000), f3dex2::mtx(0x02, 0x4200),
                                        f3dex2::moveMem(0x08, (16 / 8 - 1) << 3, 0x4100), rdp::colorImage(0, 2, 320, 0x100000),
                                        rdp::scissor(0, 0, 0, 1280, 960), f3dex2::moveWord(8, 0, (400u << 16) | 0xFF6Au)});
        // Each batch loads its 25 vertices into slots 0 to 24 again, while the workload keeps them
        // one after the other, so slot 5 of the last batch is vertex 80. The triangle uses only
        // slots 0 to 2.
        at = put(at, {f3dex2::geometryMode(0, 0), f3dex2::vtx(25, 0, 0x2000), f3dex2::tri1(0, 1, 2)});
        at = put(at, {f3dex2::geometryMode(0, lit), f3dex2::vtx(25, 0, 0x2000 + 25 * 16), f3dex2::tri1(0, 1, 2)});
        at = put(at, {f3dex2::geometryMode(0, texGen), f3dex2::vtx(25, 0, 0x2000 + 50 * 16), f3dex2::tri1(0, 1, 2)});
        // Each batch has the flags of the one before and adds some, which gives 25 unlit, 75 lit,
        // 50 fogged and 50 generated vertices, 25 of those linear.
        at = put(at, {f3dex2::geometryMode(0, texGen | Vosk::RSP::GeometryTexGenLinear), f3dex2::vtx(25, 0, 0x2000 + 75 * 16),
                      f3dex2::tri1(0, 1, 2)});
        // The slot number is doubled in the command. Code 24 replaces the screen x and y, in
        // quarter pixels: 0xFFF6 is -10 and gives -2.5. Code 28 replaces the screen z, in units of
        // 1 / 65536.
        at = put(at, {op(0x02, (24u << 16) | (5 * 2), (0xFFF6u << 16) | 0x0123u), op(0x02, (28u << 16) | (6 * 2), 0x00C0FFEEu),
                      op(0x02, (24u << 16) | (7 * 2), (0x0200u << 16) | 0xFE00u)});
        put(at, {rdp::fullSync(), f3dex2::endDl()});
        run(0x1000);
        DrawData data = lastFrame().drawData;
        data.ranges = {};
        // The counts have to be recorded again whenever the vectors of the draw data change size,
        // as the tests that edit the modifications also do.
        data.recordCounts();
        return data;
    }
};

struct Vertex {
    // The members have the sizes of the elements in the three output buffers: 16 bytes of
    // position, 8 of coordinates and 16 of colour. readOutputs copies straight into them.
    float pos[4];
    float tc[2];
    float col[4];
};

Vosk::float3 toFloat3(const float v[3]) { return {v[0], v[1], v[2]}; }
float dot(Vosk::float3 a, Vosk::float3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vosk::float3 scale(Vosk::float3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
// A zero vector is returned as it is, since dividing by its length would give NaN.
Vosk::float3 normalizeIfLong(Vosk::float3 v) {
    const float length = std::sqrt(dot(v, v));
    return length > 0.0f ? scale(v, 1.0f / length) : v;
}
// The matrix's rows dotted with d.
Vosk::float3 transformDirection(const Vosk::Matrix4& m, Vosk::float3 d) {
    // Positions are multiplied from the left, so this product with the rows is the transposed
    // transform. It brings a direction from world space to the model's space, where it can be
    // compared with the untransformed normal.
    Vosk::float3 r;
    for (int i = 0; i < 3; i++)
        r[i] = m[i].x * d.x + m[i].y * d.y + m[i].z * d.z;
    return r;
}

// The process pass's formulas, on the CPU.
Vertex model(const DrawData& d, std::uint32_t v, float curFrameWeight) {
    // One index picks both the view-projection matrix here and the viewport at the end.
    const std::uint32_t t = d.viewProjIndices[v];
    const Vosk::Matrix4& W = d.worldTransforms[d.worldIndices[v]];
    // The bytes are taken as signed, so 127 becomes 1.0. The normal is not normalised: (127, 127,
    // 127) has a length of about 1.73, which is why the dot products below are clamped.
    const Vosk::float3 n = {static_cast<std::int8_t>(d.normColBytes[4 * v]) / 127.0f,
                            static_cast<std::int8_t>(d.normColBytes[4 * v + 1]) / 127.0f,
                            static_cast<std::int8_t>(d.normColBytes[4 * v + 2]) / 127.0f};
    const float back = 1.0f - curFrameWeight;
    const Vosk::float4 p = {d.posFloats[3 * v], d.posFloats[3 * v + 1], d.posFloats[3 * v + 2], 1.0f};
    // The vertex is moved back along its velocity by the share of the frame still to come: with a
    // weight of 0.75, a velocity of 1 takes off 0.25. A weight of 1 leaves it where it is.
    const Vosk::float4 moved = {p.x - d.velFloats[3 * v] * back, p.y - d.velFloats[3 * v + 1] * back,
                                p.z - d.velFloats[3 * v + 2] * back, 1.0f};
    const Vosk::float4 clip = Vosk::transform(Vosk::transform(moved, W), d.viewProjTransforms[t]);

    Vertex out{};
    float alpha = d.normColBytes[4 * v + 3] / 255.0f;
    // Fog indices count from one, so that zero can mean no fog.
    if (const std::uint32_t f = d.fogIndices[v]; f > 0) {
        const Vosk::RSPFog& fog = d.rspFogs[f - 1];
        // Fog replaces the vertex's alpha. With a multiplier of 400 and an offset of -150, a
        // vertex at view depth 8 has z / w of about 0.768, giving 157 / 255 or about 0.62. A
        // negative z counts as zero.
        alpha = std::clamp((std::max(clip.z, 0.0f) / clip.w * fog.mul + fog.offset) / 255.0f, 0.0f, 1.0f);
    }
    // Three values share this number: bit 0 turns generation on, bit 1 makes it linear, and the
    // rest is the index of the look-at pair. A value of 7 is linear generation with pair 1.
    const std::uint32_t L = d.lookAtIndices[v];
    if ((L & 1) == 0) {
        out.tc[0] = d.tcFloats[2 * v] - d.tcVelFloats[2 * v] * back;
        out.tc[1] = d.tcFloats[2 * v + 1] - d.tcVelFloats[2 * v + 1] * back;
    } else {
        const Vosk::RSPLookAt& lookAt = d.rspLookAts[L >> 2];
        // The axes go to the model's space, so one normal can be used for both generation and
        // lighting.
        const Vosk::float3 axes[2] = {normalizeIfLong(transformDirection(W, toFloat3(lookAt.x))),
                                      normalizeIfLong(transformDirection(W, toFloat3(lookAt.y)))};
        for (int k = 0; k < 2; k++) {
            // The normal can be longer than one, and acos gives NaN outside -1 to 1.
            const float dk = std::clamp(dot(n, axes[k]), -1.0f, 1.0f);
            // The factor is 1024 / pi, so both forms run from 0 at -1 through 512 at 0 to 1024 at
            // 1. They differ only in between.
            const float g = (L & 2) != 0 ? std::acos(-dk) * 325.9493103027344f : (dk + 1.0f) * 512.0f;
            // For generated coordinates the stored pair is a scale in units of 1 / 65536: 0x8000
            // halves the result.
            out.tc[k] = d.tcFloats[2 * v + k] * (1.0f / 65536.0f) * g;
        }
    }
    // The same three bytes as the normal, now read as unsigned: this colour stands only if the
    // vertex has no lights.
    Vosk::float3 color = {d.normColBytes[4 * v] / 255.0f, d.normColBytes[4 * v + 1] / 255.0f, d.normColBytes[4 * v + 2] / 255.0f};
    if (const std::uint32_t count = d.lightCounts[v]; count > 0) {
        const std::uint32_t first = d.lightIndices[v];
        // The last light of the range is the ambient one and starts the sum. The loop stops one
        // short of it, so with a count of 3 it visits lights 0 and 1.
        Vosk::float3 sum = toFloat3(d.rspLights[first + count - 1].col);
        // Lighting uses the position without the velocity step, unlike the clip position above.
        const Vosk::float4 world = Vosk::transform(p, W);
        for (std::uint32_t i = 0; i + 1 < count; i++) {
            const Vosk::RSPLight& light = d.rspLights[first + i];
            Vosk::float3 add;
            // A kc of zero marks a directional light, whose three values are a direction;
            // otherwise they are a position in the world.
            if (light.kc == 0) {
                const Vosk::float3 dir = normalizeIfLong(transformDirection(W, toFloat3(light.posDir)));
                add = scale(toFloat3(light.col), std::max(dot(n, dir), 0.0f));
            } else {
                const Vosk::float3 delta = {light.posDir[0] - world.x, light.posDir[1] - world.y, light.posDir[2] - world.z};
                // The z part counts twice, so a difference of (1, 2, 2) gives the square root of
                // 13 and not 3. The direction below is divided by the same number.
                const float dist = std::sqrt(delta.x * delta.x + delta.y * delta.y + 2.0f * delta.z * delta.z);
                // A light exactly at the vertex has a distance of zero; the difference is then
                // used undivided, which avoids NaN.
                const Vosk::float3 dir = transformDirection(W, dist != 0.0f ? scale(delta, 1.0f / dist) : delta);
                // The factor of 4 means that a dot product of 0.25 already gives full intensity.
                const float intensity = std::clamp(4.0f * dot(n, dir), 0.0f, 1.0f);
                // Values above one wrap round instead of being cut off: 1.5 becomes about 0.5. The
                // divisor is a little larger than 1, so that exactly 1.0 stays 1.0 and does not
                // fall to 0.
                const float attenuation =
                    std::fmod(1.0f / (0.5f + light.kc / 16.0f + light.kl * dist / 32768.0f + light.kq * dist * dist / 524288.0f),
                              1.0f + 1.0f / 1048576.0f);
                add = scale(toFloat3(light.col), intensity * attenuation);
            }
            sum = {sum.x + add.x, sum.y + add.y, sum.z + add.z};
        }
        // The sum is cut off once at the end, not after each light, so the order of the lights
        // hardly matters.
        color = {std::min(sum.x, 1.0f), std::min(sum.y, 1.0f), std::min(sum.z, 1.0f)};
    }
    // A zero w is replaced before the division, and the replaced value is also what goes out as
    // the fourth component.
    const float w = clip.w == 0.0f ? 0.000001f : clip.w;
    const Vosk::RSPViewport& vp = d.rspViewports[t];
    out.pos[0] = clip.x / w * vp.scale[0] + vp.translate[0];
    // The sign of w is turned here because screen y grows downwards while clip y grows upwards.
    out.pos[1] = clip.y / -w * vp.scale[1] + vp.translate[1];
    out.pos[2] = clip.z / w * vp.scale[2] + vp.translate[2];
    out.pos[3] = w;
    out.col[0] = color.x, out.col[1] = color.y, out.col[2] = color.z, out.col[3] = alpha;
    return out;
}

class RSPProcessorTest : public vosk_gpu_test::GpuTest {
protected:
    // Built by the first test and shared by the suite. The scene must stay as it was made: tests
    // that need other data change a copy.
    static inline Vosk::BuiltinPipelines* pipelines = nullptr;
    static inline DrawData* scene = nullptr;
    // Members are destroyed in reverse order, so the buffers and uploaders below go before the
    // worker.
    Vosk::GpuWorkerPointer worker;
    // The two uploaders take the draw data and the transforms separately; record puts both on one
    // list.
    std::unique_ptr<Vosk::BufferUploadWorker> drawUploader, transformUploader;
    DrawBuffers draw;
    ProcessedVertexBuffers processed;

    void SetUp() override {
        GpuTest::SetUp();
        if (pipelines == nullptr) {
            pipelines = new Vosk::BuiltinPipelines(false, false);
            ASSERT_TRUE(pipelines->createCommonPipelines(renderInterface(), device())) << pipelines->failure();
        }
        if (scene == nullptr) {
            // The scene maker is used without its test life cycle and is gone after this block;
            // the draw data is kept on its own.
            SceneMaker maker;
            scene = new DrawData(maker.make());
        }
        worker = makeWorker();
        drawUploader = std::make_unique<Vosk::BufferUploadWorker>(device());
        transformUploader = std::make_unique<Vosk::BufferUploadWorker>(device());
    }
    static void TearDownTestSuite() {
        delete pipelines;
        pipelines = nullptr;
        delete scene;
        scene = nullptr;
    }

    // Submits the draw data's uploads and sizes the processed buffers, as the frame's upload does.
    void submit(const DrawData& d) {
        // This has to run before the processor's setup, which takes the GPU buffers it makes, and
        // before record, which records what the uploaders hold.
        draw.submitUploads(worker.get(), drawUploader.get(), d);
        DrawBuffers::ensureTriangleBuffer(worker.get(), processed, d.vertexCount(), 0);
        draw.submitTransformUploads(transformUploader.get(), d);
    }

    // Records the uploads and then the processor's passes on one list, runs it and returns the
    // log of the processor's part.
    std::vector<std::string> record(RSPProcessor& processor) {
        Vosk::BufferUploadWorker* uploaders[] = {drawUploader.get(), transformUploader.get()};
        // The list is opened and closed by hand instead of with a scope, because the uploaders
        // have to be waited for between end and execute.
        worker->commandList->begin();
        for (auto* u : uploaders)
            u->recordBarriersBeforeCopy(worker.get());
        for (auto* u : uploaders)
            u->recordCopies(worker.get());
        for (auto* u : uploaders)
            u->recordBarriersAfterCopy(worker.get());
        // Swapped only after the uploads are recorded, which keeps their barriers and copies out
        // of the log. The local variable owns the real list while the logger stands in for it.
        std::unique_ptr<glisk::RenderCommandList> real = std::move(worker->commandList);
        auto logging = std::make_unique<LoggingCommandList>(
            real.get(), std::map<const RenderBuffer*, std::string>{{processed.buffers[0].buffer.get(), "pos"},
                                                                   {processed.buffers[1].buffer.get(), "tc"},
                                                                   {processed.buffers[2].buffer.get(), "col"}});
        // A pipeline and its layout may share a name, since each log line begins with the kind of
        // call.
        logging->objectNames = {{pipelines->rspProcessPipeline.get(), "process"},
                                {pipelines->rspProcessLayout.get(), "process"},
                                {pipelines->rspModifyPipeline.get(), "modify"},
                                {pipelines->rspModifyLayout.get(), "modify"},
                                {processor.processSet->descriptorSet.get(), "processSet"},
                                {processor.modifySet->descriptorSet.get(), "modifySet"}};
        worker->commandList = std::move(logging);
        processor.recordCommands(worker.get(), pipelines, &processed);
        // The log is copied out before the next line puts the real list back and with that
        // destroys the logger.
        std::vector<std::string> log = static_cast<LoggingCommandList*>(worker->commandList.get())->log;
        worker->commandList = std::move(real);
        worker->commandList->end();
        // The uploaders' own copies have to be finished before the GPU is started on the buffers
        // they fill.
        for (auto* u : uploaders)
            u->wait();
        worker->execute();
        worker->wait();
        return log;
    }

    // Fills the outputs up to their capacity with one byte value, so that a test can tell
    // afterwards which elements the passes wrote.
    void fillOutputs(std::uint8_t value) {
        for (std::uint32_t i = 0; i < 3; i++) {
            const std::vector<std::uint8_t> bytes(processed.buffers[i].capacity, value);
            std::unique_ptr<RenderBuffer> upload = makeUploadBuffer(bytes.data(), bytes.size());
            // Declared after the upload buffer and so destroyed before it: the work is closed
            // while the source of the copy still exists.
            Vosk::GpuWorkerScope scope(worker.get());
            worker->commandList->copyBufferRegion(processed.buffers[i].buffer.get(), upload.get(), bytes.size());
        }
    }

    std::vector<Vertex> readOutputs(std::uint32_t count) {
        std::vector<Vertex> out(count);
        // The 64-bit factor keeps the size in the type readGpu takes. The element sizes of 16, 8
        // and 16 bytes have to match the strides the outputs are bound with.
        const std::vector<std::uint8_t> pos = readGpu(worker.get(), processed.buffers[0].buffer.get(), 16ull * count);
        const std::vector<std::uint8_t> tc = readGpu(worker.get(), processed.buffers[1].buffer.get(), 8ull * count);
        const std::vector<std::uint8_t> col = readGpu(worker.get(), processed.buffers[2].buffer.get(), 16ull * count);
        for (std::uint32_t v = 0; v < count; v++) {
            std::memcpy(out[v].pos, pos.data() + 16 * v, 16);
            std::memcpy(out[v].tc, tc.data() + 8 * v, 8);
            std::memcpy(out[v].col, col.data() + 16 * v, 16);
        }
        return out;
    }

    // One full run: upload, start from vertex zero, set up, record and execute, read back. The
    // order is fixed, since each step uses what the one before has made.
    std::vector<Vertex> processWhole(const DrawData& d, float prev, float cur) {
        RSPProcessor processor(device());
        submit(d);
        // Setup treats vertices before the write offsets as done, so without this reset a second
        // run on the same buffers would find nothing new.
        processed.resetVertexOffsets();
        processor.setup({worker.get(), &d, &draw, &processed, prev, cur});
        record(processor);
        return readOutputs(d.vertexCount());
    }
};

// Guards the tests below: they compare vertex by vertex and would pass too easily if the display
// list stopped producing one of the kinds.
TEST_F(RSPProcessorTest, TheSceneHoldsEveryKindOfVertex) {
    const DrawData& d = *scene;
    ASSERT_EQ(d.vertexCount(), 100u);
    // Two words for each of the three modifications.
    EXPECT_EQ(d.modifyEntries.size(), 6u);
    int unlit = 0, lit = 0, fogged = 0, texGen = 0, linear = 0, point = 0;
    for (std::uint32_t v = 0; v < 100; v++) {
        unlit += d.lightCounts[v] == 0;
        // Three means the two lights and the ambient one.
        lit += d.lightCounts[v] == 3;
        fogged += d.fogIndices[v] != 0;
        texGen += (d.lookAtIndices[v] & 1) != 0;
        // Both low bits set is linear generation; bit 0 alone is the plain form. The comparisons
        // add 0 or 1 to the counts.
        linear += (d.lookAtIndices[v] & 3) == 3;
    }
    for (const Vosk::RSPLight& light : d.rspLights)
        point += light.kc != 0;
    EXPECT_EQ(unlit, 25);
    EXPECT_EQ(lit, 75);
    EXPECT_EQ(fogged, 50);
    EXPECT_EQ(texGen, 50);
    EXPECT_EQ(linear, 25);
    // Only a lower bound, because this counts light entries and not vertices, and the batches may
    // have stored the lights more than once.
    EXPECT_GE(point, 1);
}

TEST_F(RSPProcessorTest, ScreenPositionsEqualTheInterpretersWithin1e3Pixel) {
    const DrawData& d = *scene;
    // With a current weight of 1 no velocity is applied, so the GPU works on the same positions as
    // the interpreter.
    const std::vector<Vertex> gpu = processWhole(d, 0.0f, 1.0f);
    ASSERT_EQ(d.screenPositions.size(), 100u);
    double worst = 0.0;
    for (std::uint32_t v = 0; v < 100; v++) {
        const Vosk::float4& cpu = d.screenPositions[v];
        for (int k = 0; k < 3; k++) {
            // The z of the interpreter's positions is in viewport units, as the GPU's.
            worst = std::max(worst, std::fabs(double(gpu[v].pos[k]) - double(cpu[k])));
            EXPECT_NEAR(gpu[v].pos[k], cpu[k], 1e-3) << "vertex " << v << " component " << k;
        }
        // The w comes from the clip positions, as the screen position is compared only in its
        // first three components.
        EXPECT_NEAR(gpu[v].pos[3], d.clipPositions[v].w, 1e-4) << "vertex " << v;
    }
    // The modified vertices (slots 5 to 7 of the last batch) carry exactly the written values.
    EXPECT_EQ(gpu[80].pos[0], -10 / 4.0f);
    // Exact comparison is possible here: -10 / 4 is -2.5 and 0x123 / 4 is 72.75, both without
    // rounding. 0x00C0FFEE has 24 bits and fits a float exactly too; it gives about 192.9997.
    EXPECT_EQ(gpu[80].pos[1], 0x123 / 4.0f);
    EXPECT_EQ(gpu[81].pos[2], 0x00C0FFEE / 65536.0f);
    EXPECT_EQ(gpu[82].pos[0], 0x200 / 4.0f);
    EXPECT_EQ(gpu[82].pos[1], -0x200 / 4.0f);
    char text[32];
    std::snprintf(text, sizeof(text), "%.3g", worst);
    // The largest difference is kept in the test report, so a slow drift towards the limit can be
    // seen before the test fails.
    RecordProperty("worstPixelDifference", text);
}

TEST_F(RSPProcessorTest, LitFoggedAndGeneratedVerticesAgreeWithTheShaderModel) {
    // Velocities make the current-frame weight visible in positions and coordinates.
    DrawData d = *scene;
    // The velocities run through 0 to 1 in steps of 0.25. Five values spread over three components
    // mix the axes differently from vertex to vertex.
    for (std::size_t i = 0; i < d.velFloats.size(); i++)
        d.velFloats[i] = static_cast<float>(i % 5) * 0.25f;
    for (std::size_t i = 0; i < d.tcVelFloats.size(); i++)
        d.tcVelFloats[i] = static_cast<float>(i % 3) * 2.0f;
    // The model does not apply modifications, so vertices 80 to 82 would differ if these stayed.
    d.modifyEntries.clear();
    d.recordCounts();
    const float cur = 0.75f;
    // The previous-frame weight is passed too, but the model takes only the current one: the
    // outputs must not depend on the other.
    const std::vector<Vertex> gpu = processWhole(d, 0.25f, cur);
    for (std::uint32_t v = 0; v < 100; v++) {
        const Vertex cpu = model(d, v, cur);
        for (int k = 0; k < 4; k++) {
            EXPECT_NEAR(gpu[v].pos[k], cpu.pos[k], 1e-3f) << "vertex " << v << " position " << k;
            EXPECT_NEAR(gpu[v].col[k], cpu.col[k], 2e-4f) << "vertex " << v << " colour " << k;
        }
        for (int k = 0; k < 2; k++) {
            // The tolerance grows with the value: 1e-3 up to 1, but 0.5 for a coordinate of 500,
            // since a float's precision is relative.
            EXPECT_NEAR(gpu[v].tc[k], cpu.tc[k], 1e-3f * std::max(1.0f, std::fabs(cpu.tc[k])))
                << "vertex " << v << " coordinate " << k;
        }
    }
    // Lighting, fog and generation really changed something: the lit colours are not the bytes,
    // the fogged alphas not the alpha byte.
    int relit = 0, refogged = 0;
    // The first batch of 25 is neither lit nor fogged, so the count starts behind it.
    for (std::uint32_t v = 25; v < 100; v++) {
        relit += std::fabs(gpu[v].col[0] - d.normColBytes[4 * v] / 255.0f) > 1e-3f;
        refogged += std::fabs(gpu[v].col[3] - d.normColBytes[4 * v + 3] / 255.0f) > 1e-3f;
    }
    // Of 75 lit and 50 fogged vertices a few may land on their old byte by chance, so the limits
    // are set below the full numbers.
    EXPECT_GT(relit, 60);
    EXPECT_GT(refogged, 40);
}

// A frame can be processed in parts, with the write offsets telling where the last part ended.
// Here 40 vertices count as done, and the marker bytes show that their outputs are left alone.
TEST_F(RSPProcessorTest, OnlyTheVerticesAfterThoseProcessedRun) {
    const DrawData& d = *scene;
    RSPProcessor processor(device());
    submit(d);
    fillOutputs(0xAB);
    // The offsets are in bytes: 40 vertices make 640 bytes of positions and colours and 320 of
    // coordinates.
    processed.buffers[0].writeOffset = 40 * 16;
    processed.buffers[1].writeOffset = 40 * 8;
    processed.buffers[2].writeOffset = 40 * 16;
    processor.setup({worker.get(), &d, &draw, &processed, 0.0f, 1.0f});
    // Derived from the offset: 640 / 16 gives the start, and 100 - 40 gives the count. The
    // modifications are counted as a whole, whatever the start.
    EXPECT_EQ(processor.vertexStart, 40u);
    EXPECT_EQ(processor.vertexCount, 60u);
    EXPECT_EQ(processor.modifyCount, 3u);
    // Setup moves the offsets on at once, before anything is recorded: 60 x 16 is 960 and 60 x 8
    // is 480.
    EXPECT_EQ(processed.buffers[0].writeOffset, 40u * 16 + 960);
    EXPECT_EQ(processed.buffers[1].writeOffset, 40u * 8 + 480);
    EXPECT_EQ(processed.buffers[2].writeOffset, 40u * 16 + 960);
    const std::vector<std::string> log = record(processor);
    // Each pass is a barrier for writing, its state, the dispatch and a barrier for reading. The
    // modify pass touches only the positions. Its first barrier takes them back from reading to
    // compute writing, which also makes it wait for the process pass; without it the two writes
    // could land in either order.
    const std::vector<std::string> expected = {
        "barriers compute pos:write tc:write col:write",
        "pipeline process",
        "layout process",
        "constants 28 3c 0 3f800000", // vertexStart 40, vertexCount 60, weights 0 and 1
        "set 0 processSet",
        "dispatch 1 1 1",
        "barriers graphics pos:read tc:read col:read",
        "barriers compute pos:write",
        "pipeline modify",
        "layout modify",
        "constants 3",
        "set 0 modifySet",
        "dispatch 1 1 1",
        "barriers graphics pos:read",
    };
    EXPECT_EQ(log, expected);

    const std::vector<Vertex> gpu = readOutputs(100);
    std::uint32_t sentinel;
    std::memset(&sentinel, 0xAB, 4);
    for (std::uint32_t v = 0; v < 100; v++) {
        std::uint32_t word;
        // Compared as bits: the marker has its sign bit set, and the colours are not negative, so
        // a processed colour cannot look like the marker.
        std::memcpy(&word, &gpu[v].col[0], 4);
        // One comparison checks both directions: the first 40 must still hold the marker, and the
        // others must not.
        EXPECT_EQ(word == sentinel, v < 40) << "vertex " << v;
        std::memcpy(&word, &gpu[v].tc[0], 4);
        EXPECT_EQ(word == sentinel, v < 40) << "vertex " << v;
    }
    // The modifications land after the processed positions.
    EXPECT_EQ(gpu[80].pos[0], -10 / 4.0f);
    EXPECT_EQ(gpu[80].pos[1], 0x123 / 4.0f);
    EXPECT_EQ(gpu[82].pos[1], -0x200 / 4.0f);
}

TEST_F(RSPProcessorTest, GroupCountsFollowTheWork) {
    // Rows: vertices already processed, modifications kept, the expected process and modify
    // dispatches ("" when the pass is not recorded).
    struct Row {
        const char* label;
        std::uint32_t processedBefore;
        std::uint32_t modifications;
        const char* processDispatch;
        const char* modifyDispatch;
    };
    // 100 vertices need two groups, while 36 fit into one. The two passes are independent: either
    // can be left out while the other is recorded.
    const Row rows[] = {
        {"all 100 new", 0, 3, "dispatch 2 1 1", "dispatch 1 1 1"},
        {"36 new", 64, 0, "dispatch 1 1 1", ""},
        {"no new vertices, 3 modifications", 100, 3, "", "dispatch 1 1 1"},
        {"neither", 100, 0, "", ""},
    };
    for (const Row& row : rows) {
        DrawData d = *scene;
        // Two words for each modification, so 0 empties the list and 3 keeps it whole. The counts
        // are recorded again because the size has changed.
        d.modifyEntries.resize(2 * row.modifications);
        d.recordCounts();
        RSPProcessor processor(device());
        submit(d);
        for (std::uint32_t i = 0; i < 3; i++) {
            // The coordinates at index 1 take 8 bytes a vertex, the other two 16: 64 vertices make
            // 512 and 1024 bytes.
            processed.buffers[i].writeOffset = std::uint64_t(row.processedBefore) * (i == 1 ? 8 : 16);
        }
        processor.setup({worker.get(), &d, &draw, &processed, 0.0f, 1.0f});
        const std::vector<std::string> log = record(processor);
        std::vector<std::string> dispatches;
        for (const std::string& line : log) {
            // Searching backwards from position 0 can match only at the start, so this tests for
            // the prefix.
            if (line.rfind("dispatch", 0) == 0) dispatches.push_back(line);
        }
        std::vector<std::string> expected;
        if (*row.processDispatch) expected.push_back(row.processDispatch);
        if (*row.modifyDispatch) expected.push_back(row.modifyDispatch);
        EXPECT_EQ(dispatches, expected) << row.label;
        const std::size_t barriers =
            std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("barriers", 0) == 0; });
        // Each recorded pass brings one barrier before and one after its dispatch, and a pass that
        // is left out brings none.
        EXPECT_EQ(barriers, 2 * expected.size()) << row.label;
        if (row.processedBefore == 100 && row.modifications == 0) {
            EXPECT_TRUE(log.empty()) << row.label;
        }
        // Wherever the offsets start, setup leaves them at the end of the data: 100 x 16 and 100 x
        // 8.
        EXPECT_EQ(processed.buffers[0].writeOffset, 1600u) << row.label;
        EXPECT_EQ(processed.buffers[1].writeOffset, 800u) << row.label;
    }
}

// Checks which buffer, view and stride setup writes to each binding, then what happens when the
// normals have no view of their own.
TEST_F(RSPProcessorTest, BindingsFollowTheirSources) {
    const DrawData& d = *scene;
    RSPProcessor processor(device());
    submit(d);
    processed.resetVertexOffsets();
    // The real set is held here while the logger, owned by the processor's set from now on, takes
    // its place. The raw pointer stays valid until the real set is moved back.
    std::unique_ptr<glisk::RenderDescriptorSet> real = std::move(processor.processSet->descriptorSet);
    auto* logging = new LoggingDescriptorSet(real.get());
    processor.processSet->descriptorSet.reset(logging);
    processor.setup({worker.get(), &d, &draw, &processed, 0.0f, 1.0f});
    const Vosk::DrawDataDescriptorSet& s = *processor.processSet;
    struct Row {
        std::uint32_t binding;
        const RenderBuffer* buffer;
        const glisk::RenderBufferFormattedView* view;
        std::uint32_t stride;
    };
    // Typed bindings are read through a formatted view and have no stride; the structured ones
    // below have a stride and no view. A missing view throws in at instead of passing as null.
    auto typed = [&](std::uint32_t binding, DrawBuffers::Slot slot, std::size_t view = 0) {
        return Row{binding, draw.slots[slot].gpuBuffer.get(), draw.slots[slot].formattedViews.at(view).get(), 0};
    };
    auto structured = [&](std::uint32_t binding, const RenderBuffer* buffer, std::uint32_t stride) {
        return Row{binding, buffer, nullptr, stride};
    };
    // srcCol and srcNorm point at the same buffer and differ only in the view, so the same bytes
    // can be read as a colour or as a normal. The strides have to match the element sizes: a
    // matrix of 16 floats is 64 bytes, and the outputs take 16, 8 and 16.
    const Row rows[] = {
        typed(s.srcPos, DrawBuffers::SlotPos),
        typed(s.srcVel, DrawBuffers::SlotVel),
        typed(s.srcTc, DrawBuffers::SlotTc),
        typed(s.srcTcVel, DrawBuffers::SlotTcVel),
        typed(s.srcCol, DrawBuffers::SlotNormCol, 0),
        typed(s.srcNorm, DrawBuffers::SlotNormCol, 1),
        typed(s.srcViewProjIndices, DrawBuffers::SlotViewProjIndices),
        typed(s.srcWorldIndices, DrawBuffers::SlotWorldIndices),
        typed(s.srcFogIndices, DrawBuffers::SlotFogIndices),
        typed(s.srcLightIndices, DrawBuffers::SlotLightIndices),
        typed(s.srcLightCounts, DrawBuffers::SlotLightCounts),
        typed(s.srcLookAtIndices, DrawBuffers::SlotLookAtIndices),
        structured(s.rspViewportVector, draw.slots[DrawBuffers::SlotRspViewports].gpuBuffer.get(), 32),
        structured(s.rspFogVector, draw.slots[DrawBuffers::SlotRspFogs].gpuBuffer.get(), 8),
        structured(s.rspLightVector, draw.slots[DrawBuffers::SlotRspLights].gpuBuffer.get(), 48),
        structured(s.rspLookAtVector, draw.slots[DrawBuffers::SlotRspLookAts].gpuBuffer.get(), 32),
        structured(s.viewProjTransforms, draw.slots[DrawBuffers::SlotViewProjTransforms].gpuBuffer.get(), 64),
        structured(s.worldTransforms, draw.slots[DrawBuffers::SlotWorldTransforms].gpuBuffer.get(), 64),
        structured(s.dstPos, processed.buffers[0].buffer.get(), 16),
        structured(s.dstTc, processed.buffers[1].buffer.get(), 8),
        structured(s.dstCol, processed.buffers[2].buffer.get(), 16),
    };
    // Equal counts mean that setup writes no binding that the table lacks, and also that no two
    // rows share a binding number.
    EXPECT_EQ(logging->writes.size(), std::size(rows));
    for (const Row& row : rows) {
        // The test stops here for a missing binding, because the lookup on the next line would add
        // an empty one.
        ASSERT_TRUE(logging->writes.count(row.binding)) << "binding " << row.binding;
        const LoggingDescriptorSet::Write& w = logging->writes[row.binding];
        EXPECT_EQ(w.buffer, row.buffer) << "binding " << row.binding;
        EXPECT_EQ(w.formatted, row.view) << "binding " << row.binding;
        EXPECT_EQ(w.stride, row.stride) << "binding " << row.binding;
    }

    // A colour/normal buffer with a single view: srcNorm is written without one, and the
    // process pass (whose program reads the normals) is not recorded.
    logging->writes.clear();
    draw.slots[DrawBuffers::SlotNormCol].formattedViews.resize(1);
    // Without the reset there would be no new vertices, and the process pass would be left out for
    // that reason instead of the missing view.
    processed.resetVertexOffsets();
    processor.setup({worker.get(), &d, &draw, &processed, 0.0f, 1.0f});
    EXPECT_EQ(logging->writes.at(s.srcNorm).formatted, nullptr);
    EXPECT_EQ(logging->writes.at(s.srcCol).formatted, draw.slots[DrawBuffers::SlotNormCol].formattedViews[0].get());
    // Recording needs the real set. Moving it back destroys the logger, so the checks on its
    // writes have to come before this line.
    processor.processSet->descriptorSet = std::move(real);
    const std::vector<std::string> log = record(processor);
    EXPECT_EQ(std::count(log.begin(), log.end(), "pipeline process"), 0);
    // The modify pass does not use the normals and is recorded as usual.
    EXPECT_EQ(std::count(log.begin(), log.end(), "pipeline modify"), 1);
}

} // namespace

namespace {

TEST_F(RSPProcessorTest, RunsWhoseOutputsCannotHoldThemRecordNothing) {
    struct Row {
        const char* label;
        // A plain function pointer is enough, as the lambdas in the table capture nothing.
        void (*spoil)(ProcessedVertexBuffers&);
    };
    const Row rows[] = {
        {"no texture-coordinate output", [](ProcessedVertexBuffers& p) { p.buffers[1].buffer.reset(); }},
        {"positions held for 50 vertices only", [](ProcessedVertexBuffers& p) { p.buffers[0].capacity = 50 * 16; }},
    };
    // Messages are collected over both rows and counted after the loop.
    testing::internal::CaptureStderr();
    for (const Row& row : rows) {
        RSPProcessor processor(device());
        submit(*scene);
        processed.resetVertexOffsets();
        // The order matters: submit would make a removed buffer again, and setup is where the
        // outputs are examined. 50 positions take 800 bytes, but the 100 of the scene need 1600.
        row.spoil(processed);
        processor.setup({worker.get(), scene, &draw, &processed, 0.0f, 1.0f});
        // The second call meets the same problem and has to stay silent, which the count of
        // messages below relies on.
        processor.setup({worker.get(), scene, &draw, &processed, 0.0f, 1.0f});
        // The modify pass is left out as well, even in the row where the positions are in order.
        EXPECT_EQ(record(processor), std::vector<std::string>{}) << row.label;
        processed = ProcessedVertexBuffers(); // made anew by the next submit
    }
    const std::string err = testing::internal::GetCapturedStderr();
    // Said once per processor.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
    EXPECT_NE(err.find("Vosk: vertex processing is missing a buffer or a view"), std::string::npos);
}

} // namespace
