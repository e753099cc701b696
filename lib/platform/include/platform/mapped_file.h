// A whole file mapped read-only into memory. Thread: any; the mapping never changes.
#pragma once

#include <cstdint>
#include <filesystem>

namespace platform {

class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // Maps the file. On failure prints one line naming the failed call and its errno on
    // standard error and returns false. An empty file cannot be mapped.
    bool open(const std::filesystem::path& path);
    const std::uint8_t* data() const { return data_; }
    std::int64_t size() const { return size_; }

private:
    int fd_ = -1;
    const std::uint8_t* data_ = nullptr;
    std::int64_t size_ = 0;
};

} // namespace platform
