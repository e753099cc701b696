// Microcode detection by hash. The real microcodes exist only in the user's ROM, so the
// segments here are synthetic and their rows are added the way new microcodes are added:
// a placeholder row prints the hash of its size, which then becomes a real row.
#include <cstdio>
#include <fstream>
#include <regex>

#include <xxhash.h>

#include "dl_fixture.h"
#include "vosk/core/gbi_registry.h"

using namespace vtest;
using namespace vtest::cmd;
using Vosk::GBIFamily;
using Vosk::GBIRegistry;
using Vosk::GBISegmentHash;

namespace {
// Text and data start 0x100000 bytes apart, so the largest segment (0x1400 bytes) and the further
// ones at offsets up to 0x8000 never overlap.
constexpr std::uint32_t Text = 0x100000;
constexpr std::uint32_t Data = 0x200000;

// Helpers to make a segment, hash it and wrap the hash in a registry row. Tests that need a
// registry apart from the interpreter's construct their own; the others add rows to
// `interpreter.gbiRegistry`, which microcode selection consults.
class DetectionTest : public DisplayListTest {
protected:
    // The pattern depends on the seed and the offset, not on the address: one seed gives the same
    // bytes anywhere, and different seeds give different first words, hence different hashes. It
    // writes whole words, so sizes are multiples of 4.
    void fillSegment(std::uint32_t address, std::uint32_t size, std::uint32_t seed) {
        for (std::uint32_t i = 0; i < size; i += 4) {
            w32(address + i, seed * 2654435761u + i * 40503u);
        }
    }
    // Hashes the raw host bytes with no reordering, the same view of memory a lookup takes, so a
    // row built from this value matches the segment.
    std::uint64_t hashOf(std::uint32_t address, std::uint32_t size) { return XXH3_64bits(memory.data() + address, size); }
    // The releases keep the order of the names. A misspelt name is reported with EXPECT because
    // ASSERT macros need a function returning void.
    GBISegmentHash row(std::uint32_t size, std::uint64_t hash, std::initializer_list<const char*> names) {
        GBISegmentHash r{size, hash, {}};
        for (const char* n : names) {
            const Vosk::GBIRelease* release = GBIRegistry::findRelease(n);
            EXPECT_NE(release, nullptr) << n;
            r.releases.push_back(release);
        }
        return r;
    }
    // Writes text in the console's byte order.
    void putText(std::uint32_t address, const std::string& text) {
        for (std::size_t i = 0; i < text.size(); i++) {
            w8(address + static_cast<std::uint32_t>(i), static_cast<std::uint8_t>(text[i]));
        }
    }
    // Hashes the segment with the external xxhsum tool, as a check independent of the library
    // linked here. The result is 16 lower-case hex digits, or an empty string when the tool cannot
    // be run or prints no hash, which then fails the caller's comparison.
    std::string runXxhsum(std::uint32_t address, std::uint32_t size) {
        std::string path = testing::TempDir() + "/vosk-segment.bin";
        {
            // The inner scope closes the stream, so the bytes are flushed to disk before the
            // command reads the file.
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(memory.data() + address), size);
        }
        std::string command = "xxhsum -H3 '" + path + "'";
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) return {};
        char buffer[512] = {};
        std::string output;
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
            output += buffer;
        pclose(pipe);
        std::smatch m;
        std::regex re("= ([0-9a-f]{16})");
        return std::regex_search(output, m, re) ? m[1].str() : std::string();
    }
};
} // namespace

