// Options, values, confirmation and change callbacks of the configuration store, over every
// option kind.
#include "config_test_util.h"
#include "zephro/config/config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace zephro::config;
using config_test::Call;
using config_test::record_calls;
using namespace std::string_literals;

// One option kind with the values the tests move between. The tests compare the two values through
// has_values to decide whether change calls are expected.
struct KindCase {
    const char* label;
    std::function<void(Config&)> add; // adds the option "opt"
    ConfigValue default_value;
    ConfigValue other; // a value different from the default (equal for the kind without values)
};

// Covers the four kinds that hold a value and the one that holds none. Each case adds its option
// first, so "opt" has index 0 in the tests that look it up by index.
std::vector<KindCase> kind_cases() {
    return {
        {"enum",
         [](Config& c) {
             c.add_enum_option("opt", "Opt", "", {{0, "Off"}, {1, "On"}, {2, "MSAA4X", "4X"}}, 1);
         },
         std::uint32_t{1}, std::uint32_t{2}},
        {"number", [](Config& c) { c.add_number_option("opt", "Opt", "", 0.0, 10.0, 0.5, 1, false, 2.5); }, 2.5, 7.5},
        {"string", [](Config& c) { c.add_string_option("opt", "Opt", "", "abc"); }, "abc"s, "xyz"s},
        {"bool", [](Config& c) { c.add_bool_option("opt", "Opt", "", false); }, false, true},
        {"none",
         [](Config& c) {
             // This kind goes through the general add_option, with the type given by hand. Its
             // value is the empty std::monostate whatever the EnumOptions record contains.
             c.add_option(ConfigOption{"opt", "Opt", "", false, ConfigOptionType::None, EnumOptions{}});
         },
         std::monostate{}, std::monostate{}},
    };
}

// False only for the kind without values: two std::monostate values compare equal, so a set on
// that option can't be a change.
bool has_values(const KindCase& k) { return k.default_value != k.other; }

TEST(ConfigValues, EveryKindStartsAtItsDefaultInBothTables) {
    for (bool confirm : {false, true}) {
        for (const KindCase& k : kind_cases()) {
            SCOPED_TRACE(std::string(k.label) + (confirm ? " with confirmation" : ""));
            Config config("Group", "group", confirm);
            k.add(config);
            EXPECT_EQ(config.get_option_value("opt"), k.default_value);
            EXPECT_EQ(config.get_temp_option_value("opt"), k.default_value);
            EXPECT_EQ(config.get_default_value("opt"), k.default_value);
            // The enumerators of ConfigOptionType have to stay in the same order as the
            // alternatives of ConfigValue, since the type is used here directly as the variant
            // index. Reordering one without the other breaks this check.
            EXPECT_EQ(config.get_option_value("opt").index(), static_cast<std::size_t>(config.get_option(0).type));
            EXPECT_FALSE(config.has_unapplied_changes());
        }
    }
}

// Without confirmation a set writes the applied table, and the callback gets one Permanent call
// with the new value first and the old one second. The temporary table keeps the default, so it
// must not be read as the current value of such a store.
TEST(ConfigValues, WithoutConfirmationASetIsAppliedAndAnnouncedPermanentOnce) {
    for (const KindCase& k : kind_cases()) {
        SCOPED_TRACE(k.label);
        Config config("Group", "group", false);
        k.add(config);
        auto calls_log = record_calls(config, "opt");
        // Refers to the vector that the callback shares, so calls made later in the test show up
        // here without another lookup.
        auto& calls = *calls_log;
        config.set_option_value("opt", k.default_value);
        EXPECT_TRUE(calls.empty()) << "setting the value it holds calls nothing";
        config.set_option_value("opt", k.other);
        EXPECT_EQ(config.get_option_value("opt"), k.other);
        EXPECT_EQ(config.get_temp_option_value("opt"), k.default_value) << "no temporary values kept";
        EXPECT_FALSE(config.has_unapplied_changes());
        if (has_values(k)) {
            EXPECT_EQ(calls, (std::vector<Call>{{k.other, k.default_value, OptionChangeContext::Permanent}}));
        } else {
            // Old and new are both empty, so the change test fails and the callback stays silent.
            EXPECT_TRUE(calls.empty());
        }
        config.set_option_value("opt", k.other);
        EXPECT_EQ(calls.size(), has_values(k) ? 1u : 0u);
        // Without temporary values there is nothing to apply or revert: the value stays.
        config.apply_option("opt");
        config.revert_changes();
        EXPECT_EQ(config.get_option_value("opt"), k.other);
        // Sets, the apply and the revert queue nothing here. In particular, a revert without
        // confirmation does not send the Value updates that one with confirmation does.
        EXPECT_TRUE(config.pending_updates.empty());
    }
}

