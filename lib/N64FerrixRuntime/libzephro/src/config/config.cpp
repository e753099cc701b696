// The configuration store: schema, values, confirmation, option states, dependency rules and
// change callbacks. The file side is config_file.cpp.
//
// Locking: every private table is read and written under lock_, held only for the copy or the
// change itself (a read is short, so readers and the owner take turns without starving), and
// lock_ is released before any callable of the owner runs, so a callback may use the store.
#include "zephro/config/config.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <stdexcept>

namespace zephro::config {

using Lock = std::lock_guard<std::mutex>;

Config::Config(std::string name, std::string id, bool requires_confirmation)
    : name_(std::move(name)), requires_confirmation_(requires_confirmation) {
    // Going through set_id fills id_ and file_name_ together. An id that cannot name a file still
    // gives a constructed store: the returned flag is dropped here, and the empty file_name_ is
    // what shows the refusal.
    set_id(id);
}

// Only this constructor marks a store as a mod's. It takes no id, so set_id has to follow before
// file_name_ is derived from one.
Config::Config() : name_("Mod Config"), is_mod_config_(true) {}

Config::~Config() = default;

// The members are default-built first and then overwritten by copy_from. The mutex is not part of
// the transfer: each store keeps its own.
Config::Config(const Config& other) { copy_from(other); }

Config::Config(Config&& other) noexcept { move_from(std::move(other)); }

Config& Config::operator=(const Config& other) {
    // Assigning a store to itself must stop here: copy_from would lock the same std::mutex twice,
    // which is undefined behaviour and can hang.
    if (this != &other) {
        copy_from(other);
    }
    return *this;
}

Config& Config::operator=(Config&& other) noexcept {
    if (this != &other) {
        move_from(std::move(other));
    }
    return *this;
}

// Copies every member, callbacks and pending updates included. Both locks are taken together
// (deadlock-free order), so a copy never sees a half-made change.
#define ZEPHRO_CONFIG_TRANSFER(op)                                                                                               \
    name_ = op(other.name_);                                                                                                     \
    id_ = op(other.id_);                                                                                                         \
    requires_confirmation_ = other.requires_confirmation_;                                                                       \
    unapplied_options_ = op(other.unapplied_options_);                                                                           \
    loaded_ = other.loaded_;                                                                                                     \
    is_mod_config_ = other.is_mod_config_;                                                                                       \
    file_name_ = op(other.file_name_);                                                                                           \
    mod_version_ = op(other.mod_version_);                                                                                       \
    schema_ = op(other.schema_);                                                                                                 \
    values_ = op(other.values_);                                                                                                 \
    temp_values_ = op(other.temp_values_);                                                                                       \
    change_callbacks_ = op(other.change_callbacks_);                                                                             \
    disabled_options_ = op(other.disabled_options_);                                                                             \
    hidden_options_ = op(other.hidden_options_);                                                                                 \
    value_descriptions_ = op(other.value_descriptions_);                                                                         \
    disabled_enum_values_ = op(other.disabled_enum_values_);                                                                     \
    json_readers_ = op(other.json_readers_);                                                                                     \
    json_writers_ = op(other.json_writers_);                                                                                     \
    layout_ = op(other.layout_);                                                                                                 \
    load_report_ = op(other.load_report_);                                                                                       \
    save_backup_ = other.save_backup_;                                                                                           \
    load_callback = op(other.load_callback);                                                                                     \
    save_callback = op(other.save_callback);                                                                                     \
    pending_updates = op(other.pending_updates);

// The identity operation leaves the source an lvalue, so each assignment in the list above copies.
// Copy and move share that one list: a new data member has to be added there, or both operations
// silently drop it.
#define ZEPHRO_COPY(x) (x)

void Config::copy_from(const Config& other) {
    std::scoped_lock both(lock_, other.lock_);
    ZEPHRO_CONFIG_TRANSFER(ZEPHRO_COPY)
}

void Config::move_from(Config&& other) {
    std::scoped_lock both(lock_, other.lock_);
    // The preprocessor puts std::move where op stands, so strings and tables are moved out of the
    // source. Flags such as loaded_ and is_mod_config_ are listed without op and stay as they were
    // in the source, whose moved members are left valid but unspecified.
    ZEPHRO_CONFIG_TRANSFER(std::move)
}

#undef ZEPHRO_COPY
#undef ZEPHRO_CONFIG_TRANSFER

// --- Identity ---------------------------------------------------------------------------------

std::string Config::get_name() const {
    Lock lock(lock_);
    // The returned string is copied before the lock is destroyed, so no caller holds a reference
    // into the store. The other getters rely on the same order.
    return name_;
}

std::string Config::get_id() const {
    Lock lock(lock_);
    return id_;
}

bool Config::requires_confirmation() const {
    Lock lock(lock_);
    return requires_confirmation_;
}

bool Config::is_mod_config() const {
    Lock lock(lock_);
    return is_mod_config_;
}

bool Config::is_loaded() const {
    Lock lock(lock_);
    return loaded_;
}

std::string Config::get_file_name() const {
    Lock lock(lock_);
    return file_name_;
}

std::string Config::get_mod_version() const {
    Lock lock(lock_);
    return mod_version_;
}

// Gives the reason an id is refused, or an empty string when it is fit. It reads no member, so
// set_id can call it before taking the lock.
std::string Config::file_id_problem(const std::string& id) {
    const std::string prefix = "configuration id \"" + id + "\" cannot name a file: ";
    if (id.empty()) {
        return "configuration id is empty, so it cannot name a file";
    }
    // Only the whole names are refused: ".." fails here, while "a..b" passes this test and the
    // ones below, as it cannot climb out of a folder without a separator.
    if (id == "." || id == "..") {
        return prefix + "it names a folder";
    }
    // Both separators are refused on every platform, so an id is judged the same way wherever the
    // program runs.
    if (id.find_first_of("/\\") != std::string::npos) {
        return prefix + "it holds a path separator";
    }
    if (id.find(':') != std::string::npos) {
        return prefix + "it holds a drive separator (\":\")";
    }
    // A std::string can hold a NUL, but a system call that takes a C string stops at it: "ab",
    // NUL, "c" plus ".json" would open "ab", losing the extension too.
    if (id.find('\0') != std::string::npos) {
        return prefix + "it holds a NUL byte";
    }
    return {};
}

bool Config::set_id(const std::string& id) {
    const bool fit = file_id_problem(id).empty();
    Lock lock(lock_);
    id_ = id;
    // The id is kept even when it is unfit; only the file name is emptied. "graphics" gives
    // "graphics.json" and true, while "a/b" leaves id_ as "a/b", file_name_ empty and the result
    // false.
    file_name_ = fit ? id + ".json" : std::string();
    return fit;
}

void Config::set_mod_version(const std::string& version) {
    Lock lock(lock_);
    mod_version_ = version;
}

// --- Schema -----------------------------------------------------------------------------------

void Config::add_option(const ConfigOption& option) {
    // Made first, so that a type and record that disagree leave the store as it was.
    ConfigValue default_value = default_value_of(option);
    Lock lock(lock_);
    schema_.options.push_back(option);
    // The option's position in the vector is its index: the first gets 0, the third 2. Callbacks,
    // states, rules and pending updates are all keyed by it, so options must never be removed or
    // reordered. Adding an id a second time appends another record, and lookups by id then reach
    // the later one.
    schema_.options_by_id[option.id] = schema_.options.size() - 1;
    values_[option.id] = default_value;
    // set_option_value ignores an id with no entry in the table it writes to, so a store with
    // confirmation needs a temporary entry from the start. The default is moved here because this
    // is its last use; values_ already has its own copy.
    if (requires_confirmation_) {
        temp_values_[option.id] = std::move(default_value);
    }
}

void Config::add_enum_option(const std::string& id, const std::string& name, const std::string& description,
                             const std::vector<EnumChoice>& choices, std::uint32_t default_value, bool hidden) {
    add_option(ConfigOption{id, name, description, hidden, ConfigOptionType::Enum, EnumOptions{choices, default_value}});
}

void Config::add_number_option(const std::string& id, const std::string& name, const std::string& description, double min,
                               double max, double step, std::int32_t precision, bool percent, double default_value, bool hidden) {
    add_option(ConfigOption{id, name, description, hidden, ConfigOptionType::Number,
                            NumberOptions{min, max, step, precision, percent, default_value}});
}

void Config::add_percent_number_option(const std::string& id, const std::string& name, const std::string& description,
                                       double default_value, bool hidden) {
    // Percent options hold whole percents from 0 to 100 in steps of 1, so one half is stored as
    // 50.0, not 0.5.
    add_number_option(id, name, description, 0.0, 100.0, 1.0, 0, true, default_value, hidden);
}

void Config::add_string_option(const std::string& id, const std::string& name, const std::string& description,
                               const std::string& default_value, bool hidden) {
    add_option(ConfigOption{id, name, description, hidden, ConfigOptionType::String, StringOptions{default_value}});
}

void Config::add_bool_option(const std::string& id, const std::string& name, const std::string& description, bool default_value,
                             bool hidden) {
    add_option(ConfigOption{id, name, description, hidden, ConfigOptionType::Bool, BoolOptions{default_value}});
}

ConfigOption Config::get_option(std::size_t index) const {
    Lock lock(lock_);
    if (index >= schema_.options.size()) {
        // Both get_option overloads throw for an unknown option, unlike the value getters, which
        // return an empty value. Callers unsure of an id can ask has_option first.
        throw std::out_of_range("Option index out of range: " + std::to_string(index));
    }
    return schema_.options[index];
}

ConfigOption Config::get_option(const std::string& id) const {
    Lock lock(lock_);
    auto it = schema_.options_by_id.find(id);
    if (it == schema_.options_by_id.end()) {
        throw std::out_of_range("Option ID not found: " + id);
    }
    return schema_.options[it->second];
}

bool Config::has_option(const std::string& id) const {
    Lock lock(lock_);
    return schema_.options_by_id.count(id) != 0;
}

std::size_t Config::option_count() const {
    Lock lock(lock_);
    return schema_.options.size();
}

ConfigValue Config::get_default_value(const std::string& id) const {
    Lock lock(lock_);
    auto it = schema_.options_by_id.find(id);
    if (it == schema_.options_by_id.end()) {
        return std::monostate{};
    }
    // Built from the schema record on each call, so the result does not depend on what the user
    // has set or applied.
    return default_value_of(schema_.options[it->second]);
}

// --- Values -----------------------------------------------------------------------------------

ConfigValue Config::stored_or_default(const std::unordered_map<std::string, ConfigValue>& map, const std::string& id) const {
    // Looks in the given table first, then falls back to the schema's default, and gives
    // std::monostate for an id the schema does not know. It takes no lock itself: callers must
    // already hold lock_, which is not recursive.
    auto it = map.find(id);
    if (it != map.end()) {
        return it->second;
    }
    auto option = schema_.options_by_id.find(id);
    if (option == schema_.options_by_id.end()) {
        return std::monostate{};
    }
    return default_value_of(schema_.options[option->second]);
}

ConfigValue Config::get_option_value(const std::string& id) const {
    Lock lock(lock_);
    return stored_or_default(values_, id);
}

ConfigValue Config::get_temp_option_value(const std::string& id) const {
    Lock lock(lock_);
    // When the table has no entry for the option, as add_option leaves it without confirmation,
    // this gives the schema's default and not the value in values_.
    return stored_or_default(temp_values_, id);
}

void Config::set_option_value(const std::string& id, const ConfigValue& value) {
    ConfigValue old_value;
    std::size_t index = 0;
    bool confirm = false;
    {
        Lock lock(lock_);
        confirm = requires_confirmation_;
        // With confirmation the change goes to the temporary table and values_ stays as it is
        // until apply_option copies it over. Without it the change is final at once.
        auto& target = confirm ? temp_values_ : values_;
        auto entry = target.find(id);
        if (entry == target.end()) {
            // An unknown id is ignored without an error. For a known one the value is stored as
            // given: neither its type nor its range is checked against the option.
            return;
        }
        old_value = std::move(entry->second);
        entry->second = value;
        index = schema_.options_by_id.at(id);
        if (confirm) {
            // The mark follows the difference between the two tables, not the fact that something
            // was set. With 3 applied, setting 5 marks the option as unapplied, and setting 3
            // again clears the mark.
            if (stored_or_default(temp_values_, id) != stored_or_default(values_, id)) {
                unapplied_options_.insert(index);
            } else {
                unapplied_options_.erase(index);
            }
        }
    }
    // The lock is released by now, so the callback can call back into this store. The rules are
    // brought up to date after it and read the value afresh, so they follow whatever the callback
    // may have set.
    notify_option_changed(id, value, old_value, confirm ? OptionChangeContext::Temporary : OptionChangeContext::Permanent);
    update_option_dependencies(index);
}

// --- Change callbacks and confirmation --------------------------------------------------------

void Config::set_option_change_callback(const std::string& id, ChangeCallback callback) {
    Lock lock(lock_);
    auto it = schema_.options_by_id.find(id);
    if (it == schema_.options_by_id.end()) {
        return;
    }
    // An empty callable removes the entry instead of being stored, which is why
    // notify_option_changed can call what it finds without testing it. Setting a callback does not
    // call it.
    if (callback) {
        change_callbacks_[it->second] = std::move(callback);
    } else {
        change_callbacks_.erase(it->second);
    }
}

void Config::notify_option_changed(const std::string& id, const ConfigValue& new_value, const ConfigValue& old_value,
                                   OptionChangeContext context) {
    ChangeCallback callback;
    {
        Lock lock(lock_);
        auto index = schema_.options_by_id.find(id);
        if (index == schema_.options_by_id.end()) {
            return;
        }
        auto entry = change_callbacks_.find(index->second);
        if (entry == change_callbacks_.end()) {
            return;
        }
        // Copied out so that it can run without the lock, and so that it stays alive if the
        // callback replaces or removes its own registration while running.
        callback = entry->second;
    }
    // A load is always reported, even if the value is the default already held. In the other
    // contexts setting 5 over 5 calls nothing.
    if (context == OptionChangeContext::Load || new_value != old_value) {
        callback(new_value, old_value, context);
    }
}

bool Config::has_unapplied_changes() const {
    Lock lock(lock_);
    return !unapplied_options_.empty();
}

std::set<std::size_t> Config::get_unapplied_options() const {
    Lock lock(lock_);
    return unapplied_options_;
}

void Config::apply_temp_value(const ConfigOption& option) {
    ConfigValue old_value;
    ConfigValue temp_value;
    {
        Lock lock(lock_);
        auto applied = values_.find(option.id);
        if (applied == values_.end()) {
            return; // not an option of this store
        }
        old_value = applied->second;
        temp_value = stored_or_default(temp_values_, option.id);
        applied->second = temp_value;
    }
    // Reported as permanent, and only when the applied value really changes: applying an untouched
    // option stays silent.
    notify_option_changed(option.id, temp_value, old_value, OptionChangeContext::Permanent);
}

void Config::apply_option(const std::string& id) {
    ConfigOption option;
    std::size_t index = 0;
    {
        Lock lock(lock_);
        // Without confirmation there are no temporary values: applying would put the default
        // over the value the user set.
        if (!requires_confirmation_) {
            return;
        }
        auto it = schema_.options_by_id.find(id);
        if (it == schema_.options_by_id.end()) {
            return;
        }
        index = it->second;
        option = schema_.options[index];
    }
    // Called outside the lock because apply_temp_value takes it itself. The dependency rules need
    // no new run: in a store with confirmation they already follow the temporary value.
    apply_temp_value(option);
    Lock lock(lock_);
    unapplied_options_.erase(index);
}

void Config::revert_changes() {
    std::size_t count = 0;
    {
        Lock lock(lock_);
        if (!requires_confirmation_) {
            return;
        }
        unapplied_options_.clear();
        // The count is fixed before any callback runs, so options that a callback adds are not
        // visited by the loops below.
        count = schema_.options.size();
    }
    for (std::size_t i = 0; i < count; i++) {
        std::string id;
        ConfigValue discarded;
        ConfigValue applied;
        {
            // Locked anew for each option, so that its callback runs without the lock. Other
            // threads can therefore see some options reverted and others not yet.
            Lock lock(lock_);
            id = schema_.options[i].id;
            discarded = stored_or_default(temp_values_, id);
            applied = stored_or_default(values_, id);
            temp_values_[id] = applied;
        }
        // The applied value is the new one here and the discarded one the old. With 3 applied and
        // 5 pending the callback gets 3, then 5; where both are equal nothing is called.
        notify_option_changed(id, applied, discarded, OptionChangeContext::Temporary);
    }
    for (std::size_t i = 0; i < count; i++) {
        // Queued for every option, also those whose value did not differ.
        notify_option_state(i, OptionUpdateKind::Value);
    }
    for (std::size_t i = 0; i < count; i++) {
        // The rules read the temporary values, which are all restored by now, so an option that
        // was disabled or hidden by a discarded choice gets the state that fits the applied one.
        update_option_dependencies(i);
    }
}

// --- Option states ----------------------------------------------------------------------------

void Config::notify_option_state(std::size_t index, OptionUpdateKind kind) {
    // Each option has one entry, with its kinds in order of arrival and repeats kept. Value and
    // then Disabled for option 2 give a single entry for index 2 holding both.
    auto entry = std::find_if(pending_updates.begin(), pending_updates.end(),
                              [index](const OptionUpdate& update) { return update.option_index == index; });
    if (entry == pending_updates.end()) {
        pending_updates.push_back(OptionUpdate{index, {}});
        // push_back can reallocate the vector and invalidate iterators, so the new entry is looked
        // up again from the end.
        entry = pending_updates.end() - 1;
    }
    entry->kinds.push_back(kind);
}

// The _locked helpers expect the caller to hold lock_; taking it here would lock it twice for
// callers such as set_option_disabled.
bool Config::is_disabled_locked(std::size_t index) const { return disabled_options_.count(index) != 0; }

bool Config::is_hidden_locked(std::size_t index) const {
    if (index >= schema_.options.size()) {
        return false;
    }
    // Two sources count: the schema's own flag, which no rule changes, and the set that the hide
    // rules maintain.
    return schema_.options[index].hidden || hidden_options_.count(index) != 0;
}

void Config::change_option_state(const std::string& id, OptionUpdateKind kind, const std::function<bool(std::size_t)>& change) {
    std::size_t index = 0;
    {
        Lock lock(lock_);
        auto it = schema_.options_by_id.find(id);
        if (it == schema_.options_by_id.end()) {
            return;
        }
        index = it->second;
        // The change runs under the lock, so it must not call a method that locks. Returning false
        // means nothing changed, and then no update is queued; an unknown id never gets this far.
        if (!change(index)) {
            return;
        }
    }
    notify_option_state(index, kind);
}

void Config::set_option_disabled(const std::string& id, bool disabled) {
    change_option_state(id, OptionUpdateKind::Disabled, [&](std::size_t index) {
        // A state that is already as asked queues nothing, so repeated calls do not pile up
        // updates.
        if (disabled == is_disabled_locked(index)) {
            return false;
        }
        if (disabled) {
            disabled_options_.insert(index);
        } else {
            disabled_options_.erase(index);
        }
        return true;
    });
}

bool Config::is_option_disabled(std::size_t index) const {
    Lock lock(lock_);
    return is_disabled_locked(index);
}

bool Config::is_option_hidden(std::size_t index) const {
    Lock lock(lock_);
    return is_hidden_locked(index);
}

void Config::set_option_description(const std::string& id, const std::string& description) {
    change_option_state(id, OptionUpdateKind::Description, [&](std::size_t index) {
        schema_.options[index].description = description;
        // Queued even when the new text equals the old one, since no comparison is made.
        return true;
    });
}

void Config::set_option_value_description(const std::string& id, const std::string& text) {
    change_option_state(id, OptionUpdateKind::ValueDescription, [&](std::size_t index) {
        value_descriptions_[index] = text;
        return true;
    });
}

std::string Config::get_option_value_description(std::size_t index) const {
    Lock lock(lock_);
    auto it = value_descriptions_.find(index);
    return it == value_descriptions_.end() ? std::string() : it->second;
}

void Config::set_enum_value_disabled(const std::string& id, std::uint32_t value, bool disabled) {
    // Queued even when the choice already had that state.
    change_option_state(id, OptionUpdateKind::EnumValueDisabled, [&](std::size_t index) {
        auto& values = disabled_enum_values_[index];
        if (disabled) {
            values.insert(value);
        } else {
            values.erase(value);
        }
        return true;
    });
}

bool Config::is_enum_value_disabled(std::size_t index, std::uint32_t value) const {
    Lock lock(lock_);
    auto it = disabled_enum_values_.find(index);
    return it != disabled_enum_values_.end() && it->second.count(value) != 0;
}

// --- Dependency rules -------------------------------------------------------------------------

namespace {

std::vector<ConfigValue> wrap_enum_values(const std::vector<std::uint32_t>& enum_values) {
    // Each number is converted to a ConfigValue, so that enum rules share the table and the
    // comparison used by rules on any other value.
    return std::vector<ConfigValue>(enum_values.begin(), enum_values.end());
}

bool holds_one_of(const ConfigValue& value, const std::unordered_map<std::size_t, std::vector<ConfigValue>>& lists,
                  std::size_t dependent) {
    auto list = lists.find(dependent);
    if (list == lists.end()) {
        // A dependent without a value list matches nothing, so its rule can only clear the state,
        // never set it.
        return false;
    }
    return std::find(list->second.begin(), list->second.end(), value) != list->second.end();
}

// Brings one state set (disabled or hidden) in line with the rules of one kind whose source
// holds `value`; gives the dependents whose state changed.
std::vector<std::size_t> follow_rules(std::size_t source, const ConfigValue& value,
                                      const std::unordered_map<std::size_t, std::set<std::size_t>>& dependents,
                                      const std::unordered_map<std::size_t, std::vector<ConfigValue>>& lists,
                                      std::set<std::size_t>& state, const std::function<bool(std::size_t)>& skip) {
    std::vector<std::size_t> changed;
    auto rules = dependents.find(source);
    if (rules == dependents.end()) {
        return changed;
    }
    for (std::size_t dependent : rules->second) {
        if (skip(dependent)) {
            continue;
        }
        const bool match = holds_one_of(value, lists, dependent);
        // Acts only when the rule and the present state disagree. With the list {0}, a source
        // value of 0 inserts the dependent and reports it, a second 0 does nothing, and 1 erases
        // it and reports it again. For disabling, the set is the one set_option_disabled writes,
        // so a run of the rule replaces a state set by hand.
        if (match == (state.count(dependent) != 0)) {
            continue;
        }
        if (match) {
            state.insert(dependent);
        } else {
            state.erase(dependent);
        }
        changed.push_back(dependent);
    }
    return changed;
}

} // namespace

void Config::add_dependency(bool hide, const std::string& dependent, const std::string& source, std::vector<ConfigValue> values) {
    Lock lock(lock_);
    auto dependent_index = schema_.options_by_id.find(dependent);
    auto source_index = schema_.options_by_id.find(source);
    // Both options must have been added already; a rule that names an unknown one is dropped
    // silently. Adding a rule does not evaluate it: the states move at the next
    // update_option_dependencies for its source.
    if (dependent_index == schema_.options_by_id.end() || source_index == schema_.options_by_id.end()) {
        return;
    }
    auto& dependents = hide ? schema_.hidden_dependents : schema_.disable_dependents;
    auto& lists = hide ? schema_.hidden_values : schema_.disable_values;
    dependents[source_index->second].insert(dependent_index->second);
    lists[dependent_index->second] = std::move(values);
}

void Config::add_option_disable_dependency(const std::string& dependent, const std::string& source,
                                           const std::vector<ConfigValue>& values) {
    add_dependency(false, dependent, source, values);
}

void Config::add_option_disable_dependency(const std::string& dependent, const std::string& source,
                                           const std::vector<std::uint32_t>& enum_values) {
    add_dependency(false, dependent, source, wrap_enum_values(enum_values));
}

void Config::add_option_hidden_dependency(const std::string& dependent, const std::string& source,
                                          const std::vector<ConfigValue>& values) {
    add_dependency(true, dependent, source, values);
}

void Config::add_option_hidden_dependency(const std::string& dependent, const std::string& source,
                                          const std::vector<std::uint32_t>& enum_values) {
    add_dependency(true, dependent, source, wrap_enum_values(enum_values));
}

void Config::update_option_dependencies(std::size_t source_index) {
    std::vector<std::size_t> disabled_changed;
    std::vector<std::size_t> hidden_changed;
    {
        Lock lock(lock_);
        if (source_index >= schema_.options.size()) {
            return;
        }
        const std::string& id = schema_.options[source_index].id;
        // With confirmation the rules follow the pending value, so dependents react as soon as the
        // user changes the source and not only once it is applied.
        const ConfigValue value = stored_or_default(requires_confirmation_ ? temp_values_ : values_, id);
        disabled_changed = follow_rules(source_index, value, schema_.disable_dependents, schema_.disable_values,
                                        disabled_options_, [](std::size_t) { return false; });
        // An option hidden for good is never touched by a rule.
        hidden_changed = follow_rules(
            source_index, value, schema_.hidden_dependents, schema_.hidden_values, hidden_options_,
            [this](std::size_t dependent) { return dependent < schema_.options.size() && schema_.options[dependent].hidden; });
    }
    // Only real changes are queued. The run does not go on to the dependents' own dependents:
    // rules look at values, and a changed state alters no value.
    for (std::size_t index : disabled_changed) {
        notify_option_state(index, OptionUpdateKind::Disabled);
    }
    for (std::size_t index : hidden_changed) {
        notify_option_state(index, OptionUpdateKind::Hidden);
    }
}

} // namespace zephro::config
