// The framebuffer renderer's pair commands and tile textures on a lavapipe device: commands of
// vertex depth tests, draw-call limits and ubershader choices, the raw TMEM bytes of textures not
// yet on the GPU, the per-draw tile sets of draws without tiles, and the texture a draw binds
// following the texture cache's replacements as they come and go.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "frame_gpu_fixture.h"
#include "vosk/frame/framebuffer_renderer.h"

namespace {

using namespace vframe;
using Vosk::FramebufferRenderer;

class RendererCommands : public RAMFrameTest {
protected:
    // One perspective projection holding the given draw calls.
    static void onePair(Vosk::Workload& w, const std::vector<Vosk::DrawCall>& calls) {
        w.fbPairs.resize(1);
        w.fbPairCount = 1;
        Vosk::FramebufferPair& pair = w.fbPairs[0];
        pair.colorWidth = 320;
        pair.colorSiz = 2;
        pair.scissorUnion = Vosk::FixedPointRect::fromCorners(0, 0, 320 * 4, 240 * 4);
        pair.projections.resize(1);
        pair.projectionCount = 1;
        Vosk::Projection& p = pair.projections[0];
        p.type = Vosk::ProjectionPerspective;
        p.transformIndex = 0;
        p.scissor = pair.scissorUnion;
        p.drawCalls = calls;
        p.drawCallCount = static_cast<std::uint32_t>(calls.size());
    }
    FramebufferRenderer::PairParams params(const Vosk::Workload& w) {
        FramebufferRenderer::PairParams pp;
        pp.worker = worker.get();
        pp.workload = &w;
        pp.nativeWidth = pp.scaledWidth = 320;
        pp.nativeHeight = pp.scaledHeight = 240;
        pp.rasterShaderPool = pool;
        pp.ubershadersOnly = 1;
        return pp;
    }
    static Vosk::DrawCall draw(std::uint32_t triangles, std::uint32_t firstFace) {
        Vosk::DrawCall d;
        d.triangleCount = triangles;
        d.faceIndexStart = firstFace;
        d.scissor = Vosk::FixedPointRect::fromCorners(0, 0, 320 * 4, 240 * 4);
        return d;
    }
};

TEST_F(RendererCommands, AVertexTestCoversTheDrawsUntilItsEnd) {
    Vosk::DrawCall test = draw(0, 30);
    test.vertexTestMode = 1;
    test.vertexTestIndex = 5;
    Vosk::DrawCall end = draw(0, 0);
    end.vertexTestMode = 2;
    Vosk::Workload w;
    onePair(w, {test, draw(2, 33), draw(2, 39), draw(2, 45), end, draw(1, 51)});
    FramebufferRenderer renderer(device(), pipelines);
    renderer.beginFrame(worker.get(), 0, 1.0f, glisk::RenderMultisampling());
    renderer.addFramebufferPair(params(w));
    ASSERT_EQ(renderer.commands.size(), 6u);
    const Vosk::VertexTestZParams cb = renderer.commands[0].vertexTest();
    EXPECT_EQ(renderer.commands[0].type, FramebufferRenderer::CommandVertexTestZ);
    EXPECT_EQ(cb.indexCount, 18u);
    EXPECT_EQ(cb.vertexIndex, 5u);
    EXPECT_EQ(cb.srcIndexStart, 33u);
    EXPECT_EQ(cb.dstIndexStart, 0u);
    const std::uint32_t starts[] = {0, 6, 12};
    for (int i = 0; i < 3; i++) {
        const FramebufferRenderer::Command& c = renderer.commands[1 + i];
        EXPECT_EQ(c.type, FramebufferRenderer::CommandIndexed);
        EXPECT_EQ(c.start, starts[i]);
        EXPECT_EQ(c.flags & FramebufferRenderer::FlagTestZIndices, FramebufferRenderer::FlagTestZIndices);
    }
    EXPECT_EQ(renderer.commands[4].type, FramebufferRenderer::CommandNone);
    EXPECT_EQ(renderer.commands[5].start, 51u) << "after the end the draw reads its own face indices";
    EXPECT_EQ(renderer.commands[5].flags & FramebufferRenderer::FlagTestZIndices, 0);
    EXPECT_EQ(renderer.renderIndices.size(), 6u);
    EXPECT_EQ(renderer.pairSlots[0]->commandListCount, 1u);
}

TEST_F(RendererCommands, ADrawCallLimitOfZeroMakesNoCommands) {
    Vosk::Workload w;
    onePair(w, {draw(2, 0), draw(1, 6)});
    FramebufferRenderer renderer(device(), pipelines);
    renderer.beginFrame(worker.get(), 0, 1.0f, glisk::RenderMultisampling());
    FramebufferRenderer::PairParams pp = params(w);
    pp.drawCallLimit = 0;
    renderer.addFramebufferPair(pp);
    EXPECT_TRUE(renderer.commands.empty());
    EXPECT_EQ(renderer.pairSlots[0]->commandListCount, 0u);
    EXPECT_TRUE(renderer.pairSlots[0]->projectionEntries.empty());
    pp.drawCallLimit = 1;
    renderer.beginFrame(worker.get(), 0, 1.0f, glisk::RenderMultisampling());
    renderer.addFramebufferPair(pp);
    EXPECT_EQ(renderer.commands.size(), 1u);
}

TEST_F(RendererCommands, UbershadersFollowTheDepthModes) {
    struct Case {
        std::uint32_t omL, omH, index;
    } cases[] = {
        {0x10 | 0x20 | 0xC00, 0, 2}, // depth compare and update in decal mode: write only
        {0x10 | 0x20, 0, 3},
        {0x10, 0, 1},
        {0x10 | 0x20 | 0x100, 0x200000, 0}, // copy cycle: no depth, no coverage
    };
    for (const Case& c : cases) {
        Vosk::DrawCall d = draw(1, 0);
        d.otherModeL = c.omL;
        d.otherModeH = c.omH;
        Vosk::Workload w;
        onePair(w, {d});
        FramebufferRenderer renderer(device(), pipelines);
        renderer.beginFrame(worker.get(), 0, 1.0f, glisk::RenderMultisampling());
        renderer.addFramebufferPair(params(w));
        ASSERT_EQ(renderer.commands.size(), 1u);
        EXPECT_EQ(renderer.commands[0].pipeline, ubershaderPipeline(pool, c.index)) << std::hex << c.omL;
        EXPECT_NE(renderer.commands[0].pipeline, nullptr);
    }
}

TEST_F(RendererCommands, TileBytesAreCutAt4096AndDrawsWithoutTilesGetDummies) {
    FramebufferRenderer renderer(device(), pipelines);
    Vosk::Texture longTexture, shortTexture;
    longTexture.bytesTMEM.resize(5000);
    for (std::size_t i = 0; i < longTexture.bytesTMEM.size(); i++)
        longTexture.bytesTMEM[i] = static_cast<std::uint8_t>(i * 7 + 1);
    shortTexture.bytesTMEM.assign(100, 0xAB);
    renderer.textures = {&longTexture, nullptr, &shortTexture};
    renderer.textureVersions = {1, 0, 1};
    renderer.replacementTextures = {nullptr, nullptr, nullptr};
    renderer.textureCount = 3;
    std::vector<Vosk::BufferUploadWorker::Upload> requests;
    renderer.updateTileTextureData(requests);
    ASSERT_EQ(renderer.tileBytes.size(), 3u * 4096);
    EXPECT_EQ(std::memcmp(renderer.tileBytes.data(), longTexture.bytesTMEM.data(), 4096), 0);
    EXPECT_EQ(renderer.tileBytes[2 * 4096 + 99], 0xAB);
    EXPECT_EQ(renderer.tileBytes[2 * 4096 + 100], 0) << "the rest of a short texture's area is zeroed";
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].stride, 4096u);
    EXPECT_EQ(requests[0].end, 3u);
    requests.clear();
    renderer.tileBytesBuffer.capacity = 3 * 4096; // as if uploaded
    renderer.updateTileTextureData(requests);
    EXPECT_TRUE(requests.empty()) << "an unchanged list uploads nothing again";

    // A draw without tiles binds the dummy texture eight times.
    Vosk::Workload w;
    Vosk::DrawCall d;
    d.triangleCount = 1;
    d.scissor = Vosk::FixedPointRect::fromCorners(0, 0, 64, 64);
    onePair(w, {d});
    w.fbPairs[0].projections[0].type = Vosk::ProjectionRectangle;
    renderer.beginFrame(worker.get(), 0, 1.0f, glisk::RenderMultisampling());
    renderer.addFramebufferPair(params(w));
    renderer.updateTileDescriptorSets(worker.get(), {}, {});
    ASSERT_EQ(renderer.commandTileSets.size(), 1u);
    ASSERT_EQ(renderer.tileSets.size(), 1u);
    const auto dummy = reinterpret_cast<std::uintptr_t>(renderer.tileDummy.get());
    ASSERT_NE(dummy, 0u);
    for (const auto& [key, index] : renderer.tileSetIndices) {
        for (std::uint64_t word : key.words)
            EXPECT_EQ(word & 0x0000FFFFFFFFFFFFull, dummy);
    }
}

