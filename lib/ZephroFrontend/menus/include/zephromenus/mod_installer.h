// The mod installer: turns files the user hands over (dropped on the window or chosen with
// "Install Mods") into packages in the mods folder, in two phases. install_mods inspects every
// candidate and stages each accepted package beside its final place (the final path with ".new"
// appended), filling a ModInstallResult with the messages for everything refused and one record
// per staged package; nothing under a final name is touched. The caller then ends the result with
// commit (each staged file swapped in, the old file kept as ".old" until the swap succeeded) or
// discard (every staged file deleted).
//
// Accepted: ".nzm" mod packages holding "mod.json", ".vsz" texture packs holding "mod.json" or
// "vosk.json", and native libraries (".so") that travel in an archive with a ".nzm" package. Any
// other file is read as a zip archive that carries such packages and libraries as entries.
//
// Archives come from outside. An entry's name is split at "/" and "\" alike; a name that is
// absolute, climbs with "..", or holds a NUL is skipped, so every file written lies below the mods
// folder. Folders on the way must exist already and are entered without following links; nothing
// is written through a link and no link is made (link entries are refused). Two entries of one
// drop with the same final name stage once; the later one is refused. "mod.json" is read up to
// max_manifest_size, an entry is extracted up to its declared size and no further, and the bytes
// extracted for one drop stop at max_drop_bytes.
//
// Thread: runs synchronously on the caller's thread (drop_files runs it on a worker thread of
// its own); keeps no state between calls (the limits are set once, by tests).
#pragma once

#include "zephro/game.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <string>
#include <vector>

namespace zephroui {

struct ModInstallRecord {
    std::string mod_id;                               // UTF-8
    std::string display_name;                         // UTF-8
    zephro::Version version;                          // unset until the package is recognised
    std::filesystem::path path;                       // the final place of the package
    std::vector<std::filesystem::path> library_paths; // final places of its libraries
    bool replaces_existing = false;
};

struct ModInstallResult {
    std::vector<std::string> messages;
    std::vector<ModInstallRecord> records;

    // Swaps in the staged files of every record; one message per failed swap in `errors`.
    void commit(std::vector<std::string>& errors);
    // Deletes the staged files of every record; `errors` is emptied and stays empty.
    void discard(std::vector<std::string>& errors);
};

// How far an installation has come, reported on its thread while it copies and extracts:
// candidate `candidate` of `candidates` (counted from 1), named `name`, has `done` of `total`
// bytes written (total: the file's size for a package handed over directly, the declared sizes
// of its package and library entries for an archive).
struct ModInstallProgress {
    std::size_t candidate = 0;
    std::size_t candidates = 0;
    std::string name;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};
// Returning false stops the installation: nothing more is written, what was being written is
// removed, and the result holds the message "Installation stopped." (the caller discards it).
using ModInstallProgressCallback = std::function<bool(const ModInstallProgress&)>;

void install_mods(const std::list<std::filesystem::path>& paths, ModInstallResult& result,
                  const ModInstallProgressCallback& progress = {});

// A native library: the extension is exactly ".so".
bool is_library_path(const std::filesystem::path& path);

struct ModInstallLimits {
    std::uint64_t max_manifest_size = 4ull << 20;
    std::uint64_t max_entry_size = 4ull << 30;
    std::uint64_t max_drop_bytes = 8ull << 30;
};
void set_mod_install_limits(const ModInstallLimits& limits);
ModInstallLimits get_mod_install_limits();

// `text` with every byte sequence that is not UTF-8 replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

} // namespace zephroui
