// The configuration store's files: layout checked byte for byte against python3's json module,
// reading back, fallbacks for broken files, reports, and mod configurations.
#include "config_test_util.h"
#include "zephro/config/config.h"
#include "zephro/files.h"
#include "zephro/game.h"
#include "zephro/mods/mod_registry.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace zephro::config;
using namespace std::string_literals;
using config_test::python_dump;
using config_test::python_redump;
using config_test::read_file;
using config_test::record_calls;
using config_test::write_file;
using json = nlohmann::json;

// What python writes for the values each test expects in a file (Python literals).
const char* const kEveryKindFile = R"({
        "msaa_option": "MSAA2X", "whole": 2, "tenths": 2.9, "volume": 25, "name": "Kaël \"the\" \\ wanderer\n",
        "fullscreen": True, "a_first": False, "z_last": 0.125})";
// The bgm_volume literals are whole numbers because percent options are written as integers: a
// value of 75.0 goes to the file as 75.
const char* const kSound75 = R"({"bgm_volume": 75})";
const char* const kSound50 = R"({"bgm_volume": 50})";
const char* const kSound40 = R"({"bgm_volume": 40})";
const char* const kVsyncOnly = R"({"vsync": True})";
const char* const kGeneralDefaults = R"({"fullscreen": True, "volume": 80})";
// Both members are the keys of the default choices: value 2 of res_option is written as Auto and
// value 1 of ds_option as Off.
const char* const kGraphicsDefaults = R"({"res_option": "Auto", "ds_option": "Off"})";
const char* const kEditedApplied = R"({"edited": True, "kept": False})";
// ds_option is a number here because a custom writer replaces its key, while msaa_option has no
// writer and keeps the usual key form.
const char* const kCustomWriter = R"({"ds_option": 4, "msaa_option": "None"})";
// Each of the two bytes that are not UTF-8 gives one U+FFFD, after the untouched ab.
const char* const kReplacedBytes = R"({"name": "ab\ufffd\ufffd"})";
// A mod's file holds the identity at the top level and the option values under storage. Here
// difficulty was changed from Easy to Hard, while speed and hud are at their defaults.
const char* const kCoolModFile = R"({
        "mod_id": "cool.mod", "mod_version": "2.0.1", "zephro_version": "1.2.3-test",
        "storage": {"difficulty": "Hard", "speed": 1.5, "hud": True}})";
const char* const kOtherModFile = R"({
        "mod_id": "other_mod", "mod_version": "2.0.1", "zephro_version": "1.2.3-test",
        "storage": {"difficulty": "Easy", "speed": 3.5, "hud": True}})";

// One number and the form it takes in the file. Precision 0 stores a whole number, cut toward zero
// and held to the 32-bit range; the rows with a higher precision keep the double as it is.
struct NumberRow {
    const char* label;
    std::int32_t precision;
    double value;
    std::string expected; // python literal of the stored member
};
// With precision 0, 2.9 becomes 2, 1e12 stops at 2147483647 and not-a-number becomes 0. The last
// rows show that a precision above 0 does not round: 1e-7 with precision 2 is still written as
// 1e-07. A whole value such as 3.0 keeps its decimal point there, so it stays a float in the file.
const NumberRow kNumberRows[] = {
    {"whole, truncated", 0, 2.9, "2"},
    {"whole, negative truncated toward zero", 0, -2.9, "-2"},
    {"whole, above the i32 range", 0, 1e12, "2147483647"},
    {"whole, below the i32 range", 0, -1e12, "-2147483648"},
    {"whole, not a number", 0, std::numeric_limits<double>::quiet_NaN(), "0"},
    {"tenths", 1, 2.9, "2.9"},
    {"tenths, whole value", 1, 3.0, "3.0"},
    {"tiny", 2, 1e-7, "1e-07"},
    {"huge", 2, 1e300, "1e+300"},
};

// Suite setup and the number test both build their literal here, so the text handed to python in
// advance is the same text the test asks for later. The first row gives {"n": 2}.
std::string number_file(const NumberRow& row) { return "{\"n\": " + row.expected + "}"; }

class ConfigFile : public config_test::AppFolder {
protected:
    // One python run for every expected file of the suite.
    static void SetUpTestSuite() {
        // A new expected-file constant belongs in this list as well, so that the single run covers
        // it.
        std::vector<std::string> literals{kEveryKindFile, kSound75,         kSound50,          kSound40,
                                          kVsyncOnly,     kGeneralDefaults, kGraphicsDefaults, kEditedApplied,
                                          kCustomWriter,  kReplacedBytes,   kCoolModFile,      kOtherModFile};
        for (const NumberRow& row : kNumberRows) {
            literals.push_back(number_file(row));
        }
        config_test::python_dumps(literals);
    }

    // The base fixture is set up first. The project version is fixed because it ends up in mod
    // files as zephro_version; with another version the expected mod files would no longer match
    // byte for byte.
    void SetUp() override {
        AppFolder::SetUp();
        zephro::Version version;
        ASSERT_TRUE(zephro::Version::from_string("1.2.3-test", version));
        zephro::set_project_version(version);
    }

