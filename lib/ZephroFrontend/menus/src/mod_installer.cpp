/*
 * Installs mods in two phases. install_mods hands each given path to one Installation, which
 * checks it, writes what it accepts into the mods folder under the final name plus ".new", and
 * adds a record to the result. Files under the final names stay untouched until
 * ModInstallResult::commit renames the staged ones into place; discard deletes them instead. The
 * records are the only link between the phases, so a result must be kept until one of the two has
 * run. Problems with single files become messages and the run goes on with the next one.
 */
#include "zephromenus/mod_installer.h"

#include "platform/contained_folder.h"
#include "zephro/mods/mod_manifest.h"
#include "zephro/mods/mod_queries.h"
#include "zipreader/zip_reader.h"

#include <atomic>
#include <optional>
#include <set>

namespace zephroui {

namespace fs = std::filesystem;
namespace mods = zephro::mods;

namespace {

// inspect_archive cuts longer entry names to this length before it looks at them. A 1030-byte name
// ending in ".nzm" loses its last 7 bytes and with them that extension.
constexpr std::size_t kMaxEntryNameBytes = 1023;

// Atomics let the limits be changed while an installation runs on another thread, though the three
// do not change as one unit. The manifest and entry limits are loaded at each use; the drop limit
// is loaded once, when an Installation is built.
std::atomic<std::uint64_t> limit_manifest{ModInstallLimits{}.max_manifest_size};
std::atomic<std::uint64_t> limit_entry{ModInstallLimits{}.max_entry_size};
std::atomic<std::uint64_t> limit_drop{ModInstallLimits{}.max_drop_bytes};

// The text from the last dot of the file name ("" when there is none).
std::string extension_of(const std::string& file_name) {
    // "a.b.nzm" gives ".nzm". Unlike std::filesystem's extension(), a name that is nothing but
    // ".nzm" counts as an extension too.
    const std::size_t dot = file_name.rfind('.');
    return dot == std::string::npos ? std::string() : file_name.substr(dot);
}

// A name ending in "/" gives an empty string, so bytes_to_extract counts nothing for such an
// entry.
std::string file_name_of(const std::string& relative) {
    const std::size_t slash = relative.rfind('/');
    return slash == std::string::npos ? relative : relative.substr(slash + 1);
}

// The comparison is case-sensitive: candidate treats a file ending in ".NZM" as an archive to look
// into, not as a package.
bool is_package_extension(const std::string& extension) { return extension == ".nzm" || extension == ".vsz"; }

// A path's last component as message text.
std::string display_file_name(const fs::path& path) { return to_valid_utf8(path.filename().native()); }

// An entry name as a relative name below the mods folder: "/" and "\" both separate parts and
// empty parts fall away. Empty when the entry must be skipped (absolute, "..", NUL).
std::string contained_entry_name(const std::string& raw) {
    // The raw name is tested first, because splitting and joining would hide a leading separator:
    // "/a.nzm" would come out as the harmless looking "a.nzm".
    if (!zipreader::is_safe_entry_name(raw)) {
        return {};
    }
    std::string out;
    std::size_t start = 0;
    // start may equal the size, after a trailing separator or for an empty name; that pass adds no
    // part and moves start past the end, which ends the loop. As an example of the joining,
    // "x//y\z.nzm" becomes "x/y/z.nzm".
    while (start <= raw.size()) {
        std::size_t end = raw.find_first_of("/\\", start);
        if (end == std::string::npos) {
            end = raw.size();
        }
        if (end > start) {
            if (!out.empty()) {
                out += '/';
            }
            out.append(raw, start, end - start);
        }
        start = end + 1;
    }
    // Tested again in its joined form, since this is the string that is later used below the mods
    // folder.
    return platform::is_contained_name(out) ? out : std::string();
}

// Why an entry name that contained_entry_name refuses would not stay below the mods folder.
const char* escape_reason(const std::string& raw) {
    if (raw.find('\0') != std::string::npos) {
        return "a NUL byte in its name";
    }
    if (!raw.empty() && (raw.front() == '/' || raw.front() == '\\')) {
        return "an absolute path";
    }
    if (raw.size() >= 2 && raw[1] == ':') {
        return "a drive name";
    }
    // Reached by elimination, without looking for dots, so the answer holds only for names that
    // were refused.
    return "a \".\" or \"..\" part";
}

// The one message for the entries of an archive that were skipped because their names escape the
// mods folder: each name (control bytes shown as "?") with its reason, the first ten of them.
std::string escaping_entries_message(const std::vector<std::string>& raws, const std::string& archive_name) {
    constexpr std::size_t kListed = 10;
    std::string text = "Ignoring " + std::to_string(raws.size()) + (raws.size() == 1 ? " entry" : " entries") + " in " +
                       archive_name + " whose " + (raws.size() == 1 ? "name reaches" : "names reach") +
                       " outside the mods folder: ";
    for (std::size_t i = 0; i < raws.size() && i < kListed; i++) {
        std::string shown = to_valid_utf8(raws[i]);
        for (char& c : shown) {
            // to_valid_utf8 lets control bytes through because they are valid UTF-8. The cast
            // matters where char is signed: without it the bytes of non-ASCII letters would be
            // negative and turn into "?" as well.
            if (static_cast<unsigned char>(c) < 0x20) {
                c = '?';
            }
        }
        text += (i == 0 ? "" : ", ") + shown + " (" + escape_reason(raws[i]) + ")";
    }
    // With 12 names, ten are listed and the text ends in "and 2 more".
    if (raws.size() > kListed) {
        text += " and " + std::to_string(raws.size() - kListed) + " more";
    }
    return text + ".";
}

// KnownIssue comes with the message already written; for NotRecognised the message stays empty and
// the caller words its own.
enum class Recognition { Recognised, KnownIssue, NotRecognised };

// Recognises an open package; fills the record's id, name and version. `message_name` names the
// package in the known-issue message.
Recognition recognise_package(mods::ZipModFileHandle& handle, const std::string& final_file_name, bool direct,
                              const std::string& message_name, ModInstallRecord& record, std::string& message) {
    const zipreader::ZipReader* reader = handle.reader();
    if (reader == nullptr) {
        return Recognition::NotRecognised;
    }
    // A mod.json decides alone: when it cannot be read or parsed, the package is refused and
    // vosk.json is not tried, even in a ".vsz". The branch for vosk.json tests final_file_name
    // because a package from an archive is opened under its staged name, which ends in ".new".
    if (reader->find("mod.json")) {
        bool exists = false;
        std::vector<std::uint8_t> bytes = handle.read_file("mod.json", exists, limit_manifest.load());
        if (!exists) {
            return Recognition::NotRecognised; // too large or damaged: not a manifest
        }
        mods::ModManifestData manifest;
        if (!manifest.parse_json(bytes, nullptr).ok()) {
            return Recognition::NotRecognised;
        }
        record.mod_id = manifest.mod_id;
        record.display_name = manifest.display_name;
        record.version = manifest.version;
    } else if (const std::optional<std::size_t> database =
                   extension_of(final_file_name) == ".vsz" ? reader->find_ignore_case("vosk.json") : std::nullopt) {
        // A pack whose database cannot be read would install and then load nothing.
        std::vector<std::uint8_t> bytes;
        if (const zipreader::ZipError error = reader->read(*database, bytes); error != zipreader::ZipError::None) {
            message = "Ignoring " + message_name +
                      " for installation. Its vosk.json cannot be read: " + zipreader::describe(error) + ".";
            return Recognition::KnownIssue;
        }
        // The branch was entered only for a name ending in ".vsz", so cutting 4 characters cannot
        // underflow: "pack.vsz" gives "pack". The id thus follows the file name, and renaming the
        // file changes it.
        const std::string stem = final_file_name.substr(0, final_file_name.size() - 4);
        record.mod_id = to_valid_utf8(stem);
        record.display_name = record.mod_id;
        record.version = direct ? zephro::Version{0, 0, 0, {}} : zephro::Version{};
    } else {
        return Recognition::NotRecognised;
    }
    // Runs for both kinds of package, and only after the record has its id and version, which the
    // query needs. The caller drops the filled record when the answer is KnownIssue.
    if (mods::query_mod_known_bad(record.mod_id, record.version)) {
        message = "Ignoring " + message_name + " for installation. " +
                  mods::describe_known_issue(mods::fetch_known_issue_reason(record.mod_id));
        return Recognition::KnownIssue;
    }
    return Recognition::Recognised;
}

// One call of install_mods.
class Installation {
public:
    // result and progress are kept as references and must outlive this object. The drop budget is
    // set here once, so all candidates of the call share it.
    Installation(ModInstallResult& result, const ModInstallProgressCallback& progress, std::size_t candidates)
        : result_(result), mods_folder_(mods::fetch_mods_folder()), folder_(mods_folder_), drop_budget_(limit_drop.load()),
          progress_callback_(progress) {
        progress_.candidates = candidates;
    }

