// The configuration store's file: where it lives, how values are written and read back, loading
// with its fallbacks (the ".bak" copy, then the values the store holds), saving, and the report
// of what a load met on the way.
#include "zephro/config/config.h"

#include "zephro/files.h"
#include "zephro/game.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>

namespace zephro::config {

using Lock = std::lock_guard<std::mutex>;
using json = nlohmann::json;

namespace {

// Number options of precision 0 are stored as integers: truncated toward zero and held to the
// i32 range (NaN is stored as 0), so that no value makes the conversion undefined.
std::int32_t to_stored_integer(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(value);
}

// True when the value holds the alternative of the option's kind.
bool holds_kind_of(const ConfigOption& option, const ConfigValue& value) {
    switch (option.type) {
    case ConfigOptionType::Enum: return std::holds_alternative<std::uint32_t>(value);
    case ConfigOptionType::Number: return std::holds_alternative<double>(value);
    case ConfigOptionType::String: return std::holds_alternative<std::string>(value);
    case ConfigOptionType::Bool: return std::holds_alternative<bool>(value);
    default: return true;
    }
}

// Writes one option's stored form into `out` (nothing for an Enum value without a choice and
// for an option of no kind). A value of another kind (an option whose id a later option took
// over) is never read as this option's kind: the option's default is written instead.
void write_stored_form(json& out, const ConfigOption& option, const ConfigValue& stored) {
    const ConfigValue value = holds_kind_of(option, stored) ? stored : default_value_of(option);
    switch (option.type) {
    case ConfigOptionType::Enum: {
        const auto& choices = std::get<EnumOptions>(option.variant);
        if (const EnumChoice* choice = choices.find_by_value(std::get<std::uint32_t>(value))) {
            out[option.id] = choice->key;
        }
        break;
    }
    case ConfigOptionType::Number: {
        double number = std::get<double>(value);
        if (std::get<NumberOptions>(option.variant).precision == 0) {
            out[option.id] = to_stored_integer(number);
        } else {
            out[option.id] = number;
        }
        break;
    }
    case ConfigOptionType::String: out[option.id] = std::get<std::string>(value); break;
    case ConfigOptionType::Bool: out[option.id] = std::get<bool>(value); break;
    default: break;
    }
}

// Decodes one stored form; `usable` tells whether the member gave the value (false: default),
// `clamped` whether a number was held to its option's range.
ConfigValue read_stored_form(const json& value, const ConfigOption& option, bool& usable, bool& clamped) {
    usable = true;
    clamped = false;
    switch (option.type) {
    case ConfigOptionType::Number:
        if (value.is_number()) {
            const auto& range = std::get<NumberOptions>(option.variant);
            const double number = value.get<double>();
            // Only a real range holds the number: a mod schema that gives no range leaves both
            // ends at 0, and crossed ends name no value; the number then stays as it is.
            if (range.min < range.max && (number < range.min || number > range.max)) {
                clamped = true;
                return std::clamp(number, range.min, range.max);
            }
            return number;
        }
        break;
    case ConfigOptionType::String:
        if (value.is_string()) {
            return value.get<std::string>();
        }
        break;
    case ConfigOptionType::Bool:
        if (value.is_boolean()) {
            return value.get<bool>();
        }
        break;
    case ConfigOptionType::Enum:
        if (value.is_string()) {
            const auto& choices = std::get<EnumOptions>(option.variant);
            if (const EnumChoice* choice = choices.find_by_key(value.get_ref<const std::string&>())) {
                return choice->value;
            }
        }
        break;
    default: return std::monostate{};
    }
    usable = false;
    return default_value_of(option);
}

// Reads one candidate file into `out`. Empty when it gave a document the store can take values
// from (an object, holding a values object where the layout says), else what was wrong with it.
std::string read_document(const std::filesystem::path& path, std::ifstream stream, const ConfigFileLayout& layout, json& out) {
    const std::string name = path.filename().string();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        return name + " is missing";
    }
    if (!stream.good()) {
        return name + " cannot be opened";
    }
    if (!read_json_file(std::move(stream), out)) {
        return name + " is empty or not valid JSON";
    }
    if (!out.is_object()) {
        return name + " does not hold a JSON object";
    }
    if (layout.values_of) {
        std::string problem;
        if (layout.values_of(out, problem) == nullptr) {
            return name + " " + problem;
        }
    }
    return {};
}

std::string join(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        if (!text.empty()) {
            text += ", ";
        }
        text += name;
    }
    return text;
}

} // namespace

