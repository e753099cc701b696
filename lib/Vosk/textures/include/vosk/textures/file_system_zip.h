// A texture pack stored as a zip archive (".vsz"), or as a folder inside one. The archive is
// mapped once and its directory read once; every load decompresses from the mapping into the
// caller's buffer. Entries are checked as the shared zip reader checks them (sizes, offsets,
// CRC-32); a damaged entry fails to load, the rest of the pack stays usable.
//
// Thread: load, getSize, exists and makeCanonical may run on several threads at once.
#pragma once

#include "vosk/textures/file_system.h"

#include <memory>
#include <string>
#include <unordered_map>

namespace zipreader {
class ZipReader;
}
namespace platform {
class MappedFile;
}

namespace Vosk {

class FileSystemZip final : public FileSystem {
public:
    // The pack in the archive at `path`, under `baseDirectory` ("" for the whole archive,
    // no trailing "/"). Null when the archive cannot be mapped or read.
    static std::unique_ptr<FileSystemZip> open(const std::filesystem::path& path, const std::string& baseDirectory);
    ~FileSystemZip() override;

    FileSystemIterator begin() override;
    FileSystemIterator end() override;
    bool load(const std::string& path, std::uint8_t* dst, std::uint64_t size) override;
    std::uint64_t getSize(const std::string& path) override;
    bool exists(const std::string& path) override;
    std::string makeCanonical(const std::string& path) override;

    // Entries are served up to this size (larger ones are refused as hostile).
    static constexpr std::uint64_t MaxEntrySize = 1ull << 30;

private:
    FileSystemZip();

    struct Entry {
        std::size_t index = 0; // in the archive's directory
        std::uint64_t uncompressedSize = 0;
    };
    std::unique_ptr<platform::MappedFile> mapping_;
    std::unique_ptr<zipreader::ZipReader> reader_;
    std::unordered_map<std::string, Entry> entries_;
    std::unique_ptr<FileSystemIterator> end_;
};

} // namespace Vosk