    bool stopped() const { return stopped_; }

    // Handles one path from opening to staging. The progress fields are reset before the first
    // report, so the callback does not see the numbers of the previous candidate.
    void candidate(const fs::path& path) {
        const std::string name = display_file_name(path);
        progress_.candidate++;
        progress_.name = name;
        progress_.done = progress_.total = 0;
        std::error_code ec;
        // Only regular files are opened: a FIFO or device would block or never end.
        if (!fs::is_regular_file(fs::status(path, ec)) || ec) {
            result_.messages.push_back(name + " is not a valid zip or mod.");
            return;
        }
        zipreader::ZipOptions options;
        options.allow_unsafe_names = true; // such entries are skipped one by one
        options.max_entry_size = limit_entry.load();
        mods::ModOpenStatus status = mods::open_status::Good;
        mods::ZipModFileHandle handle(path, status, options);
        if (status != mods::open_status::Good) {
            result_.messages.push_back(name + " is not a valid zip or mod.");
            return;
        }
        const bool package = is_package_extension(extension_of(path.filename().native()));
        // A package is copied whole, so its file size is the total; an archive counts just the
        // entries to extract. If file_size fails, its return value is the largest possible number,
        // hence the 0.
        const std::uintmax_t size = package ? fs::file_size(path, ec) : 0;
        progress_.total = package ? (ec ? 0 : size) : bytes_to_extract(*handle.reader());
        // Gives the caller a chance to stop before anything of this candidate is written.
        if (!report(0)) {
            return;
        }
        if (package) {
            inspect_package(path, handle);
        } else {
            inspect_archive(path, handle);
        }
        handle.close();
    }

private:
    // Tells the caller how far the candidate has come; false once it asked to stop.
    bool report(std::uint64_t done) {
        // Once stopped_ is set the callback is not called again and the answer stays false. With
        // an empty callback the installation cannot be stopped.
        progress_.done = done;
        if (!stopped_ && progress_callback_ && !progress_callback_(progress_)) {
            stopped_ = true;
        }
        return !stopped_;
    }

