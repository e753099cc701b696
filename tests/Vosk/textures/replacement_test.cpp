// Texture packs in folders and their replacement database.
#include "vosk/textures/file_system.h"
#include "vosk/textures/replacement_database.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <set>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace Vosk;

// Builds small texture packs on disk and checks how folders are read and how database entries find
// their files. The fixture writes below dir/pack, the root given to FileSystemDirectory, while
// files placed directly in dir lie outside the pack. The JSON tests turn text into a
// ReplacementDatabase and back without touching the disk. Path resolution joins the two halves: it
// looks up entries in a file system and fills a map keyed by numeric hash, which
// updateResolvedOperations can refresh later.
struct Pack : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("vosk-pack-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        // The extra level leaves room in dir for files outside the pack that TearDown still
        // removes.
        fs::create_directories(dir / "pack");
    }
    void TearDown() override { fs::remove_all(dir); }
    // Creates missing parent folders first, since opening a stream does not. The default content
    // serves tests in which only the name matters.
    void file(const std::string& rel, const std::string& content = "x") {
        fs::path p = dir / "pack" / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
    }
    std::set<std::string> walk(FileSystem& fsys) {
        std::set<std::string> seen;
        for (auto it = fsys.begin(), end = fsys.end(); !(it == end); ++it)
            seen.insert(*it);
        return seen;
    }
};

TEST_F(Pack, FolderWalkYieldsFilesOnlyRelativeToTheRoot) {
    FileSystemDirectory empty(dir / "pack");
    EXPECT_TRUE(empty.begin() == empty.end());

    file("d.dds");
    file("b/c.png");
    // An empty folder must add nothing to the walk.
    fs::create_directories(dir / "pack" / "emptydir");
    FileSystemDirectory pack(dir / "pack");
    EXPECT_EQ(walk(pack), (std::set<std::string>{"d.dds", "b/c.png"}));

    // Copies share one walk; two walks are never equal while they stand on a file.
    auto a = pack.begin();
    auto copy = a;
    auto b = pack.begin();
    EXPECT_TRUE(a == copy);
    EXPECT_FALSE(a == b);
    // Advancing the copy moves a as well, because both hold the same walk. The pack has two files,
    // so after one step both still stand on a file and may be dereferenced.
    ++copy;
    EXPECT_EQ(*a, *copy);

    // A relative root still yields paths relative to it.
    fs::path old = fs::current_path();
    // The working directory belongs to the whole process, so it is put back below. The check in
    // between is an EXPECT, which does not return early and skip that.
    fs::current_path(dir);
    FileSystemDirectory relative("pack");
    EXPECT_EQ(walk(relative), (std::set<std::string>{"d.dds", "b/c.png"}));
    fs::current_path(old);
}

TEST_F(Pack, FolderFileAccess) {
    file("tex/a.png", "hello");
    FileSystemDirectory pack(dir / "pack");
    EXPECT_EQ(pack.getSize("tex/a.png"), 5u);
    EXPECT_EQ(pack.getSize("tex/missing.png"), 0u);
    std::string buffer(8, '#');
    EXPECT_TRUE(pack.load("tex/a.png", reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size()));
    // The three '#' left over show that load writes just the file's five bytes and leaves the rest
    // of a larger buffer alone.
    EXPECT_EQ(buffer, "hello###");
    EXPECT_FALSE(pack.load("tex/missing.png", reinterpret_cast<std::uint8_t*>(buffer.data()), 1));
    // The empty path would name the root itself and is refused, whereas a folder inside the pack
    // counts as existing although the walk does not list it.
    EXPECT_FALSE(pack.exists(""));
    EXPECT_TRUE(pack.exists("tex"));
    EXPECT_EQ(pack.makeCanonical("tex/./a.png"), "tex/a.png");
    // A missing file has no canonical path here. The zip file system differs: it returns the name
    // even if no such entry exists.
    EXPECT_EQ(pack.makeCanonical("tex/missing.png"), "");
}

