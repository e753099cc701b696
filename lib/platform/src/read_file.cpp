#include "platform/read_file.h"

#include "fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform {

namespace {

using detail::Fd;

ReadFileResult failure(ReadFileError error) { return ReadFileResult{{}, error}; }

} // namespace

ReadFileResult read_regular_file(const std::filesystem::path& path, std::uint64_t max_size, const ReadProgress& progress) {
    // A piece small enough to stay in the second-level cache until `progress` has seen it.
    constexpr std::size_t kPiece = 256 * 1024;
    // O_NONBLOCK: opening a FIFO without a writer (or a device that waits) returns at once; the
    // type check below refuses it before any read.
    Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (in.fd < 0) {
        return failure(errno == EISDIR ? ReadFileError::NotRegularFile : ReadFileError::CannotOpen);
    }
    struct stat info {};
    if (::fstat(in.fd, &info) != 0) {
        return failure(ReadFileError::ReadFailed);
    }
    if (!S_ISREG(info.st_mode)) {
        return failure(ReadFileError::NotRegularFile);
    }
    if (static_cast<std::uint64_t>(info.st_size) > max_size) {
        return failure(ReadFileError::TooLarge);
    }
    ReadFileResult result;
    result.bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t filled = 0;
    for (;;) {
        if (filled == result.bytes.size()) {
            // The file may have grown since it was measured: room for one more block, within the bound.
            const std::uint64_t room = max_size - filled;
            if (room == 0) {
                char probe;
                ssize_t more = ::read(in.fd, &probe, 1);
                if (more < 0 && errno == EINTR) {
                    continue;
                }
                if (more < 0) {
                    return failure(ReadFileError::ReadFailed);
                }
                if (more > 0) {
                    return failure(ReadFileError::TooLarge);
                }
                break;
            }
            result.bytes.resize(filled + static_cast<std::size_t>(std::min<std::uint64_t>(room, 64 * 1024)));
        }
        std::size_t want = result.bytes.size() - filled;
        if (progress) {
            want = std::min(want, kPiece);
        }
        ssize_t got = ::read(in.fd, result.bytes.data() + filled, want);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return failure(ReadFileError::ReadFailed);
        }
        if (got == 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
        if (progress) {
            progress(result.bytes.data(), filled);
        }
    }
    result.bytes.resize(filled);
    return result;
}

} // namespace platform