// Edits go to the temporary table and are announced as Temporary; only apply_option copies the
// value over and announces it as Permanent. An edit counts as unapplied while it differs from the
// applied value, so setting the default back clears the mark without an apply.
TEST(ConfigValues, WithConfirmationEditsStayTemporaryUntilApplied) {
    for (const KindCase& k : kind_cases()) {
        SCOPED_TRACE(k.label);
        Config config("Group", "group", true);
        k.add(config);
        auto calls_log = record_calls(config, "opt");
        auto& calls = *calls_log;
        config.set_option_value("opt", k.other);
        EXPECT_EQ(config.get_option_value("opt"), k.default_value);
        EXPECT_EQ(config.get_temp_option_value("opt"), k.other);
        EXPECT_EQ(config.has_unapplied_changes(), has_values(k));
        config.set_option_value("opt", k.default_value);
        EXPECT_FALSE(config.has_unapplied_changes()) << "setting it back leaves nothing unapplied";
        config.set_option_value("opt", k.other);
        config.apply_option("opt");
        EXPECT_EQ(config.get_option_value("opt"), k.other);
        EXPECT_FALSE(config.has_unapplied_changes());
        if (has_values(k)) {
            // Two edits away from the default, one back between them, then the apply. The last
            // call's old value is the applied default, not the temporary value, which already
            // equals the new one. The extra parentheses keep the commas inside the braces from
            // splitting the macro's arguments.
            EXPECT_EQ(calls, (std::vector<Call>{{k.other, k.default_value, OptionChangeContext::Temporary},
                                                {k.default_value, k.other, OptionChangeContext::Temporary},
                                                {k.other, k.default_value, OptionChangeContext::Temporary},
                                                {k.other, k.default_value, OptionChangeContext::Permanent}}));
        } else {
            EXPECT_TRUE(calls.empty());
        }
    }
}

// A revert treats its two outputs differently: the callback runs only for options whose value
// really goes back, while a Value update is queued for each option, so the menus refresh
// "untouched" as well.
TEST(ConfigValues, RevertRestoresAppliedValuesAndQueuesAValueUpdateForEveryOption) {
    for (const KindCase& k : kind_cases()) {
        SCOPED_TRACE(k.label);
        Config config("Group", "group", true);
        k.add(config);
        config.add_bool_option("untouched", "Untouched", "", true);
        auto calls_log = record_calls(config, "opt");
        auto& calls = *calls_log;
        auto untouched_calls_log = record_calls(config, "untouched");
        auto& untouched_calls = *untouched_calls_log;
        config.set_option_value("opt", k.other);
        config.revert_changes();
        EXPECT_EQ(config.get_temp_option_value("opt"), k.default_value);
        EXPECT_EQ(config.get_option_value("opt"), k.default_value);
        EXPECT_FALSE(config.has_unapplied_changes());
        EXPECT_TRUE(untouched_calls.empty());
        if (has_values(k)) {
            ASSERT_EQ(calls.size(), 2u);
            // Going back is itself a temporary change: the old value is the dropped edit and the
            // new one the applied value.
            EXPECT_EQ(calls[1], (Call{k.default_value, k.other, OptionChangeContext::Temporary}));
        }
        // The earlier edit queued nothing, so both entries come from the revert, in index order
        // with a single Value each.
        ASSERT_EQ(config.pending_updates.size(), 2u);
        for (std::size_t i = 0; i < 2; i++) {
            EXPECT_EQ(config.pending_updates[i].option_index, i);
            EXPECT_EQ(config.pending_updates[i].kinds, std::vector<OptionUpdateKind>{OptionUpdateKind::Value});
        }
    }
}

// Both options are edited and only the first is applied, by way of apply_temp_option. The set of
// unapplied options holds indices, not ids, so what remains is 1, the position of msaa_option.
TEST(ConfigValues, ApplyingOneOptionLeavesTheOtherEditsUnapplied) {
    Config config("Graphics", "graphics", true);
    config.add_bool_option("wm_option", "Fullscreen", "", false);
    config.add_enum_option("msaa_option", "MSAA", "", {{0, "None"}, {1, "MSAA2X", "2X"}}, 0);
    config.set_option_value("wm_option", true);
    config.set_option_value("msaa_option", std::uint32_t{1});
    config.apply_temp_option("wm_option");
    EXPECT_EQ(config.get_option_value("wm_option"), ConfigValue{true});
    EXPECT_EQ(config.get_option_value("msaa_option"), ConfigValue{std::uint32_t{0}});
    EXPECT_EQ(config.get_unapplied_options(), std::set<std::size_t>{1});
}

