// Frames rendered to RAM on lavapipe, end to end: display lists walked by the State, the pairs
// drawn by the framebuffer renderer at native resolution and written back into guest memory,
// checked by python3 from guest-memory dumps in the console's byte order.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "frame_gpu_fixture.h"

namespace {

using namespace vframe;

struct FillCase {
    const char* name;
    std::uint32_t siz;
    std::uint32_t width;
    std::uint32_t height; // rows of the image checked
    std::uint32_t fill;
    std::uint32_t ulx, uly, lrx, lry; // inclusive pixels
};

class RAMFrame : public RAMFrameTest {
protected:
    // Draws the case's fill rectangle into its colour image at `address` and returns the list's end.
    std::uint32_t fillList(std::uint32_t at, const FillCase& c, std::uint32_t address) {
        const std::uint32_t format = c.siz <= 1 ? 4 : 0; // 4- and 8-bit images are intensity images
        return put(at, {cmd::rdp::colorImage(format, c.siz, c.width, address),
                        cmd::rdp::scissor(0, 0, 0, c.width * 4, c.height * 4), cmd::f3dex2::otherModeH(20, 2, 3u << 20),
                        cmd::rdp::fillColor(c.fill), cmd::rdp::fillRect(c.ulx * 4, c.uly * 4, c.lrx * 4, c.lry * 4)});
    }

    // Where this process's dumps and case lists go: the test runs on two drivers at once, and
    // each run keeps to files of its own.
    static std::string scratchPrefix() { return ::testing::TempDir() + "vosk_ram_frame_" + std::to_string(::getpid()) + "_"; }

    // Runs the checker over the JSON list of cases.
    void checkCases(const std::string& json, const std::string& name) {
        const std::string casesFile = scratchPrefix() + name;
        writeFile(casesFile, std::vector<std::uint8_t>(json.begin(), json.end()));
        const std::string command = std::string("python3 ") + CHECK_RAM_FRAME + " " + casesFile;
        const int status = std::system(command.c_str());
        EXPECT_EQ(status, 0) << command;
        if (status == 0) {
            // Passed: the dumps are not needed (a failure keeps them for a look).
            const std::string prefix = scratchPrefix();
            const std::string folder = std::filesystem::path(prefix).parent_path().string();
            const std::string stem = std::filesystem::path(prefix).filename().string();
            std::error_code error;
            for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
                if (entry.path().filename().string().starts_with(stem)) std::filesystem::remove(entry.path(), error);
            }
        }
    }

    // A copy-mode texture rectangle over width x rows pixels of the current colour image whose
    // tile loads the image at `source` (same format and pixel size).
    std::uint32_t copyRectangle(std::uint32_t at, std::uint32_t fmt, std::uint32_t siz, std::uint32_t width, std::uint32_t rows,
                                std::uint32_t source) {
        const std::uint32_t line = ((width << siz) / 2 + 7) / 8;
        const std::uint32_t lrs = (width - 1) * 4, lrt = (rows - 1) * 4;
        return put(at, {cmd::rdp::textureImage(fmt, siz, width, source),
                        cmd::rdp::setTile(fmt, siz, line, 0, 7, 0, 0, 0, 0, 0, 0, 0), cmd::rdp::tileOp(0xF4, 7, 0, 0, lrs, lrt),
                        cmd::rdp::setTile(fmt, siz, line, 0, 0, 0, 0, 0, 0, 0, 0, 0), cmd::rdp::tileOp(0xF2, 0, 0, 0, lrs, lrt),
                        cmd::rdp::texRect(0, 0, lrs, lrt, 0), cmd::op(0xE1, 0, 0), cmd::op(0xF1, 0, 0x10000400)});
    }
};

