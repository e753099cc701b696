// The replacement database of a texture pack ("vosk.json" at the pack's root): which game
// textures (by TMEM hash) the pack replaces, with which image, how the image is loaded and
// which coordinate shift goes with it; wildcard filters resolve entries left to "auto".
//
// Thread: none of its own; the texture cache serialises use.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Vosk {

class FileSystem;

inline constexpr const char* ReplacementDatabaseFilename = "vosk.json";
inline constexpr const char* ReplacementLowMipCacheFilename = "vosk-low-mip-cache.bin";
inline constexpr const char* ReplacementPackExtension = ".vsz";

enum class ReplacementAutoPath : std::uint32_t { Vosk = 0, Rice = 1 };
enum class ReplacementOperation : std::uint32_t { Preload = 0, Stream = 1, Stall = 2, Auto = 3 };
enum class ReplacementShift : std::uint32_t { None = 0, Half = 1, Auto = 2 };

struct ReplacementConfiguration {
    static constexpr std::uint32_t CurrentVersion = 3;
    ReplacementAutoPath autoPath = ReplacementAutoPath::Vosk;
    ReplacementOperation defaultOperation = ReplacementOperation::Stream;
    ReplacementShift defaultShift = ReplacementShift::Half;
    std::uint32_t configurationVersion = CurrentVersion;
    std::uint32_t hashVersion = 5;
};

struct ReplacementHashes {
    std::string vosk; // 16 lower-case hexadecimal digits
    std::string rice;
};

struct ReplacementTexture {
    std::string path;
    ReplacementHashes hashes;
    ReplacementOperation operation = ReplacementOperation::Auto;
    ReplacementShift shift = ReplacementShift::Auto;
};

struct ReplacementOperationFilter {
    std::string wildcard;
    ReplacementOperation operation = ReplacementOperation::Stream;
};

struct ReplacementShiftFilter {
    std::string wildcard;
    ReplacementShift shift = ReplacementShift::Half;
};

struct ReplacementResolvedPath {
    std::uint32_t fileSystemIndex = 0;
    std::uint64_t hash = 0;
    std::string relativePath;
    ReplacementOperation resolvedOperation = ReplacementOperation::Auto;
    ReplacementOperation operation = ReplacementOperation::Auto;
    ReplacementShift resolvedShift = ReplacementShift::Auto;
    ReplacementShift shift = ReplacementShift::Auto;
};

using ReplacementResolvedPathMap = std::unordered_map<std::uint64_t, ReplacementResolvedPath>;

struct ReplacementDatabase {
    ReplacementConfiguration config;
    std::vector<ReplacementTexture> textures;
    std::vector<ReplacementOperationFilter> operationFilters;
    std::vector<ReplacementShiftFilter> shiftFilters;
    std::vector<std::string> extraFiles;
    std::unordered_map<std::uint64_t, std::uint32_t> tmemHashToReplaceMap;

    std::uint32_t addReplacement(const ReplacementTexture& texture);
    ReplacementTexture getReplacement(std::uint64_t hash) const;
    void buildHashMaps();
    ReplacementOperation resolveOperation(const std::string& path, ReplacementOperation operation) const;
    ReplacementShift resolveShift(const std::string& path, ReplacementShift shift) const;
    void updateResolvedOperations(ReplacementResolvedPathMap& resolved) const;
    void updateResolvedShifts(ReplacementResolvedPathMap& resolved) const;
    // Fills one layer's map from hash to image path; Preload images go into streamedPaths.
    void resolvePaths(FileSystem& fileSystem, std::uint32_t fileSystemIndex, ReplacementResolvedPathMap& resolved,
                      std::unordered_set<std::string>* streamedPaths) const;

    static std::uint64_t stringToHash(const std::string& text);
    static std::string hashToString(std::uint64_t hash);
    static std::string removeKnownExtension(const std::string& path);
};

// Wildcard match: "?" any one byte, "*" any run of bytes; everything else exact.
bool matchWildcard(const std::string& path, const std::string& pattern);

// JSON conversion. Reading raises the JSON library's type error for members of the wrong type.
void to_json(nlohmann::json& j, const ReplacementConfiguration& v);
void from_json(const nlohmann::json& j, ReplacementConfiguration& v);
void to_json(nlohmann::json& j, const ReplacementHashes& v);
void from_json(const nlohmann::json& j, ReplacementHashes& v);
void to_json(nlohmann::json& j, const ReplacementTexture& v);
void from_json(const nlohmann::json& j, ReplacementTexture& v);
void to_json(nlohmann::json& j, const ReplacementOperationFilter& v);
void from_json(const nlohmann::json& j, ReplacementOperationFilter& v);
void to_json(nlohmann::json& j, const ReplacementShiftFilter& v);
void from_json(const nlohmann::json& j, ReplacementShiftFilter& v);
void to_json(nlohmann::json& j, const ReplacementDatabase& v);
void from_json(const nlohmann::json& j, ReplacementDatabase& v);

} // namespace Vosk
