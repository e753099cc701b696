// A mod's configuration: the option schema read from its manifest and its option values, stored
// as "mod_config/<mod id>.json".
//
// This is the narrow seam between the mod system and the configuration store: the manifest
// parser, the registry and the mod-config saver use only the operations below, which carry the
// names and meanings of the store's operations (make_mod_config, set_id, set_mod_version,
// add_option, add_option_disable_dependency, add_option_hidden_dependency, get_config_schema,
// get_option_value, to_json, load_config), so that the store can take its place whole.
// Until then, it keeps the schema as plain records and the values in a map; the disable and
// hide rules are kept, not evaluated.
//
// Thread: owned by the registry; reads and writes of values happen under its config_mutex.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace zephro::mods {

enum class ConfigOptionType : std::uint32_t { Enum = 1, Number = 2, String = 3, Bool = 4 };

struct EnumChoice {
    std::uint32_t value = 0;
    std::string key;
    std::string name;  // the label
};

struct ConfigOptionEnum {
    std::vector<EnumChoice> choices;
    std::uint32_t default_value = 0;
};
struct ConfigOptionNumber {
    double min = 0;
    double max = 0;
    double step = 0;
    std::int32_t precision = 0;
    bool percent = false;
    double default_value = 0;
};
struct ConfigOptionString {
    std::string default_value;
};
struct ConfigOptionBool {
    bool default_value = false;
};

struct ConfigOption {
    std::string id;
    std::string name;
    std::string description;
    bool hidden = false;
    ConfigOptionType type = ConfigOptionType::Bool;
    std::variant<ConfigOptionEnum, ConfigOptionNumber, ConfigOptionString, ConfigOptionBool> variant;
};

// None, an enum value, a number, a string, a bool.
using ConfigValue = std::variant<std::monostate, std::uint32_t, double, std::string, bool>;

// "While the source option's value is one of values, the option is disabled (or hidden)."
struct ConfigOptionRule {
    std::string option_id;
    std::string source_id;
    std::vector<ConfigValue> values;
};

struct ConfigSchema {
    std::vector<ConfigOption> options;
    std::unordered_map<std::string, std::size_t> options_by_id;  // an id added twice names the later
    std::vector<ConfigOptionRule> disable_rules;
    std::vector<ConfigOptionRule> hidden_rules;

    const ConfigOption* find(const std::string& id) const;
};

namespace EnumOptions {
// True when no choice has that key (ASCII case ignored) and none has that value.
bool can_add(const std::vector<EnumChoice>& choices, const std::string& key, std::uint32_t value);
// The choice whose key equals `key` with ASCII case ignored.
std::optional<EnumChoice> find_by_key(const std::vector<EnumChoice>& choices, const std::string& key);
} // namespace EnumOptions

// True when the id can name a file and a folder inside another folder: not empty, at most 255
// bytes, not "." or "..", no "/", "\", ":", NUL or control characters.
bool is_safe_mod_id(const std::string& id);

class ModConfig {
public:
    // An empty mod configuration; its file will live in `folder` (the "mod_config" folder).
    static ModConfig make_mod_config(std::filesystem::path folder = {});

    void set_id(const std::string& id);
    const std::string& get_id() const { return id_; }
    void set_mod_version(const std::string& text) { mod_version_ = text; }
    const std::string& get_mod_version() const { return mod_version_; }

    void add_option(const ConfigOption& option);
    void add_option_disable_dependency(const std::string& option_id, const std::string& source_id,
                                       std::vector<ConfigValue> values);
    void add_option_hidden_dependency(const std::string& option_id, const std::string& source_id,
                                      std::vector<ConfigValue> values);
    const ConfigSchema& get_config_schema() const { return schema_; }

    // The applied value, the default when never set, none for an unknown id.
    ConfigValue get_option_value(const std::string& option_id) const;
    // Sets a value of the option's type; false (nothing changed) for another type or an enum
    // value that names no choice.
    bool set_option_value(const std::string& option_id, const ConfigValue& value);

    // "<folder>/<id>.json"; empty when the id cannot name a file there.
    std::filesystem::path get_file_path() const;
    // {"mod_id", "mod_version", "zephro_version", "storage"}; enum values as their keys.
    nlohmann::json to_json() const;
    // Reads the file (or its backup); when `check` is empty or accepts the JSON, takes every
    // stored value of the right type from "storage". False when nothing was taken.
    bool load_config(const std::function<bool(const nlohmann::json&)>& check);

private:
    std::filesystem::path folder_;
    std::string id_;
    std::string mod_version_;
    std::string program_version_;  // taken when the configuration is made
    ConfigSchema schema_;
    std::unordered_map<std::string, ConfigValue> values_;
};

// Writes a configuration's JSON to its file through the temporary-and-backup commit.
bool save_mod_config_json(const std::filesystem::path& path, const nlohmann::json& json);

} // namespace zephro::mods
