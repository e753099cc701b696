/*
 * Maps a whole file read-only into memory and logs the reason when that fails. The mapping and the
 * descriptor both last until the object is destroyed, so pointers into the data must not outlive
 * it.
 */
#include "platform/mapped_file.h"

#include "platform/log.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

MappedFile::~MappedFile() {
    if (data_ != nullptr) {
        munmap(const_cast<std::uint8_t*>(data_), static_cast<std::size_t>(size_));
    }
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool MappedFile::open(const std::filesystem::path& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        log::printf(log::Category::Platform, log::Level::Error, "open for %s failed with error %d.\n", path.string().c_str(),
                    errno);
        return false;
    }
    struct stat st {};
    if (fstat(fd_, &st) != 0) {
        log::printf(log::Category::Platform, log::Level::Error, "fstat failed with error %d.\n", errno);
        return false;
    }
    size_ = static_cast<std::int64_t>(st.st_size);
    void* p = mmap(nullptr, static_cast<std::size_t>(size_), PROT_READ, MAP_PRIVATE, fd_, 0);
    // An empty file counts as a failure, since mmap refuses a length of zero; data_ stays unset,
    // so the destructor unmaps nothing.
    if (p == MAP_FAILED || size_ == 0) {
        log::printf(log::Category::Platform, log::Level::Error, "mmap failed with error %d.\n", size_ == 0 ? EINVAL : errno);
        size_ = 0;
        return false;
    }
    data_ = static_cast<const std::uint8_t*>(p);
    return true;
}

} // namespace platform
