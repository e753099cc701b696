// Option states, dependency rules and the pending updates that the menus drain.
#include "zephro/config/config.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace zephro::config;
using namespace std::string_literals;
using Kinds = std::vector<OptionUpdateKind>;

// One kind of source option for the rule test. The trigger differs from the default that add gives
// the option, so setting it is a real change. The other value only has to differ from the trigger:
// for the bool it is the default again, for the other kinds a third value.
struct SourceCase {
    const char* label;
    std::function<void(Config&)> add; // adds the option "src"
    ConfigValue trigger;
    ConfigValue other;
};

// The values are spelled with their exact types because the alternative held by a ConfigValue is
// part of the comparison: a plain 1 would not say whether an enum's std::uint32_t or a number's
// double is meant. The s suffix likewise makes a std::string.
std::vector<SourceCase> source_cases() {
    return {
        {"enum",
         [](Config& c) {
             c.add_enum_option("src", "Src", "", {{0, "A"}, {1, "B"}, {2, "C"}}, 0);
         },
         std::uint32_t{1}, std::uint32_t{2}},
        {"number", [](Config& c) { c.add_number_option("src", "Src", "", 0, 10, 1, 0, false, 0.0); }, 3.0, 4.0},
        {"string", [](Config& c) { c.add_string_option("src", "Src", "", ""); }, "off"s, "on"s},
        {"bool", [](Config& c) { c.add_bool_option("src", "Src", "", false); }, true, false},
    };
}

// Pairs a rule's add method with the state query and the update kind it must produce, so that one
// test body covers both rules. The parameter type in the add pointer picks the overload that takes
// ConfigValues over the one that takes std::uint32_t values.
struct RuleKind {
    const char* label;
    OptionUpdateKind update;
    void (Config::*add)(const std::string&, const std::string&, const std::vector<ConfigValue>&);
    bool (Config::*query)(std::size_t) const;
};

const RuleKind rule_kinds[] = {
    {"disable", OptionUpdateKind::Disabled, &Config::add_option_disable_dependency, &Config::is_option_disabled},
    {"hide", OptionUpdateKind::Hidden, &Config::add_option_hidden_dependency, &Config::is_option_hidden},
};

// Walks each rule and source pair through default, trigger, trigger again and other. The option
// "src" is added first and "dep" second, so the queries and the pending entry use index 1 for the
// dependent.
TEST(ConfigRules, ARuleFollowsItsSourceAndQueuesOnlyRealChanges) {
    for (const RuleKind& rule : rule_kinds) {
        for (const SourceCase& source : source_cases()) {
            SCOPED_TRACE(std::string(rule.label) + " by " + source.label);
            Config config("Group", "group", false);
            source.add(config);
            config.add_bool_option("dep", "Dep", "", false);
            (config.*rule.add)("dep", "src", {source.trigger});
            EXPECT_FALSE((config.*rule.query)(1));

            // Without confirmation this set applies at once. It queues nothing for "src" itself,
            // so the single entry expected below belongs to the dependent whose state flipped.
            config.set_option_value("src", source.trigger);
            EXPECT_TRUE((config.*rule.query)(1));
            ASSERT_EQ(config.pending_updates.size(), 1u);
            EXPECT_EQ(config.pending_updates[0].option_index, 1u);
            EXPECT_EQ(config.pending_updates[0].kinds, Kinds{rule.update});

            config.set_option_value("src", source.trigger);
            EXPECT_EQ(config.pending_updates[0].kinds, Kinds{rule.update}) << "no change, nothing queued";

            // Leaving the trigger clears the state and adds a second kind to the entry that is
            // already there. Entries are merged by option, but repeated kinds inside an entry are
            // kept: one for turning on, one for turning off.
            config.set_option_value("src", source.other);
            EXPECT_FALSE((config.*rule.query)(1));
            ASSERT_EQ(config.pending_updates.size(), 1u);
            EXPECT_EQ(config.pending_updates[0].kinds, (Kinds{rule.update, rule.update}));
        }
    }
}