    // One option of every kind, as a settings group would have them.
    static void add_every_kind(Config& config) {
        config.add_enum_option("msaa_option", "MSAA", "", {{0, "None"}, {1, "MSAA2X", "2X"}, {2, "MSAA4X", "4X"}}, 1);
        // The default 2.9 is deliberately not whole: with precision 0 it has to appear as 2 in the
        // file, while the next option, with precision 1, keeps the same 2.9.
        config.add_number_option("whole", "Whole", "", -1e12, 1e12, 1, 0, false, 2.9);
        config.add_number_option("tenths", "Tenths", "", 0, 10, 0.1, 1, false, 2.9);
        config.add_percent_number_option("volume", "Volume", "", 25.0);
        config.add_string_option("name", "Name", "", "Kaël \"the\" \\ wanderer\n");
        config.add_bool_option("fullscreen", "Fullscreen", "", true);
        // An option of kind None has no stored form. It is in the schema to show that saving
        // writes no member for it and that loading does not report it as missing.
        config.add_option(ConfigOption{"nothing", "Nothing", "", false, ConfigOptionType::None, EnumOptions{}});
    }
};

TEST_F(ConfigFile, APlainFileIsWhatPythonWritesForTheSameValues) {
    Config config("General", "general", false);
    add_every_kind(config);
    config.add_bool_option("a_first", "First", "", false);
    config.add_number_option("z_last", "Last", "", 0, 1, 0.001, 3, false, 0.125);
    ASSERT_TRUE(config.save_config());
    const std::string written = read_file(path("general.json"));
    // The bytes are compared in two ways: once against the dump of the expected literal, and once
    // against a dump made from the written file itself.
    EXPECT_EQ(written, python_dump(kEveryKindFile));
    EXPECT_EQ(written, python_redump(path("general.json")));
    EXPECT_FALSE(std::filesystem::exists(path("general.json.temp")));
    EXPECT_FALSE(std::filesystem::exists(path("general.json.bak"))) << "no earlier file to keep";
}

TEST_F(ConfigFile, SavingAgainKeepsThePreviousFileAsBackup) {
    Config config("Sound", "sound", false);
    config.add_percent_number_option("bgm_volume", "Music", "", 50.0);
    ASSERT_TRUE(config.save_config());
    // The store was built without confirmation, so the new value takes effect at once. The first
    // save wrote 50; the second writes 75 and moves the file with 50 to sound.json.bak.
    config.set_option_value("bgm_volume", 75.0);
    ASSERT_TRUE(config.save_config());
    EXPECT_EQ(read_file(path("sound.json")), python_dump(kSound75));
    EXPECT_EQ(read_file(path("sound.json.bak")), python_dump(kSound50));
}

TEST_F(ConfigFile, NumbersAreStoredAsTheirPrecisionSays) {
    for (const NumberRow& row : kNumberRows) {
        SCOPED_TRACE(row.label);
        Config config("General", "general", false);
        // The option's range is as wide as the largest row, so a result such as 2147483647 comes
        // from the stored form and not from the option's own limits.
        config.add_number_option("n", "N", "", -1e300, 1e300, 1, row.precision, false, 0.0);
        config.set_option_value("n", row.value);
        ASSERT_TRUE(config.save_config());
        EXPECT_EQ(read_file(path("general.json")), python_dump(number_file(row)));
    }
}

TEST_F(ConfigFile, AFileWrittenByTheStoreReadsBackToTheSameValues) {
    // With confirmation on, the values set below are edits held in a temporary table.
    // save_config() applies them before writing, which is why the comparisons further down can use
    // the writer's applied values.
    Config writer("Graphics", "graphics", true);
    add_every_kind(writer);
    writer.set_option_value("msaa_option", std::uint32_t{2});
    writer.set_option_value("tenths", 7.5);
    // Stored as the integer -12 because of precision 0; reading has to turn it back into the
    // double -12.0 for the two values to compare equal.
    writer.set_option_value("whole", -12.0);
    writer.set_option_value("name", "日本語 and ASCII"s);
    writer.set_option_value("fullscreen", false);
    ASSERT_TRUE(writer.save_config());

    Config reader("Graphics", "graphics", true);
    // The reader starts from the defaults, which differ from the written values for the five
    // edited options, so equality for those can only come from the file.
    add_every_kind(reader);
    ASSERT_TRUE(reader.load_config());
    for (const ConfigOption& option : writer.get_config_schema().options) {
        SCOPED_TRACE(option.id);
        EXPECT_EQ(reader.get_option_value(option.id), writer.get_option_value(option.id));
        // Loading has to fill the temporary table too, or the freshly loaded store would seem to
        // have unapplied edits.
        EXPECT_EQ(reader.get_temp_option_value(option.id), writer.get_option_value(option.id));
    }
    EXPECT_TRUE(reader.is_loaded());
    const LoadReport report = reader.get_load_report();
    EXPECT_EQ(report.source, LoadReport::Source::File);
    EXPECT_EQ(report.describe(), "");
    EXPECT_EQ(reader.get_load_report().missing_options, std::vector<std::string>{}) << "none-kind has no member";
}

TEST_F(ConfigFile, LoadingTellsEveryOptionWithLoadEvenWhenNothingChanged) {
    write_file(path("general.json"), R"({"b": true})");
    Config config("General", "general", false);
    config.add_bool_option("a", "A", "", false);
    config.add_bool_option("b", "B", "", false);
    auto a_log = record_calls(config, "a");
    auto b_log = record_calls(config, "b");
    int loads = 0;
    config.load_callback = [&loads] { loads++; };
    ASSERT_TRUE(config.load_config());
    using config_test::Call;
    // A call holds the new value, the previous value and the context. On load both values are the
    // loaded one: b goes from false to true, yet its call says true and true. Option a is not in
    // the file, keeps its default and is still told.
    EXPECT_EQ(*a_log, (std::vector<Call>{{false, false, OptionChangeContext::Load}}));
    EXPECT_EQ(*b_log, (std::vector<Call>{{true, true, OptionChangeContext::Load}}));
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(config.get_load_report().missing_options, std::vector<std::string>{"a"});
    EXPECT_FALSE(std::filesystem::exists(path("general.json.bak"))) << "a file that was read is not written";
}

