/*
 * Builds RDP states on the CPU and renders them into a small offscreen target whose bytes are read
 * back. Both state generators fill a SceneState; the fixed cases start from a random one and
 * overwrite only the fields they are about. The RasterScene constructor uploads the seeded
 * textures and wires up the descriptor sets once, and draw then rewrites the same host-visible
 * buffers for each state. This reuse works because each submission is waited for before the next
 * one begins.
 */
#include "raster_scene.h"

#include <algorithm>
#include <cstring>

#include "vosk/raster/raster_pipeline.h"
#include "vosk/shaders/builtin_pipelines.h"
#include "vosk/shaders/descriptor_sets.h"

namespace raster_compare {

using namespace glisk;

namespace {

// Gives one of 1024 evenly spaced values from 0 to 1 with both ends reachable: a remainder of 0
// gives 0.0 and 1023 gives 1.0.
float unit(std::mt19937& random) { return float(random() % 1024) / 1023.0f; }

// A single record of this type is written by the constructor and stays the same for all draws. Its
// size is also the stride of the structured view, so a new field changes both.
struct RenderIndices {
    uint32_t instanceIndex, faceIndicesStart, rdpTileIndex, rdpTileCount, highlightColor;
};

// Copied byte for byte into a constant buffer, so field order and sizes must agree with what the
// shaders read. The same holds for FrParams.
struct FbParams {
    float resolution[2];
    float resolutionScale[2];
    float horizontalMisalignment;
};

struct FrParams {
    uint32_t frameCount;
    uint32_t viewUbershaders;
    float ditherNoiseStrength;
};

// The raster programs' push constants (the draw's render index is its first instance: 0 here).
struct RasterParams {
    // Sixteen bytes left at zero by draw; they place screenScale at offset 16 and screenOffset at
    // offset 24.
    uint32_t pad[4];
    float screenScale[2];
    float screenOffset[2];
};

// Upload-heap memory can be mapped by the CPU, so the per-draw data needs no staging copy.
std::unique_ptr<RenderBuffer> hostBuffer(RenderDevice* device, uint64_t size, uint32_t flags) {
    return device->createBuffer(RenderBufferDesc::make(size, RenderHeapType::UPLOAD, flags));
}

// Copies to the start of the buffer without a bounds check; size must not exceed what the buffer
// was created with.
void write(RenderBuffer* buffer, const void* data, size_t size) {
    void* p = buffer->map();
    std::memcpy(p, data, size);
    buffer->unmap();
}

} // namespace

// All values come from the caller's generator in sequence, so adding, removing or reordering a
// random() call changes the scenes that a given seed produces from that point on.
SceneState randomScene(std::mt19937& random) {
    SceneState s;
    const uint32_t cyclePick = random() % 20;
    // Weighted choice out of 20: one-cycle 7, two-cycle 9, copy 2 and fill 2. A pick of 12, for
    // example, gives cycle 1. The value goes into bits 20 and 21 of omH, which are cleared first
    // so that random bits cannot alter the weights.
    const uint32_t cycle = cyclePick < 7 ? 0 : (cyclePick < 16 ? 1 : (cyclePick < 18 ? 2 : 3));
    Vosk::ShaderDescription& d = s.description;
    d.ccL = random();
    d.ccH = random();
    d.omL = random();
    d.omH = (random() & ~(3u << 20)) | (cycle << 20);
    uint32_t flags = random() & 0x1FFFFFFEu; // positions in pixels, 8-bit target, one sample
    // Bits 5 and 6 are zero in about five states of six; otherwise they hold 1 to 3, so a
    // remainder of 2 sets 3 << 5, or 0x60.
    flags &= ~(3u << 5);
    if (random() % 6 == 0)
        flags |= (1 + random() % 3) << 5; // blender overrides now and then
    // Two 4-bit fields, at bits 19 and 23, are redrawn as 0 to 9 because plain random bits could
    // also give 10 to 15. The tiles' nativeSampler below has the same range.
    flags = (flags & ~(0xFu << 19)) | ((random() % 10) << 19);
    flags = (flags & ~(0xFu << 23)) | ((random() % 10) << 23);
    d.flags = flags;

    // The list holds pointers to the arrays inside s.rdp, so the loop writes the state itself and
    // not copies.
    for (float* c : {s.rdp.primColor, s.rdp.envColor, s.rdp.fogColor, s.rdp.blendColor}) {
        for (int i = 0; i < 4; i++)
            c[i] = unit(random);
    }
    s.rdp.primLOD[0] = unit(random);
    s.rdp.primLOD[1] = unit(random) * 2.0f;
    // Lies between 0.1 and 0.9, the same range as the vertex depths, and so stays nearer than the
    // 1.0 that draw clears to.
    s.rdp.primDepth[0] = 0.1f + unit(random) * 0.8f;
    s.rdp.primDepth[1] = unit(random) * 0.01f;
    for (int i = 0; i < 3; i++) {
        s.rdp.keyCenter[i] = unit(random);
        s.rdp.keyScale[i] = unit(random);
    }
    for (int i = 0; i < 6; i++)
        s.rdp.convertK[i] = int32_t(random() % 256);

    const int32_t strides[] = {0, 8, 16, 32};
    const int32_t masks[] = {0, 4, 8};
    const float shifts[] = {1.0f, 0.5f, 2.0f};
    for (uint32_t t = 0; t < TileCount; t++) {
        RDPTile& tile = s.tiles[t];
        tile.fmt = int32_t(random() % 5);
        tile.siz = int32_t(random() % 4);
        tile.stride = strides[random() % 4];
        // Multiples of 8 from 0 to 4088, so a tile always starts inside the 4096-byte TMEM image.
        tile.address = int32_t(random() % 512) * 8;
        tile.palette = int32_t(random() % 16);
        tile.masks = masks[random() % 3];
        tile.maskt = masks[random() % 3];
        tile.shifts = shifts[random() % 3];
        tile.shiftt = shifts[random() % 3];
        // The upper-left values are 0, 4 or 8 and the lower-right ones 28 or 60, so a tile never
        // comes out empty or inverted.
        tile.uls = float(random() % 3) * 4.0f;
        tile.ult = float(random() % 3) * 4.0f;
        tile.lrs = random() % 2 ? 28.0f : 60.0f;
        tile.lrt = random() % 2 ? 28.0f : 60.0f;
        tile.cms = int32_t(random() % 4);
        tile.cmt = int32_t(random() % 4);
        tile.nativeSampler = random() % 10;
        GPUTile& g = s.gpuTiles[t];
        g.ulScale[0] = g.ulScale[1] = 1.0f;
        g.tcScale[0] = g.tcScale[1] = 1.0f;
        // With TextureSize 8 this is 7, the three low bits. It works as a mask only while
        // TextureSize is a power of two.
        g.texelMask[0] = g.texelMask[1] = TextureSize - 1;
        g.textureDimensions[0] = g.textureDimensions[1] = float(TextureSize);
        g.textureDimensions[2] = 1.0f;
        // Equals the array slot where the constructor puts this tile's texture and TMEM image, so
        // both must keep the same numbering.
        g.textureIndex = t;
        // Each listed bit is set with a chance of about one in three. Bit 2 is left out and stays
        // clear in the random tiles.
        const uint32_t tileFlagBits[] = {1u << 0, 1u << 1, 1u << 3, 1u << 4, 1u << 5};
        for (uint32_t bit : tileFlagBits) {
            if (random() % 3 == 0)
                g.flags |= bit;
        }
    }

    // Each call also draws a depth and four colour components, so corners differ in both. With w
    // at 1 a perspective divide leaves the position unchanged.
    auto vertex = [&](float x, float y, float u, float v) {
        Vertex out = {};
        out.position[0] = x;
        out.position[1] = y;
        out.position[2] = 0.1f + unit(random) * 0.8f;
        out.position[3] = 1.0f;
        out.uv[0] = u;
        out.uv[1] = v;
        for (int i = 0; i < 4; i++)
            out.color[i] = unit(random);
        return out;
    };
    const float size = float(TargetSize);
    for (int triangle = 0; triangle < 2; triangle++) {
        for (int i = 0; i < 3; i++) {
            // Positions cover the whole target, and texture coordinates run from -4 to 20, past
            // both edges of the 8-texel texture, so addressing outside the texture is drawn too.
            s.vertices.push_back(
                vertex(unit(random) * size, unit(random) * size, unit(random) * 24.0f - 4.0f, unit(random) * 24.0f - 4.0f));
        }
    }
    // A rectangle: two triangles with a linear texture coordinate.
    const float x0 = float(random() % 6), y0 = float(random() % 6);
    // Sides are 4 to 10 pixels long. The largest start, 5, plus 10 ends at 15, so the rectangle
    // always fits in the 16-pixel target.
    const float x1 = x0 + 4.0f + float(random() % 7), y1 = y0 + 4.0f + float(random() % 7);
    const float u0 = float(random() % 8), v0 = float(random() % 8);
    // One step serves both axes. With x0 = 2, x1 = 10, u0 = 3 and a step of 0.5, u runs from 3 to
    // 7.
    const float dudx = random() % 2 ? 1.0f : 0.5f;
    const Vertex a = vertex(x0, y0, u0, v0), b = vertex(x1, y0, u0 + (x1 - x0) * dudx, v0),
                 c = vertex(x0, y1, u0, v0 + (y1 - y0) * dudx), e = vertex(x1, y1, u0 + (x1 - x0) * dudx, v0 + (y1 - y0) * dudx);
    // The triangles a b c and b e c share the diagonal b-c and wind the same way, so culling would
    // treat both halves alike. The scene now has 12 vertices.
    for (const Vertex& v : {a, b, c, b, e, c})
        s.vertices.push_back(v);

    s.frameCount = random();
    for (int i = 0; i < 4; i++)
        s.background[i] = unit(random);
    s.rdp.fillColors[0] = random();
    // Both fill words are equal about half the time, so uniform and two-valued fills both turn up.
    s.rdp.fillColors[1] = random() % 2 ? s.rdp.fillColors[0] : random();
    return s;
}

// One generator runs through all the cases in order, so inserting a case in the middle changes the
// random remainder of the cases after it.
std::vector<NamedScene> rdpPipelineScenes(uint32_t seed) {
    std::mt19937 random(seed);
    // Bits of the high other-mode word; the cycle type uses bits 20 and 21, as in randomScene.
    constexpr uint32_t Copy = 2u << 20, Fill = 3u << 20, TwoCycle = 1u << 20, Perspective = 1u << 19;
    constexpr uint32_t FilterFirst = 1u << 11, ConvertSecondFromFirst = 1u << 9;
    // Bits of the description's flags word, which is separate from the other modes although some
    // bit positions coincide.
    constexpr uint32_t FirstTexture = 1u << 17, SecondTexture = 1u << 18, RawFetch = 1u << 8, TileSampler = 1u << 7;
    // One cycle's selectors: colour (texel - K4) * K5 + texel, alpha 1; texel is 1 or 2.
    auto convertCombiner = [](Vosk::ShaderDescription& d, uint32_t texel) {
        // Every selector is written twice, once for each cycle's field, so the result does not
        // depend on which cycle reads it. For texel 1 the words come to ccL 0x17FE2F and ccH
        // 0x77FCFC7E.
        d.ccL = (texel << 20) | (15u << 15) | (7u << 12) | (7u << 9) | (texel << 5) | 15u;
        d.ccH = (7u << 28) | (7u << 24) | (7u << 21) | (7u << 18) | (texel << 15) | (7u << 12) | (6u << 9) | (texel << 6) |
                (7u << 3) | 6u;
    };
    // Gives both tiles the same format and plain addressing but leaves address, palette, masks and
    // shifts random. The flags are replaced as a whole: raw sets only bit 3. Callers pass raw
    // exactly when their description has RawFetch, and the two have to stay in step.
    auto tilesAs = [](SceneState& s, int32_t fmt, int32_t siz, bool raw) {
        for (uint32_t t = 0; t < TileCount; t++) {
            s.tiles[t].fmt = fmt;
            s.tiles[t].siz = siz;
            s.tiles[t].stride = 16;
            s.tiles[t].cms = s.tiles[t].cmt = 0;
            s.tiles[t].nativeSampler = 0;
            s.gpuTiles[t].flags = raw ? 8u : 0u;
        }
    };
    // Negative coefficients are stored as 9-bit two's complement: -43 & 511 is 469 and -89 & 511
    // is 423. The random states use only 0 to 255, so these cases are the ones that cover values
    // with the top bit set.
    const int32_t standard[6] = {175, -43 & 511, -89 & 511, 222, 114, 42};
    const int32_t other[6] = {90, -25 & 511, -50 & 511, 120, 16, 80};
    std::vector<NamedScene> scenes;
    // The edit runs on a complete random scene, so whatever it does not assign, such as vertices
    // and background, keeps its random value.
    auto add = [&](const char* name, auto&& edit) {
        NamedScene n{name, randomScene(random)};
        edit(n.state);
        scenes.push_back(n);
    };
    add("fill, 16-bit packed ", [](SceneState& s) {
        s.description = {0, 0, 0x30u, Fill, 0};
        // The two words differ here, while the 32-bit case below uses one value for both, so a
        // shader that picks the wrong word can show up in this case.
        s.rdp.fillColors[0] = 0xF8F8F8FFu;
        s.rdp.fillColors[1] = 0x00FF0000u;
    });
    add("fill, 32-bit ", [](SceneState& s) {
        s.description = {0, 0, 0x130u, Fill, 1u << 3};
        s.rdp.fillColors[0] = s.rdp.fillColors[1] = 0x10203040u;
    });
    add("copy, alpha compare ", [&](SceneState& s) {
        s.description = {0, 0, 0x1u | 0x130u, Copy | Perspective, FirstTexture | RawFetch | TileSampler};
        tilesAs(s, 0, 2, true);
    });
    add("copy ", [&](SceneState& s) {
        s.description = {0, 0, 0x1000u, Copy, FirstTexture | TileSampler};
        tilesAs(s, 0, 2, false);
    });
    add("YUV converted, one cycle ", [&](SceneState& s) {
        s.description = {0, 0, 0, 0, FirstTexture | RawFetch | TileSampler};
        // Must follow the description assignment, which would otherwise reset the combiner words
        // to zero.
        convertCombiner(s.description, 1);
        tilesAs(s, 1, 2, true);
        std::copy_n(standard, 6, s.rdp.convertK);
    });
    add("YUV filtered, then converted in the second cycle ", [&](SceneState& s) {
        s.description = {0, 0, 0, TwoCycle | FilterFirst | ConvertSecondFromFirst | (2u << 12),
                         FirstTexture | SecondTexture | RawFetch | TileSampler};
        // Selects texel 2 where the one-cycle cases select texel 1.
        convertCombiner(s.description, 2);
        tilesAs(s, 1, 2, true);
        std::copy_n(other, 6, s.rdp.convertK);
    });
    add("YUV converted, decoded texture, other coefficients ", [&](SceneState& s) {
        s.description = {0, 0, 0, 0, FirstTexture | TileSampler};
        convertCombiner(s.description, 1);
        tilesAs(s, 1, 2, false);
        std::copy_n(other, 6, s.rdp.convertK);
    });
    add("partial coverage blends without force blend ", [&](SceneState& s) {
        // AA, image read, coverage times alpha, alpha_cvg_sel; blender (IN, IN_A, MEM, 1MA).
        s.description.omL = (1u << 3) | (1u << 6) | (1u << 12) | (1u << 13) | (1u << 22) | (1u << 20);
        // Zero cycle bits mean one-cycle mode. Only the other modes and flags are replaced in this
        // case; the combiner words stay random.
        s.description.omH = 0;
        s.description.flags = FirstTexture | TileSampler;
        tilesAs(s, 3, 1, false);
    });
    return scenes;
}

// Members are destroyed in reverse order, so the framebuffer goes before the colour and depth
// textures it refers to. The textureSet and tmemSet pointers hold different set types depending on
// descriptor indexing; tmemTextures is filled only with indexing and tmemPool only without it.
struct RasterScene::Resources {
    std::unique_ptr<Vosk::FramebufferRendererDescriptorSet> frameSet;
    std::unique_ptr<Vosk::DescriptorSetDefinition> textureSet, tmemSet;
    std::unique_ptr<Vosk::FramebufferRendererDrawDescriptorSet> drawSet;
    std::unique_ptr<RenderBuffer> frParams, rdpParams, rdpTiles, gpuTiles, renderIndices, renderParams, fbParams, tmemPool;
    std::unique_ptr<RenderBuffer> vertexBuffers[3];
    std::vector<std::unique_ptr<RenderTexture>> textures, tmemTextures;
    std::unique_ptr<RenderTexture> backgroundDepth, unused, color, depth;
    std::unique_ptr<RenderFramebuffer> framebuffer;
    std::unique_ptr<RenderBuffer> readback;
};

// Random bytes are taken in a fixed order: TMEM, then the tile textures, then the background
// depth. The same seed therefore gives the same images on both the indexing and the non-indexing
// path.
RasterScene::RasterScene(RenderDevice* device, RenderCommandQueue* queue, const Vosk::BuiltinPipelines* pipelines, uint32_t seed)
    : r(std::make_unique<Resources>()), device(device), queue(queue) {
    std::mt19937 random(seed);
    tmem.resize(4096);
    for (uint8_t& b : tmem)
        b = uint8_t(random());
    textures.resize(TileCount);
    for (std::vector<uint8_t>& t : textures) {
        t.resize(TextureSize * TextureSize * 4);
        for (uint8_t& b : t)
            b = uint8_t(random());
    }
    const bool indexing = device->getCapabilities().descriptorIndexing;

    const uint32_t storage = RenderBufferFlag::STORAGE;
    r->frParams = hostBuffer(device, 256, RenderBufferFlag::CONSTANT);
    r->fbParams = hostBuffer(device, 256, RenderBufferFlag::CONSTANT);
    r->rdpParams = hostBuffer(device, sizeof(RDPParams), storage);
    r->rdpTiles = hostBuffer(device, sizeof(RDPTile) * TileCount, storage);
    r->gpuTiles = hostBuffer(device, sizeof(GPUTile) * TileCount, storage);
    r->renderIndices = hostBuffer(device, sizeof(RenderIndices), storage);
    r->renderParams = hostBuffer(device, sizeof(Vosk::ShaderDescription), storage);
    const FbParams fb = {{float(TargetSize), float(TargetSize)}, {1.0f, 1.0f}, 0.0f};
    write(r->fbParams.get(), &fb, sizeof(fb));
    // Describes the only instance there is: its tiles start at index 0 and number TileCount.
    const RenderIndices indices = {0, 0, 0, TileCount, 0};
    write(r->renderIndices.get(), &indices, sizeof(indices));

    std::unique_ptr<RenderCommandList> list = queue->createCommandList();
    std::unique_ptr<RenderCommandFence> fence = device->createCommandFence();
    // Keeps the staging buffers alive until the fence below has been waited for; releasing one
    // earlier would free memory that the GPU is still copying from.
    std::vector<std::unique_ptr<RenderBuffer>> uploads;
    list->begin();
    // Only records the copy; nothing reaches the texture until the list is executed. The rows are
    // tightly packed, and texelSize must be the byte size of one texel in format, or the buffer
    // would not match the footprint.
    auto upload = [&](RenderTexture* texture, const void* data, uint32_t width, uint32_t height, RenderFormat format,
                      uint32_t texelSize) {
        uploads.push_back(hostBuffer(device, uint64_t(width) * height * texelSize, RenderBufferFlag::NONE));
        write(uploads.back().get(), data, size_t(width) * height * texelSize);
        RenderTextureBarrier toCopy(texture, RenderTextureLayout::COPY_DEST);
        list->barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
        list->copyTextureRegion(
            RenderTextureCopyLocation::Subresource(texture),
            RenderTextureCopyLocation::PlacedFootprint(uploads.back().get(), format, width, height, 1, width));
        RenderTextureBarrier toRead(texture, RenderTextureLayout::SHADER_READ);
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toRead, 1);
    };
    for (uint32_t t = 0; t < TileCount; t++) {
        r->textures.push_back(
            device->createTexture(RenderTextureDesc::Texture2D(TextureSize, TextureSize, 1, RenderFormat::R8G8B8A8_UNORM)));
        upload(r->textures.back().get(), textures[t].data(), TextureSize, TextureSize, RenderFormat::R8G8B8A8_UNORM, 4);
        // With descriptor indexing, TMEM is bound as one 4096-texel byte texture per tile. Without
        // it, the same bytes go into a storage buffer further down.
        if (indexing) {
            RenderTextureDesc tmemDesc;
            tmemDesc.dimension = RenderTextureDimension::TEXTURE_1D;
            tmemDesc.width = 4096;
            tmemDesc.height = tmemDesc.depth = tmemDesc.mipLevels = tmemDesc.arraySize = 1;
            tmemDesc.format = RenderFormat::R8_UINT;
            r->tmemTextures.push_back(device->createTexture(tmemDesc));
            upload(r->tmemTextures.back().get(), tmem.data(), 4096, 1, RenderFormat::R8_UINT, 1);
        }
    }
    std::vector<float> background(TargetSize * TargetSize);
    // Gives 0.1 to just under 0.9, the range of the vertex depths, so vertices can fall on either
    // side of the stored background.
    for (float& z : background)
        z = 0.1f + float(random() % 1000) / 1250.0f;
    r->backgroundDepth = device->createTexture(RenderTextureDesc::Texture2D(TargetSize, TargetSize, 1, RenderFormat::R32_FLOAT));
    upload(r->backgroundDepth.get(), background.data(), TargetSize, TargetSize, RenderFormat::R32_FLOAT, 4);
    const uint8_t zero[4] = {};
    // A single zero texel that gives the gUnused binding a real texture to point at.
    r->unused = device->createTexture(RenderTextureDesc::Texture2D(1, 1, 1, RenderFormat::R8G8B8A8_UNORM));
    upload(r->unused.get(), zero, 1, 1, RenderFormat::R8G8B8A8_UNORM, 4);
    list->end();
    const RenderCommandList* lists[] = {list.get()};
    queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
    // Blocks until the copies are done, so the textures are ready for the first draw and the
    // staging buffers may be released.
    queue->waitForCommandFence(fence.get());

