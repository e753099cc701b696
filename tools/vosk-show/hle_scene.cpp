// vosk-show's HLE scenes (see hle_scene.h).
#include "hle_scene.h"

#include <xxhash.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vosk/core/gbi_registry.h"
#include "vosk/core/math.h"

namespace show {

namespace {

// Guest memory holds 32-bit words in host order: halfwords at offset ^ 2, bytes at ^ 3.
void put32(std::vector<std::uint8_t>& ram, std::uint32_t a, std::uint32_t v) { std::memcpy(ram.data() + a, &v, 4); }
void put16(std::vector<std::uint8_t>& ram, std::uint32_t a, std::uint16_t v) { std::memcpy(ram.data() + (a ^ 2), &v, 2); }

constexpr std::uint32_t MicrocodeBytes = 0x200;
constexpr std::uint32_t ListAddress = 0x350000;
constexpr std::uint32_t ProjectionAddress = 0x358000;
constexpr std::uint32_t ModelViewAddress = 0x358040;
constexpr std::uint32_t ViewportAddress = 0x358080;
constexpr std::uint32_t VertexAddress = 0x359000;
constexpr std::uint32_t TextureAddress = 0x35A000;
constexpr std::uint8_t ExtendedOpcode = 0x64;
constexpr std::uint32_t TexelsPerSide = 32;

// Extended command indices of the commands the scenes use.
constexpr std::uint32_t ExtSetGameRate = 9;
constexpr std::uint32_t ExtSetMatrixGroup = 12;

class ListWriter {
public:
    ListWriter(std::vector<std::uint8_t>& ram, std::uint32_t at) : ram(ram), at(at) {}
    void words(std::uint32_t w0, std::uint32_t w1) {
        put32(ram, at, w0);
        put32(ram, at + 4, w1);
        at += 8;
    }
    void op(std::uint8_t opcode, std::uint32_t low24, std::uint32_t w1) {
        words((static_cast<std::uint32_t>(opcode) << 24) | (low24 & 0xFFFFFF), w1);
    }
    // The no-op with the extended set's magic: selector 1 switches the set on with its opcode.
    void extendedOn() { op(0xE0, ('V' << 16) | ('Z' << 8) | 'd', (1u << 28) | ExtendedOpcode); }
    void extended(std::uint32_t index, std::uint32_t w1) { op(ExtendedOpcode, index, w1); }
    void matrix(std::uint32_t params, std::uint32_t address) { op(0xDA, 0x380000 | params, address); }
    void otherModeL(std::uint32_t shift, std::uint32_t length, std::uint32_t data) {
        op(0xE2, ((32 - shift - length) << 8) | (length - 1), data);
    }
    void otherModeH(std::uint32_t shift, std::uint32_t length, std::uint32_t data) {
        op(0xE3, ((32 - shift - length) << 8) | (length - 1), data);
    }
    void tileOp(std::uint8_t opcode, std::uint32_t tile, std::uint32_t uls, std::uint32_t ult, std::uint32_t lrs,
                std::uint32_t lrt) {
        op(opcode, (uls << 12) | ult, (tile << 24) | (lrs << 12) | lrt);
    }
    // Format RGBA, 16 bits, wrapping 32 texels in s and t (mask 5).
    void setTile(std::uint32_t tile, std::uint32_t line) {
        op(0xF5, (0u << 21) | (2u << 19) | (line << 9), (tile << 24) | (5u << 14) | (5u << 4));
    }

