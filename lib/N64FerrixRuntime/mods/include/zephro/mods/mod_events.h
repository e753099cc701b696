// The global event table and the two fatal entry points of linked mod code.
//
// Event index: base events first, then each loaded code mod's events in load order.
//
// Thread: the table changes only while mods are loaded or unloaded (the game-start thread,
// mod_registry_mutex held, no guest code running); guest threads read it without a lock.
#pragma once

#include "zephro/abi/guest_context.h"
#include "zephro/mods/mod_code.h"

#include <cstddef>
#include <cstdint>

namespace zephro::mods {

class ModRegistry;

struct EventCallback {
    std::uint64_t mod_index = 0;
    GenericFunction callback{};
};

void resize_events(std::size_t count);
// The event index must be below the table's size.
void add_event_callback(std::size_t event_index, std::size_t mod_index, GenericFunction callback);
// Orders each event's callbacks by their mods' load-order positions (stable within one mod).
void sort_event_callbacks(const ModRegistry& registry);
void reset_events();
std::size_t event_count();
std::size_t event_callback_count(std::size_t event_index);

} // namespace zephro::mods

extern "C" {
// Runs the event's callbacks in order, each from the caller's context; the caller gets its
// context back. An index outside the table ends the process.
void zephro_trigger_event(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t event_index);
// Stands in for a function imported from an optional dependency that is not loaded. The
// constant holds the mod index (low 32 bits) and the import index (high 32 bits).
[[noreturn]] void unmet_dependency_handler(std::uint8_t* rdram, GuestContext* ctx, std::uint64_t constant);
}
