/*
 * Serves a texture pack from a ZIP archive mapped into memory. Opening it builds a map from
 * cleaned entry names to reader indices and sizes; lookups and iterators then work on that map,
 * and the reader is used again when an entry's bytes are loaded. The reader is opened over the
 * mapped bytes, so the mapping is kept in the object beside it.
 */
#include "vosk/textures/file_system_zip.h"

#include <platform/mapped_file.h>
#include <zipreader/zip_reader.h>

#include <algorithm>
#include <vector>

namespace Vosk {

namespace {

// A position in the file system's entry map (the map outlives its iterators).
template <class Position>
class ZipIterator final : public FileSystemIteratorImplementation {
public:
    ZipIterator(Position position, Position end) : position_(position), end_(end) {}
    const std::string& current() override { return position_->first; }
    void advance() override {
        if (position_ != end_) ++position_;
    }
    bool equals(const FileSystemIteratorImplementation& other) const override {
        // An iterator of another kind fails the cast and compares as different.
        auto* o = dynamic_cast<const ZipIterator*>(&other);
        return o != nullptr && o->position_ == position_;
    }

private:
    Position position_;
    Position end_;
};

template <class Map>
FileSystemIterator iteratorAt(const Map& map, typename Map::const_iterator position) {
    return FileSystemIterator(std::make_shared<ZipIterator<typename Map::const_iterator>>(position, map.end()));
}

} // namespace

FileSystemZip::FileSystemZip() = default;
FileSystemZip::~FileSystemZip() = default;

std::unique_ptr<FileSystemZip> FileSystemZip::open(const std::filesystem::path& path, const std::string& baseDirectory) {
    std::unique_ptr<FileSystemZip> fs(new FileSystemZip());
    fs->mapping_ = std::make_unique<platform::MappedFile>();
    if (!fs->mapping_->open(path)) {
        return nullptr;
    }
    zipreader::ZipError error = zipreader::ZipError::None;
    zipreader::ZipOptions options;
    options.max_entry_size = MaxEntrySize;
    options.allow_unsafe_names = true; // such names are left out below, the rest stays usable
    fs->reader_ =
        zipreader::ZipReader::open_memory({fs->mapping_->data(), static_cast<std::size_t>(fs->mapping_->size())}, error, options);
    if (!fs->reader_) {
        return nullptr;
    }
    // The slash makes the prefix match whole directory names: with base "pack", "pack/a.png" is
    // kept as "a.png" and "packs/a.png" is left out.
    const std::string prefix = baseDirectory.empty() ? std::string() : baseDirectory + "/";
    for (std::size_t i = 0; i < fs->reader_->entry_count(); i++) {
        const zipreader::ZipEntry& e = fs->reader_->entry(i);
        if (e.is_directory()) continue;
        std::string name = e.name;
        // Separators are unified before the name check and the prefix test, so both see the form
        // that lookups will use.
        std::replace(name.begin(), name.end(), '\\', '/');
        if (!zipreader::is_safe_entry_name(name)) continue;
        if (!prefix.empty()) {
            if (name.compare(0, prefix.size(), prefix) != 0) continue;
            name.erase(0, prefix.size());
        }
        // ZIP methods 0, 8 and 93 are stored, Deflate and Zstandard; entries packed otherwise are
        // left out of the map.
        if (e.method != 0 && e.method != 8 && e.method != 93) continue;
        fs->entries_[name] = Entry{i, e.uncompressed_size}; // a later entry of the same name wins
    }
    // Made once the loop has added the last entry; end() hands out copies of it.
    fs->end_ = std::make_unique<FileSystemIterator>(iteratorAt(fs->entries_, fs->entries_.cend()));
    return fs;
}

FileSystemIterator FileSystemZip::begin() { return iteratorAt(entries_, entries_.cbegin()); }

FileSystemIterator FileSystemZip::end() { return *end_; }

bool FileSystemZip::load(const std::string& path, std::uint8_t* dst, std::uint64_t size) {
    auto it = entries_.find(path);
    // The indexing loop does not filter by size, so exists and getSize still answer for an entry
    // that is refused here.
    if (it == entries_.end() || it->second.uncompressedSize > MaxEntrySize) {
        return false;
    }
    return reader_->read_into(it->second.index, dst, size) == zipreader::ZipError::None;
}

std::uint64_t FileSystemZip::getSize(const std::string& path) {
    auto it = entries_.find(path);
    return it == entries_.end() ? 0 : it->second.uncompressedSize;
}

bool FileSystemZip::exists(const std::string& path) { return entries_.contains(path); }

// Archive names are taken as they are, with no links to follow, so the path comes back unchanged
// even when no entry has it.
std::string FileSystemZip::makeCanonical(const std::string& path) { return path; }

} // namespace Vosk
