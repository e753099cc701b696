// Labels, icons, images and the button family.
#include "zephroui/widgets/basic.h"

namespace zephroui {
namespace {

using TC = theme::Color;

constexpr float kRadius = 12.0f;
constexpr uint32_t kButtonEvents =
    event_bit(EventType::Click) | event_bit(EventType::Focus) | event_bit(EventType::Hover) | event_bit(EventType::Enable);

// Picks a typography row for a named label size. A value outside the four cases leaves the
// element's typography as it was.
void set_label_style(Element& label, LabelStyle style) {
    switch (style) {
    case LabelStyle::Small: label.set_typography(theme::Typography(6)); break;
    case LabelStyle::Normal: label.set_typography(theme::Typography(7)); break;
    case LabelStyle::Large: label.set_typography(theme::Typography(4)); break;
    case LabelStyle::Header: label.set_typography(theme::Typography(2)); break;
    default: break;
    }
}

// A scheme's colour for Button and IconButton (pill = false) or PillButton; false outside the table.
bool scheme_color(ButtonStyle s, bool pill, TC& color, bool& bare) {
    // Reset first so that only Basic reports a bare scheme. On a false return color stays
    // unwritten, and the callers pass uninitialised locals, so they must test the result before
    // reading it.
    bare = false;
    switch (s) {
    case ButtonStyle::Primary: color = TC::Primary; return true;
    case ButtonStyle::Secondary: color = TC::Secondary; return true;
    case ButtonStyle::Tertiary: color = pill ? TC::Text : TC::Elevated; return true;
    case ButtonStyle::Success: color = TC::Success; return true;
    case ButtonStyle::Warning: color = TC::Warning; return true;
    case ButtonStyle::Danger: color = TC::Danger; return true;
    case ButtonStyle::Basic:
        color = pill ? TC::Text : TC::Elevated;
        bare = true;
        return true;
    default: return false;
    }
}

// Alphas from 0 to 255 for one scheme: rest is the untouched button, active is used for both hover
// and focus.
struct SchemeAlphas {
    int rest_border, rest_background, active_border, active_background;
};

// Chooses how strongly a scheme's colour shows. Elevated borrows alphas from related theme
// entries, a bare Elevated is invisible until hovered or focused, and the other colours use fixed
// values.
SchemeAlphas button_alphas(TC color, bool bare) {
    auto alpha = [](TC c) { return int(theme::get_theme_color(c).a); };
    if (color == TC::Elevated && !bare)
        return {alpha(TC::ElevatedBorder), alpha(TC::ElevatedSoft), alpha(TC::ElevatedBorderHard), alpha(TC::Elevated)};
    if (color == TC::Elevated)
        return {0, 0, alpha(TC::Elevated), alpha(TC::Elevated)};
    // Roughly 80% border and 5% fill at rest, then a full border and 30% fill when active (204,
    // 13, 255 and 77 out of 255).
    return {204, 13, 255, 77};
}

// Accepts a Style so that the same call can write an element's resting look, since an Element is
// passed here as *this, or one of its state styles.
void write_scheme(Style& style, TC color, int border_alpha, int background_alpha) {
    style.set_border_color_theme(color, border_alpha);
    style.set_background_color_theme(color, background_alpha);
}

} // namespace

Label::Label(ResourceId id, Element* parent, LabelStyle style) : Element(id, parent, 0, "div", true) {
    set_label_style(*this, style);
}

Label::Label(ResourceId id, Element* parent, const std::string& text, LabelStyle style) : Element(id, parent, 0, "div", true) {
    set_label_style(*this, style);
    set_text(text);
}

Label::Label(ResourceId id, Element* parent, const std::string& text, theme::Typography row)
    : Element(id, parent, 0, "div", true) {
    set_typography(row);
    set_text(text);
}

Svg::Svg(ResourceId id, Element* parent, std::string_view src) : Element(id, parent, 0, "svg", false) { set_src(src); }

Image::Image(ResourceId id, Element* parent, std::string_view src) : Element(id, parent, 0, "img", false) { set_src(src); }

ButtonBase::ButtonBase(ResourceId id, Element* parent, ButtonStyle style, int size)
    : Element(id, parent, kButtonEvents, "button", false), style(style), size(size) {}

// Runs the pressed callbacks for a click on an enabled button and hands every other event to
// apply_common_event. The loop walks the live vector, so a callback must not add or remove pressed
// callbacks.
void ButtonBase::handle_button_event(const Event& event) {
    if (event.type == EventType::Click) {
        if (is_enabled())
            for (auto& cb : pressed_callbacks)
                cb();
        return;
    }
    apply_common_event(*this, event);
}

// Called at the end of each apply_button_style, after the colours have been written into the style
// objects. The first call attaches them; a later one only has to make the rewritten colours take
// effect.
void ButtonBase::attach_state_styles() {
    // Recolouring an existing button (the prompt does it every time) must not attach the
    // styles again: each attachment would be one more style applied at every state change.
    if (styles_attached) {
        apply_styles();
        return;
    }
    styles_attached = true;
    add_style(&hover_style, "hover");
    add_style(&focus_style, "focus");
    add_style(&disabled_style, "disabled");
    add_style(&hover_disabled_style, {"hover", "disabled"});
}

Button::Button(ResourceId id, Element* parent, const std::string& text, ButtonStyle style, int size)
    : ButtonBase(id, parent, style, size) {
    enable_focus();
    set_display(Display::Flex);
    set_position(Position::Relative);
    set_flex_direction(FlexDirection::Row);
    set_align_items(AlignItems::Center);
    set_justify_content(JustifyContent::Center);
    // Two border widths are taken off each side's padding of 12 dp for sizes 32 and 48, or 24 dp
    // for any other size.
    float padding = (size == 32 || size == 48) ? 12.0f - 2 * kBorderWidth : 24.0f - 2 * kBorderWidth;
    set_padding_right(padding, Unit::Dp);
    set_padding_left(padding, Unit::Dp);
    set_width_auto();
    // Height, minimum and maximum agree, so the content cannot stretch the button: size 48 gives
    // 45.8 dp for all three.
    set_height(size - 2.2f, Unit::Dp);
    set_min_height(size - 2.2f, Unit::Dp);
    set_max_height(size - 2.2f, Unit::Dp);
    set_border_width(kBorderWidth, Unit::Dp);
    set_border_radius(kRadius, Unit::Dp);
    ContextId context = get_current_context();
    context.create_element<FocusBorder>(this, true)->set_border_radius(kBorderWidth * 4 + kRadius, Unit::Dp);
    LabelStyle label_style = size == 48 ? LabelStyle::Normal : size == 32 ? LabelStyle::Small : LabelStyle::Large;
    label = context.create_element<Label>(this, text, label_style);
    set_cursor(Cursor::Pointer);
    set_color_theme(TC::Text);
    set_tab_index(TabIndex::Auto);
    // Text colours are set once here; apply_button_style rewrites borders and backgrounds only, so
    // they survive a change of scheme.
    hover_style.set_color_theme(TC::Text);
    focus_style.set_color_theme(TC::Text);
    disabled_style.set_color_theme(TC::TextDim, 128);
    hover_disabled_style.set_color_theme(TC::Text, 128);
    apply_button_style(style);
}

// Writes the resting colours to the button itself and one shared active look to hover and focus.
// Disabled styles are left to the caller.
void ButtonBase::write_rest_and_active(TC color, int rest_border, int rest_background, int active_border, int active_background) {
    write_scheme(*this, color, rest_border, rest_background);
    write_scheme(hover_style, color, active_border, active_background);
    write_scheme(focus_style, color, active_border, active_background);
}

void Button::apply_button_style(ButtonStyle s) {
    style = s;
    TC color;
    bool bare;
    // An unlisted style keeps the previous colours, and the early return keeps the unset color
    // from being read.
    if (!scheme_color(s, false, color, bare))
        return;
    SchemeAlphas a = button_alphas(color, bare);
    write_rest_and_active(color, a.rest_border, a.rest_background, a.active_border, a.active_background);
    // Disabled looks use a quarter of each alpha with integer division: 204 and 13 become 51 and
    // 3, while 255 and 77 become 63 and 19.
    write_scheme(disabled_style, color, a.rest_border / 4, a.rest_background / 4);
    write_scheme(hover_disabled_style, color, a.active_border / 4, a.active_background / 4);
    attach_state_styles();
}

void Button::set_text(std::string_view text) { label->set_text(text); }

// IconButton and PillButton share their shape and state looks.
static void style_round_button(ButtonBase& b, Style& hover, Style& focus, Style& disabled, Style& hover_disabled) {
    b.set_border_width(kBorderWidth, Unit::Dp);
    b.set_cursor(Cursor::Pointer);
    b.set_color_theme(TC::TextDim);
    b.set_tab_index(TabIndex::Auto);
    b.set_opacity(1.0f);
    hover.set_color_theme(TC::Text);
    focus.set_color_theme(TC::Text);
    // Round buttons fade through half opacity instead of quartered alphas, which is why their
    // apply_button_style methods write no disabled colours.
    disabled.set_color_theme(TC::TextDim);
    disabled.set_cursor(Cursor::None);
    disabled.set_opacity(0.5f);
    // Hover can still be on when a button becomes disabled, as apply_common_event does not clear
    // it; this pairing keeps the text dim then.
    hover_disabled.set_color_theme(TC::TextDim);
}

IconButton::IconButton(ResourceId id, Element* parent, const std::string& svg_src, ButtonStyle style, int size)
    : ButtonBase(id, parent, style, size) {
    enable_focus();
    set_display(Display::Flex);
    set_position(Position::Relative);
    set_align_items(AlignItems::Center);
    set_justify_content(JustifyContent::Center);
    // One side length for width and height and half of it as radius make a circle: size 48 gives
    // 45.8 dp and a radius of 22.9.
    float inner = size - 2.2f;
    set_width(inner, Unit::Dp);
    set_min_width(inner, Unit::Dp);
    set_max_width(inner, Unit::Dp);
    set_height(inner, Unit::Dp);
    set_min_height(inner, Unit::Dp);
    set_max_height(inner, Unit::Dp);
    set_border_radius(inner * 0.5f, Unit::Dp);
    style_round_button(*this, hover_style, focus_style, disabled_style, hover_disabled_style);
    ContextId context = get_current_context();
    context.create_element<FocusBorder>(this, true)->set_border_radius(size + 4.4f, Unit::Dp);
    icon = context.create_element<Svg>(this, svg_src);
    float icon_size = size == 20 ? 16.0f : size == 72 ? 40.0f : size == 32 ? 24.0f : 32.0f;
    icon->set_width(icon_size, Unit::Dp);
    icon->set_height(icon_size, Unit::Dp);
    icon->set_color_theme(TC::TextDim);
    apply_button_style(style);
}

void IconButton::apply_button_style(ButtonStyle s) {
    style = s;
    TC color;
    bool bare;
    if (!scheme_color(s, false, color, bare))
        return;
    SchemeAlphas a = button_alphas(color, bare);
    write_rest_and_active(color, a.rest_border, a.rest_background, a.active_border, a.active_background);
    attach_state_styles();
}

// The icon is a child with a colour of its own, so it is recoloured here alongside the button's
// styles.
void IconButton::process_event(const Event& event) {
    handle_button_event(event);
    switch (event.type) {
    case EventType::Focus: icon->set_color_theme(std::get<EventFocus>(event.variant).active ? TC::Text : TC::TextDim); break;
    // Reads the style state rather than the event, because handle_button_event has just refused
    // hover on a disabled button; it must therefore run first.
    case EventType::Hover: icon->set_color_theme(is_style_enabled("hover") ? TC::Text : TC::TextDim); break;
    case EventType::Enable: icon->set_color_theme(TC::TextDim); break;
    default: break;
    }
}

PillButton::PillButton(ResourceId id, Element* parent, const std::string& text, const std::string& svg_src, ButtonStyle style,
                       int size)
    : ButtonBase(id, parent, style, size) {
    enable_focus();
    set_display(Display::Flex);
    set_align_items(AlignItems::Center);
    set_justify_content(JustifyContent::Center);
    float inner = size - 2.2f;
    set_min_width(inner, Unit::Dp);
    set_width_auto();
    float padding = size == 32 ? 6.0f : size == 20 ? 2.0f : 16.0f;
    set_padding_left(padding, Unit::Dp);
    set_padding_right(padding, Unit::Dp);
    set_height(inner, Unit::Dp);
    set_min_height(inner, Unit::Dp);
    set_max_height(inner, Unit::Dp);
    set_border_radius(inner * 0.5f, Unit::Dp);
    style_round_button(*this, hover_style, focus_style, disabled_style, hover_disabled_style);
    ContextId context = get_current_context();
    context.create_element<FocusBorder>(this, true)->set_border_radius(inner * 0.5f + 4.4f, Unit::Dp);
    if (!svg_src.empty()) {
        icon = context.create_element<Svg>(this, svg_src);
        icon->set_height(size == 20 ? 16.0f : size == 72 ? 40.0f : size == 32 ? 12.0f : 32.0f, Unit::Dp);
        icon->set_image_color_theme(TC::TextDim);
    }
    if (!text.empty()) {
        Label* label = context.create_element<Label>(this, text, LabelStyle::Large);
        if (icon)
            label->set_margin_left(8, Unit::Dp);
    }
    apply_button_style(style);
}

void PillButton::apply_button_style(ButtonStyle s) {
    style = s;
    TC color;
    bool bare;
    if (!scheme_color(s, true, color, bare))
        return;
    // Bare pills rest fully transparent and show 77 for both border and fill when active; the
    // others go from 204 and 13 to 255 and 77.
    write_rest_and_active(color, bare ? 0 : 204, bare ? 0 : 13, bare ? 77 : 255, 77);
    attach_state_styles();
}

void PillButton::process_event(const Event& event) {
    handle_button_event(event);
    // Checked after the shared handling, so a pill without an icon still gets its callbacks and
    // state styles.
    if (!icon)
        return;
    switch (event.type) {
    case EventType::Focus:
        icon->set_image_color_theme(std::get<EventFocus>(event.variant).active ? TC::Text : TC::TextDim);
        break;
    case EventType::Hover: icon->set_image_color_theme(is_style_enabled("hover") ? TC::Text : TC::TextDim); break;
    case EventType::Enable: icon->set_image_color_theme(TC::TextDim); break;
    default: break;
    }
}

} // namespace zephroui
