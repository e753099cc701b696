/*
 * Finds enum choices by key or by value and supplies an option's default. Keys match without
 * regard to ASCII case and values exactly; both lookups scan in order, so the first match wins.
 */
#include "zephro/config/config_types.h"

namespace zephro::config {

namespace {

// Bytes outside a-z pass through unchanged whatever the locale, so accented letters in UTF-8 keys
// must match exactly.
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

} // namespace

bool keys_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); i++) {
        if (ascii_upper(a[i]) != ascii_upper(b[i])) {
            return false;
        }
    }
    return true;
}

const EnumChoice* EnumOptions::find_by_key(const std::vector<EnumChoice>& choices, std::string_view key) {
    for (const EnumChoice& choice : choices) {
        if (keys_equal(choice.key, key)) {
            // Points into the caller's vector, so it holds only until that vector reallocates or
            // is destroyed.
            return &choice;
        }
    }
    return nullptr;
}

const EnumChoice* EnumOptions::find_by_value(const std::vector<EnumChoice>& choices, std::uint32_t value) {
    for (const EnumChoice& choice : choices) {
        if (choice.value == value) {
            return &choice;
        }
    }
    return nullptr;
}

bool EnumOptions::can_add(const std::vector<EnumChoice>& choices, std::string_view key, std::uint32_t value) {
    // With "Low"=0 present, "LOW"=1 is refused by its key and "High"=0 by its value.
    return find_by_key(choices, key) == nullptr && find_by_value(choices, value) == nullptr;
}

ConfigValue default_value_of(const ConfigOption& option) {
    switch (option.type) {
    // std::get throws std::bad_variant_access if the variant does not hold the alternative that
    // the type names.
    case ConfigOptionType::Enum: return std::get<EnumOptions>(option.variant).default_value;
    case ConfigOptionType::Number: return std::get<NumberOptions>(option.variant).default_value;
    case ConfigOptionType::String: return std::get<StringOptions>(option.variant).default_value;
    case ConfigOptionType::Bool: return std::get<BoolOptions>(option.variant).default_value;
    default: return std::monostate{};
    }
}

} // namespace zephro::config