TEST_F(RAMFrame, FillsReachGuestMemoryInConsoleByteOrder) {
    const FillCase cases[] = {
        {"rgba16 full", 2, 32, 8, 0xF801F801u, 0, 0, 31, 7},
        {"rgba16 band below row 0", 2, 32, 12, 0x07C107C1u, 4, 3, 20, 9},
        {"rgba16 odd width", 2, 13, 6, 0x003F003Fu, 2, 1, 10, 4},
        {"rgba32", 3, 16, 6, 0x11223344u, 3, 2, 12, 5},
        {"rgba32 odd width", 3, 7, 5, 0xA0B0C0FFu, 0, 1, 6, 3},
        {"depth through its colour image", 2, 20, 6, 0xFFFCFFFCu, 0, 0, 19, 5},
        {"i8 odd width", 1, 13, 5, 0xFFFFFFFFu, 0, 1, 12, 3},
        {"i8 zero band", 1, 24, 6, 0x00000000u, 0, 2, 23, 4},
        {"i4 full", 0, 16, 4, 0xFFFFFFFFu, 0, 0, 15, 3},
        {"i4 band starting on an odd column", 0, 32, 8, 0xFFFFFFFFu, 3, 2, 20, 5},
        {"i4 odd width", 0, 13, 5, 0xFFFFFFFFu, 0, 1, 12, 3},
        {"i4 odd width, zero band ending on an even column", 0, 7, 6, 0x00000000u, 1, 1, 4, 4},
    };
    const std::string dir = scratchPrefix();
    std::string json = "[";
    std::mt19937 random(7);
    std::uint32_t n = 0;
    for (const FillCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint32_t address = 0x100000 + 0x10000 * n + (c.siz == 1 ? 1 : 0) * 0; // word-aligned images
        const std::uint32_t bytes = ((c.width << c.siz) >> 1) * c.height;
        for (std::uint32_t i = 0; i < bytes; i++)
            w8(address + i, static_cast<std::uint8_t>(random()));
        const std::vector<std::uint8_t> before = consoleBytes(address, bytes);
        std::uint32_t end = fillList(0x2000, c, address);
        put(end, {cmd::rdp::fullSync(), cmd::op(0xDF, 0, 0)});
        run(0x2000);
        const std::vector<std::uint8_t> after = consoleBytes(address, bytes);
        const std::string b = dir + "ram_frame_" + std::to_string(n) + "_before.bin";
        const std::string a = dir + "ram_frame_" + std::to_string(n) + "_after.bin";
        writeFile(b, before);
        writeFile(a, after);
        EXPECT_NE(before, after) << "the frame wrote nothing";
        json += std::string(n ? "," : "") + "{\"name\":\"" + c.name + "\",\"before\":\"" + b + "\",\"after\":\"" + a +
                "\",\"siz\":" + std::to_string(c.siz) + ",\"width\":" + std::to_string(c.width) +
                ",\"fill\":" + std::to_string(c.fill) + ",\"rects\":[[" + std::to_string(c.ulx) + "," + std::to_string(c.uly) +
                "," + std::to_string(c.lrx) + "," + std::to_string(c.lry) + "]]}";
        n++;
    }
    checkCases(json + "]", "ram_frame_cases.json");
}

