// The end of an inspector frame: what reaches the shared frame state, and when.
#include <gtest/gtest.h>

#include "vosk/tools/configuration_apply.h"

namespace {

using Vosk::UserConfiguration;

// Holds the inspector's own configurations beside the shared frame state and runs
// applyConfigurationEdits between them, counting calls of the multisampling callback. The shared
// flags start at the opposite of what a user change should leave, so both a missing and an
// unwanted write can be seen. The tests edit the configurations, set flags in ConfigurationEdits,
// apply once and inspect the result.
struct Fixture {
    UserConfiguration user;
    Vosk::EnhancementConfiguration enhancement;
    Vosk::EmulatorConfiguration emulator;
    Vosk::SharedFrameState shared;
    bool savePending = false;
    int multisamplingUpdates = 0;

    Fixture() {
        shared.userConfigChanged = false;
        shared.discardFramebuffers = false;
        shared.userConfigApplied = true;
    }
    void apply(const Vosk::ConfigurationEdits& edits) {
        Vosk::applyConfigurationEdits(edits, user, enhancement, emulator, shared, savePending,
                                      [this] { multisamplingUpdates++; });
    }
};

TEST(ConfigurationApply, UserConfigurationIsValidatedCopiedAndSaved) {
    Fixture f;
    Vosk::ConfigurationEdits edits;
    // Taken before the switch to MSAA4X below, because the sample count is compared with this
    // earlier value to decide on the update.
    edits.sampleCountBefore = f.user.msaaSampleCount();
    f.user.graphicsAPI = UserConfiguration::GraphicsAPI::Metal;
    f.user.antialiasing = UserConfiguration::Antialiasing::MSAA4X;
    f.user.resolutionMultiplier = 3.0;
    edits.userConfigurationChanged = true;
    edits.discardFramebuffers = true;
    f.apply(edits);
    EXPECT_EQ(f.multisamplingUpdates, 1);
    EXPECT_TRUE(f.savePending);
    // Metal is replaced by Automatic in the user's own configuration, so the equality on the next
    // line also shows that validation came before the copy.
    EXPECT_EQ(f.user.graphicsAPI, UserConfiguration::GraphicsAPI::Automatic);
    EXPECT_EQ(f.shared.userConfig, f.user);
    EXPECT_EQ(f.shared.userConfig.antialiasing, UserConfiguration::Antialiasing::MSAA4X);
    EXPECT_TRUE(f.shared.userConfigChanged);
    EXPECT_TRUE(f.shared.discardFramebuffers);
    EXPECT_FALSE(f.shared.userConfigApplied);
}

TEST(ConfigurationApply, OnlyWhatChangedIsHandedOver) {
    struct Case {
        const char* name;
        bool user, enhancement, emulator;
    };
    for (const Case& c : {Case{"nothing", false, false, false}, Case{"enhancement", false, true, false},
                          Case{"emulator", false, false, true}, Case{"user without discard", true, false, false}}) {
        SCOPED_TRACE(c.name);
        Fixture f;
        const UserConfiguration sharedBefore = f.shared.userConfig;
        // All three configurations are edited in each case, so the flags in the edits, not
        // differing contents, must decide what is copied.
        f.user.refreshRateTarget = 144;
        f.enhancement.f3dexAlwaysBranch = true;
        f.emulator.callFrameCompletionCallback = true;
        Vosk::ConfigurationEdits edits;
        // Read with antialiasing untouched, so no case here asks for a multisampling update.
        edits.sampleCountBefore = f.user.msaaSampleCount();
        edits.userConfigurationChanged = c.user;
        edits.enhancementConfigurationChanged = c.enhancement;
        edits.emulatorConfigurationChanged = c.emulator;
        f.apply(edits);
        EXPECT_EQ(f.multisamplingUpdates, 0);
        EXPECT_EQ(f.savePending, c.user);
        EXPECT_EQ(f.shared.userConfig.refreshRateTarget, c.user ? 144 : sharedBefore.refreshRateTarget);
        EXPECT_EQ(f.shared.userConfigChanged, c.user);
        EXPECT_FALSE(f.shared.discardFramebuffers);
        EXPECT_EQ(f.shared.userConfigApplied, !c.user);
        EXPECT_EQ(f.shared.enhancementConfig.f3dexAlwaysBranch, c.enhancement);
        EXPECT_EQ(f.shared.emulatorConfig.callFrameCompletionCallback, c.emulator);
    }
}

TEST(ConfigurationApply, SampleCountChangeAloneUpdatesMultisamplingOnce) {
    Fixture f;
    Vosk::ConfigurationEdits edits;
    // Differs from the fixture's own sample count while the change flags stay unset, so this
    // difference alone triggers the callback and nothing is saved.
    edits.sampleCountBefore = 8;
    f.apply(edits);
    EXPECT_EQ(f.multisamplingUpdates, 1);
    EXPECT_FALSE(f.savePending);
}

} // namespace
