/*
 * Collects texture-pack switches as queued actions and applies them together in one place. The
 * enable, disable and update functions only enqueue; drain_texture_pack_actions empties the queue
 * into the caller's sets and then brings the texture cache in line with them. A pack is in use
 * when its mod is in the enabled set and absent from the secondary-disabled set, so the mod's own
 * state and its config option are tracked separately. Hashes given to set_texture_pack_probe are
 * looked up and logged after a drain changes the cache.
 */
#include "zephroui_renderer/texture_packs.h"

#include "zephroui/message_box.h"

#include "platform/log.h"
#include "zephro/mods/mod_queries.h"

#include <concurrentqueue/concurrentqueue.h>

#include <algorithm>

namespace zephroui::renderer {

namespace {

// The queue is allocated once and never deleted, so it outlives the thread-local producer tokens,
// whose destructors still refer to it when a thread exits.
moodycamel::ConcurrentQueue<TexturePackAction>& action_queue() {
    static auto* q = new moodycamel::ConcurrentQueue<TexturePackAction>(1024);
    return *q;
}

// Every queued action comes from one producer token per thread, so that one thread's actions
// keep their order.
void enqueue(TexturePackAction action) {
    thread_local moodycamel::ProducerToken token(action_queue());
    action_queue().enqueue(token, std::move(action));
}

// No lock guards this list, so it must not be replaced while a drain is reading it.
std::vector<uint64_t>& probe_hashes() {
    static std::vector<uint64_t> hashes;
    return hashes;
}

void report_probe(TexturePackCache& cache) {
    for (const uint64_t hash : probe_hashes()) {
        const std::string found = cache.describe_replacement(hash);
        platform::log::printf(platform::log::Category::UI, platform::log::Level::Info, "texture packs: %016llx %s\n",
                              static_cast<unsigned long long>(hash), found.empty() ? "none" : found.c_str());
    }
}

// A two-value enum counts as an on/off switch: enable_texture_pack reads value 0 as off and 1 as
// on.
bool usable_type(const zephro::config::ConfigOption& option) {
    using zephro::config::ConfigOptionType;
    if (option.type == ConfigOptionType::Bool)
        return true;
    if (option.type == ConfigOptionType::Enum) {
        const auto* e = std::get_if<zephro::config::EnumOptions>(&option.variant);
        return e && e->options.size() == 2;
    }
    return false;
}

} // namespace

void enable_texture_pack(zephro::mods::ModRegistry& registry, const zephro::mods::OpenedMod& mod) {
    const std::string& mod_id = zephro::mods::opened_mod_id(mod);
    // Queued before the option is looked up, so a mod without a usable option is still enabled.
    // The early returns below then leave its secondary state as it was.
    enqueue(TexturePackEnableAction{mod_id});
    const zephro::config::ConfigSchema& schema = zephro::mods::fetch_config_schema(registry, mod_id);
    auto found = schema.options_by_id.find(texture_pack_enabled_option_id);
    if (found == schema.options_by_id.end() || found->second >= schema.options.size())
        return;
    if (!usable_type(schema.options[found->second]))
        return;
    const zephro::config::ConfigValue value =
        zephro::mods::fetch_config_value_by_id(registry, mod_id, texture_pack_enabled_option_id);
    // A value that is neither bool nor uint32_t leaves this false, and the pack is queued as
    // secondarily disabled.
    bool on = false;
    if (const bool* b = std::get_if<bool>(&value))
        on = *b;
    else if (const uint32_t* u = std::get_if<uint32_t>(&value))
        on = *u != 0;
    if (on)
        enqueue(TexturePackSecondaryEnableAction{mod_id});
    else
        enqueue(TexturePackSecondaryDisableAction{mod_id});
}

void disable_texture_pack(const zephro::mods::OpenedMod& mod) {
    enqueue(TexturePackDisableAction{zephro::mods::opened_mod_id(mod)});
}
void secondary_enable_texture_pack(const std::string& mod_id) { enqueue(TexturePackSecondaryEnableAction{mod_id}); }
void secondary_disable_texture_pack(const std::string& mod_id) { enqueue(TexturePackSecondaryDisableAction{mod_id}); }
void trigger_texture_pack_update() { enqueue(TexturePackUpdateAction{}); }

// Returns true only for the special option id with a usable type. Other ids return false without a
// message, so the function can be called on options that have nothing to do with texture packs.
bool check_texture_pack_option(const zephro::config::ConfigOption& option, bool show_errors) {
    using zephro::config::ConfigOptionType;
    if (option.id != texture_pack_enabled_option_id)
        return false;
    if (option.type == ConfigOptionType::Bool)
        return true;
    const std::string start = "Mod has the special config option id for enabling an HD texture pack (\"" + option.id + "\"), ";
    if (option.type == ConfigOptionType::Enum) {
        if (usable_type(option))
            return true;
        if (show_errors)
            message_box((start + "but the config option doesn't have exactly 2 values.").c_str());
        return false;
    }
    if (show_errors)
        message_box((start + "but the config option is not an enum.").c_str());
    return false;
}

bool drain_texture_pack_actions(TexturePackSets& sets, TexturePackCache& cache, const TexturePackModLookups& lookups) {
    bool changed = false;
    TexturePackAction action;
    while (action_queue().try_dequeue(action)) {
        // Set for every action, including TexturePackUpdateAction, which matches no branch below:
        // it leaves the sets alone but still forces a reload. However many actions are waiting,
        // the cache is rebuilt at most once per call.
        changed = true;
        std::visit(
            [&](auto& a) {
                using T = std::decay_t<decltype(a)>;
                if constexpr (std::is_same_v<T, TexturePackEnableAction>)
                    sets.enabled.insert(a.mod_id);
                else if constexpr (std::is_same_v<T, TexturePackDisableAction>)
                    sets.enabled.erase(a.mod_id);
                else if constexpr (std::is_same_v<T, TexturePackSecondaryEnableAction>)
                    sets.secondary_disabled.erase(a.mod_id);
                else if constexpr (std::is_same_v<T, TexturePackSecondaryDisableAction>)
                    sets.secondary_disabled.insert(a.mod_id);
            },
            action);
    }
    if (!changed)
        return false;

    // Lookups the caller leaves empty fall back to the mod registry's own queries.
    auto position = lookups.order_position ? lookups.order_position : zephro::mods::fetch_mod_order_position;
    auto path = lookups.mod_path ? lookups.mod_path : zephro::mods::fetch_mod_path_for_id;
    // Pairs each mod's load-order position with its id for sorting. Mods at positions 0, 1 and 2
    // end up as 2, 1, 0, so the mod at 0 is last in the list and is searched first.
    std::vector<std::pair<uint64_t, std::string>> in_use;
    for (const std::string& id : sets.enabled)
        if (!sets.secondary_disabled.count(id))
            in_use.emplace_back(position(id), id);
    // Highest position first (a mod without one, all bits set, comes first); the texture cache
    // searches from the end, so the earlier mod in the load order wins.
    std::sort(in_use.begin(), in_use.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    if (in_use.empty()) {
        // Nothing of ours in the cache (none ever loaded, or unloaded already): a change that
        // leaves no pack in use has nothing to unload, and must not drop what others loaded.
        if (sets.packs_loaded) {
            cache.clear_replacements();
            report_probe(cache);
        }
        sets.packs_loaded = false;
        return true;
    }
    std::vector<ReplacementSource> sources;
    sources.reserve(in_use.size());
    for (const auto& [pos, id] : in_use)
        sources.push_back({path(id), std::string()});
    cache.load_replacement_packs(sources);
    // Remembered so that a later drain that finds no pack in use knows it has something to clear.
    sets.packs_loaded = true;
    report_probe(cache);
    return true;
}

void set_texture_pack_probe(std::vector<uint64_t> hashes) { probe_hashes() = std::move(hashes); }

} // namespace zephroui::renderer
