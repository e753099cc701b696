/*
 * Keeps the options a mod declares, their current values and the JSON file that stores them.
 * Options are added first, each with its default; loading then overwrites values whose key and
 * type match the schema, and to_json writes the current ones back. The id must be set before a
 * file path exists, because the file is named after it. Enum choices are numbers in memory but
 * keys in the file.
 */
#include "zephro/mods/mod_config.h"

#include "zephro/files.h"
#include "zephro/game.h"

namespace zephro::mods {

namespace {

// Leaves bytes outside A to Z alone, so UTF-8 text passes through unchanged and the result does
// not depend on the locale.
char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_ascii_case(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); i++) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) {
            return false;
        }
    }
    return true;
}

ConfigValue default_of(const ConfigOption& option) {
    // The result holds the value type that belongs to the option's kind; set_option_value relies
    // on this to compare types.
    return std::visit(
        [](const auto& schema) -> ConfigValue {
            using T = std::decay_t<decltype(schema)>;
            if constexpr (std::is_same_v<T, ConfigOptionEnum>) {
                return schema.default_value;
            } else if constexpr (std::is_same_v<T, ConfigOptionNumber>) {
                return schema.default_value;
            } else if constexpr (std::is_same_v<T, ConfigOptionString>) {
                return schema.default_value;
            } else {
                return schema.default_value;
            }
        },
        option.variant);
}

} // namespace

// The pointer goes into the options vector, so adding another option can invalidate it.
const ConfigOption* ConfigSchema::find(const std::string& id) const {
    auto it = options_by_id.find(id);
    return it == options_by_id.end() ? nullptr : &options[it->second];
}

bool EnumOptions::can_add(const std::vector<EnumChoice>& choices, const std::string& key, std::uint32_t value) {
    for (const EnumChoice& choice : choices) {
        // Keys that differ only in case count as duplicates, since find_by_key could never reach
        // the second: \"Low\" blocks \"low\".
        if (choice.value == value || equal_ignoring_ascii_case(choice.key, key)) {
            return false;
        }
    }
    return true;
}

std::optional<EnumChoice> EnumOptions::find_by_key(const std::vector<EnumChoice>& choices, const std::string& key) {
    for (const EnumChoice& choice : choices) {
        if (equal_ignoring_ascii_case(choice.key, key)) {
            return choice;
        }
    }
    return std::nullopt;
}

bool is_safe_mod_id(const std::string& id) {
    // The id becomes a file name, so it must be a single path component: \"a/b\" and \"..\" are
    // refused, while \"a..b\" passes.
    if (id.empty() || id.size() > 255 || id == "." || id == "..") {
        return false;
    }
    // Read as unsigned, so that UTF-8 bytes above 0x7F do not turn negative and count as control
    // characters.
    for (unsigned char c : id) {
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') {
            return false;
        }
    }
    return true;
}

ModConfig ModConfig::make_mod_config(std::filesystem::path folder) {
    ModConfig config;
    config.folder_ = std::move(folder);
    config.program_version_ = get_project_version().to_string();
    return config;
}

void ModConfig::set_id(const std::string& id) {
    // Stored unchecked; get_file_path tests it when a path is needed.
    id_ = id;
}

void ModConfig::add_option(const ConfigOption& option) {
    // Taken before push_back, so the size is the index the new option is about to get.
    schema_.options_by_id[option.id] = schema_.options.size();
    schema_.options.push_back(option);
    values_[option.id] = default_of(option);
}

void ModConfig::add_option_disable_dependency(const std::string& option_id, const std::string& source_id,
                                              std::vector<ConfigValue> values) {
    // Neither id is looked up here, so a rule can be recorded before the options it names.
    schema_.disable_rules.push_back({option_id, source_id, std::move(values)});
}

void ModConfig::add_option_hidden_dependency(const std::string& option_id, const std::string& source_id,
                                             std::vector<ConfigValue> values) {
    schema_.hidden_rules.push_back({option_id, source_id, std::move(values)});
}

ConfigValue ModConfig::get_option_value(const std::string& option_id) const {
    const ConfigOption* option = schema_.find(option_id);
    if (option == nullptr) {
        // An unknown option gives monostate, which tells it apart from a known option at its
        // default.
        return std::monostate{};
    }
    auto it = values_.find(option_id);
    return it == values_.end() ? default_of(*option) : it->second;
}