TEST_F(DetectionTest, PlaceholderRowsPrintTheHashesThatThenRecogniseTheMicrocode) {
    fillSegment(Text, 0x1390, 1);
    fillSegment(Data, 0x420, 2);
    GBIRegistry registry;
    registry.addTextRow(row(0x1390, Vosk::GBIPlaceholderHash, {"F3DEX2.fifo 2.08"}));
    registry.addDataRow(row(0x420, Vosk::GBIPlaceholderHash, {"F3DEX2.fifo 2.08"}));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Neither placeholder matches, so there is no table, yet one call must print both hashes: the
    // data row is still tried after the text row has failed.
    EXPECT_EQ(registry.findForMicrocode(memory.data(), MemorySize, Text, Data), nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();

    // Expects exactly 16 upper-case digits, so a hash printed without its leading zeros is not
    // collected and the count below fails.
    std::regex line("HASH: 0x([0-9A-F]{16})ULL SIZE: 0x([0-9A-F]+)\n");
    std::vector<std::pair<std::string, std::string>> printed;
    for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) {
        printed.emplace_back((*it)[1].str(), (*it)[2].str());
    }
    ASSERT_EQ(printed.size(), 2u) << out;
    EXPECT_EQ(printed[0].second, "1390");
    EXPECT_EQ(printed[1].second, "420");
    // The printed hashes are XXH3-64 of the segment bytes as they lie in guest memory.
    std::string textHash = printed[0].first, dataHash = printed[1].first;
    // The registry prints upper case and xxhsum lower case; both hashes are lowered before they
    // are compared as strings.
    for (auto& ch : textHash)
        ch = static_cast<char>(std::tolower(ch));
    for (auto& ch : dataHash)
        ch = static_cast<char>(std::tolower(ch));
    EXPECT_EQ(runXxhsum(Text, 0x1390), textHash);
    EXPECT_EQ(runXxhsum(Data, 0x420), dataHash);

    // A new registry, so that the match comes from the real rows alone. Sixteen hex digits fill 64
    // bits exactly, so stoull cannot overflow.
    GBIRegistry fresh;
    fresh.addTextRow(row(0x1390, std::stoull(printed[0].first, nullptr, 16), {"F3DEX2.fifo 2.08"}));
    fresh.addDataRow(row(0x420, std::stoull(printed[1].first, nullptr, 16), {"F3DEX2.fifo 2.08"}));
    Vosk::GBI* table = fresh.findForMicrocode(memory.data(), MemorySize, Text, Data);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->family, static_cast<std::uint32_t>(GBIFamily::F3DEX2));
    EXPECT_NE(table->handlers[0xDA], nullptr);
}

TEST_F(DetectionTest, SharedTextPrefixIsResolvedByTheDataRowAndFlagsFollowTheLastRelease) {
    fillSegment(Text, 0x1390, 3);
    fillSegment(Data, 0x420, 4);
    fillSegment(Data + 0x1000, 0x420, 5);
    GBIRegistry& registry = interpreter.gbiRegistry;
    // The text row names two releases and each data row one of them, so the text alone is
    // ambiguous and the release common to both rows decides.
    registry.addTextRow(row(0x1390, hashOf(Text, 0x1390), {"F3DEX2.NoN.fifo 2.08H", "F3DEX2.fifo 2.08"}));
    registry.addDataRow(row(0x420, hashOf(Data, 0x420), {"F3DEX2.NoN.fifo 2.08H"}));
    registry.addDataRow(row(0x420, hashOf(Data + 0x1000, 0x420), {"F3DEX2.fifo 2.08"}));

    Vosk::GBI* first = registry.findForMicrocode(memory.data(), MemorySize, Text, Data);
    ASSERT_NE(first, nullptr);
    // These flags must be checked before the next lookup: both lookups return the same table, and
    // the second one rewrites its flags in place.
    EXPECT_EQ(first->flags[Vosk::GBIFlagNoN], 1);
    EXPECT_EQ(first->flags[Vosk::GBIFlagH], 1);
    Vosk::GBI* second = registry.findForMicrocode(memory.data(), MemorySize, Text, Data + 0x1000);
    EXPECT_EQ(second, first);
    EXPECT_EQ(second->flags[Vosk::GBIFlagNoN], 0);
    EXPECT_EQ(second->flags[Vosk::GBIFlagH], 0);

    // The longest matching prefix wins: a longer row for the same text takes over.
    registry.addTextRow(row(0x1400, hashOf(Text, 0x1400), {"F3DEX2.fifo 2.08"}));
    testing::internal::CaptureStderr();
    EXPECT_EQ(registry.findForMicrocode(memory.data(), MemorySize, Text, Data), nullptr); // shares nothing now
    EXPECT_NE(testing::internal::GetCapturedStderr().find("shared between the text and data"), std::string::npos);
}

