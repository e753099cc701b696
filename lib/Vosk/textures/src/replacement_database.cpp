/*
 * Keeps a list of texture replacements with an index from 64-bit hash to list position, reads and
 * writes the whole set as JSON, and matches its entries to image files. Parsing a database ends by
 * building the index, which adding and looking up entries then rely on. Path resolution walks the
 * list itself: an entry with a path is probed in the file system, and one without is looked up by
 * a key taken from file names. The resolved map it fills keeps both the requested and the resolved
 * operation and shift, so the update methods can recompute the latter when filters or defaults
 * change.
 */
#include "vosk/textures/replacement_database.h"

#include "vosk/textures/file_system.h"

#include <nlohmann/json.hpp>
#include <platform/checked_number.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

namespace Vosk {

using nlohmann::json;

namespace {

// In these three tables a name's position is the numeric value of its enumerator, so the order
// here must follow the enum declarations. For example "half" is at position 1 and reads as the
// shift with value 1.
const char* const autoPathNames[] = {"vosk", "rice"};
const char* const operationNames[] = {"preload", "stream", "stall", "auto"};
const char* const shiftNames[] = {"none", "half", "auto"};

// An enumeration string outside its table, or a value of another type, reads as the first value.
template <class E, std::size_t N>
E enumFromJson(const json& j, const char* const (&names)[N]) {
    if (j.is_string()) {
        const std::string& s = j.get_ref<const std::string&>();
        for (std::size_t i = 0; i < N; i++) {
            if (s == names[i]) return static_cast<E>(i);
        }
    }
    return static_cast<E>(0);
}

// The inverse lookup: the value indexes the table, and one beyond its end is written as the first
// name, mirroring how unknown names are read.
template <class E, std::size_t N>
json enumToJson(E value, const char* const (&names)[N]) {
    auto index = static_cast<std::size_t>(value);
    return names[index < N ? index : 0];
}

std::string slashes(std::string s) {
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

// Changes ASCII letters only, so the result doesn't depend on the locale and bytes of multi-byte
// characters pass through untouched.
std::string lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// The extension of a file name the way the platform path type reports it, lower-cased.
std::string extensionOf(const std::string& name) { return lower(std::filesystem::path(name).extension().string()); }

// The fallback covers a missing key only. A key that is present with an unsuitable type makes the
// library's conversion throw.
template <class T>
T valueOr(const json& j, const char* key, T fallback) {
    auto it = j.find(key);
    return it == j.end() ? fallback : it->template get<T>();
}

// An unsigned member: a JSON number that fits, else (missing, or out of range such as 1e30 or
// -1) the fallback. Any other JSON type raises the library's type error.
std::uint32_t unsignedOr(const json& j, const char* key, std::uint32_t fallback) {
    auto it = j.find(key);
    if (it == j.end()) {
        return fallback;
    }
    if (it->is_number()) {
        return platform::json_integer<std::uint32_t>(*it).value_or(fallback);
    }
    return it->get<std::uint32_t>();
}

} // namespace

// Matches the whole path, with '?' for one character and '*' for any run, slashes and the empty
// run included. It remembers just the latest star and, on a mismatch, lets that star take one more
// character. With pattern "a*c" and path "abcc", the star first takes "b", the pattern ends one
// character early, so the star grows to "bc" and the last "c" matches.
bool matchWildcard(const std::string& path, const std::string& pattern) {
    std::size_t i = 0, j = 0;
    std::size_t star = std::string::npos, starPath = 0;
    while (i < path.size()) {
        if (j < pattern.size() && (pattern[j] == '?' || pattern[j] == path[i])) {
            i++;
            j++;
        } else if (j < pattern.size() && pattern[j] == '*') {
            star = j;
            starPath = i;
            j++;
        } else if (star != std::string::npos) {
            j = star + 1;
            i = ++starPath;
        } else {
            return false;
        }
    }
    // The path is used up here, so what remains of the pattern may only be stars, each matching
    // nothing.
    while (j < pattern.size() && pattern[j] == '*')
        j++;
    return j == pattern.size();
}

// Parses hexadecimal text. No digits gives 0, a value beyond 64 bits gives all ones, and parsing
// stops at the first character that isn't a digit, so "12zz" gives 0x12.
std::uint64_t ReplacementDatabase::stringToHash(const std::string& text) {
    // strtoull sets errno on overflow but doesn't clear it on success, so a stale ERANGE from an
    // earlier call would be taken for an overflow.
    errno = 0;
    const char* s = text.c_str();
    char* end = nullptr;
    unsigned long long v = std::strtoull(s, &end, 16);
    if (errno == ERANGE) return ~0ull;
    // strtoull accepts a sign; a hash text never has one, and "-1" must not turn into all ones.
    const char* first = s;
    while (*first == ' ' || *first == '\t' || *first == '\n' || *first == '\r' || *first == '\f' || *first == '\v')
        first++;
    if (*first == '-' || *first == '+') return 0;
    return end == s ? 0 : v;
}

std::string ReplacementDatabase::hashToString(std::uint64_t hash) {
    // Sixteen digits for 64 bits plus the terminating zero. Short values are padded, so 0x1a
    // becomes "000000000000001a".
    char buffer[17];
    std::snprintf(buffer, sizeof buffer, "%016" PRIx64, hash);
    return buffer;
}

// Compares the extension without regard to case but returns the rest as written: "a/B.PNG" becomes
// "a/B". Other extensions stay, since they may be part of the name.
std::string ReplacementDatabase::removeKnownExtension(const std::string& path) {
    if (path.size() >= 4) {
        std::string tail = lower(path.substr(path.size() - 4));
        if (tail == ".dds" || tail == ".png") {
            return path.substr(0, path.size() - 4);
        }
    }
    return path;
}

// The map holds positions in the texture list, so it must be rebuilt after anything that reorders
// or removes entries. Entries without a hash text are left out, and of several with the same hash
// the last one wins.
void ReplacementDatabase::buildHashMaps() {
    tmemHashToReplaceMap.clear();
    for (std::uint32_t i = 0; i < textures.size(); i++) {
        if (!textures[i].hashes.vosk.empty()) {
            tmemHashToReplaceMap[stringToHash(textures[i].hashes.vosk)] = i;
        }
    }
}

// An entry whose hash is already indexed is overwritten in place, so its position and those of the
// others stay valid. Otherwise the new position is the list size taken before the push.
std::uint32_t ReplacementDatabase::addReplacement(const ReplacementTexture& texture) {
    const std::uint64_t hash = stringToHash(texture.hashes.vosk);
    auto it = tmemHashToReplaceMap.find(hash);
    if (it != tmemHashToReplaceMap.end()) {
        textures[it->second] = texture;
        return it->second;
    }
    const auto index = static_cast<std::uint32_t>(textures.size());
    tmemHashToReplaceMap[hash] = index;
    textures.push_back(texture);
    return index;
}

// Returns a copy, or a default-constructed texture when the hash is not indexed.
ReplacementTexture ReplacementDatabase::getReplacement(std::uint64_t hash) const {
    auto it = tmemHashToReplaceMap.find(hash);
    return it == tmemHashToReplaceMap.end() ? ReplacementTexture{} : textures[it->second];
}

// An explicit operation wins outright. For Auto the configured default is the starting point and
// every matching filter overrides the one before, so the last match decides and broad patterns
// belong before specific ones.
ReplacementOperation ReplacementDatabase::resolveOperation(const std::string& path, ReplacementOperation operation) const {
    if (operation != ReplacementOperation::Auto) return operation;
    ReplacementOperation result = config.defaultOperation;
    for (const auto& filter : operationFilters) {
        if (matchWildcard(path, filter.wildcard)) result = filter.operation;
    }
    return result;
}

// Follows the same precedence as resolveOperation, using the shift filters and the default shift.
ReplacementShift ReplacementDatabase::resolveShift(const std::string& path, ReplacementShift shift) const {
    if (shift != ReplacementShift::Auto) return shift;
    ReplacementShift result = config.defaultShift;
    for (const auto& filter : shiftFilters) {
        if (matchWildcard(path, filter.wildcard)) result = filter.shift;
    }
    return result;
}

void ReplacementDatabase::updateResolvedOperations(ReplacementResolvedPathMap& resolved) const {
    for (auto& [hash, r] : resolved) {
        r.resolvedOperation = resolveOperation(r.relativePath, r.operation);
    }
}

void ReplacementDatabase::updateResolvedShifts(ReplacementResolvedPathMap& resolved) const {
    for (auto& [hash, r] : resolved) {
        r.resolvedShift = resolveShift(r.relativePath, r.shift);
    }
}

void ReplacementDatabase::resolvePaths(FileSystem& fileSystem, std::uint32_t fileSystemIndex,
                                       ReplacementResolvedPathMap& resolved,
                                       std::unordered_set<std::string>* streamedPaths) const {
    // Maps a key taken from the file name to its path, built in one pass so that entries without a
    // path need no directory walk each. When two files give the same key, the one iterated later
    // replaces the earlier.
    std::unordered_map<std::string, std::string> automatic;
    for (FileSystemIterator it = fileSystem.begin(), end = fileSystem.end(); !(it == end); ++it) {
        const std::string& p = *it;
        const std::string ext = extensionOf(p);
        if (ext != ".dds" && ext != ".png") continue;
        const std::string name = std::filesystem::path(p).filename().string();
        std::string key;
        if (config.autoPath == ReplacementAutoPath::Vosk) {
            // Cuts at the first dot, not the last, so "1A2B.extra.png" gives the key "1a2b".
            key = lower(name.substr(0, name.find('.')));
        } else {
            // The key lies between the first '#' and the last '_', so "NAME#12AB#0#2_all.png"
            // gives "12ab#0#2". Names without both marks in that order are skipped.
            const std::size_t h = name.find('#');
            const std::size_t u = name.rfind('_');
            if (h == std::string::npos || u == std::string::npos || u <= h) continue;
            key = lower(name.substr(h + 1, u - h - 1));
        }
        automatic[key] = slashes(p);
    }

    auto add = [&](std::uint64_t hash, const std::string& relativePath, const ReplacementTexture& t) {
        // The first path found for a hash stays, so when several file systems are resolved into
        // one map, the one passed in an earlier call takes precedence.
        if (resolved.contains(hash)) return;
        ReplacementResolvedPath r;
        r.fileSystemIndex = fileSystemIndex;
        r.hash = hash;
        r.relativePath = relativePath;
        // The requested values are stored beside the resolved ones because the update methods
        // start again from them; Auto must survive here for a later filter change to take effect.
        r.operation = t.operation;
        r.shift = t.shift;
        r.resolvedOperation = resolveOperation(relativePath, t.operation);
        r.resolvedShift = resolveShift(relativePath, t.shift);
        if (r.resolvedOperation == ReplacementOperation::Preload && streamedPaths != nullptr) {
            streamedPaths->insert(relativePath);
        }
        resolved.emplace(hash, std::move(r));
    };

    for (const ReplacementTexture& t : textures) {
        if (!t.path.empty()) {
            const std::uint64_t hash = stringToHash(t.hashes.vosk);
            // The stored extension is dropped and both known ones are tried, .dds first. An entry
            // naming "a.png" therefore resolves to "a.dds" when that exists. If neither exists the
            // entry stays unresolved, with no fallback to the file name keys.
            const std::string base = removeKnownExtension(slashes(t.path));
            for (const char* ext : {".dds", ".png"}) {
                const std::string c = fileSystem.makeCanonical(base + ext);
                if (!c.empty() && fileSystem.exists(c)) {
                    add(hash, slashes(c), t);
                    break;
                }
            }
        } else {
            const std::string& key = config.autoPath == ReplacementAutoPath::Vosk ? t.hashes.vosk : t.hashes.rice;
            auto it = automatic.find(key);
            if (it != automatic.end()) {
                // The result is keyed by the vosk hash even when the file was found through the
                // rice one.
                add(stringToHash(t.hashes.vosk), it->second, t);
            }
        }
    }
}

void to_json(json& j, const ReplacementConfiguration& v) {
    j = json::object();
    j["autoPath"] = enumToJson(v.autoPath, autoPathNames);
    // Writes the current version, not the one held in the object. The default shift is written out
    // too, so its version-dependent fallback isn't needed when this output is read.
    j["configurationVersion"] = ReplacementConfiguration::CurrentVersion;
    j["defaultOperation"] = enumToJson(v.defaultOperation, operationNames);
    j["defaultShift"] = enumToJson(v.defaultShift, shiftNames);
    j["hashVersion"] = v.hashVersion;
}

void from_json(const json& j, ReplacementConfiguration& v) {
    // The library's contains and find report nothing for a non-object, so without this check a
    // wrong type would quietly read as all defaults.
    if (!j.is_object()) {
        throw json::type_error::create(302, "configuration must be an object", &j);
    }
    // Must be read before the default shift, whose fallback depends on it. A missing version
    // counts as 1.
    v.configurationVersion = unsignedOr(j, "configurationVersion", 1);
    v.autoPath =
        j.contains("autoPath") ? enumFromJson<ReplacementAutoPath>(j["autoPath"], autoPathNames) : ReplacementAutoPath::Vosk;
    v.defaultOperation = j.contains("defaultOperation")
                             ? enumFromJson<ReplacementOperation>(j["defaultOperation"], operationNames)
                             : ReplacementOperation::Stream;
    if (j.contains("defaultShift")) {
        v.defaultShift = enumFromJson<ReplacementShift>(j["defaultShift"], shiftNames);
    } else {
        // A file of version 2 without this key gets None, one of version 3 gets Half.
        v.defaultShift = v.configurationVersion >= 3 ? ReplacementShift::Half : ReplacementShift::None;
    }
    v.hashVersion = unsignedOr(j, "hashVersion", 1);
}

void to_json(json& j, const ReplacementHashes& v) { j = json{{"rice", v.rice}, {"vosk", v.vosk}}; }

void from_json(const json& j, ReplacementHashes& v) {
    if (!j.is_object()) {
        throw json::type_error::create(302, "hashes must be an object", &j);
    }
    // The key "voskv1" is accepted when "vosk" is absent; saving writes the value back under
    // "vosk".
    if (j.contains("vosk")) {
        v.vosk = j["vosk"].get<std::string>();
    } else if (j.contains("voskv1")) {
        v.vosk = j["voskv1"].get<std::string>();
    } else {
        v.vosk.clear();
    }
    v.rice = valueOr<std::string>(j, "rice", "");
}

void to_json(json& j, const ReplacementTexture& v) {
    j = json::object();
    j["path"] = v.path;
    j["hashes"] = v.hashes;
    // Auto is expressed by leaving the key out, and reading a missing key gives Auto again, so the
    // value survives a round trip.
    if (v.operation != ReplacementOperation::Auto) j["operation"] = enumToJson(v.operation, operationNames);
    if (v.shift != ReplacementShift::Auto) j["shift"] = enumToJson(v.shift, shiftNames);
}

void from_json(const json& j, ReplacementTexture& v) {
    if (!j.is_object()) {
        throw json::type_error::create(302, "a texture entry must be an object", &j);
    }
    v.path = valueOr<std::string>(j, "path", "");
    v.hashes = j.contains("hashes") ? j["hashes"].get<ReplacementHashes>() : ReplacementHashes{};
    v.operation =
        j.contains("operation") ? enumFromJson<ReplacementOperation>(j["operation"], operationNames) : ReplacementOperation::Auto;
    v.shift = j.contains("shift") ? enumFromJson<ReplacementShift>(j["shift"], shiftNames) : ReplacementShift::Auto;
}

void to_json(json& j, const ReplacementOperationFilter& v) {
    j = json{{"operation", enumToJson(v.operation, operationNames)}, {"wildcard", v.wildcard}};
}

void from_json(const json& j, ReplacementOperationFilter& v) {
    if (!j.is_object()) {
        throw json::type_error::create(302, "an operation filter must be an object", &j);
    }
    // Resolved paths use forward slashes, so a pattern written with backslashes must be converted
    // or it would not match them.
    v.wildcard = slashes(valueOr<std::string>(j, "wildcard", ""));
    // A missing operation reads as Stream, while an unrecognised one goes through the table and
    // reads as its first name, "preload".
    v.operation = j.contains("operation") ? enumFromJson<ReplacementOperation>(j["operation"], operationNames)
                                          : ReplacementOperation::Stream;
}

void to_json(json& j, const ReplacementShiftFilter& v) {
    j = json{{"shift", enumToJson(v.shift, shiftNames)}, {"wildcard", v.wildcard}};
}

void from_json(const json& j, ReplacementShiftFilter& v) {
    if (!j.is_object()) {
        throw json::type_error::create(302, "a shift filter must be an object", &j);
    }
    v.wildcard = slashes(valueOr<std::string>(j, "wildcard", ""));
    v.shift = j.contains("shift") ? enumFromJson<ReplacementShift>(j["shift"], shiftNames) : ReplacementShift::Half;
}

void to_json(json& j, const ReplacementDatabase& v) {
    j = json::object();
    j["configuration"] = v.config;
    j["textures"] = v.textures;
    j["operationFilters"] = v.operationFilters;
    j["shiftFilters"] = v.shiftFilters;
    j["extraFiles"] = v.extraFiles;
}

void from_json(const json& j, ReplacementDatabase& v) {
    if (!j.is_object()) {
        throw json::type_error::create(302, "the replacement database must be an object", &j);
    }
    v.config = j.contains("configuration") ? j["configuration"].get<ReplacementConfiguration>() : ReplacementConfiguration{};
    // Lists absent from the JSON become empty, so nothing from the object's earlier content is
    // kept.
    v.textures = valueOr<std::vector<ReplacementTexture>>(j, "textures", {});
    v.operationFilters = valueOr<std::vector<ReplacementOperationFilter>>(j, "operationFilters", {});
    v.shiftFilters = valueOr<std::vector<ReplacementShiftFilter>>(j, "shiftFilters", {});
    v.extraFiles = valueOr<std::vector<std::string>>(j, "extraFiles", {});
    // Raised only after the configuration has been parsed, since its defaults depend on the
    // version stored in the file. The hash version is left as read.
    v.config.configurationVersion = ReplacementConfiguration::CurrentVersion;
    // Needs the final texture list, because the index stores positions in it.
    v.buildHashMaps();
}

} // namespace Vosk
