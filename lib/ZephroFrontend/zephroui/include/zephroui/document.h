// The root element of every UI context: a shim over the context's layout document that fills the
// screen, is the outermost navigation container, keeps the context's last-focused and hovered
// elements, and moves the focus on arrow keys. Also the tab-order search over layout elements.
// Thread: the UI thread (or any thread with the context open), inside event dispatch or the
// context's update pass.
#pragma once

#include "zephroui/element.h"

#include "rml/ElementDocument.h"

#include <stdexcept>

namespace zephroui {

class Document : public Element {
public:
    Document(ResourceId id, Rml::ElementDocument* document);
    ~Document() override;

    bool handle_raw_event(Rml::Event& event) override;
    void process_event(const Event& event) override;
    std::string_view get_type_name() override { return "Document"; }

    void forget_element(Element* element);
    void note_hover(Element* element);
    void request_focus_record();
    void set_root_resource_id(ResourceId id) { resource_id = id; }

    Element* get_last_focused() const { return last_focused; }
    Element* get_hovered() const { return hovered; }
    const std::string& get_name() const { return name; }

    // The navigation search, exposed for tools and tests. `step` is -1 or +1, `axis` the
    // container type that steps along the key (2 vertical, 3 horizontal).
    Element* find_navigation_target(Element* from, int cross_index, int step, int axis, NavDirection direction);
    Element* enter_target(Element* target, Element* origin, int step, int axis);
    static Element* find_spatial_candidate(Element* from, const std::vector<Element*>& candidates, NavDirection direction);
    static Element* find_nearest_candidate(Element* origin, const std::vector<Element*>& candidates);

private:
    Element* last_focused = nullptr;
    Element* hovered = nullptr;
    bool focus_record_pending = false;
};

// Thrown inside the navigation search when an element is missing from its container's list.
struct NavigationTreeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The next tab stop after `start` (forward or backward), wrapping around the document; null when
// the document has none.
Rml::Element* next_in_tab_order(Rml::Element* start, bool forward);
// The first tab stop inside the subtree of `element`, itself included.
Rml::Element* first_tab_stop_in(Rml::Element* element, bool forward);
// The element the UI focuses when a document opens: the first element with "autofocus" in tab
// order from the document, else the first tab stop reached; null when there is none.
Rml::Element* find_autofocus_element(Rml::ElementDocument* document);

} // namespace zephroui
