// The dl-trace tool against golden traces: an image in the console's byte order is written
// at test time, the tool is run on it, and its output is compared line by line.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Checks the dl-trace program from the outside, by its printed text and exit status. A test fills
// an Image with commands, writes it to a temporary file and passes that path to runTool, which
// returns everything the program printed. Most comparisons are on whole strings, so spacing, line
// order and number format are all part of what is checked.
struct Image {
    std::vector<unsigned char> bytes = std::vector<unsigned char>(0x10000, 0);
    // Bytes go in highest first whatever the host's order: 0xDB060014 is stored as DB 06 00 14.
    // There is no growth here, so address + 7 must stay below 0x10000.
    void command(std::uint32_t address, std::uint32_t w0, std::uint32_t w1) {
        for (int i = 0; i < 4; i++) {
            bytes[address + i] = static_cast<unsigned char>(w0 >> (24 - 8 * i));
            bytes[address + 4 + i] = static_cast<unsigned char>(w1 >> (24 - 8 * i));
        }
    }
    std::string write(const std::string& name) const {
        std::string path = testing::TempDir() + "/" + name;
        // The stream is closed when the function returns, so the file is complete before the tool
        // opens it. Names are fixed, so tests that may run side by side need different ones.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
};

// The shell splits arguments, so one string can carry several options. Error output is merged into
// the result. If the pipe cannot be opened, status keeps the value the caller gave it.
std::string runTool(const std::string& arguments, int* status = nullptr) {
    std::string command = std::string(DL_TRACE_PATH) + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "popen failed";
    std::string out;
    char buffer[512];
    // Lines longer than 511 characters arrive in pieces and are joined again by the append.
    // Reading to the end before pclose also keeps the tool from writing into a closed pipe.
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        out += buffer;
    int rc = pclose(pipe);
    if (status != nullptr) *status = WEXITSTATUS(rc);
    return out;
}

} // namespace

TEST(DisplayListTrace, F3DEX2ListWithCallsAndExtendedCommands) {
    Image image;
    image.command(0x1000, 0xDB060014, 0x00002000); // segment 5 = 0x2000
    // Depends on the segment set just before it: 05000000 is segment 5, offset 0, and so leads to
    // 0x2000.
    image.command(0x1008, 0xDE000000, 0x05000000); // call 5:0
    image.command(0x1010, 0xE0565A64, 0x10000064); // extended set on, opcode 0x64
    image.command(0x1018, 0x64000009, 0x0000001E); // setGameRate 30
    image.command(0x1020, 0xE9000000, 0x00000000); // full sync (extended set off again)
    image.command(0x1028, 0xDF000000, 0x00000000);
    image.command(0x2000, 0x01004008, 0x00003000); // 4 vertices
    image.command(0x2008, 0x05000204, 0x00000000); // triangle 0 1 2
    image.command(0x2010, 0xDF000000, 0x00000000);
    std::string path = image.write("vosk-trace-f3dex2.bin");
    // The left column shows the resolved address, while the words stay as stored, so the call
    // prints 05000000 and the next line starts at 00002000. Two extra spaces mark the called list,
    // and the walk then returns to 0x1010.
    EXPECT_EQ(runTool("--family F3DEX2 --address 0x1000 " + path), "00001000: DB060014 00002000 MOVEWORD\n"
                                                                   "00001008: DE000000 05000000 DL\n"
                                                                   "00002000: 01004008 00003000   VTX\n"
                                                                   "00002008: 05000204 00000000   TRI1\n"
                                                                   "00002010: DF000000 00000000   ENDDL\n"
                                                                   "00001010: E0565A64 10000064 SPNOOP\n"
                                                                   "00001018: 64000009 0000001E EXT_setGameRate\n"
                                                                   "00001020: E9000000 00000000 RDPFULLSYNC\n"
                                                                   "00001028: DF000000 00000000 ENDDL\n");
}

