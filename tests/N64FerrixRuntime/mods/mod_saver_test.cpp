// The mod-config saver: one write about a second after a burst, writes of what was queued just
// before exit, and rescans while it writes.
#include "mod_test_support.h"

#include <chrono>
#include <thread>

namespace {

using namespace zephro::mods;
using modtest::json;
using modtest::LocalRegistry;
using modtest::manifest;
using modtest::TempApp;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Waits until the file exists (or the limit passes) and returns when it appeared.
Clock::time_point wait_for_file(const fs::path& path, std::chrono::milliseconds limit) {
    const Clock::time_point end = Clock::now() + limit;
    while (!fs::exists(path) && Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return Clock::now();
}

void make_mods(const TempApp& temp) {
    const json schema = {{"options", {{{"id", "level"}, {"name", "L"}, {"type", "Number"}, {"default", 1}}}}};
    temp.folder_mod("a", {{"mod.json", manifest("a", {{"enabled_by_default", false}, {"config_schema", schema}})}});
    temp.folder_mod("b", {{"mod.json", manifest("b", {{"enabled_by_default", false}})}});
}

TEST(ModConfigSaver, ABurstOfChangesIsWrittenOnceAboutASecondAfterItEnds) {
    TempApp temp("saver_burst");
    LocalRegistry local(temp);
    make_mods(temp);
    local.rescan();
    const fs::path list = temp.app / "mods.json";
    ASSERT_FALSE(fs::exists(list));

    const Clock::time_point first = Clock::now();
    local.registry.set_mod_enabled("a", true, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const Clock::time_point last = Clock::now();
    local.registry.set_mod_enabled("b", true, true);
    const Clock::time_point written = wait_for_file(list, std::chrono::milliseconds(4000));
    ASSERT_TRUE(fs::exists(list));

    const double after_last = std::chrono::duration<double>(written - last).count();
    const double after_first = std::chrono::duration<double>(written - first).count();
    std::printf("mods.json written %.3f s after the last change, %.3f s after the first\n", after_last, after_first);
    EXPECT_GE(after_last, 0.95);
    EXPECT_LT(after_last, 2.5); // loose: a loaded machine delays the wake-up
    // Written once: a second commit would have left a backup of the first.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(temp.app / "mods.json.bak"));
    json stored = json::parse(modtest::read_text(list));
    EXPECT_EQ(stored["enabled_mods"], (json{"a", "b"}));
    EXPECT_EQ(stored["mod_order"].size(), 2u);
    EXPECT_EQ(stored["latest_game_mode"], "");
}

TEST(ModConfigSaver, AGameStartRewritesTheListWithTheNewGameMode) {
    TempApp temp("saver_game_mode");
    make_mods(temp);
    {
        LocalRegistry local(temp);
        local.rescan();
        local.registry.set_mod_enabled("b", true, false);
        local.registry.set_latest_game_mode("hard_mode");
        wait_for_file(temp.app / "mods.json", std::chrono::milliseconds(3000));
    }
    json stored = json::parse(modtest::read_text(temp.app / "mods.json"));
    EXPECT_EQ(stored["latest_game_mode"], "hard_mode");
    EXPECT_EQ(stored["enabled_mods"], json{"b"});
}

// Requests queued just before the registry goes away are written, not dropped.
TEST(ModConfigSaver, WhatIsQueuedBeforeExitIsStillWritten) {
    TempApp temp("saver_exit");
    make_mods(temp);
    const Clock::time_point start = Clock::now();
    {
        LocalRegistry local(temp);
        local.rescan();
        local.registry.fetch_mod_config("a")->set_option_value("level", 7.0);
        local.registry.queue_mod_config_save("a");
        local.registry.queue_mod_config_save("not_opened");
        local.registry.move_mod_in_order("", "b", 0);
    }
    // The destructor waited for the writes, without the quiet second.
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 0.9);
    json stored = json::parse(modtest::read_text(temp.app / "mods.json"));
    EXPECT_EQ(stored["mod_order"], (json{"b", "a"}));
    json config = json::parse(modtest::read_text(temp.app / "mod_config" / "a.json"));
    EXPECT_EQ(config["mod_id"], "a");
    EXPECT_EQ(config["storage"]["level"], 7.0);
    EXPECT_FALSE(fs::exists(temp.app / "mod_config" / "not_opened.json"));

    // The stored values come back at the next open.
    LocalRegistry again(temp);
    again.rescan();
    EXPECT_EQ(again.registry.fetch_config_value_by_id("a", "level"), ConfigValue(7.0));
    EXPECT_EQ(again.order_ids(), (std::vector<std::string>{"b", "a"}));
}

// A broken "mods.json" or mod configuration whose values came from its ".bak": the saver's next
// write replaces the broken file and leaves the good backup alone.
TEST(ModConfigSaver, AWriteAfterABrokenFileKeepsTheGoodBackup) {
    TempApp temp("saver_backup");
    make_mods(temp);
    const fs::path list = temp.app / "mods.json";
    const fs::path config = temp.app / "mod_config" / "a.json";
    const std::string good_list = R"({"enabled_mods": ["a"], "latest_game_mode": "", "mod_order": ["b", "a"]})";
    const std::string good_config =
        R"({"mod_id": "a", "mod_version": "1.0.0", "zephro_version": "0.1.0", "storage": {"level": 5}})";
    modtest::write_file(list, "{\"enabled_mods\": [\"a\"");
    modtest::write_file(modtest::fs::path(list.string() + ".bak"), good_list);
    modtest::write_file(config, "not json");
    modtest::write_file(modtest::fs::path(config.string() + ".bak"), good_config);
    {
        LocalRegistry local(temp);
        local.rescan();
        ASSERT_EQ(local.order_ids(), (std::vector<std::string>{"b", "a"})) << "read from the backup";
        ASSERT_EQ(local.registry.fetch_config_value_by_id("a", "level"), ConfigValue(5.0));
        local.registry.fetch_mod_config("a")->set_option_value("level", 6.0);
        local.registry.queue_mod_config_save("a");
        local.registry.set_mod_enabled("b", true, true);
    }
    EXPECT_EQ(modtest::read_text(modtest::fs::path(list.string() + ".bak")), good_list);
    EXPECT_EQ(modtest::read_text(modtest::fs::path(config.string() + ".bak")), good_config);
    EXPECT_EQ(json::parse(modtest::read_text(list))["enabled_mods"], (json{"a", "b"}));
    EXPECT_EQ(json::parse(modtest::read_text(config))["storage"]["level"], 6.0);

    // The files now read: the next writes keep them as the backups.
    const std::string first_list = modtest::read_text(list);
    const std::string first_config = modtest::read_text(config);
    {
        LocalRegistry local(temp);
        local.rescan();
        local.registry.fetch_mod_config("a")->set_option_value("level", 7.0);
        local.registry.queue_mod_config_save("a");
        local.registry.set_mod_enabled("a", false, true);
    }
    EXPECT_EQ(modtest::read_text(modtest::fs::path(list.string() + ".bak")), first_list);
    EXPECT_EQ(modtest::read_text(modtest::fs::path(config.string() + ".bak")), first_config);
}

// Rescans free and rebuild the opened mods while the saver snapshots and writes them.
TEST(ModConfigSaver, RescansWhileTheSaverWritesAreSafe) {
    TempApp temp("saver_rescan");
    make_mods(temp);
    LocalRegistry local(temp);
    std::mutex registry_mutex; // stands in for the process-wide registry mutex
    local.rescan();
    std::thread changer([&] {
        for (int i = 0; i < 40; i++) {
            std::lock_guard lock(registry_mutex);
            local.registry.set_mod_enabled(i % 2 ? "a" : "b", i % 3 != 0, true);
            local.registry.queue_mod_config_save("a");
            local.registry.set_latest_game_mode("mode" + std::to_string(i));
        }
    });
    for (int i = 0; i < 20; i++) {
        std::lock_guard lock(registry_mutex);
        local.rescan();
    }
    changer.join();
    // Let the batch be written, then force the saver to finish while another rescan follows.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    local.registry.queue_mod_config_save("a");
    local.rescan();
    // The saver writes on its own thread: on a loaded machine the last batch can take a while.
    const Clock::time_point end = Clock::now() + std::chrono::seconds(30);
    std::string latest;
    while (Clock::now() < end) {
        if (fs::exists(temp.app / "mods.json")) {
            json stored = json::parse(modtest::read_text(temp.app / "mods.json"), nullptr, false);
            if (!stored.is_discarded() && stored.contains("latest_game_mode"))
                latest = stored["latest_game_mode"].get<std::string>();
            if (latest == "mode39" && fs::exists(temp.app / "mod_config" / "a.json"))
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(fs::exists(temp.app / "mod_config" / "a.json"));
    EXPECT_EQ(latest, "mode39");
}

} // namespace
