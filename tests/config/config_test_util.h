// Helpers shared by the configuration store's tests: a scratch app folder, whole-file reads
// and writes, and python3's json module as an independent writer.
#pragma once

#include "zephro/config/config.h"
#include "zephro/game.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace config_test {

namespace fs = std::filesystem;
using zephro::config::Config;
using zephro::config::ConfigValue;
using zephro::config::OptionChangeContext;

struct Call {
    ConfigValue new_value;
    ConfigValue old_value;
    OptionChangeContext context;
    bool operator==(const Call& other) const {
        return new_value == other.new_value && old_value == other.old_value && context == other.context;
    }
};

inline void PrintTo(const Call& call, std::ostream* os) {
    *os << "{new index " << call.new_value.index() << ", old index " << call.old_value.index() << ", context "
        << static_cast<int>(call.context) << "}";
}

// Records every call of an option's change callback.
inline std::shared_ptr<std::vector<Call>> record_calls(Config& config, const std::string& id) {
    auto log = std::make_shared<std::vector<Call>>();
    config.set_option_change_callback(id, [log](ConfigValue n, ConfigValue o, OptionChangeContext c) {
        log->push_back({std::move(n), std::move(o), c});
    });
    return log;
}


inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A fresh app folder (with its "mod_config" subfolder) for each test, removed afterwards.
class AppFolder : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        folder_ = fs::path(::testing::TempDir()) /
                  ("zephro_config_" + std::to_string(random()) + "_" +
                   std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(folder_ / "mod_config");
        zephro::set_app_folder_path(folder_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    fs::path path(const std::string& name) const { return folder_ / name; }

    // Runs a python3 program with its output in a file; the output as bytes.
    std::string python(const std::string& program) const {
        const fs::path script = folder_ / "script.py";
        const fs::path output = folder_ / "script.out";
        write_file(script, program);
        const std::string command = "python3 '" + script.string() + "' > '" + output.string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << program;
        std::string text = read_file(output);
        fs::remove(script);
        fs::remove(output);
        return text;
    }

    // The texts python's json module writes for Python literals, with the layout the store's
    // files must have: 4-space indent, sorted keys, UTF-8 without escapes. One python run.
    std::vector<std::string> python_dumps(const std::vector<std::string>& literals) const {
        std::string program = "import json, sys\nfor obj in [\n";
        for (const std::string& literal : literals) {
            program += literal + ",\n";
        }
        program += "]:\n    sys.stdout.buffer.write(json.dumps(obj, indent=4, sort_keys=True, "
                   "ensure_ascii=False).encode('utf-8') + b'\\0')\n";
        std::string output = python(program);
        std::vector<std::string> texts;
        std::size_t start = 0;
        for (std::size_t end; (end = output.find('\0', start)) != std::string::npos; start = end + 1) {
            texts.push_back(output.substr(start, end - start));
        }
        EXPECT_EQ(texts.size(), literals.size());
        texts.resize(literals.size());
        return texts;
    }
    std::string python_dump(const std::string& literal) const { return python_dumps({literal})[0]; }

    // python's reading of a file, written back out in the same layout.
    std::string python_redump(const fs::path& file) const {
        return python("import json, sys\nwith open(r'''" + file.string() +
                      "''', encoding='utf-8') as f:\n    obj = json.load(f)\n"
                      "sys.stdout.buffer.write(json.dumps(obj, indent=4, sort_keys=True, "
                      "ensure_ascii=False).encode('utf-8'))\n");
    }

    fs::path folder_;
};

} // namespace config_test
