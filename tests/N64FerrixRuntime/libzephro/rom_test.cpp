// ROM intake: byte orders, identity by hash, the stored ROM and its checks.
#include "zephro/game.h"
#include "zephro/rom.h"

#include "tool_output.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <random>

namespace {

namespace fs = std::filesystem;
using zephro::RomValidationError;

using testtools::xxhsum_h3;

// The stream is a temporary, so it is flushed and closed at the end of the statement and the file
// is complete when the function returns. An existing file is truncated first, because that is how
// an ofstream opens by default.
void write_file(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The seed decides the contents: the same size, name and seed give the same bytes, while another
// seed gives another image under the same name, which is how the tests make a different revision.
// The size must cover the first word and the name at 0x20, so "VARETH WILDS" (12 letters) needs at
// least 0x2C bytes.
std::vector<std::uint8_t> make_rom(std::size_t size, const char* name, unsigned seed) {
    std::vector<std::uint8_t> rom(size);
    std::mt19937 rng(seed);
    for (auto& b : rom)
        b = static_cast<std::uint8_t>(rng());
    // The first word goes in after the random fill, which would otherwise overwrite it. 80 37 12
    // 40 is the big-endian order; byte-swapped it reads 37 80 40 12 and little-endian 40 12 37 80.
    rom[0] = 0x80;
    rom[1] = 0x37;
    rom[2] = 0x12;
    rom[3] = 0x40;
    // The terminating zero ends the loop and is not copied, so the bytes after the name stay
    // random. An empty name writes nothing, which lets a caller ask for an image that ends at
    // 0x24.
    for (std::size_t i = 0; name[i] != 0; i++)
        rom[0x20 + i] = static_cast<std::uint8_t>(name[i]);
    return rom;
}

// One image in three byte orders and a registry that knows just this image, by its hash and
// internal name. A test that needs another game or another app folder changes the global state
// itself; the next SetUp puts it back.
struct RomIntake : ::testing::Test {
    fs::path dir;
    fs::path big, swapped, little;
    std::uint64_t hash = 0;
    const std::string game_id = "testgame.n64.proto";

    void SetUp() override {
        // The process id and test name keep test processes that run at the same time out of each
        // other's files.
        dir = fs::temp_directory_path() / ("zephro-rom-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A process id can come round again, so a folder left by an earlier run is emptied before
        // use.
        fs::remove_all(dir);
        fs::create_directories(dir / "app");
        zephro::set_app_folder_path(dir / "app");
        big = dir / "game.z64";
        swapped = dir / "game.v64";
        little = dir / "game.n64";
        write_file(big, make_rom(256 * 1024, "VARETH WILDS", 1));
        // The other two orders, made by standard tools.
        ASSERT_EQ(std::system(("dd if='" + big.string() + "' of='" + swapped.string() + "' conv=swab status=none").c_str()), 0);
        // objcopy reverses each group of four bytes, so 80 37 12 40 becomes 40 12 37 80. The image
        // length has to be a multiple of four for this; 256 KiB is.
        ASSERT_EQ(std::system(
                      ("objcopy -I binary -O binary --reverse-bytes=4 '" + big.string() + "' '" + little.string() + "'").c_str()),
                  0);
        // The hash comes from the xxhsum helper and not from zephro, so a mistake in the library's
        // own hashing can't hide by being on both sides of a comparison.
        hash = xxhsum_h3(big);
        // A game registered with hash 0 counts as one without a supported image (see the NotYet
        // test), which would make the other tests fail for a misleading reason.
        ASSERT_NE(hash, 0u);

        // The registry outlives a single test in this process, so the game an earlier test
        // registered under the same id has to go first.
        zephro::testing::reset_game_registry();
        zephro::GameDescription game;
        game.rom_hash = hash;
        game.internal_name = "VARETH WILDS";
        game.display_name = "Test Game";
        game.game_id = game_id;
        zephro::register_game(game);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path stored() const { return dir / "app" / (game_id + ".z64"); }
};

TEST_F(RomIntake, EveryByteOrderIsStoredBigEndian) {
    const std::vector<std::uint8_t> expected = zephro::read_whole_file(big);
    for (const fs::path& file : {big, swapped, little}) {
        // Without this, a select_rom that wrote nothing could pass on the file stored in the
        // previous round.
        fs::remove(stored());
        ASSERT_EQ(zephro::select_rom(file, game_id), RomValidationError::Good) << file;
        EXPECT_EQ(zephro::read_whole_file(stored()), expected) << file;
        EXPECT_EQ(xxhsum_h3(stored()), hash);
    }
}

// Conversion and hash in one pass, from memory (a copy) and from a file (in place while it is
// read), over sizes that end inside a vector, inside a word, right after one of the pieces the
// pass works in, and several pieces in; also from a source that starts off any alignment. The
// expected image comes from dd/objcopy over the zero-padded input, its hash from xxhsum.
TEST_F(RomIntake, OnePassConversionMatchesStandardToolsAtEverySize) {
    // One source order: the four bytes that mark it, and a shell command with %in and %out
    // placeholders that turns it into the big-endian order.
    struct Order {
        const char* name;
        std::uint8_t first[4];
        std::string tool; // converts the padded input to big-endian order
    };
    // The commands are their own inverses: swapping byte pairs or reversing words a second time
    // restores the big-endian order, so the same tool options serve here as in SetUp, only in the
    // other direction.
    const Order orders[] = {
        {"big-endian", {0x80, 0x37, 0x12, 0x40}, "cp '%in' '%out'"},
        {"byte-swapped", {0x37, 0x80, 0x40, 0x12}, "dd if='%in' of='%out' conv=swab status=none"},
        {"little-endian", {0x40, 0x12, 0x37, 0x80}, "objcopy -I binary -O binary --reverse-bytes=4 '%in' '%out'"},
    };
    // The larger sizes work out to 16391, 49165, 131074 and 300001 bytes. Of the list, 4 and 48
    // are whole words; the others need one to three zero bytes to complete the last word, for
    // example 21 grows to 24.
    const std::size_t sizes[] = {4, 7, 21, 48, 16 * 1024 + 4 + 3, 3 * 16 * 1024 + 13, 2 * 64 * 1024 + 2, 300001};
    std::mt19937 rng(11);
    for (const Order& order : orders) {
        for (std::size_t size : sizes) {
            for (std::size_t offset : {0, 1, 3}) {
                const std::string label =
                    std::string(order.name) + ", " + std::to_string(size) + " bytes at offset " + std::to_string(offset);
                std::vector<std::uint8_t> buffer(offset + size);
                // The bytes before the offset are random too, so a pass that started reading at
                // the wrong place would give a different image.
                for (auto& b : buffer)
                    b = static_cast<std::uint8_t>(rng());
                // The order is recognised from the first word of the source, which starts at the
                // offset and not at the start of the buffer.
                std::copy(order.first, order.first + 4, buffer.begin() + static_cast<std::ptrdiff_t>(offset));
                const std::span<const std::uint8_t> source(buffer.data() + offset, size);

                const fs::path input = dir / "input.bin";
                const fs::path padded = dir / "padded.bin";
                const fs::path expected_file = dir / "expected.z64";
                write_file(input, {source.begin(), source.end()});
                std::vector<std::uint8_t> zero_padded(source.begin(), source.end());
                // Rounds up to the next multiple of four: 21 gives 24 & ~3 = 24, while 48 gives 51
                // & ~3 = 48 and stays as it is.
                zero_padded.resize((size + 3) & ~std::size_t{3}, 0);
                write_file(padded, zero_padded);
                std::string command = order.tool;
                // Each placeholder occurs once in the command, and the quotes around it in the
                // template keep a path with spaces in one piece.
                command.replace(command.find("%in"), 3, padded.string());
                command.replace(command.find("%out"), 4, expected_file.string());
                ASSERT_EQ(std::system(command.c_str()), 0) << label;
                const std::vector<std::uint8_t> expected = zephro::read_whole_file(expected_file);
                const std::uint64_t expected_hash = xxhsum_h3(expected_file);
                // Shows that the tool kept the padding, so the comparisons below also check that
                // the library's result has the padded length.
                ASSERT_EQ(expected.size(), zero_padded.size()) << label;

                std::vector<std::uint8_t> copied;
                EXPECT_EQ(zephro::normalize_rom_and_hash(source, copied), std::optional(expected_hash)) << label;
                EXPECT_EQ(copied, expected) << label;

                // A file has no alignment to vary, and the in-place form owns its vector, so these
                // two paths need just one run for each size.
                if (offset == 0) {
                    std::vector<std::uint8_t> read;
                    std::uint64_t read_hash = 0;
                    ASSERT_EQ(zephro::read_rom_file(input, read, read_hash), RomValidationError::Good) << label;
                    EXPECT_EQ(read_hash, expected_hash) << label;
                    EXPECT_EQ(read, expected) << label;
                    // The input here is not padded but the expected image is, so the call has to
                    // grow the vector as well as reorder it: 21 bytes come back as 24.
                    std::vector<std::uint8_t> in_place(source.begin(), source.end());
                    ASSERT_TRUE(zephro::normalize_rom_byte_order(in_place)) << label;
                    EXPECT_EQ(in_place, expected) << label;
                }
            }
        }
    }
    // A refusal must leave the caller's vector as it was. The three sources are a first word of no
    // known order, one byte (too short to hold the word) and an empty span.
    std::vector<std::uint8_t> untouched{1, 2, 3};
    EXPECT_EQ(zephro::normalize_rom_and_hash(std::vector<std::uint8_t>{0x80, 0x37, 0x12, 0x41}, untouched), std::nullopt);
    EXPECT_EQ(zephro::normalize_rom_and_hash(std::vector<std::uint8_t>{0x80}, untouched), std::nullopt);
    EXPECT_EQ(zephro::normalize_rom_and_hash({}, untouched), std::nullopt);
    EXPECT_EQ(untouched, (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST_F(RomIntake, BadFilesGetTheirErrorAndLeaveTheStoredRomAlone) {
    // A good ROM is stored first, so that each row below has something it could damage.
    ASSERT_EQ(zephro::select_rom(big, game_id), RomValidationError::Good);
    const std::vector<std::uint8_t> good = zephro::read_whole_file(stored());

    // The same name with other contents: the hash fails but the name matches, which is what
    // separates IncorrectVersion from IncorrectRom.
    auto other_revision = make_rom(256 * 1024, "VARETH WILDS", 2);
    auto other_game = make_rom(256 * 1024, "SOMETHING ELSE", 3);
    auto truncated = zephro::read_whole_file(big);
    truncated.resize(truncated.size() - 3); // also not a multiple of 4
    // The first word is valid, but of the name field at 0x20 only four bytes exist, fewer than the
    // 12 letters to compare. The result must be a mismatch and not a read past the end.
    auto short_named = make_rom(0x24, "", 4);
    // The exists flag tells the first two rows apart, since both have no bytes: one has no file at
    // all, the other an empty one.
    struct Row {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool exists;
        RomValidationError expected;
    } rows[] = {
        {"missing file", {}, false, RomValidationError::FailedToOpen},
        {"empty file", {}, true, RomValidationError::FailedToOpen},
        {"one byte 0x80", {0x80}, true, RomValidationError::NotARom},
        {"unknown first word", {0x80, 0x37, 0x12, 0x41, 0, 0, 0, 0}, true, RomValidationError::NotARom},
        {"text file", {'h', 'e', 'l', 'l', 'o'}, true, RomValidationError::NotARom},
        {"other revision", other_revision, true, RomValidationError::IncorrectVersion},
        {"other game", other_game, true, RomValidationError::IncorrectRom},
        {"truncated image", truncated, true, RomValidationError::IncorrectVersion},
        {"too short for the name", short_named, true, RomValidationError::IncorrectRom},
    };
    for (const Row& row : rows) {
        fs::path file = dir / "candidate.bin";
        // The rows share one file name, so a row that wants no file must not find the one written
        // for another row.
        fs::remove(file);
        if (row.exists)
            write_file(file, row.bytes);
        EXPECT_EQ(zephro::select_rom(file, game_id), row.expected) << row.name;
        EXPECT_EQ(zephro::read_whole_file(stored()), good) << row.name << " touched the stored ROM";
    }
    // The file itself is good here, so the error can come from the unknown game id alone.
    EXPECT_EQ(zephro::select_rom(big, "unknown.game"), RomValidationError::OtherError);
}

// Peak resident memory of this process, in KiB.
long peak_resident_kib() {
    // VmHWM is the kernel's high-water mark for resident memory. It does not fall when memory is
    // freed, so even a buffer that is already gone again shows up.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // With a start position of 0, rfind can match just at the start of the line, which makes
        // this a prefix test.
        if (line.rfind("VmHWM:", 0) == 0) {
            // Skips the six characters of "VmHWM:"; stol then passes over the blanks and stops
            // before the unit.
            return std::stol(line.substr(6));
        }
    }
    // A negative value tells the caller that there was no reading; refuse_each ends with status 4
    // in that case.
    return -1;
}

struct NonRomFile {
    const char* name;
    fs::path path;
    RomValidationError expected;
};

// The child's side of the test below.
[[noreturn]] void refuse_each(const std::vector<NonRomFile>& rows, const std::string& game_id) {
    ::alarm(20); // a call that blocks ends the child with SIGALRM
    // Root reads any file: the unreadable case is checked as an ordinary user.
    if (::geteuid() == 0 && (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)) {
        // The group is changed before the user, because a process that has given up the root user
        // may no longer change its groups.
        std::fprintf(stderr, "cannot leave root\n");
        // _Exit skips destructors, exit handlers and the fixture's TearDown. The statuses 2 to 5
        // tell the failures apart, and the parent accepts just 0.
        std::_Exit(5);
    }
    // Taken after the fixture has built its images, so that memory they needed is already in the
    // mark and only growth beyond it counts.
    const long before = peak_resident_kib();
    for (const auto& row : rows) {
        try {
            const RomValidationError got = zephro::select_rom(row.path, game_id);
            if (got != row.expected) {
                std::fprintf(stderr, "%s: result %d\n", row.name, static_cast<int>(got));
                std::_Exit(2);
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: threw %s\n", row.name, e.what());
            std::_Exit(3);
        }
    }
    const long grown = peak_resident_kib() - before;
    // The limit is 16 MiB, far below the 2 GiB of the sparse file, so reading that file whole
    // would go over it.
    if (before < 0 || grown > 16 * 1024) {
        std::fprintf(stderr, "peak memory grew by %ld KiB\n", grown);
        std::_Exit(4);
    }
    std::fprintf(stderr, "every file refused; peak memory grew by %ld KiB\n", grown);
    std::_Exit(0);
}

// Files that are no ROM image at all: each gives its result at once, without throwing, without
// blocking, and without reading the file whole. Runs in a child process: it measures its own
// peak memory, ends itself if a call blocks, and may give up its root rights.
TEST_F(RomIntake, WhatIsNotAReadableRomFileIsRefusedWithoutBlockingOrReadingItWhole) {
    // In this style the child starts the test binary again and runs SetUp and this body up to
    // EXPECT_EXIT. It has a process id of its own, so it builds its own folder and files.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path folder = dir / "a folder.z64";
    fs::create_directories(folder / "inside");
    const fs::path fifo = dir / "fifo.z64";
    // Opening a FIFO for reading normally waits until a writer comes, and none does here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    const fs::path sparse = dir / "sparse.z64";
    // The first word is a valid one, so the NotARom expected for this file can't come from the
    // signature check.
    write_file(sparse, {0x80, 0x37, 0x12, 0x40});
    fs::resize_file(sparse, std::uint64_t{2} << 30); // 2 GiB, almost all of it a hole
    const fs::path locked = dir / "locked.z64";
    fs::copy_file(big, locked);
    // Done after the copy, since the file must still be written. Root ignores these permissions,
    // which is why the child gives up root.
    fs::permissions(locked, fs::perms::none);
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec); // the unprivileged child must reach the files

    const std::vector<NonRomFile> rows = {
        {"a folder", folder, RomValidationError::FailedToOpen},
        {"a FIFO without a writer", fifo, RomValidationError::FailedToOpen},
        {"a character device", "/dev/zero", RomValidationError::FailedToOpen},
        {"a 2 GiB sparse file", sparse, RomValidationError::NotARom},
        {"an unreadable file", locked, RomValidationError::FailedToOpen},
    };
    EXPECT_EXIT(refuse_each(rows, game_id), ::testing::ExitedWithCode(0), "every file refused");
    EXPECT_FALSE(fs::exists(stored()));
}

TEST_F(RomIntake, FailureToWriteTheStoredRomIsReported) {
    // The image is accepted but the folder to store it in does not exist, so the result must be an
    // error and not Good.
    zephro::set_app_folder_path(dir / "no-such-folder");
    EXPECT_EQ(zephro::select_rom(big, game_id), RomValidationError::OtherError);
}

TEST_F(RomIntake, StoredRomIsCheckedAtStartAndLoadedAtGameStart) {
    const zephro::GameDescription* game = zephro::find_game(game_id);
    ASSERT_NE(game, nullptr);
    EXPECT_FALSE(zephro::check_stored_rom(*game)); // none stored yet
    // The little-endian file is used on purpose: the first byte 0x80 checked below then shows that
    // the loaded image was converted.
    ASSERT_EQ(zephro::select_rom(little, game_id), RomValidationError::Good);
    EXPECT_TRUE(zephro::check_stored_rom(*game));
    ASSERT_TRUE(zephro::load_stored_rom(game_id));
    EXPECT_EQ(zephro::get_rom().size(), 256u * 1024);
    EXPECT_EQ(zephro::get_rom()[0], 0x80);

    // Edited by hand: deleted at the next check, and the image stays as it was.
    auto bytes = zephro::read_whole_file(stored());
    // Flips one bit at offset 100, behind the name (0x20 to 0x2B), so the first word and the name
    // still match and the hash has to catch it.
    bytes[100] ^= 1;
    write_file(stored(), bytes);
    EXPECT_FALSE(zephro::load_stored_rom(game_id));
    EXPECT_FALSE(fs::exists(stored()));
    EXPECT_EQ(zephro::get_rom().size(), 256u * 1024);
}

TEST_F(RomIntake, AStoredRomThatCannotBeRemovedIsReportedAndLeft) {
    const zephro::GameDescription* game = zephro::find_game(game_id);
    ASSERT_NE(game, nullptr);
    // A folder that is not empty where the stored ROM would be.
    fs::create_directories(stored() / "inside");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(zephro::check_stored_rom(*game));
    EXPECT_FALSE(zephro::load_stored_rom(game_id));
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The expected text stops at the opening bracket, because the reason that follows comes from
    // the system and its wording varies.
    const std::string line =
        "The stored ROM \"" + stored().string() + "\" does not match the supported image and could not be removed (";
    const std::size_t first = err.find(line);
    ASSERT_NE(first, std::string::npos) << err;
    // Starting one character after the first match finds a second message: one from
    // check_stored_rom and one from load_stored_rom.
    EXPECT_NE(err.find(line, first + 1), std::string::npos) << "once for each check: " << err;
    EXPECT_TRUE(fs::is_directory(stored() / "inside"));
}

TEST_F(RomIntake, AGameThatNamesNoSupportedImageAcceptsNoneAndDeletesNothing) {
    // The fixture has already registered a game under this id, one with a hash.
    zephro::testing::reset_game_registry();
    zephro::GameDescription game;
    game.rom_hash = 0;
    game.internal_name = "VARETH WILDS";
    game.display_name = "Test Game";
    game.game_id = game_id;
    zephro::register_game(game);
    // The game's own name: not "the wrong version", which would be false, but "not yet".
    EXPECT_EQ(zephro::select_rom(big, game_id), RomValidationError::NotYet);
    // The name can be compared even without a known hash, so another game still gets IncorrectRom
    // and not NotYet.
    write_file(dir / "other.z64", make_rom(4096, "ANOTHER GAME", 2));
    EXPECT_EQ(zephro::select_rom(dir / "other.z64", game_id), RomValidationError::IncorrectRom);
    // A stored ROM (from a build that knew the image) stays where it is.
    fs::copy_file(big, stored());
    EXPECT_FALSE(zephro::check_stored_rom(*zephro::find_game(game_id)));
    EXPECT_FALSE(zephro::load_stored_rom(game_id));
    EXPECT_TRUE(fs::exists(stored()));
}

TEST(RomTexts, LauncherTexts) {
    EXPECT_STREQ(zephro::rom_validation_error_text(RomValidationError::NotARom), "This is not a valid ROM file.");
    EXPECT_STREQ(
        zephro::rom_validation_error_text(RomValidationError::IncorrectVersion),
        "This ROM is the correct game, but the wrong version.\nThis project requires the NTSC-U N64 version of the game.");
    // A value outside the enumerators must fall through to the general text.
    EXPECT_STREQ(zephro::rom_validation_error_text(static_cast<RomValidationError>(42)), "An unknown error has occurred.");
}

} // namespace
