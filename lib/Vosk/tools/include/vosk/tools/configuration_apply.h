// The end of an inspector frame: hands the configurations the "Game editor" window changed to
// the workload and present threads through the shared frame state.
#pragma once

#include <cstdint>
#include <functional>

#include "vosk/app/shared_frame_state.h"
#include "vosk/core/settings.h"

namespace Vosk {

// What the window's controls reported during one frame.
struct ConfigurationEdits {
    std::uint32_t sampleCountBefore = 1; // the user configuration's sample count when the frame began
    bool userConfigurationChanged = false;
    bool discardFramebuffers = false;
    bool enhancementConfigurationChanged = false;
    bool emulatorConfigurationChanged = false;
};

// Called after the inspector mutex has been released. A changed sample count calls
// `updateMultisampling` once; a changed user configuration makes the save pending, is
// validated (Metal becomes Automatic) and copied into the shared state with its change flags;
// changed live configurations are copied as they are. Each copy takes the shared state's
// configuration mutex.
void applyConfigurationEdits(const ConfigurationEdits& edits, UserConfiguration& user,
                             const EnhancementConfiguration& enhancement, const EmulatorConfiguration& emulator,
                             SharedFrameState& shared, bool& savePending, const std::function<void()>& updateMultisampling);

} // namespace Vosk