// Each row stores one JSON value for opt and loads it into a fresh store. A usable value is
// converted, and held to the range if it is a number; any other is replaced by the option's
// default and the option is listed as invalid. The load itself succeeds in both cases.
TEST_F(ConfigFile, StoredFormsAreDecodedOrDefaultedKindByKind) {
    struct Row {
        const char* label;
        std::string member; // JSON text of the stored member of "opt"
        std::function<void(Config&)> add;
        ConfigValue expected;
        bool usable;
    };
    auto add_enum = [](Config& c) {
        c.add_enum_option("opt", "MSAA", "", {{0, "None"}, {1, "MSAA2X", "2X"}, {2, "MSAA4X", "4X"}}, 2);
    };
    auto add_number = [](Config& c) { c.add_number_option("opt", "N", "", 0, 10, 1, 0, false, 5.0); };
    auto add_string = [](Config& c) { c.add_string_option("opt", "S", "", "dflt"); };
    auto add_bool = [](Config& c) { c.add_bool_option("opt", "B", "", true); };
    // The defaults are picked so that a wrong conversion would show. An enum stored as the number
    // 1 must give the default 2, not choice 1; a bool stored as 0 must give true, not false; a
    // number stored as true must give 5, not 1.
    const Row rows[] = {
        {"enum key in lower case", "\"msaa2x\"", add_enum, std::uint32_t{1}, true},
        {"enum key unknown", "\"MSAA8X\"", add_enum, std::uint32_t{2}, false},
        {"enum stored as a number", "1", add_enum, std::uint32_t{2}, false},
        {"enum stored as null", "null", add_enum, std::uint32_t{2}, false},
        {"number as an integer becomes a double", "7", add_number, 7.0, true},
        {"number as a float", "7.25", add_number, 7.25, true},
        {"number below the range is held to its minimum", "-400", add_number, 0.0, true},
        {"number as an unsigned 64-bit is held to the maximum", "18446744073709551615", add_number, 10.0, true},
        {"number stored as a string", "\"7\"", add_number, 5.0, false},
        {"number stored as a bool", "true", add_number, 5.0, false},
        {"string", "\"hello\"", add_string, "hello"s, true},
        {"string stored as an array", "[\"hello\"]", add_string, "dflt"s, false},
        {"string stored as an object", "{\"a\": 1}", add_string, "dflt"s, false},
        {"bool", "false", add_bool, false, true},
        {"bool stored as 0", "0", add_bool, true, false},
        {"bool stored as a string", "\"false\"", add_bool, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // The extra member has no option, so each row also checks that an unknown key is reported
        // apart from the state of opt.
        write_file(path("general.json"), "{\"opt\": " + row.member + ", \"extra\": 1}");
        Config config("General", "general", false);
        row.add(config);
        ASSERT_TRUE(config.load_config());
        EXPECT_EQ(config.get_option_value("opt"), row.expected);
        const LoadReport report = config.get_load_report();
        EXPECT_EQ(report.source, LoadReport::Source::File);
        // A number outside its range still counts as usable: -400 loads as 0 and is not listed as
        // invalid.
        EXPECT_EQ(report.invalid_options.empty(), row.usable);
        EXPECT_EQ(report.unknown_keys, std::vector<std::string>{"extra"});
        // Converting the bare JSON value gives the same result as loading a whole file, including
        // the default for an unusable value and the hold to the range.
        EXPECT_EQ(config.value_from_json(json::parse(row.member), config.get_option(0)), row.expected);
    }
}

TEST_F(ConfigFile, UnknownKeysAreIgnoredOnLoadAndDroppedByTheNextSave) {
    write_file(path("sound.json"), R"({"bgm_volume": 40, "old_option": "x", "zzz": [1, 2]})");
    Config config("Sound", "sound", false);
    config.add_percent_number_option("bgm_volume", "Music", "", 50.0);
    ASSERT_TRUE(config.load_config());
    EXPECT_EQ(config.get_option_value("bgm_volume"), ConfigValue{40.0});
    EXPECT_EQ(config.get_load_report().unknown_keys, (std::vector<std::string>{"old_option", "zzz"}));
    EXPECT_NE(config.get_load_report().describe().find("unknown keys ignored: old_option, zzz"), std::string::npos);
    // A save writes the options of the schema and does not merge with the file on disk, so
    // old_option and zzz are gone afterwards.
    ASSERT_TRUE(config.save_config());
    EXPECT_EQ(read_file(path("sound.json")), python_dump(kSound40));
}

TEST_F(ConfigFile, AnEnumValueWithoutAChoiceIsLeftOutAndLoadsAsTheDefault) {
    Config config("Graphics", "graphics", false);
    config.add_enum_option("msaa_option", "MSAA", "", {{0, "None"}, {1, "MSAA2X", "2X"}}, 1);
    config.add_bool_option("vsync", "VSync", "", true);
    // Setting does not check the value against the choices, so 7 is accepted. At save time there
    // is no key for 7 and the member is left out, which leaves vsync alone in the file.
    config.set_option_value("msaa_option", std::uint32_t{7});
    ASSERT_TRUE(config.save_config());
    EXPECT_EQ(read_file(path("graphics.json")), python_dump(kVsyncOnly));
    Config reader("Graphics", "graphics", false);
    reader.add_enum_option("msaa_option", "MSAA", "", {{0, "None"}, {1, "MSAA2X", "2X"}}, 1);
    // The missing member leaves the reader at its default, 1. The value 7 does not survive the
    // round trip.
    ASSERT_TRUE(reader.load_config());
    EXPECT_EQ(reader.get_option_value("msaa_option"), ConfigValue{std::uint32_t{1}});
}

// The order is the main file, then the .bak file, then the values already in the store.
// load_config() returns true in each of these cases, so a caller has to look at the report to
// learn where the values came from.
TEST_F(ConfigFile, BrokenFilesFallBackToTheBackupThenToTheCurrentValues) {
    // These values are the opposite of the defaults used below, false against true and 10 against
    // 80, so the checks can tell which source was used.
    const std::string good = R"({"fullscreen": false, "volume": 10})";
    struct Row {
        const char* label;
        const char* main;   // null: no file
        const char* backup; // null: no backup
        LoadReport::Source source;
        const char* problem; // expected start of the report's problem text
    };
    // A null main or backup means the file does not exist, while an empty string means an existing
    // file of zero bytes; the report words the two differently. When both files fail, their
    // problems are joined with a semicolon, the main file first.
    const Row rows[] = {
        {"good file", good.c_str(), nullptr, LoadReport::Source::File, ""},
        {"missing file, good backup", nullptr, good.c_str(), LoadReport::Source::Backup, "general.json is missing"},
        {"empty file, good backup", "", good.c_str(), LoadReport::Source::Backup, "general.json is empty or not valid JSON"},
        {"truncated file, good backup", R"({"fullscreen": fal)", good.c_str(), LoadReport::Source::Backup,
         "general.json is empty or not valid JSON"},
        {"array at the top, good backup", "[1, 2]", good.c_str(), LoadReport::Source::Backup,
         "general.json does not hold a JSON object"},
        {"number at the top, good backup", "12", good.c_str(), LoadReport::Source::Backup,
         "general.json does not hold a JSON object"},
        {"binary garbage, good backup", "\x89PNG\r\n\x1a\n\xff\xfe", good.c_str(), LoadReport::Source::Backup,
         "general.json is empty or not valid JSON"},
        {"comment in the file, good backup", "// hi\n{}", good.c_str(), LoadReport::Source::Backup,
         "general.json is empty or not valid JSON"},
        {"both missing", nullptr, nullptr, LoadReport::Source::Defaults, "general.json is missing; general.json.bak is missing"},
        {"both broken", "{", "\"text\"", LoadReport::Source::Defaults,
         "general.json is empty or not valid JSON; general.json.bak does not hold a JSON object"},
    };
    const std::string defaults_file = python_dump(kGeneralDefaults);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // Both files are removed for each row because an earlier row leaves its own behind, and
        // the store itself writes general.json when it falls back to the defaults.
        std::filesystem::remove(path("general.json"));
        std::filesystem::remove(path("general.json.bak"));
        if (row.main) {
            write_file(path("general.json"), row.main);
        }
        if (row.backup) {
            write_file(path("general.json.bak"), row.backup);
        }
        Config config("General", "general", false);
        config.add_bool_option("fullscreen", "Fullscreen", "", true);
        config.add_percent_number_option("volume", "Volume", "", 80.0);
        auto calls = record_calls(config, "fullscreen");
        int loads = 0;
        int saves = 0;
        config.load_callback = [&loads] { loads++; };
        config.save_callback = [&saves] { saves++; };
        ASSERT_TRUE(config.load_config());
        EXPECT_TRUE(config.is_loaded());
        const LoadReport report = config.get_load_report();
        EXPECT_EQ(report.source, row.source);
        // rfind with position 0 can match at the very start only, so this checks a prefix and
        // leaves room for further text. An empty expected text matches anything; for the good
        // file, the describe() check at the end of the loop covers it.
        EXPECT_EQ(report.problem.rfind(row.problem, 0), 0u) << report.problem;
        // With nothing readable, the store saves its current values. That counts as a save and not
        // as a load: the save hook runs once, while the load hook and the option callbacks stay
        // silent.
        if (row.source == LoadReport::Source::Defaults) {
            EXPECT_EQ(config.get_option_value("fullscreen"), ConfigValue{true});
            EXPECT_TRUE(calls->empty()) << "no Load notification";
            EXPECT_EQ(loads, 0);
            EXPECT_EQ(saves, 1);
            EXPECT_EQ(read_file(path("general.json")), defaults_file) << "a new file holds the current values";
            if (row.main) {
                // For the row with both files broken, the main file's single brace replaces the
                // old text in the .bak file.
                EXPECT_EQ(read_file(path("general.json.bak")), row.main) << "the broken file is kept as backup";
            }
        } else {
            EXPECT_EQ(config.get_option_value("fullscreen"), ConfigValue{false});
            EXPECT_EQ(config.get_option_value("volume"), ConfigValue{10.0});
            EXPECT_EQ(calls->size(), 1u);
            EXPECT_EQ(loads, 1);
            EXPECT_EQ(saves, 0);
            // Loading from the backup does not repair the main file. For the row without a main
            // file the comparison is with an empty string, which is what read_file gives for it.
            EXPECT_EQ(read_file(path("general.json")), row.main ? row.main : "") << "a read file is left alone";
        }
        EXPECT_EQ(report.describe().empty(), row.source == LoadReport::Source::File);
    }
}

