#include "zephro/files.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace zephro {

namespace {

std::atomic<testing::FileFault> injected_fault{testing::FileFault::None};

bool fault_at(testing::FileFault point) {
    return injected_fault.load(std::memory_order_relaxed) == point;
}

// Flushes a file's data to the disk so that a rename after it never exposes a short file,
// even after a power loss.
bool sync_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool ok = ::fdatasync(fd) == 0;
    ::close(fd);
    return ok;
}

} // namespace

void testing::set_file_fault(FileFault fault) {
    injected_fault.store(fault);
}

std::filesystem::path with_suffix(const std::filesystem::path& path, const char* suffix) {
    std::filesystem::path result = path;
    result += suffix;
    return result;
}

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

bool commit_temp_file(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    const fs::path temp = with_suffix(path, ".temp");
    std::error_code ec;
    if (!fs::is_regular_file(temp, ec)) {
        return false;
    }
    if (fault_at(testing::FileFault::FlushTemp) || !sync_file(temp)) {
        return false;
    }
    if (fs::exists(path, ec)) {
        // The backup is written beside and renamed into place, so it is always whole too.
        const fs::path backup = with_suffix(path, ".bak");
        const fs::path backup_temp = with_suffix(path, ".bak.temp");
        if (fault_at(testing::FileFault::CopyBackup) ||
            !fs::copy_file(path, backup_temp, fs::copy_options::overwrite_existing, ec)) {
            fs::remove(backup_temp, ec);
            return false;
        }
        fs::rename(backup_temp, backup, ec);
        if (ec) {
            fs::remove(backup_temp, ec);
            return false;
        }
    }
    if (fault_at(testing::FileFault::ReplaceTarget)) {
        return false;
    }
    fs::rename(temp, path, ec);
    if (ec) {
        return false;
    }
    return true;
}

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

bool read_json_with_backup(const std::filesystem::path& path, nlohmann::json& out) {
    if (read_json_file(std::ifstream(path), out)) {
        return true;
    }
    return read_json_file(open_backup_for_read(path), out);
}

bool save_json_with_backup(const std::filesystem::path& path, const nlohmann::json& value) {
    // Bytes that are not UTF-8 (a string set by a caller) are written as U+FFFD rather than
    // making the whole write fail.
    std::string text = value.dump(4, ' ', false, nlohmann::json::error_handler_t::replace);
    {
        std::ofstream stream = open_temp_for_write(path);
        if (!stream.is_open()) {
            return false;
        }
        if (fault_at(testing::FileFault::WriteTemp)) {
            // A crash halfway through the write: half the text reaches the temporary file.
            stream.write(text.data(), static_cast<std::streamsize>(text.size() / 2));
            return false;
        }
        stream.write(text.data(), static_cast<std::streamsize>(text.size()));
        stream.flush();
        if (!stream.good()) {
            return false;
        }
    }
    return commit_temp_file(path);
}

} // namespace zephro
