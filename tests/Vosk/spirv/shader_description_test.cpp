// The raster shader description key: its XXH3 hash against xxhsum, and its HLSL text.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "vosk/spirv/shader_description.h"

namespace {

// XXH3-64 of a byte string as the xxhsum tool computes it.
uint64_t xxhsumOf(const std::vector<uint8_t>& bytes) {
    // The path is built from the random seed, the byte count and the first byte, so the list must
    // not be empty. The test below always passes 20 bytes, and its three inputs get separate files
    // through their first bytes 0, 17 and 255.
    auto dir = std::filesystem::temp_directory_path();
    auto input = dir / ("vosk_description_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                        std::to_string(bytes.size()) + "_" + std::to_string(bytes[0]) + ".bin");
    auto output = input;
    output += ".txt";
    {
        // The inner scope closes the stream, so all bytes are on disk before the shell command
        // reads the file.
        std::ofstream out(input, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    const std::string command = "xxhsum -H3 '" + input.string() + "' > '" + output.string() + "' 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(output);
    std::string line;
    std::getline(in, line);
    std::filesystem::remove(input);
    std::filesystem::remove(output);
    // Searching from the right finds the separator before the hash even if the path contains the
    // same two characters. What follows is read as base 16.
    const size_t equals = line.rfind("= ");
    EXPECT_NE(equals, std::string::npos) << line;
    return std::stoull(line.substr(equals + 2), nullptr, 16);
}

// The words go out as ccL, ccH, omL, omH, flags, low byte first, by shifting, so the result does
// not depend on the byte order of the host. 0x0C080CFF becomes FF 0C 08 0C.
std::vector<uint8_t> littleEndianBytes(const Vosk::ShaderDescription& d) {
    std::vector<uint8_t> bytes;
    for (uint32_t v : {d.ccL, d.ccH, d.omL, d.omH, d.flags}) {
        for (int b = 0; b < 4; b++) {
            bytes.push_back(uint8_t(v >> (8 * b)));
        }
    }
    return bytes;
}

TEST(ShaderDescription, HashIsXxh3OfTheFiveWordsInFieldOrder) {
    // The second entry repeats one byte within each word, so it can show a wrong word order but
    // not a wrong byte order; the third has words such as 0x0C080CFF that show both.
    const Vosk::ShaderDescription descriptions[] = {
        {0, 0, 0, 0, 0},
        {0x11111111, 0x22222222, 0x33333333, 0x44444444, 0x55555555},
        {0xFFFFFFFF, 0x00000001, 0x80000000, 0x0C080CFF, 0x20000006},
    };
    for (const auto& d : descriptions) {
        EXPECT_EQ(d.hash(), xxhsumOf(littleEndianBytes(d))) << d.toRenderParamsText();
    }
}

TEST(ShaderDescription, HashTellsFieldsApart) {
    // The same values in swapped fields must give different keys.
    Vosk::ShaderDescription a{1, 2, 3, 4, 5};
    // Here ccL and ccH trade places, and in the next one omL and omH do; a hash that merely summed
    // the words would not tell them apart.
    Vosk::ShaderDescription b{2, 1, 3, 4, 5};
    Vosk::ShaderDescription c{1, 2, 4, 3, 5};
    EXPECT_NE(a.hash(), b.hash());
    EXPECT_NE(a.hash(), c.hash());
    EXPECT_EQ(a.hash(), Vosk::ShaderDescription(a).hash());
}

TEST(ShaderDescription, RenderParamsTextListsOtherModesFirst) {
    struct Case {
        const char* label;
        Vosk::ShaderDescription description;
        const char* text;
    };
    // Distinct values 1 to 5 tie each printed name to its field: omL prints 3 and ccL prints 1.
    // The flags value has no U suffix, even at 4294967295.
    const Case cases[] = {
        {"all zero", {0, 0, 0, 0, 0}, "RenderParams rp;rp.omL = 0U;rp.omH = 0U;rp.ccL = 0U;rp.ccH = 0U;rp.flags = 0;"},
        {"distinct fields", {1, 2, 3, 4, 5}, "RenderParams rp;rp.omL = 3U;rp.omH = 4U;rp.ccL = 1U;rp.ccH = 2U;rp.flags = 5;"},
        {"all ones printed unsigned",
         {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
         "RenderParams rp;rp.omL = 4294967295U;rp.omH = 4294967295U;rp.ccL = 4294967295U;rp.ccH = 4294967295U;"
         "rp.flags = 4294967295;"},
        {"high bit",
         {0x80000000, 0, 0, 0, 0x20000000},
         "RenderParams rp;rp.omL = 0U;rp.omH = 0U;rp.ccL = 2147483648U;rp.ccH = 0U;rp.flags = 536870912;"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.description.toRenderParamsText(), c.text) << c.label;
    }
}

} // namespace
