// The smallest ready-made widgets: text, SVG icons, images and the button family.
#pragma once

#include "zephroui/widgets/containers.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zephroui {

// Leaf widgets for text and pictures, and the three clickable buttons. A leaf adds little beyond
// its constructor and its type name. The buttons share one base that keeps the current scheme, the
// state styles and the pressed callbacks, while each concrete button supplies its own way of
// applying a scheme. Input arrives through process_event; Button passes it straight to the base's
// handler, where a click on an enabled button runs the callbacks.
enum class LabelStyle : uint32_t { Small = 0, Normal = 1, Large = 2, Header = 3 };

enum class ButtonStyle : uint32_t { Primary = 0, Secondary = 1, Tertiary = 2, Success = 3, Warning = 4, Danger = 5, Basic = 6 };

class Label : public Element {
public:
    Label(ResourceId id, Element* parent, LabelStyle style);
    Label(ResourceId id, Element* parent, const std::string& text, LabelStyle style);
    // Takes a typography row directly, so a caller can pick from all eight rows instead of the
    // four LabelStyle values. Typography::Count is not a valid row.
    Label(ResourceId id, Element* parent, const std::string& text, theme::Typography row);
    std::string_view get_type_name() override { return "Label"; }
};

class Svg : public Element {
public:
    Svg(ResourceId id, Element* parent, std::string_view src);
    std::string_view get_type_name() override { return "Svg"; }
};

class Image : public Element {
public:
    Image(ResourceId id, Element* parent, std::string_view src);
    // Differs from the class name: code that compares type names has to look for "ImageView".
    std::string_view get_type_name() override { return "ImageView"; }
};

// What the three buttons share: the scheme, the size, four state styles and the callbacks.
class ButtonBase : public Element {
public:
    // Callbacks add up and no method here removes one, so whatever a callback captures by
    // reference must stay alive as long as the button can be clicked.
    void add_pressed_callback(std::function<void()> callback) { pressed_callbacks.push_back(std::move(callback)); }
    // The parameter hides the member of the same name. An override has to assign this->style, or
    // get_button_style keeps reporting the previous scheme. A call made in ButtonBase's
    // constructor could not reach an override, so the first look has to be applied from the
    // derived constructor.
    virtual void apply_button_style(ButtonStyle style) = 0;
    ButtonStyle get_button_style() const { return style; }

protected:
    ButtonBase(ResourceId id, Element* parent, ButtonStyle style, int size);
    // Click runs the callbacks when enabled; the rest is the shared policy.
    void handle_button_event(const Event& event);
    void attach_state_styles();
    // Writes the scheme colour into the rest, hover and focus looks (alphas 0..255).
    void write_rest_and_active(theme::Color color, int rest_border, int rest_background, int active_border,
                               int active_background);

    ButtonStyle style;
    int size;
    // The state styles are built with the invalid handle because they are members of the button,
    // not entries in the context's resource map. They live exactly as long as the button.
    Style hover_style{ResourceId{kInvalidHandle}};
    Style focus_style{ResourceId{kInvalidHandle}};
    Style disabled_style{ResourceId{kInvalidHandle}};
    Style hover_disabled_style{ResourceId{kInvalidHandle}};
    std::vector<std::function<void()>> pressed_callbacks;
    bool styles_attached = false;
};

class Button : public ButtonBase {
public:
    Button(ResourceId id, Element* parent, const std::string& text, ButtonStyle style, int size);
    void apply_button_style(ButtonStyle style) override;
    void process_event(const Event& event) override { handle_button_event(event); }
    std::string_view get_type_name() override { return "Button"; }
    void set_text(std::string_view text) override;
    Label* get_label() const { return label; }

private:
    // A plain pointer without ownership: elements made through create_element belong to the
    // context's resource map, so it must not be deleted here.
    Label* label = nullptr;
};

class IconButton : public ButtonBase {
public:
    IconButton(ResourceId id, Element* parent, const std::string& svg_src, ButtonStyle style, int size);
    void apply_button_style(ButtonStyle style) override;
    void process_event(const Event& event) override;
    std::string_view get_type_name() override { return "IconButton"; }
    Svg* get_icon() const { return icon; }

private:
    Svg* icon = nullptr;
};

class PillButton : public ButtonBase {
public:
    PillButton(ResourceId id, Element* parent, const std::string& text, const std::string& svg_src, ButtonStyle style, int size);
    void apply_button_style(ButtonStyle style) override;
    void process_event(const Event& event) override;
    std::string_view get_type_name() override { return "PillButton"; }
    Svg* get_icon() const { return icon; }

private:
    Svg* icon = nullptr;
};

} // namespace zephroui
