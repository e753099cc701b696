/*
 * Builds the graphics settings tab, keeps its explanatory texts in step with the chosen values and
 * hands the stored values to the renderer. create_graphics_tab has to run first, because the
 * functions that read or change options reach the tab through graphics(), which throws until then.
 * Changing the resolution or the downsampling factor rewrites the downsampling text, from pending
 * or stored values depending on the change context. Loads and saves end in graphics_stored, which
 * refreshes that text and then pushes a GraphicsConfig. The fullscreen toggle and the MSAA and
 * framerate updates change single options while holding the option update mutex.
 */
#include "zephromenus/config_options.h"
#include "zephromenus/config_registry.h"
#include "zephroui_renderer/renderer_context.h"

#include "corvane/renderer_context.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace zephroui::config {

using zephro::config::Config;
using zephro::config::ConfigValue;
using zephro::config::OptionChangeContext;

namespace {

// Set by create_graphics_tab and checked by graphics(); nothing here sets it back to false.
bool graphics_tab_created = false;

// Shared by the slider's limits in create_graphics_tab and the clamp in manual_rate, so the menu
// and the renderer agree on the range.
constexpr double kManualRateMin = 20.0;
constexpr double kManualRateMax = 240.0;
constexpr double kManualRateDefault = 60.0;

// Looks the tab up again on each call instead of keeping a pointer. The key "graphics" must stay
// the same as the id passed to create_config_tab.
Config& graphics() {
    if (!graphics_tab_created)
        throw std::runtime_error("Graphics config has not been created yet. Call create_graphics_tab() first.");
    return get_config("graphics");
}

// A value that holds another type counts as 0, which is a valid choice for each enum option of
// this tab (Original, Off, Windowed, None or Auto).
uint32_t enum_value(const ConfigValue& value) {
    const uint32_t* held = std::get_if<uint32_t>(&value);
    return held ? *held : 0;
}

// A downsampling factor as stored: a number (truncated) or a boolean (0 or 1). Anything that is
// not one of the factors 0, 2 and 4 (another number, NaN, an infinity, another JSON type) falls
// back to 0 (off), so no stored value reaches an undefined conversion or aborts a load.
ConfigValue read_downsampling(const nlohmann::json& stored) {
    double number = 0.0;
    if (stored.is_boolean())
        number = stored.get<bool>() ? 1.0 : 0.0;
    else if (stored.is_number())
        number = stored.get<double>();
    // Written as a negated range test because comparisons with NaN are false, so NaN is rejected
    // here as well. The bounds also keep the cast below within what uint32_t can hold.
    if (!(number >= 0.0 && number < 5.0))
        return uint32_t(0);
    const auto factor = static_cast<uint32_t>(number);
    // 2.9 truncates to 2 and is kept, 3.7 truncates to 3 and becomes 0, and a stored true arrives
    // as 1 and becomes 0 too.
    return (factor == 2 || factor == 4) ? factor : uint32_t(0);
}

// Writes the factor itself (0, 2 or 4) as a number, which is the form read_downsampling accepts
// back.
nlohmann::json write_downsampling(const ConfigValue& value) { return enum_value(value); }

// The manual frame rate as the renderer takes it: a non-finite value is the default, the rest is
// held to the slider's range, then truncated toward zero.
int32_t manual_rate(const ConfigValue& value) {
    const double* held = std::get_if<double>(&value);
    // The finite test has to come before the clamp: std::clamp would pass NaN through, and casting
    // that to an integer is undefined. An infinity also gives 60, not the nearest limit.
    double rate = held && std::isfinite(*held) ? *held : kManualRateDefault;
    // 143.9 ends up as 143, 500 as 240 and 5 as 20.
    rate = std::clamp(rate, kManualRateMin, kManualRateMax);
    return static_cast<int32_t>(rate);
}

// After every load and every save: the downsampling text follows the stored values (a first
// start writes the defaults without running any change callback), then the renderer gets them.
void graphics_stored() {
    // Both the resolution and, through the Permanent context, the factor are read from the stored
    // values, so a pending choice does not leak into the text.
    const uint32_t resolution = enum_value(graphics().get_option_value("res_option"));
    update_downsampling_description(resolution, OptionChangeContext::Permanent);
    apply_graphics_config();
}

const char* const kResolutionDescription =
    "Sets the output resolution of the game. <zephro-color primary>Original</zephro-color> matches the game's original "
    "240p resolution. <zephro-color primary>Original 2x</zephro-color> will render at 480p. <zephro-color "
    "primary>Auto</zephro-color> will scale based on the game window's resolution.";
const char* const kDownsamplingDescription =
    "Renders at a higher resolution and scales it down to the output resolution for increased quality. Only available "
    "in <zephro-color primary>Original</zephro-color> and <zephro-color primary>Original 2x</zephro-color> "
    "resolution.<br /><br />Note: <zephro-color primary>4x</zephro-color> downsampling quality at <zephro-color "
    "primary>Original 2x</zephro-color> resolution may cause performance issues on low end devices, as it will cause "
    "the game to render <zephro-color warning>at almost 4k internal resolution</zephro-color>.";
const char* const kAspectDescription =
    "Sets the horizontal aspect ratio. <zephro-color primary>Original</zephro-color> uses the game's original 4:3 aspect "
    "ratio. <zephro-color primary>Expand</zephro-color> will adjust to match the game window's aspect ratio.";
const char* const kWindowDescription =
    "Sets whether the game should display <zephro-color primary>Windowed</zephro-color> or <zephro-color "
    "primary>Fullscreen</zephro-color>. You can also use <zephro-color primary>F11</zephro-color> or <zephro-color "
    "primary>Alt + Enter</zephro-color> to toggle this option.";
const char* const kMsaaDescription =
    "Sets the multisample anti-aliasing (MSAA) quality level. This reduces jagged edges in the final image at the "
    "expense of rendering performance.<br /><br /><zephro-color primary>Note: This option won't be available if your "
    "GPU does not support programmable MSAA sample positions, as it is currently required to avoid rendering "
    "glitches.</zephro-color>";
const char* const kHudDescription =
    "Adjusts the placement of HUD elements to fit the selected aspect ratio. <zephro-color primary>Expand</zephro-color> "
    "will use the aspect ratio of the game's output window.";

} // namespace