std::string LoadReport::describe() const {
    std::vector<std::string> parts;
    if (!problem.empty()) {
        parts.push_back(problem);
    }
    switch (source) {
    case Source::Backup: parts.push_back("values read from the backup copy"); break;
    case Source::Defaults: parts.push_back("no file could be read, values kept as they were"); break;
    default: break;
    }
    if (refused) {
        parts.push_back("the stored file was refused, values kept as they were");
    }
    if (!invalid_options.empty()) {
        parts.push_back("unusable values replaced by defaults: " + join(invalid_options));
    }
    if (!clamped_options.empty()) {
        parts.push_back("values outside their range held to it: " + join(clamped_options));
    }
    if (!unknown_keys.empty()) {
        parts.push_back("unknown keys ignored: " + join(unknown_keys));
    }
    if (!missing_options.empty()) {
        parts.push_back("options not in the file, defaults taken: " + join(missing_options));
    }
    std::string text;
    for (const std::string& part : parts) {
        text += text.empty() ? part : "; " + part;
    }
    return text;
}

void Config::set_file_layout(ConfigFileLayout layout) {
    Lock lock(lock_);
    layout_ = std::move(layout);
}

std::filesystem::path Config::get_config_folder() const {
    Lock lock(lock_);
    return layout_.folder.empty() ? zephro::get_app_folder_path() : layout_.folder;
}

std::filesystem::path Config::file_path_locked() const {
    if (file_name_.empty()) {
        return {};
    }
    return (layout_.folder.empty() ? zephro::get_app_folder_path() : layout_.folder) / file_name_;
}

std::filesystem::path Config::get_file_path() const {
    Lock lock(lock_);
    return file_path_locked();
}

void Config::set_option_json_reader(const std::string& id, JsonReader reader) {
    Lock lock(lock_);
    json_readers_[id] = std::move(reader);
}

void Config::set_option_json_writer(const std::string& id, JsonWriter writer) {
    Lock lock(lock_);
    json_writers_[id] = std::move(writer);
}

json Config::values_to_json() const {
    struct Custom {
        std::string id;
        JsonWriter writer;
        ConfigValue value;
    };
    json result = json::object();
    std::vector<Custom> custom;
    {
        Lock lock(lock_);
        for (const ConfigOption& option : schema_.options) {
            ConfigValue value = stored_or_default(values_, option.id);
            auto writer = json_writers_.find(option.id);
            if (writer != json_writers_.end() && writer->second) {
                custom.push_back({option.id, writer->second, std::move(value)});
                continue;
            }
            write_stored_form(result, option, value);
        }
    }
    // The owner's writers run without the lock, so they may read the store.
    for (const Custom& entry : custom) {
        result[entry.id] = entry.writer(entry.value);
    }
    return result;
}

json Config::to_json() const {
    decltype(ConfigFileLayout::wrap) wrap;
    {
        Lock lock(lock_);
        wrap = layout_.wrap;
    }
    // The owner's wrapper runs without the lock, so it may read the store.
    return wrap ? wrap(*this, values_to_json()) : values_to_json();
}

ConfigValue Config::value_from_json(const json& value, const ConfigOption& option) const {
    JsonReader reader;
    {
        Lock lock(lock_);
        auto it = json_readers_.find(option.id);
        if (it != json_readers_.end()) {
            reader = it->second;
        }
    }
    if (reader) {
        return reader(value);
    }
    bool usable = false;
    bool clamped = false;
    return read_stored_form(value, option, usable, clamped);
}

zephro::BackupPolicy Config::get_save_backup_policy() const {
    Lock lock(lock_);
    return save_backup_;
}

void Config::note_file_written() const {
    Lock lock(lock_);
    save_backup_ = zephro::BackupPolicy::Replace;
}

bool Config::save_json(const json& document) const {
    const std::filesystem::path path = get_file_path();
    const bool written = !path.empty() && zephro::save_json_with_backup(path, document, get_save_backup_policy());
    if (written) {
        note_file_written();
    }
    if (save_callback) {
        save_callback();
    }
    return written;
}

