// Value-entry widgets: a single-line text field and a numeric slider.
#pragma once

#include "zephroui/widgets/basic.h"

#include <functional>
#include <string>
#include <vector>

namespace zephroui {

class TextInput : public Element {
public:
    TextInput(ResourceId id, Element* parent, bool text_visible = true);
    void process_event(const Event& event) override;
    std::string_view get_type_name() override { return "TextInput"; }
    void set_text(std::string_view text) override;
    const std::string& get_text() const { return text; }
    // Appends, so several listeners can be registered side by side. The class offers no removal:
    // whatever a callback captures by reference has to live as long as the widget can call it.
    void add_text_changed_callback(std::function<void(const std::string&)> cb) {
        text_changed_callbacks.push_back(std::move(cb));
    }
    // Holds a single callback: a second call replaces the first, unlike the list of text
    // callbacks.
    void set_focus_callback(std::function<void(bool)> cb) { focus_callback = std::move(cb); }

private:
    std::string text;
    std::vector<std::function<void(const std::string&)>> text_changed_callbacks;
    std::function<void(bool)> focus_callback;
    Style focus_style{ResourceId{kInvalidHandle}};
};

// create_slider casts a mod's argument word straight to this enum, so the numbers are part of the
// mod interface: 2 has to stay Integer.
enum class SliderType : uint32_t { Double = 0, Percent = 1, Integer = 2 };

class Slider : public Element {
public:
    Slider(ResourceId id, Element* parent, SliderType type);
    void process_event(const Event& event) override;
    ElementValue get_input_value() override { return value; }
    void set_input_value(const ElementValue& value) override;
    std::string_view get_type_name() override { return "Slider"; }

    void set_value(double v);
    double get_value() const { return value; }
    // The limit, step and precision setters only store their number; they neither adjust the
    // current value nor refresh the label. Set them first and call set_value last, as
    // create_slider does.
    void set_min_value(double v) { min_value = v; }
    void set_max_value(double v) { max_value = v; }
    void set_step_value(double v) { step_value = v; }
    void set_precision(int32_t p) { precision = p; }
    void add_value_changed_callback(std::function<void(double)> cb) { value_changed_callbacks.push_back(std::move(cb)); }
    void set_focus_callback(std::function<void(bool)> cb) { focus_callback = std::move(cb); }
    Label* get_value_label() const { return value_label; }
    Clickable* get_track() const { return track; }
    Clickable* get_bar() const { return bar; }
    Clickable* get_handle() const { return handle; }

    // The text the value label shows for a value.
    static std::string format_value(SliderType type, double value, int32_t precision);
    // The value rounded to a step (0: unchanged).
    static double round_to_step(double value, double step);

private:
    void show_value();
    void move_value(double x);
    void move_pointer(float x);

    SliderType type;
    // Null until assigned; the getters hand out these raw pointers as they are.
    Label* value_label = nullptr;
    Clickable* track = nullptr;
    Clickable* bar = nullptr;
    Clickable* handle = nullptr;
    // The defaults put the value in the middle of a 0 to 100 range.
    double value = 50;
    double min_value = 0;
    double max_value = 100;
    // 0 is the step for which round_to_step leaves a value unchanged.
    double step_value = 0;
    int32_t precision = 0;
    std::vector<std::function<void(double)>> value_changed_callbacks;
    std::function<void(bool)> focus_callback;
};

} // namespace zephroui
