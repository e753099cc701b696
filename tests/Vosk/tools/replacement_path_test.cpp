// The replacement editor's path rule on real folders, files and links made at test time.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "vosk/tools/replacement_path.h"

namespace {

namespace fs = std::filesystem;

TEST(ReplacementPath, InsideThePackOnly) {
    const fs::path root = fs::temp_directory_path() / ("vosk-replacement-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "pack" / "textures");
    fs::create_directories(root / "elsewhere");
    std::ofstream(root / "pack" / "textures" / "a.png") << "x";
    std::ofstream(root / "elsewhere" / "b.png") << "x";
    fs::create_directory_symlink(root / "elsewhere", root / "pack" / "linked");
    const fs::path pack = root / "pack";

    struct Case {
        fs::path chosen;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {pack / "textures" / "a.png", "textures/a.png"},
        {pack / "textures" / ".." / "textures" / "a.png", "textures/a.png"},
        {pack / "new.dds", "new.dds"}, // not written yet
        {root / "elsewhere" / "b.png", std::nullopt},
        {pack / ".." / "elsewhere" / "b.png", std::nullopt},
        {pack / "linked" / "b.png", std::nullopt}, // a link inside the pack that leads out
        {pack, std::nullopt},
        {"/", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Vosk::replacementRelativePath(c.chosen, pack), c.expected) << c.chosen;
    }
    // The pack folder given with a trailing separator or a relative spelling works the same.
    EXPECT_EQ(Vosk::replacementRelativePath(pack / "textures" / "a.png", pack.string() + "/"), "textures/a.png");
    fs::remove_all(root);
}

} // namespace
