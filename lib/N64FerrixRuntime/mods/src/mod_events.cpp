/*
 * Keeps one list of mod callbacks per event index and runs a list when its event is triggered. The
 * table is sized first, then filled, then sorted by mod load position; a trigger walks the list
 * for its index and hands every callback the same starting register context. The handler at the
 * end serves trampolines that stand in for functions of dependencies that are not loaded: it names
 * the mod, function and dependency, then ends the program.
 */
#include "zephro/mods/mod_events.h"

#include "corvane/error_handling.h"
#include "zephro/mods/mod_registry.h"

#include <platform/log.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace zephro::mods {

namespace {

std::vector<std::vector<EventCallback>> event_callbacks;

} // namespace

void resize_events(std::size_t count) { event_callbacks.resize(count); }

void add_event_callback(std::size_t event_index, std::size_t mod_index, GenericFunction callback) {
    event_callbacks.at(event_index).push_back({mod_index, callback});
}

void sort_event_callbacks(const ModRegistry& registry) {
    for (std::vector<EventCallback>& callbacks : event_callbacks) {
        // The sort is stable, so several callbacks of one mod keep the order in which they were
        // added.
        std::stable_sort(callbacks.begin(), callbacks.end(), [&](const EventCallback& a, const EventCallback& b) {
            return registry.fetch_load_position(a.mod_index) < registry.fetch_load_position(b.mod_index);
        });
    }
}

void reset_events() {
    for (std::vector<EventCallback>& callbacks : event_callbacks) {
        callbacks.clear();
    }
    event_callbacks.clear();
}

std::size_t event_count() { return event_callbacks.size(); }

std::size_t event_callback_count(std::size_t event_index) {
    // An index past the table counts as zero callbacks, whereas add_event_callback throws for it
    // through at().
    return event_index < event_callbacks.size() ? event_callbacks[event_index].size() : 0;
}

} // namespace zephro::mods

extern "C" void zephro_trigger_event(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t event_index) {
    using zephro::mods::event_callbacks;
    if (event_index >= event_callbacks.size()) [[unlikely]] {
        platform::log::output(platform::log::Category::Mods, platform::log::Level::Error,
                              "Event %u triggered, but only %zu events have been registered!\n", event_index,
                              event_callbacks.size());
        corvane::show_error_message("Encountered an error with loaded mods: event index out of bounds");
        corvane::fatal_exit("mod_events", __LINE__, "zephro_trigger_event", 1);
    }
    GuestContext saved;
    std::memcpy(static_cast<void*>(&saved), ctx, sizeof(GuestContext));
    // The saved context is put back after each callback, so register changes reach neither the
    // next callback nor the caller, while writes to rdram stay.
    for (const zephro::mods::EventCallback& callback : event_callbacks[event_index]) {
        zephro::mods::host_function(callback.callback)(rdram, ctx);
        std::memcpy(static_cast<void*>(ctx), &saved, sizeof(GuestContext));
    }
}

extern "C" void unmet_dependency_handler(std::uint8_t*, GuestContext*, std::uint64_t constant) {
    // The low half is the mod and the high half the import: 0x0000000200000005 means import 2 of
    // mod 5.
    const auto mod_index = static_cast<std::size_t>(constant & 0xFFFFFFFFu);
    const auto import_index = static_cast<std::size_t>(constant >> 32);
    const std::string display_name = zephro::mods::fetch_mod_display_name(mod_index);
    const auto [dependency, function] = zephro::mods::fetch_import_origin(mod_index, import_index);
    const std::string text = "Fatal error in mod \"" + display_name + "\": Called function \"" + function +
                             "\" in unmet optional dependency \"" + dependency + "\".\n";
    corvane::show_error_message(text.c_str());
    corvane::fatal_exit("mods", __LINE__, "unmet_dependency_handler", 1);
}