// With confirmation on, rules look at the edited value while get_option_value still gives the
// applied one. By order of adding, ds_option is index 1 and rr_manual_value index 3, which the
// queries below rely on.
TEST(ConfigRules, WithConfirmationRulesFollowTheEditedValuesAndARevert) {
    Config config("Graphics", "graphics", true);
    config.add_enum_option("res_option", "Resolution", "", {{0, "Original"}, {1, "Original2x"}, {2, "Auto"}}, 0);
    config.add_enum_option("ds_option", "Downsampling", "", {{1, "Off"}, {2, "2x"}}, 1);
    config.add_enum_option("rr_option", "Refresh rate", "", {{0, "Original"}, {1, "Display"}, {2, "Manual"}}, 0);
    config.add_number_option("rr_manual_value", "Manual rate", "", 20, 360, 1, 0, false, 60);
    config.add_option_disable_dependency("ds_option", "res_option", std::vector<std::uint32_t>{2});
    // The list names the values that hide the option, so the manual rate shows only while
    // rr_option is 2.
    config.add_option_hidden_dependency("rr_manual_value", "rr_option", std::vector<std::uint32_t>{0, 1});

    config.set_option_value("res_option", std::uint32_t{2});
    EXPECT_TRUE(config.is_option_disabled(1)) << "states follow the temporary value";
    EXPECT_EQ(config.get_option_value("res_option"), ConfigValue{std::uint32_t{0}});
    config.set_option_value("rr_option", std::uint32_t{1});
    EXPECT_TRUE(config.is_option_hidden(3));
    config.set_option_value("rr_option", std::uint32_t{2});
    EXPECT_FALSE(config.is_option_hidden(3));

    // Emptied so that the counts below see only what the revert queues, not the state changes made
    // by the edits above.
    config.pending_updates.clear();
    config.revert_changes();
    EXPECT_FALSE(config.is_option_disabled(1));
    EXPECT_TRUE(config.is_option_hidden(3)) << "rr_option is back at 0";
    // One entry for each of the four options, including ds_option and rr_manual_value, which were
    // not edited.
    ASSERT_EQ(config.pending_updates.size(), 4u);
    // Value comes before Disabled although the source, res_option, has the lower index. A revert
    // that ran each option's rules before queueing the next option's Value would give the opposite
    // order.
    EXPECT_EQ(config.pending_updates[1].kinds, (Kinds{OptionUpdateKind::Value, OptionUpdateKind::Disabled}));
    EXPECT_EQ(config.pending_updates[3].kinds, (Kinds{OptionUpdateKind::Value, OptionUpdateKind::Hidden}));
}

// The last argument of the second add marks "dep" as hidden from the start. Its rule hides on
// false, so setting "src" to true would show it if the rule had any say; the state must hold and
// no Hidden update may be queued.
TEST(ConfigRules, AnOptionHiddenForGoodIsNeverTouchedByHideRules) {
    Config config("Group", "group", false);
    config.add_bool_option("src", "Src", "", false);
    config.add_bool_option("dep", "Dep", "", false, true);
    config.add_option_hidden_dependency("dep", "src", std::vector<ConfigValue>{false});
    for (bool value : {true, false, true}) {
        config.set_option_value("src", value);
        EXPECT_TRUE(config.is_option_hidden(1));
    }
    EXPECT_TRUE(config.pending_updates.empty());
}

// The source holds the double 1.0 and the list holds the std::uint32_t 1. Variants holding
// different alternatives are unequal whatever their numbers, so the rule does not fire.
TEST(ConfigRules, ValuesOfAnotherKindNeverMatch) {
    Config config("Group", "group", false);
    config.add_number_option("src", "Src", "", 0, 10, 1, 0, false, 0.0);
    config.add_bool_option("dep", "Dep", "", false);
    config.add_option_disable_dependency("dep", "src", std::vector<std::uint32_t>{1});
    config.set_option_value("src", 1.0);
    EXPECT_FALSE(config.is_option_disabled(1));
}

// The second rule replaces the list {1} with {2}, while both sources stay linked to "dep". Setting
// a to 1 therefore misses, and setting it to 2 hits.
TEST(ConfigRules, TheValueListBelongsToTheDependentSoTheLastRuleWins) {
    Config config("Group", "group", false);
    config.add_enum_option("a", "A", "", {{0, "X"}, {1, "Y"}, {2, "Z"}}, 0);
    config.add_enum_option("b", "B", "", {{0, "X"}, {1, "Y"}, {2, "Z"}}, 0);
    config.add_bool_option("dep", "Dep", "", false);
    config.add_option_disable_dependency("dep", "a", std::vector<std::uint32_t>{1});
    config.add_option_disable_dependency("dep", "b", std::vector<std::uint32_t>{2});
    config.set_option_value("a", std::uint32_t{1});
    EXPECT_FALSE(config.is_option_disabled(2)) << "a is tested against b's list";
    config.set_option_value("a", std::uint32_t{2});
    EXPECT_TRUE(config.is_option_disabled(2));
    // b has held 0 since it was added, so this set changes no value, yet the state clears. Rules
    // are evaluated on a set even when the value stays the same, and the source being set decides
    // alone: a still holds 2 here.
    config.set_option_value("b", std::uint32_t{0});
    EXPECT_FALSE(config.is_option_disabled(2)) << "either source may clear the state";
}

