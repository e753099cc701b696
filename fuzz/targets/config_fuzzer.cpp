// A settings file through the configuration store: every option kind, a custom reader, loading
// with its fallbacks, then the stored form written out again.
#include "fuzz_support.h"
#include "zephro/config/config.h"
#include "zephro/game.h"

#include <nlohmann/json.hpp>

#include <cstdint>

using namespace zephro::config;

// Writes the input to a settings file in the scratch folder, loads it into a store built anew for
// each input, and serialises the result. The application folder is set once, before the first
// store is made. Return values are dropped, so a run fails only by crashing or by an exception
// that escapes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = [] {
        zephro::set_app_folder_path(fuzz::scratch());
        return true;
    }();
    (void)ready;
    const std::filesystem::path path = fuzz::scratch() / "general.json";
    std::error_code ec;
    // A backup left by an earlier input could otherwise serve as the fallback, and the result
    // would no longer depend on this input alone.
    std::filesystem::remove(zephro::with_suffix(path, ".bak"), ec);
    fuzz::write_file(path, data, size);

    Config config("General", "general", true);
    config.add_enum_option("msaa", "MSAA", "", {{0, "None"}, {1, "MSAA2X", "2X"}, {2, "MSAA4X", "4X"}}, 1);
    config.add_number_option("volume", "Volume", "", 0, 100, 1, 0, true, 80);
    config.add_number_option("scale", "Scale", "", 0.5, 4, 0.25, 2, false, 1.5);
    config.add_number_option("free", "Free", "", 0, 0, 0, 0, false, 0);
    config.add_string_option("name", "Name", "", "player");
    config.add_bool_option("fullscreen", "Fullscreen", "", false);
    config.add_option_disable_dependency("scale", "msaa", std::vector<std::uint32_t>{0, 2});
    config.add_option_hidden_dependency("name", "fullscreen", std::vector<ConfigValue>{ConfigValue(true)});
    // Doubles a number, so 3 is read as 6, and turns other JSON types into 0.0.
    config.set_option_json_reader("free", [](const nlohmann::json& value) -> ConfigValue {
        return value.is_number() ? ConfigValue(value.get<double>() * 2) : ConfigValue(0.0);
    });
    (void)config.load_config();
    (void)config.get_load_report().describe();
    (void)config.to_json().dump(4, ' ', false, nlohmann::json::error_handler_t::replace);
    return 0;
}
