// Sections: package handles (zip, folder), the scan of the mods folder, opening one mod.
#include "zephro/mods/mod_registry.h"

#include <nlohmann/json.hpp>

#include "zipreader/zip_reader.h"

#include <platform/log.h>

#include <fstream>

namespace zephro::mods {

namespace fs = std::filesystem;
namespace log = platform::log;

namespace {

// The manifest is small; anything far larger is refused before it is read.
constexpr std::uint64_t max_manifest_size = 4ull << 20;

} // namespace

// ---------------------------------------------------------------------------------------------
// Package handles
// ---------------------------------------------------------------------------------------------

ZipModFileHandle::ZipModFileHandle(const fs::path& path, ModOpenStatus& status, std::string* detail) {
    // A constructor cannot return a result, so it answers through status: Good with an archive
    // held, FileError when the file could not be opened, InvalidZip for the reader's other errors.
    // Only InvalidZip fills detail, which may be null.
    zipreader::ZipError error = zipreader::ZipError::None;
    archive_ = zipreader::ZipReader::open_file(path, error);
    if (archive_) {
        status = open_status::Good;
        return;
    }
    status = error == zipreader::ZipError::OpenFailed ? open_status::FileError : open_status::InvalidZip;
    if (detail != nullptr && status == open_status::InvalidZip) {
        *detail = zipreader::describe(error);
    }
}

// Takes the caller's reader options and gives no detail text. A held archive decides for Good
// before the error code is looked at.
ZipModFileHandle::ZipModFileHandle(const fs::path& path, ModOpenStatus& status, const zipreader::ZipOptions& options) {
    zipreader::ZipError error = zipreader::ZipError::None;
    archive_ = zipreader::ZipReader::open_file(path, error, options);
    status = archive_                                   ? open_status::Good
             : error == zipreader::ZipError::OpenFailed ? open_status::FileError
                                                        : open_status::InvalidZip;
}

ZipModFileHandle::~ZipModFileHandle() = default;

// The handle can still be called after this: without an archive, read_file leaves exists false
// with no error text, and file_exists answers false.
void ZipModFileHandle::close() { archive_.reset(); }

// The caller can tell three outcomes apart: a read entry sets exists, a missing one leaves exists
// false and last_error_ empty, and one that fails otherwise leaves exists false with a text in
// last_error_. The text is cleared first so that an earlier failure is not taken for this one.
std::vector<std::uint8_t> ZipModFileHandle::read_file(const std::string& name, bool& exists, std::uint64_t max_size) {
    std::vector<std::uint8_t> bytes;
    last_error_.clear();
    exists = false;
    if (!archive_) {
        return bytes;
    }
    // A max_size of 0 means that the caller sets no limit of its own, and max_file_size applies.
    zipreader::ZipError error = archive_->read(name, bytes, max_size != 0 ? max_size : max_file_size);
    if (error == zipreader::ZipError::None) {
        exists = true;
    } else if (error != zipreader::ZipError::NotFound) {
        last_error_ = name + ": " + zipreader::describe(error);
    }
    return bytes;
}

bool ZipModFileHandle::file_exists(const std::string& name) { return archive_ && archive_->find(name).has_value(); }

LooseModFileHandle::LooseModFileHandle(const fs::path& root, ModOpenStatus& status) : root_(root) {
    std::error_code ec;
    fs::file_status st = fs::status(root, ec);
    if (ec) {
        status = open_status::FileError;
    } else if (!fs::is_directory(st)) {
        status = open_status::NotFileOrFolder;
    } else {
        status = open_status::Good;
    }
}

std::vector<std::uint8_t> LooseModFileHandle::read_file(const std::string& name, bool& exists, std::uint64_t max_size) {
    exists = false;
    last_error_.clear();
    // file_exists also filters the name, so a refused name ends here, before it is opened, and
    // looks to the caller like a missing file: exists false and no error text.
    if (!file_exists(name)) {
        return {};
    }
    std::ifstream in(root_ / name, std::ios::binary);
    if (!in) {
        last_error_ = name + ": cannot be opened";
        return {};
    }
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    // tellg gives -1 on failure, so the sign is tested before the size is cast and used to
    // allocate the buffer. A file of exactly the limit still passes.
    if (size < 0 || static_cast<std::uint64_t>(size) > (max_size != 0 ? max_size : max_file_size)) {
        last_error_ = name + ": the file is too large";
        return {};
    }
    in.seekg(0, std::ios::beg);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) {
        last_error_ = name + ": cannot be read";
        return {};
    }
    // Set only after a full read. This flag, not the length of the result, is the sign of success:
    // an empty file gives an empty vector with exists true.
    exists = true;
    return bytes;
}

bool LooseModFileHandle::file_exists(const std::string& name) {
    // A name that climbs out of the folder or is absolute is never looked up.
    if (!zipreader::is_safe_entry_name(name) || name.find('\\') != std::string::npos) {
        return false;
    }
    std::error_code ec;
    return fs::is_regular_file(fs::status(root_ / name, ec)) && !ec;
}

// ---------------------------------------------------------------------------------------------
// The scan
// ---------------------------------------------------------------------------------------------

