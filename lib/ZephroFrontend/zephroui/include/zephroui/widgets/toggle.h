// On/off switches: a rounded track with a knob that slides at a fixed speed, and a variant with
// an icon at each end whose two states both have a coloured look.
#pragma once

#include "zephroui/widgets/basic.h"

#include <array>
#include <functional>
#include <vector>

namespace zephroui {

// Border, active background, knob, disabled knob.
using ToggleColors = std::array<theme::Color, 4>;

class Toggle : public Element {
public:
    Toggle(ResourceId id, Element* parent, bool large = false);
    void process_event(const Event& event) override;
    std::string_view get_type_name() override { return "Toggle"; }
    virtual ToggleColors get_unchecked_colors();
    virtual ToggleColors get_checked_colors();
    virtual void set_checked_internal(bool checked, bool animate, bool reapply, bool notify);

    void set_checked(bool checked) { set_checked_internal(checked, false, false, false); }
    bool is_checked() const { return checked; }
    void add_checked_callback(std::function<void(bool)> callback) { checked_callbacks.push_back(std::move(callback)); }
    // Called with the new state whenever the toggle gains or loses focus.
    void set_focus_callback(std::function<void(bool)> cb) { focus_callback = std::move(cb); }
    float get_knob_left() const { return knob_left; }
    Element* get_knob() const { return knob; }

protected:
    // Writes the colours of one look (checked or not) into the elements and their styles.
    void apply_colors(bool checked_look);
    float target_left() const;

    Element* knob = nullptr;
    PseudoBorder* ring = nullptr;
    FocusBorder* focus_border = nullptr;
    float knob_left = 0.0f;
    int64_t last_update_time = 0;
    std::vector<std::function<void(bool)>> checked_callbacks;
    std::function<void(bool)> focus_callback;
    // Per element (toggle, ring, knob): unchecked {base, hover, focus, disabled}, then checked.
    struct Looks {
        Style s[8] = {Style(ResourceId{kInvalidHandle}), Style(ResourceId{kInvalidHandle}), Style(ResourceId{kInvalidHandle}),
                      Style(ResourceId{kInvalidHandle}), Style(ResourceId{kInvalidHandle}), Style(ResourceId{kInvalidHandle}),
                      Style(ResourceId{kInvalidHandle}), Style(ResourceId{kInvalidHandle})};
    };
    Looks toggle_looks, ring_looks, knob_looks;
    bool checked = false;
    bool large = false;
};

class IconToggle : public Toggle {
public:
    IconToggle(ResourceId id, Element* parent, std::string_view first_icon, std::string_view second_icon, bool large = false);
    std::string_view get_type_name() override { return "IconToggle"; }
    ToggleColors get_unchecked_colors() override;
    void set_checked_internal(bool checked, bool animate, bool reapply, bool notify) override;
    Svg* get_first_icon() const { return first_icon; }
    Svg* get_second_icon() const { return second_icon; }

private:
    Svg* first_icon = nullptr;
    Svg* second_icon = nullptr;
};

} // namespace zephroui