    const RenderBufferStructuredView rdpView = {sizeof(RDPParams), 0}, tileView = {sizeof(RDPTile), 0},
                                     indexView = {sizeof(RenderIndices), 0}, paramView = {sizeof(Vosk::ShaderDescription), 0};
    r->frameSet =
        std::make_unique<Vosk::FramebufferRendererDescriptorSet>(device, pipelines, device->getCapabilities().raytracing);
    RenderDescriptorSet* frame = r->frameSet->descriptorSet.get();
    frame->setBuffer(r->frameSet->FrParams, r->frParams.get());
    frame->setBuffer(r->frameSet->instanceRDPParams, r->rdpParams.get(), 0, &rdpView);
    frame->setBuffer(r->frameSet->RDPTiles, r->rdpTiles.get(), 0, &tileView);
    // Reuses the RDPTile view because both records are 64 bytes, as the header asserts. If either
    // size changes, this binding needs a view of its own.
    frame->setBuffer(r->frameSet->GPUTiles, r->gpuTiles.get(), 0, &tileView);
    frame->setBuffer(r->frameSet->instanceRenderIndices, r->renderIndices.get(), 0, &indexView);
    frame->setBuffer(r->frameSet->DynamicRenderParams, r->renderParams.get(), 0, &paramView);
    if (indexing) {
        // The arrays are created with 16 entries but only the first TileCount are written, so a
        // tile's textureIndex must stay below TileCount.
        auto textureArray = std::make_unique<Vosk::TextureCacheDescriptorArray>(device, 16);
        auto tmemArray = std::make_unique<Vosk::TextureCacheDescriptorArray>(device, 16);
        for (uint32_t t = 0; t < TileCount; t++) {
            textureArray->descriptorSet->setTexture(textureArray->gTextures + t, r->textures[t].get(),
                                                    RenderTextureLayout::SHADER_READ);
            tmemArray->descriptorSet->setTexture(tmemArray->gTextures + t, r->tmemTextures[t].get(),
                                                 RenderTextureLayout::SHADER_READ);
        }
        r->textureSet = std::move(textureArray);
        r->tmemSet = std::move(tmemArray);
    } else {
        auto tileSet = std::make_unique<Vosk::FramebufferRendererTileDescriptorSet>(device);
        // This set has eight fixed tile bindings, and the two textures repeat over them: even
        // slots get texture 0 and odd slots texture 1. Each slot gets a different sampler index,
        // since t % 9 is simply t for 0 to 7.
        for (uint32_t t = 0; t < 8; t++) {
            tileSet->descriptorSet->setTexture(tileSet->gTileTexture[t], r->textures[t % TileCount].get(),
                                               RenderTextureLayout::SHADER_READ);
            tileSet->descriptorSet->setSampler(tileSet->gTileSampler[t], pipelines->linearSamplers.addressed(t % 9));
        }
        r->tmemPool = hostBuffer(device, 4096 * TileCount, RenderBufferFlag::STORAGE);
        std::vector<uint8_t> pool(4096 * TileCount);
        // Tile t's copy of the TMEM image starts at byte 4096 * t, so tile 1 begins at 4096. The
        // copies are identical, like the per-tile textures of the other path.
        for (uint32_t t = 0; t < TileCount; t++)
            std::memcpy(pool.data() + 4096 * t, tmem.data(), 4096);
        write(r->tmemPool.get(), pool.data(), pool.size());
        auto poolSet = std::make_unique<Vosk::FramebufferRendererTileBufferDescriptorSet>(device);
        poolSet->descriptorSet->setBuffer(poolSet->gTMEMPool, r->tmemPool.get());
        r->textureSet = std::move(tileSet);
        r->tmemSet = std::move(poolSet);
    }
    r->drawSet = std::make_unique<Vosk::FramebufferRendererDrawDescriptorSet>(device);
    r->drawSet->descriptorSet->setBuffer(r->drawSet->FbParams, r->fbParams.get());
    r->drawSet->descriptorSet->setTexture(r->drawSet->gUnused, r->unused.get(), RenderTextureLayout::SHADER_READ);
    r->drawSet->descriptorSet->setTexture(r->drawSet->gBackgroundDepth, r->backgroundDepth.get(),
                                          RenderTextureLayout::SHADER_READ);