TEST_F(Pack, PathsNeverLeaveThePack) {
    file("tex/a.png", "inside");
    std::ofstream(dir / "secret.txt") << "outside";
    // The link's own name lies inside the pack, so only following it to its target shows that it
    // leads out.
    fs::create_symlink(dir / "secret.txt", dir / "pack" / "link.png");
    FileSystemDirectory pack(dir / "pack");
    // Joining an absolute path to the root with std::filesystem drops the root, so that case needs
    // a check just as ".." does.
    const std::string escapes[] = {"../secret.txt", "tex/../../secret.txt", (dir / "secret.txt").string(), "link.png"};
    for (const std::string& path : escapes) {
        std::uint8_t byte = 0;
        // A path that leaves the pack gives the same answers as a missing file: false, size 0 and
        // an empty string.
        EXPECT_FALSE(pack.load(path, &byte, 1)) << path;
        EXPECT_EQ(pack.getSize(path), 0u) << path;
        EXPECT_FALSE(pack.exists(path)) << path;
        EXPECT_EQ(pack.makeCanonical(path), "") << path;
    }
    EXPECT_EQ(walk(pack), (std::set<std::string>{"tex/a.png"})); // the link out is passed over
}

TEST(ReplacementJson, DefaultsOfMissingMembers) {
    ReplacementDatabase db = json::object().get<ReplacementDatabase>();
    EXPECT_EQ(db.config.autoPath, ReplacementAutoPath::Vosk);
    EXPECT_EQ(db.config.defaultOperation, ReplacementOperation::Stream);
    EXPECT_EQ(db.config.defaultShift, ReplacementShift::Half);
    EXPECT_EQ(db.config.configurationVersion, 3u);
    EXPECT_EQ(db.config.hashVersion, 5u);

    db = json::parse(R"({"configuration": {}})").get<ReplacementDatabase>();
    // A configuration without versions is taken as an old one, with hash version 1 and no shift,
    // while a database with no configuration at all gets the current defaults, 5 and Half.
    EXPECT_EQ(db.config.hashVersion, 1u);
    EXPECT_EQ(db.config.defaultShift, ReplacementShift::None);
    // The member holds 3 whatever the text said; the version read only decides the default shift.
    EXPECT_EQ(db.config.configurationVersion, 3u);
    db = json::parse(R"({"configuration": {"configurationVersion": 3}})").get<ReplacementDatabase>();
    EXPECT_EQ(db.config.defaultShift, ReplacementShift::Half);
}

// Versions that fit no u32 read as missing: the default of the member, never an undefined or
// wrapped conversion.
TEST(ReplacementJson, VersionsOutOfRangeReadAsMissing) {
    // 4294967299 is 2^32 + 3, so a wrapped conversion would give 3 and select Half; None shows
    // that it was treated as missing. Fractions are cut before use: 4294967295.9 still fits as
    // 4294967295, and 3.7 counts as 3.
    struct Row {
        const char* label;
        const char* text;
        std::uint32_t hashVersion;
        ReplacementShift shift; // follows the configuration version read
    } rows[] = {
        {"far above", R"({"configuration": {"configurationVersion": 1e30, "hashVersion": 1e305}})", 1, ReplacementShift::None},
        {"just past 32 bits", R"({"configuration": {"configurationVersion": 4294967299, "hashVersion": 4294967298}})", 1,
         ReplacementShift::None},
        {"negative", R"({"configuration": {"configurationVersion": -1, "hashVersion": -5.5}})", 1, ReplacementShift::None},
        {"largest u32", R"({"configuration": {"configurationVersion": 4294967295, "hashVersion": 4294967295.9}})", 4294967295u,
         ReplacementShift::Half},
        {"fraction cut", R"({"configuration": {"configurationVersion": 3.7, "hashVersion": 5.2}})", 5, ReplacementShift::Half},
    };
    for (const Row& row : rows) {
        ReplacementDatabase db = json::parse(row.text).get<ReplacementDatabase>();
        EXPECT_EQ(db.config.hashVersion, row.hashVersion) << row.label;
        EXPECT_EQ(db.config.defaultShift, row.shift) << row.label;
        EXPECT_EQ(db.config.configurationVersion, 3u) << row.label;
    }
}

