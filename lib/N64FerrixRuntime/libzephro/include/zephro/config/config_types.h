// Value and schema types of the configuration store: the value variant, the option kinds and
// their schema records, the option schema of one store, and the records through which the
// store tells its owner and the menus what changed.
//
// Plain data: no locks, no threads. The store (zephro/config/config.h) guards its own copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace zephro::config {

// The alternatives in index order: none, Enum (choice value), Number, String, Bool.
// Equality is the variant's: same alternative and equal contents (NaN never equals anything).
using ConfigValue = std::variant<std::monostate, std::uint32_t, double, std::string, bool>;

enum class ConfigOptionType : std::uint32_t {
    None = 0,
    Enum = 1,
    Number = 2,
    String = 3,
    Bool = 4,
};

struct EnumChoice {
    std::uint32_t value = 0; // what the option holds while this choice is selected
    std::string key;         // stored in files; matched without regard to ASCII letter case
    std::string name;        // the menus' label

    EnumChoice() = default;
    EnumChoice(std::uint32_t value, std::string text) : value(value), key(text), name(std::move(text)) {}
    EnumChoice(std::uint32_t value, std::string key, std::string name)
        : value(value), key(std::move(key)), name(std::move(name)) {}
};

// True when the two keys have the same length and equal bytes after folding ASCII a-z to A-Z.
bool keys_equal(std::string_view a, std::string_view b);

struct EnumOptions {
    std::vector<EnumChoice> options;
    std::uint32_t default_value = 0;

    // The first choice with that key (ASCII letter case ignored), or null.
    const EnumChoice* find_by_key(std::string_view key) const { return find_by_key(options, key); }
    // The first choice with that value, or null.
    const EnumChoice* find_by_value(std::uint32_t value) const { return find_by_value(options, value); }
    // True when the list is empty, or when neither the key (case ignored) nor the value is taken.
    bool can_add(std::string_view key, std::uint32_t value) const { return can_add(options, key, value); }

    // The same over any list of choices (the mod system checks a list while it builds it).
    static const EnumChoice* find_by_key(const std::vector<EnumChoice>& choices, std::string_view key);
    static const EnumChoice* find_by_value(const std::vector<EnumChoice>& choices, std::uint32_t value);
    static bool can_add(const std::vector<EnumChoice>& choices, std::string_view key, std::uint32_t value);
};

struct NumberOptions {
    double min = 0.0;
    double max = 0.0;
    double step = 0.0;
    std::int32_t precision = 0; // decimal places of the slider; 0 also stores the value as an integer
    bool percent = false;       // the slider shows a percentage
    double default_value = 0.0;
};

struct StringOptions {
    std::string default_value;
};

struct BoolOptions {
    bool default_value = false;
};

// Must hold the record of the option's type (Enum/EnumOptions, Number/NumberOptions, ...).
using ConfigOptionVariant = std::variant<EnumOptions, NumberOptions, StringOptions, BoolOptions>;

struct ConfigOption {
    std::string id;          // key in files and in every lookup
    std::string name;        // label
    std::string description; // help text shown while the option is hovered
    bool hidden = false;     // hidden from the menus for good
    ConfigOptionType type = ConfigOptionType::None;
    ConfigOptionVariant variant;
};

// The option's default as a value: the u32, double, string or bool default of its record, the
// empty value for an option of no kind. Throws std::bad_variant_access when the record held in
// `variant` is not the one of `type`.
ConfigValue default_value_of(const ConfigOption& option);

struct ConfigSchema {
    std::vector<ConfigOption> options;                          // in the order added; never removed
    std::unordered_map<std::string, std::size_t> options_by_id; // id -> index of the last option added with it

    // Dependency rules: source index -> dependents, dependent index -> values that trigger it.
    // The value list belongs to the dependent: a second rule of the same kind replaces it.
    std::unordered_map<std::size_t, std::set<std::size_t>> disable_dependents;
    std::unordered_map<std::size_t, std::vector<ConfigValue>> disable_values;
    std::unordered_map<std::size_t, std::set<std::size_t>> hidden_dependents;
    std::unordered_map<std::size_t, std::vector<ConfigValue>> hidden_values;
};

enum class OptionChangeContext {
    Load = 0,      // load_config took the value from the file (or the default for it)
    Temporary = 1, // a temporary value changed (edit or revert on a store with confirmation)
    Permanent = 2, // an applied value changed
};

// (new value, old value, context); runs on the thread that made the change.
using ChangeCallback = std::function<void(ConfigValue, ConfigValue, OptionChangeContext)>;

enum class OptionUpdateKind : std::int32_t {
    Disabled = 0,
    Hidden = 1,
    ValueDescription = 2,
    EnumValueDisabled = 3,
    Value = 4,
    Description = 5,
};

struct OptionUpdate {
    std::size_t option_index = 0;
    std::vector<OptionUpdateKind> kinds; // in the order queued, repeats kept
};

} // namespace zephro::config