    // The declared sizes of the entries an archive may have extracted (packages and libraries).
    static std::uint64_t bytes_to_extract(const zipreader::ZipReader& reader) {
        // An estimate made before the entries are checked: one that inspect_archive later skips,
        // such as a symbolic link, is counted too, so done can end below total. Entries "a.nzm" of
        // 300 bytes, "b.so" of 50 and "readme.txt" of 900 give 350.
        std::uint64_t total = 0;
        for (std::size_t index = 0; index < reader.entry_count(); index++) {
            const zipreader::ZipEntry& entry = reader.entry(index);
            const std::string file_name = file_name_of(entry.name);
            if (is_package_extension(extension_of(file_name)) || is_library_path(file_name)) {
                total += entry.uncompressed_size;
            }
        }
        return total;
    }

    fs::path final_path(const std::string& relative) const { return mods_folder_ / relative; }
    // Folders and links count as existing too, not just files.
    bool exists(const std::string& relative) const { return folder_.kind(relative) != platform::EntryKind::Missing; }

    void inspect_package(const fs::path& path, mods::ZipModFileHandle& handle) {
        const std::string relative = path.filename().native();
        const std::string name = display_file_name(path);
        ModInstallRecord record;
        std::string message;
        switch (recognise_package(handle, relative, true, name, record, message)) {
        case Recognition::KnownIssue: result_.messages.push_back(message); return;
        case Recognition::NotRecognised:
            result_.messages.push_back(to_valid_utf8(path.native()) + " is not a mod.");
            // Removes a ".new" file left under this name, unless this call staged it for an
            // earlier candidate whose record still needs it.
            if (!staged_.contains(relative)) {
                folder_.remove_file(relative + ".new");
            }
            return;
        case Recognition::Recognised: break;
        }
        const auto copied = [this](std::uint64_t done) { return report(done); };
        // The copy comes last in the condition, so a second candidate with the same file name is
        // refused before it can overwrite the first one's staged file.
        if (!folder_.valid() || staged_.contains(relative) || !folder_.copy_file_from(path, relative + ".new", copied)) {
            result_.messages.push_back("Unable to install " + name + " to mod directory.");
            return;
        }
        // Added only after a complete copy, so staged_ does not hold names whose file is missing
        // or partial.
        staged_.insert(relative);
        record.path = final_path(relative);
        record.replaces_existing = exists(relative);
        result_.records.push_back(std::move(record));
    }

