// The controls page's mapping rows: BindingButton, GameInputRow and GameInputRowsWrapper.
#include "zephromenus/controls_page.h"

#include "menu_elements.h"

#include "zephroui/widgets/containers.h"

#include <cmath>
#include <numbers>

namespace zephroui {

namespace {

using TC = theme::Color;
using zephroinput::GameInput;
using zephroinput::InputBinding;

// Used for both the rows and their binding buttons, so the corners match.
constexpr float kSmallRadius = 8.0f;

} // namespace

// ============================================================================================
// BindingButton
// ============================================================================================

BindingButton::BindingButton(ResourceId id, Element* parent, const std::string& text)
    : Element(id, parent,
              event_bit(EventType::Click) | event_bit(EventType::Focus) | event_bit(EventType::Hover) |
                  event_bit(EventType::Enable),
              "button", false),
      binding_text(text) {
    enable_focus();
    set_display(Display::Flex);
    set_position(Position::Relative);
    // The same grow, shrink and basis on every button makes the slots of a row share its width
    // evenly.
    set_flex_with_basis(1, 1, 100, Unit::Percent);
    set_align_items(AlignItems::Center);
    set_justify_content(JustifyContent::Center);
    set_width(100, Unit::Percent);
    // The top and bottom borders are taken off, so that the button with its borders comes to 56,
    // the height of the box that GameInputRow puts it in.
    set_height(56 - 2 * kBorderWidth, Unit::Dp);
    set_padding(8, Unit::Dp);
    set_border_width(kBorderWidth, Unit::Dp);
    set_border_radius(kSmallRadius, Unit::Dp);
    set_border_color_theme(TC::ElevatedSoft);
    set_background_color_theme(TC::ElevatedSoft);
    set_color_theme(TC::TextDim);
    set_cursor(Cursor::Pointer);

    hover_style.set_border_color_theme(TC::ElevatedBorder);
    hover_style.set_background_color_theme(TC::Elevated);
    hover_style.set_color_theme(TC::Text);
    focus_style.set_border_color_theme(TC::ElevatedBorderHard);
    focus_style.set_background_color_theme(TC::Elevated);
    focus_style.set_color_theme(TC::TextActive);
    disabled_style.set_color_theme(TC::TextDim);
    disabled_style.set_opacity(0.5f);
    disabled_style.set_cursor(Cursor::None);
    add_style(&hover_style, "hover");
    add_style(&focus_style, "focus");
    add_style(&disabled_style, "disabled");
    add_style(&disabled_hover_style, {"hover", "disabled"});

    ContextId context = get_current_context();
    // The binding text is drawn in promptfont, whose characters are input symbols, so the string
    // is a glyph and not a readable name.
    glyph = make_div(this, true);
    glyph->set_position(Position::Absolute);
    glyph->set_top(50, Unit::Percent);
    glyph->set_left(50, Unit::Percent);
    glyph->set_translate_2d(-50, -50, Unit::Percent);
    glyph->set_font_family("promptfont");
    glyph->set_font_size(32, Unit::Dp);
    glyph->set_font_style(FontStyle::Normal);
    glyph->set_font_weight(400);
    glyph->set_line_height(32, Unit::Dp);
    glyph->set_opacity(1);

    // Sits at the same centre as the glyph. set_binding displays one of the two and takes the
    // other out of the layout.
    question_icon = context.create_element<Svg>(this, "icons/Question.svg");
    question_icon->set_position(Position::Absolute);
    question_icon->set_width(32, Unit::Dp);
    question_icon->set_height(32, Unit::Dp);
    question_icon->set_top(50, Unit::Percent);
    question_icon->set_left(50, Unit::Percent);
    question_icon->set_translate_2d(-50, -50, Unit::Percent);

    // Has to come after both the glyph and the question icon exist, because it changes the two of
    // them.
    set_binding(text);

    // Covers the whole button and is created after the glyph and the icon, so it lies above them.
    // It starts at opacity 0 and is shown and hidden through opacity alone.
    recording_overlay = make_div(this);
    recording_overlay->set_display(Display::Flex);
    recording_overlay->set_position(Position::Absolute);
    recording_overlay->set_inset(0, Unit::Dp);
    recording_overlay->set_align_items(AlignItems::Center);
    recording_overlay->set_justify_content(JustifyContent::Center);
    recording_overlay->set_opacity(0);

    recording_dot = make_div(recording_overlay);
    recording_dot->set_width(24, Unit::Dp);
    recording_dot->set_height(24, Unit::Dp);
    // Half of the 24dp width, which turns the square into a circle.
    recording_dot->set_border_radius(12, Unit::Dp);
    recording_dot->set_background_color_theme(TC::Danger);

    // Positioned absolutely so that it takes no room in the overlay's flex layout and the dot
    // stays centred. At 36dp against 24dp it leaves 6dp around the unscaled dot.
    recording_ring_holder = make_div(recording_overlay);
    recording_ring_holder->set_position(Position::Absolute);
    recording_ring_holder->set_top(50, Unit::Percent);
    recording_ring_holder->set_left(50, Unit::Percent);
    recording_ring_holder->set_width(36, Unit::Dp);
    recording_ring_holder->set_height(36, Unit::Dp);
    recording_ring_holder->set_translate_2d(-50, -50, Unit::Percent);
    recording_ring = context.create_element<Svg>(recording_ring_holder, "icons/RecordBorder.svg");
    recording_ring->set_width(36, Unit::Dp);
    recording_ring->set_height(36, Unit::Dp);
    recording_ring->set_image_color_theme(TC::Danger);
}

BindingButton::~BindingButton() = default;

float BindingButton::recording_dot_scale(uint64_t ms) {
    // Swings between 0.775 and 0.925 once every 1500 ms: 0 gives 0.85, 375 gives the maximum and
    // 1125 the minimum. The remainder is taken on the integer, because a large millisecond count
    // converted to float first would lose the precision the movement needs.
    return 0.85f + 0.075f * std::sin(2.0f * std::numbers::pi_v<float> * float(ms % 1500) / 1500.0f);
}

// The exact text "UNKNOWN" selects the question icon; other text, including an empty string, goes
// to the glyph. Only display is changed here, while set_recording works on opacity, so the binding
// can change during a recording without ending its look.
void BindingButton::set_binding(const std::string& text) {
    binding_text = text;
    if (text == "UNKNOWN") {
        glyph->set_text("");
        glyph->set_display(Display::None);
        question_icon->set_display(Display::Block);
    } else {
        glyph->set_text(text);
        glyph->set_display(Display::Block);
        question_icon->set_display(Display::None);
    }
}

// Fades both the glyph and the icon, since either may be the displayed one. Calling it again with
// the same value does no harm.
void BindingButton::set_recording(bool on) {
    recording = on;
    glyph->set_opacity(on ? 0.0f : 1.0f);
    question_icon->set_opacity(on ? 0.0f : 1.0f);
    recording_overlay->set_opacity(on ? 1.0f : 0.0f);
    // Starts the animation. The Update handler then queues itself for as long as recording stays
    // on, so switching off needs no call here.
    if (on)
        Element::queue_update();
}

void BindingButton::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Click:
        // A disabled button neither runs its callbacks nor changes its recording state.
        if (!is_enabled())
            break;
        // The callbacks run before the toggle and still see the old recording state. Whatever
        // state they leave is flipped afterwards, so a callback that switches recording off itself
        // ends with it on.
        for (auto& callback : pressed_callbacks)
            callback();
        set_recording(!recording);
        break;
    case EventType::Update: {
        const uint64_t ms = widget_time_ns() / 1'000'000ull;
        // Asks for another update only while something moves, so a button that is neither
        // recording nor focused stops costing time per frame.
        bool again = false;
        if (recording) {
            const float scale = recording_dot_scale(ms);
            recording_dot->set_scale_2d(scale, scale);
            again = true;
        }
        // The recording dot and the focus pulse are independent and may run in the same update.
        if (is_style_enabled("focus")) {
            const Color pulse = get_pulse_color(750);
            focus_style.set_color(pulse);
            focus_style.set_border_color(pulse);
            // The focus style is already enabled, so its changed colours have to be applied again
            // to reach the element.
            apply_styles();
            again = true;
        }
        if (again)
            queue_update();
        break;
    }
    default:
        // Hover, focus and enable as every button takes them; a focused button pulses.
        apply_common_event(*this, event);
        // Queues the first update; from then on the Update case keeps the pulse going until the
        // focus style is off.
        if (event.type == EventType::Focus && std::get<EventFocus>(event.variant).active)
            queue_update();
        break;
    }
}