// A set is a change when the new value compares unequal to the stored one. A NaN is unequal even
// to itself, so storing it twice calls the callback twice, where any ordinary number would call it
// once.
TEST(ConfigValues, NotANumberNeverEqualsItselfSoEverySetIsAChange) {
    Config config("Group", "group", false);
    config.add_number_option("n", "N", "", 0.0, 1.0, 0.1, 1, false, 0.5);
    auto calls_log = record_calls(config, "n");
    auto& calls = *calls_log;
    config.set_option_value("n", std::nan(""));
    config.set_option_value("n", std::nan(""));
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_NE(ConfigValue{std::nan("")}, ConfigValue{std::nan("")});
    // Empty values do compare equal, which is what keeps options without values from reporting
    // changes.
    EXPECT_EQ(ConfigValue{}, ConfigValue{});
    EXPECT_NE(ConfigValue{std::uint32_t{1}}, ConfigValue{1.0}) << "different alternatives never equal";
}

// Pins the order inside a set: the value is stored, then the callback runs, then the rules. The
// exception passes to the caller after the first step, so "a" is true while "b", which the rule
// would disable, is still enabled.
TEST(ConfigValues, ACallbackThatThrowsLeavesTheValueStoredAndSkipsTheRules) {
    Config config("Group", "group", false);
    config.add_bool_option("a", "A", "", false);
    config.add_bool_option("b", "B", "", false);
    config.add_option_disable_dependency("b", "a", std::vector<ConfigValue>{true});
    config.set_option_change_callback("a",
                                      [](ConfigValue, ConfigValue, OptionChangeContext) { throw std::runtime_error("refused"); });
    EXPECT_THROW(config.set_option_value("a", true), std::runtime_error);
    EXPECT_EQ(config.get_option_value("a"), ConfigValue{true});
    EXPECT_FALSE(config.is_option_disabled(1));
}

// The callback calls back into the store, once to read and once to set. A store that held a
// non-recursive lock during the call would hang here, so callbacks have to run with such a lock
// released.
TEST(ConfigValues, ACallbackMayReadAndSetTheStoreItCameFrom) {
    Config config("Group", "group", false);
    config.add_bool_option("a", "A", "", false);
    config.add_bool_option("mirror", "Mirror", "", false);
    config.set_option_change_callback("a", [&config](ConfigValue n, ConfigValue, OptionChangeContext) {
        EXPECT_EQ(config.get_option_value("a"), n) << "the new value is stored before the call";
        // This nested set finishes before the outer one returns. "mirror" has no callback of its
        // own, so the chain ends here.
        config.set_option_value("mirror", n);
    });
    config.set_option_value("a", true);
    EXPECT_EQ(config.get_option_value("mirror"), ConfigValue{true});
}

// Two styles of failure live side by side: get_option throws std::out_of_range, while the value
// getters return the empty ConfigValue and the setters do nothing.
TEST(ConfigSchema, LookupsOfMissingOptionsThrowWithTheirTexts) {
    Config config("Group", "group", false);
    config.add_bool_option("a", "A", "", false);
    config.add_bool_option("b", "B", "", false);
    config.add_bool_option("c", "C", "", false);
    try {
        // With three options the valid indices are 0 to 2, so 3 is the first one past the end. The
        // exception is caught by hand, not with EXPECT_THROW, because its text is checked too.
        config.get_option(3);
        ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Option index out of range: 3");
    }
    try {
        config.get_option("nope");
        ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Option ID not found: nope");
    }
    EXPECT_EQ(config.get_option(2).id, "c");
    EXPECT_FALSE(config.has_option("nope"));
    EXPECT_EQ(config.get_option_value("nope"), ConfigValue{});
    EXPECT_EQ(config.get_temp_option_value("nope"), ConfigValue{});
    EXPECT_EQ(config.get_default_value("nope"), ConfigValue{});
    config.set_option_value("nope", true);
    config.apply_option("nope");
    EXPECT_FALSE(config.has_option("nope")) << "a lookup adds nothing";
    // Guards against lookups written with a map's operator[], which would insert the missing id
    // and raise the size to 4.
    EXPECT_EQ(config.get_config_schema().options_by_id.size(), 3u);
}