std::vector<ModOpenFailure> ModRegistry::scan_mods_folder(const fs::path& folder) {
    // Each scan starts by clearing the opened mods. The returned list holds only packages that
    // failed to open; skipped entries are just logged, and an unreadable folder gives an empty
    // list, as an empty folder does. Directory order is unspecified, so which of two packages with
    // the same id opens and which fails as a duplicate is not fixed.
    clear_opened_mods();
    std::vector<ModOpenFailure> failures;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        return failures;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) {
            break;
        }
        const fs::path path = it->path();
        const std::string file_name = path.filename().string();
        // The extension: the last "." and what follows, unless that "." is the first character.
        std::size_t dot = file_name.rfind('.');
        std::string stem = file_name;
        std::string extension;
        // For "my.mod.zip" the stem is "my.mod" and the extension ".zip"; ".cache" stays whole as
        // the stem and has no extension.
        if (dot != std::string::npos && dot != 0) {
            stem = file_name.substr(0, dot);
            extension = file_name.substr(dot);
        }
        std::error_code status_error;
        fs::file_status st = fs::status(path, status_error);
        // A folder keeps these defaults: an empty list, which complete_mod_open takes as all
        // registered kinds, and a required manifest. A regular file gets both values from its
        // registered extension.
        std::vector<std::size_t> kinds;
        bool requires_manifest = true;
        if (!status_error && fs::is_regular_file(st)) {
            auto registered = package_extensions.find(extension);
            if (registered == package_extensions.end()) {
                log::output(log::Category::Mods, log::Level::Info, "Skipping non-mod %s%s\n", stem.c_str(), extension.c_str());
                continue;
            }
            kinds = registered->second.kinds;
            requires_manifest = registered->second.requires_manifest;
        } else if (status_error || !fs::is_directory(st)) {
            log::output(log::Category::Mods, log::Level::Info, "Skipping non-mod %s%s\n", stem.c_str(), extension.c_str());
            continue;
        }
        log::output(log::Category::Mods, log::Level::Info, "Opening mod %s\n", stem.c_str());
        // One failing package does not stop the scan; its path, status and detail are kept and the
        // next entry follows.
        if (ModOpenResult opened = open_mod_at_path(path, kinds, requires_manifest); !opened.ok()) {
            failures.push_back({path, opened.error().status, std::move(opened.error().detail)});
        }
    }
    return failures;
}

ModOpenResult ModRegistry::open_mod_at_path(const fs::path& path, const std::vector<std::size_t>& kinds, bool requires_manifest) {
    ModManifestData manifest;
    manifest.mod_root_path = path;
    std::error_code ec;
    fs::file_status st = fs::status(path, ec);
    // A missing path can show up as an error or as a plain not_found status, so both are tested.
    if (ec || !fs::exists(st)) {
        return ModOpenError{open_status::DoesNotExist, ""};
    }
    ModOpenError failure;
    if (fs::is_regular_file(st)) {
        manifest.file_handle = std::make_unique<ZipModFileHandle>(path, failure.status, &failure.detail);
    } else if (fs::is_directory(st)) {
        manifest.file_handle = std::make_unique<LooseModFileHandle>(path, failure.status);
    } else {
        return ModOpenError{open_status::NotFileOrFolder, ""};
    }
    // The handle constructors report through failure, which has to be checked before the handle is
    // used. On this return the manifest is destroyed together with the handle it owns.
    if (failure.status != open_status::Good) {
        return failure;
    }
    return complete_mod_open(std::move(manifest), kinds, requires_manifest);
}

// ---------------------------------------------------------------------------------------------
// Opening one mod
// ---------------------------------------------------------------------------------------------

