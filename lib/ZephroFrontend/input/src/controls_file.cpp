/*
 * Saves binding profiles and known controllers as JSON and rebuilds them at load, with bounds on
 * what a file can create. load_controls first makes the two single-player profiles, then reads the
 * file or its backup; read_profiles fills profiles through read_mapping_json, and controller
 * entries are attached last by looking up profile keys. A malformed element is dropped by itself
 * and missing bindings fall back to defaults, so a damaged file still leaves single-player
 * bindings in place. The profiles live behind calls such as add_profile and set_input_binding;
 * nothing is kept here between calls.
 */
#include "zephroinput/controls_file.h"

#include "input_state.h"

#include <platform/atomic_file.h>
#include <platform/checked_number.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <sstream>
#include <string>

namespace zephroinput {
namespace {

using json = nlohmann::json;

// Written by save_controls; load_controls checks only that a version member exists and does not
// compare its number.
constexpr int controls_version = 3;

// The bounds of what a file may make: the menus show a handful of profiles, so a file that
// names thousands (or holds megabytes of names) makes no more than these.
constexpr int32_t max_profiles = controls_max_profiles;
constexpr size_t max_known_controllers = controls_max_known_controllers;
// Applies to a profile's key and to its name; read_profiles skips a profile that exceeds it rather
// than cutting the text.
constexpr size_t max_text_bytes = controls_max_text_bytes;
// Larger files are not read (the backup is tried): no written file comes near it.
constexpr size_t max_file_bytes = 4u << 20;

// Parses one file's text. Elements of "profiles" and "controllers" past their bounds are dropped
// while the text is parsed, so their memory is never held: the parser's callback sees each
// element of those arrays when it ends (depth 2 under a top-level key at depth 1).
bool parse_controls_text(const std::string& text, json& out) {
    std::string top_key;
    size_t profiles = 0;
    size_t controllers = 0;
    // Returning false drops the element just parsed. The counters run over the whole text and keep
    // rising past the bound, so a repeated top-level key gets no fresh allowance. With a bound of
    // 2, the first two elements give 1 <= 2 and 2 <= 2 and stay; the third gives 3 <= 2 and goes.
    auto keep = [&](int depth, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::key && depth == 1) {
            top_key = parsed.is_string() ? parsed.get<std::string>() : std::string();
        } else if (depth == 2 && (event == json::parse_event_t::object_end || event == json::parse_event_t::array_end ||
                                  event == json::parse_event_t::value)) {
            if (top_key == "profiles") return ++profiles <= static_cast<size_t>(max_profiles);
            if (top_key == "controllers") return ++controllers <= max_known_controllers;
        }
        return true;
    };
    // As the runtime's readers do: the first value counts, whatever follows it (not strict).
    try {
        json value;
        nlohmann::detail::json_sax_dom_callback_parser<json> builder(value, keep, true);
        if (!json::sax_parse(text, &builder, json::input_format_t::json, false) || value.is_discarded()) {
            return false;
        }
        // Assigned only after a successful parse, so a broken first candidate leaves nothing
        // behind in out when the backup is tried.
        out = std::move(value);
        return true;
    } catch (const json::exception&) {
        return false;
    }
}

// The file's JSON value, else its backup's (a file that is missing, unreadable, too large or not
// JSON falls back); `out` is untouched when neither parses.
bool read_json_with_backup(const std::filesystem::path& path, json& out) {
    for (const std::filesystem::path& candidate : {path, platform::with_suffix(path, ".bak")}) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(candidate, ec);
        if (!ec && size > max_file_bytes) {
            continue;
        }
        const std::optional<std::string> text = platform::read_whole_file(candidate);
        // The size is checked again on the bytes actually read, as the file can change after the
        // first query.
        if (text && text->size() <= max_file_bytes && parse_controls_text(*text, out)) {
            return true;
        }
    }
    return false;
}

// A JSON number (any kind; a fraction is cut toward zero) or, when allowed, a boolean.
bool to_int64(const json& value, bool allow_bool, int64_t& out) {
    if (value.is_boolean()) {
        if (!allow_bool) return false;
        out = value.get<bool>() ? 1 : 0;
        return true;
    }
    if (value.is_number()) {
        const std::optional<int64_t> number = platform::json_integer<int64_t>(value);
        if (!number) return false;
        out = *number;
        return true;
    }
    return false;
}

bool member_int(const json& object, const char* name, bool allow_bool, int64_t& out) {
    const auto it = object.find(name);
    return it != object.end() && to_int64(*it, allow_bool, out);
}

void reset_to_defaults(int32_t profile, InputDevice device) {
    for (int input = 0; input < game_input_count; ++input)
        reset_input_to_default(profile, device, static_cast<GameInput>(input));
}