    // Extracts entry `index` to the staged file of `relative`. Returns false after deleting
    // whatever it created; `created` tells whether the staged file could be made at all.
    bool extract_entry(const zipreader::ZipReader& reader, std::size_t index, const std::string& relative, bool& created) {
        const std::string staged = relative + ".new";
        // Claiming created here makes inspect_archive report a general failure and not a folder
        // that cannot be written to.
        if (stopped_) {
            created = true; // nothing more is written once the caller asked to stop
            return false;
        }
        std::unique_ptr<platform::ContainedFolder::Writer> out = folder_.create_file(staged, false);
        created = out != nullptr;
        if (!created) {
            return false;
        }
        const std::uint64_t declared = reader.entry(index).uncompressed_size;
        // Comparing before subtracting keeps the unsigned budget from wrapping. With 100 bytes
        // left, an entry of 60 leaves 40, one of 50 is then refused, and one of 30 still fits. The
        // declared size is charged even if the extraction fails afterwards.
        bool ok = declared <= drop_budget_;
        if (ok) {
            drop_budget_ -= declared;
            // Offsets start at 0 for each entry, while progress runs over the whole archive. After
            // a first entry of 300 bytes, a block of 50 at offset 100 reports 450.
            const std::uint64_t before = progress_.done;
            const zipreader::ZipReader::StreamWriter write = [&](std::uint64_t offset, const std::uint8_t* data,
                                                                 std::size_t size) -> std::size_t {
                // A failed write and a request to stop both answer 0, so the two share one failure
                // path.
                return out->write_at(offset, data, size) && report(before + offset + size) ? size : 0;
            };
            ok = reader.read_stream(index, write) == zipreader::ZipError::None;
        }
        // close() stands first so that it runs even when ok is already false; the file is then
        // closed before it is removed, and a failing close counts as a failed extraction.
        ok = out->close() && ok;
        if (!ok) {
            folder_.remove_file(staged);
        }
        return ok;
    }

    // Walks the entries in archive order. A package is extracted first and then opened from its
    // staged file to be recognised; libraries are only collected, since the mod they belong to may
    // come later in the archive.
    void inspect_archive(const fs::path& path, mods::ZipModFileHandle& handle) {
        const std::string archive_name = display_file_name(path);
        const zipreader::ZipReader& reader = *handle.reader();
        const std::string failed = "Failed to install " + archive_name + " to mod directory.";
        bool any_package = false;
        // Index of the record that receives the libraries. It is an index and not a pointer
        // because push_back can move the records.
        std::optional<std::size_t> owner;
        std::vector<std::string> libraries;
        std::vector<std::string> escaping;
        for (std::size_t index = 0; index < reader.entry_count(); index++) {
            const zipreader::ZipEntry& entry = reader.entry(index);
            const std::string raw = entry.name.substr(0, std::min(entry.name.size(), kMaxEntryNameBytes));
            const std::string relative = contained_entry_name(raw);
            if (relative.empty()) {
                if (!raw.empty()) {
                    escaping.push_back(raw); // absolute, "..", NUL: never below the mods folder
                }
                continue;
            }
            const std::string file_name = file_name_of(relative);
            const std::string extension = extension_of(file_name);
            const bool package = is_package_extension(extension);
            if (!package && !is_library_path(file_name)) {
                continue;
            }
            if (package) {
                // Set before the checks below, so an archive whose packages are all refused
                // reports those reasons without adding that no mods were found.
                any_package = true;
            }
            // Valid text passes through to_valid_utf8 unchanged, so any difference means the name
            // holds invalid bytes.
            if (to_valid_utf8(relative) != relative) {
                result_.messages.push_back("Ignoring " + to_valid_utf8(file_name) + " in " + archive_name +
                                           ": its name is not valid UTF-8.");
                continue;
            }
            if (entry.is_symlink()) {
                result_.messages.push_back("Ignoring " + file_name + " in " + archive_name + ": it is a symbolic link.");
                continue;
            }
            // The key is the whole relative name: "a/x.nzm" and "b/x.nzm" can both be staged,
            // while a repeated "a/x.nzm" is refused, also when it comes from another archive of
            // the same call.
            if (staged_.contains(relative)) {
                result_.messages.push_back("Ignoring " + file_name + " in " + archive_name +
                                           ": another file of this installation has the same name.");
                continue;
            }
            bool created = false;
            if (!package) {
                if (!extract_entry(reader, index, relative, created)) {
                    result_.messages.push_back(failed);
                    continue;
                }
                staged_.insert(relative);
                libraries.push_back(relative);
                continue;
            }
            // created separates a staged file that could not be made from one that was made but
            // not filled.
            if (!extract_entry(reader, index, relative, created)) {
                result_.messages.push_back(created ? failed : "Unable to write to mod directory.");
                continue;
            }
            const std::string staged = relative + ".new";
            const std::string invalid = "Invalid mod (" + file_name + ") in " + archive_name + ".";
            zipreader::ZipOptions options;
            options.max_entry_size = limit_entry.load();
            mods::ModOpenStatus status = mods::open_status::Good;
            mods::ZipModFileHandle inner(final_path(staged), status, options);
            if (status != mods::open_status::Good) {
                result_.messages.push_back(invalid);
                folder_.remove_file(staged);
                continue;
            }
            ModInstallRecord record;
            std::string message;
            // Takes the entry's own file name, not the staged one, for the extension test and for
            // the id of a ".vsz" pack.
            const Recognition recognition = recognise_package(inner, file_name, false, file_name, record, message);
            inner.close();
            if (recognition != Recognition::Recognised) {
                result_.messages.push_back(recognition == Recognition::KnownIssue ? message : invalid);
                folder_.remove_file(staged);
                continue;
            }
            staged_.insert(relative);
            record.path = final_path(relative);
            record.replaces_existing = exists(relative);
            result_.records.push_back(std::move(record));
            // The first accepted ".nzm" owns all libraries of the archive; a ".vsz" does not
            // qualify. For "l.so", "p.vsz", "m.nzm" and "n.nzm" the owner is the record of
            // "m.nzm".
            if (!owner && extension == ".nzm") {
                owner = result_.records.size() - 1;
            }
        }
        // Without an owner no record would mention these files, and neither commit nor discard
        // would find them, so they are deleted here. Erasing the name lets a later candidate use
        // it again.
        for (const std::string& library : libraries) {
            if (owner) {
                ModInstallRecord& record = result_.records[*owner];
                record.library_paths.push_back(final_path(library));
                record.replaces_existing = record.replaces_existing || exists(library);
            } else {
                folder_.remove_file(library + ".new");
                staged_.erase(library);
            }
        }
        if (!escaping.empty()) {
            result_.messages.push_back(escaping_entries_message(escaping, archive_name));
        }
        if (!any_package) {
            result_.messages.push_back("No mods found in " + archive_name + ".");
        }
    }