TEST(ReplacementJson, EntriesFiltersAndEnumerations) {
    auto db = json::parse(R"({
        "textures": [
            {"path": "a", "hashes": {"voskv1": "00000000000000aa"}},
            {"path": "b", "hashes": {"vosk": "00000000000000bb", "voskv1": "ffffffffffffffff"}, "operation": "Stream", "shift": 1},
            {"path": "c", "hashes": {"vosk": "00000000000000aa"}, "operation": "stall"}
        ],
        "shiftFilters": [{"wildcard": "tex\\*.png", "shift": "none"}],
        "extraFiles": ["notes.txt"]
    })")
                  .get<ReplacementDatabase>();
    ASSERT_EQ(db.textures.size(), 3u);
    // The key "voskv1" is used only where "vosk" is absent; the second entry has both and keeps
    // "vosk".
    EXPECT_EQ(db.textures[0].hashes.vosk, "00000000000000aa");
    EXPECT_EQ(db.textures[1].hashes.vosk, "00000000000000bb");
    // Text that names no operation is not an error but reads as Preload, unlike a missing
    // operation, which stays Auto.
    EXPECT_EQ(db.textures[1].operation, ReplacementOperation::Preload); // case matters
    EXPECT_EQ(db.textures[1].shift, ReplacementShift::None);            // not a string
    // The JSON text holds a single backslash, which becomes a slash so that the pattern can match
    // pack paths.
    EXPECT_EQ(db.shiftFilters[0].wildcard, "tex/*.png");
    EXPECT_EQ(db.getReplacement(0xaa).path, "c"); // the later entry keeps the hash
    // An unknown hash yields an entry with operation Auto instead of an exception.
    EXPECT_EQ(db.getReplacement(0x1234).operation, ReplacementOperation::Auto);

    json written = db;
    json entry = written["textures"][0];
    // Auto is expressed by leaving the member out, so a reader gets it back as the default.
    EXPECT_FALSE(entry.contains("operation"));
    // The hash was read from "voskv1" but is written as "vosk", and the rice hash is written even
    // when empty.
    EXPECT_EQ(entry["hashes"], (json{{"rice", ""}, {"vosk", "00000000000000aa"}}));
    EXPECT_EQ(written["configuration"]["configurationVersion"], 3);
    EXPECT_EQ(written["extraFiles"], json::array({"notes.txt"}));
    EXPECT_EQ(written["shiftFilters"][0], (json{{"shift", "none"}, {"wildcard", "tex/*.png"}}));
    ReplacementTexture t;
    t.shift = ReplacementShift::Half;
    json tj = t;
    std::vector<std::string> keys;
    for (auto& [k, v] : tj.items())
        keys.push_back(k);
    // The json type keeps object keys sorted, so this order is alphabetical, not the order of
    // writing.
    EXPECT_EQ(keys, (std::vector<std::string>{"hashes", "path", "shift"}));

    ReplacementDatabase again = written.get<ReplacementDatabase>();
    // Writing, reading and writing again must change nothing, so values normalised on the first
    // load stay as they are.
    EXPECT_EQ(json(again), written);
}

