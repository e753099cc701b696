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
#include <map>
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

// A name for a scratch file or folder that no other test run uses.
inline fs::path scratch_path(const std::string& stem) {
    std::random_device random;
    return fs::path(::testing::TempDir()) / (stem + "_" + std::to_string(random()) + "_" +
                                             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
}

// Runs a python3 program; its standard output as bytes.
inline std::string python(const std::string& program) {
    const fs::path script = scratch_path("zephro_config_script");
    const fs::path output = scratch_path("zephro_config_output");
    write_file(script, program);
    const std::string command = "python3 '" + script.string() + "' > '" + output.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << program;
    std::string text = read_file(output);
    std::error_code ec;
    fs::remove(script, ec);
    fs::remove(output, ec);
    return text;
}

// Texts already made by python, by the literal they were made from.
inline std::map<std::string, std::string>& python_dump_cache() {
    static std::map<std::string, std::string> cache;
    return cache;
}

// The texts python's json module writes for Python literals, with the layout the store's files
// must have: 4-space indent, sorted keys, UTF-8 without escapes. One python run for all the
// literals not made before (python starts slowly, so a suite asks for its texts up front).
inline std::vector<std::string> python_dumps(const std::vector<std::string>& literals) {
    auto& cache = python_dump_cache();
    std::vector<std::string> missing;
    for (const std::string& literal : literals) {
        if (cache.count(literal) == 0) {
            missing.push_back(literal);
        }
    }
    if (!missing.empty()) {
        std::string program = "import json, sys\nfor obj in [\n";
        for (const std::string& literal : missing) {
            program += literal + ",\n";
        }
        program += "]:\n    sys.stdout.buffer.write(json.dumps(obj, indent=4, sort_keys=True, "
                   "ensure_ascii=False).encode('utf-8') + b'\\0')\n";
        const std::string output = python(program);
        std::size_t start = 0;
        for (const std::string& literal : missing) {
            const std::size_t end = output.find('\0', start);
            if (end == std::string::npos) {
                ADD_FAILURE() << "python gave no text for " << literal;
                break;
            }
            cache[literal] = output.substr(start, end - start);
            start = end + 1;
        }
    }
    std::vector<std::string> texts;
    for (const std::string& literal : literals) {
        texts.push_back(cache[literal]);
    }
    return texts;
}

inline std::string python_dump(const std::string& literal) { return python_dumps({literal})[0]; }

// python's reading of a file, written back out in the same layout.
inline std::string python_redump(const fs::path& file) {
    return python("import json, sys\nwith open(r'''" + file.string() +
                  "''', encoding='utf-8') as f:\n    obj = json.load(f)\n"
                  "sys.stdout.buffer.write(json.dumps(obj, indent=4, sort_keys=True, "
                  "ensure_ascii=False).encode('utf-8'))\n");
}

// A fresh app folder (with its "mod_config" subfolder) for each test, removed afterwards.
class AppFolder : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = scratch_path("zephro_config");
        fs::create_directories(folder_ / "mod_config");
        zephro::set_app_folder_path(folder_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    fs::path path(const std::string& name) const { return folder_ / name; }

    fs::path folder_;
};

} // namespace config_test