// Two images A and B of 16 x 8 pixels: the first pair fills A in two halves, the second copies A
// into B with a copy-mode texture rectangle whose load reads A's memory. With
// framebufferCopyWithGPU on, the load becomes a GPU tile copy of A's render target (an 8-bit image
// also needs a reinterpretation pass) and both pairs share one batch; with it off the second pair
// waits for A's rows to reach RAM. B must end up with A's bytes either way.
TEST_F(RAMFrame, ATextureRectangleSamplesWhatAnEarlierPairWroteToRAM) {
    struct Case {
        const char* name;
        std::uint32_t fmt, siz;
        bool copyWithGPU;
        std::uint32_t batches;
        bool reinterpreted;
        std::uint32_t fills[2];
    };
    // 8-bit fills hold one byte value: the halves differ in every bit.
    const Case cases[] = {
        {"rgba16, rows through RAM", 0, 2, false, 2, false, {0xF801F801u, 0x07FF07FFu}},
        {"rgba16, GPU tile copy", 0, 2, true, 1, false, {0xF801F801u, 0x07FF07FFu}},
        {"i8, rows through RAM", 4, 1, false, 2, false, {0xFFFFFFFFu, 0x00000000u}},
        {"i8, GPU tile copy read as 8-bit intensity", 4, 1, true, 1, true, {0xFFFFFFFFu, 0x00000000u}},
    };
    const std::string dir = scratchPrefix();
    std::string json = "[";
    std::uint32_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const std::uint32_t a = 0x100000, b = 0x110000, line = (16u << c.siz) / 2, bytes = line * 8;
        std::mt19937 random(11 + n);
        for (std::uint32_t i = 0; i < bytes; i++) {
            w8(a + i, static_cast<std::uint8_t>(random()));
            w8(b + i, static_cast<std::uint8_t>(random()));
        }
        state->config.emulatorConfig.framebufferCopyWithGPU = c.copyWithGPU;
        auto frame = [&](std::uint32_t left, std::uint32_t right) {
            std::uint32_t at = put(0x2000, {cmd::rdp::colorImage(c.fmt, c.siz, 16, a), cmd::rdp::scissor(0, 0, 0, 64, 32),
                                            cmd::f3dex2::otherModeH(20, 2, 3u << 20), cmd::rdp::fillColor(left),
                                            cmd::rdp::fillRect(0, 0, 7 * 4, 7 * 4), cmd::rdp::fillColor(right),
                                            cmd::rdp::fillRect(8 * 4, 0, 15 * 4, 7 * 4)});
            at = put(at, {cmd::rdp::colorImage(c.fmt, c.siz, 16, b), cmd::f3dex2::otherModeH(20, 2, 2u << 20)});
            at = copyRectangle(at, c.fmt, c.siz, 16, 8, a);
            put(at, {cmd::rdp::fullSync(), cmd::op(0xDF, 0, 0)});
            run(0x2000);
        };
        // The first frame meets new framebuffers (each pair starts a batch); the second, with the
        // halves swapped, draws into known ones.
        frame(c.fills[1], c.fills[0]);
        EXPECT_EQ(consoleBytes(b, bytes), consoleBytes(a, bytes)) << "the first frame's copy";
        const std::vector<std::uint8_t> beforeA = consoleBytes(a, bytes), beforeB = consoleBytes(b, bytes);
        const std::uint64_t copiesBefore = ramRenderer->framebufferOperations.tileCopyDraws;
        const std::uint64_t reinterpretationsBefore = ramRenderer->framebufferOperations.reinterpretations;
        frame(c.fills[0], c.fills[1]);
        EXPECT_EQ(ramRenderer->batchCount, c.batches);
        EXPECT_EQ(ramRenderer->rowsPendingUpload, 0u);
        EXPECT_EQ(ramRenderer->framebufferOperations.tileCopyDraws - copiesBefore, c.copyWithGPU ? 1u : 0u);
        EXPECT_EQ(ramRenderer->framebufferOperations.reinterpretations - reinterpretationsBefore, c.reinterpreted ? 1u : 0u);
        const std::string prefix = dir + "sample_" + std::to_string(n);
        const std::string files[4] = {prefix + "_a_before.bin", prefix + "_a_after.bin", prefix + "_b_before.bin",
                                      prefix + "_b_after.bin"};
        writeFile(files[0], beforeA);
        writeFile(files[1], consoleBytes(a, bytes));
        writeFile(files[2], beforeB);
        writeFile(files[3], consoleBytes(b, bytes));
        json += std::string(n ? "," : "") + "{\"name\":\"" + c.name + ": A\",\"before\":\"" + files[0] + "\",\"after\":\"" +
                files[1] + "\",\"siz\":" + std::to_string(c.siz) + ",\"width\":16,\"fill\":" + std::to_string(c.fills[0]) +
                ",\"rects\":[[0,0,7,7]],\"also\":[[8,0,15,7," + std::to_string(c.fills[1]) + "]]}," + "{\"name\":\"" + c.name +
                ": B, a copy of A\",\"before\":\"" + files[2] + "\",\"after\":\"" + files[3] + "\",\"copy_of\":\"" + files[1] +
                "\"}";
        n++;
    }
    checkCases(json + "]", "sample_cases.json");
}

