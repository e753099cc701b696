/*
 * Reaches files below one root folder by relative name, so that neither a ".." part nor a symbolic
 * link below the root leads out of it. The root is opened once; open_parent checks a name, walks
 * its folders by descriptor and hands back the last folder with the leaf name, and the public
 * calls act on that leaf relative to the descriptor. A Writer owns the descriptor of a created
 * file and closes it.
 */
#include "platform/contained_folder.h"

#include "fd.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace platform {

namespace {

// Empty parts are kept so that is_contained_name can refuse them: "a//b" gives "a", "", "b", and
// "/a" gives "", "a".
std::vector<std::string> split_parts(const std::string& relative) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = relative.find('/', start);
        parts.push_back(relative.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return parts;
}

} // namespace

bool is_contained_name(const std::string& relative) {
    // A zero byte would end the name early once c_str() hands it to the system, so the name
    // checked and the name used would differ.
    if (relative.empty() || relative.find('\0') != std::string::npos) {
        return false;
    }
    for (const std::string& part : split_parts(relative)) {
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
    }
    return true;
}

ContainedFolder::ContainedFolder(const std::filesystem::path& root) : root_(root) {
    root_fd_ = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

ContainedFolder::~ContainedFolder() {
    if (root_fd_ >= 0) {
        ::close(root_fd_);
    }
}

// For "a/b/c" this opens a, then b inside it, returns b's descriptor and sets leaf to "c"; the
// caller must close the descriptor. A failure returns -1 and leaves the reason in errno, which
// kind reads.
int ContainedFolder::open_parent(const std::string& relative, std::string& leaf) const {
    if (root_fd_ < 0 || !is_contained_name(relative)) {
        errno = EINVAL;
        return -1;
    }
    std::vector<std::string> parts = split_parts(relative);
    leaf = parts.back();
    parts.pop_back();
    // A duplicate, because the loop and the caller close what they hold while root_fd_ must stay
    // open for later calls.
    int fd = ::dup(root_fd_);
    for (const std::string& part : parts) {
        if (fd < 0) {
            return -1;
        }
        // O_NOFOLLOW covers only the last part of a path, hence one openat per folder: a link at
        // any level fails here.
        const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    return fd;
}

ContainedFolder::Writer::~Writer() { close(); }

bool ContainedFolder::Writer::write_at(std::uint64_t offset, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // pwrite may take fewer bytes than asked, so pointer, size and offset advance together until
    // nothing is left.
    while (size > 0) {
        const ssize_t n = ::pwrite(fd_, bytes, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

bool ContainedFolder::Writer::close() {
    if (fd_ < 0) {
        return true;
    }
    const int result = ::close(fd_);
    // Marks the descriptor as gone, so the destructor after an explicit close does not close a
    // reused number.
    fd_ = -1;
    return result == 0;
}

std::unique_ptr<ContainedFolder::Writer> ContainedFolder::create_file(const std::string& relative, bool exclusive) {
    std::string leaf;
    detail::Fd parent(open_parent(relative, leaf));
    if (parent.fd < 0) {
        return nullptr;
    }
    // O_TRUNC is left out so that nothing is emptied before fstat has shown a regular file;
    // O_NONBLOCK keeps the open of a FIFO without a reader from waiting.
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    flags |= exclusive ? O_EXCL : 0;
    const int fd = ::openat(parent.fd, leaf.c_str(), flags, 0644);
    if (fd < 0) {
        return nullptr;
    }
    // Only a regular file is written: a FIFO or device under the name is left alone.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return std::make_unique<Writer>(fd);
}

EntryKind ContainedFolder::kind(const std::string& relative) const {
    std::string leaf;
    detail::Fd parent(open_parent(relative, leaf));
    if (parent.fd < 0) {
        return errno == ENOENT ? EntryKind::Missing : EntryKind::Error;
    }
    struct stat st {};
    // A link as the leaf is examined itself, not its target, and is reported as Other.
    if (::fstatat(parent.fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? EntryKind::Missing : EntryKind::Error;
    }
    if (S_ISREG(st.st_mode)) {
        return EntryKind::RegularFile;
    }
    return S_ISDIR(st.st_mode) ? EntryKind::Folder : EntryKind::Other;
}

bool ContainedFolder::remove_file(const std::string& relative) {
    std::string leaf;
    detail::Fd parent(open_parent(relative, leaf));
    return parent.fd >= 0 && ::unlinkat(parent.fd, leaf.c_str(), 0) == 0;
}

bool ContainedFolder::rename(const std::string& from, const std::string& to) {
    std::string from_leaf;
    std::string to_leaf;
    detail::Fd from_parent(open_parent(from, from_leaf));
    detail::Fd to_parent(open_parent(to, to_leaf));
    return from_parent.fd >= 0 && to_parent.fd >= 0 &&
           ::renameat(from_parent.fd, from_leaf.c_str(), to_parent.fd, to_leaf.c_str()) == 0;
}

bool ContainedFolder::copy_file_from(const std::filesystem::path& source, const std::string& relative,
                                     const CopyProgress& progress) {
    detail::Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (in.fd < 0 || ::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    // Exclusive: an existing name fails here, before the cleanup below could remove a file this
    // call did not make.
    std::unique_ptr<Writer> out = create_file(relative, true);
    if (!out) {
        return false;
    }
    if (copy_contents(in.fd, *out, static_cast<std::uint64_t>(st.st_size), progress) && out->close()) {
        return true;
    }
    out.reset();
    remove_file(relative); // made here: no partial copy stays behind
    return false;
}

bool ContainedFolder::copy_contents(int in, Writer& out, std::uint64_t size, const CopyProgress& progress) {
    std::uint64_t done = 0;
    std::vector<std::uint8_t> buffer;
    // Smaller pieces give progress more chances to report and to cancel: a 40 MiB file copied in
    // full pieces reports at 16, 32 and 40 MiB.
    const std::uint64_t largest_piece = progress ? 16u << 20 : 1u << 30;
    while (done < size) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, largest_piece));
        // The null offsets use and advance both descriptors' own positions, which start at 0 and
        // keep step with done. After the first failure the buffer is no longer empty, so the
        // remaining rounds skip this call and copy at explicit offsets from done.
        ssize_t n = buffer.empty() ? ::copy_file_range(in, nullptr, out.fd(), nullptr, piece, 0) : -1;
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            // A file system that cannot copy by itself: read and write.
            buffer.resize(1u << 20);
            n = ::pread(in, buffer.data(), std::min(buffer.size(), piece), static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n > 0 && !out.write_at(done, buffer.data(), static_cast<std::size_t>(n))) {
                return false;
            }
        }
        if (n <= 0) {
            return false; // the file shrank or the copy failed
        }
        done += static_cast<std::uint64_t>(n);
        if (progress && !progress(done)) {
            return false;
        }
    }
    return true;
}

} // namespace platform