TEST(ReplacementJson, WrongTypesRaiseTheJsonTypeError) {
    const char* broken[] = {
        R"([])",
        R"({"textures": 5})",
        R"({"textures": [5]})",
        R"({"textures": [{"path": 7}]})",
        R"({"configuration": []})",
        R"({"configuration": {"hashVersion": "five"}})",
        R"({"extraFiles": [1]})",
    };
    // These texts are valid JSON, so parsing succeeds and the error comes from the conversion. A
    // version given as a string throws, while a number out of range is merely treated as missing.
    for (const char* text : broken) {
        EXPECT_THROW(json::parse(text).get<ReplacementDatabase>(), json::type_error) << text;
    }
}

TEST(ReplacementRules, WildcardsAndResolution) {
    // '?' takes exactly one character and '*' any run, including none and including slashes. "abb"
    // against "*b" needs a retry: stopping the star at the first b would leave one character over.
    struct Row {
        const char *path, *pattern;
        bool match;
    } rows[] = {{"abc", "a?c*", true},
                {"abcd", "a?c*", true},
                {"ac", "a?c*", false},
                {"abb", "*b", true},
                {"", "*", true},
                {"", "**", true},
                {"", "?", false},
                {"a*c", "a*c", true},
                {"tex/a.png", "*.png", true},
                {"tex/a.PNG", "*.png", false}};
    for (const Row& row : rows) {
        EXPECT_EQ(matchWildcard(row.path, row.pattern), row.match) << row.path << " ~ " << row.pattern;
    }
    ReplacementDatabase db;
    EXPECT_EQ(db.resolveOperation("tex/a.png", ReplacementOperation::Auto), ReplacementOperation::Stream);
    db.operationFilters = {{"*", ReplacementOperation::Stall}, {"*.png", ReplacementOperation::Preload}};
    // Both filters match the .png path and the later one decides; the .dds path matches only "*".
    EXPECT_EQ(db.resolveOperation("tex/a.png", ReplacementOperation::Auto), ReplacementOperation::Preload);
    EXPECT_EQ(db.resolveOperation("tex/a.dds", ReplacementOperation::Auto), ReplacementOperation::Stall);
    // An operation set on the entry itself bypasses the filters.
    EXPECT_EQ(db.resolveOperation("tex/a.png", ReplacementOperation::Stream), ReplacementOperation::Stream);

    // The text form has 16 lowercase digits, padded with zeros.
    EXPECT_EQ(ReplacementDatabase::hashToString(26), "000000000000001a");
    EXPECT_EQ(ReplacementDatabase::stringToHash("1A"), 26u);
    EXPECT_EQ(ReplacementDatabase::stringToHash(""), 0u);
    EXPECT_EQ(ReplacementDatabase::stringToHash("0x10"), 16u);
    // Leading blanks are skipped and reading stops at the first character that is no hex digit, so
    // "ff" gives 255.
    EXPECT_EQ(ReplacementDatabase::stringToHash("  ff zz"), 255u);
    // Seventeen digits do not fit 64 bits; the result stays at the maximum instead of wrapping.
    EXPECT_EQ(ReplacementDatabase::stringToHash("fffffffffffffffff"), ~0ull);
    // The extension is recognised in either case and the rest of the name keeps its own; .jpg is
    // not a known extension, so that path stays whole.
    EXPECT_EQ(ReplacementDatabase::removeKnownExtension("a/B.PNG"), "a/B");
    EXPECT_EQ(ReplacementDatabase::removeKnownExtension("a/b.jpg"), "a/b.jpg");
}