// Pixels the CPU wrote into a framebuffer after a frame rendered to RAM reach its render target
// before the next list reads it (uploaded by the list, or earlier by a screen update that shows
// the framebuffer): a GPU tile copy of that framebuffer into B then carries them. A framebuffer
// the CPU rewrote past a quarter of its bytes is dropped by the list instead, and the load reads
// its memory.
TEST_F(RAMFrame, PixelsTheCPUDrewReachTheRenderTargetBeforeAGPUTileCopy) {
    struct Case {
        const char* name;
        std::uint32_t cpuPixels;
        bool shown; // a screen update shows the framebuffer before the list
        bool uploaded;
    };
    const Case cases[] = {
        {"a few pixels: uploaded by the list", 12, false, true},
        {"a few pixels: uploaded by the screen update that shows them", 12, true, true},
        {"past a quarter: the framebuffer is dropped", 40, false, false},
    };
    const std::string dir = scratchPrefix();
    std::string json = "[";
    std::uint32_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        state->config.emulatorConfig.framebufferCopyWithGPU = true;
        const std::uint32_t f = 0x100000, b = 0x110000, bytes = 16 * 8 * 2;
        put(0x2000, {cmd::rdp::colorImage(0, 2, 16, f), cmd::rdp::scissor(0, 0, 0, 64, 32),
                     cmd::f3dex2::otherModeH(20, 2, 3u << 20), cmd::rdp::fillColor(0x07C107C1u),
                     cmd::rdp::fillRect(0, 0, 15 * 4, 7 * 4), cmd::rdp::fullSync(), cmd::op(0xDF, 0, 0)});
        run(0x2000);
        ASSERT_EQ(r8(f), 0x07) << "the first frame reached RAM";
        // The CPU draws pixels of its own over the frame, spread over the rows.
        std::mt19937 random(23 + n);
        for (std::uint32_t i = 0; i < c.cpuPixels; i++) {
            const std::uint32_t pixel = (i * 37 + 5) % 128;
            const auto value = static_cast<std::uint16_t>(random() | 1);
            w8(f + pixel * 2, static_cast<std::uint8_t>(value >> 8));
            w8(f + pixel * 2 + 1, static_cast<std::uint8_t>(value));
        }
        const std::vector<std::uint8_t> cpuFrame = consoleBytes(f, bytes);
        std::uint64_t uploadsBefore = ramRenderer->framebufferOperations.ramUploads;
        if (c.shown) {
            Vosk::VI vi;
            vi.status = 2; // 16-bit
            vi.width = 16;
            vi.origin = f + 32;
            vi.hStart = (108u << 16) | 748u;
            vi.vStart = (37u << 16) | 53u;
            vi.xScale = 512;
            vi.yScale = 1024;
            state->updateScreen(vi, false);
            EXPECT_EQ(ramRenderer->framebufferOperations.ramUploads - uploadsBefore, 1u);
            ASSERT_EQ(state->presents().writeSlot().framebufferOperations.size(), 1u) << "queued for the present side";
            EXPECT_EQ(state->presents().writeSlot().framebufferOperations[0].kind, Vosk::FramebufferOperation::RAMUpload);
            uploadsBefore = ramRenderer->framebufferOperations.ramUploads;
        }
        std::uint32_t at = put(0x3000, {cmd::rdp::colorImage(0, 2, 16, b), cmd::rdp::scissor(0, 0, 0, 64, 32),
                                        cmd::f3dex2::otherModeH(20, 2, 2u << 20)});
        at = copyRectangle(at, 0, 2, 16, 8, f);
        put(at, {cmd::rdp::fullSync(), cmd::op(0xDF, 0, 0)});
        const std::uint64_t copiesBefore = ramRenderer->framebufferOperations.tileCopyDraws;
        run(0x3000);
        EXPECT_EQ(ramRenderer->framebufferOperations.ramUploads - uploadsBefore, c.uploaded && !c.shown ? 1u : 0u);
        EXPECT_EQ(ramRenderer->framebufferOperations.tileCopyDraws - copiesBefore, c.uploaded ? 1u : 0u);
        EXPECT_EQ(state->framebuffers.framebufferTracker.find(f) != nullptr, c.uploaded);
        EXPECT_EQ(consoleBytes(f, bytes), cpuFrame) << "the second frame did not draw into the framebuffer";
        const std::string source = dir + "cpu_" + std::to_string(n) + "_source.bin";
        const std::string after = dir + "cpu_" + std::to_string(n) + "_b_after.bin";
        writeFile(source, cpuFrame);
        writeFile(after, consoleBytes(b, bytes));
        json += std::string(n ? "," : "") + "{\"name\":\"" + c.name + "\",\"before\":\"" + source + "\",\"after\":\"" + after +
                "\",\"copy_of\":\"" + source + "\"}";
        n++;
    }
    checkCases(json + "]", "cpu_cases.json");
}