    r->color = device->createTexture(
        RenderTextureDesc::Texture2D(TargetSize, TargetSize, 1, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET));
    r->depth = device->createTexture(
        RenderTextureDesc::Texture2D(TargetSize, TargetSize, 1, RenderFormat::D32_FLOAT, RenderTextureFlag::DEPTH_TARGET));
    const RenderTexture* attachments[] = {r->color.get()};
    RenderFramebufferDesc fbDesc;
    fbDesc.colorAttachments = attachments;
    fbDesc.colorAttachmentsCount = 1;
    fbDesc.depthAttachment = r->depth.get();
    r->framebuffer = device->createFramebuffer(fbDesc);
    // Room for 16 * 16 texels of 4 bytes, 1024 in all, which is the size of the vector that draw
    // returns.
    r->readback = device->createBuffer(
        RenderBufferDesc::make(TargetSize * TargetSize * 4, RenderHeapType::READBACK, RenderBufferFlag::NONE));
}

// Defined here because Resources is only declared in the header, and unique_ptr needs the complete
// type to delete it.
RasterScene::~RasterScene() = default;

// Uploads the state, records one command list, submits it, waits and copies the target out. The
// pipeline must be compatible with the given layout, and the layout with the four sets bound
// below. Overwriting the buffers at the start is allowed only because the previous call waited for
// its fence.
std::vector<uint8_t> RasterScene::draw(const SceneState& state, const RenderPipeline* pipeline,
                                       const RenderPipelineLayout* layout) {
    const FrParams fr = {state.frameCount, 0, 1.0f};
    write(r->frParams.get(), &fr, sizeof(fr));
    write(r->rdpParams.get(), &state.rdp, sizeof(state.rdp));
    write(r->rdpTiles.get(), state.tiles, sizeof(state.tiles));
    write(r->gpuTiles.get(), state.gpuTiles, sizeof(state.gpuTiles));
    write(r->renderParams.get(), &state.description, sizeof(state.description));
    const size_t n = state.vertices.size();
    // Splits the vertices into three tightly packed streams of 4, 2 and 4 floats. The 12 vertices
    // of a generated scene take 192, 96 and 192 bytes.
    std::vector<float> positions, uvs, colors;
    for (const Vertex& v : state.vertices) {
        positions.insert(positions.end(), v.position, v.position + 4);
        uvs.insert(uvs.end(), v.uv, v.uv + 2);
        colors.insert(colors.end(), v.color, v.color + 4);
    }
    const std::vector<float>* streams[3] = {&positions, &uvs, &colors};
    RenderVertexBufferView views[3];
    for (int i = 0; i < 3; i++) {
        const size_t bytes = streams[i]->size() * sizeof(float);
        // Created on the first draw and then reused at a fixed 4096 bytes. A position or colour
        // takes 16 bytes, so a state may have at most 256 vertices.
        if (r->vertexBuffers[i] == nullptr)
            r->vertexBuffers[i] = hostBuffer(device, 4096, RenderBufferFlag::VERTEX);
        write(r->vertexBuffers[i].get(), streams[i]->data(), bytes);
        views[i].buffer = RenderBufferReference(r->vertexBuffers[i].get());
        // The view covers only the bytes just written, not the whole buffer, which may still hold
        // data from an earlier state.
        views[i].size = uint32_t(bytes);
    }

    std::unique_ptr<RenderCommandList> list = queue->createCommandList();
    std::unique_ptr<RenderCommandFence> fence = device->createCommandFence();
    list->begin();
    // Needed on every draw, because the previous one left the colour target in the copy-source
    // layout.
    RenderTextureBarrier toWrite[2] = {{r->color.get(), RenderTextureLayout::COLOR_WRITE},
                                       {r->depth.get(), RenderTextureLayout::DEPTH_WRITE}};
    list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, toWrite, 2);
    list->setFramebuffer(r->framebuffer.get());
    const RenderViewport viewport = {0, 0, float(TargetSize), float(TargetSize), 0, 1};
    const RenderRect scissor = {0, 0, int32_t(TargetSize), int32_t(TargetSize)};
    list->setViewports(&viewport, 1);
    list->setScissors(&scissor, 1);
    list->clearColor(0, RenderColor{state.background[0], state.background[1], state.background[2], state.background[3]});
    // Clears to the far value, so neither the last draw's depth nor an undefined one can affect
    // this result.
    list->clearDepth(true, false, 1.0f, 0);
    list->setPipeline(pipeline);
    list->setGraphicsPipelineLayout(layout);
    // The set numbers are fixed by the pipeline layout: per-frame buffers in 0, tile textures in
    // 1, TMEM in 2 and the per-draw set in 3.
    list->setGraphicsDescriptorSet(r->frameSet->descriptorSet.get(), 0);
    list->setGraphicsDescriptorSet(r->textureSet->descriptorSet.get(), 1);
    list->setGraphicsDescriptorSet(r->tmemSet->descriptorSet.get(), 2);
    list->setGraphicsDescriptorSet(r->drawSet->descriptorSet.get(), 3);
    // A scale of 1 and an offset of 0 leave the vertex positions in target pixels.
    const RasterParams push = {{}, {1.0f, 1.0f}, {0.0f, 0.0f}};
    list->setGraphicsPushConstants(0, &push);
    // Views are bound from slot 0 in the order position, texture coordinate, colour, which has to
    // match the slots that rasterInputSlots describes.
    list->setVertexBuffers(0, views, 3, Vosk::rasterInputSlots());
    list->drawInstanced(uint32_t(n), 1, 0, 0);
    // Only the colour target is read back, so the depth target keeps its layout.
    RenderTextureBarrier toCopy(r->color.get(), RenderTextureLayout::COPY_SOURCE);
    list->barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
    // The row width equals the target width, so rows follow each other without gaps and a single
    // memcpy can take the whole image.
    list->copyTextureRegion(RenderTextureCopyLocation::PlacedFootprint(r->readback.get(), RenderFormat::R8G8B8A8_UNORM,
                                                                       TargetSize, TargetSize, 1, TargetSize),
                            RenderTextureCopyLocation::Subresource(r->color.get()));
    list->end();
    const RenderCommandList* lists[] = {list.get()};
    queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
    // The readback buffer holds the finished image only after this wait, which also lets the local
    // list and fence be destroyed on return.
    queue->waitForCommandFence(fence.get());
    std::vector<uint8_t> out(TargetSize * TargetSize * 4);
    const void* p = r->readback->map();
    std::memcpy(out.data(), p, out.size());
    r->readback->unmap();
    return out;
}

} // namespace raster_compare
