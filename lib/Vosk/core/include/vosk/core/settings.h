// The renderer's settings: the persistent user configuration (the "vosk.json" file format)
// and the two sets of switches that are never stored.
//
// Plain values without locks; the Application's copies belong to the Gfx Thread.
#pragma once

#include <cstdint>
#include <iosfwd>

#include <nlohmann/json_fwd.hpp>

namespace Vosk {

struct UserConfiguration {
    enum class GraphicsAPI : std::int32_t { D3D12, Vulkan, Metal, Automatic, OptionCount };
    enum class Resolution : std::int32_t { Original, WindowIntegerScale, Manual, OptionCount };
    enum class Antialiasing : std::int32_t { None, MSAA2X, MSAA4X, MSAA8X, OptionCount };
    enum class Filtering : std::int32_t { Nearest, Linear, AntiAliasedPixelScaling, OptionCount };
    enum class AspectRatio : std::int32_t { Original, Expand, Manual, OptionCount };
    enum class Upscale2D : std::int32_t { Original, ScaledOnly, All, OptionCount };
    enum class RefreshRate : std::int32_t { Original, Display, Manual, OptionCount };
    enum class InternalColorFormat : std::int32_t { Standard, High, Automatic, OptionCount };
    enum class HardwareResolve : std::int32_t { Disabled, Enabled, Automatic, OptionCount };

    GraphicsAPI graphicsAPI = GraphicsAPI::Automatic;
    Resolution resolution = Resolution::WindowIntegerScale;
    std::int32_t displayBuffering = 0; // 0 double buffering, 1 triple buffering
    Antialiasing antialiasing = Antialiasing::None;
    double resolutionMultiplier = 2.0; // used when resolution is Manual; always > 0 after validate
    std::int32_t downsampleMultiplier = 1;
    Filtering filtering = Filtering::AntiAliasedPixelScaling;
    AspectRatio aspectRatio = AspectRatio::Original;
    double aspectTarget = 1.7777777910232544;
    AspectRatio extAspectRatio = AspectRatio::Original;
    double extAspectTarget = 1.7777777910232544;
    Upscale2D upscale2D = Upscale2D::ScaledOnly;
    bool threePointFiltering = true;
    RefreshRate refreshRate = RefreshRate::Original;
    std::int32_t refreshRateTarget = 60; // Hz
    InternalColorFormat internalColorFormat = InternalColorFormat::Automatic;
    HardwareResolve hardwareResolve = HardwareResolve::Automatic;
    bool idleWorkActive = true;
    bool developerMode = false;

    // Clamps every member into its range in place.
    void validate();
    std::uint32_t msaaSampleCount() const;
    void toJson(nlohmann::json& object) const;
    // Throws the JSON library's exceptions on members of the wrong type.
    void fromJson(const nlohmann::json& object);
    bool operator==(const UserConfiguration&) const = default;
};

struct EmulatorConfiguration {
    bool ditherPostBlendNoise = true;
    bool ditherPostBlendNoiseNegative = false;
    bool framebufferRenderToRAM = true;
    bool framebufferCopyWithGPU = true;
    bool callFrameCompletionCallback = false;
};

struct EnhancementConfiguration {
    enum class PresentationMode : std::uint32_t { Console, SkipBuffering, PresentEarly };

    bool framebufferReinterpretationFixULS = true;
    PresentationMode presentationMode = PresentationMode::SkipBuffering;
    bool presentationRemoveBlackBorders = true;
    bool rectFixLRWithScissor = true;
    bool f3dexAlwaysBranch = false;
    bool s2dexFixBilerpMismatch = true;
    bool s2dexFramebufferFastPath = true;
    bool texturesScaleLOD = false;
};

// Automatic resolves to Vulkan on this platform (there is no other back end here).
UserConfiguration::GraphicsAPI resolveGraphicsAPI(UserConfiguration::GraphicsAPI api);

// Reads a settings file. On a JSON error writes "JSON parsing error: ..." to standard error,
// resets the configuration to its defaults and returns false.
bool readConfiguration(std::istream& stream, UserConfiguration& configuration);
// Writes a settings file; true when the stream is still good afterwards.
bool writeConfiguration(std::ostream& stream, const UserConfiguration& configuration);

} // namespace Vosk
