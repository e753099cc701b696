// Frames rendered to RAM on lavapipe, end to end: display lists walked by the State, the pairs
// drawn by the framebuffer renderer at native resolution and written back into guest memory,
// checked by python3 from guest-memory dumps in the console's byte order.
#include <gtest/gtest.h>

#include <cstdlib>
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
        const std::uint32_t format = c.siz == 1 ? 4 : 0; // 8-bit images are intensity images
        return put(at, {cmd::rdp::colorImage(format, c.siz, c.width, address), cmd::rdp::scissor(0, 0, 0, c.width * 4, c.height * 4),
                        cmd::f3dex2::otherModeH(20, 2, 3u << 20), cmd::rdp::fillColor(c.fill),
                        cmd::rdp::fillRect(c.ulx * 4, c.uly * 4, c.lrx * 4, c.lry * 4)});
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
    };
    const std::string dir = ::testing::TempDir();
    std::string json = "[";
    std::mt19937 random(7);
    std::uint32_t n = 0;
    for (const FillCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint32_t address = 0x100000 + 0x10000 * n + (c.siz == 1 ? 1 : 0) * 0; // word-aligned images
        const std::uint32_t bytes = ((c.width << c.siz) >> 1) * c.height;
        for (std::uint32_t i = 0; i < bytes; i++) w8(address + i, static_cast<std::uint8_t>(random()));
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
    json += "]";
    const std::string spec = dir + "ram_frame_cases.json";
    writeFile(spec, std::vector<std::uint8_t>(json.begin(), json.end()));
    const std::string command = std::string("python3 ") + CHECK_RAM_FRAME + " " + spec;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

} // namespace
