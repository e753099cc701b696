/*
 * Serves a texture pack from a plain directory. Walking it yields the relative paths of regular
 * files, while a lookup by name first goes through resolve, which gives a full path or an empty
 * one that its callers treat as "not there". Both ways rest on relative_inside, so a link that
 * leads out of the root is neither listed nor opened.
 */
#include "vosk/textures/file_system.h"

#include <fstream>

namespace Vosk {

namespace fs = std::filesystem;

namespace {

bool is_regular_file_followed(const fs::directory_entry& entry) {
    std::error_code ec;
    return fs::is_regular_file(entry.path(), ec); // follows links, as a pack author expects
}

// The relative form of a path under root, both made weakly canonical; empty when it climbs out.
std::string relative_inside(const fs::path& path, const fs::path& root) {
    std::error_code ec;
    fs::path base = fs::weakly_canonical(root, ec);
    if (ec) return {};
    fs::path full = fs::weakly_canonical(path, ec);
    if (ec) return {};
    // For root /p, the file /p/a/b gives a/b, while /q gives ../q, whose first part shows that it
    // lies outside.
    fs::path rel = full.lexically_relative(base);
    if (rel.empty() || *rel.begin() == "..") return {};
    return rel.string();
}

class DirectoryIterator final : public FileSystemIteratorImplementation {
public:
    DirectoryIterator() = default;
    explicit DirectoryIterator(const fs::path& root)
        : walk_(std::make_shared<fs::recursive_directory_iterator>(root)), root_(root) {
        skip_to_file();
    }

    const std::string& current() override { return current_; }

    void advance() override {
        if (!walk_) return;
        // This increment throws on a directory error, as does opening the root in the constructor.
        ++*walk_;
        skip_to_file();
    }

    bool equals(const FileSystemIteratorImplementation& other) const override {
        auto* o = dynamic_cast<const DirectoryIterator*>(&other);
        if (o == nullptr) return false;
        // Iterators are equal when they share one walk or are both finished; two separate begin()
        // iterators differ even on the same file.
        return walk_ == o->walk_ || (finished() && o->finished());
    }

private:
    bool finished() const { return !walk_ || *walk_ == fs::recursive_directory_iterator(); }

    // Steps to the next regular file whose path stays inside the root (a link that leads out
    // of the pack is passed over), and keeps its relative path.
    void skip_to_file() {
        current_.clear();
        while (walk_ && !finished()) {
            if (is_regular_file_followed(**walk_)) {
                current_ = relative_inside((*walk_)->path(), root_);
                if (!current_.empty()) {
                    return;
                }
            }
            ++*walk_;
        }
        // Reached when the walk runs out; dropping it makes this iterator equal to the
        // default-built end_.
        walk_.reset();
    }

    std::shared_ptr<fs::recursive_directory_iterator> walk_;
    fs::path root_;
    std::string current_;
};

} // namespace

FileSystemDirectory::FileSystemDirectory(fs::path root) : root_(std::move(root)), end_(std::make_shared<DirectoryIterator>()) {}

FileSystemIterator FileSystemDirectory::begin() { return FileSystemIterator(std::make_shared<DirectoryIterator>(root_)); }

FileSystemIterator FileSystemDirectory::end() { return end_; }

fs::path FileSystemDirectory::resolve(const std::string& path) const {
    fs::path rel = fs::u8path(path);
    // An absolute path must be refused before the join below, because root_ / rel would then
    // discard root_.
    if (path.empty() || rel.is_absolute() || rel.has_root_name()) {
        return {};
    }
    // Normalising first folds "a/../b" to "b", which is allowed, while "a/../../b" becomes "../b"
    // and is refused.
    for (const fs::path& part : rel.lexically_normal()) {
        if (part == "..") return {};
    }
    fs::path full = root_ / rel;
    // Links inside the pack may not lead out of it either.
    if (relative_inside(full, root_).empty()) {
        return {};
    }
    return full;
}

bool FileSystemDirectory::load(const std::string& path, std::uint8_t* dst, std::uint64_t size) {
    fs::path full = resolve(path);
    if (full.empty()) return false;
    std::ifstream in(full, std::ios::binary);
    if (!in.is_open()) return false;
    in.read(reinterpret_cast<char*>(dst), static_cast<std::streamsize>(size));
    // Reaching the end early does not set badbit, so a file shorter than size still counts as
    // loaded.
    return !in.bad();
}

std::uint64_t FileSystemDirectory::getSize(const std::string& path) {
    fs::path full = resolve(path);
    if (full.empty()) return 0;
    std::error_code ec;
    std::uintmax_t size = fs::file_size(full, ec);
    // An empty file and an unreadable one both give 0.
    return ec ? 0 : size;
}

bool FileSystemDirectory::exists(const std::string& path) {
    fs::path full = resolve(path);
    if (full.empty()) return false;
    std::error_code ec;
    bool found = fs::exists(full, ec);
    // A missing file is an ordinary "no"; other errors are thrown so that they do not pass for
    // absence.
    if (ec && ec != std::errc::no_such_file_or_directory) {
        throw fs::filesystem_error("exists", full, ec);
    }
    return found;
}

std::string FileSystemDirectory::makeCanonical(const std::string& path) {
    fs::path full = resolve(path);
    if (full.empty()) return {};
    std::error_code ec;
    // Links are resolved here, so two names that reach one file give the same string; a missing
    // file gives an empty one.
    fs::path canonical = fs::canonical(full, ec);
    if (ec) return {};
    return relative_inside(canonical, root_);
}

} // namespace Vosk
