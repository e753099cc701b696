// Choosing widgets: a radio row of text options, a strip of tabs and a drop-down select.
#pragma once

#include "zephroui/widgets/basic.h"

#include <functional>
#include <string>
#include <vector>

namespace zephroui {

// Three widgets that each hold one choice out of several: a radio row, a tab strip and a
// drop-down. Each keeps plain pointers to its child elements beside the number of the chosen one,
// and tells outside code through change callbacks. Radio options and tabs carry a fixed index and
// a callback that takes an index, so they need no pointer to a parent type; a drop-down entry
// carries a copy of its option data instead. Child position and child index have to stay in step,
// since the index is set only at construction.
class RadioOption : public Element {
public:
    RadioOption(ResourceId id, Element* parent, std::string_view text, uint32_t index);
    void process_event(const Event& event) override;
    std::string_view get_type_name() override { return "LabelRadioOption"; }
    // Replaces the earlier callback, unlike the add_ functions of the widgets, which collect
    // several. The slot is empty until set, and calling an empty std::function throws, so it has
    // to be tested before a call.
    void set_click_callback(std::function<void(uint32_t)> cb) { click_callback = std::move(cb); }
    void set_focus_callback(std::function<void(bool)> cb) { focus_callback = std::move(cb); }

private:
    Style hover_style{ResourceId{kInvalidHandle}};
    Style checked_style{ResourceId{kInvalidHandle}};
    Style focus_style{ResourceId{kInvalidHandle}};
    Style disabled_style{ResourceId{kInvalidHandle}};
    std::function<void(uint32_t)> click_callback;
    std::function<void(bool)> focus_callback;
    uint32_t index;
};

class Radio : public Container {
public:
    Radio(ResourceId id, Element* parent);
    // All four navigation setters are overridden because focus leaves the radio from its options:
    // a setting kept on the radio's own element alone would not guide it.
    void set_nav_auto(NavDirection direction) override;
    void set_nav_none(NavDirection direction) override;
    void set_nav(NavDirection direction, Element* target) override;
    void set_nav_manual(NavDirection direction, std::string_view target) override;
    void process_event(const Event& event) override;
    // The index starts at 0, so a radio without options reports 0, the same as one whose first
    // option is chosen. Check get_options() to tell the two apart.
    ElementValue get_input_value() override { return index; }
    void set_input_value(const ElementValue& value) override;
    std::string_view get_type_name() override { return "LabelRadio"; }

    void add_option(std::string_view text);
    // Passes false for both reapply and notify. A caller that wants the index-changed callbacks
    // told has to use set_index_internal with notify set.
    void set_index(uint32_t i) { set_index_internal(i, false, false); }
    void set_index_internal(uint32_t i, bool reapply, bool notify);
    uint32_t get_index() const { return index; }
    void add_index_changed_callback(std::function<void(uint32_t)> cb) { index_changed_callbacks.push_back(std::move(cb)); }
    void set_focus_callback(std::function<void(bool)> cb) { focus_callback = std::move(cb); }
    const std::vector<RadioOption*>& get_options() const { return options; }

private:
    // Handles a single option per call, so moving the mark from option 0 to option 2 takes mark(0,
    // false) and mark(2, true).
    void mark(uint32_t i, bool checked);
    // Hands a navigation setting on to the options focus leaves the radio from.
    template <typename F>
    void forward_nav(NavDirection direction, F&& apply);

