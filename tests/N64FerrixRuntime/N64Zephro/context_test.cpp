// Program context tables and the console-SDK name sets.

#include <gtest/gtest.h>

#include <N64Zephro/context.h>
#include <N64Zephro/sdk_names.h>

namespace {

using N64Zephro::ProgramContext;

// The refused third call must leave no trace. The name table maps a name to its position in
// dependencies, so "b" stays at 1, and the event-name and import-name tables hold one entry per
// dependency and must keep the same length as the list.
TEST(ProgramContext, RepeatedDependencyIsRefusedAndLeavesAllFourTablesUnchanged) {
    ProgramContext c;
    EXPECT_TRUE(c.add_dependency("a"));
    EXPECT_TRUE(c.add_dependency("b"));
    EXPECT_FALSE(c.add_dependency("a"));
    EXPECT_EQ(c.dependencies, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(c.dependencies_by_name.size(), 2u);
    EXPECT_EQ(c.dependencies_by_name.at("b"), 1u);
    EXPECT_EQ(c.dependency_event_names.size(), 2u);
    EXPECT_EQ(c.dependency_import_names.size(), 2u);
}

TEST(ProgramContext, DependencyEventsAreFoundAgainAndNeedAnExistingDependency) {
    ProgramContext c;
    c.add_dependency("a");
    c.add_dependency("b");
    size_t index = 99;
    // With two dependencies the valid indices are 0 and 1, so 2 is the first one out of range. The
    // refused call must not write its output either: index keeps the marker 99.
    EXPECT_FALSE(c.add_dependency_event("e", 2, index));
    EXPECT_TRUE(c.dependency_events.empty());
    EXPECT_EQ(index, 99u);

    ASSERT_TRUE(c.add_dependency_event("e", 1, index));
    EXPECT_EQ(index, 0u);
    ASSERT_TRUE(c.add_dependency_event("f", 1, index));
    EXPECT_EQ(index, 1u);
    // The same name under the same dependency is found again: the call still succeeds and gives
    // back index 0 instead of appending.
    ASSERT_TRUE(c.add_dependency_event("e", 1, index));
    EXPECT_EQ(index, 0u);
    ASSERT_TRUE(c.add_dependency_event("e", 0, index)); // same name, other dependency: a new event
    EXPECT_EQ(index, 2u);
    // Event indices run across all dependencies: ("e", 1) is 0, ("f", 1) is 1 and ("e", 0) is 2,
    // which makes three entries after four successful calls.
    ASSERT_EQ(c.dependency_events.size(), 3u);
    EXPECT_EQ(c.dependency_events[2].dependency_index, 0u);
    EXPECT_EQ(c.dependency_events[2].event_name, "e");
    EXPECT_EQ(c.dependency_event_names[1].at("f"), 1u);
}

// Import indices are positions in the one import_symbols list: "f" gets 0, "g" gets 1 and the
// second "f" gets 2. Unlike dependency events, a repeated import is appended, and the name table
// of its dependency then points at index 2.
TEST(ProgramContext, ImportingANameTwiceAddsTwoEntriesAndTheNameMapsToTheNewer) {
    ProgramContext c;
    c.add_dependency("a");
    c.add_dependency("b");
    c.add_import("f", 1);
    c.add_import("g", 0);
    c.add_import("f", 1);
    ASSERT_EQ(c.import_symbols.size(), 3u);
    EXPECT_EQ(c.import_symbols[2].name, "f");
    EXPECT_EQ(c.import_symbols[2].dependency_index, 1u);
    EXPECT_EQ(c.dependency_import_names[1].at("f"), 2u);
    EXPECT_EQ(c.dependency_import_names[0].at("g"), 1u);
    EXPECT_FALSE(c.dependency_import_names[0].contains("f"));
}

TEST(ProgramContext, CallbacksAndEventsAreAppendedInOrder) {
    ProgramContext c;
    // The dependency event index comes first and the function index second; the two checks on
    // callbacks[0] would catch a swap.
    EXPECT_TRUE(c.add_callback(3, 7));
    c.add_event("x");
    c.add_event("x");
    ASSERT_EQ(c.callbacks.size(), 1u);
    EXPECT_EQ(c.callbacks[0].function_index, 7u);
    EXPECT_EQ(c.callbacks[0].dependency_event_index, 3u);
    // Events are not merged by name, so "x" added twice gives two symbols.
    ASSERT_EQ(c.event_symbols.size(), 2u);
}

// Puts at least one entry into each table that the move tests below look at, and sets the flag, so
// that a member forgotten by the move assignment shows up. A table added to those tests needs an
// entry here as well.
ProgramContext filled_context() {
    ProgramContext c;
    N64Zephro::Section section;
    section.ram_addr = 0x80000000;
    section.size = 8;
    c.sections.push_back(section);
    N64Zephro::Function function;
    function.vram = 0x80000000;
    function.words = {1, 2};
    function.name = "f";
    c.functions.push_back(function);
    c.functions_by_vram[0x80000000].push_back(0);
    c.rom = {1, 2, 3};
    c.resolve_calls_at_run_time = true;
    // The dependency has to come first: the import and the event refer to it by index 0, and the
    // callback then refers to that event by index 0.
    c.add_dependency("d");
    c.add_import("i", 0);
    size_t index;
    c.add_dependency_event("e", 0, index);
    c.add_callback(0, 0);
    c.add_event("ev");
    c.exported_funcs.push_back(0);
    c.replacements.push_back({0, 1, 2, 3});
    c.hooks.push_back({0, 1, 2, 1});
    return c;
}

TEST(ProgramContext, MovingAContextIntoItselfChangesNothing) {
    ProgramContext c = filled_context();
    ProgramContext& same = c;
    // A move assignment that clears its target before reading the source would lose everything
    // here, since both are the same object. Going through a reference avoids the warning compilers
    // can give for a plain self-move.
    c = std::move(same);
    EXPECT_EQ(c.functions.size(), 1u);
    EXPECT_EQ(c.functions[0].words, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(c.sections.size(), 1u);
    EXPECT_EQ(c.rom.size(), 3u);
    EXPECT_TRUE(c.resolve_calls_at_run_time);
    EXPECT_EQ(c.dependencies.size(), 1u);
    EXPECT_EQ(c.dependency_import_names.size(), 1u);
    EXPECT_EQ(c.hooks.size(), 1u);
}

// The empty source must replace the old contents, not merge with them, and the flag must fall back
// to false along with the tables.
TEST(ProgramContext, MovingAnEmptyContextInEmptiesEveryTable) {
    ProgramContext c = filled_context();
    c = ProgramContext{};
    EXPECT_TRUE(c.sections.empty());
    EXPECT_TRUE(c.functions.empty());
    EXPECT_TRUE(c.functions_by_vram.empty());
    EXPECT_TRUE(c.rom.empty());
    EXPECT_FALSE(c.resolve_calls_at_run_time);
    EXPECT_TRUE(c.dependencies.empty());
    EXPECT_TRUE(c.dependencies_by_name.empty());
    EXPECT_TRUE(c.import_symbols.empty());
    EXPECT_TRUE(c.dependency_events.empty());
    EXPECT_TRUE(c.dependency_event_names.empty());
    EXPECT_TRUE(c.dependency_import_names.empty());
    EXPECT_TRUE(c.replacements.empty());
    EXPECT_TRUE(c.exported_funcs.empty());
    EXPECT_TRUE(c.callbacks.empty());
    EXPECT_TRUE(c.event_symbols.empty());
    EXPECT_TRUE(c.hooks.empty());
}

TEST(SdkNameSets, HoldTheirNamesOnceAndCompareExactly) {
    using namespace N64Zephro;
    // These sizes pin the sets: adding or dropping a name means changing the count here.
    EXPECT_EQ(sdk_library_names.size(), 358u);
    EXPECT_EQ(sdk_api_names.size(), 116u);
    EXPECT_EQ(standard_library_names.size(), 83u);
    EXPECT_TRUE(sdk_api_names.contains("osCreateThread"));
    EXPECT_TRUE(sdk_library_names.contains("osCreateThread"));
    EXPECT_FALSE(sdk_api_names.contains("oscreatethread"));
    EXPECT_FALSE(sdk_library_names.contains("OSCreateThread"));
    EXPECT_TRUE(sdk_library_names.contains("__rmonRunThread"));
    // All API names but osPiReadIo are library names too.
    for (const auto& name : sdk_api_names) {
        // Comparing with the condition checks both directions: a missing API name fails, and so
        // would osPiReadIo turning up among the library names.
        EXPECT_EQ(sdk_library_names.contains(name), name != "osPiReadIo") << name;
    }
    // setjmp and longjmp are the only standard-library names that are also SDK library names.
    for (const auto& name : standard_library_names) {
        EXPECT_EQ(sdk_library_names.contains(name), name == "setjmp" || name == "longjmp") << name;
    }
}

} // namespace