// Profiles of the current layout; returns whether each single-player profile got its bindings
// from the file.
void read_profiles(const json& list, bool& keyboard_read, bool& controller_read) {
    for (const json& element : list) {
        if (!element.is_object()) continue;
        const auto key_it = element.find("key");
        const auto name_it = element.find("name");
        const auto device_it = element.find("device");
        const auto custom_it = element.find("custom");
        if (key_it == element.end() || !key_it->is_string() || name_it == element.end() || !name_it->is_string()) continue;
        if (custom_it != element.end() && !custom_it->is_boolean()) continue;
        const std::string key = key_it->get<std::string>();
        const std::string name = name_it->get<std::string>();
        // A missing device becomes None and is refused below; one that is present becomes Keyboard
        // or Controller, since device_from_json has no other result.
        const InputDevice device = device_it == element.end() ? InputDevice::None : device_from_json(*device_it);
        const bool custom = custom_it != element.end() && custom_it->get<bool>();
        if (key.empty() || name.empty() || device == InputDevice::None) continue;
        if (key.size() > max_text_bytes || name.size() > max_text_bytes) continue;
        // Profiles that exist already (the single-player ones) are filled in; new ones only
        // while the store is under its bound.
        if (find_profile(key) < 0 && get_profile_count() >= max_profiles) continue;
        const int32_t index = add_profile(key, name, device, custom);
        // False here means that the profile has no such member at all; gaps inside the member are
        // filled by read_mapping_json itself.
        if (!read_mapping_json(element, index, device, "mappings")) reset_to_defaults(index, device);
        // These comparisons need detail::set_sp_profiles to have run, which load_controls sees to
        // before reading. A flag is set even when defaults were just applied, so load_controls
        // does not apply them a second time.
        if (index == get_sp_keyboard_profile()) keyboard_read = true;
        if (index == get_sp_controller_profile()) controller_read = true;
    }
}

} // namespace

json binding_to_json(const InputBinding& binding) {
    return json{{"input_type", binding.input_type}, {"input_id", binding.input_id}};
}

// Writes to binding only after both numbers are read, so a failure leaves it untouched. A boolean
// is accepted for input_id, where true becomes 1, but not for input_type.
bool binding_from_json(const json& value, InputBinding& binding) {
    if (!value.is_object()) return false;
    int64_t type = 0, id = 0;
    if (!member_int(value, "input_type", false, type) || !member_int(value, "input_id", true, id)) return false;
    binding.input_type = static_cast<uint32_t>(type);
    binding.input_id = static_cast<int32_t>(id);
    return true;
}

json device_to_json(InputDevice device) { return device == InputDevice::Keyboard ? "Keyboard" : "Controller"; }

InputDevice device_from_json(const json& value) {
    if (value.is_string() && value.get<std::string>() == "Keyboard") return InputDevice::Keyboard;
    return InputDevice::Controller;
}

json identity_to_json(const ControllerIdentity& identity) {
    return json{{"serial", identity.serial},
                {"vendor", identity.vendor},
                {"product", identity.product},
                {"version", identity.version},
                {"crc16", identity.crc16}};
}

// Needs the serial and the four numbers before it touches identity, so a failure changes nothing.
// The hash is not stored in the file: it is recomputed from vendor, product, version and crc16,
// with the serial left out.
bool identity_from_json(const json& value, ControllerIdentity& identity) {
    if (!value.is_object()) return false;
    const auto serial = value.find("serial");
    if (serial == value.end() || !serial->is_string()) return false;
    int64_t numbers[4];
    const char* names[4] = {"vendor", "product", "version", "crc16"};
    for (int i = 0; i < 4; ++i)
        if (!member_int(value, names[i], true, numbers[i])) return false;
    identity.serial = serial->get<std::string>();
    identity.vendor = static_cast<uint32_t>(numbers[0]);
    identity.product = static_cast<uint32_t>(numbers[1]);
    identity.version = static_cast<uint32_t>(numbers[2]);
    identity.crc16 = static_cast<uint32_t>(numbers[3]);
    identity.hash = hash_controller_identity(identity.vendor, identity.product, identity.version, identity.crc16);
    return true;
}

// Returns false only when there is no such member to read, and the callers then apply defaults
// themselves. Otherwise the result is true, even for a member that is not an object: no input
// finds its list then, so each one takes its defaults.
bool read_mapping_json(const json& document, int32_t profile, InputDevice device, const char* member) {
    if (!document.is_object()) return false;
    const auto found = document.find(member);
    if (found == document.end()) return false;
    const json& mappings = *found;
    for (int input = 0; input < game_input_count; ++input) {
        const auto game_input = static_cast<GameInput>(input);
        const json* list = nullptr;
        if (mappings.is_object()) {
            const auto it = mappings.find(get_input_key(game_input));
            if (it != mappings.end() && it->is_array()) list = &*it;
        }
        if (list) {
            // Surplus elements are ignored and missing ones leave their slots alone; an empty
            // array therefore changes nothing and does not bring in defaults.
            const size_t count = std::min<size_t>(list->size(), bindings_per_input);
            for (size_t slot = 0; slot < count; ++slot) {
                InputBinding binding;
                // A malformed binding element leaves its slot as it was.
                if (binding_from_json((*list)[slot], binding))
                    set_input_binding(profile, game_input, static_cast<int>(slot), binding);
            }
        } else {
            const auto& defaults = get_default_mapping(device, game_input);
            for (size_t slot = 0; slot < defaults.size() && slot < bindings_per_input; ++slot)
                set_input_binding(profile, game_input, static_cast<int>(slot), defaults[slot]);
        }
    }
    return true;
}

