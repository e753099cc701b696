// The fixture the test-tool tests share: a fake guest world with the tools' additions, the
// options and the input script back at their defaults, and the test clock started at 0 and
// moved by the test.
#pragma once

#include "tools_world.h"

#include "hooks/free_camera.h"
#include "testtools/input_script.h"
#include "testtools/test_options.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

// The tools' world and state; a test class derives from it beside its ::testing::Test base.
class ToolsFixture {
protected:
    void set_up_tools() {
        vare::options::reset();
        vare::input_script::reset();
        vare::camera::reset_for_tests();
        vare::input_script::set_clock_for_tests(vtest::ToolsWorld::now);
        vtest::ToolsWorld::clock = 0;
    }
    void tear_down_tools() {
        vare::options::reset();
        vare::input_script::reset();
        vare::input_script::set_clock_for_tests(nullptr);
        vare::camera::reset_for_tests();
    }
    // Parses a command line (the program name first) with no actions but the state.
    static void parse(std::initializer_list<const char*> args, const vare::options::Actions& actions = {}) {
        std::vector<const char*> argv{"vareth-wilds"};
        argv.insert(argv.end(), args.begin(), args.end());
        vare::options::parse(static_cast<int>(argv.size()), argv.data(), actions);
    }
    static void script(const std::string& text) {
        std::istringstream in(text);
        vare::input_script::read(in);
    }
    // The first controller read starts the test clock at the current test time.
    static void start_clock() {
        std::uint16_t buttons = 0;
        float x = 0, y = 0;
        vare::input_script::overlay(1, &buttons, &x, &y, true);
    }
    static void at(double seconds) { vtest::ToolsWorld::clock = seconds; }
    void frame() { vare::input_script::run_frame(world.rdram, &world.ctx); }

    vtest::GuestWorld world;
    vtest::ToolsWorld tools{world};
    vare::options::State& o = vare::options::state();
};

class ToolsTest : public ::testing::Test, public ToolsFixture {
protected:
    void SetUp() override { set_up_tools(); }
    void TearDown() override { tear_down_tools(); }
};

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}