ModOpenResult ModRegistry::complete_mod_open(ModManifestData&& manifest, const std::vector<std::size_t>& kinds,
                                             bool requires_manifest) {
    // The configuration is made before the manifest is read because parse_json receives it too.
    // The mod is added by add_opened_mod only at the very end, so each early return leaves it out
    // of the opened mods.
    config::Config config = config::Config::make_mod_config();
    config.set_file_layout(
        mod_config_file_layout(mod_config_folder.empty() ? get_app_folder_path() / "mod_config" : mod_config_folder));
    ModFileHandle& handle = *manifest.file_handle;

    bool exists = false;
    std::vector<std::uint8_t> manifest_bytes;
    if (handle.file_exists("mod.json")) {
        manifest_bytes = handle.read_file("mod.json", exists, max_manifest_size);
        if (!exists) {
            // Present but unreadable: a broken entry, not a missing manifest.
            return ModOpenError{open_status::FileError, handle.last_read_error().empty() ? "mod.json" : handle.last_read_error()};
        }
    }
    // Here exists is false only when the package has no mod.json, since an unreadable one has
    // already returned.
    if (exists) {
        if (ModOpenResult parsed = manifest.parse_json(manifest_bytes, &config); !parsed.ok()) {
            return parsed;
        }
    } else if (requires_manifest) {
        return ModOpenError{open_status::NoManifest, ""};
    } else {
        // Without a manifest the mod is given every registered game, so the game lookup further
        // down cannot fail for it. Its id is the file name without the extension,
        // "my.textures.zip" giving "my.textures", and still has to pass the id check below.
        for (const auto& [game_id, index] : game_index_by_id) {
            manifest.mod_game_ids.push_back(game_id);
        }
        std::string file_name = manifest.mod_root_path.filename().string();
        std::size_t dot = file_name.rfind('.');
        manifest.mod_id = dot != std::string::npos && dot != 0 ? file_name.substr(0, dot) : file_name;
        manifest.display_name = manifest.mod_id;
        manifest.authors = {"Unknown"};
        manifest.version = Version{0, 0, 0, ""};
        manifest.minimum_zephro_version = Version{0, 0, 0, ""};
    }
    // The id names the mod's configuration file and save folder.
    if (!is_safe_mod_id(manifest.mod_id)) {
        return ModOpenError{open_status::InvalidModId, manifest.mod_id};
    }

    // The second member is false when the id is already in the set, so the duplicate test and the
    // reservation are one step.
    if (!opened_ids.insert(manifest.mod_id).second) {
        return ModOpenError{open_status::DuplicateMod, manifest.mod_id};
    }
    std::vector<std::size_t> game_indices;
    for (const std::string& game_id : manifest.mod_game_ids) {
        auto it = game_index_by_id.find(game_id);
        if (it == game_index_by_id.end()) {
            return ModOpenError{open_status::WrongGame, game_id};
        }
        game_indices.push_back(it->second);
    }

    // An empty list means that every registered kind is tried. Kinds are indices into mod_kinds; a
    // package may match several, and matching none is not an error here.
    std::vector<std::size_t> candidate_kinds = kinds;
    if (candidate_kinds.empty()) {
        for (std::size_t kind = 0; kind < mod_kinds.size(); kind++) {
            candidate_kinds.push_back(kind);
        }
    }
    std::vector<std::size_t> found_kinds;
    for (std::size_t kind : candidate_kinds) {
        const ModKind& mod_kind = mod_kinds[kind];
        if (!handle.file_exists(mod_kind.marker_file)) {
            continue;
        }
        // The bytes are dropped: the read only proves that the marker is readable, so that a
        // broken entry fails the mod now and not when its content is needed.
        if (mod_kind.marker_read_at_scan) {
            bool readable = false;
            handle.read_file(mod_kind.marker_file, readable);
            if (!readable) {
                return ModOpenError{open_status::FileError,
                                    handle.last_read_error().empty() ? mod_kind.marker_file : handle.last_read_error()};
            }
        }
        found_kinds.push_back(kind);
    }

    config.set_id(manifest.mod_id);
    config.set_mod_version(manifest.version.to_string());
    // The result is not looked at, so a mod whose stored values are absent or carry another id
    // still opens.
    parse_mod_config_storage(manifest.mod_id, config);

    // thumb.png is tried only when thumb.dds could not be read, and a mod with neither still
    // opens. Both reads come before the manifest, which owns the handle, is moved away.
    bool thumbnail_exists = false;
    std::vector<std::uint8_t> thumbnail = handle.read_file("thumb.dds", thumbnail_exists);
    if (!thumbnail_exists) {
        thumbnail = handle.read_file("thumb.png", thumbnail_exists);
    }

    add_opened_mod(std::move(manifest), config, std::move(game_indices), std::move(found_kinds), std::move(thumbnail));
    return {};
}

config::ConfigFileLayout mod_config_file_layout(const std::filesystem::path& folder) {
    config::ConfigFileLayout layout;
    layout.folder = folder;
    // This and values_of are two halves of one format: what is put under "storage" here is what
    // values_of hands back, so the key has to stay the same in both and in
    // parse_mod_config_storage.
    layout.wrap = [](const config::Config& config, nlohmann::json values) {
        nlohmann::json document = nlohmann::json::object();
        document["mod_id"] = config.get_id();
        document["mod_version"] = config.get_mod_version();
        document["zephro_version"] = get_project_version().to_string();
        document["storage"] = std::move(values);
        return document;
    };
    // The returned pointer leads into document and lasts no longer than it does. On a root that is
    // not an object, find gives end(), so that case also ends with null and a problem text.
    layout.values_of = [](const nlohmann::json& document, std::string& problem) -> const nlohmann::json* {
        auto storage = document.find("storage");
        if (storage == document.end() || !storage->is_object()) {
            problem = "has no \"storage\" object";
            return nullptr;
        }
        return &*storage;
    };
    return layout;
}

bool parse_mod_config_storage(const std::string& mod_id, config::Config& config) {
    // Stored values are accepted only if the document names this very mod. The order of the tests
    // matters: operator[] on a const json needs the key to be present, and get throws on a value
    // that is not a string. The stored versions are not compared.
    return config.load_config([mod_id](const nlohmann::json& json) {
        if (!json.is_object() || !json.contains("mod_id")) {
            return false;
        }
        const nlohmann::json& id = json["mod_id"];
        if (!id.is_string() || id.get<std::string>() != mod_id) {
            return false;
        }
        return json.contains("storage") && json["storage"].is_object();
    });
}

} // namespace zephro::mods
