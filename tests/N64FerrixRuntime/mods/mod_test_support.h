// Mods folders, packages and manifests made at test time.
#pragma once

#include "zephro/mods/mod_registry.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace modtest {

namespace fs = std::filesystem;
using nlohmann::json;

inline void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
}

inline void write_bytes(const fs::path& path, std::span<const std::uint8_t> bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Bytes that repeat nowhere in particular, the same for a seed on every run.
inline std::vector<std::uint8_t> random_bytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> out(size);
    for (std::uint8_t& b : out) {
        b = static_cast<std::uint8_t>(rng());
    }
    return out;
}

inline std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A manifest that opens, with `changes` merged over it (a null value removes the key).
inline std::string manifest(const std::string& id, const json& changes = json::object()) {
    json m = {{"game_id", "vareth"},    {"id", id},           {"display_name", "Mod " + id},
              {"authors", {"someone"}}, {"version", "1.0.0"}, {"minimum_zephro_version", "0.1.0"}};
    m.merge_patch(changes);
    return m.dump();
}

// An app folder with "mods" and "mod_config", removed at the end of the test.
struct TempApp {
    explicit TempApp(const std::string& name) {
        root = fs::path(ZEPHRO_BINARY_DIR) / "test_scratch" / (name + "_" + std::to_string(::getpid()));
        fs::remove_all(root);
        app = root / "app";
        mods = app / "mods";
        fs::create_directories(mods);
        fs::create_directories(app / "mod_config");
    }
    ~TempApp() { fs::remove_all(root); }

    // A folder of files; paths inside use "/".
    fs::path folder_mod(const std::string& name, const std::map<std::string, std::string>& files) const {
        for (const auto& [file, text] : files) {
            write_file(mods / name / file, text);
        }
        return mods / name;
    }

    // A zip package made by the `zip` tool from those files.
    fs::path zip_mod(const std::string& file_name, const std::map<std::string, std::string>& files) const {
        fs::path staging = root / "staging" / file_name;
        fs::remove_all(staging);
        for (const auto& [file, text] : files) {
            write_file(staging / file, text);
        }
        fs::path out = mods / file_name;
        std::string command = "cd '" + staging.string() + "' && zip -q -r -X '" + out.string() + "' .";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return out;
    }

    // A zip package written by the fixture writer (entries may lie; see make_package.py).
    fs::path raw_package(const std::string& file_name, json entries, bool cut_directory = false) const {
        fs::path out = mods / file_name;
        json spec = {{"out", out.string()}, {"entries", std::move(entries)}, {"cut_directory", cut_directory}};
        fs::path spec_file = root / (file_name + ".spec.json");
        write_file(spec_file, spec.dump());
        std::string command = "'" ZEPHRO_PYTHON3 "' '" ZEPHRO_SOURCE_DIR "/tests/N64FerrixRuntime/mods/make_package.py' '" +
                              spec_file.string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return out;
    }

    fs::path root;
    fs::path app;
    fs::path mods;
};

// A registry of its own (not the process-wide one) over a temporary app folder.
struct LocalRegistry {
    explicit LocalRegistry(const TempApp& temp) : app(temp) {
        zephro::set_app_folder_path(temp.app); // where the configuration store puts "mod_config"
        registry.add_game_id("vareth");
        registry.set_mod_list_path(temp.app / "mods.json");
        registry.set_mod_config_folder(temp.app / "mod_config");
    }

    // The rescan: scan, then apply "mods.json".
    std::vector<zephro::mods::ModOpenFailure> rescan() {
        auto failures = registry.scan_mods_folder(app.mods);
        registry.apply_stored_mod_list();
        return failures;
    }

    std::vector<std::string> order_ids() const {
        std::vector<std::string> ids;
        for (std::size_t index : registry.get_load_order()) {
            ids.push_back(registry.opened_mod(index).manifest.mod_id);
        }
        return ids;
    }

    const TempApp& app;
    zephro::mods::ModRegistry registry;
};

} // namespace modtest
