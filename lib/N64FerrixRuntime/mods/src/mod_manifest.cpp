// Sections: status texts, dependency strings, "mod.json", the configuration schema.
#include "zephro/mods/mod_manifest.h"

#include <nlohmann/json.hpp>
#include <platform/checked_number.h>

#include <cmath>
#include <limits>
#include <unordered_set>

namespace zephro::mods {

using config::ConfigOption;
using config::ConfigOptionType;
using config::ConfigValue;
using config::EnumChoice;
using config::EnumOptions;
using nlohmann::json;

std::string describe_open_status(ModOpenStatus status) {
    switch (status) {
// Expands the status list into one case per entry, in the same way as describe_load_status does
// for loading. The default handles numbers that are not in the list.
#define MOD_OPEN_STATUS(name, number, text)                                                                                      \
    case open_status::name:                                                                                                      \
        return text;
#include "zephro/mods/mod_open_statuses.def"
#undef MOD_OPEN_STATUS
    default: return "Unknown mod opening error: " + std::to_string(status);
    }
}

// Decides whether an id can serve as a file name. The native library check below relies on it as
// well, so loosening a rule here also changes which library names are accepted.
bool is_safe_mod_id(const std::string& id) {
    if (id.size() > 255 || !config::Config::file_id_problem(id).empty()) {
        return false;
    }
    // A leading dot would make the mod's configuration file and save folder hidden files.
    if (id.front() == '.') {
        return false;
    }
    // Read as unsigned so that bytes of 0x80 and above, as in UTF-8 text, do not turn negative and
    // count as control characters. What is refused is 0x00 to 0x1F and 0x7F.
    for (unsigned char c : id) {
        if (c < 0x20 || c == 0x7F) {
            return false;
        }
    }
    return true;
}

// Returns -1, 0 or 1, and the first number that differs decides: 1.10.0 against 1.9.5 gives 1,
// because 10 is above 9. The textual part takes no part, so versions that differ only there are
// equal.
int compare_versions(const Version& a, const Version& b) {
    // Each number as a signed 32-bit value.
    auto as_s32 = [](int v) { return static_cast<std::int32_t>(v); };
    if (as_s32(a.major) != as_s32(b.major)) {
        return as_s32(a.major) < as_s32(b.major) ? -1 : 1;
    }
    if (as_s32(a.minor) != as_s32(b.minor)) {
        return as_s32(a.minor) < as_s32(b.minor) ? -1 : 1;
    }
    if (as_s32(a.patch) != as_s32(b.patch)) {
        return as_s32(a.patch) < as_s32(b.patch) ? -1 : 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Dependency strings
// ---------------------------------------------------------------------------------------------

namespace {

bool is_valid_dependency_id(const std::string& id) {
    // Both are accepted as whole ids, although neither would pass the character rules below.
    if (id == "*" || id == ".") {
        return true;
    }
    if (id.empty()) {
        return false;
    }
    // Compares against plain ASCII ranges, so the result does not depend on the locale and
    // accented letters are refused.
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    // Digits are allowed after the first character only: "fast2" is valid, "2fast" is not. A
    // hyphen or a dot inside an id is refused too.
    if (!letter(id[0])) {
        return false;
    }
    for (char c : id) {
        if (!letter(c) && !(c >= '0' && c <= '9')) {
            return false;
        }
    }
    return true;
}

} // namespace

// Accepts "id" or "id:version". The result is built in a local and moved to out at the end, so out
// is unchanged on failure.
bool parse_dependency(const std::string& text, ModDependency& out) {
    ModDependency dependency;
    std::size_t colon = text.find(':');
    if (colon == std::string::npos) {
        dependency.id = text;
        // Without a colon the version is 0.0.0, which makes the later minimum check pass for any
        // version from 0.0.0 up.
        dependency.version = Version{0, 0, 0, ""};
    } else {
        dependency.id = text.substr(0, colon);
        // The text after the first colon must parse as a version, so a bare "name:" depends on
        // whether Version::from_string takes an empty string.
        if (!Version::from_string(text.substr(colon + 1), dependency.version)) {
            return false;
        }
    }
    if (!is_valid_dependency_id(dependency.id)) {
        return false;
    }
    out = std::move(dependency);
    return true;
}

// ---------------------------------------------------------------------------------------------
// "mod.json"
// ---------------------------------------------------------------------------------------------

namespace {

// Keeps a missing key apart from one of the wrong type, because callers report the two with
// different statuses or accept the first.
enum class Key { Absent, WrongType, Ok };

template <class Check>
Key look(const json& object, const char* key, Check check) {
    // The check runs only on a value that was found, so it needs no test for a missing key.
    auto it = object.find(key);
    if (it == object.end()) {
        return Key::Absent;
    }
    return check(*it) ? Key::Ok : Key::WrongType;
}

bool is_string_array(const json& value) {
    if (!value.is_array()) {
        return false;
    }
    // An empty array passes, so callers must cope with zero strings.
    for (const json& element : value) {
        if (!element.is_string()) {
            return false;
        }
    }
    return true;
}

// A required string of the manifest.
bool required_string(const json& object, const char* key, std::string& out, ModOpenError& failure) {
    // On failure the error names the key and out is unchanged. Reading object[key] on a const
    // object requires the key to exist, which the Ok case guarantees.
    switch (look(object, key, [](const json& v) { return v.is_string(); })) {
    case Key::Absent: failure = {open_status::MissingManifestField, key}; return false;
    case Key::WrongType: failure = {open_status::IncorrectManifestFieldType, key}; return false;
    case Key::Ok: out = object[key].get<std::string>(); return true;
    }
    return false;
}

bool optional_string(const json& object, const char* key, std::string& out, ModOpenError& failure) {
    switch (look(object, key, [](const json& v) { return v.is_string(); })) {
    // Absence is no error, and out keeps the value it had, so the member's initial value acts as
    // the default.
    case Key::Absent: return true;
    case Key::WrongType: failure = {open_status::IncorrectManifestFieldType, key}; return false;
    case Key::Ok: out = object[key].get<std::string>(); return true;
    }
    return false;
}

bool optional_bool(const json& object, const char* key, bool& out, ModOpenError& failure) {
    switch (look(object, key, [](const json& v) { return v.is_boolean(); })) {
    // Same rule as for optional strings: a missing flag leaves the default in place. Numbers such
    // as 0 or 1 are not taken as flags.
    case Key::Absent: return true;
    case Key::WrongType: failure = {open_status::IncorrectManifestFieldType, key}; return false;
    case Key::Ok: out = object[key].get<bool>(); return true;
    }
    return false;
}

// A missing key or a non-string is reported with the key, but text that does not parse is reported
// with the text itself. bad_text lets the two version fields of the manifest give different
// statuses.
bool version_field(const json& object, const char* key, ModOpenStatus bad_text, Version& out, ModOpenError& failure) {
    std::string text;
    if (!required_string(object, key, text, failure)) {
        return false;
    }
    if (!Version::from_string(text, out)) {
        failure = {bad_text, text};
        return false;
    }
    return true;
}

// Called once for required and once for optional dependencies. Both calls append to the same list,
// and the optional flag on each entry is what tells them apart later.
bool dependency_list(const json& object, const char* key, bool optional, ModManifestData& manifest, ModOpenError& failure) {
    auto it = object.find(key);
    if (it == object.end()) {
        return true;
    }
    if (!is_string_array(*it)) {
        failure = {open_status::IncorrectManifestFieldType, key};
        return false;
    }
    for (const json& entry : *it) {
        ModDependency dependency;
        const std::string& text = entry.get_ref<const std::string&>();
        if (!parse_dependency(text, dependency)) {
            failure = {open_status::InvalidDependencyString, text};
            return false;
        }
        dependency.optional = optional;
        // size() is the index the entry is about to get, so this must come before push_back, which
        // also moves the id away. try_emplace keeps the first entry of an id: after "a:1.0.0" and
        // a later "a:2.0.0" the map still gives index 0, while the list holds both.
        manifest.dependencies_by_id.try_emplace(dependency.id, manifest.dependencies.size());
        manifest.dependencies.push_back(std::move(dependency));
    }
    return true;
}

// A library name is a plain file name: it becomes a path beside the package.
bool is_plain_file_name(const std::string& name) { return is_safe_mod_id(name); }

// Expects an object that maps each library name to an array of exported names. An empty array is
// valid and gives a library with no exports.
bool native_library_list(const json& object, ModManifestData& manifest, ModOpenError& failure) {
    auto it = object.find("native_libraries");
    if (it == object.end()) {
        return true;
    }
    if (!it->is_object()) {
        failure = {open_status::IncorrectManifestFieldType, "native_libraries"};
        return false;
    }
    for (const auto& [name, exports] : it->items()) {
        if (!is_string_array(exports)) {
            failure = {open_status::IncorrectManifestFieldType, "native_libraries"};
            return false;
        }
        // Checked before the entry is stored, so native_libraries never receives a name from here
        // that fails the file name rules.
        if (!is_plain_file_name(name)) {
            failure = {open_status::InvalidNativeLibraryName, name};
            return false;
        }
        NativeLibraryEntry entry{name, {}};
        for (const json& e : exports) {
            entry.exports.push_back(e.get<std::string>());
        }
        manifest.native_libraries.push_back(std::move(entry));
    }
    return true;
}

// --- configuration schema ---------------------------------------------------------------------

// A key of an option object: absent is fine, a wrong type fails with 10 and the key.
template <class Check>
bool option_key(const json& option, const char* key, Check check, const json*& out, ModOpenError& failure) {
    // Cleared first, because callers reuse one pointer for several keys. Without this, a missing
    // "default" would still show the "options" value read before it.
    out = nullptr;
    switch (look(option, key, check)) {
    case Key::Absent: return true;
    case Key::WrongType: failure = {open_status::IncorrectConfigSchemaType, key}; return false;
    // Points into the parsed JSON instead of copying, so it is valid only while that document
    // lives.
    case Key::Ok: out = &option[key]; return true;
    }
    return false;
}

// Reads a key of an option object into target when it is present and of the right type.
template <class T, class Check>
bool read_option_key(const json& option, const char* key, Check check, T& target, ModOpenError& failure) {
    const json* value = nullptr;
    if (!option_key(option, key, check, value, failure)) {
        return false;
    }
    // A null pointer here means the key was absent, and target then keeps its default.
    if (value != nullptr) {
        target = value->get<T>();
    }
    return true;
}

bool required_option_string(const json& option, const char* key, std::string& out, ModOpenError& failure) {
    const json* value = nullptr;
    if (!option_key(
            option, key, [](const json& v) { return v.is_string(); }, value, failure)) {
        return false;
    }
    // option_key treats absence as fine, so a required key needs this second test. It reports the
    // config schema status, not the manifest one.
    if (value == nullptr) {
        failure = {open_status::MissingConfigSchemaField, key};
        return false;
    }
    out = value->get<std::string>();
    return true;
}

// Fills one option from its JSON. Checks run in a fixed order and stop at the first failure, so
// that failure is the one reported. The rules "disabled_from" and "hidden_from" are left to
// config_schema, which needs all options first.
bool parse_option(const json& element, ConfigOption& option, ModOpenError& failure) {
    if (!element.is_object()) {
        failure = {open_status::IncorrectConfigSchemaType, "options"};
        return false;
    }
    if (!required_option_string(element, "id", option.id, failure) ||
        !required_option_string(element, "name", option.name, failure)) {
        return false;
    }
    auto is_string = [](const json& v) { return v.is_string(); };
    auto is_number = [](const json& v) { return v.is_number(); };
    auto is_bool = [](const json& v) { return v.is_boolean(); };
    std::string type;
    if (!read_option_key(element, "description", is_string, option.description, failure) ||
        !required_option_string(element, "type", type, failure)) {
        return false;
    }
    static const std::unordered_map<std::string, ConfigOptionType> type_names = {
        {"Enum", ConfigOptionType::Enum},
        {"Number", ConfigOptionType::Number},
        {"String", ConfigOptionType::String},
        {"Bool", ConfigOptionType::Bool},
    };
    // Type names are matched exactly, so "enum" in lower case is refused.
    auto type_it = type_names.find(type);
    if (type_it == type_names.end()) {
        failure = {open_status::IncorrectConfigSchemaType, "type"};
        return false;
    }
    option.type = type_it->second;

    switch (option.type) {
    case ConfigOptionType::Enum: {
        EnumOptions schema;
        const json* value = nullptr;
        if (!option_key(element, "options", is_string_array, value, failure)) {
            return false;
        }
        if (value != nullptr) {
            for (const json& choice : *value) {
                const std::string& key = choice.get_ref<const std::string&>();
                // A choice's value is its position: ["Low", "High"] gives Low 0 and High 1.
                // Changing the order in the manifest therefore changes the numbers.
                auto next = static_cast<std::uint32_t>(schema.options.size());
                if (!EnumOptions::can_add(schema.options, key, next)) {
                    failure = {open_status::DuplicateEnumStrings, "options"};
                    return false;
                }
                // The key is passed twice, as the manifest gives no separate display text for a
                // choice.
                schema.options.emplace_back(next, key, key);
            }
        }
        if (!option_key(element, "default", is_string, value, failure)) {
            return false;
        }
        if (value != nullptr) {
            // The default is given as a key and stored as the number of its choice. It must name
            // one of the choices above, so a default with no "options" list fails.
            const EnumChoice* choice = EnumOptions::find_by_key(schema.options, value->get<std::string>());
            if (choice == nullptr) {
                failure = {open_status::InvalidConfigSchemaDefault, "default"};
                return false;
            }
            schema.default_value = choice->value;
        }
        option.variant = std::move(schema);
        break;
    }
    case ConfigOptionType::Number: {
        config::NumberOptions schema;
        // Fetched as raw JSON, unlike its neighbours, so that the conversion below can deal with
        // fractions and range itself.
        const json* precision = nullptr;
        if (!read_option_key(element, "min", is_number, schema.min, failure) ||
            !read_option_key(element, "max", is_number, schema.max, failure) ||
            !read_option_key(element, "step", is_number, schema.step, failure) ||
            !option_key(element, "precision", is_number, precision, failure) ||
            !read_option_key(element, "percent", is_bool, schema.percent, failure) ||
            !read_option_key(element, "default", is_number, schema.default_value, failure)) {
            return false;
        }
        // The fraction is dropped; a precision that fits no i32 counts as absent (0).
        schema.precision = precision != nullptr ? platform::json_integer<std::int32_t>(*precision).value_or(0) : 0;
        option.variant = schema;
        break;
    }
    case ConfigOptionType::String: {
        config::StringOptions schema;
        if (!read_option_key(element, "default", is_string, schema.default_value, failure)) {
            return false;
        }
        option.variant = std::move(schema);
        break;
    }
    case ConfigOptionType::Bool: {
        config::BoolOptions schema;
        if (!read_option_key(element, "default", is_bool, schema.default_value, failure)) {
            return false;
        }
        option.variant = schema;
        break;
    }
    case ConfigOptionType::None: // not in the table of type names
        break;
    }
    return true;
}

// The values of a rule, or none when it is invalid.
std::optional<std::pair<std::string, std::vector<ConfigValue>>> parse_rule(const json& rule, const config::Config& store) {
    if (!rule.is_object()) {
        return std::nullopt;
    }
    auto id = rule.find("id");
    auto matches = rule.find("matches");
    if (id == rule.end() || !id->is_string() || matches == rule.end()) {
        return std::nullopt;
    }
    // The option that the rule looks at must already be in the store, so all options are added
    // before the first rule is parsed.
    if (!store.has_option(id->get<std::string>())) {
        return std::nullopt;
    }
    const ConfigOption& source_option = store.get_option(id->get<std::string>());
    const ConfigOption* source = &source_option;
    std::vector<ConfigValue> values;
    // An Enum source takes a list of choice keys, which are turned into their numbers. A Bool
    // source takes a single true or false, not a list.
    if (source->type == ConfigOptionType::Enum) {
        if (!is_string_array(*matches)) {
            return std::nullopt;
        }
        const auto& choices = std::get<EnumOptions>(source->variant).options;
        for (const json& key : *matches) {
            const EnumChoice* choice = EnumOptions::find_by_key(choices, key.get<std::string>());
            if (choice == nullptr) {
                break;
            }
            values.emplace_back(choice->value);
        }
    } else if (source->type == ConfigOptionType::Bool) {
        if (!matches->is_boolean()) {
            return std::nullopt;
        }
        values.emplace_back(matches->get<bool>());
    }
    // Catches an empty list, an Enum list whose first key is unknown, and sources of type Number
    // or String, for which no branch above adds a value.
    if (values.empty()) {
        return std::nullopt;
    }
    return std::make_pair(id->get<std::string>(), std::move(values));
}

// Goes over the options twice: first to parse and add them, then to attach the rules. With a null
// config only the first pass runs, as a check of the options without storing them.
bool config_schema(const json& object, config::Config* config, ModOpenError& failure) {
    auto it = object.find("config_schema");
    if (it == object.end()) {
        return true;
    }
    if (!it->is_object()) {
        failure = {open_status::IncorrectManifestFieldType, "config_schema"};
        return false;
    }
    auto options = it->find("options");
    if (options == it->end()) {
        failure = {open_status::MissingConfigSchemaField, "options"};
        return false;
    }
    if (!options->is_array()) {
        failure = {open_status::IncorrectManifestFieldType, "options"};
        return false;
    }
    std::unordered_set<std::string> seen_ids;
    for (const json& element : *options) {
        ConfigOption option;
        if (!parse_option(element, option, failure)) {
            return false;
        }
        // insert reports false for an id seen before, which is how a duplicate is found. Tracking
        // ids here makes the check work without a store as well.
        if (!seen_ids.insert(option.id).second) {
            failure = {open_status::DuplicateOptionId, option.id};
            return false;
        }
        if (config != nullptr) {
            config->add_option(option);
        }
    }
    // Rules are resolved against the store, so without one they are not checked at all.
    if (config == nullptr) {
        return true;
    }
    // A second pass lets a rule name an option that stands later in the list than the one carrying
    // it.
    for (const json& element : *options) {
        // The first pass has already made sure that each element is an object with a string "id",
        // so this access needs no check.
        const std::string option_id = element["id"].get<std::string>();
        struct RuleKind {
            const char* key;
            ModOpenStatus status;
            bool hides;
        } kinds[] = {{"disabled_from", open_status::InvalidDisableOptionDependency, false},
                     {"hidden_from", open_status::InvalidHiddenOptionDependency, true}};
        // One option may carry both rules, and each is handled on its own. A bad rule is reported
        // with the status of its kind and the rule's key, not the option's id.
        for (const RuleKind& kind : kinds) {
            auto rule = element.find(kind.key);
            if (rule == element.end()) {
                continue;
            }
            auto parsed = parse_rule(*rule, *config);
            if (!parsed) {
                failure = {kind.status, kind.key};
                return false;
            }
            if (kind.hides) {
                config->add_option_hidden_dependency(option_id, parsed->first, std::move(parsed->second));
            } else {
                config->add_option_disable_dependency(option_id, parsed->first, std::move(parsed->second));
            }
        }
    }
    return true;
}

} // namespace

// Fills this object field by field as checks pass. On failure the fields read so far keep their
// new values, and config may already hold some options, so both should be discarded by the caller.
ModOpenResult ModManifestData::parse_json(const std::vector<std::uint8_t>& bytes, config::Config* config) {
    // The last two arguments turn exceptions off and refuse comments. Broken text then yields a
    // discarded value, which the next test turns into an error.
    json manifest = json::parse(bytes.begin(), bytes.end(), nullptr, false, false);
    if (manifest.is_discarded()) {
        return ModOpenError{open_status::FailedToParseManifest, ""};
    }
    if (!manifest.is_object()) {
        return ModOpenError{open_status::InvalidManifestSchema, ""};
    }
    ModOpenError failure;
    std::string game_id;
    std::vector<std::string> author_list;
    // The && chain stops at the first field that fails, so failure describes that field and later
    // ones are not read.
    bool ok = required_string(manifest, "game_id", game_id, failure) && required_string(manifest, "id", mod_id, failure) &&
              required_string(manifest, "display_name", display_name, failure) &&
              optional_string(manifest, "description", description, failure) &&
              optional_string(manifest, "short_description", short_description, failure) &&
              version_field(manifest, "version", open_status::InvalidVersionString, version, failure);
    if (ok) {
        // The manifest names a single game, so the list is replaced by one entry.
        mod_game_ids = {game_id};
        switch (look(manifest, "authors", is_string_array)) {
        case Key::Absent:
            failure = {open_status::MissingManifestField, "authors"};
            ok = false;
            break;
        case Key::WrongType:
            failure = {open_status::IncorrectManifestFieldType, "authors"};
            ok = false;
            break;
        case Key::Ok:
            // Emptied first, so parsing into a used object does not add to the earlier authors.
            authors.clear();
            for (const json& author : manifest["authors"]) {
                authors.push_back(author.get<std::string>());
            }
            break;
        }
    }
    // Starts with ok, so a failure above skips all of this and its error is not overwritten.
    // Required dependencies are read before optional ones, which makes the required entry win in
    // dependencies_by_id when an id is in both.
    ok = ok &&
         version_field(manifest, "minimum_zephro_version", open_status::InvalidMinimumVersionString, minimum_zephro_version,
                       failure) &&
         optional_bool(manifest, "enabled_by_default", enabled_by_default, failure) &&
         optional_bool(manifest, "custom_gamemode", custom_gamemode, failure) &&
         dependency_list(manifest, "dependencies", false, *this, failure) &&
         dependency_list(manifest, "optional_dependencies", true, *this, failure) &&
         native_library_list(manifest, *this, failure) && config_schema(manifest, config, failure);
    if (!ok) {
        return failure;
    }
    return {};
}

} // namespace zephro::mods