// ============================================================================================
// GameInputRow
// ============================================================================================

GameInputRow::GameInputRow(ResourceId id, Element* parent, const GameInputContext& context, std::function<void()> on_hover,
                           std::function<void(GameInput, int)> on_binding_pressed,
                           std::function<void(GameInput, bool)> on_reset_or_clear)
    : Element(id, parent, event_bit(EventType::Focus) | event_bit(EventType::Hover), "div", false), input(context.input),
      on_hover(std::move(on_hover)) {
    // One style for both focus and hover, switched on and off in process_event.
    active_style.set_background_color_theme(TC::ElevatedSoft);
    set_display(Display::Flex);
    set_position(Position::Relative);
    set_flex_direction(FlexDirection::Row);
    set_align_items(AlignItems::Center);
    set_justify_content(JustifyContent::SpaceBetween);
    set_width(100, Unit::Percent);
    set_height(64, Unit::Dp);
    set_padding_top(4, Unit::Dp);
    set_padding_right(16, Unit::Dp);
    set_padding_bottom(4, Unit::Dp);
    set_padding_left(20, Unit::Dp);
    set_border_radius(kSmallRadius, Unit::Dp);
    set_background_color_theme(TC::Transparent);
    add_style(&active_style, "cont_opt_active");
    set_id("GameInputRow (" + context.name + ")");

    ContextId ui = get_current_context();
    Label* name = ui.create_element<Label>(this, context.name, theme::Typography::LabelMedium);
    // This basis of 300% and the 400% of the box below overflow the row on purpose or not, but
    // with equal shrink factors they are cut back in proportion, leaving the name and the buttons
    // at about 3 to 4.
    name->set_flex_with_basis(2, 1, 300, Unit::Percent);
    name->set_height_auto();

    Element* box = make_div(this);
    box->set_display(Display::Flex);
    box->set_position(Position::Relative);
    box->set_flex_with_basis(2, 1, 400, Unit::Percent);
    box->set_flex_direction(FlexDirection::Row);
    box->set_align_items(AlignItems::Center);
    box->set_justify_content(JustifyContent::SpaceBetween);
    box->set_width(100, Unit::Percent);
    box->set_height(56, Unit::Dp);
    box->set_padding_right(12, Unit::Dp);
    box->set_padding_left(4, Unit::Dp);
    box->set_gap(4, Unit::Dp);

    // Buttons are added in slot order, so an index into binding_buttons is also the binding slot
    // that is reported and updated.
    for (int slot = 0; slot < zephroinput::bindings_per_input; ++slot) {
        BindingButton* button = ui.create_element<BindingButton>(box, std::string());
        // The callback is copied into each button and called without a test, so it must not be
        // empty. It reads the input from the row and not from context, which is a reference that
        // may end with the constructor.
        button->add_pressed_callback([this, slot, on_binding_pressed] { on_binding_pressed(input, slot); });
        button->set_id("BindingButton (" + context.name + " Binding " + std::to_string(slot) + ")");
        // The first slot is where focus lands when the row is entered.
        if (slot == 0)
            button->set_as_primary_focus(true);
        binding_buttons.push_back(button);
    }

    // The flag tells the shared callback which action is meant: false clears the binding, true
    // resets it. A row gets one of the two buttons, and like the binding callback this one is
    // called without a test.
    if (context.clearable) {
        reset_or_clear_button = ui.create_element<IconButton>(this, "icons/Trash.svg", ButtonStyle::Danger, 56);
        reset_or_clear_button->add_pressed_callback([this, on_reset_or_clear] { on_reset_or_clear(input, false); });
    } else {
        reset_or_clear_button = ui.create_element<IconButton>(this, "icons/Reset.svg", ButtonStyle::Warning, 56);
        reset_or_clear_button->add_pressed_callback([this, on_reset_or_clear] { on_reset_or_clear(input, true); });
    }

    // One entry per button, so update_bindings can use the same index for both. The default
    // bindings stand for the empty text the buttons were created with.
    shown_bindings.assign(zephroinput::bindings_per_input, InputBinding{});
    scroll_buffer = ui.create_element<ScrollBuffer>(this, 16.0f);
}