TEST_F(ConfigFile, AFolderInPlaceOfTheFileIsReportedAndLeftAlone) {
    // A folder that is not empty can be neither read as a file nor replaced by one. The load falls
    // back to the current values, and the failed write is added to the problem text without making
    // load_config() fail.
    std::filesystem::create_directory(path("general.json"));
    write_file(path("general.json") / "keep.txt", "user data");
    Config config("General", "general", false);
    config.add_bool_option("a", "A", "", true);
    ASSERT_TRUE(config.load_config());
    const LoadReport report = config.get_load_report();
    EXPECT_EQ(report.source, LoadReport::Source::Defaults);
    EXPECT_NE(report.problem.find("could not be written"), std::string::npos) << report.problem;
    EXPECT_EQ(read_file(path("general.json") / "keep.txt"), "user data");
    EXPECT_EQ(config.get_option_value("a"), ConfigValue{true});
}

TEST_F(ConfigFile, WithoutAnyFileAStoreWithConfirmationDropsItsEditsAndEvaluatesItsRules) {
    Config config("Graphics", "graphics", true);
    config.add_enum_option("res_option", "Resolution", "", {{0, "Original"}, {2, "Auto"}}, 2);
    config.add_enum_option("ds_option", "Downsampling", "", {{1, "Off"}, {2, "2x"}}, 1);
    // The rule disables ds_option while res_option has the value 2, Auto, which is its default.
    config.add_option_disable_dependency("ds_option", "res_option", std::vector<std::uint32_t>{2});
    // This edit and the manual state below both contradict what loading should leave. With no file
    // to read, the edit to 0 is dropped and res_option is back at 2; the rule is then evaluated
    // and disables ds_option again, overriding the false set by hand. The file written holds the
    // defaults and not the dropped edit.
    config.set_option_value("res_option", std::uint32_t{0});
    config.set_option_disabled("ds_option", false);
    ASSERT_TRUE(config.load_config());
    EXPECT_EQ(config.get_temp_option_value("res_option"), ConfigValue{std::uint32_t{2}});
    EXPECT_FALSE(config.has_unapplied_changes());
    // Options are addressed by their position in the schema here: 1 is ds_option, the second one
    // added.
    EXPECT_TRUE(config.is_option_disabled(1));
    EXPECT_TRUE(config.pending_updates.empty()) << "loading leaves its states to the first full draw";
    EXPECT_EQ(read_file(path("graphics.json")), python_dump(kGraphicsDefaults));
}

