// The frame side against independent references: TMEM replay against a python model, RDRAM
// hashes against xxhsum, vertex loads against GLM, raw triangles against edge coefficients
// built from chosen vertices; and the CPU side of the framebuffer tracker.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include <unistd.h>

#include <glm/glm.hpp>
#include <nlohmann/json.hpp>

#include "frame_fixture.h"
#include "tool_output.h"
#include "vosk/core/framebuffer_tracker.h"
#include "vosk/core/rdp.h"

using namespace vtest;
using namespace vtest::cmd;

namespace {

// The random image covers 0x10000 up to 0x30000, clear of the colour image at 0x100000 that other
// tests here use.
constexpr std::uint32_t ImageBase = 0x10000;
constexpr std::uint32_t ImageBytes = 0x20000;

// Files for the oracles go to a folder of this process's own (several runs of this test may
// share the temporary folder), removed at exit.
struct ScratchFolder {
    std::filesystem::path path{std::filesystem::path(testing::TempDir()) / ("vosk_oracle_" + std::to_string(getpid()))};
    ScratchFolder() { std::filesystem::create_directories(path); }
    ~ScratchFolder() {
        // The form with an error code does not throw, which matters in a destructor that runs at
        // exit.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

std::string tempPath(const std::string& name) {
    // Made on the first call and shared by all tests of the process; its destructor removes the
    // files when the program ends. Reusing a name overwrites the earlier file, so each file has to
    // be read before the next one of that name is written.
    static ScratchFolder folder;
    return (folder.path / name).string();
}

// Adds a block of reproducible random guest memory with a copy on disk, so that an outside tool
// can work from the same input as the code under test.
class OracleTest : public FrameTest {
protected:
    // Random guest bytes in [ImageBase, ImageBase + ImageBytes), also written to a file in the
    // console's byte order.
    std::string fillImage(std::uint32_t seed) {
        // A given seed yields the same bytes on every platform, so a failure can be repeated.
        std::mt19937 rng(seed);
        std::string path = tempPath("image.bin");
        std::ofstream out(path, std::ios::binary);
        for (std::uint32_t i = 0; i < ImageBytes; i++) {
            auto b = static_cast<std::uint8_t>(rng());
            // w8 takes a console address and places the byte where it belongs in the host-order
            // words. The file gets plain console order, so the tools that need host order have to
            // swap it themselves.
            w8(ImageBase + i, b);
            out.put(static_cast<char>(b));
        }
        // The stream is closed on leaving the function, so the file is complete before a caller
        // starts a tool on it.
        return path;
    }
};

// TMEM replay -------------------------------------------------------------------------------------

struct LoadRow {
    const char* label;
    // Chooses the operation type and is also passed unchanged to the Python model.
    const char* type;
    std::uint8_t fmt, siz;
    // The meaning depends on the type. For a tile the corners are in quarter texels (63 * 4 is
    // texel 63). For a TLUT lrs is the last entry times 4. For a block lrs is the last texel
    // itself and lrt holds dxt.
    std::uint16_t line, tmem, uls, ult, lrs, lrt;
    std::uint8_t imageSize;
    std::uint16_t imageWidth;
};

TEST_F(OracleTest, TMEMReplayMatchesThePythonModel) {
    // Several rows exceed the 512 words of TMEM on purpose: the first writes 64 rows of 16 words,
    // 1024 in all, so it wraps and overwrites its own start. Lines of 0 or shorter than the row
    // make rows overlap, where the order of the writes decides the result.
    std::vector<LoadRow> rows = {
        {"64 rows of a 64-texel 16-bit texture wrap", "tile", 0, 2, 16, 0, 0, 0, 63 * 4, 63 * 4, 2, 64},
        {"32-bit RGBA splits into the halves", "tile", 0, 3, 8, 0x10, 0, 0, 15 * 4, 15 * 4, 3, 16},
        {"block with dxt 0 never swaps", "block", 0, 2, 4, 0, 0, 0, 255, 0, 2, 256},
        {"block with dxt 2048 swaps every word", "block", 0, 2, 1, 0x20, 0, 0, 63, 2048, 2, 64},
        {"block of 32-bit texels", "block", 0, 3, 2, 0, 0, 0, 127, 1024, 3, 64},
        {"TLUT of 16 entries", "tlut", 0, 0, 0, 0x100, 0, 0, 15 * 4, 0, 2, 16},
        {"TLUT of 256 entries", "tlut", 0, 0, 0, 0x100, 0, 0, 255 * 4, 0, 2, 256},
        {"TLUT into a split tile", "tlut", 0, 3, 0, 0x100, 0, 0, 63 * 4, 0, 2, 64},
        {"odd rows of an 8-bit tile", "tile", 2, 1, 2, 0x40, 8, 4, 23 * 4 + 3, 9 * 4, 1, 40},
        {"4-bit tile with a line wider than the row", "tile", 2, 0, 4, 0x1F0, 0, 0, 15 * 4, 31 * 4, 0, 32},
        {"a line of 0 writes every row onto the same place", "tile", 0, 2, 0, 0x10, 0, 0, 15 * 4, 63 * 4, 2, 16},
        {"a line narrower than the row overlaps the rows", "tile", 0, 2, 1, 0, 4, 2, 35 * 4 + 1, 90 * 4, 2, 64},
        {"split rows of an odd word count on a line of 0", "tile", 0, 3, 0, 0x20, 0, 0, 5 * 4, 40 * 4, 3, 8},
        {"many 16-bit rows wrapping TMEM", "tile", 0, 2, 3, 0x7, 0, 0, 11 * 4, 700 * 4, 2, 12},
    };
    std::string image = fillImage(7);
    // Grows by one operation per row and is never cleared. TMEM keeps its contents from row to
    // row, so the model has to replay the whole history to reach the same 4096 bytes.
    nlohmann::json ops = nlohmann::json::array();
    for (const LoadRow& row : rows) {
        SCOPED_TRACE(row.label);
        Vosk::LoadOperation op;
        op.type = std::string(row.type) == "tile"    ? Vosk::LoadOperation::Tile
                  : std::string(row.type) == "block" ? Vosk::LoadOperation::Block
                                                     : Vosk::LoadOperation::TLUT;
        op.tile.format = row.fmt;
        op.tile.size = row.siz;
        op.tile.line = row.line;
        op.tile.tmem = row.tmem;
        op.tile.uls = row.uls;
        op.tile.ult = row.ult;
        op.tile.lrs = row.lrs;
        op.tile.lrt = row.lrt;
        // Lies 0x100 bytes into the random area. The model gets the guest address together with
        // ImageBase and can find the place in the file from the two.
        op.image.address = ImageBase + 0x100;
        op.image.size = row.imageSize;
        op.image.width = row.imageWidth;
        // Replays the operation directly into TMEM, without recording it in the workload first.
        rdp().replayLoad(op);
        ops.push_back({{"type", row.type},
                       {"fmt", row.fmt},
                       {"siz", row.siz},
                       {"line", row.line},
                       {"tmem", row.tmem},
                       {"uls", row.uls},
                       {"ult", row.ult},
                       {"lrs", row.lrs},
                       {"lrt", row.lrt},
                       {"image", {{"address", op.image.address}, {"size", row.imageSize}, {"width", row.imageWidth}}}});
        std::string opsPath = tempPath("ops.json");
        // The temporary stream is destroyed at the end of this statement, which writes the file
        // out before Python is started.
        std::ofstream(opsPath) << ops.dump();
        std::string expected = testtools::run_command("python3 " + std::string(TMEM_MODEL_PATH) + " " + image + " " +
                                                      std::to_string(ImageBase) + " " + opsPath);
        std::string actual;
        // Two hex digits and the closing zero.
        char hex[3];
        for (std::uint8_t b : rdp().tmem) {
            std::snprintf(hex, sizeof hex, "%02x", b);
            actual += hex;
        }
        // The model's output ends with a line break. The test stops at the first mismatch, because
        // later rows build on the same TMEM and would fail too.
        ASSERT_EQ(actual + "\n", expected);
    }
    // The table of the last load per TMEM address.
    EXPECT_EQ(rdp().loadOperationTable[0x100].type, Vosk::LoadOperation::TLUT);
}

TEST_F(OracleTest, LoadsWithoutRowsOrEntriesReadNothing) {
    rdp().setTextureImage(0, 2, 64, 0x7FFFF0);
    rdp().setTile(0, 0, 2, 16, 0, 0, 0, 0, 0, 0, 0, 0);
    rdp().loadTile(0, 0, 40, 60, 0);   // lrt above ult: no rows
    rdp().loadTLUT(0, 40, 0, 0, 0);    // lrs left of uls: no entries
    rdp().loadBlock(0, 0, 0, 2048, 0); // lrs past the block limit
    // A load call records an operation in the workload and the replay fills TMEM later, so a
    // refused load shows as an empty list.
    EXPECT_TRUE(current().drawData.loadOperations.empty());
    // A load reaching past guest memory replays as zeros past the end, never outside it.
    rdp().setTextureImage(0, 2, 2048, MemorySize - 64);
    rdp().loadTile(0, 0, 0, 2047 * 4, 7 * 4);
    // The load itself is recorded. Its 8 rows of 2048 16-bit texels need 32768 bytes, and only the
    // first 64 lie in guest memory. The replay that follows has no result to compare; it has to
    // return without reading outside the buffer.
    ASSERT_EQ(current().drawData.loadOperations.size(), 1u);
    rdp().replayLoad(current().drawData.loadOperations[0]);
}

// Hashes ----------------------------------------------------------------------------------------

TEST_F(OracleTest, RDRAMHashesEqualXxhsumOfTheSameBytes) {
    std::string image = fillImage(11);
    struct Row {
        // The second range starts at 0x123, the last byte of a word, and the third is a single
        // byte, so the hash has to work on byte ranges rather than whole words.
        std::uint32_t offset, size;
    } rows[] = {{0, 4096}, {0x123, 777}, {0x1000, 1}};
    for (const Row& row : rows) {
        std::string bytes = tempPath("rdram.bin");
        // python3 builds the guest words in host order from the console-order image.
        testtools::run_command("python3 -c \"import sys; d=open('" + image +
                               "','rb').read(); h=b''.join(d[i:i+4][::-1] for i in range(0,len(d),4)); "
                               "open('" +
                               bytes + "','wb').write(h[" + std::to_string(row.offset) + ":" +
                               std::to_string(row.offset + row.size) + "])\"");
        // The hash runs over guest memory as the host stores it, with each word's bytes reversed.
        // The script above therefore reverses each group of four before cutting out the range;
        // cutting first would pick other bytes whenever the range is not aligned.
        EXPECT_EQ(Vosk::hashRDRAM(memory.data(), MemorySize, ImageBase + row.offset, row.size), testtools::xxhsum_h3(bytes));
    }
    // Only 4 of the 8 bytes exist. The result is 0 for the whole request, not a hash of the part
    // that fits.
    EXPECT_EQ(Vosk::hashRDRAM(memory.data(), MemorySize, MemorySize - 4, 8), 0u); // past the end
}

TEST_F(OracleTest, TileRDRAMHashEqualsXxhsumOfRowsAndTrailer) {
    std::string image = fillImage(13);
    // A width of 64 texels of 16 bits makes 128 bytes per row, the step used in the sums below.
    rdp().setTextureImage(0, 2, 64, ImageBase + 0x200);
    rdp().setTile(7, 0, 2, 16, 0, 0, 0, 0, 0, 0, 0, 0);
    std::uint64_t hash = 0;
    // With replacements on, the finished hash is also handed to the lookup service, which the
    // query check at the end relies on.
    services.replacements = true;
    // The corners are in quarter texels: 8 / 4 = 2 across and 4 / 4 = 1 down, reaching 31 texels
    // and 9 rows further. The values after them form the trailer of the hash.
    EXPECT_TRUE(rdp().hashTileRDRAM(7, 8, 4, 8 + 31 * 4, 4 + 9 * 4, 2, 0, 0x0102, 0x0304, hash));
    // Start: 2 texels in, 1 row down; length: 31 / 4 words of 8 bytes + 8 + 9 rows of 128 bytes.
    std::uint32_t start = 0x200 + 4 + 128;
    // 56 + 8 + 1152 = 1216 bytes: nine full rows and the 64 bytes of the last row's 32 texels. It
    // is one unbroken range, so texels beside the tile in the rows between are hashed too.
    std::uint32_t length = (31 >> 2) * 8 + 8 + 128 * 9;
    std::string bytes = tempPath("tile.bin");
    // Appends the six trailer bytes after the texels: 2 and 0 as single bytes, then 0x0102 and
    // 0x0304 as little-endian halves. The order is that of the call's arguments.
    testtools::run_command("python3 -c \"import struct; d=open('" + image +
                           "','rb').read(); h=b''.join(d[i:i+4][::-1] for i in range(0,len(d),4)); "
                           "open('" +
                           bytes + "','wb').write(h[" + std::to_string(start) + ":" + std::to_string(start + length) +
                           "] + bytes([2, 0]) + struct.pack('<HH', 0x0102, 0x0304))\"");
    EXPECT_EQ(hash, testtools::xxhsum_h3(bytes));
    EXPECT_EQ(services.replacementQueries.back(), hash);
    // A rectangle past guest memory hashes nothing.
    rdp().setTextureImage(0, 2, 64, MemorySize - 16);
    EXPECT_FALSE(rdp().hashTileRDRAM(7, 0, 0, 63 * 4, 63 * 4, 2, 0, 0, 0, hash));
    // The output is set to 0 on failure, so the value of the earlier call does not linger.
    EXPECT_EQ(hash, 0u);
}

// Vertex loads against GLM --------------------------------------------------------------------------

glm::mat4 toGlm(const Vosk::Matrix4& m) {
    glm::mat4 g;
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            // GLM indexes by column first. Swapping the indices keeps the mathematical matrix the
            // same, with m[r] as its row r, so the vertex has to stand on the left of the product.
            g[c][r] = m[r][c];
        }
    }
    return g;
}

// A projection for row vectors, looking down -z: w becomes -z through [2][3], and the depth offset
// sits in the last row. It maps z = -near to -1 and z = -far to 1; for 10 and 1000, z = -10 gives
// 10.202 - 20.202 = -10, and divided by w = 10 that is -1.
Vosk::Matrix4 perspective(float near, float far, float fov, float aspect) {
    float f = 1.0f / std::tan(fov / 2);
    Vosk::Matrix4 m{};
    m[0][0] = f / aspect;
    m[1][1] = f;
    m[2][2] = (near + far) / (near - far);
    m[2][3] = -1.0f;
    m[3][2] = 2 * near * far / (near - far);
    return m;
}

TEST_F(OracleTest, VertexClipAndScreenPositionsAgreeWithGLM) {
    Vosk::Matrix4 ortho = Vosk::identityMatrix();
    ortho[0][0] = 2.0f / 320;
    ortho[1][1] = 2.0f / 240;
    ortho[2][2] = -1.0f / 100;
    ortho[3][0] = -1.0f;
    ortho[3][1] = -1.0f;
    Vosk::Matrix4 mirrored = perspective(10, 1000, 1.0f, 4.0f / 3);
    // A negative x scale mirrors the picture, which must not disturb the positions.
    mirrored[0][0] = -mirrored[0][0];
    struct Row {
        const char* label;
        Vosk::Matrix4 projection;
    } rows[] = {{"perspective", perspective(10, 1000, 1.0f, 4.0f / 3)}, {"orthographic", ortho}, {"mirrored", mirrored}};
    Vosk::Matrix4 model = Vosk::identityMatrix();
    model[3][0] = 12.5f;
    model[3][1] = -30.0f;
    // Moves the vertices to between 280 and 500 units in front of the camera, inside the near and
    // far planes of 10 and 1000, so that w stays positive.
    model[3][2] = -300.0f;
    // Adds a quarter of x to y. This term off the diagonal makes a mix-up of rows and columns show
    // in the result.
    model[0][1] = 0.25f;
    const std::int16_t positions[4][3] = {{0, 0, 0}, {100, -50, 20}, {-80, 90, -40}, {7, 3, -200}};
    for (std::uint32_t i = 0; i < 4; i++) {
        for (std::uint32_t k = 0; k < 3; k++) {
            w16(0x2000 + i * 16 + k * 2, static_cast<std::uint16_t>(positions[i][k]));
        }
    }
    // Viewport: scale (160, 120, 511.75), translate (160, 120, 511.75), quarter units.
    for (std::uint32_t k = 0; k < 2; k++) {
        // x and y count in quarters, 640 / 4 = 160 and 480 / 4 = 120. The depth entry comes out as
        // 511 and counts in 1 / 1024, which is the factor in the depth check below.
        w16(0x4100 + k * 8, 640);
        w16(0x4102 + k * 8, 480);
        w16(0x4104 + k * 8, 511 * 1024 / 1024);
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        putFixedMatrix(0x4000, row.projection);
        putFixedMatrix(0x4200, model);
        // Both matrices are loaded, not multiplied, so nothing of the previous row's projection or
        // model is left in the product.
        rsp().matrix(0x4000, static_cast<std::uint8_t>(rsp().projectionFlag | rsp().loadFlag));
        rsp().matrix(0x4200, static_cast<std::uint8_t>(rsp().loadFlag));
        rsp().setViewport(0x4100);
        // Positions are appended to the workload across rows, so this row's vertices start where
        // the list ended before the load.
        std::size_t first = current().drawData.clipPositions.size();
        rsp().setVertex(0x2000, 4, 0);
        // Row vectors: p x modelview x projection.
        glm::mat4 mvp = toGlm(rsp().modelViewTop()) * toGlm(rsp().projectionTop());
        for (std::uint32_t i = 0; i < 4; i++) {
            glm::vec4 c = glm::vec4(positions[i][0], positions[i][1], positions[i][2], 1.0f) * mvp;
            const Vosk::float4& clip = current().drawData.clipPositions[first + i];
            const Vosk::float4& screen = current().drawData.screenPositions[first + i];
            for (int k = 0; k < 4; k++) {
                // The tolerance is relative for values above 1 and absolute below, as float error
                // grows with the size of the number.
                EXPECT_NEAR(clip[k], c[k], 1e-5f * std::max(1.0f, std::fabs(c[k])));
            }
            glm::vec3 ndc = glm::vec3(c) / c.w;
            EXPECT_NEAR(screen.x, ndc.x * 160 + 160, 1e-5f * std::max(1.0f, std::fabs(screen.x)));
            // y is negated because clip space points up and the screen points down.
            EXPECT_NEAR(screen.y, -ndc.y * 120 + 120, 1e-5f * std::max(1.0f, std::fabs(screen.y)));
            EXPECT_NEAR(screen.z, ndc.z * (511 / 1024.0f) + 511 / 1024.0f, 1e-5f);
        }
    }
}

// Raw triangles ------------------------------------------------------------------------------------

std::int32_t fixed(double v) { return static_cast<std::int32_t>(std::llround(v * 65536.0)); }

TEST_F(OracleTest, RawTriangleDecodesTheVerticesItsEdgesWereBuiltFrom) {
    // Chosen vertices: top, bottom, middle (x, y in pixels) with colour, depth and texture.
    double xs[3] = {40.0, 20.0, 90.0}, ys[3] = {10.0, 70.0, 30.0};
    double rgba[3][4] = {{255, 0, 0, 255}, {0, 255, 0, 128}, {0, 0, 255, 64}};
    double zs[3] = {0.25, 0.5, 0.75};
    double ss[3] = {32.0, 0.0, 64.0}, ts[3] = {0.0, 48.0, 16.0};
    // Edge and attribute values are given at a whole line, so distances are measured from the
    // floor of the top y: here y0 = 10 and d = {0, 60, 20}.
    double y0 = std::floor(ys[0]);
    double d[3] = {ys[0] - y0, ys[1] - y0, ys[2] - y0};
    double dxhdy = (xs[1] - xs[0]) / (ys[1] - ys[0]);
    double xh = xs[0] - dxhdy * d[0];
    // Horizontal distance from the major edge to the middle vertex, at that vertex's height: 90 -
    // (40 - 20 / 3) = 56.667. It carries a sign, and a middle vertex on the edge would make it 0.
    double dx2 = xs[2] - (xh + dxhdy * d[2]);
    auto coefficients = [&](const double a[3], double& start, double& de, double& dx) {
        // Solves for the plane through the three values: de is the change per line along the major
        // edge, start the value at y0, and dx the change per pixel away from the edge. For red
        // (255, 0, 0) de is -255 / 60 = -4.25, start is 255 and dx is (0 - 255 + 85) / 56.667 =
        // -3.
        de = (a[1] - a[0]) / (d[1] - d[0]);
        start = a[0] - de * d[0];
        dx = (a[2] - start - de * d[2]) / dx2;
    };
    // 8 words of edges, 16 of colour, 16 of texture and 4 of depth: 44 words. They start at zero
    // because the packing below ORs into them.
    std::vector<std::uint32_t> words(8 + 16 + 16 + 4, 0);
    // In the opcode 0x0F, the bits 4, 2 and 1 on top of the plain triangle 0x08 announce colour,
    // texture and depth. The tile is 2, and the low half is the bottom y in quarter lines, 70 * 4
    // = 280.
    words[0] = (0x0Fu << 24) | (0u << 19) | (2u << 16) | static_cast<std::uint16_t>(ys[1] * 4);
    words[1] = (static_cast<std::uint32_t>(static_cast<std::uint16_t>(ys[2] * 4)) << 16) | static_cast<std::uint16_t>(ys[0] * 4);
    // The edges: H top to bottom, M top to middle, L middle to bottom (XH and XM at y0).
    const double dxmdy = (xs[2] - xs[0]) / (ys[2] - ys[0]), dxldy = (xs[1] - xs[2]) / (ys[1] - ys[2]);
    // The L edge is given at the middle vertex, where it begins, unlike H and M, which are given
    // at y0.
    words[2] = static_cast<std::uint32_t>(fixed(xs[2]));
    words[3] = static_cast<std::uint32_t>(fixed(dxldy));
    words[4] = static_cast<std::uint32_t>(fixed(xh));
    words[5] = static_cast<std::uint32_t>(fixed(dxhdy));
    words[6] = static_cast<std::uint32_t>(fixed(xs[0] - dxmdy * d[0]));
    words[7] = static_cast<std::uint32_t>(fixed(dxmdy));
    // Writes a 16.16 value as two halves: the integer half at the slot and the fraction four words
    // later. Two components share a word, the first in the upper half, so each half is ORed in and
    // must be written only once.
    auto put16 = [&](std::uint32_t block, std::uint32_t slot, bool high, std::int32_t value) {
        std::uint32_t hi = static_cast<std::uint32_t>(value) >> 16, lo = static_cast<std::uint32_t>(value) & 0xFFFF;
        std::uint32_t shift = high ? 16 : 0;
        words[block + slot] |= hi << shift;
        words[block + slot + 4] |= lo << shift;
    };
    for (int c = 0; c < 4; c++) {
        double a[3] = {rgba[0][c], rgba[1][c], rgba[2][c]}, start, de, dx;
        coefficients(a, start, de, dx);
        // Red and green share the first word of each group, blue and alpha the second. Slots 0 and
        // 1 hold the starts, 2 and 3 the steps in x, 8 and 9 the steps along the edge. The
        // remaining slots, 10 and 11 with their fractions, stay zero; the expected vertices do not
        // need them.
        put16(8, c / 2, c % 2 == 0, fixed(start));
        put16(8, 2 + c / 2, c % 2 == 0, fixed(dx));
        put16(8, 8 + c / 2, c % 2 == 0, fixed(de));
    }
    // Scaled by 16 because the decoder divides raw coordinates by 16 when there is no perspective:
    // 64 is sent as 1024 and read back as 64.
    double st[2][3] = {{ss[0] * 16, ss[1] * 16, ss[2] * 16}, {ts[0] * 16, ts[1] * 16, ts[2] * 16}};
    for (int c = 0; c < 2; c++) {
        double start, de, dx;
        coefficients(st[c], start, de, dx);
        put16(24, 0, c == 0, fixed(start));
        put16(24, 2, c == 0, fixed(dx));
        put16(24, 8, c == 0, fixed(de));
    }
    {
        double start, de, dx;
        // Depth uses the full positive range of a 32-bit word. Dividing by 65536 here cancels the
        // factor in fixed, so 0.25 ends up as 0.25 * 2^31 = 0x20000000.
        double zraw[3] = {zs[0] * 2147483648.0 / 65536.0, zs[1] * 2147483648.0 / 65536.0, zs[2] * 2147483648.0 / 65536.0};
        coefficients(zraw, start, de, dx);
        // Depth values are whole 32-bit words and are not split into halves as the colours and
        // texture coordinates are.
        words[40] = static_cast<std::uint32_t>(fixed(start));
        words[41] = static_cast<std::uint32_t>(fixed(dx));
        words[42] = static_cast<std::uint32_t>(fixed(de));
    }
    rdp().setColorImage(0, 2, 320, 0x100000);
    rdp().setScissor(0, 0, 0, 1280, 960);
    // The return value is the number of words used.
    ASSERT_EQ(state->decodeRawTriangle(words.data(), static_cast<std::uint32_t>(words.size())), 44u);
    const Vosk::DrawData& data = current().drawData;
    ASSERT_EQ(data.rawPosFloats.size(), 12u);
    for (int v = 0; v < 3; v++) {
        SCOPED_TRACE(v);
        // Vertices come back as top, bottom, middle, the order chosen above: the two ends of the
        // major edge first. Each takes four floats for position and colour, and two for texture.
        EXPECT_NEAR(data.rawPosFloats[v * 4], xs[v], 1e-3);
        EXPECT_NEAR(data.rawPosFloats[v * 4 + 1], ys[v], 1e-6);
        EXPECT_NEAR(data.rawPosFloats[v * 4 + 2], zs[v], 1e-3);
        EXPECT_FLOAT_EQ(data.rawPosFloats[v * 4 + 3], 1.0f);
        for (int c = 0; c < 4; c++) {
            EXPECT_NEAR(data.rawColFloats[v * 4 + c], rgba[v][c] / 255.0, 1e-3);
        }
        EXPECT_NEAR(data.rawTcFloats[v * 2], ss[v], 1e-3);
        EXPECT_NEAR(data.rawTcFloats[v * 2 + 1], ts[v], 1e-3);
    }
    // The drawn box widens the colour extent.
    EXPECT_EQ(current().currentPair().drawExtents[0], Vosk::FixedPointRect::fromCorners(80, 40, 360, 280));
    EXPECT_EQ(state->draw.drawCall.triangleCount, 1u);
    EXPECT_EQ(state->draw.drawCall.textureTile, 2);
}

TEST_F(OracleTest, RawTriangleWithoutAttributesAndWithZeroW) {
    // Top (0, 1), middle (8, 5), bottom (0, 10): XL 8 with DxLDy -1.6, XH 0, XM 0 with DxMDy 2.
    const auto xl = static_cast<std::uint32_t>(fixed(8.0)), dxldy = static_cast<std::uint32_t>(fixed(-1.6)),
               dxmdy = static_cast<std::uint32_t>(fixed(2.0));
    std::uint32_t words[8] = {0x08000000u | 40, (20u << 16) | 4u, xl, dxldy, 0, 0, 0, dxmdy};
    rdp().setColorImage(0, 2, 320, 0x100000);
    EXPECT_EQ(state->decodeRawTriangle(words, 8), 8u);
    EXPECT_EQ(state->decodeRawTriangle(words, 7), 0u); // does not fit
    const Vosk::DrawData& data = current().drawData;
    // Twelve entries are one triangle's worth, so the call that did not fit added nothing. Without
    // a colour block the colours are zero.
    EXPECT_EQ(data.rawColFloats, std::vector<float>(12, 0.0f));
    EXPECT_FLOAT_EQ(data.rawPosFloats[3], 1.0f);
    // Perspective texturing with W = 0 stays finite.
    std::vector<std::uint32_t> textured(8 + 16, 0);
    std::copy(std::begin(words), std::end(words), textured.begin());
    // 0x0A adds only the texture block to the plain triangle, for 8 + 16 = 24 words. The W words
    // stay zero.
    textured[0] = 0x0A000000u | 40;
    textured[8] = 0x00200000u; // S = 32
    // Sets the perspective bit, so the decoder has to divide by the zero W.
    rdp().setOtherMode(0x80000, 0);
    EXPECT_EQ(state->decodeRawTriangle(textured.data(), 24), 24u);
    // The first 12 floats belong to the untextured triangle before.
    for (std::size_t i = 12; i < data.rawPosFloats.size(); i++)
        EXPECT_TRUE(std::isfinite(data.rawPosFloats[i]));
    for (float v : data.rawTcFloats)
        EXPECT_TRUE(std::isfinite(v));
    EXPECT_EQ(state->draw.drawCall.triangleCount, 1u); // a state change (other mode) split the calls
}

TEST_F(OracleTest, RawTriangleWithAFlatTopDrawsTheWalkersWholeArea) {
    // A line as the RDP draws one: a parallelogram from x 8..10 at y 4 to x 11..13 at y 12 (the
    // edges H and M parallel, YM = YL); and a trapezoid whose flat top runs from 20 to 30.
    const auto slope = static_cast<std::uint32_t>(fixed(3.0 / 8.0));
    // YM equals YL, so the part below the middle has no height and the L edge bounds nothing. The
    // slope of 3 / 8 moves H from 8 to 11 and M from 10 to 13 over the 8 lines.
    const std::uint32_t line[8] = {0x08000000u | (12u * 4),
                                   ((12u * 4) << 16) | (4u * 4),
                                   static_cast<std::uint32_t>(fixed(13.0)),
                                   0,
                                   static_cast<std::uint32_t>(fixed(8.0)),
                                   slope,
                                   static_cast<std::uint32_t>(fixed(10.0)),
                                   slope};
    rdp().setColorImage(0, 2, 320, 0x100000);
    rdp().setScissor(0, 0, 0, 1280, 960);
    ASSERT_EQ(state->decodeRawTriangle(line, 8), 8u);
    const Vosk::DrawData& data = current().drawData;
    // Two triangles of three vertices with four floats each, from a single command.
    ASSERT_EQ(data.rawPosFloats.size(), 2u * 12u);
    const float corners[4][2] = {{8, 4}, {11, 12}, {13, 12}, {10, 4}};
    for (const auto& c : corners) {
        bool found = false;
        for (std::size_t v = 0; v < 6; v++) {
            // The split and the order of the corners are left open, so each corner is looked for
            // among all six vertices. Exact comparison works because 3 / 8 and the corner values
            // have no rounding in 16.16 or in float.
            found = found || (data.rawPosFloats[v * 4] == c[0] && data.rawPosFloats[v * 4 + 1] == c[1]);
        }
        EXPECT_TRUE(found) << c[0] << ", " << c[1];
    }
    EXPECT_EQ(state->draw.drawCall.triangleCount, 2u);
    // The drawn box is the parallelogram's.
    EXPECT_EQ(current().currentPair().drawExtents[0], Vosk::FixedPointRect::fromCorners(32, 16, 52, 48));

    // Top from 20 to 30 at y 0, down to a point at (25, 10): YM = YL, the L edge unused.
    const std::uint32_t trapezoid[8] = {0x08000000u | 40,
                                        (40u << 16) | 0u,
                                        static_cast<std::uint32_t>(fixed(25.0)),
                                        0,
                                        static_cast<std::uint32_t>(fixed(20.0)),
                                        static_cast<std::uint32_t>(fixed(0.5)),
                                        static_cast<std::uint32_t>(fixed(30.0)),
                                        static_cast<std::uint32_t>(fixed(-0.5))};
    // After 10 lines both edges meet: 20 + 10 * 0.5 = 25 and 30 - 10 * 0.5 = 25. The two lower
    // corners fall together, so a second triangle would have no area and only one is added.
    ASSERT_EQ(state->decodeRawTriangle(trapezoid, 8), 8u);
    EXPECT_EQ(data.rawPosFloats.size(), 3u * 12u); // one triangle: (20, 0), (25, 10), (30, 0)
    // The count carries on from the two triangles of the line, as no state changed between the
    // commands.
    EXPECT_EQ(state->draw.drawCall.triangleCount, 3u);
}

TEST_F(OracleTest, RawTriangleInCopyModeHasNoPerspectiveAndStepsXByFourPixels) {
    // S = 32 (one texel in s10.5) and W = 0.5 at the top: copy mode takes S as it is. DsDx = 128
    // (four texels) is the step of four pixels in copy mode.
    std::vector<std::uint32_t> words(8 + 16, 0);
    // The same edges as in the zero W test: (0, 1), (0, 10) and (8, 5).
    words[0] = 0x0A000000u | 40;
    words[1] = (20u << 16) | 4u;
    words[2] = static_cast<std::uint32_t>(fixed(8.0));
    words[3] = static_cast<std::uint32_t>(fixed(-1.6));
    words[7] = static_cast<std::uint32_t>(fixed(2.0));
    words[8] = 0x00200000u;  // S = 32
    words[9] = 0x00000000u;  // W integer half 0
    // The fraction half of W sits four words after its integer half in word 9: 0x8000 / 65536 =
    // 0.5.
    words[13] = 0x80000000u; // W fraction half: 0.5
    words[10] = 0x00800000u; // DsDx = 128
    rdp().setColorImage(0, 2, 320, 0x100000);
    // 0x200000 selects copy mode and 0x080000 is the perspective bit, which copy mode must ignore.
    rdp().setOtherMode(0x280000, 0); // copy, perspective bit set
    ASSERT_EQ(state->decodeRawTriangle(words.data(), 24), 24u);
    const Vosk::DrawData& data = current().drawData;
    ASSERT_EQ(data.rawTcFloats.size(), 6u);
    EXPECT_FLOAT_EQ(data.rawTcFloats[0], 2.0f); // 32 x 1024 x 2^-14
    EXPECT_FLOAT_EQ(data.rawPosFloats[3], 1.0f);
    // The middle vertex (8, 5) lies 8 pixels right of the major edge: S = 32 + 8 x 128 / 4.
    EXPECT_FLOAT_EQ(data.rawTcFloats[4], 288.0f / 16.0f);
    rdp().setOtherMode(0x080000, 0); // one cycle: the perspective divide applies
    // The same words again under another mode, so any difference in the result comes from the mode
    // alone.
    ASSERT_EQ(state->decodeRawTriangle(words.data(), 24), 24u);
    // Index 6 is the first coordinate of the second triangle. With perspective S is divided by W:
    // 32 / 0.5 * 1024 = 65536.
    EXPECT_FLOAT_EQ(data.rawTcFloats[6], 32.0f / 0.5f * 1024.0f);
}

// Framebuffer tracker -------------------------------------------------------------------------------

TEST(FramebufferTrackerTest, GetKeepsTheFramesLargestHeightUntilTheWidthChanges) {
    Vosk::FramebufferTracker t;
    // The reference is kept while get is called again for the same address; those calls update
    // this same entry, so its new state can be read through it.
    Vosk::Framebuffer& fb = t.get(0x100000, 2, 320, 240);
    EXPECT_TRUE(fb.widthChanged);
    t.get(0x100000, 2, 320, 100);
    // A lower request within the same frame does not shrink the framebuffer.
    EXPECT_EQ(fb.height, 240u);
    EXPECT_FALSE(fb.widthChanged);
    // The row is 320 * 2 = 640 bytes, so the end lies 153600 bytes after the start.
    EXPECT_EQ(fb.addressEnd, 0x100000u + 320 * 2 * 240);
    t.resetFrameFlags();
    t.get(0x100000, 2, 320, 100);
    // Resetting the frame flags also forgets the largest height, so the first request of the new
    // frame counts on its own.
    EXPECT_EQ(fb.height, 100u);
    // Set by hand to show that a new width discards the rows already loaded, as they were laid out
    // for the old one.
    fb.ramRowsLoaded = 50;
    t.get(0x100000, 2, 640, 80);
    EXPECT_TRUE(fb.widthChanged);
    EXPECT_EQ(fb.height, 80u);
    EXPECT_EQ(fb.frameMaxHeight, 80u);
    EXPECT_EQ(fb.ramRowsLoaded, 0u);
}

TEST(FramebufferTrackerTest, TileRegions) {
    Vosk::FramebufferTracker t;
    Vosk::Framebuffer& fb = t.get(0x1000, 2, 320, 240);
    Vosk::TileRegion r;
    // A load starting before the framebuffer moves forward by whole rows.
    ASSERT_TRUE(t.computeTileRegion(fb, 0x1000 - 640 + 20, 0x1000 + 640 * 4, 16, 2, r));
    // The load starts 620 bytes before the framebuffer. One row of 640 bytes forward puts it 20
    // bytes inside, which is column 20 / 2 = 10, and 16 texels end at column 26.
    EXPECT_EQ(r.firstColumn, 10u);
    EXPECT_EQ(r.firstRow, 0u);
    EXPECT_EQ(r.endColumn, 26u);
    EXPECT_EQ(r.endRow, 2u);
    // Inside a 16-bit pixel: no region.
    EXPECT_FALSE(t.computeTileRegion(fb, 0x1001, 0x2000, 16, 2, r));
    // A row of 0 bytes (4-bit, width 1) never loops or divides by zero.
    Vosk::Framebuffer& tiny = t.get(0x9000, 0, 1, 4);
    EXPECT_FALSE(t.computeTileRegion(tiny, 0x8000, 0x9010, 0, 0, r));
}

TEST(FramebufferTrackerTest, DiscardingWrapsAndSplitsRegions) {
    Vosk::FramebufferTracker t;
    // The order in which splitting leaves the regions is not fixed, so they are sorted before
    // comparing.
    auto ranges = [&] {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
        for (const Vosk::TMEMRegion& r : t.tmemRegions)
            out.emplace_back(r.start, r.end);
        std::sort(out.begin(), out.end());
        return out;
    };
    using Ranges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    t.registerTMEMRange(0x1000, 490, 22, 511, false, true, nullptr); // [490, 512)
    t.registerTMEMRange(0x1000, 0, 20, 511, false, true, nullptr);   // [0, 20)
    t.registerTMEMRange(0x1000, 100, 50, 511, false, true, nullptr); // [100, 150)
    // 500 + 20 = 520 passes the 512 words and continues at word 0 up to 520 - 512 = 8.
    t.discardTMEMRange(500, 20, 511);                                // [500, 512) and [0, 8)
    EXPECT_EQ(ranges(), (Ranges{{8, 20}, {100, 150}, {490, 500}}));
    t.discardTMEMRange(110, 10, 511); // splits [100, 150)
    EXPECT_EQ(ranges(), (Ranges{{8, 20}, {100, 110}, {120, 150}, {490, 500}}));
    // A wrapped rest never reaches back past its own start.
    t.discardTMEMRange(10, 600, 511);
    EXPECT_EQ(ranges(), (Ranges{}));
}

TEST(FramebufferTrackerTest, TileCopyIdsAreReusedAcrossGenerations) {
    Vosk::FramebufferTracker t;
    std::uint64_t a = t.findTileCopyId(40, 40);
    std::uint64_t b = t.findTileCopyId(40, 40);
    // The first id is still in use in this generation, so a second request of the same size needs
    // one of its own.
    EXPECT_NE(a, b);
    // Starts a new generation: the ids stay known and can be given out again.
    t.clearTileCopies();
    EXPECT_EQ(t.findTileCopyId(33, 64), a); // same rounded size: reused
    // An id that a TMEM region still carries is not reused.
    t.clearTileCopies();
    t.registerTMEMRange(0, 0, 4, 511, false, false, nullptr);
    // Ties the first id to a live region, so the next request must pass over it and take the
    // second.
    t.tmemRegions[0].tileCopyId = a;
    EXPECT_EQ(t.findTileCopyId(40, 40), b);
}

TEST(FramebufferTrackerTest, TileCopyLookupReinterpretsSmallerPixelSizes) {
    Vosk::FramebufferTracker t;
    Vosk::TMEMRegion region;
    region.start = 0;
    region.end = 64;
    region.tileRegion.address = 0x1000;
    region.tileRegion.pixelSize = 2;
    region.tileRegion.format = 0;
    region.tileRegion.firstColumn = 0;
    region.tileRegion.endColumn = 16;
    region.tileRegion.firstRow = 0;
    region.tileRegion.endRow = 8;
    // The region is 16 pixels of 16 bits by 8 rows, which is 4 words a row and 32 words in all,
    // the length asked for below.
    region.tileRegion.lineWidth = 16;
    region.tileCopyId = 7;
    region.inFramebuffer = 1;
    t.tmemRegions.push_back(region);
    // A 4-bit tile over a 16-bit region: line 16 << 2 = 64 texels, width 16 << 2.
    Vosk::TileCopyMatch m = t.findTileCopies(0, 32, 64, 0, 2, 0, true, 0);
    EXPECT_EQ(m.id, 7u);
    EXPECT_TRUE(m.reinterpret);
    // Four 4-bit texels fit in one 16-bit pixel, so widths are shifted left by 2: 16 becomes 64,
    // while the height stays. The last call asks for a line of 48, which does not equal 64, and
    // gets id 0, meaning no match.
    EXPECT_EQ(m.width, 64u);
    EXPECT_EQ(m.height, 8u);
    EXPECT_TRUE(m.fromFramebuffer);
    // Line lengths that do not match the size difference: no copy.
    EXPECT_EQ(t.findTileCopies(0, 32, 48, 0, 2, 0, false, 0).id, 0u);
}

} // namespace

