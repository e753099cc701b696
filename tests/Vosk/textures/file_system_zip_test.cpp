// Texture packs in zip archives: listing, base folders, methods, damaged data.
#include "vosk/textures/file_system_zip.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <set>

namespace {

namespace fs = std::filesystem;

// Opens zip archives as read-only file systems and compares what they list and return with known
// contents. A Python script writes the archives once per suite into a shared temporary directory,
// and some tests add archives of their own there under other names. A test opens one with a base
// folder, then asks it for names, sizes and bytes through walk and load.
struct ZipPack : ::testing::Test {
    static fs::path dir;
    static void SetUpTestSuite() {
        // The process id keeps test processes running at the same time apart; the removal below
        // clears what an earlier process with the same id left behind.
        dir = fs::temp_directory_path() / ("vosk-zip-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        ASSERT_EQ(
            std::system(("python3 '" ZEPHRO_SOURCE_DIR "/tests/Vosk/textures/make_pack_zip.py' '" + dir.string() + "'").c_str()),
            0);
    }
    static void TearDownTestSuite() { fs::remove_all(dir); }

    // Collecting into a set makes the comparison independent of archive order, but a name yielded
    // twice would go unnoticed.
    static std::set<std::string> walk(Vosk::FileSystem& fsys) {
        std::set<std::string> seen;
        for (auto it = fsys.begin(), end = fsys.end(); !(it == end); ++it)
            seen.insert(*it);
        return seen;
    }
    // Enlarges the buffer by extra bytes, then cuts the result back to getSize, so callers compare
    // only the file's own bytes. A refused load comes back as the text "<failed>".
    static std::string load(Vosk::FileSystem& fsys, const std::string& path, std::size_t extra = 0) {
        std::string buffer(fsys.getSize(path) + extra, '\0');
        if (!fsys.load(path, reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size())) return "<failed>";
        return buffer.substr(0, fsys.getSize(path));
    }
};
fs::path ZipPack::dir;

TEST_F(ZipPack, BaseFolderKeepsOnlyItsFilesWithSlashes) {
    auto pack = Vosk::FileSystemZip::open(dir / "pack.vsz", "pack");
    ASSERT_TRUE(pack);
    EXPECT_EQ(walk(*pack), (std::set<std::string>{"vosk.json", "tex/a.png", "tex/b.dds", "dup.png"}));
    EXPECT_EQ(load(*pack, "vosk.json"), "{\"textures\": []}"); // DEFLATE
    EXPECT_EQ(load(*pack, "tex/b.dds"), "stored bytes");       // stored, backslash name
    EXPECT_EQ(load(*pack, "dup.png"), "second");               // the later entry wins
    std::ifstream in(dir / "image.bin", std::ios::binary);
    std::string image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(load(*pack, "tex/a.png", 7), image); // Zstandard, larger buffer
    EXPECT_EQ(pack->makeCanonical("Tex/A.png"), "Tex/A.png");
    // Names are case-sensitive, and makeCanonical returning a path does not mean that the path
    // exists.
    EXPECT_FALSE(pack->exists("Tex/A.png"));
    EXPECT_FALSE(pack->exists("packed.png"));

    auto whole = Vosk::FileSystemZip::open(dir / "pack.vsz", "");
    ASSERT_TRUE(whole);
    EXPECT_TRUE(whole->exists("readme.txt"));
    EXPECT_TRUE(whole->exists("pack/tex/a.png"));
}

TEST_F(ZipPack, ListingAgreesWithUnzip) {
    const fs::path tree = dir / "tree";
    for (const char* rel : {"vosk.json", "tex/a.png", "tex/deep/b.dds", "other/c.png"}) {
        fs::create_directories((tree / rel).parent_path());
        // The temporary stream closes at the end of the statement, so the data is on disk before
        // zip runs. The long run of 'z' gives DEFLATE something to shrink.
        std::ofstream(tree / rel) << rel << std::string(3000, 'z');
    }
    // The second zip call replaces vosk.json with an uncompressed entry, so the archive mixes both
    // methods.
    ASSERT_EQ(
        std::system(("cd '" + tree.string() + "' && zip -q -r ../tool.vsz . && zip -q -0 ../tool.vsz -r vosk.json").c_str()), 0);
    auto pack = Vosk::FileSystemZip::open(dir / "tool.vsz", "");
    ASSERT_TRUE(pack);
    std::set<std::string> listed;
    FILE* pipe = popen(("unzip -Z1 '" + (dir / "tool.vsz").string() + "'").c_str(), "r");
    char line[512];
    while (pipe && fgets(line, sizeof line, pipe)) {
        std::string name(line);
        name.pop_back();
        // Directory entries end in a slash and are dropped, because walk yields files only.
        if (!name.empty() && name.back() != '/') listed.insert(name);
    }
    if (pipe) pclose(pipe);
    EXPECT_EQ(walk(*pack), listed);
    for (const std::string& name : listed) {
        std::ifstream in(tree / name);
        std::string expected{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_EQ(load(*pack, name), expected) << name;
    }
}

TEST_F(ZipPack, BuffersThatAreTooSmallAndOtherMethods) {
    auto pack = Vosk::FileSystemZip::open(dir / "pack.vsz", "pack");
    ASSERT_TRUE(pack);
    // "stored bytes" is 12 bytes long, so this buffer holds 11 and the load must refuse.
    std::string small(pack->getSize("tex/b.dds") - 1, '\0');
    EXPECT_FALSE(pack->load("tex/b.dds", reinterpret_cast<std::uint8_t*>(small.data()), small.size()));
    EXPECT_EQ(pack->getSize("missing"), 0u);

    auto lzma = Vosk::FileSystemZip::open(dir / "lzma.vsz", "");
    ASSERT_TRUE(lzma);
    // An entry with an unsupported method is left out when listing, instead of failing later at
    // load.
    EXPECT_FALSE(lzma->exists("tex/l.png"));
    EXPECT_EQ(walk(*lzma), (std::set<std::string>{"tex/ok.png"}));
}

TEST_F(ZipPack, DamagedDataAndBrokenArchivesFailCleanly) {
    auto bad = Vosk::FileSystemZip::open(dir / "bad.vsz", "");
    ASSERT_TRUE(bad);
    EXPECT_EQ(load(*bad, "tex/a.png"), "<failed>"); // the CRC no longer matches

    // Creates a file of zero bytes, which cannot be mapped: this gives the mmap message below,
    // while the missing file gives the open one.
    std::ofstream(dir / "empty.vsz");
    std::ofstream(dir / "text.vsz") << "this is not a zip archive at all";
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(Vosk::FileSystemZip::open(dir / "empty.vsz", ""));
    EXPECT_FALSE(Vosk::FileSystemZip::open(dir / "missing.vsz", ""));
    std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("mmap failed with error"), std::string::npos);
    EXPECT_NE(errors.find("open for"), std::string::npos);
    EXPECT_FALSE(Vosk::FileSystemZip::open(dir / "text.vsz", ""));
}

} // namespace