TEST(ConfigSchema, PercentOptionsAreWholeNumbersFromZeroToAHundred) {
    Config config("Sound", "sound", false);
    config.add_percent_number_option("bgm_volume", "Music", "Music volume", 25.0);
    // get_option hands out a copy. Binding it to a const reference keeps that copy alive to the
    // end of the test, and the reference into its variant below depends on it.
    const ConfigOption& option = config.get_option("bgm_volume");
    EXPECT_EQ(option.type, ConfigOptionType::Number);
    const auto& number = std::get<NumberOptions>(option.variant);
    EXPECT_EQ(number.min, 0.0);
    EXPECT_EQ(number.max, 100.0);
    EXPECT_EQ(number.step, 1.0);
    EXPECT_EQ(number.precision, 0);
    EXPECT_TRUE(number.percent);
    // The value is stored as 25.0 on the 0 to 100 scale, not as the fraction 0.25.
    EXPECT_EQ(config.get_option_value("bgm_volume"), ConfigValue{25.0});
}

// The older option stays in the list, so the count grows to 2, but the id now leads to the newer
// one. Both values stored under the id are replaced, including the unapplied edit to false, and
// even their kind changes from bool to number.
TEST(ConfigSchema, ARepeatedIdAddsASecondOptionThatLookupsReach) {
    Config config("Group", "group", true);
    config.add_bool_option("x", "First", "", true);
    config.set_option_value("x", false);
    config.add_number_option("x", "Second", "", 0, 9, 1, 0, false, 4.0);
    EXPECT_EQ(config.option_count(), 2u);
    EXPECT_EQ(config.get_option("x").name, "Second");
    EXPECT_EQ(config.get_option_value("x"), ConfigValue{4.0});
    EXPECT_EQ(config.get_temp_option_value("x"), ConfigValue{4.0});
}

// The type says Bool but the record is a NumberOptions, so reading the default fails with
// std::bad_variant_access. That has to happen before the list or the id table is touched, or a
// refused option would leave traces behind.
TEST(ConfigSchema, ATypeThatDisagreesWithItsRecordIsRefusedAndAddsNothing) {
    Config config("Group", "group", false);
    ConfigOption option{"bad", "Bad", "", false, ConfigOptionType::Bool, NumberOptions{}};
    EXPECT_THROW(config.add_option(option), std::bad_variant_access);
    EXPECT_EQ(config.option_count(), 0u);
    EXPECT_FALSE(config.has_option("bad"));
    EXPECT_THROW(default_value_of(option), std::bad_variant_access);
    // The type alone decides how the record is read. A type outside the known kinds gives the
    // empty value instead of an exception, and the true in the record is ignored.
    ConfigOption unknown_kind{"odd", "Odd", "", false, static_cast<ConfigOptionType>(9), BoolOptions{true}};
    EXPECT_EQ(default_value_of(unknown_kind), ConfigValue{});
}

// A mod's store has no file name and needs no confirmation. add_option takes the finished record
// as it is, so the description, the hidden flag and the limits must all survive, and the starting
// value comes from the record's default.
TEST(ConfigSchema, ModOptionsAreAddedWhole) {
    Config config = Config::make_mod_config();
    EXPECT_EQ(config.get_name(), "Mod Config");
    EXPECT_TRUE(config.is_mod_config());
    EXPECT_FALSE(config.requires_confirmation());
    EXPECT_EQ(config.get_file_name(), "");
    ConfigOption option{"speed", "Speed", "How fast", true, ConfigOptionType::Number, NumberOptions{1, 5, 0.5, 1, false, 2.0}};
    config.add_option(option);
    const ConfigOption& stored = config.get_config_schema().options.at(0);
    EXPECT_EQ(stored.description, "How fast");
    EXPECT_TRUE(stored.hidden);
    EXPECT_EQ(std::get<NumberOptions>(stored.variant).max, 5.0);
    EXPECT_EQ(config.get_option_value("speed"), ConfigValue{2.0});
}

