// Crash-safe file writing: temporary file, backup copy, fallback reads.
#include "zephro/files.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using zephro::testing::FileFault;

// Each test gets a folder of its own, named after the process id and the test, so runs side by
// side do not share a path. SetUp clears what an earlier run of the same name may have left.
// TearDown turns the injected fault off first: the fault is not held by the fixture, so a test
// that stops early at an ASSERT would otherwise leave it set for the next one.
struct Files : ::testing::Test {
    fs::path dir;
    fs::path target;

    void SetUp() override {
        dir = fs::temp_directory_path() / ("zephro-files-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        target = dir / "general.json";
    }
    void TearDown() override {
        zephro::testing::set_file_fault(FileFault::None);
        fs::remove_all(dir);
    }
    // Reads the whole file with its whitespace, which the exact text comparisons need. A file that
    // cannot be opened gives an empty string, and json::parse then throws on it.
    static std::string read_text(const fs::path& p) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The unnamed stream is destroyed at the end of the statement, so the text is flushed and
    // closed before the next line reads the file.
    static void write_text(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
};

// With no earlier target there is nothing to back up, and a finished save must not leave its
// temporary name behind.
TEST_F(Files, FirstSaveCreatesOnlyTheTarget) {
    ASSERT_TRUE(zephro::save_json_with_backup(target, json{{"a", 1}}));
    EXPECT_TRUE(fs::exists(target));
    EXPECT_FALSE(fs::exists(zephro::with_suffix(target, ".bak")));
    EXPECT_FALSE(fs::exists(zephro::with_suffix(target, ".temp")));
}

TEST_F(Files, SecondSaveKeepsTheFirstAsBackup) {
    ASSERT_TRUE(zephro::save_json_with_backup(target, json{{"a", 1}}));
    ASSERT_TRUE(zephro::save_json_with_backup(target, json{{"a", 2}}));
    EXPECT_EQ(json::parse(read_text(target))["a"], 2);
    EXPECT_EQ(json::parse(read_text(zephro::with_suffix(target, ".bak")))["a"], 1);
}

// The exact text also fixes that no newline follows the closing brace and that each list entry
// stands on its own line.
TEST_F(Files, WrittenTextIsIndentedByFourSpaces) {
    json value = json::object();
    value["list"] = {1, 2};
    value["name"] = "x";
    ASSERT_TRUE(zephro::save_json_with_backup(target, value));
    EXPECT_EQ(read_text(target), "{\n    \"list\": [\n        1,\n        2\n    ],\n    \"name\": \"x\"\n}");
}

TEST_F(Files, ReadFallsBackToTheBackup) {
    // An empty text makes an empty file, which is a different case from null, where no file is
    // made. The expected value is only read when ok is true. In the stray text row the reader
    // takes the first value, 3, and ignores what follows, so the target still counts as good.
    struct Row {
        const char* name;
        const char* target_text; // null: no file
        const char* backup_text;
        bool ok;
        int expected;
    } rows[] = {
        {"good target", "{\"v\": 1}", "{\"v\": 2}", true, 1},
        {"broken target", "{\"v\": ", "{\"v\": 2}", true, 2},
        {"missing target", nullptr, "{\"v\": 2}", true, 2},
        {"empty target", "", "{\"v\": 2}", true, 2},
        {"neither readable", "nope", "also nope", false, 0},
        {"neither exists", nullptr, nullptr, false, 0},
        {"stray text after the value", "{\"v\": 3} {\"v\": 4}", nullptr, true, 3},
        {"comments are not accepted", "// c\n{\"v\": 5}", "{\"v\": 6}", true, 6},
    };
    for (const Row& row : rows) {
        // All rows share one folder, so both files of the row before must go. Removing a file that
        // does not exist is not an error here.
        fs::remove(target);
        fs::remove(zephro::with_suffix(target, ".bak"));
        if (row.target_text)
            write_text(target, row.target_text);
        if (row.backup_text)
            write_text(zephro::with_suffix(target, ".bak"), row.backup_text);
        // The starting value shows whether a failed read leaves the caller's document alone.
        json out = "untouched";
        EXPECT_EQ(zephro::read_json_with_backup(target, out), row.ok) << row.name;
        if (row.ok) {
            EXPECT_EQ(out["v"], row.expected) << row.name;
        } else {
            EXPECT_EQ(out, "untouched") << row.name;
        }
    }
}

TEST_F(Files, AFolderInPlaceOfTheFileReadsAsAFailureAndFallsBack) {
    // Linux lets a folder be opened for reading and reports the error only at the read, so a
    // successful open does not prove that there is a file to parse.
    fs::create_directory(target);
    json out = "untouched";
    EXPECT_FALSE(zephro::read_json_file(std::ifstream(target), out));
    EXPECT_EQ(out, "untouched");
    write_text(zephro::with_suffix(target, ".bak"), "{\"v\": 7}");
    ASSERT_TRUE(zephro::read_json_with_backup(target, out));
    EXPECT_EQ(out["v"], 7);
}

TEST_F(Files, TextThatIsNotUtf8IsWrittenWithReplacementCharacters) {
    // The byte ff never occurs in UTF-8. The save has to succeed and write U+FFFD in its place,
    // the three bytes ef bf bd, instead of failing on the whole document.
    ASSERT_TRUE(zephro::save_json_with_backup(target, json{{"name", "ab\xff"}}));
    EXPECT_EQ(read_text(target), "{\n    \"name\": \"ab\xef\xbf\xbd\"\n}");
}

TEST_F(Files, CommitWithoutATemporaryFileFails) {
    write_text(target, "{}");
    // With no temporary file to move into place, the commit must report failure before it harms
    // the existing target.
    EXPECT_FALSE(zephro::commit_temp_file(target));
    EXPECT_EQ(read_text(target), "{}");
}

// A crash at any step of a save leaves a whole, parseable target or backup holding either the
// old or the new document, and the next save succeeds.
TEST_F(Files, SaveSurvivesACrashAtEveryStep) {
    const FileFault faults[] = {FileFault::WriteTemp, FileFault::FlushTemp, FileFault::CopyBackup, FileFault::ReplaceTarget};
    for (FileFault fault : faults) {
        // With an earlier backup the files start as generation 1 in the target and 0 in the
        // backup; without one there is only the target with generation 1.
        for (bool had_backup : {false, true}) {
            fs::remove(target);
            fs::remove(zephro::with_suffix(target, ".bak"));
            if (had_backup) {
                ASSERT_TRUE(zephro::save_json_with_backup(target, json{{"gen", 0}}));
            }
            ASSERT_TRUE(zephro::save_json_with_backup(target, json{{"gen", 1}}));

            // The padding makes the new document far longer than the old one, so a target cut off
            // in mid-write would not parse.
            json big = {{"gen", 2}, {"padding", std::string(10000, 'x')}};
            zephro::testing::set_file_fault(fault);
            EXPECT_FALSE(zephro::save_json_with_backup(target, big));
            zephro::testing::set_file_fault(FileFault::None);

            // The target is whole and still the old document.
            json now;
            ASSERT_NO_THROW(now = json::parse(read_text(target))) << static_cast<int>(fault);
            EXPECT_EQ(now["gen"], 1);
            if (fs::exists(zephro::with_suffix(target, ".bak"))) {
                json backup;
                ASSERT_NO_THROW(backup = json::parse(read_text(zephro::with_suffix(target, ".bak"))));
                // The backup may hold 0, if the fault came before it was renewed, or 1, if it came
                // after. A 2 would mean that the unfinished document had reached the backup.
                EXPECT_LE(backup["gen"].get<int>(), 1);
            }
            json read;
            ASSERT_TRUE(zephro::read_json_with_backup(target, read));
            EXPECT_EQ(read["gen"], 1);

            // The retry runs over whatever the failed save left. The backup must then hold
            // generation 1, the last document that was saved whole.
            ASSERT_TRUE(zephro::save_json_with_backup(target, big));
            EXPECT_EQ(json::parse(read_text(target))["gen"], 2);
            EXPECT_EQ(json::parse(read_text(zephro::with_suffix(target, ".bak")))["gen"], 1);
        }
    }
}

// A full disk: the failed save leaves no "<file>.temp" behind (it would keep the disk full), the
// file and its backup stay, and once the partial file is gone the save of another file fits. On a
// real 32 KiB tmpfs where the test may mount one, else through the injected full-disk fault.
TEST_F(Files, AFailedSaveOnAFullDiskRemovesItsTemporaryFile) {
    const fs::path small_disk = dir / "disk";
    fs::create_directories(small_disk);
    // Mounting needs privileges that an ordinary test run lacks; the call then fails and the
    // injected fault takes over.
    const bool mounted = ::mount("tmpfs", small_disk.c_str(), "tmpfs", 0, "size=32k") == 0;
    // The destructor also runs when an ASSERT leaves the test early, and it runs before TearDown,
    // which could not delete a folder that is still a mount point. The path is a reference, so
    // small_disk has to be declared first.
    struct Unmount {
        const fs::path& path;
        bool mounted;
        ~Unmount() {
            if (mounted)
                ::umount2(path.c_str(), MNT_DETACH);
        }
    } unmount{small_disk, mounted};
    const fs::path mods = small_disk / "mods.json";
    const fs::path sound = small_disk / "sound.json";
    ASSERT_TRUE(zephro::save_json_with_backup(mods, json{{"gen", 1}}));
    ASSERT_TRUE(zephro::save_json_with_backup(mods, json{{"gen", 2}}));
    ASSERT_TRUE(zephro::save_json_with_backup(sound, json{{"volume", 50}}));

    // On the real disk 40000 characters exceed its 32768 bytes, so the write cannot fit whatever
    // else is stored there.
    const json big = {{"gen", 3}, {"padding", std::string(mounted ? 40000 : 12000, 'x')}};
    if (!mounted) {
        zephro::testing::set_file_fault(FileFault::NoSpace);
    }
    EXPECT_FALSE(zephro::save_json_with_backup(mods, big));
    // A writer of its own stream (the save writer, the stored ROM) discards the same way.
    {
        std::ofstream out = zephro::open_temp_for_write(sound, std::ios::binary);
        out << std::string(mounted ? 40000 : 10, 'y');
        // Closing flushes the buffer, so an error that shows up only then is seen by the check
        // below. The file is closed before it is discarded.
        out.close();
        if (!mounted) {
            // Without the small disk these ten bytes may well be written, so the stream is marked
            // as failed by hand.
            out.setstate(std::ios::badbit);
        }
        EXPECT_FALSE(out.good());
        zephro::discard_temp_file(sound);
    }
    zephro::testing::set_file_fault(FileFault::None);
    EXPECT_FALSE(fs::exists(zephro::with_suffix(mods, ".temp")));
    EXPECT_FALSE(fs::exists(zephro::with_suffix(mods, ".bak.temp")));
    EXPECT_FALSE(fs::exists(zephro::with_suffix(sound, ".temp")));
    // Both files stand as the second save left them: the failed third save moved neither one
    // forward.
    EXPECT_EQ(json::parse(read_text(mods))["gen"], 2);
    EXPECT_EQ(json::parse(read_text(zephro::with_suffix(mods, ".bak")))["gen"], 1);

    EXPECT_TRUE(zephro::save_json_with_backup(sound, json{{"volume", 80}}));
    EXPECT_EQ(json::parse(read_text(sound))["volume"], 80);
}

TEST_F(Files, UnwritableFolderReportsFailure) {
    // The save is not expected to create the parent folder; it returns false.
    fs::path missing = dir / "no-such-folder" / "x.json";
    EXPECT_FALSE(zephro::save_json_with_backup(missing, json{{"a", 1}}));
}

TEST_F(Files, OpenForReadWithBackupPicksWhatOpens) {
    // Only the backup exists at first, and its plain text shows that opening does not depend on
    // valid JSON.
    write_text(zephro::with_suffix(target, ".bak"), "backup");
    std::ifstream in = zephro::open_for_read_with_backup(target);
    std::string s;
    in >> s;
    EXPECT_EQ(s, "backup");
    // Once the target exists it comes first. Assigning the new stream also replaces the old one's
    // end-of-file state, which would make the second read fail.
    write_text(target, "current");
    in = zephro::open_for_read_with_backup(target);
    in >> s;
    EXPECT_EQ(s, "current");
}

} // namespace