TEST_F(ConfigFile, LoadingEvaluatesEveryRuleAndEmptiesThePendingUpdates) {
    // The file gives value 0, which hides rr_manual_value. The default 2 would leave it visible,
    // so the hidden state shows that the rule was evaluated with loaded values.
    write_file(path("graphics.json"), R"({"rr_option": "original"})");
    Config config("Graphics", "graphics", true);
    config.add_enum_option("rr_option", "Refresh rate", "", {{0, "Original"}, {1, "Display"}, {2, "Manual"}}, 2);
    config.add_number_option("rr_manual_value", "Manual", "", 20, 360, 1, 0, false, 60);
    config.add_option_hidden_dependency("rr_manual_value", "rr_option", std::vector<std::uint32_t>{0, 1});
    config.set_option_value("rr_option", std::uint32_t{1});
    // Makes sure there is an edit for the load to discard; without it the last check would pass
    // for a store that ignores the temporary table.
    ASSERT_TRUE(config.has_unapplied_changes());
    ASSERT_TRUE(config.load_config());
    EXPECT_TRUE(config.is_option_hidden(1));
    EXPECT_TRUE(config.pending_updates.empty());
    EXPECT_FALSE(config.has_unapplied_changes()) << "loading replaced both tables";
}

TEST_F(ConfigFile, SavingAppliesEditsWithPermanentCallsForChangedOptionsOnly) {
    Config config("Graphics", "graphics", true);
    config.add_bool_option("edited", "Edited", "", false);
    config.add_bool_option("kept", "Kept", "", false);
    auto edited = record_calls(config, "edited");
    auto kept = record_calls(config, "kept");
    config.set_option_value("edited", true);
    ASSERT_TRUE(config.save_config());
    using config_test::Call;
    // Looking at the last call leaves room for calls made when the edit was set. The call that
    // saving makes carries the new value true, the old value false and the Permanent context.
    EXPECT_EQ(edited->back(), (Call{true, false, OptionChangeContext::Permanent}));
    EXPECT_TRUE(kept->empty());
    EXPECT_FALSE(config.has_unapplied_changes());
    EXPECT_EQ(read_file(path("graphics.json")), python_dump(kEditedApplied));
}

TEST_F(ConfigFile, ARefusedDocumentChangesNothing) {
    write_file(path("general.json"), R"({"a": true})");
    Config config("General", "general", false);
    config.add_bool_option("a", "A", "", false);
    auto calls = record_calls(config, "a");
    bool loaded_hook = false;
    config.load_callback = [&loaded_hook] { loaded_hook = true; };
    json seen;
    // The check gets the parsed document before any value is taken from it. When it returns false
    // the load stops: the values stay, the store does not count as loaded, neither the load hook
    // nor the option callback runs, and the report is marked as refused.
    EXPECT_FALSE(config.load_config([&seen](const json& document) {
        seen = document;
        return false;
    }));
    EXPECT_EQ(seen, json::parse(R"({"a": true})"));
    EXPECT_EQ(config.get_option_value("a"), ConfigValue{false});
    EXPECT_FALSE(config.is_loaded());
    EXPECT_FALSE(loaded_hook);
    EXPECT_TRUE(calls->empty());
    EXPECT_TRUE(config.get_load_report().refused);
}

