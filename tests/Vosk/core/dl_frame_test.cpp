// The dl-frame tool: a display list in a file runs to full sync and the workload prints as
// JSON that python3's json module reads back; the fuzz mode runs for its budget.
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool_output.h"

namespace {

// Big-endian words, as the console's memory holds them.
void putWords(std::vector<std::uint8_t>& bytes, std::size_t offset, std::initializer_list<std::uint32_t> words) {
    for (std::uint32_t w : words) {
        if (bytes.size() < offset + 4) bytes.resize(offset + 4);
        for (int i = 0; i < 4; i++)
            bytes[offset + i] = static_cast<std::uint8_t>(w >> (24 - 8 * i));
        offset += 4;
    }
}

std::string python(const std::string& jsonPath, const std::string& expression) {
    return testtools::run_command("python3 -c \"import json; d=json.load(open('" + jsonPath + "')); print(" + expression +
                                  ")\" 2>&1");
}

TEST(DlFrameTool, PrintsTheCompletedWorkloadAsJson) {
    std::vector<std::uint8_t> image;
    // Identity matrix at 0x400 (16.16: integer halves then fraction halves).
    putWords(image, 0x400, {0x00010000, 0x00000000, 0x00000001, 0x00000000, 0x00000000, 0x00010000, 0x00000000, 0x00000001});
    putWords(image, 0x420, {0, 0, 0, 0, 0, 0, 0, 0});
    // Viewport at 0x480 and three vertices at 0x500.
    putWords(image, 0x480, {(640u << 16) | 480u, 511u << 16, (640u << 16) | 480u, 511u << 16});
    putWords(image, 0x500, {0, 0, 0, 0, 0x00010000, 0, 0, 0, 0x00000001, 0, 0, 0});
    // The list: projection and model-view, viewport, colour image, scissor, combine (shade),
    // three vertices, one triangle, a second triangle after a combine change, full sync.
    putWords(image, 0x1000, {0xDA380006, 0x400,      0xDA380002, 0x400,      0xDC080008, 0x480, 0xFF10013F, 0x100000,
                             0xED000000, 0x005003C0, 0xFCFFFFFF, 0xFFFE793C, 0x01003006, 0x500, 0x05000204, 0,
                             0xFC121824, 0xFF33FFFF, 0x05000204, 0,          0xE9000000, 0,     0xDF000000, 0});
    std::string path = testing::TempDir() + "/frame.bin";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    std::string out = testing::TempDir() + "/frame.json";
    // VI: 16-bit, origin one line in, width 320, hstart 108-748, vstart 37-511, Y scale 1024.
    testtools::run_command(std::string(DL_FRAME_PATH) + " --load 0=" + path +
                           " --family F3DEX2 --address 0x1000 --vi 2,0x100280,320,0,0,0,0,0,0,0x6C02EC,0x2501FF,0,512,1024 > " +
                           out + " 2>/dev/null");
    EXPECT_EQ(python(out, "len(d['fbPairs']), d['fbPairs'][0]['endReason'], d['interrupts']"), "1 5 32\n");
    EXPECT_EQ(python(out, "[c['changedGroups'] & 128 for c in d['fbPairs'][0]['projections'][0]['drawCalls']]"), "[128, 128]\n");
    EXPECT_EQ(python(out, "d['faceIndices'], len(d['tmem'])"), "[0, 1, 2, 0, 1, 2] 8192\n");
    EXPECT_EQ(python(out, "[d['screen'][k] for k in ('framebufferAddress', 'width', 'height', 'pixelSize', 'presentQueued')]"),
              "[1048576, 320, 240, 2, True]\n");
}

TEST(DlFrameTool, RejectsBadArgumentsAndFilesThatDoNotFit) {
    std::string path = testing::TempDir() + "/small.bin";
    std::ofstream(path, std::ios::binary) << "abcd";
    std::string tool = DL_FRAME_PATH;
    EXPECT_NE(testtools::run_command(tool + " --family NOPE --address 0 2>&1; echo rc=$?").find("rc=2"), std::string::npos);
    EXPECT_NE(testtools::run_command(tool + " --memory 4096 --load 4094=" + path + " --family F3DEX2 2>&1; echo rc=$?")
                  .find("does not fit"),
              std::string::npos);
}

TEST(DlFrameTool, FuzzModeRunsForItsBudget) {
    std::string out = testtools::run_command(std::string(DL_FRAME_PATH) + " --fuzz 42 --budget 1 2>/dev/null; echo rc=$?");
    EXPECT_NE(out.find("fuzz: "), std::string::npos);
    EXPECT_NE(out.find("rc=0"), std::string::npos);
}

} // namespace