// Used for both the framerate choice and the manual slider, so the two show the same text. A rate
// of 144 ends it with "144hz".
std::string make_framerate_description(uint32_t refresh_rate) {
    return "Sets the game's output framerate. This option does not affect gameplay.<br /><br />Note: If you have issues "
           "with <zephro-color primary>Display</zephro-color> mode while using an external frame limiter, use "
           "<zephro-color primary>Manual</zephro-color> mode instead and configure it to that same frame limit.<br "
           "/><br /><zephro-color primary>Detected display refresh rate: " +
           std::to_string(refresh_rate) + "hz</zephro-color>";
}

Config& create_graphics_tab(const std::string& name) {
    // Raised before anything is registered, because the callbacks set up below go through
    // graphics() and would throw while it is false.
    graphics_tab_created = true;
    Config& store = create_config_tab(name, "graphics", true);
    store.save_callback = graphics_stored;
    store.load_callback = graphics_stored;
    // 60 stands in until update_framerate_description supplies the detected rate.
    const std::string framerate = make_framerate_description(60);
    // Adapts a two-argument handler to the store's three-argument callback by dropping the second
    // value. The handler is copied into the wrapper, so it outlives this function; the reference
    // to store is used only while the tab is being built.
    auto on_change = [&store](const std::string& id, auto callback) {
        store.set_option_change_callback(
            id, [callback](ConfigValue value, ConfigValue, OptionChangeContext context) { callback(value, context); });
    };

    store.add_bool_option("developer_mode", "Dev Mode", "Enables developer features.", false, true);
    store.add_enum_option("res_option", "Resolution", kResolutionDescription,
                          {{0, "Original"}, {1, "Original2x", "Original 2x"}, {2, "Auto"}}, 2, false);
    // Passes the new resolution straight on, while the factor is looked up in the store under the
    // same context.
    on_change("res_option", [](const ConfigValue& value, OptionChangeContext context) {
        update_downsampling_description(enum_value(value), context);
    });
    // The enum numbers are the factors themselves, not positions in the list, so the reader and
    // the description code can compare against 2 and 4 directly.
    store.add_enum_option("ds_option", "Downsampling Quality", kDownsamplingDescription, {{0, "Off"}, {2, "2x"}, {4, "4x"}}, 0,
                          false);
    // Ignores its own new value: the text depends on both options, and
    // update_downsampling_description fetches the factor itself. Only the resolution has to be
    // supplied.
    on_change("ds_option", [](const ConfigValue&, OptionChangeContext context) {
        update_downsampling_description(enum_value(get_graphics_option_value("res_option", context)), context);
    });
    // 2 is Auto in res_option. The same case gets its own text in update_downsampling_description.
    store.add_option_disable_dependency("ds_option", "res_option", std::vector<uint32_t>{2});
    store.set_option_json_reader("ds_option", read_downsampling);
    store.set_option_json_writer("ds_option", write_downsampling);
    store.add_enum_option("ar_option", "Aspect Ratio", kAspectDescription, {{0, "Original"}, {1, "Expand"}}, 1, false);
    store.add_enum_option("wm_option", "Window Mode", kWindowDescription, {{0, "Windowed"}, {1, "Fullscreen"}}, 0, false);
    store.add_enum_option("rr_option", "Framerate", framerate, {{0, "Original"}, {1, "Display"}, {2, "Manual"}}, 1, false);
    store.add_number_option("rr_manual_value", "", framerate, kManualRateMin, kManualRateMax, 1, 0, false, kManualRateDefault,
                            false);
    // Hidden for Original (0) and Display (1), which leaves the slider visible for Manual (2).
    store.add_option_hidden_dependency("rr_manual_value", "rr_option", std::vector<uint32_t>{0, 1});
    // The numbers 1 and 2 are used again in set_msaa_choices to disable single levels, so
    // renumbering here means changing them there.
    store.add_enum_option("msaa_option", "MS Anti-Aliasing", kMsaaDescription,
                          {{0, "None"}, {1, "MSAA2X", "2X"}, {2, "MSAA4X", "4X"}}, 1, false);
    store.add_enum_option("hr_option", "HUD Placement", kHudDescription,
                          {{0, "Original"}, {1, "Clamp16x9", "16:9"}, {2, "Expand"}}, 1, false);
    store.add_enum_option("api_option", "Graphics API", "Selects the graphics API to use.",
                          {{0, "Auto"}, {1, "D3D12"}, {2, "Vulkan"}}, 0, true);
    store.add_enum_option("hpfb_option", "High Precision Framebuffer", "Sets whether to use a high precision framebuffer.",
                          {{0, "Auto"}, {1, "On"}, {2, "Off"}}, 2, true);
    return store;
}