TEST_F(ConfigFile, TheSaveHookRunsAfterFailedWritesToo) {
    // The app folder now names a directory that does not exist, so the write fails. Saving does
    // not create the folder, and the hook still runs once, so a hook must not take its call as
    // proof that the file was written.
    zephro::set_app_folder_path(path("no_such_folder"));
    Config config("General", "general", false);
    config.add_bool_option("a", "A", "", false);
    int saves = 0;
    config.save_callback = [&saves] { saves++; };
    EXPECT_FALSE(config.save_config());
    EXPECT_EQ(saves, 1);
    EXPECT_FALSE(std::filesystem::exists(path("no_such_folder")));
}

TEST_F(ConfigFile, CustomReadersAndWritersReplaceTheStoredFormOfOneOption) {
    auto add = [](Config& c) {
        c.add_enum_option("ds_option", "Downsampling", "", {{1, "Off"}, {2, "2x"}, {4, "4x"}}, 1);
        c.add_enum_option("msaa_option", "MSAA", "", {{0, "None"}, {1, "MSAA2X", "2X"}}, 0);
        // The writer stores the raw value instead of the key, so choice 4 is written as the number
        // 4. A reader has to go with it, since an enum stored as a number would otherwise load as
        // the default.
        c.set_option_json_writer("ds_option", [](const ConfigValue& v) { return json(std::get<std::uint32_t>(v)); });
        c.set_option_json_reader("ds_option", [](const json& j) -> ConfigValue {
            // The reader is also called when the member is absent, with a null value. It therefore
            // tests the type before calling get and gives 1 for anything that is not an unsigned
            // number.
            return j.is_number_unsigned() ? ConfigValue{j.get<std::uint32_t>()} : ConfigValue{std::uint32_t{1}};
        });
    };
    Config config("Graphics", "graphics", false);
    add(config);
    config.set_option_value("ds_option", std::uint32_t{4});
    ASSERT_TRUE(config.save_config());
    EXPECT_EQ(read_file(path("graphics.json")), python_dump(kCustomWriter));
    Config reader("Graphics", "graphics", false);
    add(reader);
    ASSERT_TRUE(reader.load_config());
    EXPECT_EQ(reader.get_option_value("ds_option"), ConfigValue{std::uint32_t{4}});
    // The same reader store is loaded again while it holds 4. An empty object is a valid file, so
    // the value has to change to the reader's 1 and not stay at 4.
    write_file(path("graphics.json"), "{}");
    ASSERT_TRUE(reader.load_config());
    EXPECT_EQ(reader.get_option_value("ds_option"), ConfigValue{std::uint32_t{1}}) << "the reader gets null";
}

TEST_F(ConfigFile, AStringThatIsNotUtf8IsWrittenWithReplacementCharacters) {
    Config config("General", "general", false);
    config.add_string_option("name", "Name", "", "");
    // Neither 0xFF nor 0xFE can occur in UTF-8. The save still succeeds, and the bytes are
    // replaced instead of making the JSON writer throw.
    config.set_option_value("name", "ab\xff\xfe"s);
    ASSERT_TRUE(config.save_config());
    EXPECT_EQ(read_file(path("general.json")), python_dump(kReplacedBytes));
}

// A value that does not hold its option's kind is never read as that kind: the option's default
// is written in its place. Two options sharing an id (a Bool, then a Number) share one value, so
// the earlier option meets the later one's kind.
TEST_F(ConfigFile, AValueOfAnotherKindIsWrittenAsTheOptionsDefault) {
    Config config("General", "general", false);
    config.add_bool_option("a", "A", "", true);
    // The store accepts a double for a Bool option. Writing has to check the kind it holds, or
    // reading it as a bool would throw; the default true is written instead.
    config.set_option_value("a", 3.0);
    json written;
    ASSERT_NO_THROW(written = config.to_json());
    EXPECT_EQ(written, json({{"a", true}}));

    Config shared("General", "general", false);
    shared.add_bool_option("o", "O", "", false);
    shared.add_number_option("o", "O", "", 0, 10, 1, 0, false, 4);
    // The Bool meets the double 7.0 and cannot use it, while the Number can. Both share the member
    // o, which ends up as the Number's 7.
    shared.set_option_value("o", 7.0);
    ASSERT_NO_THROW(written = shared.to_json());
    EXPECT_EQ(written, json({{"o", 7}}));
    EXPECT_TRUE(shared.save_config());
}

