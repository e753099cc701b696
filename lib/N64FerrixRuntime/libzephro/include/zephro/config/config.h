// The configuration store: one group of user settings (general, graphics, sound, or one mod's
// settings) with its ordered option schema, applied values, temporary values for groups whose
// edits the user confirms, option states for the menus, dependency rules, change callbacks, and
// its JSON file.
//
// Threads: one owner thread (the menus' thread, or the mod system under its own lock) builds the
// schema, sets, applies, reverts, loads and saves, and drains `pending_updates`. Any thread may
// read values (get_option_value, get_temp_option_value, to_json, ...) at any time: the tables
// sit behind a mutex inside the store, held only while a value is copied or changed, and every
// read sees an option's old or new value, never a torn one. The mutex is never held while a
// change, load or save callback or a custom JSON reader or writer runs, so those may call back
// into the store; they run on the thread that made the change. The reference returned by
// get_config_schema, the public members at the end, and copying or moving a store are for the
// owner thread; get_option returns a copy and may be called from any thread.
#pragma once

#include "zephro/config/config_types.h"
#include "zephro/files.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace zephro::config {

using JsonReader = std::function<ConfigValue(const nlohmann::json&)>;
using JsonWriter = std::function<nlohmann::json(const ConfigValue&)>;
// Gets the parsed document before it is used; false refuses it.
using LoadCheck = std::function<bool(const nlohmann::json&)>;

// Where the values of the last load_config came from and what was wrong on the way.
struct LoadReport {
    enum class Source {
        NotLoaded, // no load yet, or the last one refused or could not name its file
        File,      // the file itself
        Backup,    // its ".bak" copy, as the file was missing or unusable
        Defaults,  // neither was usable; the store kept its values
    };
    Source source = Source::NotLoaded;
    bool refused = false;                     // the check refused the document
    std::string problem;                      // what was wrong with the files; empty when the file read cleanly
    std::vector<std::string> invalid_options; // members of the wrong JSON type or unknown choice keys: defaulted
    std::vector<std::string> clamped_options; // numbers outside their option's range: held to it
    std::vector<std::string> missing_options; // options without a member: defaulted
    std::vector<std::string> unknown_keys;    // members that name no option: ignored, dropped at the next save

    // One line fit for a log, or empty when there is nothing to tell.
    std::string describe() const;
};

class Config;

// Where a store's file lies and how its values sit in it, given by the store's owner (the mod
// system gives each mod's store the mod document). By default the file lies in the app folder
// and the values object is the whole document.
struct ConfigFileLayout {
    std::filesystem::path folder; // empty: the app folder
    // The whole document around the values object; empty: the values object itself.
    std::function<nlohmann::json(const Config& config, nlohmann::json values)> wrap;
    // The values object inside a read document, or null (with what is wrong in `problem`) when
    // the document holds none; empty: the document itself.
    std::function<const nlohmann::json*(const nlohmann::json& document, std::string& problem)> values_of;
};

class Config {
public:
    // A settings group; its file is the id followed by ".json" in the app folder.
    Config(std::string name, std::string id, bool requires_confirmation);
    // A mod configuration: name "Mod Config", no confirmation, id and file name empty until
    // set_id; never written by load_config. Its owner gives it its folder and document shape
    // (set_file_layout).
    Config();
    static Config make_mod_config() { return Config(); }

    Config(const Config& other);
    Config(Config&& other) noexcept;
    Config& operator=(const Config& other);
    Config& operator=(Config&& other) noexcept;
    ~Config();

    // --- Identity -------------------------------------------------------------------------
    std::string get_name() const;
    std::string get_id() const;
    bool requires_confirmation() const;
    bool is_mod_config() const;
    bool is_loaded() const;
    std::string get_file_name() const;
    std::string get_mod_version() const;

    // Sets the id and the file name (id + ".json"). An id that could name a file outside the
    // store's folder (empty, ".", "..", or holding "/", "\", ":" or a NUL byte) is kept as the
    // id but gives no file name: the store then neither loads nor saves, and this returns false.
    bool set_id(const std::string& id);
    void set_mod_version(const std::string& version);
    // Empty when `id` is fit to name a file in the store's folder, else why not.
    static std::string file_id_problem(const std::string& id);

