// An element: a style that wraps exactly one layout element and adds a retained tree addressed
// by handles, conditional styles switched by named states, an inherited enabled state, queued
// text, input values, mod callbacks and navigation bookkeeping. It is its own layout-library
// event listener (see element_events.cpp).
//
// Thread: only a thread that has the element's context open (the context's mutex and the UI
// layout lock are then held), or the UI thread inside the layout library's event dispatch.
#pragma once

#include "zephroui/callback_queue.h"
#include "zephroui/event.h"
#include "zephroui/style.h"

#include "rml/Element.h"
#include "rml/Event.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

namespace zephroui {

enum class NavigationType : uint32_t { Spatial = 1, Vertical = 2, Horizontal = 3, GridVertical = 4, GridHorizontal = 5 };

using ElementValue = std::variant<uint32_t, float, double, std::monostate>;

class Element : public Style, public Rml::EventListener {
public:
    // A new layout element of `tag` made by the open context's document, appended under
    // `parent` when there is one. Needs an open context.
    Element(ResourceId id, Element* parent, uint32_t events_enabled = 0, std::string tag = "div", bool can_set_text = false);
    // Wraps an existing layout element without owning it or listening to it (a shim).
    Element(ResourceId id, Rml::Element* existing);
    ~Element() override;

    // Style
    void set_property(Rml::PropertyId id, const Rml::Property& property) override;
    void clear_property(Rml::PropertyId id) override;
    bool is_element() const override { return true; }

    // Element's virtual operations
    virtual bool handle_raw_event(Rml::Event& event) { return false; }
    virtual void process_event(const Event& event) {}
    virtual ElementValue get_input_value() { return std::monostate{}; }
    virtual void set_input_value(const ElementValue& value) {}
    virtual std::string_view get_type_name() { return "Element"; }
    virtual void set_text(std::string_view text);

    // Rml::EventListener
    void ProcessEvent(Rml::Event& event) override;
    void OnAttach(Rml::Element*) override {}
    void OnDetach(Rml::Element*) override {}

    // Tree
    void clear_children();
    bool remove_child(ResourceId child, bool destroy);
    void set_parent(Element* new_parent);
    void set_id(const std::string& id);
    const std::string& get_id() const { return id; }
    Element* get_parent() const { return parent; }
    const std::vector<Element*>& get_children() const { return children; }
    Rml::Element* get_base_element() const { return base_element; }
    bool get_is_shim() const { return is_shim; }

    // Enabled state
    void set_enabled(bool enable);
    bool is_enabled() const { return enabled && !parent_disabled; }
    void propagate_disabled(bool parent_is_disabled);
    bool get_enabled_flag() const { return enabled; }
    bool get_disabled() const { return disabled; }

    // Conditional styles
    void add_style(Style* style, const std::vector<std::string_view>& states);
    void add_style(Style* style, std::initializer_list<std::string_view> states) {
        add_style(style, std::vector<std::string_view>(states));
    }
    void add_style(Style* style, std::string_view state);
    void set_style_enabled(std::string_view state, bool enable);
    bool is_style_enabled(std::string_view state) const;
    void apply_styles();
    void apply_style(Style* style);
    uint32_t get_style_missing_states(std::size_t index) const { return style_missing_states.at(index); }

    // Text and attributes
    void set_text_unescaped(std::string_view markup);
    void set_attribute(const std::string& name, const std::string& value);
    std::string get_input_text();
    void set_input_text(std::string_view text);
    void set_src(std::string_view src);
    void set_select_value(std::string_view value);
    Element get_element_with_tag_name(std::string_view tag);
    bool is_pseudo_class_set(const std::string& name);

    // Input values
    uint32_t get_input_value_u32();
    float get_input_value_float();

    // Focus, scrolling and geometry
    bool focus();
    void enable_focus();
    void scroll_into_view(bool smooth);
    float get_absolute_left();
    float get_absolute_top();
    float get_offset_top();
    float get_scroll_top();
    float get_client_width();
    float get_client_height();
    void queue_update();

    // Navigation containers
    void set_as_navigation_container(NavigationType type);
    void set_nav_wrapping(bool wrapping) { nav_wrapping = wrapping; }
    void set_as_primary_focus(bool primary) { is_primary_focus = primary; }
    Element* find_parent_navigation_container();
    int get_focusability();
    void collect_focusable_descendants(Element* container);
    void collect_navigation_candidates(Element* container, Element* origin);
    bool get_is_navigation_container() const { return is_navigation_container; }
    NavigationType get_navigation_type() const { return navigation_type; }
    const std::vector<Element*>& get_navigation_children() const { return navigation_children; }

    // Mod callbacks and dispatch
    void register_callback(ContextId context, uint32_t callback, uint32_t userdata);
    void dispatch_event(const Event& event);
    uint32_t get_events_enabled() const { return events_enabled; }

protected:
    void register_event_listeners(uint32_t events);
    void unregister_event_listeners();

    Rml::Element* base_element = nullptr;
    Rml::ElementPtr owned_element;
    uint32_t events_enabled = 0;
    std::vector<Style*> styles;
    std::vector<uint32_t> style_missing_states;
    std::unordered_set<std::string_view> active_states;
    std::unordered_multimap<std::string_view, std::size_t> style_states;
    std::vector<UICallback> callbacks;
    Element* parent = nullptr;
    std::vector<Element*> children;
    std::string id;
    std::string name;
    bool is_shim = false;
    bool enabled = true;
    bool disabled = false;
    bool parent_disabled = false;
    bool can_set_text = false;
    bool is_navigation_container = false;
    bool nav_wrapping = false;
    NavigationType navigation_type = NavigationType::Spatial;
    bool is_primary_focus = false;
    std::vector<Element*> navigation_children;

private:
    friend struct LifetimeWatch;
    // Tells the element when its layout element dies under it (a text-holding parent replaced
    // its markup), so that it stops using it. Listens to an event no element receives.
    struct LifetimeWatch : Rml::EventListener {
        Element* owner = nullptr;
        bool detaching = false;
        void ProcessEvent(Rml::Event&) override {}
        void OnDetach(Rml::Element* element) override;
    };
    void watch_layout_element();
    void unwatch_layout_element();

    LifetimeWatch lifetime_watch_;
    friend class Document;
};

// Truncates toward zero through a 64-bit integer, cut to 32 bits; NaN gives 0 and out-of-range
// values saturate, so any bit pattern a mod passes converts without undefined behaviour.
uint32_t truncate_to_u32(double v);

// Escapes text for the layout library's markup: & < > " and line feeds (as <br/>).
std::string escape_text(std::string_view text);

} // namespace zephroui