bool ModConfig::set_option_value(const std::string& option_id, const ConfigValue& value) {
    const ConfigOption* option = schema_.find(option_id);
    // The value must hold the same variant alternative as the default; nothing is converted, so an
    // integer is refused where the option holds a double.
    if (option == nullptr || value.index() != default_of(*option).index()) {
        return false;
    }
    if (const auto* e = std::get_if<ConfigOptionEnum>(&option->variant)) {
        std::uint32_t v = std::get<std::uint32_t>(value);
        bool known = false;
        for (const EnumChoice& choice : e->choices) {
            known = known || choice.value == v;
        }
        // An enum accepts only numbers that one of its choices declares.
        if (!known) {
            return false;
        }
    }
    values_[option_id] = value;
    return true;
}

std::filesystem::path ModConfig::get_file_path() const {
    if (!is_safe_mod_id(id_)) {
        // The empty path stands for an unusable id; load_config and save_mod_config_json both
        // answer it with false.
        return {};
    }
    return folder_ / (id_ + ".json");
}

nlohmann::json ModConfig::to_json() const {
    nlohmann::json storage = nlohmann::json::object();
    for (const ConfigOption& option : schema_.options) {
        ConfigValue value = get_option_value(option.id);
        if (const auto* e = std::get_if<ConfigOptionEnum>(&option.variant)) {
            std::uint32_t v = std::get<std::uint32_t>(value);
            for (const EnumChoice& choice : e->choices) {
                if (choice.value == v) {
                    // Storing the key rather than the number keeps a saved setting valid when a
                    // choice is renumbered.
                    storage[option.id] = choice.key;
                }
            }
        } else if (const auto* d = std::get_if<double>(&value)) {
            storage[option.id] = *d;
        } else if (const auto* s = std::get_if<std::string>(&value)) {
            storage[option.id] = *s;
        } else if (const auto* b = std::get_if<bool>(&value)) {
            storage[option.id] = *b;
        }
    }
    return {{"mod_id", id_}, {"mod_version", mod_version_}, {"zephro_version", program_version_}, {"storage", storage}};
}

bool ModConfig::load_config(const std::function<bool(const nlohmann::json&)>& check) {
    std::filesystem::path path = get_file_path();
    if (path.empty()) {
        return false;
    }
    nlohmann::json json;
    if (!read_json_with_backup(path, json)) {
        return false;
    }
    // The caller's check sees the parsed file before any value changes, so a refusal leaves the
    // configuration as it was.
    if (check && !check(json)) {
        return false;
    }
    if (!json.is_object() || !json.contains("storage") || !json["storage"].is_object()) {
        return false;
    }
    for (const auto& [key, stored] : json["storage"].items()) {
        const ConfigOption* option = schema_.find(key);
        if (option == nullptr) {
            // Stored keys without a matching option are skipped, so a file saved with other
            // options still loads.
            continue;
        }
        // An entry of the wrong JSON type, or an enum key that no choice has, leaves the current
        // value in place and does not fail the load.
        switch (option->type) {
        case ConfigOptionType::Enum:
            if (stored.is_string()) {
                if (auto choice = EnumOptions::find_by_key(std::get<ConfigOptionEnum>(option->variant).choices,
                                                           stored.get<std::string>())) {
                    values_[key] = choice->value;
                }
            }
            break;
        case ConfigOptionType::Number:
            // Integers count as numbers too, so a stored 3 loads as 3.0.
            if (stored.is_number()) {
                values_[key] = stored.get<double>();
            }
            break;
        case ConfigOptionType::String:
            if (stored.is_string()) {
                values_[key] = stored.get<std::string>();
            }
            break;
        case ConfigOptionType::Bool:
            if (stored.is_boolean()) {
                values_[key] = stored.get<bool>();
            }
            break;
        }
    }
    return true;
}

bool save_mod_config_json(const std::filesystem::path& path, const nlohmann::json& json) {
    if (path.empty()) {
        return false;
    }
    return save_json_with_backup(path, json);
}

} // namespace zephro::mods
