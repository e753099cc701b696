// Mod packages (zip files and folders), their manifests "mod.json", and the statuses of opening
// a mod.
//
// Everything read here comes from outside: entry names never reach the file system unchecked,
// and a mod id must be usable as a file name (it names the mod's configuration file and save
// folder).
//
// Thread: a file handle is used by one thread at a time; parsing holds no lock.
#pragma once

#include "zephro/config/config.h"
#include "zephro/game.h"

#include <platform/result.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace zipreader {
class ZipReader;
struct ZipOptions;
}

namespace zephro::mods {

using ModOpenStatus = std::int32_t;
namespace open_status {
#define MOD_OPEN_STATUS(name, number, text) constexpr ModOpenStatus name = number;
#include "zephro/mods/mod_open_statuses.def"
#undef MOD_OPEN_STATUS
} // namespace open_status

std::string describe_open_status(ModOpenStatus status);

// Why a mod did not open: the status and what it refers to (a key, a version text, an id, a
// game id, the zip reader's reason; often empty). describe_open_status gives the status's text.
struct ModOpenError {
    ModOpenStatus status = open_status::Good;
    std::string detail;
    bool operator==(const ModOpenError&) const = default;
};

// Nothing when the mod opened, else why it did not.
using ModOpenResult = platform::Result<void, ModOpenError>;

// Read access to the files of one mod. Names are relative to the mod's root, "/" between folders.
class ModFileHandle {
public:
    virtual ~ModFileHandle() = default;
    // The whole file; exists false and an empty vector when absent, unreadable or larger than
    // max_size bytes (0: the handle's own bound, max_file_size).
    virtual std::vector<std::uint8_t> read_file(const std::string& name, bool& exists, std::uint64_t max_size = 0) = 0;
    virtual bool file_exists(const std::string& name) = 0;
    // Why the last read_file of a present file failed; empty when it did not.
    const std::string& last_read_error() const { return last_error_; }

    static constexpr std::uint64_t max_file_size = 256ull << 20;

protected:
    std::string last_error_;
};

// A zip package.
class ZipModFileHandle final : public ModFileHandle {
public:
    // status: Good, FileError (cannot be read) or InvalidZip (detail says why).
    ZipModFileHandle(const std::filesystem::path& path, ModOpenStatus& status, std::string* detail = nullptr);
    // The same with the reader's options (an installer that extracts entries sets its limits).
    ZipModFileHandle(const std::filesystem::path& path, ModOpenStatus& status, const zipreader::ZipOptions& options);
    ~ZipModFileHandle() override;
    // The reader over the open archive; null when opening failed or after close().
    const zipreader::ZipReader* reader() const { return archive_.get(); }
    // Closes the file and releases the reader.
    void close();
    std::vector<std::uint8_t> read_file(const std::string& name, bool& exists, std::uint64_t max_size = 0) override;
    bool file_exists(const std::string& name) override;

private:
    std::unique_ptr<zipreader::ZipReader> archive_;
};

// A mod folder. Names that would leave the folder ("..", absolute) read as absent.
class LooseModFileHandle final : public ModFileHandle {
public:
    // status: Good, NotFileOrFolder or FileError.
    LooseModFileHandle(const std::filesystem::path& root, ModOpenStatus& status);
    std::vector<std::uint8_t> read_file(const std::string& name, bool& exists, std::uint64_t max_size = 0) override;
    bool file_exists(const std::string& name) override;

private:
    std::filesystem::path root_;
};

struct ModDependency {
    std::string id;
    Version version; // the lowest acceptable version
    bool optional = false;
};

struct NativeLibraryEntry {
    std::string name;
    std::vector<std::string> exports;
};

struct ModManifestData {
    std::filesystem::path mod_root_path;
    std::vector<std::string> mod_game_ids;
    std::string mod_id;
    std::string display_name;
    std::string description;
    std::string short_description;
    std::vector<std::string> authors;
    std::vector<ModDependency> dependencies;
    std::unordered_map<std::string, std::size_t> dependencies_by_id; // first entry of each id
    Version minimum_zephro_version;
    Version version;
    bool enabled_by_default = true;
    bool custom_gamemode = false;
    std::vector<NativeLibraryEntry> native_libraries;
    std::unique_ptr<ModFileHandle> file_handle;

    // Reads "mod.json" into this record (and, when given, its options into the configuration).
    // On failure the record and the configuration hold what was read before the failing key.
    ModOpenResult parse_json(const std::vector<std::uint8_t>& bytes, config::Config* config);
};

// True when the id can name a file and a folder inside another folder (a mod's configuration
// file, its save folder): what the configuration store accepts as a file id, at most 255
// bytes, without control characters and without a leading dot (no hidden files).
bool is_safe_mod_id(const std::string& id);

// Parses "id" or "id:version" of "dependencies"; false when the entry does not parse.
bool parse_dependency(const std::string& text, ModDependency& out);

// Byte order of version numbers, suffix ignored: negative, zero or positive.
int compare_versions(const Version& a, const Version& b);

} // namespace zephro::mods
