// Graphics back-end selection: decision tables and the interface/device creation order.
#include "vosk/app/backend_selection.h"
#include "platform/log.h"

namespace Vosk {

namespace log = platform::log;

using API = UserConfiguration::GraphicsAPI;

// Turns a result into a string literal, so the pointer stays valid for the whole run and must not
// be freed. The switch has no default, which lets a compiler warn when a new enumerator is left
// out; a value outside the enum reaches the final return.
const char* setupResultName(SetupResult result) {
    switch (result) {
    case SetupResult::Success: return "Success";
    case SetupResult::DynamicLibrariesMissing: return "DynamicLibrariesMissing";
    case SetupResult::GraphicsAPINotSupported: return "GraphicsAPINotSupported";
    case SetupResult::GraphicsAPIFailed: return "GraphicsAPIFailed";
    case SetupResult::NoCompatibleDevice: return "NoCompatibleDevice";
    case SetupResult::SetupFailed: return "SetupFailed";
    }
    return "Unknown";
}

namespace {

constexpr std::uint32_t VendorAMD = 0x1002;
constexpr std::uint32_t VendorNVIDIA = 0x10DE;
constexpr std::uint32_t VendorIntel = 0x8086;
// Driver versions pack four 16-bit parts into one integer, highest part first, so a plain integer
// comparison orders them correctly. Here 0x0018, 0x0014, 0x2B08 and 0x0005 read as 24, 20, 11016
// and 5.
constexpr std::uint64_t AMDMinimumDriver = 0x1800142B080005ull;    // 24.20.11016.5
constexpr std::uint64_t IntelMinimumDriver = 0x1F000000650844ull;  // 31.0.101.2116
constexpr std::uint64_t NVIDIALastBadDriver = 0x1E0000000E1D5Aull; // 30.0.14.7514
constexpr std::uint64_t NVIDIAResolveLimit = 0x200000000F19BFull;  // 32.0.15.6591

} // namespace

// Tells selectGraphicsBackend whether a working D3D12 device must still be given up for Vulkan.
// The old AMD and Intel driver rules hold even when the user named D3D12, while the NVIDIA and RX
// 7 rules apply only to Automatic. A Vulkan choice returns false at once, so the switch can happen
// only in one direction.
bool driverNeedsVulkan(API configured, API chosen, UserConfiguration::InternalColorFormat colorFormat, const DeviceFacts& d) {
    if (chosen != API::D3D12) {
        return false;
    }
    switch (d.vendor) {
    case VendorAMD:
        if (d.driverVersion < AMDMinimumDriver) {
            return true;
        }
        // All four conditions must hold: automatic API, automatic colour format, a matching name
        // and a device that prefers HDR. The names are matched as substrings, so "RX 7" covers a
        // whole range of models, for example "AMD Radeon RX 7600".
        return configured == API::Automatic && colorFormat == UserConfiguration::InternalColorFormat::Automatic &&
               (d.name.find("AMD Radeon RX 7") != std::string::npos || d.name.find("AMD Radeon(TM) RX 7") != std::string::npos) &&
               d.preferHDR;
    case VendorIntel: return d.driverVersion < IntelMinimumDriver;
    // Inclusive, unlike the two minimum-version tests above: 30.0.14.7514 itself is still sent to
    // Vulkan and 30.0.14.7515 is not.
    case VendorNVIDIA: return configured == API::Automatic && d.driverVersion <= NVIDIALastBadDriver;
    default: return false;
    }
}

// Only NVIDIA on D3D12 looks at the driver version, and only when the setting is neither Enabled
// nor Disabled. Anywhere else, whatever is not Disabled counts as enabled.
bool decideHardwareResolve(UserConfiguration::HardwareResolve setting, API chosen, const DeviceFacts& d) {
    using HR = UserConfiguration::HardwareResolve;
    if (d.vendor == VendorNVIDIA && chosen == API::D3D12) {
        switch (setting) {
        case HR::Disabled: return false;
        case HR::Enabled: return true;
        // The added one moves the boundary: 32.0.15.6589 still gets the hardware resolve, while
        // 32.0.15.6590 gives 6591 < 6591 and does not.
        default: return d.driverVersion + 1 < NVIDIAResolveLimit;
        }
    }
    return setting != HR::Disabled;
}

// An explicit High or Standard overrides the device; other values follow the device's own
// preference.
bool decideHDR(UserConfiguration::InternalColorFormat colorFormat, bool devicePrefersHDR) {
    switch (colorFormat) {
    case UserConfiguration::InternalColorFormat::High: return true;
    case UserConfiguration::InternalColorFormat::Standard: return false;
    default: return devicePrefersHDR;
    }
}

// Sets no D3D12 factory, so with these factories createInterface takes its unsupported branch for
// D3D12 and Automatic can end up only on Vulkan.
GraphicsFactories GraphicsFactories::platform() {
    GraphicsFactories f;
    f.createVulkanInterface = [] { return glisk::createVulkanInterface(); };
    f.createDevice = [](glisk::RenderInterface& i) { return i.createDevice(std::string()); };
    return f;
}

namespace {

// The interface row of the decision table; false (with the message) for Metal and unknown values.
// Direct3D 12 asked for by name where no factory exists is not supported; reached as the
// fallback of Automatic it is an interface that could not be created.
bool createInterface(API configured, API chosen, const GraphicsFactories& f, BackendSelection& out, SetupResult& failure) {
    // A true result means only that the caller may go on, not that an interface exists. A null
    // interface is caught later, when createDevice skips its work and reportMissing picks the
    // error.
    switch (chosen) {
    case API::D3D12:
        if (!f.createD3D12Interface) {
            log::printf(log::Category::Renderer, log::Level::Error, "Direct3D 12 is not supported on this platform.\n");
            if (configured == API::D3D12) {
                failure = SetupResult::GraphicsAPINotSupported;
                return false;
            }
            // Leaves the interface unset, so no device gets created. On the first attempt this
            // leads Automatic on to Vulkan; on the second it ends as GraphicsAPIFailed.
            return true;
        }
        out.graphicsInterface = f.createD3D12Interface();
        return true;
    case API::Vulkan: out.graphicsInterface = f.createVulkanInterface ? f.createVulkanInterface() : nullptr; return true;
    case API::Metal:
        log::printf(log::Category::Renderer, log::Level::Error,
                    "Metal is not supported on this platform. Please select a different Graphics API.\n");
        failure = SetupResult::GraphicsAPINotSupported;
        return false;
    default:
        log::printf(log::Category::Renderer, log::Level::Error, "Unknown Graphics API specified in configuration.\n");
        failure = SetupResult::GraphicsAPINotSupported;
        return false;
    }
}

// Does nothing without an interface or a device factory. The device then stays null, which is what
// the callers test.
void createDevice(const GraphicsFactories& f, BackendSelection& out) {
    if (out.graphicsInterface && f.createDevice) {
        out.device = f.createDevice(*out.graphicsInterface);
    }
}

// Copies the values out of the device, so the facts remain usable after that device is released by
// the driver fallback.
DeviceFacts readFacts(glisk::RenderDevice& device) {
    DeviceFacts facts;
    const glisk::RenderDeviceDescription& d = device.getDescription();
    facts.vendor = static_cast<std::uint32_t>(d.vendor);
    facts.driverVersion = d.driverVersion;
    facts.name = d.name;
    facts.preferHDR = device.getCapabilities().preferHDR;
    return facts;
}

// Tests the interface first: without one there can be no device either, and the device message
// would hide the real cause.
SetupResult reportMissing(const BackendSelection& out) {
    if (!out.graphicsInterface) {
        log::printf(log::Category::Renderer, log::Level::Error, "Unable to initialize graphics API.\n");
        return SetupResult::GraphicsAPIFailed;
    }
    log::printf(log::Category::Renderer, log::Level::Error, "Unable to find compatible graphics device.\n");
    return SetupResult::NoCompatibleDevice;
}

} // namespace

// Resolves the configured API, creates interface and device, tries the other API once if Automatic
// got no device, then applies the driver rules to the device found. On Success, out holds an
// interface, a device and the API they belong to. On failure it may be partly filled, for example
// with an interface but no device.
SetupResult selectGraphicsBackend(const UserConfiguration& config, const GraphicsFactories& f, BackendSelection& out) {
    const API configured = config.graphicsAPI;
    out.chosen = resolveGraphicsAPI(configured);
    // A device already in out is kept and creation is skipped, but the check further down still
    // needs its interface to be there too.
    if (!out.device) {
        SetupResult failure = SetupResult::Success;
        if (!createInterface(configured, out.chosen, f, out, failure)) {
            return failure;
        }
        createDevice(f, out);
        // An API asked for by name gets no second attempt; its failure goes straight to
        // reportMissing.
        if (configured == API::Automatic && !out.device) {
            if (out.chosen == API::D3D12) {
                log::printf(log::Category::Renderer, log::Level::Warning,
                            "Unable to initialize a D3D12 device. Falling back to Vulkan.\n");
                out.chosen = API::Vulkan;
            } else {
                log::printf(log::Category::Renderer, log::Level::Warning,
                            "Unable to initialize a Vulkan device. Falling back to D3D12.\n");
                out.chosen = API::D3D12;
            }
            // Must precede the second attempt: createInterface returns true without touching the
            // interface when D3D12 has no factory, so a leftover Vulkan interface would yield a
            // device labelled D3D12.
            out.graphicsInterface.reset();
            if (!createInterface(configured, out.chosen, f, out, failure)) {
                return failure;
            }
            createDevice(f, out);
        }
    }
    if (!out.graphicsInterface || !out.device) {
        return reportMissing(out);
    }
    out.facts = readFacts(*out.device);
    log::output(log::Category::Renderer, log::Level::Info, "Device Name: %s\n", out.facts.name.c_str());
    log::output(log::Category::Renderer, log::Level::Info, "Device Vendor: 0x%X\n", out.facts.vendor);
    log::output(log::Category::Renderer, log::Level::Info, "Driver Version: 0x%llx\n",
                static_cast<unsigned long long>(out.facts.driverVersion));
    // Stays as it is through the fallback below. An NVIDIA device gets there only with a driver up
    // to 30.0.14.7514, under the resolve limit, where each setting gives the same answer for D3D12
    // as for Vulkan.
    out.usesHardwareResolve = decideHardwareResolve(config.hardwareResolve, out.chosen, out.facts);
    if (driverNeedsVulkan(configured, out.chosen, config.internalColorFormat, out.facts)) {
        log::output(log::Category::Renderer, log::Level::Warning, "Falling back to Vulkan due to device workaround.\n");
        // The device was created from the interface, so it is released first. Both are gone before
        // the Vulkan pair is made.
        out.device.reset();
        out.graphicsInterface.reset();
        out.graphicsInterface = f.createVulkanInterface ? f.createVulkanInterface() : nullptr;
        if (!out.graphicsInterface) {
            log::printf(log::Category::Renderer, log::Level::Error, "Unable to initialize graphics API.\n");
            return SetupResult::GraphicsAPIFailed;
        }
        // Changed only once a Vulkan interface exists; if creating it fails, chosen still reads
        // D3D12.
        out.chosen = API::Vulkan;
        createDevice(f, out);
        if (!out.device) {
            log::printf(log::Category::Renderer, log::Level::Error, "Unable to find compatible graphics device.\n");
            return SetupResult::NoCompatibleDevice;
        }
        out.facts = readFacts(*out.device);
    }
    // Read from the final device, since after a fallback the Vulkan device may report another
    // preference than the D3D12 one did.
    out.usesHDR = decideHDR(config.internalColorFormat, out.device->getCapabilities().preferHDR);
    return SetupResult::Success;
}

} // namespace Vosk
