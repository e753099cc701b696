// Texture dumps from a synthetic RDP state: a TMEM pattern, load records of each type and guest
// RAM. Each row gives the file set, the RAM ranges dumped (from the size formulas worked by hand)
// and the palette record used; JSON files are checked against python3's own writer. Hostile
// records read nothing outside guest memory (run under ASan).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tool_output.h"
#include "vosk/core/rdp.h"
#include "vosk/core/state.h"
#include "vosk/tools/texture_dump.h"

namespace {

namespace fs = std::filesystem;
using Vosk::LoadOperation;
using Vosk::RDPTileDescriptor;

// Guest memory of 64 KiB. The hostile rows give their expected ranges relative to it: a load that
// starts at RamSize - 100 and asks for 61 rows of 64 bytes, 3,904 in all, must be cut to the last
// 100.
constexpr std::uint32_t RamSize = 0x10000;

struct Range {
    std::uint32_t start, length;
};

// One case of the table test: the load records to place, the tile and size drawn, and what must
// come out. An empty texture or paletteBytes only skips the byte comparison; that the file itself
// is absent is checked through suffixes, which is compared as an exact set.
struct DumpRow {
    std::string label;
    LoadOperation load; // placed at the drawn tile's TMEM word address (when below 512)
    std::optional<std::pair<std::uint32_t, LoadOperation>> palette; // record at a TMEM word address
    RDPTileDescriptor tile;
    std::uint16_t width, height;
    std::int32_t tlutMode;
    std::set<std::string> suffixes;
    std::optional<Range> texture;
    std::optional<Range> paletteBytes;
    // Expected text of the tile file's tlut field. It follows tlutMode alone: a row with mode
    // 0x8000 expects RGBA16 even where no palette record is found.
    std::string tlut;
};

// Builds a load record without scaling anything, so a Tile row that covers texel rows 4 to 19 has
// to pass 4 << 2 and 19 << 2, while Block rows give lrs unshifted, such as 511 for 512 texels.
LoadOperation load(std::uint32_t type, std::uint32_t address, std::uint8_t siz, std::uint16_t width, std::uint16_t uls,
                   std::uint16_t ult, std::uint16_t lrs, std::uint16_t lrt) {
    LoadOperation op;
    op.type = type;
    op.image = {address, 0, siz, width};
    op.tile.size = siz;
    op.tile.uls = uls;
    op.tile.ult = ult;
    op.tile.lrs = lrs;
    op.tile.lrt = lrt;
    op.tile.line = 3;
    op.tile.palette = 1;
    return op;
}

// Builds the tile that is drawn. Its tmem picks the load record, and for 4-bit texels its palette
// picks the palette record, at word 256 + 16 × palette.
RDPTileDescriptor drawn(std::uint16_t tmem, std::uint8_t siz, std::uint16_t line = 0, std::uint8_t palette = 0) {
    RDPTileDescriptor t;
    t.format = 2;
    t.size = siz;
    t.tmem = tmem;
    t.line = line;
    t.palette = palette;
    t.cms = 1;
    t.masks = 5;
    // These corners describe 32 × 16 texels and stay the same in every row. The drawn size reaches
    // the dump separately as width and height, so a row may draw 0xFFFF × 0xFFFF with the same
    // corners.
    t.lrs = 124;
    t.lrt = 60;
    return t;
}

// Expected when both a texture range and a palette record are found.
const std::set<std::string> allFiles = {".tmem",     ".rice.rdram", ".rice.json", ".rice.palette.rdram", ".rice.palette.json",
                                        ".tile.json"};
// Expected when no palette range can be dumped: the mode is off, the palette index leads past
// TMEM, or the palette's span is negative.
const std::set<std::string> textureFiles = {".tmem", ".rice.rdram", ".rice.json", ".tile.json"};
// Expected when no texture range is left, as with height 0 or an address past RAM. TMEM and the
// tile description are still written.
const std::set<std::string> bareFiles = {".tmem", ".tile.json"};

// Table of cases with ranges worked by hand. Among the hostile rows, an inverted tile (ult 40, lrt
// 4) starts at row 40 >> 2 = 10, hence 0x1000 + 640, and its length comes from the 2 drawn rows of
// 64 bytes, 128. Palette index 255 would lead to word 256 + 255 × 16 = 4,336, far past the 512
// words, so no palette file is expected.
std::vector<DumpRow> dumpRows() {
    const std::uint32_t Tile = LoadOperation::Tile, Block = LoadOperation::Block, TLUT = LoadOperation::TLUT;
    LoadOperation rgbaPalette = load(TLUT, 0x4000, 2, 1, 0, 0, 255 << 2, 0);
    // The IA16 row places this record and expects its bytes. Its address differs from the other
    // palettes', so a dump made from another record would not match the RAM pattern.
    LoadOperation wrongPalette = load(TLUT, 0x4800, 2, 1, 0, 0, 255 << 2, 0);
    // Ends at entry 15, which gives the 128 bytes of a 4-bit palette where the 256-entry records
    // give 2,048.
    LoadOperation ciPalette3 = load(TLUT, 0x5000, 2, 1, 0, 0, 15 << 2, 0);
    // clang-format off
    return {
        // rowBytes (32 << 2) >> 1 = 64; start 0x1000 + 4 × 64; (19 − 4 + 1) × 64 = 1,024.
        {"tile load", load(Tile, 0x1000, 2, 32, 0, 4 << 2, 31 << 2, 19 << 2), {}, drawn(0, 2), 32, 16, 0, textureFiles,
         Range{0x1100, 1024}, {}, "None"},
        // Block: (511 >> 2) × 8 + 8 = 1,024; rows widen to line × 8 = 64 bytes, 64 × 20 = 1,280 wins.
        {"block load", load(Block, 0x2000, 2, 1, 0, 0, 511, 0), {}, drawn(64, 2, 8), 32, 20, 0, textureFiles,
         Range{0x2000, 1280}, {}, "None"},
        {"block load wider than drawn", load(Block, 0x2000, 2, 1, 0, 0, 2047, 0), {}, drawn(64, 2, 8), 32, 2, 0,
         textureFiles, Range{0x2000, 4096}, {}, "None"},
        // TLUT record at the tile: max(64, 32) × 8 from its address; 8-bit palette at word 256:
        // 0 × 2 + 255 × 8 + 8 = 2,048.
        {"TLUT record and 8-bit palette", load(TLUT, 0x3000, 2, 16, 0, 0, 0, 0), std::pair{256u, rgbaPalette},
         drawn(128, 1, 0, 5), 64, 8, 0x8000, allFiles, Range{0x3000, 512}, Range{0x4000, 2048}, "RGBA16"},
        {"height 0 writes no RAM", load(TLUT, 0x3000, 2, 16, 0, 0, 0, 0), {}, drawn(128, 1), 64, 0, 0, bareFiles, {}, {},
         "None"},
        // 4-bit palette 3: word 256 + 48 = 304, 15 × 8 + 8 = 128; mode 0x4000 is written as None.
        {"4-bit palette 3", load(Tile, 0x1000, 0, 64, 0, 0, 63 << 2, 3 << 2), std::pair{304u, ciPalette3},
         drawn(32, 0, 0, 3), 64, 4, 0x4000, allFiles, Range{0x1000, 128}, Range{0x5000, 128}, "None"},
        {"IA16 palette", load(Tile, 0x1000, 1, 8, 0, 0, 7 << 2, 0), std::pair{256u, wrongPalette}, drawn(40, 1), 8, 1,
         0xC000, allFiles, Range{0x1000, 8}, Range{0x4800, 2048}, "IA16"},
        {"unknown type is written as Tile", load(7, 0x6000, 2, 4, 0, 0, 0, 0), {}, drawn(200, 2), 4, 2, 0, textureFiles,
         Range{0x6000, 16}, {}, "None"},
        // Hostile records.
        {"lower-right row above upper-left", load(Tile, 0x1000, 2, 32, 0, 40, 0, 4), {}, drawn(0, 2), 4, 2, 0,
         textureFiles, Range{0x1000 + 10 * 64, 128}, {}, "None"},
        {"block with lrs below uls", load(Block, 0x2000, 2, 1, 100, 0, 4, 0), {}, drawn(64, 2, 1), 4, 2, 0, textureFiles,
         Range{0x2000 + 50, 16}, {}, "None"},
        {"range past the end of RAM", load(Tile, RamSize - 100, 2, 32, 0, 0, 0, 60 << 2), {}, drawn(0, 2), 32, 16, 0,
         textureFiles, Range{RamSize - 100, 100}, {}, "None"},
        {"address beyond RAM", load(Tile, 0xFFFFFF00, 2, 32, 0, 0, 0, 60 << 2), {}, drawn(0, 2), 32, 16, 0, bareFiles, {},
         {}, "None"},
        {"huge drawn size", load(Tile, 0x800, 3, 0xFFFF, 0, 0, 0, 0), {}, drawn(0, 3), 0xFFFF, 0xFFFF, 0, textureFiles,
         Range{0x800, RamSize - 0x800}, {}, "None"},
        {"pixel size out of range", load(Block, 0x100, 200, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF), {}, drawn(0, 200, 0xFFFF),
         0xFFFF, 1, 0, textureFiles, Range{0x100, RamSize - 0x100}, {}, "None"},
        {"tile TMEM address beyond 512 words", load(Tile, 0x1000, 2, 32, 0, 0, 0, 0), {}, drawn(600, 2), 4, 4, 0, bareFiles,
         {}, {}, "None"},
        {"palette index beyond TMEM", load(Tile, 0x1000, 0, 8, 0, 0, 0, 0), {}, drawn(8, 0, 0, 255), 8, 1, 0x8000,
         textureFiles, Range{0x1000, 4}, {}, "RGBA16"},
        {"palette range with negative span", load(Tile, 0x1000, 0, 8, 0, 0, 0, 0),
         std::pair{256u, load(TLUT, 0x4000, 2, 1, 40, 40, 0, 0)}, drawn(8, 1), 8, 1, 0x8000, textureFiles,
         Range{0x1000, 8}, {}, "RGBA16"},
    };
    // clang-format on
}

// Gives each test patterned guest RAM and TMEM, a State over them and an empty dump folder, plus
// helpers that compare the folder's files with that memory.
class TextureDumpTest : public ::testing::Test {
protected:
    void SetUp() override {
        ram.resize(RamSize);
        for (std::uint32_t i = 0; i < RamSize; i++) {
            // The i >> 8 term makes each 256-byte page differ from its neighbour: i * 7 alone
            // repeats every 256 bytes, so ram[0] and ram[256] would both be 0, but here they are 0
            // and 1. A range read a page too early or late therefore fails the comparison.
            ram[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
        }
        // The State gets a raw pointer to the vector's storage, so ram must have its final size
        // before this and must not be resized afterwards.
        state = std::make_unique<Vosk::State>(ram.data(), RamSize);
        for (std::uint32_t i = 0; i < 4096; i++) {
            state->rdp->tmem[i] = static_cast<std::uint8_t>(i ^ (i >> 4));
        }
        // The process id keeps test processes that run at the same time out of each other's
        // folder. Leftovers under the same name are removed next, because the tests count files.
        folder = fs::temp_directory_path() / ("texture_dump_" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    // A file that cannot be opened gives an empty vector, so a missing dump shows up as a size
    // mismatch in the callers.
    std::vector<std::uint8_t> readFile(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Collects what follows `base` in the names that start with it; rfind with position 0 matches
    // only at the start. The filter is needed because files of earlier rows stay in the folder
    // until TearDown.
    std::set<std::string> suffixesOf(const std::string& base) {
        std::set<std::string> out;
        for (const auto& entry : fs::directory_iterator(folder)) {
            std::string name = entry.path().filename().string();
            if (name.rfind(base, 0) == 0) out.insert(name.substr(base.size()));
        }
        return out;
    }
    void expectRam(const fs::path& p, Range r) {
        std::vector<std::uint8_t> bytes = readFile(p);
        // Must stop the helper on a mismatch: the comparison below takes its length from the file
        // and would otherwise run past the expected range, perhaps past the end of ram. It ends
        // only this helper, and the calling test goes on.
        ASSERT_EQ(bytes.size(), r.length) << p;
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), ram.begin() + r.start)) << p;
    }

    // Declared before state so that it is destroyed after it, since the State was built on this
    // storage.
    std::vector<std::uint8_t> ram;
    std::unique_ptr<Vosk::State> state;
    fs::path folder;
};

TEST_F(TextureDumpTest, FileSetsRangesAndJsonPerLoadRecord) {
    std::vector<DumpRow> table = dumpRows();
    std::uint64_t hash = 0x0123456789ABCD00ull;
    for (const DumpRow& row : table) {
        SCOPED_TRACE(row.label);
        // Each row gets its own hash and so its own file names, starting at 0123456789abcd01;
        // otherwise files of an earlier row would count as this row's.
        hash++;
        // Clears the records of the previous row. A palette left at word 256, for example, could
        // add palette files to a row that expects none.
        state->rdp->loadOperationTable.fill(LoadOperation{});
        if (row.tile.tmem < 512) state->rdp->loadOperationTable[row.tile.tmem] = row.load;
        if (row.palette) state->rdp->loadOperationTable[row.palette->first] = row.palette->second;
        // Taken after the row's records are in the table, so that the dump is made from this row's
        // state.
        auto source = Vosk::TextureDumpSource::fromState(*state, folder);
        Vosk::TextureDumpFiles::writeDumpFiles(hash, source, row.tile, row.width, row.height, row.tlutMode);

        char base[32];
        // 16 hex digits, ".v5" and the terminator take 20 of the 32 bytes.
        std::snprintf(base, sizeof base, "%016llx.v5", static_cast<unsigned long long>(hash));
        EXPECT_EQ(suffixesOf(base), row.suffixes);
        std::vector<std::uint8_t> tmem = readFile(folder / (std::string(base) + ".tmem"));
        // TMEM is dumped whole for every row, whatever was loaded or drawn, even when no RAM file
        // is written.
        ASSERT_EQ(tmem.size(), 4096u);
        EXPECT_TRUE(std::equal(tmem.begin(), tmem.end(), state->rdp->tmem.begin()));
        if (row.texture) expectRam(folder / (std::string(base) + ".rice.rdram"), *row.texture);
        if (row.paletteBytes) expectRam(folder / (std::string(base) + ".rice.palette.rdram"), *row.paletteBytes);

        auto tileDoc = nlohmann::json::parse(std::ifstream(folder / (std::string(base) + ".tile.json")));
        EXPECT_EQ(tileDoc["tlut"], row.tlut);
        EXPECT_EQ(tileDoc["width"], row.width);
        EXPECT_EQ(tileDoc["height"], row.height);
        EXPECT_EQ(tileDoc["tile"]["tmem"], row.tile.tmem);
        // Counts the fields of the tile object, so adding or dropping one has to be matched here.
        EXPECT_EQ(tileDoc["tile"].size(), 15u);
        if (row.suffixes.count(".rice.json")) {
            auto loadDoc = nlohmann::json::parse(std::ifstream(folder / (std::string(base) + ".rice.json")));
            // Any type other than 1 and 2 is expected as "Tile", which covers the row with type 7.
            const char* type = row.load.type == 1 ? "Block" : (row.load.type == 2 ? "TLUT" : "Tile");
            EXPECT_EQ(loadDoc["type"], type);
            // The record's own address, not the start of the dumped range: the "tile load" row has
            // 0x1000 here while its bytes begin at 0x1100.
            EXPECT_EQ(loadDoc["texture"]["address"], row.load.image.address);
            EXPECT_EQ(loadDoc["tile"]["lrs"], row.load.tile.lrs);
        }
        if (row.suffixes.count(".rice.palette.json")) {
            auto paletteDoc = nlohmann::json::parse(std::ifstream(folder / (std::string(base) + ".rice.palette.json")));
            EXPECT_EQ(paletteDoc["type"], "TLUT");
            // Reading row.palette is valid here because only rows that carry a palette record list
            // this suffix.
            EXPECT_EQ(paletteDoc["texture"]["address"], row.palette->second.image.address);
        }
    }

    // Every JSON file is byte for byte what python3 writes for the same object.
    std::string out =
        testtools::run_command("python3 -c 'import json,glob,sys\nbad=[p for p in sorted(glob.glob(sys.argv[1]+\"/*.json\")) "
                               "if json.dumps(json.load(open(p)), indent=4, sort_keys=True) + \"\\n\" != open(p).read()]\n"
                               "print(len(glob.glob(sys.argv[1]+\"/*.json\")), bad)' '" +
                               folder.string() + "'");
    // The script prints the number of JSON files and the list of those that differ, so success
    // ends in " []". The check for a leading "0 " rules out a glob that matched nothing, which
    // would also give an empty list.
    EXPECT_NE(out.find(" []"), std::string::npos) << out;
    EXPECT_NE(out.rfind("0 ", 0), 0u) << out;
}

// A texture cache that takes every load.
struct TakingCache : Vosk::TextureLoadTarget {
    void queueUpload(std::uint64_t, std::uint64_t, const std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t,
                     std::uint32_t, const Vosk::LoadTile&, bool) override {}
    // Answers true for any hash and leaves the output argument as the caller set it. The dumps
    // expected below must appear all the same.
    bool getTextureInfo(std::uint64_t, std::uint64_t, std::uint32_t&) override { return true; }
};

// The display-list side's texture loads as a full sync runs them, into a cache that takes
// everything: with the State's dump writer installed, each hash is written once while dumping is
// on, not while it is off, and again after "Start dumping textures".
TEST_F(TextureDumpTest, TheStatesLoadsDumpEachHashOnceUntilDumpingRestarts) {
    // Runs the same load over and over while dumping goes off, on, off and on again, and counts
    // files after each step.
    TakingCache cache;
    // lrt 4 is texel row 1, so the record covers 2 rows, the height that loadFrames draws. With no
    // palette mode this gives the four files of textureFiles.
    state->rdp->loadOperationTable[0] = load(LoadOperation::Tile, 0x1000, 2, 32, 0, 0, 0, 4);
    Vosk::StateTextureDumpWriter writer(*state);
    Vosk::TextureDumper& loads = state->frames.textureDumper;
    // The dumper is handed the address of a local writer, so no load may run once this test body
    // has returned.
    loads.setDumpWriter(&writer);
    const Vosk::LoadTile tile = Vosk::loadTileOf(drawn(0, 2));
    auto loadFrames = [&](int count) {
        for (int frame = 0; frame < count; frame++) {
            // Asks the State on each load whether dumping is active, so starting and stopping take
            // effect without touching the dumper.
            loads.loadTile(state->rdp->tmem.data(), state->textureDumpingActive(), tile, cache, frame, 32, 2, 0);
        }
    };
    auto fileCount = [&] { return std::distance(fs::directory_iterator(folder), fs::directory_iterator()); };
    // Loads seen while dumping is off must not mark the hash as written, or the next step would
    // find no files.
    loadFrames(3);
    EXPECT_EQ(fileCount(), 0) << "dumping is off";

    state->startTextureDumping(folder);
    loadFrames(5);
    char base[32];
    // The name is computed from the same tile, size and mode that loadFrames passes; a change to
    // one has to be made in both.
    std::snprintf(base, sizeof base, "%016llx.v5",
                  static_cast<unsigned long long>(Vosk::TextureDumper::hashTile(state->rdp->tmem.data(), tile, 32, 2, 0)));
    EXPECT_EQ(suffixesOf(base), textureFiles);
    // Counts the whole folder, so a second set under another name would fail even though the first
    // is complete.
    EXPECT_EQ(fileCount(), 4);

    // The folder is emptied so that a second write would show, and created again so that a failed
    // open cannot be the reason why nothing appears.
    fs::remove_all(folder);
    fs::create_directories(folder);
    loadFrames(2);
    EXPECT_EQ(fileCount(), 0) << "a hash is written once while dumping stays on";
    state->stopTextureDumping();
    loadFrames(2);
    EXPECT_EQ(fileCount(), 0);

    // The hash was already written before the stop, so its files can come back only if starting
    // forgets what was written.
    state->startTextureDumping(folder);
    loadFrames(2);
    EXPECT_EQ(suffixesOf(base), textureFiles) << "starting again writes every texture again";
}

TEST_F(TextureDumpTest, UnwritableFilesAreReportedAndNotTriedAgainUntilDumpingRestarts) {
    TakingCache cache;
    state->rdp->loadOperationTable[0] = load(LoadOperation::Tile, 0x1000, 2, 32, 0, 0, 0, 4);
    Vosk::StateTextureDumpWriter writer(*state);
    state->frames.textureDumper.setDumpWriter(&writer);
    // This folder is never created, so opening each dump file fails. Starting comes before the
    // capture, which therefore holds only what the loads print.
    state->startTextureDumping(folder / "missing");
    testing::internal::CaptureStderr();
    // Three loads of one texture: a retry on each frame would print 12 lines instead of 4.
    for (int frame = 0; frame < 3; frame++) {
        state->frames.textureDumper.loadTile(state->rdp->tmem.data(), true, Vosk::loadTileOf(drawn(0, 2)), cache, frame, 32, 2,
                                             0);
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(fs::exists(folder / "missing"));
    // One line per file attempted, once: .tmem, .rice.rdram, .rice.json, .tile.json.
    std::size_t lines = 0;
    // Counts messages by their prefix; the search resumes one past each hit so that the same one
    // is not found again.
    for (std::size_t at = err.find("Vosk: "); at != std::string::npos; at = err.find("Vosk: ", at + 1))
        lines++;
    EXPECT_EQ(lines, 4u) << err;
    EXPECT_NE(err.find(".v5.tmem"), std::string::npos) << err;
}

} // namespace
