// Back-end selection: the workaround and resolve rules as tables over device descriptions, and
// the selection itself on lavapipe (with the validation layer when the environment asks).
#include <gtest/gtest.h>

#include <cstdlib>

#include "vosk/app/backend_selection.h"

namespace {

using API = Vosk::UserConfiguration::GraphicsAPI;
using CF = Vosk::UserConfiguration::InternalColorFormat;
using HR = Vosk::UserConfiguration::HardwareResolve;

// Packs a four-part driver version into one integer, sixteen bits a part with the first part
// highest, so comparing two packed values as integers orders them as versions. For example
// version(31, 0, 101, 2116) gives 0x001F000000650844, one more than the same version ending in
// 2115.
constexpr std::uint64_t version(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d) {
    // The parts are neither masked nor checked: one above 65535 would spill into the bits of the
    // part before it.
    return (a << 48) | (b << 32) | (c << 16) | d;
}

// Each limit is tested from both sides with versions that differ by one in the last part, so an
// off-by-one comparison fails exactly one row. The other rows change a single input, such as the
// colour format or the HDR flag, to show that the rule depends on it.
TEST(BackendSelection, DriverWorkaroundsAtTheirBoundaries) {
    struct Case {
        const char* name;
        // What the user asked for, against the API arrived at in `chosen`. They differ only in the
        // Automatic rows, and the rule needs both: the NVIDIA driver ending in 7514 moves to
        // Vulkan under Automatic but not when D3D12 is configured by name, while the old Intel
        // driver moves even then.
        API configured;
        API chosen;
        CF colorFormat;
        // Vendor id, packed driver version, device name and HDR support, in that order. The name
        // matters for the RX 7 rows, which match with and without "(TM)".
        Vosk::DeviceFacts device;
        bool vulkan;
        // clang-format off
    } cases[] = {
        {"intel exactly at the minimum", API::D3D12, API::D3D12, CF::Automatic, {0x8086, version(31, 0, 101, 2116), "Intel", false}, false},
        {"intel one below, even configured", API::D3D12, API::D3D12, CF::Automatic, {0x8086, version(31, 0, 101, 2115), "Intel", false}, true},
        {"intel old on vulkan: no rule", API::Vulkan, API::Vulkan, CF::Automatic, {0x8086, version(1, 0, 0, 0), "Intel", false}, false},
        {"nvidia last bad driver, automatic", API::Automatic, API::D3D12, CF::Automatic, {0x10DE, version(30, 0, 14, 7514), "NVIDIA", false}, true},
        {"nvidia next driver", API::Automatic, API::D3D12, CF::Automatic, {0x10DE, version(30, 0, 14, 7515), "NVIDIA", false}, false},
        {"nvidia bad driver configured by name", API::D3D12, API::D3D12, CF::Automatic, {0x10DE, version(30, 0, 14, 7514), "NVIDIA", false}, false},
        {"amd one below", API::D3D12, API::D3D12, CF::Automatic, {0x1002, version(24, 20, 11016, 4), "AMD", false}, true},
        {"amd at the minimum", API::D3D12, API::D3D12, CF::Automatic, {0x1002, version(24, 20, 11016, 5), "AMD", false}, false},
        {"amd rx 7 with hdr", API::Automatic, API::D3D12, CF::Automatic, {0x1002, version(31, 0, 0, 0), "AMD Radeon(TM) RX 7900 XT", true}, true},
        {"amd rx 7 plain name", API::Automatic, API::D3D12, CF::Automatic, {0x1002, version(31, 0, 0, 0), "AMD Radeon RX 7600", true}, true},
        {"amd rx 7 standard colour", API::Automatic, API::D3D12, CF::Standard, {0x1002, version(31, 0, 0, 0), "AMD Radeon(TM) RX 7900 XT", true}, false},
        {"amd rx 7 without hdr", API::Automatic, API::D3D12, CF::Automatic, {0x1002, version(31, 0, 0, 0), "AMD Radeon RX 7600", false}, false},
        {"amd rx 6", API::Automatic, API::D3D12, CF::Automatic, {0x1002, version(31, 0, 0, 0), "AMD Radeon RX 6800", true}, false},
        {"other vendor", API::Automatic, API::D3D12, CF::Automatic, {0x10005, 0, "llvmpipe", false}, false},
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_EQ(Vosk::driverNeedsVulkan(c.configured, c.chosen, c.colorFormat, c.device), c.vulkan) << c.name;
    }
}

// An explicit Enabled or Disabled wins over the driver. Automatic on D3D12 turns hardware resolve
// off for vendor 0x10DE from 32.0.15.6590 on, and on Vulkan the same vendor keeps it even at
// 40.0.0.0.
TEST(BackendSelection, HardwareResolveAndHighPrecisionRules) {
    struct Case {
        HR setting;
        API chosen;
        std::uint32_t vendor;
        std::uint64_t driver;
        bool expected;
    } cases[] = {
        {HR::Automatic, API::D3D12, 0x10DE, version(32, 0, 15, 6589), true},
        {HR::Automatic, API::D3D12, 0x10DE, version(32, 0, 15, 6590), false},
        {HR::Enabled, API::D3D12, 0x10DE, version(40, 0, 0, 0), true},
        {HR::Disabled, API::D3D12, 0x10DE, version(1, 0, 0, 0), false},
        {HR::Automatic, API::Vulkan, 0x10DE, version(40, 0, 0, 0), true},
        {HR::Disabled, API::Vulkan, 0x10005, 0, false},
        {HR::Automatic, API::Vulkan, 0x10005, 0, true},
    };
    for (const Case& c : cases) {
        // Name and HDR flag are the same for all rows, so only vendor and driver can change the
        // result.
        Vosk::DeviceFacts d{c.vendor, c.driver, "device", false};
        EXPECT_EQ(Vosk::decideHardwareResolve(c.setting, c.chosen, d), c.expected) << int(c.setting) << " " << c.driver;
    }
    // High and Standard are each given the opposite device flag, which shows that the setting
    // decides; Automatic follows the flag.
    EXPECT_TRUE(Vosk::decideHDR(CF::High, false));
    EXPECT_FALSE(Vosk::decideHDR(CF::Standard, true));
    EXPECT_TRUE(Vosk::decideHDR(CF::Automatic, true));
    EXPECT_FALSE(Vosk::decideHDR(CF::Automatic, false));
}

// Runs one selection and hands back what it printed. Both strings are overwritten on each call, so
// callers can reuse them; `err` comes before `output`, and swapping them would still compile.
Vosk::SetupResult select(API api, const Vosk::GraphicsFactories& f, Vosk::BackendSelection& out, std::string& err,
                         std::string& output) {
    Vosk::UserConfiguration config;
    config.graphicsAPI = api;
    // Both captures must be ended before returning, since googletest allows one active capture per
    // stream.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    Vosk::SetupResult r = Vosk::selectGraphicsBackend(config, f, out);
    output = testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
    return r;
}

TEST(BackendSelection, AutomaticGivesVulkanOnLavapipeWithTheThreeDeviceLines) {
    Vosk::BackendSelection out;
    std::string err, output;
    ASSERT_EQ(select(API::Automatic, Vosk::GraphicsFactories::platform(), out, err, output), Vosk::SetupResult::Success) << err;
    EXPECT_EQ(out.chosen, API::Vulkan);
    // Has to be an ASSERT: the next check dereferences the device.
    ASSERT_TRUE(out.device);
    EXPECT_NE(output.find("Device Name: " + out.device->getDescription().name + "\n"), std::string::npos) << output;
    EXPECT_NE(output.find("Device Vendor: 0x"), std::string::npos);
    EXPECT_NE(output.find("Driver Version: 0x"), std::string::npos);
    EXPECT_TRUE(out.usesHardwareResolve);
    // Releases the device before `out` is destroyed, so its release does not hang on the order of
    // the members.
    out.device.reset();
}

// Every block uses a fresh BackendSelection, so nothing left by one choice can satisfy the checks
// of the next.
TEST(BackendSelection, UnsupportedAndFailingChoices) {
    std::string err, output;
    {
        Vosk::BackendSelection out;
        EXPECT_EQ(select(API::D3D12, Vosk::GraphicsFactories::platform(), out, err, output),
                  Vosk::SetupResult::GraphicsAPINotSupported);
        EXPECT_NE(err.find("not supported"), std::string::npos) << err;
        EXPECT_FALSE(out.device);
    }
    {
        Vosk::BackendSelection out;
        EXPECT_EQ(select(API::Metal, Vosk::GraphicsFactories::platform(), out, err, output),
                  Vosk::SetupResult::GraphicsAPINotSupported);
        EXPECT_EQ(err, "Metal is not supported on this platform. Please select a different Graphics API.\n");
    }
    {
        // A value that names no API must end in an error result rather than in some default back
        // end.
        Vosk::BackendSelection out;
        EXPECT_EQ(select(static_cast<API>(7), Vosk::GraphicsFactories::platform(), out, err, output),
                  Vosk::SetupResult::GraphicsAPINotSupported);
        EXPECT_EQ(err, "Unknown Graphics API specified in configuration.\n");
    }
    // Only device creation is replaced; the graphics interface still comes from the platform's
    // factory, which puts the failure after a working interface.
    Vosk::GraphicsFactories noDevice = Vosk::GraphicsFactories::platform();
    noDevice.createDevice = [](glisk::RenderInterface&) { return std::unique_ptr<glisk::RenderDevice>(); };
    {
        Vosk::BackendSelection out;
        EXPECT_EQ(select(API::Vulkan, noDevice, out, err, output), Vosk::SetupResult::NoCompatibleDevice);
        EXPECT_EQ(err, "Unable to find compatible graphics device.\n");
        EXPECT_TRUE(out.graphicsInterface); // kept for its owner to release
        // No device was found, so none of the device lines may be printed.
        EXPECT_EQ(output, "");
    }
    {
        // Automatic falls back once, to a back end that does not exist here.
        Vosk::BackendSelection out;
        // The same failure gives NoCompatibleDevice when Vulkan is configured by name, with no
        // fallback. Here the D3D12 attempt fails too, and the result is GraphicsAPIFailed, not the
        // GraphicsAPINotSupported that configuring D3D12 directly gives.
        EXPECT_EQ(select(API::Automatic, noDevice, out, err, output), Vosk::SetupResult::GraphicsAPIFailed);
        EXPECT_NE(err.find("Unable to initialize a Vulkan device. Falling back to D3D12.\n"), std::string::npos) << err;
        EXPECT_NE(err.find("Unable to initialize graphics API.\n"), std::string::npos) << err;
    }
}

// Runs in a child process, so the changed environment cannot reach the other tests; the child
// passes its SetupResult back as its exit code.
TEST(BackendSelectionDeathTest, AMissingDriverFailsToInitializeTheGraphicsAPI) {
    // The threadsafe style starts the test binary anew for the child instead of only forking, so
    // it does not inherit a Vulkan loader or threads that earlier tests have set up.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("VK_ICD_FILENAMES", "/nonexistent/vosk_missing_icd.json", 1);
            setenv("VK_DRIVER_FILES", "/nonexistent/vosk_missing_icd.json", 1);
            Vosk::UserConfiguration config;
            Vosk::BackendSelection out;
            Vosk::SetupResult r = Vosk::selectGraphicsBackend(config, Vosk::GraphicsFactories::platform(), out);
            std::exit(static_cast<int>(r));
        },
        testing::ExitedWithCode(static_cast<int>(Vosk::SetupResult::GraphicsAPIFailed)), "Unable to initialize graphics API.");
}

} // namespace
