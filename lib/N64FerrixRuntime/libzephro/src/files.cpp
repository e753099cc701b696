#include "zephro/files.h"

#include <nlohmann/json.hpp>

namespace zephro {

std::ofstream open_temp_for_write(const std::filesystem::path& path, std::ios_base::openmode mode) {
    return std::ofstream(with_suffix(path, ".temp"), mode | std::ios::out | std::ios::trunc);
}

std::ifstream open_backup_for_read(const std::filesystem::path& path, std::ios_base::openmode mode) {
    return std::ifstream(with_suffix(path, ".bak"), mode | std::ios::in);
}

std::ifstream open_for_read_with_backup(const std::filesystem::path& path, std::ios_base::openmode mode) {
    std::ifstream stream(path, mode | std::ios::in);
    if (stream.good()) {
        return stream;
    }
    return open_backup_for_read(path, mode);
}

bool commit_temp_file(const std::filesystem::path& path, BackupPolicy backup) { return platform::commit_temp_file(path, backup); }

bool read_json_file(std::ifstream stream, nlohmann::json& out) {
    if (!stream.good()) {
        return false;
    }
    try {
        nlohmann::json value;
        stream >> value;
        out = std::move(value);
        return true;
    } catch (const nlohmann::json::exception&) {
        return false;
    } catch (const std::ios_base::failure&) {
        // A read error below the parser (for instance a folder in place of the file).
        return false;
    }
}

JsonSource read_json_with_source(const std::filesystem::path& path, nlohmann::json& out) {
    if (read_json_file(std::ifstream(path), out)) {
        return JsonSource::File;
    }
    return read_json_file(open_backup_for_read(path), out) ? JsonSource::Backup : JsonSource::None;
}

bool read_json_with_backup(const std::filesystem::path& path, nlohmann::json& out) {
    return read_json_with_source(path, out) != JsonSource::None;
}

bool save_json_with_backup(const std::filesystem::path& path, const nlohmann::json& value, BackupPolicy backup) {
    // Bytes that are not UTF-8 (a string set by a caller) are written as U+FFFD rather than
    // making the whole write fail.
    const std::string text = value.dump(4, ' ', false, nlohmann::json::error_handler_t::replace);
    return platform::write_file_atomically(path, text, backup);
}

} // namespace zephro