    // --- Schema ---------------------------------------------------------------------------
    // Each adds one option and stores its default as the applied (and temporary) value. A
    // repeated id adds a second option that lookups by id then reach. Throws
    // std::bad_variant_access, leaving the store unchanged, when the type and record disagree.
    void add_option(const ConfigOption& option);
    void add_enum_option(const std::string& id, const std::string& name, const std::string& description,
                         const std::vector<EnumChoice>& choices, std::uint32_t default_value, bool hidden = false);
    void add_number_option(const std::string& id, const std::string& name, const std::string& description, double min, double max,
                           double step, std::int32_t precision, bool percent, double default_value, bool hidden = false);
    // 0 to 100, step 1, precision 0, shown as a percentage.
    void add_percent_number_option(const std::string& id, const std::string& name, const std::string& description,
                                   double default_value, bool hidden = false);
    void add_string_option(const std::string& id, const std::string& name, const std::string& description,
                           const std::string& default_value, bool hidden = false);
    void add_bool_option(const std::string& id, const std::string& name, const std::string& description, bool default_value,
                         bool hidden = false);

    const ConfigSchema& get_config_schema() const { return schema_; }
    // A copy of the option, taken under the store's lock (an option added on another thread may
    // move the list). Throw std::out_of_range: "Option index out of range: N" / "Option ID not
    // found: ID".
    ConfigOption get_option(std::size_t index) const;
    ConfigOption get_option(const std::string& id) const;
    bool has_option(const std::string& id) const;
    std::size_t option_count() const;
    // The option's default; the empty value for an unknown id.
    ConfigValue get_default_value(const std::string& id) const;

    // --- Values ---------------------------------------------------------------------------
    // The applied value (the default when never stored); the empty value for an unknown id.
    ConfigValue get_option_value(const std::string& id) const;
    // The temporary value; a store without confirmation keeps none and gives the default.
    ConfigValue get_temp_option_value(const std::string& id) const;
    // Sets the temporary value (store with confirmation) or the applied value, tells the
    // option's callback when the value changed and evaluates the rules that depend on it.
    // The caller passes the alternative of the option's kind. An unknown id does nothing.
    void set_option_value(const std::string& id, const ConfigValue& value);

    // --- Change callbacks and confirmation ------------------------------------------------
    void set_option_change_callback(const std::string& id, ChangeCallback callback);
    bool has_unapplied_changes() const;
    std::set<std::size_t> get_unapplied_options() const;
    // Makes one option's temporary value its applied value (callback with Permanent) and drops
    // it from the unapplied set. Does nothing on a store without confirmation (it keeps no
    // temporary values) or for an unknown id.
    void apply_option(const std::string& id);
    void apply_temp_option(const std::string& id) { apply_option(id); }
    // Discards every temporary value (callbacks with Temporary), queues a Value update for every
    // option and evaluates every rule. Does nothing on a store without confirmation.
    void revert_changes();

    // --- Option states for the menus (setters by id, queries by index) --------------------
    // Setters with an unknown id do nothing; queries with an index past the end give false/"".
    void set_option_disabled(const std::string& id, bool disabled);
    bool is_option_disabled(std::size_t index) const;
    bool is_option_hidden(std::size_t index) const;
    void set_option_description(const std::string& id, const std::string& description);
    void set_option_value_description(const std::string& id, const std::string& text);
    std::string get_option_value_description(std::size_t index) const;
    void set_enum_value_disabled(const std::string& id, std::uint32_t value, bool disabled);
    bool is_enum_value_disabled(std::size_t index, std::uint32_t value) const;

    // --- Dependency rules -----------------------------------------------------------------
    // `dependent` is disabled (hidden) while `source` holds one of `values`: the temporary value
    // on a store with confirmation, else the applied one. Takes effect at the source's next
    // change, revert or load. Unknown ids add nothing.
    void add_option_disable_dependency(const std::string& dependent, const std::string& source,
                                       const std::vector<ConfigValue>& values);
    void add_option_disable_dependency(const std::string& dependent, const std::string& source,
                                       const std::vector<std::uint32_t>& enum_values);
    void add_option_hidden_dependency(const std::string& dependent, const std::string& source,
                                      const std::vector<ConfigValue>& values);
    void add_option_hidden_dependency(const std::string& dependent, const std::string& source,
                                      const std::vector<std::uint32_t>& enum_values);

