// Values read on other threads while the owner thread changes, applies, reverts, loads and
// saves them. Run under ThreadSanitizer too.
#include "config_test_util.h"
#include "zephro/config/config.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zephro::config;

class ConfigThreads : public config_test::AppFolder {};

// Long enough that a string value lives on the heap, so a torn copy would show.
const std::string kFirst(64, 'a');
const std::string kSecond(96, 'b');

// An option looked up on another thread stays whole while the owner adds options (which moves
// the option list): the lookup hands out a copy. The sanitizer runs catch a lookup that hands out
// a reference into the list.
TEST_F(ConfigThreads, OptionsLookedUpWhileOptionsAreAddedStayWhole) {
    Config config("General", "general", false);
    config.add_string_option("first", "First option with a long enough name", "A description", kFirst);
    std::atomic<bool> stop{false};
    std::atomic<int> bad_reads{0};
    std::thread reader([&] {
        while (!stop.load()) {
            const ConfigOption by_index = config.get_option(0);
            const ConfigOption by_id = config.get_option("first");
            if (by_index.id != "first" || by_id.name != "First option with a long enough name" ||
                std::get<StringOptions>(by_id.variant).default_value != kFirst) {
                bad_reads++;
            }
        }
    });
    for (int i = 0; i < 2000; i++) {
        config.add_bool_option("option_" + std::to_string(i), "Option", "", i % 2 == 0);
    }
    stop.store(true);
    reader.join();
    EXPECT_EQ(bad_reads.load(), 0);
    EXPECT_EQ(config.get_option(2000).id, "option_1999");
}

TEST_F(ConfigThreads, ReadersSeeOldOrNewValuesWhileTheOwnerChangesThem) {
    Config config("Graphics", "graphics", true);
    config.add_string_option("name", "Name", "", kFirst);
    config.add_number_option("scale", "Scale", "", 0, 10, 1, 1, false, 1.0);
    config.add_enum_option("mode", "Mode", "", {{0, "A"}, {1, "B"}}, 0);
    config.add_option_disable_dependency("scale", "mode", std::vector<std::uint32_t>{1});
    std::atomic<bool> stop{false};
    std::atomic<int> bad_reads{0};
    std::atomic<long> reads{0};
    const std::thread::id owner = std::this_thread::get_id();
    int permanent_calls = 0;
    config.set_option_change_callback("name", [&](ConfigValue, ConfigValue, OptionChangeContext context) {
        // Callbacks run on the thread that made the change, and may use the store.
        if (std::this_thread::get_id() != owner) {
            bad_reads++;
        }
        permanent_calls += context == OptionChangeContext::Permanent;
        config.get_temp_option_value("scale");
    });

    std::vector<std::thread> readers;
    for (int t = 0; t < 4; t++) {
        readers.emplace_back([&, t] {
            while (!stop.load()) {
                ConfigValue name = t % 2 ? config.get_option_value("name") : config.get_temp_option_value("name");
                const std::string* text = std::get_if<std::string>(&name);
                if (!text || (*text != kFirst && *text != kSecond)) {
                    bad_reads++;
                }
                ConfigValue scale = config.get_option_value("scale");
                if (!std::holds_alternative<double>(scale)) {
                    bad_reads++;
                }
                if (t == 0) {
                    nlohmann::json document = config.to_json();
                    if (document.size() != 3) {
                        bad_reads++;
                    }
                }
                config.is_option_disabled(1);
                reads++;
            }
        });
    }

    for (int i = 0; i < 300; i++) {
        config.set_option_value("name", i % 2 ? kSecond : kFirst);
        config.set_option_value("scale", static_cast<double>(i % 10));
        config.set_option_value("mode", std::uint32_t(i % 2));
        switch (i % 4) {
        case 0: config.apply_option("name"); break;
        case 1: config.revert_changes(); break;
        default: break;
        }
        if (i % 100 == 99) {
            ASSERT_TRUE(config.save_config());
            ASSERT_TRUE(config.load_config());
        }
        config.pending_updates.clear();
    }
    // Keep the owner busy until every reader has read at least a little.
    while (reads.load() < 200) {
        config.set_option_value("name", reads.load() % 2 ? kSecond : kFirst);
        config.apply_option("name");
    }
    stop = true;
    for (std::thread& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(bad_reads.load(), 0);
    EXPECT_GT(permanent_calls, 0);
}

} // namespace
