#include "platform/atomic_file.h"

#include "fd.h"
#include "platform/read_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <limits>

namespace platform {

namespace fs = std::filesystem;

namespace {

std::atomic<testing::FileFault> injected_fault{testing::FileFault::None};

bool fault_at(testing::FileFault point) { return injected_fault.load(std::memory_order_relaxed) == point; }

using detail::Fd;

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Reads the descriptor to its end, handing each chunk to `take` (false stops with failure).
template <typename Take>
bool read_to_end(int fd, Take&& take) {
    char buffer[64 * 1024];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (got == 0) {
            return true;
        }
        if (!take(std::string_view(buffer, static_cast<std::size_t>(got)))) {
            return false;
        }
    }
}

// Flushes a file's data to the disk so that a rename after it never exposes a short file.
bool sync_file(const fs::path& path) {
    Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return file.fd >= 0 && ::fdatasync(file.fd) == 0;
}

// Makes a rename in the folder durable: the folder's entries reach the disk.
bool sync_folder(const fs::path& file_path) {
    fs::path folder = file_path.parent_path();
    if (folder.empty()) {
        folder = ".";
    }
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dir.fd >= 0 && ::fsync(dir.fd) == 0;
}

// Copies `from` to `to` (replacing it) and flushes the copy's data.
bool copy_synced(const fs::path& from, const fs::path& to) {
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0) {
        return false;
    }
    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (out.fd < 0) {
        return false;
    }
    return read_to_end(in.fd, [&](std::string_view chunk) { return write_all(out.fd, chunk); }) && ::fdatasync(out.fd) == 0;
}

// A write or commit that failed (not one stopped at a fault point, which stands for a crash)
// removes its temporary file: on a full disk a partial file would keep the disk full.
bool fail_and_discard(const fs::path& temp) {
    std::error_code ec;
    fs::remove(temp, ec);
    return false;
}

bool commit(const fs::path& path, bool temp_synced, BackupPolicy backup) {
    const fs::path temp = with_suffix(path, ".temp");
    std::error_code ec;
    if (!fs::is_regular_file(temp, ec)) {
        return false;
    }
    if (fault_at(testing::FileFault::FlushTemp)) {
        return false;
    }
    if (!temp_synced && !sync_file(temp)) {
        return fail_and_discard(temp);
    }
    if (backup == BackupPolicy::Replace && fs::exists(path, ec)) {
        const fs::path backup_path = with_suffix(path, ".bak");
        const fs::path backup_temp = with_suffix(path, ".bak.temp");
        if (fault_at(testing::FileFault::CopyBackup)) {
            fs::remove(backup_temp, ec);
            return false;
        }
        if (!copy_synced(path, backup_temp)) {
            fs::remove(backup_temp, ec);
            return fail_and_discard(temp);
        }
        fs::rename(backup_temp, backup_path, ec);
        if (ec) {
            fs::remove(backup_temp, ec);
            return fail_and_discard(temp);
        }
    }
    if (fault_at(testing::FileFault::ReplaceTarget)) {
        return false;
    }
    fs::rename(temp, path, ec);
    if (ec) {
        return fail_and_discard(temp);
    }
    // The data is already on the disk; a failed folder sync only weakens durability of the name.
    sync_folder(path);
    return true;
}

} // namespace

void testing::set_file_fault(FileFault fault) { injected_fault.store(fault); }

fs::path with_suffix(const fs::path& path, const char* suffix) {
    fs::path result = path;
    result += suffix;
    return result;
}

bool commit_temp_file(const fs::path& path, BackupPolicy backup) { return commit(path, false, backup); }

void discard_temp_file(const fs::path& path) { fail_and_discard(with_suffix(path, ".temp")); }

bool write_file_atomically(const fs::path& path, std::string_view bytes, BackupPolicy backup) {
    const fs::path temp = with_suffix(path, ".temp");
    {
        Fd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (out.fd < 0) {
            return false;
        }
        if (fault_at(testing::FileFault::WriteTemp)) {
            // A crash halfway through the write: half the bytes reach the temporary file.
            write_all(out.fd, bytes.substr(0, bytes.size() / 2));
            return false;
        }
        if (fault_at(testing::FileFault::NoSpace)) {
            // A full disk: half the bytes fit, then the write fails.
            write_all(out.fd, bytes.substr(0, bytes.size() / 2));
            return fail_and_discard(temp);
        }
        if (!write_all(out.fd, bytes)) {
            return fail_and_discard(temp);
        }
        if (!fault_at(testing::FileFault::FlushTemp) && ::fdatasync(out.fd) != 0) {
            return fail_and_discard(temp);
        }
    }
    return commit(path, true, backup);
}

std::optional<std::string> read_whole_file(const fs::path& path) {
    ReadFileResult contents = read_regular_file(path, std::numeric_limits<std::uint64_t>::max());
    if (contents.error != ReadFileError::None) {
        return std::nullopt;
    }
    return std::string(contents.bytes.begin(), contents.bytes.end());
}

} // namespace platform
