// Crash-safe replacement of a file that the program rewrites while it runs (settings, profiles,
// mod lists, save files, texture-pack databases).
//
// New contents go to "<file>.temp". A commit flushes that file's data to the disk, keeps the
// previous file as "<file>.bak" (written beside as "<file>.bak.temp" and renamed, so the backup
// is whole too), replaces the file with an atomic rename and syncs the folder, so that the new
// name survives a power cut. A crash at any step leaves the file whole (old or new contents) and
// the backup whole; readers fall back to the backup. A write or commit that fails (a full disk,
// a read-only folder) removes "<file>.temp", so that a partial file never keeps the disk full.
//
// Thread: any; no state but the test fault point. One file is written by one thread at a time
// (the caller's duty).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The name with a suffix appended as text ("a.json" + ".bak" = "a.json.bak").
std::filesystem::path with_suffix(const std::filesystem::path& path, const char* suffix);

// What a commit does with "<file>.bak".
enum class BackupPolicy {
    Replace, // the previous file becomes the backup (the usual case)
    Keep,    // the backup stays as it is: the previous file is known to be broken (its reader
             // fell back to the backup), and copying it would lose the last good copy
};

// Commits "<path>.temp" over `path` as described above. False when the temporary file is missing
// or a step failed; the target and its backup are then untouched and the temporary file is gone.
bool commit_temp_file(const std::filesystem::path& path, BackupPolicy backup = BackupPolicy::Replace);
// Removes "<path>.temp" (a write through one's own stream that failed before its commit).
void discard_temp_file(const std::filesystem::path& path);

// Writes `bytes` to "<path>.temp" and commits it.
bool write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                           BackupPolicy backup = BackupPolicy::Replace);

// The whole contents of a regular file; nothing when it is missing, not a regular file or
// cannot be read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

namespace testing {
// Points where a write or commit can be made to stop, as a crash there would; NoSpace is not a
// crash but a full disk: half the bytes of the temporary file fit, then the write fails.
enum class FileFault { None, WriteTemp, FlushTemp, CopyBackup, ReplaceTarget, NoSpace };
// While set, the writer stops at that point (a stopped write leaves half the bytes behind).
void set_file_fault(FileFault fault);
} // namespace testing

} // namespace platform