    std::vector<RadioOption*> options;
    uint32_t index = 0;
    std::vector<std::function<void(uint32_t)>> index_changed_callbacks;
    std::function<void(bool)> focus_callback;
};

class Tab : public Element {
public:
    // The index and the callback are fixed here, with no setter for either. The tab has no TabSet
    // member, so this callback is its way to report a selection.
    Tab(ResourceId id, Element* parent, int index, std::string_view label, std::function<void(int)> select_callback);
    void process_event(const Event& event) override;
    std::string_view get_type_name() override { return "Tab"; }
    void mark_active(bool active);
    bool is_active() const { return active; }
    bool is_visible() const { return visible; }
    // Changes the flag alone and leaves the element's display as it was; callers outside the tab
    // strip should use TabSet::set_tab_visible.
    void set_visible_flag(bool v) { visible = v; }
    Element* get_indicator() const { return indicator; }

private:
    Style hover_style{ResourceId{kInvalidHandle}};
    Style checked_style{ResourceId{kInvalidHandle}};
    Style focus_style{ResourceId{kInvalidHandle}};
    Style disabled_style{ResourceId{kInvalidHandle}};
    int index;
    bool active = false;
    std::function<void(int)> select_callback;
    Label* label = nullptr;
    Element* indicator = nullptr;
    bool visible = true;
};

class TabSet : public Element {
public:
    TabSet(ResourceId id, Element* parent);
    std::string_view get_type_name() override { return "TabSet"; }
    int add_tab(std::string_view label);
    void set_active_tab(int index, bool notify);
    void set_tab_visible(int index, bool visible);
    // The step is signed, so one function serves both directions along the strip.
    int get_next_visible_tab(int index, int step);
    void focus_active_tab();
    // Holds a single listener: a second call drops the first one.
    void set_change_callback(std::function<void(int)> cb) { change_callback = std::move(cb); }
    int get_active_tab() const { return active; }
    const std::vector<Tab*>& get_tabs() const { return tabs; }

private:
    std::vector<Tab*> tabs;
    std::function<void(int)> change_callback;
    // -1 stands for no active tab, so the result of get_active_tab must be checked before it is
    // used to index get_tabs().
    int active = -1;
};

struct SelectOption {
    std::string text;
    std::string value;
    // May be left out: SelectOption{"Low", "low"} has extra 0.
    int32_t extra = 0;
};

class Option : public Element {
public:
    Option(ResourceId id, Element* parent, const SelectOption& option);
    void process_event(const Event& event) override;
    std::string_view get_type_name() override { return "Option"; }
    void set_active(bool a);
    bool is_active() const { return active; }

private:
    // A private copy of the data given at construction, so later changes to the drop-down's own
    // list do not reach it.
    SelectOption option;
    Style hover_style{ResourceId{kInvalidHandle}};
    Style focus_style{ResourceId{kInvalidHandle}};
    Style disabled_style{ResourceId{kInvalidHandle}};
    Style active_style{ResourceId{kInvalidHandle}};
    bool active = false;
};

class Select : public Element {
public:
    Select(ResourceId id, Element* parent, std::vector<SelectOption> options, std::string selected_value);
    void process_event(const Event& event) override;
    std::string_view get_type_name() override { return "Select"; }
    // The option is passed by non-const reference, so a callback can alter the entry it is given.
    // The copy inside the matching Option element does not follow such a change.
    void add_change_callback(std::function<void(SelectOption&, int)> cb) { change_callbacks.push_back(std::move(cb)); }
    int get_selected_index() const { return selected_index; }
    const std::vector<Option*>& get_option_elements() const { return option_elements; }
    Element* get_wrapper() const { return wrapper; }
    Svg* get_caret() const { return caret; }
    bool is_open() const { return open; }

private:
    // Pointers taken from get_option_elements should not be kept across a call, since the list of
    // elements is made anew.
    void rebuild_options();

    // -1 means that no entry is selected, which callers of get_selected_index have to expect.
    int selected_index = -1;
    std::string selected_value;
    Element* wrapper = nullptr;
    Svg* caret = nullptr;
    std::vector<SelectOption> options;
    std::vector<Option*> option_elements;
    bool open = false;
    Style hover_style{ResourceId{kInvalidHandle}};
    Style focus_style{ResourceId{kInvalidHandle}};
    Style disabled_style{ResourceId{kInvalidHandle}};
    Style hover_disabled_style{ResourceId{kInvalidHandle}};
    std::vector<std::function<void(SelectOption&, int)>> change_callbacks;
};

} // namespace zephroui
