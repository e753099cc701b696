// The runtime's file helpers for every file the program rewrites while it runs (settings, mod
// list, mod configurations, save files): stream and JSON forms over the platform layer's
// crash-safe writer (platform/atomic_file.h). New contents go to "<file>.temp"; a commit keeps
// the previous file as "<file>.bak" and then replaces the file; readers fall back to the backup.
//
// Thread: any; no state. One file is written by one thread at a time (the caller's duty).
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <platform/atomic_file.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace zephro {

using platform::BackupPolicy;

std::ofstream open_temp_for_write(const std::filesystem::path& path, std::ios_base::openmode mode = std::ios::out);
bool commit_temp_file(const std::filesystem::path& path, BackupPolicy backup = BackupPolicy::Replace);
// Removes "<path>.temp" after a write through open_temp_for_write that failed.
using platform::discard_temp_file;
std::ifstream open_backup_for_read(const std::filesystem::path& path, std::ios_base::openmode mode = std::ios::in);
std::ifstream open_for_read_with_backup(const std::filesystem::path& path, std::ios_base::openmode mode = std::ios::in);

// Parses one JSON value (no comments; whatever follows the first value is not examined).
// The stream is closed in every case.
bool read_json_file(std::ifstream stream, nlohmann::json& out);
// Which file a read with backup took its value from.
enum class JsonSource { None, File, Backup };
// The file's value, else its backup's; out is untouched when neither reads.
JsonSource read_json_with_source(const std::filesystem::path& path, nlohmann::json& out);
bool read_json_with_backup(const std::filesystem::path& path, nlohmann::json& out);
// The backup policy for the next write of a file that was last read with `source`: when the
// value came from the backup, the file that failed must not replace it. (When neither read, the
// broken file still becomes the backup: it is the only copy left.)
inline BackupPolicy backup_policy_after(JsonSource source) {
    return source == JsonSource::Backup ? BackupPolicy::Keep : BackupPolicy::Replace;
}
// Writes the value indented by 4 spaces through the temporary file and commits it.
bool save_json_with_backup(const std::filesystem::path& path, const nlohmann::json& value,
                           BackupPolicy backup = BackupPolicy::Replace);

using platform::with_suffix;

namespace testing {
// Points where a commit or save can be made to stop, as a crash there would.
using platform::testing::FileFault;
using platform::testing::set_file_fault;
} // namespace testing

} // namespace zephro