TEST_F(RendererCommands, TileSetKeysHashEveryWord) {
    Vosk::TileDescriptorSetKey a, b;
    EXPECT_EQ(a.hash(), b.hash());
    for (std::size_t i = 0; i < 8; i++) {
        for (std::uint64_t value : {1ull, 1ull << 32, 1ull << 63}) {
            b = a;
            b.words[i] = value;
            EXPECT_NE(a.hash(), b.hash()) << "word " << i << " value " << value;
        }
    }
    b = a;
    b.words[0] = b.words[1] = 5; // the same values in other words make another key
    Vosk::TileDescriptorSetKey c = a;
    c.words[2] = c.words[3] = 5;
    EXPECT_NE(b.hash(), c.hash());
}

// Each draw's command has the scissor of its own draw call, whether the draw before it had the
// same one or not (quarter pixels in, pixels of the 320 x 240 target out).
TEST_F(RendererCommands, EachDrawHasTheScissorOfItsOwnDrawCall) {
    struct Scissor {
        std::int32_t ulx, uly, lrx, lry;
    };
    const Scissor whole = {0, 0, 320, 240}, inner = {40, 8, 200, 100}, corner = {0, 0, 16, 16};
    const struct {
        const char* label;
        std::vector<Scissor> scissors;
    } runs[] = {
        {"one scissor throughout", {whole, whole, whole}},
        {"alternating", {whole, inner, whole, inner}},
        {"a change back to the first after two others", {inner, corner, whole, inner}},
    };
    FramebufferRenderer renderer(device(), pipelines);
    for (const auto& run : runs) {
        std::vector<Vosk::DrawCall> calls;
        for (const Scissor& sc : run.scissors) {
            Vosk::DrawCall d = draw(1, 0);
            d.scissor = Vosk::FixedPointRect::fromCorners(sc.ulx * 4, sc.uly * 4, sc.lrx * 4, sc.lry * 4);
            calls.push_back(d);
        }
        Vosk::Workload w;
        onePair(w, calls);
        w.fbPairs[0].projections[0].type = Vosk::ProjectionTriangle; // screen vertices: the draw's scissor alone
        renderer.beginFrame(worker.get(), 0, 1.0f, glisk::RenderMultisampling());
        renderer.addFramebufferPair(params(w));
        ASSERT_EQ(renderer.commands.size(), run.scissors.size()) << run.label;
        for (std::size_t j = 0; j < run.scissors.size(); j++) {
            const Scissor& sc = run.scissors[j];
            const std::int32_t* got = renderer.commands[j].scissor;
            EXPECT_EQ((std::array<std::int32_t, 4>{got[0], got[1], got[2], got[3]}),
                      (std::array<std::int32_t, 4>{sc.ulx, sc.uly, sc.lrx, sc.lry}))
                << run.label << ": draw " << j;
        }
    }
}

