// The restoration tests' General tab: the camera's options and then the restoration options, in
// a config of the test's own that the menu services hand out; options set and applied by key;
// log switches turned on by their variable and off again at the end.
#pragma once

#include "game_services.h"
#include "guest_world.h"

#include "frontend.h"
#include "hooks/free_camera.h"
#include "hooks/game_fixes.h"
#include "hooks/guest_access.h"
#include "hooks/restoration.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace vtest {

class RestorationTest : public ::testing::Test {
protected:
    void SetUp() override {
        current_general() = &config;
        saved_menus = vare::menus();
        vare::MenuServices s = saved_menus;
        s.general_config = []() -> zephro::config::Config& { return *current_general(); };
        vare::set_menu_services(s);
        vare::camera::register_options(config);
        vare::restoration::add_all(config);
    }
    void TearDown() override {
        vare::set_menu_services(saved_menus);
        vare::beryl_bay::set_third_stone_query(nullptr);
        current_general() = nullptr;
        for (const std::string& variable : switched_on) {
            unsetenv(variable.c_str());
        }
        if (!switched_on.empty()) {
            vare::reread_log_switches();
        }
    }
    void set(const char* key, std::uint32_t value) {
        config.set_option_value(key, value);
        config.apply_option(key);
    }
    // Turns a log switch on (its variable set to the empty string) until the test ends.
    void log_on(const char* variable) {
        setenv(variable, "", 1);
        switched_on.push_back(variable);
        vare::reread_log_switches();
    }
    static zephro::config::Config*& current_general() {
        static zephro::config::Config* general = nullptr;
        return general;
    }
    zephro::config::Config config{"General", "general", true};
    vare::MenuServices saved_menus{};
    std::vector<std::string> switched_on;
};

// The same with a guest world and the game's further functions.
class RestorationWorldTest : public RestorationTest {
protected:
    GuestWorld world;
    GameServices game{world};
};

inline std::string hex8(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", v);
    return text;
}

} // namespace vtest
