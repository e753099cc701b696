/*
 * Publishes one frame's inspector edits to the shared frame state, copying just the configurations
 * flagged as changed, each under `configMutex`.
 */
#include "vosk/tools/configuration_apply.h"

#include <mutex>

namespace Vosk {

void applyConfigurationEdits(const ConfigurationEdits& edits, UserConfiguration& user,
                             const EnhancementConfiguration& enhancement, const EmulatorConfiguration& emulator,
                             SharedFrameState& shared, bool& savePending, const std::function<void()>& updateMultisampling) {
    // Compares against the count taken before the edits, so going from 2 to 4 samples calls back,
    // while 2 to 4 and back to 2 doesn't.
    if (user.msaaSampleCount() != edits.sampleCountBefore && updateMultisampling) {
        updateMultisampling();
    }
    if (edits.userConfigurationChanged) {
        savePending = true;
        // Validated before the copy, so `shared` receives the adjusted values.
        user.validate();
        // One lock spans the settings and their flags, so another holder of the mutex can't see
        // them half updated.
        std::lock_guard lock(shared.configMutex);
        shared.userConfig = user;
        shared.userConfigChanged = true;
        shared.discardFramebuffers = edits.discardFramebuffers;
        shared.userConfigApplied = false;
    }
    if (edits.enhancementConfigurationChanged) {
        std::lock_guard lock(shared.configMutex);
        shared.enhancementConfig = enhancement;
    }
    if (edits.emulatorConfigurationChanged) {
        std::lock_guard lock(shared.configMutex);
        shared.emulatorConfig = emulator;
    }
}

} // namespace Vosk
