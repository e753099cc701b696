// The Controls tab: its page (single-player mapping view, multiplayer player view and profile
// editing view), the mapping rows with their binding buttons, and the binding capture they start.
//
// Thread: the UI thread with the settings modal's context open, except queue_update and
// queue_live_controls_page_update, which the input layer's event pump calls from the main thread.
#pragma once

#include "zephromenus/config_page.h"
#include "zephroui/widgets/basic.h"
#include "zephroui/widgets/toggle.h"

#include "zephroinput/game_inputs.h"
#include "zephroinput/profiles.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace zephroui {

class PlayerCard;

// What a mapping row shows of one input.
struct GameInputContext {
    std::string name;
    std::string description;
    zephroinput::GameInput input = zephroinput::GameInput::None;
    bool clearable = true;
};

struct GameInputGroup {
    std::string name;
    std::vector<GameInputContext> inputs;
};

// One binding slot: the binding's glyph in "promptfont" (or a question mark for a binding
// without a glyph), and a breathing red dot while a binding is being captured.
class BindingButton : public Element {
public:
    BindingButton(ResourceId id, Element* parent, const std::string& text);
    ~BindingButton() override;
    void process_event(const Event& event) override;
    std::string_view get_type_name() override { return "BindingButton"; }

    void set_binding(const std::string& text);
    void set_recording(bool recording);
    void add_pressed_callback(std::function<void()> callback) { pressed_callbacks.push_back(std::move(callback)); }

    bool is_recording() const { return recording; }
    const std::string& get_binding_text() const { return binding_text; }
    Element* get_glyph() const { return glyph; }
    Svg* get_question_icon() const { return question_icon; }
    Element* get_recording_overlay() const { return recording_overlay; }
    Element* get_recording_dot() const { return recording_dot; }

    // The dot's scale at `ms` milliseconds of the widgets' clock: 0.85 +- 0.075, period 1.5 s.
    static float recording_dot_scale(uint64_t ms);

private:
    bool recording = false;
    std::string binding_text;
    Element* glyph = nullptr;
    Svg* question_icon = nullptr;
    Element* recording_overlay = nullptr;
    Element* recording_dot = nullptr;
    Element* recording_ring_holder = nullptr;
    Svg* recording_ring = nullptr;
    Style hover_style{ResourceId{kInvalidHandle}};
    Style focus_style{ResourceId{kInvalidHandle}};
    Style disabled_style{ResourceId{kInvalidHandle}};
    Style disabled_hover_style{ResourceId{kInvalidHandle}};
    std::vector<std::function<void()>> pressed_callbacks;
};

// One input: its name, two binding buttons and a clear (trash) or reset button.
class GameInputRow : public Element {
public:
    GameInputRow(ResourceId id, Element* parent, const GameInputContext& context, std::function<void()> on_hover,
                 std::function<void(zephroinput::GameInput, int)> on_binding_pressed,
                 std::function<void(zephroinput::GameInput, bool)> on_reset_or_clear);
    ~GameInputRow() override;
    void process_event(const Event& event) override;
    std::string_view get_type_name() override { return "GameInputRow"; }

    // Ends every button's recording look and refreshes the glyphs of the slots that changed.
    void update_bindings(const std::vector<zephroinput::InputBinding>& bindings);

    zephroinput::GameInput get_input() const { return input; }
    const std::vector<BindingButton*>& get_binding_buttons() const { return binding_buttons; }
    IconButton* get_reset_or_clear_button() const { return reset_or_clear_button; }

private:
    zephroinput::GameInput input;
    std::vector<zephroinput::InputBinding> shown_bindings;
    ScrollBuffer* scroll_buffer = nullptr;
    std::vector<BindingButton*> binding_buttons;
    IconButton* reset_or_clear_button = nullptr;
    Style active_style{ResourceId{kInvalidHandle}};
    std::function<void()> on_hover;
};