    ModInstallResult& result_;
    // Must stay declared before folder_, which is constructed from it; members are initialised in
    // the order of declaration.
    fs::path mods_folder_;
    platform::ContainedFolder folder_;
    // Bytes that archive entries may still take up in this call. Packages given directly are
    // copied without being charged.
    std::uint64_t drop_budget_;
    const ModInstallProgressCallback& progress_callback_;
    ModInstallProgress progress_;
    bool stopped_ = false;
    std::set<std::string> staged_; // relative final names staged by this call
};

// The relative name of a record's path below the mods folder; empty when it is not below it.
std::string relative_in(const fs::path& folder, const fs::path& path) {
    // Works on the text of the paths and does not look at the disk. Below "/m", the path
    // "/m/a/b.nzm" gives "a/b.nzm", while "/n/b.nzm" gives "../n/b.nzm" and is refused.
    const std::string relative = path.lexically_relative(folder).generic_string();
    return platform::is_contained_name(relative) ? relative : std::string();
}

// Puts one staged file in place: the current "x.nzm" moves to "x.nzm.old", "x.nzm.new" becomes
// "x.nzm", then the backup goes. Each failure adds one message to errors.
void swap_in_staged_file(platform::ContainedFolder& folder, const fs::path& final_path, std::vector<std::string>& errors) {
    const std::string relative = relative_in(folder.root(), final_path);
    const std::string failure = "Unable to rename " + display_file_name(final_path) + ".";
    if (relative.empty()) {
        errors.push_back(failure);
        return;
    }
    const std::string staged = relative + ".new";
    const std::string backup = relative + ".old";
    const platform::EntryKind kind = folder.kind(relative);
    if (kind != platform::EntryKind::Missing) {
        // Only a file is replaced: a folder (a folder mod) or link under the name stays.
        folder.remove_file(backup);
        if (kind != platform::EntryKind::RegularFile || !folder.rename(relative, backup)) {
            folder.remove_file(staged);
            errors.push_back(failure);
            return;
        }
    }
    // The backup is deleted only once the new file has its final name; until then it is the sole
    // copy of the file being replaced.
    if (folder.rename(staged, relative)) {
        folder.remove_file(backup);
        return;
    }
    // The swap failed, so the staged file is dropped and the backup, if one was made, is renamed
    // back.
    folder.remove_file(staged);
    if (kind != platform::EntryKind::Missing) {
        folder.rename(backup, relative);
    }
    errors.push_back(failure);
}

} // namespace

// Copies valid sequences and puts U+FFFD in place of each byte that does not start one. Only one
// byte is skipped after an error, so valid text right behind a broken sequence survives: "a",
// 0xFF, "b" gives "a", U+FFFD, "b".
std::string to_valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        // Smallest code that needs this many bytes, used to refuse overlong forms: C0 AF decodes
        // to 0x2F, which is below 0x80.
        std::uint32_t lowest = 0;
        if (c < 0x80) {
            length = 1;
        } else if ((c & 0xE0) == 0xC0) {
            length = 2;
            lowest = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            lowest = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            lowest = 0x10000;
        }
        // length is still 0 for a byte that cannot start a sequence. The size test keeps the loop
        // below from reading past the end when the text is cut short.
        bool ok = length != 0 && i + length <= text.size();
        // The mask keeps the payload bits of the first byte: 0x1F, 0x0F or 0x07 for lengths 2, 3
        // and 4. E2 82 AC starts with 2, becomes 0x82 and ends as 0x20AC.
        std::uint32_t code = length == 1 ? c : c & (0x7F >> length);
        for (std::size_t k = 1; ok && k < length; k++) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            ok = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        // Also refuses surrogates and codes beyond the Unicode range, which the bit patterns alone
        // would allow.
        ok = ok && code >= lowest && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
        if (ok) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            out += "\xEF\xBF\xBD";
            i += 1;
        }
    }
    return out;
}