GameInputRow::~GameInputRow() = default;

// Brings the buttons in line with the given bindings and touches only the texts that differ.
// Surplus bindings are ignored, and slots without a binding in the list keep what they show.
void GameInputRow::update_bindings(const std::vector<InputBinding>& bindings) {
    for (size_t i = 0; i < bindings.size() && i < binding_buttons.size(); ++i) {
        // Done before the comparison, because recording the same binding again changes no text but
        // still has to end the recording look.
        binding_buttons[i]->set_recording(false);
        if (bindings[i] == shown_bindings[i])
            continue;
        binding_buttons[i]->set_binding(bindings[i].to_string());
        // Remembered so that the next call can skip this slot if nothing has changed.
        shown_bindings[i] = bindings[i];
    }
}

void GameInputRow::process_event(const Event& event) {
    switch (event.type) {
    // Focus calls on_hover as well, so moving through the rows by keyboard or controller reports
    // the current row just as the pointer does.
    case EventType::Focus: {
        const bool focused = std::get<EventFocus>(event.variant).active;
        set_style_enabled("cont_opt_active", focused);
        if (focused && on_hover)
            on_hover();
        scroll_buffer->scroll_into_view(false);
        break;
    }
    // Shares its style with focus, so whichever event came last decides the highlight. Unlike the
    // button callbacks, on_hover may be empty.
    case EventType::Hover: {
        const bool hovered = std::get<EventHover>(event.variant).active;
        set_style_enabled("cont_opt_active", hovered);
        if (hovered && on_hover)
            on_hover();
        break;
    }
    default: break;
    }
}

// ============================================================================================
// GameInputRowsWrapper
// ============================================================================================

GameInputRowsWrapper::GameInputRowsWrapper(ResourceId id, Element* parent, std::string name, bool is_menu_group)
    : Element(id, parent, 0, "div", false), is_menu_group(is_menu_group) {
    // Block layout stacks the heading and the rows added later from top to bottom.
    set_display(Display::Block);
    // A group without a name gets no heading, and so none of the heading's margins either.
    if (name.empty())
        return;
    Label* heading = get_current_context().create_element<Label>(this, name, theme::Typography::LabelSmall);
    heading->set_margin_top(24, Unit::Dp);
    // The same 20dp as the left padding of a row, so the heading lines up with the input names
    // below it.
    heading->set_margin_left(20, Unit::Dp);
    heading->set_margin_bottom(8, Unit::Dp);
    heading->set_color_theme(TC::PrimaryL);
}

} // namespace zephroui