TEST_F(DetectionTest, ExtraDataRowResolvesAndFamilyZeroReturnsItsTable) {
    fillSegment(Text, 0x1190, 6);
    fillSegment(Data, 0x3F0, 7);
    GBIRegistry& registry = interpreter.gbiRegistry;
    registry.addTextRow(row(0x1190, hashOf(Text, 0x1190), {"L3DEX2.fifo 2.06"}));
    // Pushed straight into the extra rows, with no ordinary data row for this segment, so the
    // lookup can succeed only by consulting them.
    registry.extraDataRows.push_back(row(0x3F0, hashOf(Data, 0x3F0), {"L3DEX2.fifo 2.06"}));
    Vosk::GBI* table = registry.findForMicrocode(memory.data(), MemorySize, Text, Data);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->family, static_cast<std::uint32_t>(GBIFamily::L3DEX2));

    fillSegment(Text + 0x4000, 0xEA0, 8);
    fillSegment(Data + 0x4000, 0x3B0, 9);
    registry.addTextRow(row(0xEA0, hashOf(Text + 0x4000, 0xEA0), {"ZSortp 0.33"}));
    registry.addDataRow(row(0x3B0, hashOf(Data + 0x4000, 0x3B0), {"ZSortp 0.33"}));
    testing::internal::CaptureStderr();
    Vosk::GBI* unsupported = registry.findForMicrocode(memory.data(), MemorySize, Text + 0x4000, Data + 0x4000);
    // A known microcode without a family of its own is still a successful lookup, so nothing is
    // reported.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_NE(unsupported, nullptr);
    EXPECT_EQ(unsupported->family, 0u);
    EXPECT_NE(unsupported->handlers[0xE9], nullptr); // common RDP handlers only
    EXPECT_EQ(unsupported->handlers[0xDF], nullptr);

    // Selected by a task, family 0 counts as a failed detection: no table, the list is skipped.
    interpreter.selectMicrocodeCommands(*state, Text + 0x4000, Data + 0x4000, true);
    EXPECT_EQ(interpreter.currentGbi, nullptr);
}

TEST_F(DetectionTest, FailuresReportAndScanTheDataForAName) {
    fillSegment(Text, 0x1390, 10);
    fillSegment(Data, 0x800, 11);
    GBIRegistry& registry = interpreter.gbiRegistry;
    registry.addTextRow(row(0x1390, hashOf(Text, 0x1390), {"F3DEX2.fifo 2.08"}));

    struct Case {
        const char* label;
        const char* name;
        std::vector<std::string> lines;
    } cases[] = {
        {"no name", nullptr, {}},
        {"F3DEX2 name",
         "RSP Gfx ucode F3DEX       fifo 2.08  Yoshitaka Yasumoto 1999 Nintendo.\n",
         {"Detected name in data: RSP Gfx ucode F3DEX       fifo 2.08  Yoshitaka Yasumoto 1999 Nintendo.",
          "Detected text size is 0x1389", "Estimated data size is 0x420"}},
        {"S2DEX2 name",
         "RSP S2DEX fifo 2.08\x01",
         {"Detected name in data: RSP S2DEX fifo 2.08", "Detected text size is 0x18C0"}},
    };
    for (const auto& c : cases) {
        // Refilled for every case, so that no name or size field from the case before is left in
        // the data.
        fillSegment(Data, 0x800, 11);
        if (c.name != nullptr) {
            putText(Data + 0x2A0, c.name);
            // Both named cases get all five fields, and the detected name decides which are used.
            // For F3DEX2, 0x1000 + 0x388 + 1 gives the text size 0x1389, and the field at 0x380
            // gives the data size 0x420. For S2DEX, 0x1800 + 0xBF + 1 gives 0x18C0, with no data
            // size estimated.
            w32(Data + 0x410, 0x1000);
            w16(Data + 0x414, 0x388);
            w16(Data + 0x380, 0x420);
            w32(Data + 0x31C, 0x1800);
            w16(Data + 0x320, 0xBF);
        }
        testing::internal::CaptureStderr();
        EXPECT_EQ(registry.findForMicrocode(memory.data(), MemorySize, Text, Data), nullptr) << c.label;
        std::string err = testing::internal::GetCapturedStderr();
        std::string expected = "Unable to find a matching GBI in the current database. This game is not supported in HLE.\n";
        for (const auto& l : c.lines)
            expected += l + "\n";
        EXPECT_EQ(err, expected) << c.label;
    }

    // Text and data rows that share no release.
    registry.addDataRow(row(0x800, hashOf(Data, 0x800), {"S2DEX 1.07"}));
    testing::internal::CaptureStderr();
    EXPECT_EQ(registry.findForMicrocode(memory.data(), MemorySize, Text, Data), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Unable to find a GBI that is shared between the text and data segment. Is the GBI database configured "
              "incorrectly?\n");

    // Segments at the very end of guest memory are hashed only as far as memory goes.
    testing::internal::CaptureStderr();
    // Here 16 bytes of text and 8 of data remain, fewer than the added rows cover. In the next
    // call the addresses lie near the top of the 32-bit range, where adding a row's size would
    // wrap past zero.
    EXPECT_EQ(registry.findForMicrocode(memory.data(), MemorySize, MemorySize - 16, MemorySize - 8), nullptr);
    EXPECT_EQ(registry.findForMicrocode(memory.data(), MemorySize, 0xFFFFFFF0u, 0xFFFFFFF8u), nullptr);
    testing::internal::GetCapturedStderr();
}

