// Files below one folder, reached without ever following a symbolic link.
//
// Names handed in come from outside (entries of downloaded archives): every operation walks the
// name's folder parts one at a time from the root, opening each as a real folder (never through
// a link, never creating one), and acts on the last part relative to that folder, so a link
// anywhere on the way, or one swapped in meanwhile, is refused instead of followed. Files are
// created with the link check too: nothing is written through a link, and no link is made.
//
// A relative name is parts separated by "/"; a part that is empty, "." or ".." is refused.
//
// Thread: an object may be used from one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace platform {

enum class EntryKind { Missing, RegularFile, Folder, Other, Error };

class ContainedFolder {
public:
    // Opens `root` itself normally (it is the program's own folder).
    explicit ContainedFolder(const std::filesystem::path& root);
    ~ContainedFolder();
    ContainedFolder(const ContainedFolder&) = delete;
    ContainedFolder& operator=(const ContainedFolder&) = delete;

    bool valid() const { return root_fd_ >= 0; }
    const std::filesystem::path& root() const { return root_; }

    // A file open for writing; closed by its destructor.
    class Writer {
    public:
        explicit Writer(int fd) : fd_(fd) {}
        ~Writer();
        Writer(const Writer&) = delete;
        Writer& operator=(const Writer&) = delete;
        // Writes all of `data` at `offset`; false on any failure.
        bool write_at(std::uint64_t offset, const void* data, std::size_t size);
        // Closes the file; false when closing reports a failure.
        bool close();
        int fd() const { return fd_; }

    private:
        int fd_;
    };

    // Creates the file (exclusive: fails when anything exists under the name; otherwise an
    // existing regular file is truncated). Null when the name is refused, a folder on the way
    // is missing or is a link, or the file cannot be created.
    std::unique_ptr<Writer> create_file(const std::string& relative, bool exclusive);

    // What lies under the name, without following a final link (a link is Other).
    EntryKind kind(const std::string& relative) const;
    // Removes a file or link under the name (never a folder); false when nothing was removed.
    bool remove_file(const std::string& relative);
    // Renames within the folder tree, replacing a file at the destination; false on failure.
    bool rename(const std::string& from, const std::string& to);
    // Copies the regular file `source` (from anywhere) to a new file under the name; fails when
    // anything exists under the name already. A copy that fails after making its file removes
    // it again. `progress`, when given, hears the bytes copied so far after every piece (at most
    // 16 MiB) and stops the copy (a failure) by returning false.
    using CopyProgress = std::function<bool(std::uint64_t copied)>;
    bool copy_file_from(const std::filesystem::path& source, const std::string& relative, const CopyProgress& progress = {});

private:
    static bool copy_contents(int in, Writer& out, std::uint64_t size, const CopyProgress& progress);
    // The folder holding the name's last part, opened without following links (-1 on failure;
    // the caller closes it), and that last part.
    int open_parent(const std::string& relative, std::string& leaf) const;

    std::filesystem::path root_;
    int root_fd_ = -1;
};

// True when every part of `relative` (separated by "/") is a usable name.
bool is_contained_name(const std::string& relative);

} // namespace platform