// Temporary reads the pending value; any other context reads the stored one.
ConfigValue get_graphics_option_value(const std::string& option_id, OptionChangeContext context) {
    Config& store = graphics();
    return context == OptionChangeContext::Temporary ? store.get_temp_option_value(option_id) : store.get_option_value(option_id);
}

// The caller passes the resolution and the context, and the factor is read in that same context so
// that the two belong together.
void update_downsampling_description(uint32_t resolution, OptionChangeContext context) {
    const uint32_t factor = enum_value(get_graphics_option_value("ds_option", context));
    std::string text;
    // Original with factor 2 renders 240p doubled, hence 480p, and factor 4 gives 960p. With the
    // factor off the text is empty, which replaces an earlier one. Resolutions other than 0 and 1
    // are treated as Auto.
    if (resolution == 0)
        text = factor == 2 ? "Rendered in 480p and scaled to 240p" : factor == 4 ? "Rendered in 960p and scaled to 240p" : "";
    else if (resolution == 1)
        text = factor == 2 ? "Rendered in 960p and scaled to 480p" : factor == 4 ? "Rendered in 4K and scaled to 480p" : "";
    else
        text = "Downsampling is not available at auto resolution";
    graphics().set_option_value_description("ds_option", text);
}

// Sends stored values, so pending menu choices do not reach the renderer from here. The struct is
// filled completely before the single call that hands it over.
void apply_graphics_config() {
    Config& store = graphics();
    auto option = [&store](const char* id) { return static_cast<int32_t>(enum_value(store.get_option_value(id))); };
    corvane::renderer::GraphicsConfig config;
    const ConfigValue developer = store.get_option_value("developer_mode");
    // The type is tested first because std::get throws on a mismatch; a value of another type
    // leaves developer mode off.
    config.developer_mode = std::holds_alternative<bool>(developer) && std::get<bool>(developer);
    config.res_option = option("res_option");
    config.wm_option = option("wm_option");
    config.hr_option = option("hr_option");
    // A plain cast, so the option's numbers 0, 1 and 2 have to match the GraphicsApi enumerators.
    config.api_option = static_cast<corvane::renderer::GraphicsApi>(option("api_option"));
    config.ar_option = option("ar_option");
    config.msaa_option = option("msaa_option");
    config.rr_option = option("rr_option");
    config.hpfb_option = option("hpfb_option");
    config.rr_manual_value = manual_rate(store.get_option_value("rr_manual_value"));
    config.ds_option = option("ds_option");
    corvane::renderer::set_graphics_config(config);
}