// Only A to Z and a to z are folded. The last choice has a non-ASCII name in UTF-8 to show that
// other bytes are compared exactly.
TEST(EnumChoices, KeysMatchWithoutRegardToAsciiCaseOnly) {
    EnumOptions options{{{0, "None"}, {1, "MSAA2X", "2X"}, {2, "MSAA4X", "4X"}, {3, ""}, {4, "\xC3\x89t\xC3\xA9"}}, 0};
    struct Row {
        const char* label;
        std::string key;
        int expected; // choice value, or -1 for none
    };
    // The two rows with non-ASCII keys work as a pair. The first changes only the ASCII letter t
    // to T and still matches. The second changes the byte 0x89 to 0xA9, a difference of 0x20 just
    // like that between A and a, so folding by that bit alone would match it by mistake.
    const Row rows[] = {
        {"exact", "MSAA2X", 1},
        {"lower case", "msaa2x", 1},
        {"mixed case", "mSaA4x", 2},
        {"shorter", "MSAA2", -1},
        {"longer", "MSAA2XX", -1},
        {"other byte", "MSAA2Y", -1},
        {"empty key finds the empty choice", "", 3},
        {"non-ASCII bytes are not folded", "\xC3\x89T\xC3\xA9", 4},
        {"non-ASCII case differs", "\xC3\xA9t\xC3\xA9", -1},
        {"letter next to the ASCII range", "none\x40", -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const EnumChoice* found = options.find_by_key(row.key);
        // A miss is a null pointer, so callers have to test the result before reading the choice.
        if (row.expected < 0) {
            EXPECT_EQ(found, nullptr);
        } else {
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->value, static_cast<std::uint32_t>(row.expected));
        }
    }
    ASSERT_NE(options.find_by_value(2), nullptr);
    EXPECT_EQ(options.find_by_value(2)->name, "4X");
    EXPECT_EQ(options.find_by_value(9), nullptr);
    EXPECT_EQ(options.options[0].name, "None") << "one text gives key and name";
    EXPECT_EQ(options.options[1].key, "MSAA2X");
}

// Keys and values must each be unique in a list, and keys are compared with the same case folding
// as in find_by_key: "hIGH" clashes with "High" although the value 7 is free.
TEST(EnumChoices, ADuplicateKeyOrValueCannotBeAdded) {
    const std::vector<EnumChoice> empty;
    const std::vector<EnumChoice> two{{0, "Low"}, {1, "High"}};
    struct Row {
        const char* label;
        // Points at one of the lists declared above, which outlive the rows.
        const std::vector<EnumChoice>* choices;
        std::string key;
        std::uint32_t value;
        bool expected;
    };
    const Row rows[] = {
        {"empty list, empty key", &empty, "", 0, true}, {"new key and value", &two, "Mid", 2, true},
        {"value taken", &two, "Mid", 1, false},         {"key taken in another case", &two, "hIGH", 7, false},
        {"both taken", &two, "Low", 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // The static form takes a bare list, so it can be asked before an EnumOptions exists. The
        // member form must give the same answer for the same choices.
        EXPECT_EQ(EnumOptions::can_add(*row.choices, row.key, row.value), row.expected);
        EXPECT_EQ((EnumOptions{*row.choices, 0}.can_add(row.key, row.value)), row.expected);
    }
}

// Copies carry the edits, states, rules, callbacks and pending updates, but share none of the
// store's own tables. Each step changes one store and then looks at the other.
TEST(ConfigCopies, ACopyKeepsEverythingAndThenGoesItsOwnWay) {
    Config original("Group", "group", true);
    original.add_bool_option("a", "A", "", false);
    original.add_bool_option("b", "B", "", false);
    original.add_option_hidden_dependency("b", "a", std::vector<ConfigValue>{true});
    int calls = 0;
    original.set_option_change_callback("a", [&calls](ConfigValue, ConfigValue, OptionChangeContext) { calls++; });
    original.set_option_value("a", true);
    EXPECT_EQ(calls, 1);

    Config copy(original);
    EXPECT_EQ(copy.get_temp_option_value("a"), ConfigValue{true});
    EXPECT_TRUE(copy.has_unapplied_changes());
    EXPECT_TRUE(copy.is_option_hidden(1));
    // The single update is the Hidden that the rule queued for "b" when "a" was set to true in the
    // original.
    EXPECT_EQ(copy.pending_updates.size(), 1u);
    copy.set_option_value("a", false);
    // The copied callback still refers to the same local counter, so a set on the copy raises it
    // from 1 to 2. Whatever a callback captures by reference is shared between copies and has to
    // outlive them all.
    EXPECT_EQ(calls, 2) << "the callback came along";
    EXPECT_EQ(original.get_temp_option_value("a"), ConfigValue{true});
    EXPECT_TRUE(original.is_option_hidden(1));

    Config moved(std::move(copy));
    EXPECT_EQ(moved.get_temp_option_value("a"), ConfigValue{false});
    Config assigned("Other", "other", false);
    // Assignment replaces the identity as well: the id and the confirmation setting come from the
    // right-hand side, not from what the target was built with.
    assigned = original;
    EXPECT_EQ(assigned.get_id(), "group");
    EXPECT_TRUE(assigned.requires_confirmation());
    assigned = std::move(moved);
    EXPECT_EQ(assigned.get_temp_option_value("a"), ConfigValue{false});
}

} // namespace
