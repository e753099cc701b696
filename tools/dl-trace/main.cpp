// dl-trace: prints the commands of a display list found in a guest-memory image.
//
//   dl-trace --family F3DEX2 --address 0x1000 [--max-commands N] [--state] image.bin
//
// --state prints the RSP and RDP state the walk leaves behind after the trace.
//
// The image holds RDRAM from physical address 0 in the console's byte order (as dumped);
// it is loaded into the renderer's layout (32-bit words in host order) and walked.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vosk/core/dl_trace.h"

namespace {
const char usageText[] = "usage: dl-trace --family NAME --address ADDRESS [--max-commands N] [--state] IMAGE\n"
                         "families: F3D F3DTri4 F3DIndexedColor F3DFifths F3DEX F3DEX2 F3DZEX2 S2DEX S2DEX2 L3DEX2\n";

const char helpText[] = "Prints the commands of a display list in a guest-memory image, one line each: address, the two\n"
                        "command words and the command's name.\n"
                        "\n"
                        "IMAGE holds RDRAM from physical address 0 in the console's byte order (as dumped).\n"
                        "  --family NAME       the microcode family whose commands the list holds (default F3DEX2)\n"
                        "  --address ADDRESS   where the list starts (a number; 0x for hexadecimal)\n"
                        "  --max-commands N    stop the walk after N commands (default 100000)\n"
                        "  --state             print the RSP and RDP state the walk leaves behind after the trace\n"
                        "  -h, --help          print this text\n";

// The returned 2 becomes the exit status for a bad command line, while image files that can't be
// opened or are too large give 1.
int usage() {
    std::fputs(usageText, stderr);
    return 2;
}

int help() {
    std::fputs(usageText, stdout);
    std::fputs(helpText, stdout);
    return 0;
}
} // namespace

int main(int argc, char** argv) {
    std::string familyText = "F3DEX2";
    std::uint32_t address = 0;
    std::uint64_t maxCommands = 100000;
    bool withState = false;
    const char* path = nullptr;
    // A flag that takes a value matches only when another argument follows. A trailing "--address"
    // falls through to the path branch, which refuses a leading dash, and so ends in usage(). A
    // second path ends there too, because path is already set.
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            return help();
        } else if (arg == "--family" && i + 1 < argc) {
            familyText = argv[++i];
        } else if (arg == "--address" && i + 1 < argc) {
            char* end = nullptr;
            // Base 0 lets the prefix choose the radix: "0x1000" is 4096, "4096" is the same
            // address, and a leading 0 means octal, so "010" is 8.
            unsigned long v = std::strtoul(argv[++i], &end, 0);
            // The range test must precede the narrowing cast below: where long has 64 bits,
            // 0x100000000 would otherwise turn into address 0.
            if (end == nullptr || *end != '\0' || v > 0xFFFFFFFFul) {
                std::fprintf(stderr, "dl-trace: bad address '%s'\n", argv[i]);
                return 2;
            }
            address = static_cast<std::uint32_t>(v);
        } else if (arg == "--state") {
            withState = true;
        } else if (arg == "--max-commands" && i + 1 < argc) {
            char* end = nullptr;
            unsigned long long v = std::strtoull(argv[++i], &end, 0);
            // Trailing characters such as "100k" are refused, and so is a count of 0.
            if (end == nullptr || *end != '\0' || v == 0) {
                std::fprintf(stderr, "dl-trace: bad command count '%s'\n", argv[i]);
                return 2;
            }
            maxCommands = v;
        } else if (path == nullptr && !arg.empty() && arg[0] != '-') {
            path = argv[i];
        } else {
            return usage();
        }
    }
    Vosk::GBIFamily family;
    // family has no value until parseFamilyName succeeds, so nothing may read it before this test.
    if (path == nullptr || !Vosk::parseFamilyName(familyText, family)) {
        return usage();
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "dl-trace: cannot open '%s'\n", path);
        return 1;
    }
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The limit is 64 MiB (67108864 bytes), which also keeps the rounded-up size within the 32-bit
    // size argument of traceDisplayList.
    constexpr std::size_t maxImage = 64u << 20;
    if (bytes.size() > maxImage) {
        std::fprintf(stderr, "dl-trace: image larger than %zu bytes\n", maxImage);
        return 1;
    }
    // The size is rounded up to a multiple of 8 because i ^ 3 can point past the last image byte.
    // With a 5-byte image, byte 4 lands at index 7, which is inside the 8-byte buffer; the bytes
    // left unfilled stay zero.
    std::vector<std::uint8_t> rdram((bytes.size() + 7) & ~std::size_t(7), 0);
    for (std::size_t i = 0; i < bytes.size(); i++) {
        // Reverses the bytes within each 32-bit word: indexes 0, 1, 2, 3 go to 3, 2, 1, 0. Image
        // bytes 12 34 56 78 are stored as 78 56 34 12, which a little-endian host reads as the
        // word 0x12345678.
        rdram[i ^ 3] = bytes[i];
    }
    std::string trace =
        Vosk::traceDisplayList(rdram.data(), static_cast<std::uint32_t>(rdram.size()), family, address, maxCommands, withState);
    std::fwrite(trace.data(), 1, trace.size(), stdout);
    return 0;
}