void toggle_fullscreen() {
    Config& store = graphics();
    {
        // Held across reading, flipping and applying, so two toggles that overlap cannot both
        // start from the same mode. The block ends before the renderer is called.
        std::lock_guard lock(option_updates_mutex());
        // Starts from the pending mode, so a choice not yet applied in the menu is what gets
        // flipped. A mode other than 0 turns into 0, Windowed.
        const uint32_t mode = enum_value(store.get_temp_option_value("wm_option"));
        store.set_option_value("wm_option", uint32_t(mode == 0 ? 1 : 0));
        store.apply_temp_option("wm_option");
    }
    apply_graphics_config();
}

// Takes the highest level from the renderer and leaves the decision to set_msaa_choices, which can
// thus be driven with a given level.
void set_msaa_availability(bool sample_positions_supported) {
    set_msaa_choices(sample_positions_supported, zephroui::renderer::get_max_msaa_level());
}

void set_msaa_choices(bool sample_positions_supported, int32_t level) {
    Config& store = graphics();
    std::lock_guard lock(option_updates_mutex());
    // Without sample positions the whole option is disabled, so the single levels need no handling
    // and the level is ignored.
    if (!sample_positions_supported) {
        store.set_option_value_description("msaa_option", "Not available (missing sample positions support)");
        store.set_option_disabled("msaa_option", true);
        return;
    }
    // Level 0 or below rules out 2X and 4X, level 1 rules out 4X alone, and from 2 upwards both
    // stay selectable.
    if (level <= 0) {
        store.set_enum_value_disabled("msaa_option", 1, true);
        store.set_enum_value_disabled("msaa_option", 2, true);
    } else if (level == 1) {
        store.set_enum_value_disabled("msaa_option", 2, true);
    }
}

void update_framerate_description(uint32_t refresh_rate) {
    Config& store = graphics();
    const std::string text = make_framerate_description(refresh_rate);
    // Taken after the text has been built, and kept over both updates so that they change together
    // for other holders of this mutex.
    std::lock_guard lock(option_updates_mutex());
    store.set_option_description("rr_option", text);
    store.set_option_description("rr_manual_value", text);
}

} // namespace zephroui::config
