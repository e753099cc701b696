/*
 * Converts a UserConfiguration to and from JSON text and holds its fields to their ranges.
 * readConfiguration parses a stream and hands the "configuration" member to fromJson;
 * writeConfiguration wraps the output of toJson under the same key. Enumerations are stored as
 * strings, through name tables indexed by the enumerator's number. Neither reading nor writing
 * calls validate, so a caller that needs values in range has to run it after reading. JSON errors
 * thrown while reading are caught in readConfiguration, which falls back to the defaults.
 */
#include "vosk/core/settings.h"
#include "platform/log.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <istream>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>
#include <platform/checked_number.h>

namespace Vosk {

namespace log = platform::log;

namespace {

using UC = UserConfiguration;

// Each table is indexed by the numeric value of its enumeration, so the order of the strings must
// follow the enumerators and the upper bounds in validate. Entry 0 is also the fallback in both
// directions: an unknown string reads as entry 0 and an out-of-range value is written as entry 0.
const char* const graphicsAPINames[] = {"D3D12", "Vulkan", "Metal", "Automatic"};
const char* const resolutionNames[] = {"Original", "WindowIntegerScale", "Manual"};
const char* const antialiasingNames[] = {"None", "MSAA2X", "MSAA4X", "MSAA8X"};
const char* const filteringNames[] = {"Nearest", "Linear", "AntiAliasedPixelScaling"};
// Shared by aspectRatio and extAspectRatio, so a change here affects both keys.
const char* const aspectRatioNames[] = {"Original", "Expand", "Manual"};
const char* const upscale2DNames[] = {"Original", "ScaledOnly", "All"};
const char* const refreshRateNames[] = {"Original", "Display", "Manual"};
const char* const internalColorFormatNames[] = {"Standard", "High", "Automatic"};
const char* const hardwareResolveNames[] = {"Disabled", "Enabled", "Automatic"};

// N is deduced from the table, so the bounds test follows its length. A value of 7 with a
// four-entry table yields names[0] instead of reading past the end.
template <class E, std::size_t N>
std::string enumToString(E value, const char* const (&names)[N]) {
    auto i = static_cast<std::int32_t>(value);
    return (i >= 0 && static_cast<std::size_t>(i) < N) ? names[i] : names[0];
}

// A value that matches no string of the table (another string, a number, null) becomes entry 0.
template <class E, std::size_t N>
E enumFromJson(const nlohmann::json& value, const char* const (&names)[N]) {
    // The comparison is exact and case-sensitive: "Vulkan" gives entry 1 of graphicsAPINames,
    // while "vulkan" matches nothing and gives entry 0.
    if (value.is_string()) {
        const auto& s = value.get_ref<const std::string&>();
        for (std::size_t i = 0; i < N; i++) {
            if (s == names[i]) {
                return static_cast<E>(i);
            }
        }
    }
    return static_cast<E>(0);
}

// Clamps through the integer value, so with bounds 0 and 3 a value of -1 becomes 0 and 9 becomes
// 3. The bounds have to grow with the enumeration, or new enumerators are folded into the old last
// one.
template <class E>
E clampEnum(E value, std::int32_t lo, std::int32_t hi) {
    return static_cast<E>(std::clamp(static_cast<std::int32_t>(value), lo, hi));
}

// An integer member: a JSON number that fits, else (1e30, 1e305, 2^40) the field's default, which
// validation then holds to the field's range. Any other JSON type raises the library's error.
std::int32_t integerMember(const nlohmann::json& value, std::int32_t fallback) {
    if (value.is_number()) {
        return platform::json_integer<std::int32_t>(value).value_or(fallback);
    }
    return value.get<std::int32_t>();
}

// NaN is tested first because std::clamp compares with less-than, which is false for NaN, and
// would return it unchanged. Infinities need no test: they land on the bounds.
double clampTarget(double v, double fallback) {
    if (std::isnan(v)) {
        return fallback;
    }
    return std::clamp(v, 0.10000000149011612, 100.0);
}

} // namespace

// Brings each enumeration and number into range in place; running it a second time changes
// nothing. The booleans need no check.
void UserConfiguration::validate() {
    graphicsAPI = clampEnum(graphicsAPI, 0, 3);
    // Metal is replaced by Automatic, which resolveGraphicsAPI later turns into Vulkan.
    if (graphicsAPI == GraphicsAPI::Metal) {
        graphicsAPI = GraphicsAPI::Automatic;
    }
    resolution = clampEnum(resolution, 0, 2);
    // Kept as an integer but reduced to 0 or 1: 5 becomes 1 and -3 becomes 0.
    displayBuffering = displayBuffering > 0 ? 1 : 0;
    antialiasing = clampEnum(antialiasing, 0, 3);
    aspectRatio = clampEnum(aspectRatio, 0, 2);
    extAspectRatio = clampEnum(extAspectRatio, 0, 2);
    upscale2D = clampEnum(upscale2D, 0, 2);
    // The renderer divides by the multiplier: zero, negative and NaN are refused (default).
    if (!(resolutionMultiplier > 0.0)) {
        resolutionMultiplier = UserConfiguration().resolutionMultiplier;
    }
    // Infinity passes the test above and is cut to 32 here. There is no lower bound beyond being
    // positive, so 0.01 stays as it is.
    resolutionMultiplier = std::min(resolutionMultiplier, 32.0);
    downsampleMultiplier = std::clamp(downsampleMultiplier, 1, 32);
    filtering = clampEnum(filtering, 0, 2);
    aspectTarget = clampTarget(aspectTarget, UserConfiguration().aspectTarget);
    extAspectTarget = clampTarget(extAspectTarget, UserConfiguration().extAspectTarget);
    refreshRate = clampEnum(refreshRate, 0, 2);
    refreshRateTarget = std::clamp(refreshRateTarget, 10, 1000);
    internalColorFormat = clampEnum(internalColorFormat, 0, 2);
    hardwareResolve = clampEnum(hardwareResolve, 0, 2);
}

// The default case covers None as well as values outside the enumeration, so the result is at
// least 1 even before validate has run.
std::uint32_t UserConfiguration::msaaSampleCount() const {
    switch (antialiasing) {
    case Antialiasing::MSAA2X: return 2;
    case Antialiasing::MSAA4X: return 4;
    case Antialiasing::MSAA8X: return 8;
    default: return 1;
    }
}

// Sets the keys that fromJson reads, with the same spelling and tables, so both methods must
// change together. Other members already in j are left alone.
void UserConfiguration::toJson(nlohmann::json& j) const {
    j["graphicsAPI"] = enumToString(graphicsAPI, graphicsAPINames);
    j["resolution"] = enumToString(resolution, resolutionNames);
    j["displayBuffering"] = displayBuffering;
    j["antialiasing"] = enumToString(antialiasing, antialiasingNames);
    // The library writes NaN and infinity as null, and get<double> in fromJson throws on null.
    // Validated values are finite and survive the round trip.
    j["resolutionMultiplier"] = resolutionMultiplier;
    j["downsampleMultiplier"] = downsampleMultiplier;
    j["filtering"] = enumToString(filtering, filteringNames);
    j["aspectRatio"] = enumToString(aspectRatio, aspectRatioNames);
    j["aspectTarget"] = aspectTarget;
    j["extAspectRatio"] = enumToString(extAspectRatio, aspectRatioNames);
    j["extAspectTarget"] = extAspectTarget;
    j["upscale2D"] = enumToString(upscale2D, upscale2DNames);
    j["threePointFiltering"] = threePointFiltering;
    j["refreshRate"] = enumToString(refreshRate, refreshRateNames);
    j["refreshRateTarget"] = refreshRateTarget;
    j["internalColorFormat"] = enumToString(internalColorFormat, internalColorFormatNames);
    j["hardwareResolve"] = enumToString(hardwareResolve, hardwareResolveNames);
    j["idleWorkActive"] = idleWorkActive;
    j["developerMode"] = developerMode;
}

// Starts from the defaults, so a missing key leaves its field at the default. A member of the
// wrong type can throw midway and leave the fields partly filled; readConfiguration then resets
// them all. Numbers are stored without a range check.
void UserConfiguration::fromJson(const nlohmann::json& j) {
    *this = UserConfiguration();
    const UserConfiguration defaults;
    if (!j.is_object()) {
        // Reading a member of a non-object raises the library's type error.
        (void)j.at("graphicsAPI");
    }
    // The test must come before each j[key]: on a const object the library's operator[] requires
    // the key to exist.
    auto has = [&](const char* key) { return j.contains(key); };
    if (has("graphicsAPI")) graphicsAPI = enumFromJson<GraphicsAPI>(j["graphicsAPI"], graphicsAPINames);
    if (has("resolution")) resolution = enumFromJson<Resolution>(j["resolution"], resolutionNames);
    if (has("displayBuffering")) displayBuffering = integerMember(j["displayBuffering"], defaults.displayBuffering);
    if (has("antialiasing")) antialiasing = enumFromJson<Antialiasing>(j["antialiasing"], antialiasingNames);
    if (has("resolutionMultiplier")) resolutionMultiplier = j["resolutionMultiplier"].get<double>();
    if (has("downsampleMultiplier"))
        downsampleMultiplier = integerMember(j["downsampleMultiplier"], defaults.downsampleMultiplier);
    if (has("filtering")) filtering = enumFromJson<Filtering>(j["filtering"], filteringNames);
    if (has("aspectRatio")) aspectRatio = enumFromJson<AspectRatio>(j["aspectRatio"], aspectRatioNames);
    if (has("aspectTarget")) aspectTarget = j["aspectTarget"].get<double>();
    if (has("extAspectRatio")) extAspectRatio = enumFromJson<AspectRatio>(j["extAspectRatio"], aspectRatioNames);
    if (has("extAspectTarget")) extAspectTarget = j["extAspectTarget"].get<double>();
    if (has("upscale2D")) upscale2D = enumFromJson<Upscale2D>(j["upscale2D"], upscale2DNames);
    // Only a JSON true or false is accepted; a number or a string such as "true" throws.
    if (has("threePointFiltering")) threePointFiltering = j["threePointFiltering"].get<bool>();
    if (has("refreshRate")) refreshRate = enumFromJson<RefreshRate>(j["refreshRate"], refreshRateNames);
    if (has("refreshRateTarget")) refreshRateTarget = integerMember(j["refreshRateTarget"], defaults.refreshRateTarget);
    if (has("internalColorFormat")) {
        internalColorFormat = enumFromJson<InternalColorFormat>(j["internalColorFormat"], internalColorFormatNames);
    }
    if (has("hardwareResolve")) {
        hardwareResolve = enumFromJson<HardwareResolve>(j["hardwareResolve"], hardwareResolveNames);
    }
    if (has("idleWorkActive")) idleWorkActive = j["idleWorkActive"].get<bool>();
    if (has("developerMode")) developerMode = j["developerMode"].get<bool>();
}

// Only Automatic is replaced; any other value is returned untouched, whether or not it was
// validated.
UserConfiguration::GraphicsAPI resolveGraphicsAPI(UserConfiguration::GraphicsAPI api) {
    if (api != UserConfiguration::GraphicsAPI::Automatic) {
        return api;
    }
    return UserConfiguration::GraphicsAPI::Vulkan;
}

// Returns false with default settings when the text cannot be parsed or a member has the wrong
// type. A valid object without "configuration" counts as success and also gives the defaults. Only
// JSON exceptions are caught here.
bool readConfiguration(std::istream& stream, UserConfiguration& configuration) {
    try {
        nlohmann::json root;
        stream >> root;
        if (!root.is_object()) {
            // A top level that is not an object fails like any other library error.
            (void)root.at("configuration");
        }
        if (root.contains("configuration")) {
            configuration.fromJson(root["configuration"]);
        } else {
            configuration = UserConfiguration();
        }
    } catch (const nlohmann::json::exception& e) {
        log::printf(log::Category::Renderer, log::Level::Error, "JSON parsing error: %s\n", e.what());
        configuration = UserConfiguration();
        return false;
    }
    // Tests only bad, since reaching the end of the input is not a failure.
    return !stream.bad();
}

// The width of 4 is taken by the library as the indentation per level. std::endl flushes, so a
// write error held back by buffering can show up in the test that follows.
bool writeConfiguration(std::ostream& stream, const UserConfiguration& configuration) {
    nlohmann::json inner = nlohmann::json::object();
    configuration.toJson(inner);
    nlohmann::json root;
    root["configuration"] = inner;
    stream << std::setw(4) << root << std::endl;
    return !stream.bad();
}

} // namespace Vosk