bool Config::save_config() {
    std::size_t count = 0;
    bool confirm = false;
    {
        Lock lock(lock_);
        confirm = requires_confirmation_;
        count = schema_.options.size();
    }
    if (confirm) {
        for (std::size_t i = 0; i < count; i++) {
            ConfigOption option;
            {
                Lock lock(lock_);
                option = schema_.options[i];
            }
            apply_temp_value(option);
        }
        Lock lock(lock_);
        unapplied_options_.clear();
    }
    return save_json(to_json());
}

LoadReport Config::get_load_report() const {
    Lock lock(lock_);
    return load_report_;
}

// The common end of a load: every rule evaluated, the states left to the menus' first full draw.
void Config::finish_load(const LoadReport& report) {
    const std::size_t count = option_count();
    for (std::size_t i = 0; i < count; i++) {
        update_option_dependencies(i);
    }
    pending_updates.clear();
    Lock lock(lock_);
    loaded_ = true;
    load_report_ = report;
}

bool Config::load_config(const LoadCheck& check) {
    std::filesystem::path path;
    bool is_mod = false;
    bool confirm = false;
    std::string id;
    ConfigFileLayout layout;
    {
        Lock lock(lock_);
        path = file_path_locked();
        is_mod = is_mod_config_;
        confirm = requires_confirmation_;
        id = id_;
        layout = layout_;
    }
    LoadReport report;
    auto keep_report = [&] {
        Lock lock(lock_);
        load_report_ = report;
    };
    if (path.empty()) {
        report.problem = file_id_problem(id);
        keep_report();
        return false;
    }

    // The file, else its backup copy. A document that parses but cannot hold values (not an
    // object, or without the values object its layout names) counts as unusable too.
    json document;
    std::string problem = read_document(path, std::ifstream(path), layout, document);
    if (problem.empty()) {
        report.source = LoadReport::Source::File;
    } else {
        report.problem = problem;
        document = json();
        problem = read_document(with_suffix(path, ".bak"), zephro::open_backup_for_read(path), layout, document);
        if (problem.empty()) {
            report.source = LoadReport::Source::Backup;
        } else {
            report.problem += "; " + problem;
            report.source = LoadReport::Source::Defaults;
        }
    }

    {
        // Values taken from the backup: the file that failed must not replace it at the next
        // write. (With neither usable, the broken file still becomes the backup: it is the
        // only copy of what the user had.)
        Lock lock(lock_);
        save_backup_ = report.source == LoadReport::Source::Backup ? zephro::BackupPolicy::Keep : zephro::BackupPolicy::Replace;
    }
    std::size_t count = option_count();
    if (report.source == LoadReport::Source::Defaults) {
        if (confirm) {
            revert_changes();
        }
        if (!is_mod && !save_config()) {
            report.problem += "; a new file with the current values could not be written";
        }
        finish_load(report);
        return true;
    }

    if (check && !check(document)) {
        report.source = LoadReport::Source::NotLoaded;
        report.refused = true;
        keep_report();
        return false;
    }

    std::string ignored;
    const json& stored = layout.values_of ? *layout.values_of(document, ignored) : document;
    {
        Lock lock(lock_);
        for (const auto& member : stored.items()) {
            if (schema_.options_by_id.count(member.key()) == 0) {
                report.unknown_keys.push_back(member.key());
            }
        }
    }
    static const json absent;
    for (std::size_t i = 0; i < count; i++) {
        ConfigOption option;
        JsonReader reader;
        {
            Lock lock(lock_);
            option = schema_.options[i];
            if (auto it = json_readers_.find(option.id); it != json_readers_.end()) {
                reader = it->second;
            }
        }
        auto member = stored.find(option.id);
        const json& source = member != stored.end() ? *member : absent;
        bool usable = true;
        bool clamped = false;
        ConfigValue value = reader ? reader(source) : read_stored_form(source, option, usable, clamped);
        const bool has_stored_form = reader || (option.type >= ConfigOptionType::Enum && option.type <= ConfigOptionType::Bool);
        if (member == stored.end()) {
            if (has_stored_form) {
                report.missing_options.push_back(option.id);
            }
        } else if (!usable) {
            report.invalid_options.push_back(option.id);
        } else if (clamped) {
            report.clamped_options.push_back(option.id);
        }
        {
            Lock lock(lock_);
            values_[option.id] = value;
            if (confirm) {
                temp_values_[option.id] = value;
                unapplied_options_.erase(i);
            }
        }
        notify_option_changed(option.id, value, value, OptionChangeContext::Load);
    }
    finish_load(report);
    if (load_callback) {
        load_callback();
    }
    return true;
}

} // namespace zephro::config