    // --- Internal steps, public for the owner's own use -----------------------------------
    void notify_option_changed(const std::string& id, const ConfigValue& new_value, const ConfigValue& old_value,
                               OptionChangeContext context);
    void notify_option_state(std::size_t index, OptionUpdateKind kind);
    void apply_temp_value(const ConfigOption& option);
    void update_option_dependencies(std::size_t source_index);

    // --- Files ----------------------------------------------------------------------------
    void set_option_json_reader(const std::string& id, JsonReader reader);
    void set_option_json_writer(const std::string& id, JsonWriter writer);

    // Reads the file (or its ".bak" copy) and takes every option's value from it; see the
    // source for the fallbacks. False when the check refused the document or the id names no
    // file; the store is then unchanged. get_load_report tells what happened.
    bool load_config(const LoadCheck& check = {});
    LoadReport get_load_report() const;
    // Applies pending edits (store with confirmation) and writes the file.
    bool save_config();
    // The whole document: the values object, wrapped as the file layout says. A value that does
    // not hold the alternative of its option's kind (two options sharing an id) is written as
    // that option's default.
    nlohmann::json to_json() const;
    nlohmann::json values_to_json() const;
    // Writes a prepared document to the store's file, then runs save_callback whatever the
    // result. Reads nothing of the store but its folder, file name and backup policy.
    bool save_json(const nlohmann::json& document) const;
    // What the next write does with the ".bak" copy: Keep from a load whose values came from the
    // backup (the file itself was missing or broken) until a write succeeds, so the broken file
    // never replaces the good backup; Replace otherwise.
    zephro::BackupPolicy get_save_backup_policy() const;
    // Tells the store that a write of its file succeeded (a writer other than save_json).
    void note_file_written() const;
    ConfigValue value_from_json(const nlohmann::json& value, const ConfigOption& option) const;
    // Sets where the file lies and how the document is shaped (owner thread, before any load).
    void set_file_layout(ConfigFileLayout layout);
    // The layout's folder, else the app folder.
    std::filesystem::path get_config_folder() const;
    // The folder joined with the file name; empty when the id names no file (see set_id).
    std::filesystem::path get_file_path() const;

    // --- Owner's hooks and the menus' update list (owner thread only) ---------------------
    std::function<void()> load_callback; // end of a load that read a file
    std::function<void()> save_callback; // after every write attempt
    // At most one entry per option, in the order each option was first queued. The menus
    // handle every entry and kind in order, then empty the list.
    std::vector<OptionUpdate> pending_updates;

private:
    // Everything below is read and written under lock_; see the top of the file.
    std::string name_;
    std::string id_;
    bool requires_confirmation_ = false;
    std::set<std::size_t> unapplied_options_;
    bool loaded_ = false;
    bool is_mod_config_ = false;
    std::string file_name_;
    std::string mod_version_;
    ConfigSchema schema_;
    std::unordered_map<std::string, ConfigValue> values_;
    std::unordered_map<std::string, ConfigValue> temp_values_;
    std::unordered_map<std::size_t, ChangeCallback> change_callbacks_;
    std::set<std::size_t> disabled_options_;
    std::set<std::size_t> hidden_options_;
    std::unordered_map<std::size_t, std::string> value_descriptions_;
    std::unordered_map<std::size_t, std::set<std::uint32_t>> disabled_enum_values_;
    std::unordered_map<std::string, JsonReader> json_readers_;
    std::unordered_map<std::string, JsonWriter> json_writers_;
    ConfigFileLayout layout_;
    LoadReport load_report_;
    mutable zephro::BackupPolicy save_backup_ = zephro::BackupPolicy::Replace;
    mutable std::mutex lock_;

    void copy_from(const Config& other);
    void move_from(Config&& other);
    void add_dependency(bool hide, const std::string& dependent, const std::string& source, std::vector<ConfigValue> values);
    // Lock held by the caller.
    ConfigValue stored_or_default(const std::unordered_map<std::string, ConfigValue>& map, const std::string& id) const;
    bool is_hidden_locked(std::size_t index) const;
    bool is_disabled_locked(std::size_t index) const;
    std::filesystem::path file_path_locked() const;
    void finish_load(const LoadReport& report);
    // Runs `change` on the option's index under the write lock and queues `kind` when it
    // returns true; an unknown id does nothing.
    void change_option_state(const std::string& id, OptionUpdateKind kind, const std::function<bool(std::size_t)>& change);
};

} // namespace zephro::config