    std::vector<std::uint8_t>& ram;
    std::uint32_t at;
};

void putFixedMatrix(std::vector<std::uint8_t>& ram, std::uint32_t address, const Vosk::Matrix4& m) {
    for (std::uint32_t r = 0; r < 4; r++) {
        for (std::uint32_t c = 0; c < 4; c++) {
            const auto v = static_cast<std::int32_t>(std::lround(m[static_cast<int>(r)][static_cast<int>(c)] * 65536.0));
            const std::uint32_t offset = (r * 4 + c) * 2;
            put16(ram, address + offset, static_cast<std::uint16_t>(static_cast<std::uint32_t>(v) >> 16));
            put16(ram, address + 32 + offset, static_cast<std::uint16_t>(v & 0xFFFF));
        }
    }
}

// One F3DEX2 vertex: position, flag, texture coordinates (S10.5), colour.
void putVertex(std::vector<std::uint8_t>& ram, std::uint32_t address, std::int16_t x, std::int16_t y, std::int16_t s,
               std::int16_t t) {
    put16(ram, address, static_cast<std::uint16_t>(x));
    put16(ram, address + 2, static_cast<std::uint16_t>(y));
    put16(ram, address + 4, 0);
    put16(ram, address + 6, 0);
    put16(ram, address + 8, static_cast<std::uint16_t>(s));
    put16(ram, address + 10, static_cast<std::uint16_t>(t));
    put32(ram, address + 12, 0xFFFFFFFFu);
}

// The group's settings word: every component blended always (mode 1), decomposed blends, the
// tile blended, matched by id. Bits: 2 decompose, 3-4 position, 5-6 rotation, 7-8 scale, 9-10
// skew, 15-16 tile, 17-18 ordering.
constexpr std::uint32_t GroupSettings = (1u << 2) | (1u << 3) | (1u << 5) | (1u << 7) | (1u << 9) | (1u << 15);

} // namespace

void teachStandInMicrocode(std::vector<std::uint8_t>& rdram) {
    static const char name[] = "VOSK-SHOW STAND-IN GRAPHICS MICROCODE";
    std::uint8_t* block = rdram.data() + SceneMicrocodeText;
    for (std::uint32_t i = 0; i < MicrocodeBytes; i++) {
        block[i] = static_cast<std::uint8_t>((i * 53 + 7) & 0xFF);
    }
    std::memcpy(block, name, sizeof name);
    const Vosk::GBIRelease* release = Vosk::GBIRegistry::findRelease("F3DEX2.fifo 2.08");
    if (release == nullptr) {
        std::fprintf(stderr, "vosk-show: the renderer knows no F3DEX2 release\n");
        std::exit(1);
    }
    const std::uint32_t half = SceneMicrocodeData - SceneMicrocodeText;
    Vosk::GBIRegistry::addProcessRows({MicrocodeBytes, XXH3_64bits(block, MicrocodeBytes), {release}},
                                      {MicrocodeBytes - half, XXH3_64bits(block + half, MicrocodeBytes - half), {release}});
}

void sceneVI(std::uint32_t vi[14], std::uint32_t image) {
    vi[0] = 3;               // 32 bits a pixel
    vi[1] = image + 320 * 4; // the origin names the second line
    vi[2] = 320;
    vi[3] = 2;
    vi[4] = 0;
    vi[5] = 0x03E52239;
    vi[6] = 0x20D;
    vi[7] = 0xC15;
    vi[8] = 0x0C150C15;
    vi[9] = (0x6C << 16) | 0x2EC;
    vi[10] = (0x25 << 16) | 0x1FF;
    vi[11] = 0x000E0204;
    vi[12] = 0x200;
    vi[13] = 0x400;
}

std::int32_t squareOffset(std::uint32_t gameFrame) {
    // 4 pixels a frame from -96 to 96 and back: 48 frames each way.
    const std::uint32_t k = gameFrame % 96;
    return k < 48 ? -96 + 4 * static_cast<std::int32_t>(k) : 96 - 4 * static_cast<std::int32_t>(k - 48);
}

namespace {

constexpr std::uint32_t CrowdListAddress = 0x380000;
constexpr std::uint32_t CrowdMatrices = 0x3A0000;
constexpr std::uint32_t CrowdTransforms = 500;

// (0 - 0) x 0 + TEXEL0, alpha 1; `variant` (below 512) changes the second cycle's A and C
// inputs, which one-cycle draws do not read.
void texelCombine(ListWriter& l, std::uint32_t variant) {
    l.op(0xFC, (15u << 20) | (31u << 15) | (7u << 12) | (7u << 9) | (0x1FFu - variant),
         (15u << 28) | (15u << 24) | (7u << 21) | (7u << 18) | (1u << 15) | (7u << 12) | (6u << 9) | (1u << 6) | (7u << 3) | 6u);
}

// The 32 x 32 texel image (left half white, right half black) loaded into tile 0, whose uls
// grows by 2 quarter texels a game frame modulo the wrap.
void scrollingTexture(ListWriter& l, std::uint32_t gameFrame) {
    for (std::uint32_t y = 0; y < TexelsPerSide; y++) {
        for (std::uint32_t x = 0; x < TexelsPerSide; x++) {
            put16(l.ram, TextureAddress + (y * TexelsPerSide + x) * 2, x < TexelsPerSide / 2 ? 0xFFFF : 0x0001);
        }
    }
    l.op(0xD7, (0u << 11) | (0u << 8) | (1u << 1), (0x8000u << 16) | 0x8000u); // texture on, scale 0.5
    l.op(0xFD, (0u << 21) | (2u << 19) | (TexelsPerSide - 1), TextureAddress); // texture image
    l.setTile(7, 0);
    l.tileOp(0xF3, 7, 0, 0, TexelsPerSide * TexelsPerSide - 1, 2048 / (TexelsPerSide * 2 / 8)); // load block
    l.setTile(0, TexelsPerSide * 2 / 8);
    const std::uint32_t uls = (2 * gameFrame) % (4 * TexelsPerSide);
    l.tileOp(0xF2, 0, uls, 0, uls + (TexelsPerSide - 1) * 4, (TexelsPerSide - 1) * 4);
}

// The crowd's 500 matrices and draws: two draw calls a matrix, the combiner cycling so that
// each draw call differs from the one before it.
void crowd(ListWriter& l, std::uint32_t gameFrame, std::uint32_t combiners) {
    for (std::uint32_t k = 0; k < CrowdTransforms; k++) {
        const float angle = 0.01f * static_cast<float>(k) + 0.05f * static_cast<float>(gameFrame);
        Vosk::Matrix4 m = Vosk::identityMatrix();
        m[0] = {std::cos(angle), std::sin(angle), 0, 0};
        m[1] = {-std::sin(angle), std::cos(angle), 0, 0};
        m[3] = {-120.0f + 10.0f * static_cast<float>(k % 25) + static_cast<float>(gameFrame % 8),
                -95.0f + 10.0f * static_cast<float>(k / 25), 0, 1};
        putFixedMatrix(l.ram, CrowdMatrices + k * 64, m);
        l.matrix(0x01 | 0x02, CrowdMatrices + k * 64);
        l.op(0x01, (4u << 12) | (4u << 1), VertexAddress);
        for (std::uint32_t d = 0; d < 2; d++) {
            texelCombine(l, (2 * k + d) % combiners);
            l.op(0x06, (0u << 16) | (1u * 2 << 8) | (2u * 2), (0u << 16) | (2u * 2 << 8) | (3u * 2));
        }
    }
}

} // namespace

std::uint32_t writeSceneFrame(std::vector<std::uint8_t>& rdram, const SceneOptions& scene, std::uint32_t gameFrame,
                              std::uint32_t colorImage) {
    // One model unit a pixel: x and y over 128 give the clip range, the viewport maps it back
    // onto 128 pixels either side of the image's middle (10.2 fixed point).
    Vosk::Matrix4 projection = Vosk::identityMatrix();
    projection[0].x = projection[1].y = projection[2].z = 1.0f / 128.0f;
    putFixedMatrix(rdram, ProjectionAddress, projection);
    const std::uint16_t viewport[8] = {512, 512, 511, 0, 640, 480, 511, 0};
    for (std::uint32_t i = 0; i < 8; i++) {
        put16(rdram, ViewportAddress + i * 2, viewport[i]);
    }

    // Corners counter-clockwise from the lower left; the texture's 32 texels span the side
    // (texture scale 0.5: 64 S10.5 units a texel).
    const std::int16_t h = scene.kind == SceneKind::Scroll ? 64 : scene.kind == SceneKind::Crowd ? 4 : 16;
    const std::int16_t st = static_cast<std::int16_t>(TexelsPerSide * 64);
    if (scene.kind == SceneKind::Triangle) {
        putVertex(rdram, VertexAddress, -100, -70, 0, 0);
        putVertex(rdram, VertexAddress + 16, 110, -40, 0, 0);
        putVertex(rdram, VertexAddress + 32, -30, 90, 0, 0);
    } else {
        putVertex(rdram, VertexAddress, -h, -h, 0, st);
        putVertex(rdram, VertexAddress + 16, h, -h, st, st);
        putVertex(rdram, VertexAddress + 32, h, h, st, 0);
        putVertex(rdram, VertexAddress + 48, -h, h, 0, 0);
    }

    const std::uint32_t listAddress = scene.kind == SceneKind::Crowd ? CrowdListAddress : ListAddress;
    ListWriter l(rdram, listAddress);
    l.extendedOn();
    l.extended(ExtSetGameRate, scene.gameRate);
    l.op(0xFF, (0u << 21) | (3u << 19) | (320 - 1), colorImage);   // colour image, RGBA32
    l.op(0xED, 0, (320u * 4 << 12) | (240u * 4));                  // scissor
    l.otherModeH(20, 2, 3u << 20);                                 // fill mode
    l.op(0xF7, 0, 0x202040FFu);                                    // fill colour
    l.op(0xF6, ((320u - 1) * 4 << 12) | ((240u - 1) * 4), 0);      // fill rectangle
    l.otherModeH(20, 2, 0);                                        // one cycle
    l.otherModeH(12, 2, 0);                                        // point sampling
    l.otherModeL(0, 32, 0x0F0A4000u);                              // opaque surface
    l.op(0xD9, 0, 0);                                              // no geometry modes
    l.matrix(0x01 | 0x02 | 0x04, ProjectionAddress);               // projection, load
    l.op(0xDC, ((16u / 8 - 1) << 3 << 8) | 0x08, ViewportAddress); // viewport
    if (scene.kind == SceneKind::Crowd) {
        scrollingTexture(l, gameFrame);
        crowd(l, gameFrame, std::clamp<std::uint32_t>(scene.crowdCombiners, 2, 512));
    } else {
        if (scene.kind == SceneKind::Scroll) {
            texelCombine(l, 0);
            scrollingTexture(l, gameFrame);
        } else {
            // (0 - 0) x 0 + PRIMITIVE, alpha 1; the primitive colour is yellow.
            l.op(0xFC, (15u << 20) | (31u << 15) | (7u << 12) | (7u << 9) | (15u << 5) | 31u,
                 (15u << 28) | (15u << 24) | (7u << 21) | (7u << 18) | (3u << 15) | (7u << 12) | (6u << 9) | (3u << 6) |
                     (7u << 3) | 6u);
            l.op(0xFA, 0, 0xFFCC00FFu);
        }
        Vosk::Matrix4 modelView = Vosk::identityMatrix();
        modelView[3].x = scene.kind == SceneKind::Square ? static_cast<float>(squareOffset(gameFrame)) : 0.0f;
        putFixedMatrix(rdram, ModelViewAddress, modelView);
        // The model-view matrix's transform group: push, the id, then the settings word.
        l.extended(ExtSetMatrixGroup, scene.groupId);
        l.words(1u | GroupSettings, 0);
        l.matrix(0x01 | 0x02, ModelViewAddress); // model-view, load, no push
        if (scene.kind == SceneKind::Triangle) {
            l.op(0x01, (3u << 12) | (3u << 1), VertexAddress);
            l.op(0x05, (0u << 16) | (1u * 2 << 8) | (2u * 2), 0);
        } else {
            l.op(0x01, (4u << 12) | (4u << 1), VertexAddress);
            l.op(0x06, (0u << 16) | (1u * 2 << 8) | (2u * 2), (0u << 16) | (2u * 2 << 8) | (3u * 2));
        }
    }
    l.op(0xE9, 0, 0); // full sync
    l.op(0xDF, 0, 0);
    return listAddress;
}

} // namespace show