TEST_F(RAMFrame, PairsShareABatchUnlessTheyMustReadEachOther) {
    for (const bool copyWithGPU : {true, false}) {
        state->config.emulatorConfig.framebufferCopyWithGPU = copyWithGPU;
        std::uint32_t at = 0x2000;
        for (std::uint32_t i = 0; i < 3; i++) {
            at = put(at, {cmd::rdp::colorImage(0, 2, 16, 0x100000 + 0x1000 * i), cmd::rdp::scissor(0, 0, 0, 64, 32),
                          cmd::f3dex2::otherModeH(20, 2, 3u << 20), cmd::rdp::fillColor(0x00010001u * (i + 1)),
                          cmd::rdp::fillRect(0, 0, 15 * 4, 3 * 4)});
        }
        put(at, {cmd::rdp::fullSync(), cmd::op(0xDF, 0, 0)});
        // The first frame meets new framebuffers, whose pairs start fresh batches; the second
        // frame draws into known ones.
        run(0x2000);
        run(0x2000);
        EXPECT_EQ(ramRenderer->batchCount, copyWithGPU ? 1u : 3u);
        for (std::uint32_t i = 0; i < 3; i++) {
            EXPECT_EQ(r8(0x100000 + 0x1000 * i + 1), i + 1) << "pair " << i;
        }
    }
}

} // namespace

