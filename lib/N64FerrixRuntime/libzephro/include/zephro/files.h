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

std::ofstream open_temp_for_write(const std::filesystem::path& path, std::ios_base::openmode mode = std::ios::out);
bool commit_temp_file(const std::filesystem::path& path);
std::ifstream open_backup_for_read(const std::filesystem::path& path, std::ios_base::openmode mode = std::ios::in);
std::ifstream open_for_read_with_backup(const std::filesystem::path& path, std::ios_base::openmode mode = std::ios::in);

// Parses one JSON value (no comments; whatever follows the first value is not examined).
// The stream is closed in every case.
bool read_json_file(std::ifstream stream, nlohmann::json& out);
// The file's value, else its backup's; out is untouched when neither reads.
bool read_json_with_backup(const std::filesystem::path& path, nlohmann::json& out);
// Writes the value indented by 4 spaces through the temporary file and commits it.
bool save_json_with_backup(const std::filesystem::path& path, const nlohmann::json& value);

using platform::with_suffix;

namespace testing {
// Points where a commit or save can be made to stop, as a crash there would.
using platform::testing::FileFault;
using platform::testing::set_file_fault;
} // namespace testing

} // namespace zephro