bool save_controls(const std::filesystem::path& path) {
    json document = json::object();
    document["version"] = controls_version;
    json profiles = json::array();
    // Taken once and used by both loops, so controller entries are checked against the same range
    // of profiles that was written.
    const int32_t count = get_profile_count();
    for (int32_t index = 0; index < count; ++index) {
        const InputProfile profile = get_profile(index);
        json mappings = json::object();
        for (int input = 0; input < game_input_count; ++input)
            mappings[get_input_key(static_cast<GameInput>(input))] =
                json::array({binding_to_json(profile.mappings[input][0]), binding_to_json(profile.mappings[input][1])});
        profiles.push_back(json{{"key", profile.key},
                                {"name", profile.name},
                                {"device", device_to_json(profile.device)},
                                {"custom", profile.custom},
                                {"mappings", std::move(mappings)}});
    }
    document["profiles"] = std::move(profiles);
    json controllers = json::array();
    for (const KnownController& entry : get_known_controllers()) {
        // Controllers refer to profiles by key, not by index, because a load adds the profiles
        // anew and their indexes can shift. An index outside the written range yields an empty key
        // instead of a lookup.
        const std::string key = entry.profile >= 0 && entry.profile < count ? get_profile(entry.profile).key : std::string();
        controllers.push_back(json{{"guid", identity_to_json(entry.identity)}, {"profile", key}});
    }
    document["controllers"] = std::move(controllers);
    // Bytes that are not UTF-8 are written as U+FFFD rather than failing the whole write.
    return platform::write_file_atomically(path, document.dump(4, ' ', false, json::error_handler_t::replace));
}

// Returns false when neither file parses, or when a versioned document lacks its profiles or
// controllers array; what was read before that point stays in force. In each case the
// single-player profiles have been given bindings.
bool load_controls(const std::filesystem::path& path) {
    // Created before the file is touched, so they exist on each way out and read_profiles can
    // recognise them by index. Player 0 gets both devices.
    const int32_t keyboard = add_profile("keyboard_sp", "Keyboard (SP)", InputDevice::Keyboard, false);
    const int32_t controller = add_profile("controller_sp", "Controller (SP)", InputDevice::Controller, false);
    detail::set_sp_profiles(keyboard, controller);
    set_player_profile(0, keyboard, InputDevice::Keyboard);
    set_player_profile(0, controller, InputDevice::Controller);

    json document;
    if (!read_json_with_backup(path, document)) {
        reset_to_defaults(keyboard, InputDevice::Keyboard);
        reset_to_defaults(controller, InputDevice::Controller);
        return false;
    }

    // Without a version the mappings sit directly under keyboard and controller at the top level,
    // and no known controllers are read. A document that is not an object, such as [], also ends
    // here, with default bindings and a result of true.
    if (!document.is_object() || !document.contains("version")) {
        if (!read_mapping_json(document, keyboard, InputDevice::Keyboard, "keyboard"))
            reset_to_defaults(keyboard, InputDevice::Keyboard);
        if (!read_mapping_json(document, controller, InputDevice::Controller, "controller"))
            reset_to_defaults(controller, InputDevice::Controller);
        return true;
    }

    bool keyboard_read = false, controller_read = false;
    const auto profiles = document.find("profiles");
    if (profiles != document.end() && profiles->is_array()) read_profiles(*profiles, keyboard_read, controller_read);
    // A file that does not hold the single-player profiles leaves them playable.
    if (!keyboard_read) reset_to_defaults(keyboard, InputDevice::Keyboard);
    if (!controller_read) reset_to_defaults(controller, InputDevice::Controller);
    if (profiles == document.end() || !profiles->is_array()) return false;

    // Has to follow read_profiles, since find_profile can only resolve the keys of profiles that
    // exist by now.
    const auto controllers = document.find("controllers");
    if (controllers == document.end() || !controllers->is_array()) return false;
    for (const json& element : *controllers) {
        if (get_known_controllers().size() >= max_known_controllers) break;
        if (!element.is_object()) continue;
        const auto guid = element.find("guid");
        const auto profile_key = element.find("profile");
        if (guid == element.end() || !guid->is_object() || profile_key == element.end() || !profile_key->is_string()) continue;
        const int32_t profile = find_profile(profile_key->get<std::string>());
        // An entry whose profile was dropped or is unknown is skipped rather than tied to some
        // other profile.
        if (profile < 0) continue;
        ControllerIdentity identity;
        if (!identity_from_json(*guid, identity)) continue;
        assign_controller_profile(identity, profile);
    }
    return true;
}

} // namespace zephroinput