namespace {

using namespace vframe;

// An HLE list whose triangle goes through GPU vertex processing before it is drawn to RAM.
TEST_F(RAMFrame, ATriangleOfAnHLEListReachesRAM) {
    // Identity matrices (16.16: integer parts then fractions), a 320 x 240 viewport.
    for (std::uint32_t i = 0; i < 16; i++) {
        const std::uint16_t whole = (i % 5 == 0) ? 1 : 0;
        zephro::mem_write_u16(memory.data(), 0x80004000u + i * 2, whole);
        zephro::mem_write_u16(memory.data(), 0x80004020u + i * 2, 0);
    }
    const std::uint16_t viewport[8] = {640, 480, 511, 0, 640, 480, 511, 0};
    for (std::uint32_t i = 0; i < 8; i++)
        zephro::mem_write_u16(memory.data(), 0x80004100u + i * 2, viewport[i]);
    const std::int16_t positions[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    for (std::uint32_t v = 0; v < 3; v++) {
        for (std::uint32_t k = 0; k < 3; k++) {
            zephro::mem_write_u16(memory.data(), 0x80002000u + v * 16 + k * 2, static_cast<std::uint16_t>(positions[v][k]));
        }
        w32(0x200C + v * 16, 0xFF0000FFu); // red, opaque
    }
    const std::uint32_t image = 0x100000, bytes = 320 * 240 * 2;
    for (std::uint32_t i = 0; i < bytes; i += 4)
        w32(image + i, 0x00420042u);
    std::uint32_t at = put(0x3000, {cmd::f3dex2::mtx(0x04 | 0x02, 0x4000), cmd::f3dex2::mtx(0x02, 0x4000),
                                    cmd::f3dex2::moveMem(0x08, (16 / 8 - 1) << 3, 0x4100), cmd::rdp::colorImage(0, 2, 320, image),
                                    cmd::rdp::scissor(0, 0, 0, 1280, 960), cmd::f3dex2::vtx(3, 0, 0x2000)});
    put(at, {cmd::rdp::combine(0xFFFFFF, 0xFFFE793C), cmd::f3dex2::otherModeL(0, 32, 0x0F0A4000u),
             cmd::f3dex2::otherModeH(20, 2, 0), cmd::f3dex2::tri1(0, 1, 2), cmd::rdp::fullSync(), cmd::op(0xDF, 0, 0)});
    run(0x3000);
    auto pixel = [&](std::uint32_t x, std::uint32_t y) {
        const std::uint32_t a = image + (y * 320 + x) * 2;
        return static_cast<std::uint16_t>((r8(a) << 8) | r8(a + 1));
    };
    EXPECT_EQ(pixel(200, 80) & 0xFFFE, 0xF800) << "inside the triangle";
    EXPECT_EQ(pixel(165, 110) & 0xFFFE, 0xF800) << "inside the triangle";
    EXPECT_EQ(pixel(300, 10), 0x0042) << "outside the triangle";
    EXPECT_EQ(pixel(10, 200), 0x0042) << "outside the triangle";
}

// Draws in a row that share their pipeline and projection and differ only in their own
// parameters (each its primitive colour): each draws with its own, as they are recorded one after
// the other with nothing set between them but the draw. Four triangles side by side: red, green,
// blue, then red again (a draw that comes back to earlier parameters).
TEST_F(RAMFrame, DrawsInARowEachDrawWithTheirOwnParameters) {
    // A quarter-scale model view (16.16: integer parts then fractions), identity projection, a
    // 320 x 240 viewport.
    for (std::uint32_t i = 0; i < 16; i++) {
        const bool diagonal = i % 5 == 0;
        zephro::mem_write_u16(memory.data(), 0x80004000u + i * 2, diagonal ? 1 : 0);
        zephro::mem_write_u16(memory.data(), 0x80004020u + i * 2, 0);
        zephro::mem_write_u16(memory.data(), 0x80004040u + i * 2, i == 15 ? 1 : 0);
        zephro::mem_write_u16(memory.data(), 0x80004060u + i * 2, diagonal && i != 15 ? 0x4000 : 0);
    }
    const std::uint16_t viewport[8] = {640, 480, 511, 0, 640, 480, 511, 0};
    for (std::uint32_t i = 0; i < 8; i++)
        zephro::mem_write_u16(memory.data(), 0x80004100u + i * 2, viewport[i]);
    // Right triangles with the right angle at the lower left, half the screen's half-width apart:
    // x from -0.75, -0.25, 0.25 and 0.75 of the half-width, y from -0.25 to 0.25 of the half-height.
    for (std::uint32_t t = 0; t < 4; t++) {
        const std::int16_t x = static_cast<std::int16_t>(-3 + 2 * static_cast<std::int16_t>(t));
        const std::int16_t positions[3][3] = {{x, -1, 0}, {static_cast<std::int16_t>(x + 2), -1, 0}, {x, 1, 0}};
        for (std::uint32_t v = 0; v < 3; v++) {
            const std::uint32_t at = (t * 3 + v) * 16;
            for (std::uint32_t k = 0; k < 3; k++)
                zephro::mem_write_u16(memory.data(), 0x80002000u + at + k * 2, static_cast<std::uint16_t>(positions[v][k]));
            w32(0x200C + at, 0xFFFFFFFFu);
        }
    }
    const std::uint32_t image = 0x100000, bytes = 320 * 240 * 2;
    for (std::uint32_t i = 0; i < bytes; i += 4)
        w32(image + i, 0x00420042u);
    // Colour and alpha: the primitive colour (0, 0, 0, PRIMITIVE).
    std::uint32_t at = put(0x3000, {cmd::f3dex2::mtx(0x04 | 0x02, 0x4040), cmd::f3dex2::mtx(0x02, 0x4000),
                                    cmd::f3dex2::moveMem(0x08, (16 / 8 - 1) << 3, 0x4100), cmd::rdp::colorImage(0, 2, 320, image),
                                    cmd::rdp::scissor(0, 0, 0, 1280, 960), cmd::f3dex2::vtx(12, 0, 0x2000),
                                    cmd::rdp::combine(0xFFFFFF, 0xFFFDF6FB), cmd::f3dex2::otherModeL(0, 32, 0x0F0A4000u),
                                    cmd::f3dex2::otherModeH(20, 2, 0)});
    const std::uint32_t colours[] = {0xFF0000FFu, 0x00FF00FFu, 0x0000FFFFu, 0xFF0000FFu};
    for (std::uint32_t t = 0; t < 4; t++) {
        at = put(at, {cmd::rdp::primColor(0, 0, colours[t]),
                      cmd::f3dex2::tri1(static_cast<std::uint8_t>(3 * t), static_cast<std::uint8_t>(3 * t + 1),
                                        static_cast<std::uint8_t>(3 * t + 2))});
    }
    put(at, {cmd::rdp::fullSync(), cmd::op(0xDF, 0, 0)});
    run(0x3000);
    auto pixel = [&](std::uint32_t x, std::uint32_t y) {
        const std::uint32_t a = image + (y * 320 + x) * 2;
        return static_cast<std::uint16_t>(((r8(a) << 8) | r8(a + 1)) & 0xFFFE);
    };
    // Just inside each right angle, at (40 + 80 t, 150) on the screen.
    const std::uint16_t expected[] = {0xF800, 0x07C0, 0x003E, 0xF800};
    for (std::uint32_t t = 0; t < 4; t++) {
        EXPECT_EQ(pixel(44 + 80 * t, 146), expected[t]) << "triangle " << t;
    }
    EXPECT_EQ(pixel(100, 100), 0x0042) << "outside the triangles";
}

} // namespace

namespace {

using namespace vframe;

void countCall(void* user) { ++*static_cast<int*>(user); }

// With the frame-completion callback on, the last batch is not waited for: its rows reach RDRAM
// at the next CPU framebuffer-write check, and rows the CPU rewrote in between keep the CPU's.
TEST_F(RAMFrame, TheLastBatchReachesRAMOneListLate) {
    int calls = 0;
    state->config.emulatorConfig.callFrameCompletionCallback = true;
    state->writeBacks.frameCompletionCallback = countCall;
    state->writeBacks.frameCompletionUser = &calls;
    const std::uint32_t image = 0x100000;
    std::uint32_t at = put(0x2000, {cmd::rdp::colorImage(0, 2, 16, image), cmd::rdp::scissor(0, 0, 0, 64, 32),
                                    cmd::f3dex2::otherModeH(20, 2, 3u << 20), cmd::rdp::fillColor(0xF801F801u),
                                    cmd::rdp::fillRect(0, 0, 15 * 4, 7 * 4)});
    put(at, {cmd::rdp::fullSync(), cmd::op(0xDF, 0, 0)});
    run(0x2000);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(r8(image), 0) << "not written yet";
    ASSERT_EQ(state->writeBacks.pendingRAMCopies.size(), 1u);
    state->checkHostFramebufferWrites(false);
    EXPECT_EQ(r8(image), 0xF8);
    EXPECT_EQ(r8(image + 1), 0x01);
    EXPECT_TRUE(state->writeBacks.pendingRAMCopies.empty());

    // A second frame whose RAM the CPU rewrites before the check keeps the CPU's bytes.
    put(0x2000 + 3 * 8, {cmd::rdp::fillColor(0x07C107C1u)});
    run(0x2000);
    w32(image, 0x12345678u);
    const std::uint32_t reportsBefore = state->writeBacks.cpuWriteReports;
    state->checkHostFramebufferWrites(false);
    EXPECT_EQ(state->writeBacks.cpuWriteReports, reportsBefore + 1);
    EXPECT_EQ(r8(image), 0x12);
    EXPECT_EQ(r8(image + 4), 0xF8) << "the change was dropped whole: the earlier frame's bytes stay";
}

} // namespace

namespace {

using namespace vframe;

// An image whose lower rows lie past guest memory: its rows cannot be copied from RAM, so they
// are not counted as uploaded (a later frame tries again), and the write-back stays inside memory.
TEST_F(RAMFrame, RowsWithoutARAMCopyStayToBeUploaded) {
    const std::uint32_t image = MemorySize - 4 * 64; // four rows of 32 RGBA16 pixels fit
    std::uint32_t at = put(0x2000, {cmd::rdp::colorImage(0, 2, 32, image), cmd::rdp::scissor(0, 0, 0, 128, 32),
                                    cmd::f3dex2::otherModeH(20, 2, 3u << 20), cmd::rdp::fillColor(0xF801F801u),
                                    cmd::rdp::fillRect(0, 0, 31 * 4, 7 * 4)});
    put(at, {cmd::rdp::fullSync(), cmd::op(0xDF, 0, 0)});
    run(0x2000);
    const Vosk::Framebuffer* fb = state->framebuffers.framebufferTracker.find(image);
    ASSERT_NE(fb, nullptr);
    EXPECT_EQ(fb->ramRowsLoaded, 0u) << "rows without a RAM copy are not recorded as uploaded";
    EXPECT_EQ(ramRenderer->rowsPendingUpload, 8u);
    EXPECT_EQ(r8(image), 0xF8) << "the rows inside memory are written back";
    EXPECT_EQ(r8(MemorySize - 1), 0x01);
    run(0x2000);
    EXPECT_EQ(ramRenderer->rowsPendingUpload, 16u) << "the next frame tries them again";
}

} // namespace
