// "mod.json": every rule's status and detail, the record and the configuration it fills.
#include "mod_test_support.h"

#include "zephro/mods/mod_manifest.h"

namespace {

using namespace zephro::mods;
using modtest::json;
using modtest::manifest;
using zephro::config::Config;
using zephro::config::ConfigSchema;

// Copies the characters as they are, with no terminator, so the "empty file" row hands the parser
// an empty vector and not a single zero byte.
std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Status 0 with no detail when the manifest parses.
ModOpenError parse(const std::string& text, Config* config, ModManifestData* out = nullptr) {
    // Receives the record when the caller passes no `out`. It is declared outside the conditional
    // expression because `parse_json` is a member and needs an object to fill even when only the
    // error matters.
    ModManifestData data;
    // `error_or({})` turns success into a default `ModOpenError`, so callers compare status and
    // detail the same way for good and bad manifests. `config` may be null: the manifest is then
    // parsed without a store to fill.
    return (out != nullptr ? *out : data).parse_json(bytes(text), config).error_or({});
}

// `extra` is applied as a JSON merge patch: a key it shares with the base replaces the base value,
// so `{{"id", 5}}` turns the text id into a number, and a null would remove the key. Since id,
// name and type are put in here, the rows that lack one of them write their option object by hand.
json option(const std::string& id, const std::string& type, json extra = json::object()) {
    json o = {{"id", id}, {"name", "Option " + id}, {"type", type}};
    o.merge_patch(extra);
    return o;
}

// Wraps an option array as `config_schema.options` of a manifest whose mod id is "m", so a row
// built with it differs from its neighbours only in its options.
std::string with_options(json options) { return manifest("m", {{"config_schema", {{"options", std::move(options)}}}}); }

// Each row is a whole manifest text. The detail is the offending key for a missing or wrongly
// typed value, and the offending text for a bad version, dependency string, library name or
// repeated option id. Statuses 6 and 7 carry no detail. Order counts too: with both `game_id` and
// `id` missing, the expected detail is "game_id", so that key has to be reported first.
TEST(ModManifest, EveryRuleGivesItsStatusAndDetail) {
    // Source option for the rule row that matches only "Z". Neither A nor B fits, so the rule is
    // left without a usable value and is refused with 18.
    const json enum_ab = option("e", "Enum", {{"options", {"A", "B"}}});
    struct Case {
        const char* label;
        std::string text;
        ModOpenStatus status;
        std::string detail;
    } cases[] = {
        {"empty file", "", 6, ""},
        {"comment", "// nothing\n" + manifest("m"), 6, ""},
        {"text after the object", manifest("m") + " {}", 6, ""},
        {"array at the top", "[1, 2]", 7, ""},
        {"game_id array", manifest("m", {{"game_id", {"vareth"}}}), 8, "game_id"},
        {"game_id and id missing", manifest("m", {{"game_id", nullptr}, {"id", nullptr}}), 15, "game_id"},
        {"id missing", manifest("m", {{"id", nullptr}}), 15, "id"},
        {"display_name number", manifest("m", {{"display_name", 3}}), 8, "display_name"},
        {"description number", manifest("m", {{"description", 3}}), 8, "description"},
        {"short_description bool", manifest("m", {{"short_description", true}}), 8, "short_description"},
        {"version two numbers", manifest("m", {{"version", "1.0"}}), 12, "1.0"},
        {"version above 16 bits", manifest("m", {{"version", "1.70000.0"}}), 12, "1.70000.0"},
        {"version missing", manifest("m", {{"version", nullptr}}), 15, "version"},
        {"authors missing", manifest("m", {{"authors", nullptr}}), 15, "authors"},
        {"authors holding a number", manifest("m", {{"authors", {"a", 1}}}), 8, "authors"},
        {"minimum version missing", manifest("m", {{"minimum_zephro_version", nullptr}}), 15, "minimum_zephro_version"},
        {"minimum version text", manifest("m", {{"minimum_zephro_version", "soon"}}), 13, "soon"},
        {"enabled_by_default string", manifest("m", {{"enabled_by_default", "yes"}}), 8, "enabled_by_default"},
        {"custom_gamemode number", manifest("m", {{"custom_gamemode", 1}}), 8, "custom_gamemode"},
        {"dependencies not array", manifest("m", {{"dependencies", "a"}}), 8, "dependencies"},
        {"dependency starting with digit", manifest("m", {{"dependencies", {"ok", "1abc"}}}), 14, "1abc"},
        {"dependency with dash", manifest("m", {{"dependencies", {"a-b:1.0.0"}}}), 14, "a-b:1.0.0"},
        {"dependency without id", manifest("m", {{"dependencies", {":1.0.0"}}}), 14, ":1.0.0"},
        {"dependency with bad version", manifest("m", {{"dependencies", {"a:1"}}}), 14, "a:1"},
        {"empty dependency", manifest("m", {{"optional_dependencies", {""}}}), 14, ""},
        {"optional dependencies not strings", manifest("m", {{"optional_dependencies", {1}}}), 8, "optional_dependencies"},
        {"native libraries array", manifest("m", {{"native_libraries", {"a"}}}), 8, "native_libraries"},
        {"native library exports not strings", manifest("m", {{"native_libraries", {{"lib", {1}}}}}), 8, "native_libraries"},
        {"native library name with a path", manifest("m", {{"native_libraries", {{"../lib", json::array()}}}}), 66, "../lib"},
        {"native library name absolute", manifest("m", {{"native_libraries", {{"/usr/lib/x", json::array()}}}}), 66,
         "/usr/lib/x"},
        {"config_schema array", manifest("m", {{"config_schema", json::array()}}), 8, "config_schema"},
        {"config_schema without options", manifest("m", {{"config_schema", json::object()}}), 9, "options"},
        {"options not an array", manifest("m", {{"config_schema", {{"options", 1}}}}), 8, "options"},
        {"option without id", with_options({{{"name", "n"}, {"type", "Bool"}}}), 9, "id"},
        {"option id number", with_options({option("x", "Bool", {{"id", 5}})}), 10, "id"},
        {"option without name", with_options({{{"id", "x"}, {"type", "Bool"}}}), 9, "name"},
        {"option without type", with_options({{{"id", "x"}, {"name", "n"}}}), 9, "type"},
        {"type in lower case", with_options({option("x", "bool")}), 10, "type"},
        {"description number", with_options({option("x", "Bool", {{"description", 1}})}), 10, "description"},
        {"enum choices differing by case", with_options({option("e", "Enum", {{"options", {"Low", "LOW"}}})}), 20, "options"},
        {"enum default naming nothing", with_options({option("e", "Enum", {{"options", {"A"}}, {"default", "C"}})}), 11,
         "default"},
        {"enum options not strings", with_options({option("e", "Enum", {{"options", {1}}})}), 10, "options"},
        {"number min as text", with_options({option("n", "Number", {{"min", "0"}})}), 10, "min"},
        {"number precision as text", with_options({option("n", "Number", {{"precision", "2"}})}), 10, "precision"},
        {"number percent as number", with_options({option("n", "Number", {{"percent", 1}})}), 10, "percent"},
        {"string default number", with_options({option("s", "String", {{"default", 1}})}), 10, "default"},
        {"bool default string", with_options({option("b", "Bool", {{"default", "true"}})}), 10, "default"},
        {"rule naming only unknown choices",
         with_options({enum_ab, option("x", "Bool", {{"disabled_from", {{"id", "e"}, {"matches", {"Z"}}}}})}), 18,
         "disabled_from"},
        {"rule on a number source",
         with_options({option("n", "Number"), option("x", "Bool", {{"disabled_from", {{"id", "n"}, {"matches", {1}}}}})}), 18,
         "disabled_from"},
        {"rule naming no option", with_options({option("x", "Bool", {{"disabled_from", {{"id", "nope"}, {"matches", true}}}})}),
         18, "disabled_from"},
        {"hidden rule without matches",
         with_options({option("b", "Bool"), option("x", "Bool", {{"hidden_from", {{"id", "b"}}}})}), 19, "hidden_from"},
        {"option id used twice, other kinds", with_options({option("o", "Bool"), option("o", "Number", {{"default", 3}})}),
         open_status::DuplicateOptionId, "o"},
        {"option id used twice, same kind", with_options({option("a", "Bool"), option("b", "Bool"), option("a", "Bool")}),
         open_status::DuplicateOptionId, "a"},
        {"bool rule with an array",
         with_options({option("b", "Bool"), option("x", "Bool", {{"hidden_from", {{"id", "b"}, {"matches", {true}}}}})}), 19,
         "hidden_from"},
    };
    for (const Case& c : cases) {
        // A new store for each row keeps options added by one row from being met by the next, as
        // many rows reuse ids such as "x" and "e". It must not be null, because the rows expecting
        // 18 for a bad rule source depend on checks that are skipped without a store.
        Config config = Config::make_mod_config();
        const ModOpenError failure = parse(c.text, &config);
        // EXPECT and not ASSERT, so one wrong row does not hide the rows after it; the label tells
        // which row failed.
        EXPECT_EQ(failure.status, c.status) << c.label;
        EXPECT_EQ(failure.detail, c.detail) << c.label;
    }
}

// Parses with a null store, so only the record is under test. The text also holds an unknown key,
// which must be ignored, and the dependency id "any" twice, which must be accepted.
TEST(ModManifest, AGoodManifestFillsEveryField) {
    const std::string text = manifest("full", {{"description", "Long text"},
                                               {"short_description", "Short"},
                                               {"version", "2.3.4-beta.1"},
                                               {"authors", json::array()},
                                               {"enabled_by_default", false},
                                               {"custom_gamemode", true},
                                               {"dependencies", {"any", "versioned:1.2.3", "*", "any:2.0.0"}},
                                               {"optional_dependencies", {"extra:0.5.0"}},
                                               {"native_libraries", {{"zlib_b", {"f1", "f2"}}, {"alib", json::array()}}},
                                               {"unknown_key", 1}});
    ModManifestData m;
    const ModOpenError failure = m.parse_json(bytes(text), nullptr).error_or({});
    // Stops here on failure, since a half-filled record would make each check below fail as well;
    // the detail names the cause.
    ASSERT_EQ(failure.status, 0) << failure.detail;
    // The JSON value is a single string, yet the record keeps a list, so one id becomes a list of
    // one. An array in the JSON is refused with status 8 in the table above.
    EXPECT_EQ(m.mod_game_ids, std::vector<std::string>{"vareth"});
    EXPECT_EQ(m.mod_id, "full");
    EXPECT_EQ(m.display_name, "Mod full");
    EXPECT_EQ(m.description, "Long text");
    EXPECT_EQ(m.short_description, "Short");
    // An empty author list is valid; only a missing `authors` key gives status 15.
    EXPECT_TRUE(m.authors.empty());
    // The suffix keeps its leading dash: "2.3.4-beta.1" splits into 2, 3, 4 and "-beta.1".
    EXPECT_EQ(m.version, (zephro::Version{2, 3, 4, "-beta.1"}));
    EXPECT_EQ(m.minimum_zephro_version, (zephro::Version{0, 1, 0, ""}));
    EXPECT_FALSE(m.enabled_by_default);
    EXPECT_TRUE(m.custom_gamemode);
    // Required and optional dependencies share one vector, required ones first: four from
    // `dependencies`, then one from `optional_dependencies`. The repeated "any" still takes a
    // place of its own.
    ASSERT_EQ(m.dependencies.size(), 5u);
    EXPECT_EQ(m.dependencies[0].id, "any");
    // A dependency without a version gets 0.0.0.
    EXPECT_EQ(m.dependencies[0].version, (zephro::Version{0, 0, 0, ""}));
    EXPECT_EQ(m.dependencies[1].version, (zephro::Version{1, 2, 3, ""}));
    EXPECT_EQ(m.dependencies[2].id, "*");
    // Index 3 is the second "any", with version 2.0.0: it stays in the vector although the lookup
    // by id leads to index 0.
    EXPECT_FALSE(m.dependencies[3].optional);
    EXPECT_TRUE(m.dependencies[4].optional);
    EXPECT_EQ(m.dependencies_by_id.at("any"), 0u); // a repeated id keeps its first entry
    // The map holds positions in the combined vector, so the first optional entry is 4 and not 0.
    EXPECT_EQ(m.dependencies_by_id.at("extra"), 4u);
    ASSERT_EQ(m.native_libraries.size(), 2u);
    EXPECT_EQ(m.native_libraries[0].name, "alib"); // ascending byte order
    EXPECT_EQ(m.native_libraries[1].name, "zlib_b");
    EXPECT_EQ(m.native_libraries[1].exports, (std::vector<std::string>{"f1", "f2"}));

    ModManifestData defaults;
    // No overrides are given here, so these are the values a manifest has when a test asks for
    // nothing special: enabled, and not a custom game mode.
    ASSERT_EQ(defaults.parse_json(bytes(manifest("d")), nullptr).error_or({}).status, 0);
    EXPECT_TRUE(defaults.enabled_by_default);
    EXPECT_FALSE(defaults.custom_gamemode);
}

// Follows a schema into the store: first the options of each kind and their defaults, then the
// `disabled_from` and `hidden_from` rules, which the schema keeps as indexes and values instead of
// names.
TEST(ModManifest, SchemaBecomesOptionsDefaultsAndRules) {
    const std::string text = with_options({
        option("quality", "Enum",
               {{"options", {"Low", "Medium", "High"}},
                {"default", "mEdIuM"},
                {"hidden_from", {{"id", "fast"}, {"matches", true}}}}),
        option("scale", "Number",
               {{"min", 0.5}, {"max", 4}, {"step", 0.25}, {"precision", 2.9}, {"percent", true}, {"default", 1.5}}),
        option("bare", "Number"),
        option("huge", "Number", {{"precision", 1e30}}),
        option("name", "String", {{"default", "Vareth"}, {"description", "A name"}}),
        option("flag", "Bool"),
        // A rule naming an option declared later; the taking of values stops at the first unknown.
        option("detail", "Bool", {{"disabled_from", {{"id", "fast_mode"}, {"matches", {"On", "Nope", "Off"}}}}}),
        option("fast_mode", "Enum", {{"options", {"Off", "On"}}}),
        option("fast", "Bool", {{"default", true}}),
    });
    Config config = Config::make_mod_config();
    const ModOpenError failure = parse(text, &config);
    ASSERT_EQ(failure.status, 0) << failure.detail;
    const ConfigSchema& schema = config.get_config_schema();
    ASSERT_EQ(schema.options.size(), 9u);

    // `std::get` throws when the variant holds another kind, so this line also checks that "Enum"
    // produced enum options. The same goes for the number options below.
    const auto quality = std::get<zephro::config::EnumOptions>(config.get_option("quality").variant);
    ASSERT_EQ(quality.options.size(), 3u);
    // A choice's value is its position in the JSON list: Low 0, Medium 1, High 2. Key and name
    // both take the text as written.
    EXPECT_EQ(quality.options[2].value, 2u);
    EXPECT_EQ(quality.options[2].key, "High");
    EXPECT_EQ(quality.options[2].name, "High");
    // Defaults match choices without regard to case: "mEdIuM" finds "Medium" at position 1.
    EXPECT_EQ(quality.default_value, 1u);
    // Nothing has been set yet, so the store answers with the default. An enum value is stored as
    // its 32-bit position, not as text.
    EXPECT_EQ(config.get_option_value("quality"), ConfigValue(std::uint32_t{1}));

    const auto scale = std::get<zephro::config::NumberOptions>(config.get_option("scale").variant);
    EXPECT_EQ(scale.min, 0.5);
    EXPECT_EQ(scale.max, 4);
    EXPECT_EQ(scale.step, 0.25);
    // The fraction is cut off, not rounded: 2.9 becomes 2.
    EXPECT_EQ(scale.precision, 2);
    EXPECT_TRUE(scale.percent);
    EXPECT_EQ(config.get_option_value("scale"), ConfigValue(1.5));

    // A number option with no keys of its own is accepted, and its limits, step, precision and
    // default are all zero.
    const auto bare = std::get<zephro::config::NumberOptions>(config.get_option("bare").variant);
    EXPECT_EQ(bare.min, 0);
    EXPECT_EQ(bare.max, 0);
    EXPECT_EQ(bare.step, 0);
    EXPECT_EQ(bare.precision, 0);
    EXPECT_FALSE(bare.percent);
    // A precision no i32 holds counts as absent.
    EXPECT_EQ(std::get<zephro::config::NumberOptions>(config.get_option("huge").variant).precision, 0);
    EXPECT_EQ(bare.default_value, 0);

    EXPECT_EQ(config.get_option("name").description, "A name");
    EXPECT_EQ(config.get_option_value("name"), ConfigValue(std::string("Vareth")));
    // A bool without a default starts as false.
    EXPECT_EQ(config.get_option_value("flag"), ConfigValue(false));
    // The rule on "quality" matches already, since "fast" defaults to true, yet the option's own
    // `hidden` field stays false. The rule lives only in the schema maps checked below.
    EXPECT_FALSE(config.get_option("quality").hidden);
    // An unknown id yields an empty value instead of an error.
    EXPECT_EQ(config.get_option_value("missing"), ConfigValue());

    // "detail" is disabled while "fast_mode" is On; "quality" is hidden while "fast" is true.
    const std::size_t detail_index = schema.options_by_id.at("detail");
    // Indexes are looked up by id, so the checks below do not depend on the order in which the
    // options were declared.
    const std::size_t fast_mode_index = schema.options_by_id.at("fast_mode");
    const std::size_t quality_index = schema.options_by_id.at("quality");
    const std::size_t fast_index = schema.options_by_id.at("fast");
    ASSERT_EQ(schema.disable_dependents.size(), 1u);
    // Dependents are keyed by the source option, so a change to "fast_mode" leads straight to the
    // options it affects.
    EXPECT_EQ(schema.disable_dependents.at(fast_mode_index), std::set<std::size_t>{detail_index});
    // Values are keyed the other way, by the dependent option. Of "On", "Nope", "Off", the first
    // becomes position 1, "Nope" ends the taking, and "Off", which would be 0, is never added.
    EXPECT_EQ(schema.disable_values.at(detail_index), std::vector<ConfigValue>{ConfigValue(std::uint32_t{1})});
    ASSERT_EQ(schema.hidden_dependents.size(), 1u);
    EXPECT_EQ(schema.hidden_dependents.at(fast_index), std::set<std::size_t>{quality_index});
    // A bool source takes a bare `true`, not an array, and it is stored as a list of one.
    EXPECT_EQ(schema.hidden_values.at(quality_index), std::vector<ConfigValue>{ConfigValue(true)});
}

// The same text is parsed twice: its rule points at a number option, which passes with a null
// store and gives 18 with a real one. A zero status without a store therefore does not prove that
// the rules are valid.
TEST(ModManifest, WithoutAStoreRulesAreNotChecked) {
    const std::string text =
        with_options({option("n", "Number"), option("x", "Bool", {{"disabled_from", {{"id", "n"}, {"matches", {1}}}}})});
    EXPECT_EQ(parse(text, nullptr).status, 0);
    Config config = Config::make_mod_config();
    EXPECT_EQ(parse(text, &config).status, 18);
}

// A repeated option id is refused even without a store, so the installer sees it too: the two
// options would share one value, and the stored form of one would be read as the other's kind.
TEST(ModManifest, AnOptionIdUsedTwiceIsRefused) {
    const std::string text = with_options({option("o", "Bool"), option("o", "Number", {{"default", 3}})});
    const ModOpenError failure = parse(text, nullptr);
    EXPECT_EQ(failure.status, open_status::DuplicateOptionId);
    EXPECT_EQ(failure.detail, "o");
    EXPECT_EQ(describe_open_status(open_status::DuplicateOptionId), "Duplicate option id in config schema in mod.json");
}

// Calls the dependency parser directly. An id may start with an underscore, and "*" and "." are
// accepted too, but a leading digit or a space is refused. Leaving out the version is fine, while
// a colon with nothing after it ("a:") or a second colon ("a:1.0.0:2") is not.
TEST(ModManifest, DependencyStrings) {
    struct Case {
        const char* text;
        bool ok;
        const char* id;
        zephro::Version version;
    } cases[] = {
        {"core", true, "core", {0, 0, 0, ""}},
        {"_core9:1.2.3", true, "_core9", {1, 2, 3, ""}},
        {"*", true, "*", {0, 0, 0, ""}},
        {".:0.0.1", true, ".", {0, 0, 1, ""}},
        {"a:1.0.0:2", false, "", {}},
        {"9a", false, "", {}},
        {"a b", false, "", {}},
        {"", false, "", {}},
        {"a:", false, "", {}},
    };
    for (const Case& c : cases) {
        ModDependency dependency;
        EXPECT_EQ(parse_dependency(c.text, dependency), c.ok) << c.text;
        // For refused strings only the return value is checked; what is left in `dependency` is
        // not part of the test.
        if (c.ok) {
            EXPECT_EQ(dependency.id, c.id);
            EXPECT_EQ(dependency.version, c.version);
        }
    }
}

TEST(ModManifest, StatusTexts) {
    EXPECT_EQ(describe_open_status(0), "Good");
    EXPECT_EQ(describe_open_status(4), "Mod is an invalid zip file");
    EXPECT_EQ(describe_open_status(20), "Duplicate enum strings found in mod.json (enum strings are case insensitive)");
    // Codes without a text of their own, negative ones included, fall back to a message that holds
    // the number. 21 lies just past the last code of this run, although higher codes such as 66
    // are in use.
    EXPECT_EQ(describe_open_status(21), "Unknown mod opening error: 21");
    EXPECT_EQ(describe_open_status(-3), "Unknown mod opening error: -3");
    EXPECT_EQ(describe_open_status(open_status::InvalidModId), "Mod id cannot be used as a file name");
}

} // namespace
