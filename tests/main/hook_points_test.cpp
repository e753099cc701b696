// The hook table: the game application's compiled copy matches generated/hook_points.json row by
// row (read with nlohmann json here, as a generator reads it), and every entry holds its hook.
#include "hook_points.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <set>
#include <string>

namespace {

// Parsed anew for each test. If the file can't be opened, parse throws and the test fails.
nlohmann::json table() {
    std::ifstream in(ZEPHRO_SOURCE_DIR "/generated/hook_points.json");
    return nlohmann::json::parse(in);
}

TEST(HookTable, TheCompiledTableIsTheDataRowByRow) {
    const nlohmann::json hooks = table().at("hooks");
    // Stops here on a mismatch, because the loop indexes the JSON rows by the compiled count.
    ASSERT_EQ(hooks.size(), vare_hook_point_count);
    std::set<std::string> rows;
    for (std::size_t i = 0; i < vare_hook_point_count; i++) {
        const nlohmann::json& row = hooks[i];
        const vare::HookPoint& point = vare_hook_points[i];
        // The compiled row holds its addresses as one string, so the JSON list is joined with ", "
        // in its own order; a different order in the data counts as a mismatch.
        std::string functions;
        for (const nlohmann::json& address : row.at("game_functions")) {
            functions += (functions.empty() ? "" : ", ") + address.get<std::string>();
        }
        std::string parameters;
        for (const nlohmann::json& parameter : row.at("parameters")) {
            parameters += (parameters.empty() ? "" : ", ") + parameter.get<std::string>();
        }
        SCOPED_TRACE(row.at("hook").get<std::string>() + " at " + functions);
        EXPECT_EQ(point.game_functions, functions);
        EXPECT_EQ(point.placement, row.at("placement").get<std::string>());
        EXPECT_EQ(point.hook, row.at("hook").get<std::string>());
        // A row returning void with parameters A and B must have the signature "void(A, B)"; no
        // parameters give "void()".
        EXPECT_EQ(point.signature, row.at("returns").get<std::string>() + "(" + parameters + ")");
        EXPECT_NE(point.function, nullptr);
        // A row names one place: the same hook at the same game functions twice needs a "where".
        EXPECT_TRUE(rows.insert(functions + " " + point.hook + " " + row.value("where", "")).second);
    }
}

TEST(HookTable, EveryPlacementIsOneOfTheFourKinds) {
    const nlohmann::json data = table();
    for (const nlohmann::json& row : data.at("hooks")) {
        const std::string placement = row.at("placement");
        EXPECT_TRUE(placement == "entry" || placement == "entry_early_return" || placement == "inside" ||
                    placement == "whole_body")
            << placement;
        if (placement == "entry_early_return") {
            EXPECT_NE(row.at("returns"), "void") << row.at("hook") << ": an early return needs the hook's answer";
        }
        for (const nlohmann::json& address : row.at("game_functions")) {
            const std::string text = address;
            // "0x" and eight hexadecimal digits make ten characters. Checked before the
            // conversion, so a short or padded address is reported as such.
            ASSERT_EQ(text.size(), 10u) << text;
            const unsigned long value = std::stoul(text, nullptr, 16);
            // The range includes 0x80000400 and excludes 0x90400000. The unsigned long comparison
            // keeps addresses with the top bit set from counting as negative.
            EXPECT_TRUE(value >= 0x80000400ul && value < 0x90400000ul) << text;
        }
    }
}

} // namespace