TEST(DisplayListTrace, F3DListAndAHostileOne) {
    Image image;
    image.command(0x100, 0x04F00040, 0x00000200);
    // F3D stores vertex slots times 10, where F3DEX2 doubles them: bytes 00 14 1E are slots 0, 2
    // and 3.
    image.command(0x108, 0xBF000000, 0x0000141E);
    image.command(0x110, 0xBC000002, 0x80000040);
    image.command(0x118, 0xB8000000, 0x00000000);
    image.command(0x800, 0x06010000, 0x00000800); // branches to itself forever
    std::string path = image.write("vosk-trace-f3d.bin");
    EXPECT_EQ(runTool("--family F3D --address 0x100 " + path), "00000100: 04F00040 00000200 VTX\n"
                                                               "00000108: BF000000 0000141E TRI1\n"
                                                               "00000110: BC000002 80000040 MOVEWORD\n"
                                                               "00000118: B8000000 00000000 ENDDL\n");
    // A self-branch is cut at the walk's command limit; only the stop line is checked here.
    std::string out = runTool("--family F3D --address 0x800 --max-commands 3 " + path);
    // Three lines match the limit of 3, and the stop address is that of the command that would
    // have come next. The lines stay unindented because a branch, unlike a call, adds no level.
    EXPECT_EQ(out, "Vosk: display list 0x00000800 stopped: command limit reached at 0x00000800\n"
                   "00000800: 06010000 00000800 DL\n"
                   "00000800: 06010000 00000800 DL\n"
                   "00000800: 06010000 00000800 DL\n"
                   "stopped: command limit reached at 00000800\n");
}

TEST(DisplayListTrace, BadArgumentsAreRefused) {
    // Starts at 0 so that a failed launch, which leaves it untouched, cannot pass the checks for 2
    // and 1.
    int status = 0;
    std::string out = runTool("--family NotAFamily x.bin", &status);
    EXPECT_EQ(status, 2);
    EXPECT_NE(out.find("usage: dl-trace"), std::string::npos);
    // The family is valid this time, so the run gets as far as opening the file and ends with 1
    // instead of the 2 for a bad argument.
    out = runTool("--family F3D /nonexistent/image.bin", &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("cannot open"), std::string::npos);
}

TEST(DisplayListTrace, StateAfterTheWalk) {
    Image image;
    image.command(0x100, 0xDB060018, 0x00100000); // segment 6
    // The width field is 0x13F = 319, one less than the printed 320. The dump shows the address
    // after segment 6 is applied, 00100000.
    image.command(0x108, 0xFF10013F, 0x06000000); // colour image 320 wide, 16-bit, in segment 6
    image.command(0x110, 0xF5100000, 0x07000000); // tile 7: 16-bit
    image.command(0x118, 0xF7000000, 0x00010001); // fill colour
    image.command(0x120, 0xED000000, 0x005003C0); // scissor 0,0-320,240 (10.2)
    image.command(0x128, 0xDF000000, 0x00000000);
    std::string path = image.write("vosk-trace-state.bin");
    std::string out = runTool("--family F3DEX2 --address 0x100 --state " + path);
    auto at = out.find("segment 6:");
    // This has to stop the test, since substr would throw if the text was not found.
    ASSERT_NE(at, std::string::npos) << out;
    // Compares everything from the segment line to the end, so a line added to the dump breaks it.
    // No command in the list sets the geometry mode, so 00800000 is the value the walk starts
    // with. The scissor prints in quarter pixels: 320 * 4 = 1280 and 240 * 4 = 960.
    EXPECT_EQ(out.substr(at), "segment 6: 00100000\n"
                              "stacks: modelview 1 projection 1 viewport 1 geometry 1 othermode 1\n"
                              "geometry mode: 00800000\n"
                              "other mode: 00000000 00000000\n"
                              "combine: 0000000000000000\n"
                              "color image: 00100000 format 0 size 2 width 320\n"
                              "depth image: 00000000\n"
                              "tile 7: format 0 size 2 line 0 tmem 0 palette 0 size 0,0-0,0\n"
                              "fill color: 00010001\n"
                              "env color: 00000000\n"
                              "prim color: 00000000\n"
                              "scissor: 0,0-1280,960 mode 0\n"
                              "loads: 0\n");
}