// Only the last extension counts, so "libx.so.1" is not a library here.
bool is_library_path(const fs::path& path) { return extension_of(path.filename().native()) == ".so"; }

void set_mod_install_limits(const ModInstallLimits& limits) {
    limit_manifest = limits.max_manifest_size;
    limit_entry = limits.max_entry_size;
    limit_drop = limits.max_drop_bytes;
}

ModInstallLimits get_mod_install_limits() { return {limit_manifest.load(), limit_entry.load(), limit_drop.load()}; }

// Clearing the records does not delete their staged files, so commit or discard a used result
// before passing it in again.
void install_mods(const std::list<fs::path>& paths, ModInstallResult& result, const ModInstallProgressCallback& progress) {
    result.messages.clear();
    result.records.clear();
    // Looks through the whole list before any work starts, so one library among the paths refuses
    // the call with nothing staged.
    for (const fs::path& path : paths) {
        if (is_library_path(path)) {
            result.messages.push_back(
                "The provided mod(s) must be installed without extracting the ZIP file(s). Please install the mod "
                "ZIP file(s) directly.");
            return;
        }
    }
    Installation installation(result, progress, paths.size());
    for (const fs::path& path : paths) {
        if (installation.stopped()) {
            break;
        }
        installation.candidate(path);
    }
    // Records completed before the stop remain in the result and still have to be committed or
    // discarded.
    if (installation.stopped()) {
        result.messages.push_back("Installation stopped.");
    }
}

// Each file is swapped on its own and a failure does not end the loop, so some mods may be in
// place even when errors is not empty.
void ModInstallResult::commit(std::vector<std::string>& errors) {
    errors.clear();
    platform::ContainedFolder folder(mods::fetch_mods_folder());
    for (const ModInstallRecord& record : records) {
        swap_in_staged_file(folder, record.path, errors);
        for (const fs::path& library : record.library_paths) {
            swap_in_staged_file(folder, library, errors);
        }
    }
}

// Removes only the ".new" files; whatever is installed under the final names stays. Paths that do
// not lie below the mods folder are passed over.
void ModInstallResult::discard(std::vector<std::string>& errors) {
    errors.clear();
    platform::ContainedFolder folder(mods::fetch_mods_folder());
    for (const ModInstallRecord& record : records) {
        for (const fs::path& path : record.library_paths) {
            if (const std::string relative = relative_in(folder.root(), path); !relative.empty()) {
                folder.remove_file(relative + ".new");
            }
        }
        if (const std::string relative = relative_in(folder.root(), record.path); !relative.empty()) {
            folder.remove_file(relative + ".new");
        }
    }
}

} // namespace zephroui