// A group of rows under an optional heading ("Menu Inputs").
class GameInputRowsWrapper : public Element {
public:
    GameInputRowsWrapper(ResourceId id, Element* parent, std::string name, bool is_menu_group);
    std::string_view get_type_name() override { return "GameInputRowsWrapper"; }
    bool is_menu_group = false;
};

class ConfigPageControls : public ConfigPage {
public:
    ConfigPageControls(ResourceId id, Element* parent);
    ~ConfigPageControls() override;
    void process_event(const Event& event) override;
    std::string_view get_type_name() override { return "ConfigPageControls"; }

    // Any thread: the next Update renders header, body and footer again. Hides
    // Element::queue_update, which the page reaches by its qualified name.
    void queue_update() { update_counter.fetch_add(1, std::memory_order_relaxed); }

    void build_input_groups();
    const GameInputContext* find_input_context(zephroinput::GameInput input) const;

    // What tests and the screenshot tool look at.
    const std::vector<GameInputRow*>& get_rows() const { return rows; }
    const std::vector<GameInputRowsWrapper*>& get_row_wrappers() const { return row_wrappers; }
    const std::vector<PlayerCard*>& get_player_cards() const { return player_cards; }
    IconToggle* get_device_toggle() const { return device_toggle; }
    Element* get_description_paragraph() const { return description_paragraph; }
    Label* get_editing_label() const { return editing_label; }
    Button* get_back_button() const { return back_button; }
    Button* get_assign_button() const { return assign_button; }
    Button* get_reset_button() const { return reset_button; }
    int32_t get_edited_profile() const { return edited_profile; }
    int32_t get_edited_player() const { return edited_player; }
    bool is_editing() const { return editing; }
    bool is_recording() const { return recording; }
    // How many full renders (header, body and footer) the page has made.
    uint32_t get_render_count() const { return render_count; }

private:
    void read_mode();
    void render_all();
    void render_header();
    void render_body();
    void render_footer();
    void render_body_players();
    void render_control_mappings();
    void update_mapping_rows();
    zephroinput::InputDevice edited_device() const;
    bool menu_group_hidden() const;

    void on_device_toggled(bool on);
    void on_binding_pressed(zephroinput::GameInput input, int slot);
    void on_reset_or_clear(zephroinput::GameInput input, bool reset);
    void on_hover(zephroinput::GameInput input);
    void on_edit_profile(int player);
    void on_profile_selected(int player, int profile);

    int32_t last_rendered_update = 0;
    std::atomic<int32_t> update_counter{0};
    int32_t edited_player = 0;
    int32_t edited_profile = -1;
    uint64_t player_count = 1;
    bool multiplayer = false;
    bool editing = true;
    bool keyboard_selected = false;
    bool recording = false;
    bool refresh_hints_after_capture = false;
    bool focus_first_binding = false;
    bool focus_card = false;
    GameInputGroup game_inputs;
    GameInputGroup menu_inputs{"Menu Inputs", {}};
    std::vector<PlayerCard*> player_cards;
    std::vector<GameInputRowsWrapper*> row_wrappers;
    std::vector<GameInputRow*> rows;
    IconToggle* device_toggle = nullptr;
    Element* description_paragraph = nullptr;
    Label* editing_label = nullptr;
    std::string editing_label_text;
    Button* back_button = nullptr;
    Button* assign_button = nullptr;
    Button* reset_button = nullptr;
    uint32_t render_count = 0;
};

// The page while it exists, else null. The pump reads it only through
// queue_live_controls_page_update, under live_controls_page_mutex, which the page's destructor
// takes to clear it; so the pump never touches a page being destroyed.
extern ConfigPageControls* live_controls_page;
std::mutex& live_controls_page_mutex();
// Any thread: queue_update on the live page, when there is one.
void queue_live_controls_page_update();

namespace config {
// Registers the "controls" settings tab; leaving the tab writes "controls.json".
void create_controls_tab(const std::string& name);
} // namespace config

} // namespace zephroui