// The first rule lacks its source and the second its dependent. The schema tables are checked
// directly, since a half-registered rule would not show up in any state.
TEST(ConfigRules, RulesWithUnknownIdsAddNothing) {
    Config config("Group", "group", false);
    config.add_bool_option("a", "A", "", false);
    config.add_option_disable_dependency("a", "missing", std::vector<ConfigValue>{true});
    config.add_option_hidden_dependency("missing", "a", std::vector<ConfigValue>{true});
    EXPECT_TRUE(config.get_config_schema().disable_dependents.empty());
    EXPECT_TRUE(config.get_config_schema().hidden_values.empty());
}

// A state set by hand is not remembered as such. The rule finds "dep" already disabled and queues
// nothing, then clears it when "src" goes back to false, which queues the second Disabled.
TEST(ConfigStates, DisablingByHandQueuesOnlyAChangeAndSharesTheSetWithRules) {
    Config config("Group", "group", false);
    config.add_bool_option("src", "Src", "", false);
    config.add_bool_option("dep", "Dep", "", false);
    config.add_option_disable_dependency("dep", "src", std::vector<ConfigValue>{true});
    config.set_option_disabled("dep", false);
    EXPECT_TRUE(config.pending_updates.empty());
    config.set_option_disabled("dep", true);
    EXPECT_TRUE(config.is_option_disabled(1));
    config.set_option_value("src", true);
    EXPECT_TRUE(config.is_option_disabled(1));
    ASSERT_EQ(config.pending_updates.size(), 1u);
    EXPECT_EQ(config.pending_updates[0].kinds, Kinds{OptionUpdateKind::Disabled}) << "the rule found it disabled";
    config.set_option_value("src", false);
    EXPECT_FALSE(config.is_option_disabled(1)) << "the last writer wins";
    EXPECT_EQ(config.pending_updates[0].kinds, (Kinds{OptionUpdateKind::Disabled, OptionUpdateKind::Disabled}));
}

// Unlike set_option_disabled, these setters queue an update even when nothing changes: the
// repeated disabling of choice 2 and the enabling of choice 1, which was not disabled, each add a
// kind. All five calls on msaa_option land in one entry, in call order.
TEST(ConfigStates, DescriptionsAndDisabledChoicesQueueTheirKindsInOrder) {
    Config config("Graphics", "graphics", true);
    config.add_enum_option("msaa_option", "MSAA", "", {{0, "None"}, {1, "MSAA2X", "2X"}, {2, "MSAA4X", "4X"}}, 0);
    config.add_enum_option("rr_option", "Refresh rate", "Old", {{0, "Original"}, {1, "Display"}}, 0);
    EXPECT_EQ(config.get_option_value_description(0), "");
    EXPECT_FALSE(config.is_enum_value_disabled(0, 2));

    config.set_option_description("rr_option", "Display (144 Hz)");
    config.set_enum_value_disabled("msaa_option", 2, true);
    config.set_enum_value_disabled("msaa_option", 2, true);
    config.set_option_value_description("msaa_option", "Not supported by your GPU");
    config.set_option_value_description("msaa_option", "");
    config.set_enum_value_disabled("msaa_option", 1, false);

    EXPECT_EQ(config.get_option(1).description, "Display (144 Hz)");
    EXPECT_TRUE(config.is_enum_value_disabled(0, 2));
    EXPECT_FALSE(config.is_enum_value_disabled(0, 1));
    EXPECT_EQ(config.get_option_value_description(0), "");
    ASSERT_EQ(config.pending_updates.size(), 2u);
    EXPECT_EQ(config.pending_updates[0].option_index, 1u) << "entries in the order first queued";
    EXPECT_EQ(config.pending_updates[0].kinds, Kinds{OptionUpdateKind::Description});
    EXPECT_EQ(config.pending_updates[1].option_index, 0u);
    EXPECT_EQ(config.pending_updates[1].kinds,
              (Kinds{OptionUpdateKind::EnumValueDisabled, OptionUpdateKind::EnumValueDisabled, OptionUpdateKind::ValueDescription,
                     OptionUpdateKind::ValueDescription, OptionUpdateKind::EnumValueDisabled}));
}

// Setters ignore an unknown id, and state queries past the end answer false or an empty text
// instead of throwing, so a caller with a stale index gets the neutral state.
TEST(ConfigStates, UnknownIdsAndIndicesPastTheEndChangeAndReportNothing) {
    Config config("Group", "group", false);
    config.add_bool_option("a", "A", "", false);
    config.set_option_disabled("x", true);
    config.set_option_description("x", "text");
    config.set_option_value_description("x", "text");
    config.set_enum_value_disabled("x", 1, true);
    EXPECT_TRUE(config.pending_updates.empty());
    EXPECT_FALSE(config.is_option_disabled(7));
    EXPECT_FALSE(config.is_option_hidden(7));
    EXPECT_EQ(config.get_option_value_description(7), "");
    EXPECT_FALSE(config.is_enum_value_disabled(7, 1));
    config.update_option_dependencies(7);
    EXPECT_TRUE(config.pending_updates.empty());
}

} // namespace