TEST_F(Pack, ResolvePathsByPathAndByName) {
    file("tex/x.dds");
    file("tex/x.png");
    file("tex/y.png");
    file("hires/0123456789ABCDEF.hires.png");
    // The part between the first '#' and the '_' is what a rice hash is compared with, here
    // E1C3F5D4#0#2. The next file has no '_' and so can never match.
    file("rice/GAME#E1C3F5D4#0#2_all.png");
    file("rice/GAME#NOUNDERSCORE.png");
    FileSystemDirectory pack(dir / "pack");

    ReplacementDatabase db;
    // Each entry gives its path, its vosk and rice hashes, operation and shift. Two entries share
    // hash 1, and two more share a hash that differs only in letter case.
    db.textures = {
        {"tex/x.png", {"0000000000000001", ""}, ReplacementOperation::Auto, ReplacementShift::Auto},
        {"tex\\y", {"0000000000000002", ""}, ReplacementOperation::Preload, ReplacementShift::Auto},
        {"", {"0123456789abcdef", ""}, ReplacementOperation::Auto, ReplacementShift::None},
        {"", {"0123456789ABCDEF", ""}, ReplacementOperation::Auto, ReplacementShift::Auto},
        {"tex/missing", {"0000000000000003", ""}, ReplacementOperation::Auto, ReplacementShift::Auto},
        {"tex/y.png", {"0000000000000001", ""}, ReplacementOperation::Auto, ReplacementShift::Auto},
        {"../outside", {"0000000000000004", ""}, ReplacementOperation::Auto, ReplacementShift::Auto},
    };
    db.buildHashMaps();
    ReplacementResolvedPathMap resolved;
    std::unordered_set<std::string> streamed;
    // The 2 is the caller's index for this file system and is stored with each result, so that a
    // map filled from several can tell them apart.
    db.resolvePaths(pack, 2, resolved, &streamed);
    EXPECT_EQ(resolved.at(1).relativePath, "tex/x.dds"); // .dds first; the first entry with hash 1 wins
    EXPECT_EQ(resolved.at(1).fileSystemIndex, 2u);
    // The entry says "tex\y": the backslash is turned round and the extension is found by trying,
    // with .png taken because there is no y.dds.
    EXPECT_EQ(resolved.at(2).relativePath, "tex/y.png");
    // With an empty path the file is found by its name: the part before the first dot is compared
    // with the hash, ignoring case.
    EXPECT_EQ(resolved.at(0x0123456789abcdefull).relativePath, "hires/0123456789ABCDEF.hires.png");
    // None comes from the first of the two entries with this hash; the later one, with Auto, does
    // not replace it.
    EXPECT_EQ(resolved.at(0x0123456789abcdefull).resolvedShift, ReplacementShift::None);
    // A missing file or a path out of the pack adds no result and raises no error; the other
    // entries still resolve.
    EXPECT_FALSE(resolved.contains(3));
    EXPECT_FALSE(resolved.contains(4));
    // The set receives the path of the Preload entry, not those of the entries that resolve to
    // Stream.
    EXPECT_EQ(streamed, (std::unordered_set<std::string>{"tex/y.png"}));
    EXPECT_EQ(resolved.size(), 3u);

    ReplacementDatabase rice;
    rice.config.autoPath = ReplacementAutoPath::Rice;
    rice.textures = {{"", {"00000000000000aa", "e1c3f5d4#0#2"}, ReplacementOperation::Auto, ReplacementShift::Auto},
                     {"", {"00000000000000bb", "nounderscore"}, ReplacementOperation::Auto, ReplacementShift::Auto}};
    ReplacementResolvedPathMap riceResolved;
    // The set of paths is optional and may be null. The result is keyed by the vosk hash 0xaa even
    // though the file was found through the rice hash.
    rice.resolvePaths(pack, 0, riceResolved, nullptr);
    ASSERT_EQ(riceResolved.size(), 1u);
    EXPECT_EQ(riceResolved.at(0xaa).relativePath, "rice/GAME#E1C3F5D4#0#2_all.png");

    db.config.defaultOperation = ReplacementOperation::Stall;
    // Recomputes operations in an existing map without searching for files again: the Auto entry
    // follows the new default, while the one with an explicit Preload keeps it.
    db.updateResolvedOperations(resolved);
    EXPECT_EQ(resolved.at(1).resolvedOperation, ReplacementOperation::Stall);
    EXPECT_EQ(resolved.at(2).resolvedOperation, ReplacementOperation::Preload);
}

} // namespace