namespace {

// Pixel decoders --------------------------------------------------------------------------------------

TEST(PixelDecoderTest, AllSixteenBitInputsMatchThePythonModels) {
    std::string path = tempPath("pixels.bin");
    testtools::run_command("python3 " + std::string(PIXEL_MODEL_PATH) + " " + path);
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses round the first argument matter: without them this would declare a
    // function instead of reading the file.
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Nine floats for each of the 65536 inputs. Stopping here on a short file keeps the copy in
    // the loop inside the buffer.
    ASSERT_EQ(bytes.size(), 65536u * 9 * 4);
    std::size_t mismatches = 0;
    for (std::uint32_t v = 0; v < 65536; v++) {
        float expected[9];
        std::memcpy(expected, bytes.data() + v * 36, 36);
        Vosk::float4 rgba = Vosk::decodeRGBA16(static_cast<std::uint16_t>(v));
        float depth = Vosk::decodeDepth16(static_cast<std::uint16_t>(v));
        // Stretches the 16-bit counter to a 32-bit colour by repeating it and inverting the low
        // byte of each half, so that the four channels differ: 0x1234 becomes 0x12CB12CB.
        Vosk::float4 wide = Vosk::unpackRGBA32((v * 65537u) ^ 0x00FF00FFu);
        float actual[9] = {rgba.x, rgba.y, rgba.z, rgba.w, depth, wide.x, wide.y, wide.z, wide.w};
        // Compares bit patterns, so even a difference in the last place counts. The counter goes
        // up only on a mismatch, and only the first five are reported one by one, while the total
        // is checked after the loop.
        if (std::memcmp(expected, actual, sizeof actual) != 0 && mismatches++ < 5) {
            ADD_FAILURE() << "input " << v;
        }
    }
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(Vosk::decodeRGBA16(0xFFFF), (Vosk::float4{1, 1, 1, 1}));
    EXPECT_EQ(Vosk::decodeDepth16(0), 0.0f);
    EXPECT_EQ(Vosk::decodeDepth16(0xFFFF), 1.0f); // (0x7FF - 0x800 + 0x40000) / 0x3FFFF
}

} // namespace
