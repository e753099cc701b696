// Read-only access to one texture-pack layer's files, whether the pack is a folder or a zip
// archive. Paths are UTF-8, relative to the layer's root, "/" separated.
//
// A path never leaves the layer: absolute paths and paths that climb out of the root (through
// ".." or links) are treated as missing.
//
// Thread: after construction load, getSize, exists and makeCanonical may run on several
// threads at once; an iterator is used by one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace Vosk {

class FileSystemIteratorImplementation {
public:
    virtual ~FileSystemIteratorImplementation() = default;
    virtual const std::string& current() = 0;
    virtual void advance() = 0;
    virtual bool equals(const FileSystemIteratorImplementation& other) const = 0;
};

// Copies share one implementation: advancing one copy moves them all.
class FileSystemIterator {
public:
    explicit FileSystemIterator(std::shared_ptr<FileSystemIteratorImplementation> impl) : impl_(std::move(impl)) {}
    const std::string& operator*() const { return impl_->current(); }
    FileSystemIterator& operator++() {
        impl_->advance();
        return *this;
    }
    bool operator==(const FileSystemIterator& other) const { return impl_ == other.impl_ || impl_->equals(*other.impl_); }

private:
    std::shared_ptr<FileSystemIteratorImplementation> impl_;
};

class FileSystem {
public:
    virtual ~FileSystem() = default;
    virtual FileSystemIterator begin() = 0;
    virtual FileSystemIterator end() = 0;
    // Reads up to size bytes of the file into dst; false when it cannot be read.
    virtual bool load(const std::string& path, std::uint8_t* dst, std::uint64_t size) = 0;
    virtual std::uint64_t getSize(const std::string& path) = 0;
    virtual bool exists(const std::string& path) = 0;
    // The name under which the file system knows the file; empty when there is none.
    virtual std::string makeCanonical(const std::string& path) = 0;
};

// A pack in a folder. Walking the folder raises the file-system library's error when the
// root cannot be opened; load, getSize and makeCanonical report failure by their results.
class FileSystemDirectory final : public FileSystem {
public:
    explicit FileSystemDirectory(std::filesystem::path root);
    FileSystemIterator begin() override;
    FileSystemIterator end() override;
    bool load(const std::string& path, std::uint8_t* dst, std::uint64_t size) override;
    std::uint64_t getSize(const std::string& path) override;
    bool exists(const std::string& path) override;
    std::string makeCanonical(const std::string& path) override;

private:
    // root / path when path stays inside the root, else empty.
    std::filesystem::path resolve(const std::string& path) const;

    std::filesystem::path root_;
    FileSystemIterator end_;
};

} // namespace Vosk