struct PipelineRun {
    const char* label;
    std::vector<std::uint32_t> descriptions; // each draw's description, an index into the test's
};

// Each draw takes the specialised pipeline of its own description, however the descriptions
// before it in the frame fall into the renderer's table of pipelines found: six descriptions of
// one quick-mix set (more than the set keeps) and one of another set, in turns and in runs.
TEST_F(RendererCommands, EachDrawTakesTheSpecialisedPipelineOfItsOwnDescription) {
    // One-cycle TEXEL0 combiners that differ in second-cycle inputs one cycle does not read.
    auto description = [](std::uint32_t variant) {
        Vosk::RenderParams d;
        d.ccL = (15u << 20) | (31u << 15) | (7u << 12) | (7u << 9) | (0x1FFu - variant);
        d.ccH = (15u << 28) | (15u << 24) | (7u << 21) | (7u << 18) | (1u << 15) | (7u << 12) | (6u << 9) | (1u << 6) |
                (7u << 3) | 6u;
        d.omL = 0x0F0A4000u;
        return d;
    };
    constexpr std::uint32_t Sets = 64; // the sets of the renderer's table
    std::vector<Vosk::RenderParams> descriptions{description(0)};
    for (std::uint32_t v = 1; v < 512 && descriptions.size() < 6; v++) {
        if (description(v).quickMix() % Sets == descriptions[0].quickMix() % Sets) {
            descriptions.push_back(description(v));
        }
    }
    for (std::uint32_t v = 1; v < 512; v++) {
        if (description(v).quickMix() % Sets != descriptions[0].quickMix() % Sets) {
            descriptions.push_back(description(v));
            break;
        }
    }
    ASSERT_EQ(descriptions.size(), 7u);
    auto words = [](const Vosk::RenderParams& d) { return std::array<std::uint32_t, 5>{d.ccL, d.ccH, d.omL, d.omH, d.flags}; };
    for (const Vosk::RenderParams& d : descriptions) {
        submitShader(pool, words(d).data());
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    auto built = [&]() {
        for (const Vosk::RenderParams& d : descriptions) {
            if (specialisedPipelineOf(pool, words(d).data()) == nullptr) {
                return false;
            }
        }
        return true;
    };
    while (!built() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(built()) << "the pool built the specialised pipelines";
    const PipelineRun runs[] = {
        {"six of one set in turn, twice", {0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5}},
        {"two of one set alternating", {0, 5, 0, 5, 0, 5}},
        {"runs of repeats", {2, 2, 3, 3, 3, 2}},
        {"the first again after five others", {0, 1, 2, 3, 4, 0}},
        {"another set between", {1, 6, 2, 6, 1, 3, 4, 5, 6, 1}},
    };
    FramebufferRenderer renderer(device(), pipelines); // one renderer: each run is a frame of its own
    for (const PipelineRun& run : runs) {
        std::vector<Vosk::DrawCall> calls;
        for (std::uint32_t index : run.descriptions) {
            Vosk::DrawCall d = draw(1, 0);
            d.renderParams = descriptions[index];
            d.otherModeL = descriptions[index].omL;
            calls.push_back(d);
        }
        Vosk::Workload w;
        onePair(w, calls);
        FramebufferRenderer::PairParams pp = params(w);
        pp.ubershadersOnly = 0;
        renderer.beginFrame(worker.get(), 0, 1.0f, glisk::RenderMultisampling());
        renderer.addFramebufferPair(pp);
        ASSERT_EQ(renderer.commands.size(), calls.size()) << run.label;
        for (std::size_t j = 0; j < calls.size(); j++) {
            const glisk::RenderPipeline* expected = specialisedPipelineOf(pool, words(calls[j].renderParams).data());
            EXPECT_EQ(renderer.commands[j].pipeline, expected) << run.label << ": draw " << j;
        }
    }
}

struct TileSetRun {
    const char* label;
    std::vector<std::uint32_t> samplers; // each draw's one tile's sampler (0: none, 1-9: addressed)
};

// Each draw binds the set of its own tiles, whether the draw before it had the same tiles or not:
// draws with the same tiles share a set and draws with other tiles get another.
TEST_F(RendererCommands, EachDrawBindsTheTileSetOfItsOwnTiles) {
    const TileSetRun runs[] = {
        {"one sampler throughout", {3, 3, 3, 3}},
        {"alternating", {1, 2, 1, 2}},
        {"runs of repeats", {4, 4, 5, 5, 5, 4}},
        {"a change back to the first after two others", {6, 7, 8, 6}},
        {"no sampler between addressed ones", {0, 9, 9, 0}},
    };
    FramebufferRenderer renderer(device(), pipelines); // one renderer: sets stay from run to run
    for (const TileSetRun& run : runs) {
        const std::size_t n = run.samplers.size();
        std::vector<Vosk::RDPTile> rdpTiles(n);
        std::vector<Vosk::GPUTile> gpuTiles(n);
        std::vector<Vosk::DrawCall> calls;
        for (std::size_t j = 0; j < n; j++) {
            rdpTiles[j].nativeSampler = run.samplers[j];
            gpuTiles[j].textureIndex = 1000; // no texture: the dummy
            Vosk::DrawCall d;
            d.triangleCount = 1;
            d.firstTile = static_cast<std::uint32_t>(j);
            d.tileCount = 1;
            d.scissor = Vosk::FixedPointRect::fromCorners(0, 0, 64, 64);
            calls.push_back(d);
        }
        Vosk::Workload w;
        onePair(w, calls);
        w.fbPairs[0].projections[0].type = Vosk::ProjectionRectangle;
        renderer.beginFrame(worker.get(), 0, 1.0f, glisk::RenderMultisampling());
        renderer.addFramebufferPair(params(w));
        renderer.updateTileDescriptorSets(worker.get(), rdpTiles, gpuTiles);
        ASSERT_EQ(renderer.commandTileSets.size(), n) << run.label;
        for (std::size_t a = 0; a < n; a++) {
            for (std::size_t b = 0; b < n; b++) {
                EXPECT_EQ(renderer.commandTileSets[a] == renderer.commandTileSets[b], run.samplers[a] == run.samplers[b])
                    << run.label << ": draws " << a << " and " << b;
            }
        }
    }
}

} // namespace

namespace {

// The vertex depth test on lavapipe: a depth target cleared by a pair without a colour target,
// then a test of vertex 1 against it covering one draw of two triangles. A vertex behind the
// cleared depth collapses the draw's faces onto itself; one in front keeps them.
class VertexDepthTest : public RendererCommands {
protected:
    std::vector<std::uint32_t> testedIndices(std::uint16_t clearDepth, float vertexZ) {
        Vosk::RenderTarget depth(0x200000, Vosk::RenderTargetUsageDepth, glisk::RenderMultisampling(), false);
        depth.setupDepth(worker.get(), 8, 8);
        Vosk::DescriptorSetCache cache(device());
        Vosk::DescriptorSetCache::Key key;
        key.depth = {0x200000, 8, 2, Vosk::RenderTargetUsageDepth};
        Vosk::DescriptorSetCache::Entry* entry = cache.get(key, nullptr, &depth);

        Vosk::DrawCall clear = draw(0, 0);
        clear.otherModeH = 0x300000;
        clear.fillColor = clearDepth;
        clear.rect = Vosk::FixedPointRect::fromCorners(0, 0, 8 * 4, 8 * 4);
        Vosk::DrawCall test = draw(0, 0);
        test.vertexTestMode = 1;
        test.vertexTestIndex = 1;
        Vosk::DrawCall faces = draw(2, 3);
        faces.scissor = Vosk::FixedPointRect::fromCorners(0, 0, 8 * 4, 8 * 4);
        Vosk::DrawCall end = draw(0, 0);
        end.vertexTestMode = 2;
        Vosk::Workload w;
        onePair(w, {test, faces, end});
        // The clear is a fill rectangle: a rectangle projection of its own before the triangles.
        Vosk::Projection rectangles;
        rectangles.type = Vosk::ProjectionRectangle;
        rectangles.drawCalls = {clear};
        rectangles.drawCallCount = 1;
        w.fbPairs[0].projections.insert(w.fbPairs[0].projections.begin(), rectangles);
        w.fbPairs[0].projectionCount = 2;
        w.fbPairs[0].colorWidth = 8;
        w.fbPairs[0].scissorUnion = Vosk::FixedPointRect::fromCorners(0, 0, 8 * 4, 8 * 4);
        w.fbPairs[0].projections[0].scissor = w.fbPairs[0].scissorUnion;
        w.fbPairs[0].projections[1].scissor = w.fbPairs[0].scissorUnion;
        w.drawData.faceIndices = {9, 9, 9, 0, 1, 2, 1, 3, 2};

        // Screen positions of the processed vertices, and the face indices, on the GPU.
        Vosk::ProcessedVertexBuffers processed;
        Vosk::DrawBuffers drawBuffers;
        Vosk::DrawBuffers::ensureTriangleBuffer(worker.get(), processed, 4, 64);
        const float positions[16] = {1, 1, 0.1f, 1, 2, 2, vertexZ, 1, 3, 1, 0.1f, 1, 3, 3, 0.1f, 1};
        std::unique_ptr<glisk::RenderBuffer> upload = makeUploadBuffer(positions, sizeof(positions));
        Vosk::BufferUploadWorker uploader(device());
        Vosk::BufferUploadWorker::Upload faceUpload;
        faceUpload.data = w.drawData.faceIndices.data();
        faceUpload.end = w.drawData.faceIndices.size();
        faceUpload.stride = 4;
        faceUpload.bufferFlags = glisk::RenderBufferFlag::STORAGE | glisk::RenderBufferFlag::INDEX;
        faceUpload.bufferPair = &drawBuffers.slots[Vosk::DrawBuffers::SlotFaceIndices];
        uploader.submit({faceUpload});
        uploader.wait();

        FramebufferRenderer renderer(device(), pipelines);
        renderer.beginFrame(worker.get(), 0, 1.0f, glisk::RenderMultisampling());
        FramebufferRenderer::PairParams pp = params(w);
        pp.cacheEntry = entry;
        pp.nativeWidth = pp.scaledWidth = 8;
        pp.nativeHeight = pp.scaledHeight = 8;
        renderer.addFramebufferPair(pp);
        renderer.copyTextureCacheState(nullptr);
        glisk::RenderCommandList* list = worker->commandList.get();
        list->begin();
        glisk::RenderBufferBarrier toCopy(processed.buffers[0].buffer.get(), glisk::RenderBufferAccess::WRITE);
        list->barriers(glisk::RenderBarrierStage::COPY, &toCopy, 1, nullptr, 0);
        list->copyBufferRegion(glisk::RenderBufferReference(processed.buffers[0].buffer.get()),
                               glisk::RenderBufferReference(upload.get()), sizeof(positions));
        glisk::RenderBufferBarrier toRead(processed.buffers[0].buffer.get(), glisk::RenderBufferAccess::READ);
        list->barriers(glisk::RenderBarrierStage::COMPUTE, &toRead, 1, nullptr, 0);
        renderer.submitDrawData(worker.get(), drawBuffers, processed, w);
        renderer.recordBufferUploads(worker.get(), {&uploader}, nullptr, processed);
        renderer.recordFramebufferPair(worker.get(), 0);
        list->end();
        renderer.waitForUploads();
        worker->execute();
        worker->wait();

        std::unique_ptr<glisk::RenderBuffer> readback = makeReadbackBuffer(24);
        record([&](glisk::RenderCommandList* l) {
            glisk::RenderBufferBarrier b(processed.buffers[6].buffer.get(), glisk::RenderBufferAccess::READ);
            l->barriers(glisk::RenderBarrierStage::COPY, &b, 1, nullptr, 0);
            l->copyBufferRegion(glisk::RenderBufferReference(readback.get()),
                                glisk::RenderBufferReference(processed.buffers[6].buffer.get()), 24);
        });
        const std::vector<std::uint8_t> bytes = readBack(readback.get(), 24);
        std::vector<std::uint32_t> out(6);
        std::memcpy(out.data(), bytes.data(), 24);
        return out;
    }
};

TEST_F(VertexDepthTest, AVertexBehindADepthClearCollapsesItsFaces) {
    EXPECT_EQ(testedIndices(0x0000, 0.5f), (std::vector<std::uint32_t>{1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(testedIndices(0xFFFC, 0.5f), (std::vector<std::uint32_t>{0, 1, 2, 1, 3, 2}));
}

} // namespace

namespace {

// A copy-mode texture rectangle draws an 8 x 8 RGBA16 texture from guest memory (red) into an
// image rendered to RAM, while a texture pack replaces that texture (with a green PNG made by
// ImageMagick) and its replacements are cleared: the texture each draw binds is the one the cache
// holds now (its replacement, once it arrives; the own texture once replacements are cleared and
// the replacement freed), and no draw binds a destroyed image (the validation layer is quiet).
// Without descriptor indexing (the system's lavapipe) that is the per-slot record of the tile
// textures, with it (Mesa 25) the texture array.
TEST_F(RendererCommands, DrawsBindTheTextureTheCacheHoldsAsReplacementsComeAndGo) {
    constexpr std::uint32_t Image = 0x100000, TextureAddress = 0x200000;
    for (std::uint32_t i = 0; i < 64; i++) {
        w8(TextureAddress + i * 2, 0xF8); // red, opaque
        w8(TextureAddress + i * 2 + 1, 0x01);
    }
    std::uint32_t at =
        put(0x2000, {cmd::rdp::colorImage(0, 2, 8, Image), cmd::rdp::scissor(0, 0, 0, 32, 32),
                     cmd::f3dex2::otherModeH(20, 2, 2u << 20), cmd::rdp::textureImage(0, 2, 8, TextureAddress),
                     cmd::rdp::setTile(0, 2, 2, 0, 7, 0, 0, 0, 0, 0, 0, 0), cmd::rdp::tileOp(0xF4, 7, 0, 0, 7 * 4, 7 * 4),
                     cmd::rdp::setTile(0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0), cmd::rdp::tileOp(0xF2, 0, 0, 0, 7 * 4, 7 * 4),
                     cmd::rdp::texRect(0, 0, 7 * 4, 7 * 4, 0), cmd::op(0xE1, 0, 0), cmd::op(0xF1, 0, 0x10000400)});
    put(at, {cmd::rdp::fullSync(), cmd::op(0xDF, 0, 0)});
    auto firstPixel = [&] { return (std::uint32_t(r8(Image)) << 8) | r8(Image + 1); };

    run(0x2000); // the texture reaches the cache
    textureCache->waitForUploads();
    ASSERT_FALSE(services->tileHashes.empty());
    const std::uint64_t hash = services->tileHashes.back();
    EXPECT_EQ(firstPixel(), 0xF801u);

    // The pack: one record for the texture's hash, a green image.
    const std::filesystem::path pack =
        std::filesystem::temp_directory_path() / ("vosk-replacement-probe-" + std::to_string(::getpid()));
    std::filesystem::create_directories(pack);
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    std::ofstream(pack / "vosk.json")
        << R"({"configuration": {"autoPath": "vosk", "configurationVersion": 3, "hashVersion": 5,)"
        << R"( "defaultOperation": "stall", "defaultShift": "none"}, "textures": [{"path": "green",)"
        << R"( "hashes": {"vosk": ")" << text << R"(", "rice": ""}, "operation": "stall", "shift": "none"}]})";
    ASSERT_EQ(std::system(("convert -size 8x8 xc:#00FF00 PNG32:" + (pack / "green.png").string()).c_str()), 0);

    const Vosk::FramebufferRenderer& renderer = ramRenderer->framebufferRenderer;
    auto expectRecord = [&](bool replaced) {
        Vosk::TextureUse use;
        ASSERT_TRUE(textureCache->useTexture(hash, 1, use));
        EXPECT_EQ(use.hasReplacement, replaced);
        const std::uint32_t slot = use.textureIndex;
        ASSERT_LT(slot, renderer.textures.size());
        if (renderer.noDescriptorIndexing) {
            ASSERT_LT(slot, renderer.tileSlotRecords.size());
            Vosk::Texture* replacement = textureCache->getReplacementTexture(slot);
            const glisk::RenderTexture* expected =
                replaced && replacement != nullptr ? replacement->texture.get() : renderer.textures[slot]->texture.get();
            EXPECT_EQ(renderer.tileSlotRecords[slot].texture, expected);
        } else {
            ASSERT_LT(slot, renderer.boundTextureVersions.size());
            EXPECT_EQ(renderer.boundTextureVersions[slot], renderer.textureVersions[slot]);
        }
    };
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        // A replacement that arrives after the texture was drawn shows in the next frame.
        ASSERT_TRUE(textureCache->loadReplacementPacks({{pack, ""}}));
        Vosk::TextureUse use;
        for (int i = 0; i < 500 && !(textureCache->useTexture(hash, 1, use) && use.hasReplacement); i++) {
            textureCache->waitForUploads();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(use.hasReplacement) << "the pack's image replaces the texture";
        run(0x2000);
        expectRecord(true);
        EXPECT_EQ(firstPixel(), 0x07C1u) << "the replacement's green";
        // Cleared replacements, and a lock cycle that frees the replacement: the next frame binds
        // the texture's own image again.
        textureCache->clearReplacements();
        textureCache->incrementLock();
        textureCache->decrementLock();
        run(0x2000);
        expectRecord(false);
        EXPECT_EQ(firstPixel(), 0xF801u) << "the texture's own red";
    }
    std::filesystem::remove_all(pack);
}

} // namespace
