// The crash-safe writer: what a stop at each step leaves behind, and the whole-file reader on
// things that are not regular files.
#include "platform/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using platform::testing::FileFault;

// Each test works in a folder of its own, named from the process id and the test's name, so test
// programs running side by side don't meet in the same files. SetUp only names the target; the
// test itself decides what stands there.
struct AtomicFile : ::testing::Test {
    fs::path dir;
    fs::path target;

    void SetUp() override {
        dir = fs::temp_directory_path() / ("platform-atomic-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A folder left by an earlier process with the same id would bring old targets and backups
        // into the existence checks.
        fs::remove_all(dir);
        fs::create_directories(dir);
        target = dir / "file.bin";
    }
    void TearDown() override {
        // The fault stays set until it is cleared, and a failed ASSERT leaves the test before its
        // own reset, so it is cleared here before the next test writes.
        platform::testing::set_file_fault(FileFault::None);
        fs::remove_all(dir);
    }
};

TEST_F(AtomicFile, ReplacingKeepsTheOldContentsAsAWholeBackup) {
    ASSERT_TRUE(platform::write_file_atomically(target, "first"));
    // The first write had no earlier contents to keep, so no backup appears.
    EXPECT_FALSE(fs::exists(platform::with_suffix(target, ".bak")));
    ASSERT_TRUE(platform::write_file_atomically(target, std::string(200000, 'x')));
    EXPECT_EQ(platform::read_whole_file(target), std::string(200000, 'x'));
    EXPECT_EQ(platform::read_whole_file(platform::with_suffix(target, ".bak")), "first");
    EXPECT_FALSE(fs::exists(platform::with_suffix(target, ".temp")));
    EXPECT_FALSE(fs::exists(platform::with_suffix(target, ".bak.temp")));
}

TEST_F(AtomicFile, AStopAtAnyStepLeavesTheTargetAndBackupWhole) {
    for (FileFault fault : {FileFault::WriteTemp, FileFault::FlushTemp, FileFault::CopyBackup, FileFault::ReplaceTarget}) {
        SCOPED_TRACE(static_cast<int>(fault));
        // Three writes bring every round to the same start, whatever the last one left: the target
        // holds "old" and the backup holds "older-backup-then-old". The two texts differ, so the
        // checks below can tell which one survived.
        ASSERT_TRUE(platform::write_file_atomically(target, "old"));
        ASSERT_TRUE(platform::write_file_atomically(target, "older-backup-then-old"));
        ASSERT_TRUE(platform::write_file_atomically(target, "old"));
        platform::testing::set_file_fault(fault);
        EXPECT_FALSE(platform::write_file_atomically(target, "new contents"));
        platform::testing::set_file_fault(FileFault::None);
        EXPECT_EQ(platform::read_whole_file(target), "old");
        // The backup is the one before, or (a stop after the backup step) a whole copy of the target.
        const auto backup = platform::read_whole_file(platform::with_suffix(target, ".bak"));
        // At ReplaceTarget the backup step is already over, so the backup may hold "old", the same
        // text as the untouched target.
        EXPECT_TRUE(backup == "older-backup-then-old" || (fault == FileFault::ReplaceTarget && backup == "old"))
            << backup.value_or("(none)");
        // The next write goes through.
        EXPECT_TRUE(platform::write_file_atomically(target, "next"));
        EXPECT_EQ(platform::read_whole_file(target), "next");
    }
}

TEST_F(AtomicFile, AWriteThatFailsRemovesItsTemporaryFile) {
    ASSERT_TRUE(platform::write_file_atomically(target, "old"));
    ASSERT_TRUE(platform::write_file_atomically(target, "older-then-old"));
    platform::testing::set_file_fault(FileFault::NoSpace);
    EXPECT_FALSE(platform::write_file_atomically(target, std::string(5000, 'n')));
    platform::testing::set_file_fault(FileFault::None);
    // A stop may leave its temporary file behind, but a write that fails while the program runs on
    // has to clear it away.
    EXPECT_FALSE(fs::exists(platform::with_suffix(target, ".temp")));
    EXPECT_EQ(platform::read_whole_file(target), "older-then-old");
    EXPECT_EQ(platform::read_whole_file(platform::with_suffix(target, ".bak")), "old");
    // A commit that cannot replace the target (a folder stands there) removes the temporary file.
    const fs::path folder = dir / "folder";
    fs::create_directories(folder / "inside");
    // The temporary file is made by hand to run the commit alone. The unnamed stream closes at the
    // end of this statement, so its text is on disk before the commit.
    std::ofstream(platform::with_suffix(folder, ".temp")) << "new";
    EXPECT_FALSE(platform::commit_temp_file(folder));
    EXPECT_TRUE(fs::is_directory(folder / "inside"));
    EXPECT_FALSE(fs::exists(platform::with_suffix(folder, ".temp")));
}

TEST_F(AtomicFile, OnlyRegularFilesAreRead) {
    EXPECT_EQ(platform::read_whole_file(dir / "missing"), std::nullopt);
    EXPECT_EQ(platform::read_whole_file(dir), std::nullopt);
    // Opening a fifo for reading normally blocks until a writer comes, and none comes here, so a
    // plain open would hang the test.
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(platform::read_whole_file(fifo), std::nullopt); // refused, not waited on
    std::ofstream(dir / "empty").close();
    // An empty file gives an empty string, which is distinct from the nullopt of a file that can't
    // be read.
    EXPECT_EQ(platform::read_whole_file(dir / "empty"), std::string());
}

TEST_F(AtomicFile, AFolderInPlaceOfTheTargetFailsWithoutLosingIt) {
    fs::create_directories(target);
    EXPECT_FALSE(platform::write_file_atomically(target, "x"));
    EXPECT_TRUE(fs::is_directory(target));
    // Nothing wrote a temporary file for this name, so the commit has nothing to put in place.
    EXPECT_FALSE(platform::commit_temp_file(dir / "never-written"));
}

} // namespace