TEST_F(DetectionTest, SelectionDetectsOncePerAddressPairAndRunsTheResetHooks) {
    fillSegment(Text, 0x1400, 12);
    fillSegment(Data, 0x800, 13);
    GBIRegistry& registry = interpreter.gbiRegistry;
    registry.addTextRow(row(0x1400, hashOf(Text, 0x1400), {"2.0G, 09-30-96 (F3D SDK Unknown)"}));
    registry.addDataRow(row(0x800, hashOf(Data, 0x800), {"2.0G, 09-30-96 (F3D SDK Unknown)"}));

    state->reset();
    rsp().fogChanged = 0;
    // The row was hashed at the plain address, so this finds it only if the 0x80000000 bit is
    // dropped before memory is read.
    interpreter.selectMicrocodeCommands(*state, 0x80000000u | Text, Data, true);
    ASSERT_NE(interpreter.currentGbi, nullptr);
    EXPECT_EQ(interpreter.currentGbi->family, static_cast<std::uint32_t>(GBIFamily::F3D));
    EXPECT_EQ(rsp().fogMultiplier, 256.0f); // the F3D task reset
    EXPECT_EQ(rsp().lookAt[0].y, 1.0f);
    EXPECT_EQ(rsp().pushFlag, 0x4u); // family constants copied
    EXPECT_EQ(rsp().cullBothMask, 0x3000u);

    // A failing pair is reported once and not detected again while it stays the same.
    fillSegment(Text + 0x8000, 0x1400, 14);
    testing::internal::CaptureStderr();
    // The data address stays and the text address changes, which is enough to make a new pair and
    // detect again; the repeat below must add no second message.
    interpreter.selectMicrocodeCommands(*state, Text + 0x8000, Data, true);
    interpreter.selectMicrocodeCommands(*state, Text + 0x8000, Data, true);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(interpreter.currentGbi, nullptr);
    EXPECT_EQ(err, "Unable to find a matching GBI in the current database. This game is not supported in HLE.\n");

    // Load microcode in the middle of a list: the pending draw is closed, the new table takes
    // the next command, and the F3D load hook (none) leaves fog alone.
    interpreter.selectFamily(*state, GBIFamily::F3DEX2);
    // A multiplier of 1 tells the two hooks apart: the F3D task reset would set it back to 256, so
    // finding 1 after the list shows that a microcode load does not run that reset.
    rsp().setFog(1, 1);
    sink.events.clear();
    // The first command carries the data address and the load command the text address. Opcode
    // 0xB8 is then looked up in the F3D table, where it ends the list, so the fill colour 9 after
    // it is never set.
    put(0x1000, {f3dex2::rdpHalf1(Data), f3dex2::loadUcode(Text), cmd::op(0xB8, 0, 0), rdp::fillColor(9)});
    run(0x1000);
    EXPECT_EQ(interpreter.currentGbi->family, static_cast<std::uint32_t>(GBIFamily::F3D));
    EXPECT_EQ(state->draw.drawCall.triangleCount, 0u);
    EXPECT_EQ(rsp().fogMultiplier, 1.0f);
    EXPECT_EQ(rdp().fillColor(), 0u); // 0xB8 ended the list under F3D
}

// The rows are added through a static function and nothing here removes them, so registries made
// by later tests in the same process can hold them too. Seeds 21 and 22 are used by no other test
// in this file, which keeps these rows from matching its segments.
TEST_F(DetectionTest, ProcessRowsReachEveryRegistryMadeAfterwardsOnly) {
    fillSegment(Text, 0x200, 21);
    fillSegment(Data, 0x100, 22);
    // The order is the point of the test: this registry must be constructed before the rows are
    // added, and the other one after.
    GBIRegistry before;
    GBIRegistry::addProcessRows(row(0x200, hashOf(Text, 0x200), {"F3DEX2.fifo 2.08"}),
                                row(0x100, hashOf(Data, 0x100), {"F3DEX2.fifo 2.08"}));
    GBIRegistry after;
    Vosk::GBI* found = after.findForMicrocode(memory.data(), MemorySize, Text, Data);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->family, static_cast<std::uint32_t>(GBIFamily::F3DEX2));
    // The failed lookup reports to stderr; capturing it keeps the expected message out of the test
    // log.
    testing::internal::CaptureStderr();
    EXPECT_EQ(before.findForMicrocode(memory.data(), MemorySize, Text, Data), nullptr);
    testing::internal::GetCapturedStderr();
}
