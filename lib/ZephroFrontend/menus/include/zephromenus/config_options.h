// Option rows and the options page. A row shows one option of a configuration store (its name
// above a widget fitting its kind) and reports user changes and hovers to its page; the page
// lists a whole store, writes changes into it, keeps its Apply button in step with the store's
// unapplied changes and turns the store's pending option updates into row updates once per UI
// frame.
//
// Thread: built and changed by the thread that has the menu's context open (the UI thread).
// Pending option updates of a store may also be queued by other threads (the graphics tab's
// helpers on the Gfx Thread); every writer of a store's updates and the page's copy-and-empty
// step hold config::option_updates_mutex().
#pragma once

#include "zephromenus/config_page.h"
#include "zephroui/widgets/choice.h"
#include "zephroui/widgets/input.h"
#include "zephroui/widgets/toggle.h"

#include "zephro/config/config.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace zephroui {

namespace config {
// Held around every change of a menu-shown store's pending option updates that can meet another
// thread's, and around the page's copy-and-empty step. Recursive: change callbacks that run under
// it queue updates themselves.
std::recursive_mutex& option_updates_mutex();
} // namespace config

using ConfigChangeCallback = std::function<void(const std::string&, zephro::config::ConfigValue)>;
using ConfigHoverCallback = std::function<void(const std::string&)>;

class ConfigOptionElement : public Element {
public:
    ConfigOptionElement(ResourceId id, Element* parent, std::string option_id, uint64_t option_index,
                        const zephro::config::Config* config, ConfigChangeCallback on_change, ConfigHoverCallback on_hover);
    void process_event(const Event& event) override;
    std::string_view get_type_name() override { return "ConfigOptionElement"; }
    virtual void update_value() = 0;
    virtual void update_disabled() = 0;
    void update_hidden();

    const std::string& get_option_id() const { return option_id; }
    uint64_t get_option_index() const { return option_index; }
    Label* get_name_label() const { return name_label; }

protected:
    // The value the row shows: the temporary one on a store with confirmation, else the applied.
    zephro::config::ConfigValue current_value() const;
    zephro::config::ConfigOption option() const;

    std::string option_id;
    uint64_t option_index;
    const zephro::config::Config* config;
    ConfigChangeCallback on_change;
    ConfigHoverCallback on_hover;
    Label* name_label = nullptr;
};

class ConfigOptionEnum : public ConfigOptionElement {
public:
    ConfigOptionEnum(ResourceId id, Element* parent, std::string option_id, uint64_t option_index,
                     const zephro::config::Config* config, ConfigChangeCallback on_change, ConfigHoverCallback on_hover);
    std::string_view get_type_name() override { return "ConfigOptionEnum"; }
    void update_value() override;
    void update_disabled() override { update_choices_disabled(); }
    void update_value_text();
    void update_choices_disabled();
    Radio* get_radio() const { return radio; }
    Label* get_value_text_label() const { return value_text_label; }

private:
    Radio* radio = nullptr;
    Label* value_text_label = nullptr;
};

class ConfigOptionNumber : public ConfigOptionElement {
public:
    ConfigOptionNumber(ResourceId id, Element* parent, std::string option_id, uint64_t option_index,
                       const zephro::config::Config* config, ConfigChangeCallback on_change, ConfigHoverCallback on_hover);
    std::string_view get_type_name() override { return "ConfigOptionNumber"; }
    void update_value() override;
    void update_disabled() override;
    Slider* get_slider() const { return slider; }

private:
    Slider* slider = nullptr;
};

class ConfigOptionString : public ConfigOptionElement {
public:
    ConfigOptionString(ResourceId id, Element* parent, std::string option_id, uint64_t option_index,
                       const zephro::config::Config* config, ConfigChangeCallback on_change, ConfigHoverCallback on_hover);
    std::string_view get_type_name() override { return "ConfigOptionString"; }
    void update_value() override;
    void update_disabled() override;
    TextInput* get_text_input() const { return text_input; }

private:
    TextInput* text_input = nullptr;
};

class ConfigOptionBool : public ConfigOptionElement {
public:
    ConfigOptionBool(ResourceId id, Element* parent, std::string option_id, uint64_t option_index,
                     const zephro::config::Config* config, ConfigChangeCallback on_change, ConfigHoverCallback on_hover);
    std::string_view get_type_name() override { return "ConfigOptionBool"; }
    void update_value() override;
    void update_disabled() override;
    Toggle* get_toggle() const { return toggle; }

private:
    Toggle* toggle = nullptr;
};

class ConfigPageOptionsMenu : public ConfigPage {
public:
    // Events Hover, Update and MenuAction.
    static constexpr uint32_t kEvents =
        event_bit(EventType::Hover) | event_bit(EventType::Update) | event_bit(EventType::MenuAction);

    ConfigPageOptionsMenu(ResourceId id, Element* parent, zephro::config::Config* config, bool markup_descriptions);
    void process_event(const Event& event) override;
    std::string_view get_type_name() override { return "ConfigPageOptionsMenu"; }

    void render_config_options();
    void render_confirmation_footer();

    const std::vector<ConfigOptionElement*>& get_rows() const { return rows; }
    Element* get_description_label() const { return description_label; }
    Button* get_apply_button() const { return apply_button; }
    const std::string& get_hovered_option_id() const { return hovered_option_id; }

private:
    void set_description(const std::string& text);
    void handle_pending_updates();
    void apply();

    zephro::config::Config* config;
    bool markup_descriptions;
    std::vector<ConfigOptionElement*> rows;
    Element* description_label = nullptr;
    std::string hovered_option_id;
    Button* apply_button = nullptr;
    ConfigHoverCallback on_hover;
    ConfigChangeCallback on_change;
};

} // namespace zephroui
