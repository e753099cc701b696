/*
 * Holds the host's callbacks, the input layer's clock and its shared state lock, and resets the
 * modules for tests.
 */
#include "zephroinput/host_hooks.h"

#include "input_state.h"
#include "zephroinput/testing.h"

#include <platform/time.h>

namespace zephroinput {
namespace {
HostHooks installed_hooks;
const uint64_t start_ns = platform::monotonic_ns();
} // namespace

void set_host_hooks(const HostHooks& hooks) { installed_hooks = hooks; }
const HostHooks& host_hooks() { return installed_hooks; }

int64_t now_ns() {
    // A host clock replaces the built-in one, which counts nanoseconds from static initialisation.
    if (installed_hooks.time_since_start) return installed_hooks.time_since_start();
    return static_cast<int64_t>(platform::monotonic_ns() - start_ns);
}

std::recursive_mutex& detail::state_mutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

// The installed hooks are not reset, so a replaced clock stays in force.
void testing::reset_state() {
    detail::reset_profiles();
    detail::reset_identities();
    detail::reset_players();
    detail::reset_binding_scan();
    detail::reset_devices();
    detail::reset_rumble();
    detail::reset_event_pump();
    detail::reset_controller_read();
}

} // namespace zephroinput