// A loaded number is held to its option's range and reported; the next save writes the held value.
TEST_F(ConfigFile, ALoadedNumberOutsideItsRangeIsHeldToIt) {
    // The clamped flag marks rows whose value had to change. A number exactly at the limit, 100,
    // is accepted as it is and must not be reported.
    struct Row {
        const char* label;
        const char* stored;
        double loaded;
        bool clamped;
    } rows[] = {
        {"far above", "1e300", 100.0, true},
        {"just above", "100.5", 100.0, true},
        {"below", "-7", 0.0, true},
        {"huge negative", "-1e308", 0.0, true},
        {"inside", "42.5", 42.5, false},
        {"at the top", "100", 100.0, false},
        {"above the i64 range", "18446744073709551615", 100.0, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        write_file(path("sound.json"), std::string("{\"main_volume\": ") + row.stored + "}");
        Config config("Sound", "sound", false);
        config.add_percent_number_option("main_volume", "Volume", "", 80.0);
        ASSERT_TRUE(config.load_config());
        EXPECT_EQ(config.get_option_value("main_volume"), ConfigValue{row.loaded});
        const LoadReport report = config.get_load_report();
        EXPECT_EQ(report.clamped_options, row.clamped ? std::vector<std::string>{"main_volume"} : std::vector<std::string>{});
        ASSERT_TRUE(config.save_config());
        // The percent option is written as a whole number, so the row with 42.5 loads as 42.5 but
        // is saved as 42. For 100.5 the range applies first, giving 100 both in memory and in the
        // file.
        EXPECT_EQ(json::parse(read_file(path("sound.json")))["main_volume"], static_cast<std::int32_t>(row.loaded));
    }
    // Crossed ends, or both at 0 (a mod schema without a range), hold nothing: the number is kept.
    write_file(path("sound.json"), R"({"crossed": 1e6, "none": -3.5})");
    Config config("Sound", "sound", false);
    // The minimum 5 lies above the maximum -5, so no value could satisfy the range; 1e6 is kept as
    // stored. The second option has 0 at both ends and keeps -3.5.
    config.add_number_option("crossed", "Crossed", "", 5, -5, 1, 1, false, 1);
    config.add_number_option("none", "None", "", 0, 0, 0, 1, false, 0);
    ASSERT_TRUE(config.load_config());
    EXPECT_EQ(config.get_option_value("crossed"), ConfigValue{1e6});
    EXPECT_EQ(config.get_option_value("none"), ConfigValue{-3.5});
}

// Values read from the backup because the file broke: the next save writes a new file and leaves
// the good backup alone; from then on saves keep the previous file as the backup again.
TEST_F(ConfigFile, ASaveAfterABrokenFileKeepsTheGoodBackup) {
    const std::string good = R"({"fullscreen": false, "volume": 10})";
    for (const char* broken : {"{\"fullscreen\": fal", "[1, 2]", ""}) {
        SCOPED_TRACE(broken);
        write_file(path("general.json"), broken);
        write_file(path("general.json.bak"), good);
        Config config("General", "general", false);
        config.add_bool_option("fullscreen", "Fullscreen", "", true);
        config.add_percent_number_option("volume", "Volume", "", 80.0);
        ASSERT_TRUE(config.load_config());
        ASSERT_EQ(config.get_load_report().source, LoadReport::Source::Backup);
        // The load sets this policy because the main file is the broken one. Moving it to .bak in
        // the usual way would overwrite the copy the values were just read from.
        EXPECT_EQ(config.get_save_backup_policy(), zephro::BackupPolicy::Keep);
        config.set_option_value("volume", 20.0);
        ASSERT_TRUE(config.save_config());
        EXPECT_EQ(read_file(path("general.json.bak")), good) << "the good backup survives";
        EXPECT_EQ(json::parse(read_file(path("general.json")))["volume"], 20);
        // Traced through the volumes: the backup gives 10, the first save writes 20 and leaves the
        // backup at 10, and the second save writes 30 and moves the file with 20, remembered here,
        // to .bak.
        const std::string first = read_file(path("general.json"));
        config.set_option_value("volume", 30.0);
        ASSERT_TRUE(config.save_config());
        EXPECT_EQ(read_file(path("general.json.bak")), first) << "a good file becomes the backup again";
    }
}

// --- Mod configurations -----------------------------------------------------------------------

// A mod's store as the mod system builds it: the mod system gives it its folder and document.
Config make_mod(const std::string& id) {
    Config config = Config::make_mod_config();
    config.set_file_layout(zephro::mods::mod_config_file_layout(zephro::get_app_folder_path() / "mod_config"));
    config.add_option(
        ConfigOption{"difficulty", "Difficulty", "", false, ConfigOptionType::Enum, EnumOptions{{{0, "Easy"}, {1, "Hard"}}, 0}});
    config.add_option(
        ConfigOption{"speed", "Speed", "", false, ConfigOptionType::Number, NumberOptions{0.5, 4, 0.5, 1, false, 1.5}});
    config.add_option(ConfigOption{"hud", "HUD", "", false, ConfigOptionType::Bool, BoolOptions{true}});
    config.set_id(id);
    config.set_mod_version("2.0.1");
    return config;
}

// The mod system's check of a stored file.
LoadCheck mod_check(const std::string& id) {
    return [id](const json& document) {
        if (!document.is_object() || !document.contains("mod_id") || !document["mod_id"].is_string() ||
            document["mod_id"] != id) {
            return false;
        }
        return document.contains("storage") && document["storage"].is_object();
    };
}

TEST_F(ConfigFile, AModConfigurationIsStoredPerModWithItsIdentity) {
    Config first = make_mod("cool.mod");
    Config second = make_mod("other_mod");
    first.set_option_value("difficulty", std::uint32_t{1});
    second.set_option_value("speed", 3.5);
    // The extension is added to the id and does not replace the part after its last dot, so
    // cool.mod becomes cool.mod.json and not cool.json.
    EXPECT_EQ(first.get_file_path(), path("mod_config") / "cool.mod.json");
    // The document is built and saved in two steps here, with the mod's identity put in by
    // to_json(). Each store changes a different option, so a mix-up between the two files would
    // show.
    ASSERT_TRUE(first.save_json(first.to_json()));
    ASSERT_TRUE(second.save_json(second.to_json()));

    EXPECT_EQ(read_file(path("mod_config/cool.mod.json")), python_dump(kCoolModFile));
    EXPECT_EQ(read_file(path("mod_config/other_mod.json")), python_dump(kOtherModFile));
    EXPECT_FALSE(std::filesystem::exists(path("cool.mod.json")));

    Config reread = make_mod("cool.mod");
    ASSERT_TRUE(reread.load_config(mod_check("cool.mod")));
    EXPECT_EQ(reread.get_option_value("difficulty"), ConfigValue{std::uint32_t{1}});
    EXPECT_EQ(reread.get_option_value("speed"), ConfigValue{1.5});
}

TEST_F(ConfigFile, AModFileOfAnotherModIsRefusedAndAMissingOneWritesNothing) {
    Config other = make_mod("other_mod");
    other.set_option_value("hud", false);
    ASSERT_TRUE(other.save_json(other.to_json()));
    // The copy is a well-formed mod file under the right name, but its mod_id is still other_mod.
    // That alone makes the check refuse it, and hud stays at its default true although the file
    // says false.
    std::filesystem::copy_file(path("mod_config/other_mod.json"), path("mod_config/mine.json"));

    Config mine = make_mod("mine");
    EXPECT_FALSE(mine.load_config(mod_check("mine")));
    EXPECT_EQ(mine.get_option_value("hud"), ConfigValue{true});
    EXPECT_FALSE(mine.is_loaded());

    Config fresh = make_mod("fresh");
    int saves = 0;
    fresh.save_callback = [&saves] { saves++; };
    // A missing file is not a refusal: the load succeeds with the defaults. Unlike the plain
    // stores above, a mod's store does not write a new file in this case.
    ASSERT_TRUE(fresh.load_config(mod_check("fresh")));
    EXPECT_EQ(fresh.get_load_report().source, LoadReport::Source::Defaults);
    EXPECT_EQ(saves, 0);
    EXPECT_FALSE(std::filesystem::exists(path("mod_config/fresh.json")));
}

TEST_F(ConfigFile, AModFileWithoutAStorageObjectFallsBackToItsBackup) {
    Config config = make_mod("m");
    config.set_option_value("speed", 2.5);
    ASSERT_TRUE(config.save_json(config.to_json()));
    // Saving twice is needed to get a backup: the first save has no earlier file to keep, the
    // second moves it to m.json.bak.
    ASSERT_TRUE(config.save_json(config.to_json()));
    // The mod_id matches, but storage is an array. This counts as a broken file and not as a
    // refused document, so the backup is tried and gives 2.5 where the default would be 1.5.
    write_file(path("mod_config/m.json"), R"({"mod_id": "m", "storage": [1]})");
    Config reread = make_mod("m");
    ASSERT_TRUE(reread.load_config(mod_check("m")));
    EXPECT_EQ(reread.get_load_report().source, LoadReport::Source::Backup);
    EXPECT_EQ(reread.get_load_report().problem, "m.json has no \"storage\" object");
    EXPECT_EQ(reread.get_option_value("speed"), ConfigValue{2.5});
}

TEST_F(ConfigFile, AModIdThatCouldLeaveTheFolderIsRefused) {
    // The last id needs the s suffix: it keeps the zero byte and the text after it, where a plain
    // C string would end at nul.
    const std::string bad_ids[] = {"../escape", "..", ".", "", "a/b", "a\\b", "/etc/passwd", "C:evil", "nul\0byte"s};
    for (const std::string& id : bad_ids) {
        SCOPED_TRACE(id);
        Config config = make_mod("placeholder");
        // The store already had a usable id and path. A refused id is still kept and returned by
        // get_id(), but the path becomes empty, so a later save or load cannot fall back to the
        // file of the earlier id.
        EXPECT_FALSE(config.set_id(id));
        EXPECT_EQ(config.get_id(), id);
        EXPECT_EQ(config.get_file_path(), std::filesystem::path());
        EXPECT_FALSE(Config::file_id_problem(id).empty());
        int saves = 0;
        config.save_callback = [&saves] { saves++; };
        EXPECT_FALSE(config.save_json(config.to_json()));
        // The save hook runs here too, although there was no path to write to.
        EXPECT_EQ(saves, 1);
        EXPECT_FALSE(config.load_config(mod_check(id)));
        EXPECT_FALSE(config.is_loaded());
        EXPECT_EQ(config.get_load_report().problem, Config::file_id_problem(id));
    }
    // These are the places where two of the ids would lead if they were simply joined to the
    // folder: ../escape to escape.json one level up, and a single dot to ..json inside mod_config.
    EXPECT_FALSE(std::filesystem::exists(path("escape.json")));
    EXPECT_FALSE(std::filesystem::exists(path("mod_config/..json")));
    // Dots are refused when they make up the whole id, as in . and .., and not when they are part
    // of a longer name. Letters outside ASCII are accepted as well.
    for (const char* id : {"my.mod", "..hidden-looking", "a..b", "Ünïcode_mod"}) {
        SCOPED_TRACE(id);
        Config config = make_mod(id);
        EXPECT_TRUE(Config::file_id_problem(id).empty());
        EXPECT_EQ(config.get_file_path(), path("mod_config") / (std::string(id) + ".json"));
    }
    // The problem text quotes the refused id, so a message made from it tells which mod is meant.
    EXPECT_NE(Config::file_id_problem("../escape").find("../escape"), std::string::npos);
}

} // namespace
