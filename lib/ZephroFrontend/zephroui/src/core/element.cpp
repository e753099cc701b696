// Element: construction and tree, enabled state, conditional styles, text, input values,
// geometry and navigation bookkeeping. Event handling is in element_events.cpp.
//
// [SECTION] Construction and destruction
// [SECTION] Properties and tree
// [SECTION] Enabled state
// [SECTION] Conditional styles
// [SECTION] Text, attributes and input values
// [SECTION] Focus and geometry
// [SECTION] Navigation bookkeeping
#include "ui_context_internal.h"

#include "zephroui/layout_host.h"

#include "rml/ComputedValues.h"
#include "rml/Context.h"
#include "rml/Controls.h"
#include "rml/ElementDocument.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace zephroui {

// ============================================================================================
// [SECTION] Construction and destruction
// ============================================================================================

Element::Element(ResourceId rid, Element* parent_element, uint32_t events, std::string tag, bool text)
    : Style(rid), can_set_text(text) {
    ContextData* data = detail::open_context_data();
    if (!data)
        context_error(ContextErrorType::GetContextWithoutOpen);
    LayoutLock lock(layout_mutex());
    // owned_element owns the new node and base_element only points to it. AppendChild below takes
    // that ownership, so an empty owned_element means that the library tree holds the node; the
    // destructor and LifetimeWatch rely on this.
    owned_element = data->document->CreateElement(tag);
    base_element = owned_element.get();
    if (parent_element) {
        base_element = parent_element->base_element->AppendChild(std::move(owned_element), true);
        // A parent that can hold text does not list its element children, so its clear_children,
        // propagate_disabled and destructor don't reach them.
        if (!parent_element->can_set_text) {
            parent_element->children.push_back(this);
            // The destructor of a shim skips its children, so a child made under one is also
            // reported to the context.
            if (parent_element->is_shim)
                detail::open_context_id().add_loose_element(this);
        }
        parent = parent_element;
    }
    watch_layout_element();
    set_display(Display::Block);
    set_property(Rml::PropertyId::BoxSizing, Rml::Property(int(Rml::Style::BoxSizing::BorderBox), Rml::Unit::KEYWORD));
    register_event_listeners(events);
}

// Wraps a node that the library tree already owns: no listener or lifetime watch is added, and the
// destructor leaves the node in place. Nothing clears base_element when the node goes, so the
// wrapper must not be used longer than the node lives.
Element::Element(ResourceId rid, Rml::Element* existing) : Style(rid), base_element(existing), is_shim(true) {}

Element::~Element() {
    LayoutLock lock(layout_mutex());
    if (!is_shim) {
        if (!children.empty()) {
            ContextId context = get_current_context();
            // Moved out before the loop, so nothing that destroy_resource sets off can change the
            // vector being walked.
            std::vector<Element*> doomed = std::move(children);
            children.clear();
            for (Element* child : doomed)
                context.destroy_resource(child);
        }
        unregister_event_listeners();
        unwatch_layout_element();
        // With owned_element empty the node has to be taken out of the library tree: a document
        // through its context, another node through its parent. A detached node is freed by the
        // reset at the end instead.
        if (!owned_element && base_element) {
            if (auto* document = dynamic_cast<Rml::ElementDocument*>(base_element)) {
                Rml::Context* context = document->GetContext();
                if (context && document->GetParentNode())
                    context->UnloadDocument(document);
            } else if (Rml::Element* rml_parent = base_element->GetParentNode()) {
                rml_parent->RemoveChild(base_element);
            }
        }
    } else {
        unregister_event_listeners();
    }
    base_element = nullptr;
    owned_element.reset();
}

// The listeners are bubbling ones, so events of descendant nodes arrive too and ProcessEvent has
// to sort them. The mask is stored even without a node; propagate_disabled reads the Enable bit
// from it, which has no library event.
void Element::register_event_listeners(uint32_t events) {
    events_enabled = events;
    if (!base_element)
        return;
    using Id = Rml::EventId;
    auto wants = [&](EventType t) { return (events & event_bit(t)) != 0; };
    auto add = [&](Id id) { base_element->AddEventListener(id, this, false); };
    if (wants(EventType::Click))
        add(Id::Click);
    if (wants(EventType::MouseButton)) {
        add(Id::Mousedown);
        add(Id::Mouseup);
    }
    if (wants(EventType::Focus)) {
        add(Id::Focus);
        add(Id::Blur);
    }
    if (wants(EventType::Hover)) {
        add(Id::Mouseover);
        add(Id::Mouseout);
    }
    if (wants(EventType::Drag)) {
        add(Id::Drag);
        add(Id::Dragstart);
        add(Id::Dragend);
    }
    if (wants(EventType::Text))
        add(Id::Change);
    if (wants(EventType::Navigate) || wants(EventType::MenuAction))
        add(Id::Keydown);
}

// Removes every listener that register_event_listeners could have added, whatever the mask was, so
// an event id added there must be listed here too.
void Element::unregister_event_listeners() {
    if (!base_element)
        return;
    using Id = Rml::EventId;
    for (Id id : {Id::Click, Id::Mousedown, Id::Mouseup, Id::Focus, Id::Blur, Id::Mouseover, Id::Mouseout, Id::Drag,
                  Id::Dragstart, Id::Dragend, Id::Change, Id::Keydown})
        base_element->RemoveEventListener(id, this, false);
}

// The library calls this when the watch comes off a node, also because the node is being
// destroyed. Clearing base_element makes the null tests in the other methods work from then on. A
// node still held by owned_element is left alone.
void Element::LifetimeWatch::OnDetach(Rml::Element* element) {
    if (!detaching && owner && element == owner->base_element && !owner->owned_element)
        owner->base_element = nullptr;
}

void Element::watch_layout_element() {
    lifetime_watch_.owner = this;
    if (base_element)
        base_element->AddEventListener(Rml::EventId::Unload, &lifetime_watch_, false);
}

void Element::unwatch_layout_element() {
    if (!base_element)
        return;
    // RemoveEventListener calls OnDetach as well. The flag keeps base_element set through that
    // call, as the destructor still needs it to take the node out of the tree.
    lifetime_watch_.detaching = true;
    base_element->RemoveEventListener(Rml::EventId::Unload, &lifetime_watch_, false);
    lifetime_watch_.detaching = false;
}

// ============================================================================================
// [SECTION] Properties and tree
// ============================================================================================

void Element::set_property(Rml::PropertyId pid, const Rml::Property& property) {
    {
        LayoutLock lock(layout_mutex());
        if (base_element) {
            base_element->SetProperty(pid, property);
            detail::count_layout_property_write();
        }
    }
    // Kept even without a node: this map is the base style that apply_styles writes before the
    // conditional ones, so it is what brings a value back when a conditional style is switched
    // off.
    property_map[pid] = property;
}

void Element::clear_property(Rml::PropertyId pid) {
    {
        LayoutLock lock(layout_mutex());
        if (base_element)
            base_element->RemoveProperty(pid);
    }
    // Dropped from the map too, or the next apply_styles would set the property again.
    property_map.erase(pid);
}

void Element::clear_children() {
    if (children.empty())
        return;
    ContextId context = get_current_context();
    std::vector<Element*> doomed = std::move(children);
    children.clear();
    for (Element* child : doomed)
        context.destroy_resource(child);
}

bool Element::remove_child(ResourceId child, bool destroy) {
    ContextId context = get_current_context();
    // Only the bits in kHandleMask are compared, so ids that differ in other bits still match.
    auto it = std::find_if(children.begin(), children.end(),
                           [&](Element* e) { return (e->resource_id.id & kHandleMask) == (child.id & kHandleMask); });
    if (it == children.end())
        return false;
    Element* found = *it;
    // Erased first, so the list does not hold a pointer to a destroyed child. With destroy false
    // nothing else happens: the library node stays under this one and the child keeps its parent
    // pointer.
    children.erase(it);
    if (destroy)
        context.destroy_resource(found);
    return true;
}

void Element::set_parent(Element* new_parent) {
    if (!parent)
        return;
    ContextId context = get_current_context();
    LayoutLock lock(layout_mutex());
    auto it =
        std::find_if(parent->children.begin(), parent->children.end(), [&](Element* e) { return e->resource_id == resource_id; });
    if (it != parent->children.end())
        parent->children.erase(it);
    // RemoveChild hands over ownership rather than destroying the node, so base_element, the
    // listeners and the lifetime watch survive the move. With a null new parent the node stays
    // alive in owned_element.
    if (base_element && parent->base_element)
        owned_element = parent->base_element->RemoveChild(base_element);
    parent = new_parent;
    if (new_parent && new_parent->base_element && owned_element)
        base_element = new_parent->base_element->AppendChild(std::move(owned_element), true);
    if (new_parent && !new_parent->can_set_text) {
        new_parent->children.push_back(this);
        if (new_parent->is_shim)
            context.add_loose_element(this);
    }
}

void Element::set_id(const std::string& new_id) {
    id = new_id;
    LayoutLock lock(layout_mutex());
    if (base_element)
        base_element->SetId(new_id);
}

// ============================================================================================
// [SECTION] Enabled state
// ============================================================================================

void Element::set_enabled(bool enable) {
    enabled = enable;
    propagate_disabled(parent_disabled);
}

// The element's own flag and the parent's state are kept apart, so neither overwrites the other.
// If a child was switched off by set_enabled(false), disabling and re-enabling the parent leaves
// it disabled; a child that was on becomes enabled again with the parent.
void Element::propagate_disabled(bool parent_is_disabled) {
    parent_disabled = parent_is_disabled;
    bool now_disabled = parent_is_disabled || !enabled;
    // An unchanged combined state means no attribute write, no event and no recursion.
    // parent_disabled is stored before this return because a later set_enabled relies on it.
    if (now_disabled == disabled)
        return;
    disabled = now_disabled;
    {
        LayoutLock lock(layout_mutex());
        if (base_element) {
            if (disabled)
                base_element->SetAttribute("disabled", true);
            else
                base_element->RemoveAttribute("disabled");
        }
    }
    if (events_enabled & event_bit(EventType::Enable))
        dispatch_event(Event::enable_event(!disabled));
    for (Element* child : children)
        child->propagate_disabled(disabled);
}

// ============================================================================================
// [SECTION] Conditional styles
// ============================================================================================

void Element::add_style(Style* style, const std::vector<std::string_view>& states) {
    // This index is shared by styles and style_missing_states, which must grow together. With two
    // listed states of which one is active, the missing count starts at 1, and the style applies
    // once it reaches 0. A state listed twice is counted twice and later found twice, so the count
    // still works out. Nothing is applied until the next apply_styles.
    std::size_t index = styles.size();
    uint32_t missing = 0;
    for (std::string_view state : states) {
        style_states.emplace(state, index);
        if (!active_states.count(state))
            ++missing;
    }
    styles.push_back(style);
    style_missing_states.push_back(missing);
}

void Element::add_style(Style* style, std::string_view state) { add_style(style, std::vector<std::string_view>{state}); }

void Element::set_style_enabled(std::string_view state, bool enable) {
    // Counts may change only on a real switch. Without this return, enabling an active state again
    // would lower them twice, and styles would apply with states still missing.
    if (enable == (active_states.count(state) != 0))
        return;
    if (enable)
        active_states.insert(state);
    else
        active_states.erase(state);
    auto [first, last] = style_states.equal_range(state);
    for (auto it = first; it != last; ++it) {
        if (enable)
            --style_missing_states[it->second];
        else
            ++style_missing_states[it->second];
    }
    apply_styles();
}

bool Element::is_style_enabled(std::string_view state) const { return active_states.count(state) != 0; }

// The element's own properties go first, then each style with no missing state in the order of
// adding, so a later style wins. The first step also undoes styles that were just switched off,
// but only for properties that the element's own map holds.
void Element::apply_styles() {
    apply_style(this);
    for (std::size_t i = 0; i < styles.size(); ++i)
        if (style_missing_states[i] == 0)
            apply_style(styles[i]);
}

namespace {
bool same_value(const Rml::Property& a, const Rml::Property& b) {
    if (a.unit != b.unit)
        return false;
    // Transforms are held through pointers, so equal ones in separate objects would differ by
    // address; they are compared by content. A missing transform equals only another missing one.
    if (a.unit == Rml::Unit::TRANSFORM) {
        auto ta = a.value.Get<Rml::TransformPtr>(nullptr);
        auto tb = b.value.Get<Rml::TransformPtr>(nullptr);
        if (!ta || !tb)
            return ta == tb;
        return *ta == *tb;
    }
    return a.value == b.value;
}
} // namespace

void Element::apply_style(Style* style) {
    LayoutLock lock(layout_mutex());
    if (!base_element || !style)
        return;
    for (const auto& [pid, property] : style->property_map) {
        const Rml::Property* current = base_element->GetLocalProperty(pid);
        if (current && same_value(*current, property))
            continue;
        base_element->SetProperty(pid, property);
        detail::count_layout_property_write();
    }
}

// ============================================================================================
// [SECTION] Text, attributes and input values
// ============================================================================================

std::string escape_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\n': out += "<br/>"; break;
        default: out += c; break;
        }
    }
    return out;
}

void Element::set_text(std::string_view text) {
    if (!can_set_text)
        return;
    get_current_context().queue_set_text(this, escape_text(text));
}

void Element::set_text_unescaped(std::string_view markup) {
    if (!can_set_text)
        return;
    // Takes the same queue as set_text but unchanged, so text not meant as markup must be escaped
    // by the caller.
    get_current_context().queue_set_text(this, std::string(markup));
}

void Element::set_attribute(const std::string& attribute, const std::string& value) {
    LayoutLock lock(layout_mutex());
    if (base_element)
        base_element->SetAttribute(attribute, value);
}

std::string Element::get_input_text() {
    LayoutLock lock(layout_mutex());
    if (!base_element)
        return {};
    const Rml::Variant* value = base_element->GetAttribute("value");
    return value ? value->Get<Rml::String>() : std::string();
}

void Element::set_input_text(std::string_view text) { set_attribute("value", std::string(text)); }
void Element::set_src(std::string_view src) { set_attribute("src", std::string(src)); }

void Element::set_select_value(std::string_view value) {
    LayoutLock lock(layout_mutex());
    // The tag name is what makes the static cast valid; on other elements the call does nothing.
    if (base_element && base_element->GetTagName() == "select")
        static_cast<Rml::ElementFormControlSelect*>(base_element)->SetValue(std::string(value));
}

// Searches direct children only, including those the library keeps out of the DOM, hence the true.
// The result is a shim, so dropping it leaves the child in place. Without a node or a match it
// throws.
Element Element::get_element_with_tag_name(std::string_view tag) {
    LayoutLock lock(layout_mutex());
    if (base_element) {
        int count = base_element->GetNumChildren(true);
        for (int i = 0; i < count; ++i) {
            Rml::Element* child = base_element->GetChild(i);
            if (child && child->GetTagName() == tag)
                return Element(ResourceId{0}, child);
        }
    }
    throw std::runtime_error("Select element has no child with the specified tag name");
}

bool Element::is_pseudo_class_set(const std::string& pseudo_class) {
    LayoutLock lock(layout_mutex());
    return base_element && base_element->IsPseudoClassSet(pseudo_class);
}

uint32_t truncate_to_u32(double v) {
    if (std::isnan(v))
        return 0;
    constexpr double kMax = 9223372036854775807.0; // rounds to 2^63
    int64_t wide;
    if (v >= kMax)
        wide = std::numeric_limits<int64_t>::max();
    else if (v <= -kMax)
        wide = std::numeric_limits<int64_t>::min();
    else
        wide = int64_t(v);
    return uint32_t(uint64_t(wide));
}

uint32_t Element::get_input_value_u32() {
    ElementValue value = get_input_value();
    // The case numbers follow the order of the alternatives in ElementValue, here and in
    // get_input_value_float, so reordering that type affects both.
    switch (value.index()) {
    case 0: return std::get<0>(value);
    case 1: return truncate_to_u32(double(std::get<1>(value)));
    case 2: return truncate_to_u32(std::get<2>(value));
    default: return 0;
    }
}

float Element::get_input_value_float() {
    ElementValue value = get_input_value();
    switch (value.index()) {
    case 0: return float(std::get<0>(value));
    case 1: return std::get<1>(value);
    case 2: return float(std::get<2>(value));
    default: return 0;
    }
}

// ============================================================================================
// [SECTION] Focus and geometry
// ============================================================================================

bool Element::focus() {
    LayoutLock lock(layout_mutex());
    return base_element && base_element->Focus(false);
}

void Element::enable_focus() {
    set_tab_index_auto();
    set_focusable(true);
    set_nav_auto(NavDirection::Up);
    set_nav_auto(NavDirection::Down);
    set_nav_auto(NavDirection::Left);
    set_nav_auto(NavDirection::Right);
}

void Element::scroll_into_view(bool smooth) {
    LayoutLock lock(layout_mutex());
    if (!base_element)
        return;
    Rml::ScrollIntoViewOptions options;
    // Nearest scrolls no further than needed, so an element already in full view does not move.
    options.vertical = Rml::ScrollAlignment::Nearest;
    options.horizontal = Rml::ScrollAlignment::Nearest;
    options.behavior = smooth ? Rml::ScrollBehavior::Smooth : Rml::ScrollBehavior::Instant;
    base_element->ScrollIntoView(options);
}

// Each getter gives 0 when there is no node, so a 0 alone does not prove a real position or size.
#define ZEPHROUI_GEOMETRY(name, call)                                                                                            \
    float Element::name() {                                                                                                      \
        LayoutLock lock(layout_mutex());                                                                                         \
        return base_element ? base_element->call() : 0.0f;                                                                       \
    }
ZEPHROUI_GEOMETRY(get_absolute_left, GetAbsoluteLeft)
ZEPHROUI_GEOMETRY(get_absolute_top, GetAbsoluteTop)
ZEPHROUI_GEOMETRY(get_offset_top, GetOffsetTop)
ZEPHROUI_GEOMETRY(get_scroll_top, GetScrollTop)
ZEPHROUI_GEOMETRY(get_client_width, GetClientWidth)
ZEPHROUI_GEOMETRY(get_client_height, GetClientHeight)
#undef ZEPHROUI_GEOMETRY

void Element::queue_update() { get_current_context().queue_element_update(resource_id); }

// ============================================================================================
// [SECTION] Navigation bookkeeping
// ============================================================================================

void Element::set_as_navigation_container(NavigationType type) {
    is_navigation_container = true;
    navigation_type = type;
    // Uses the parent chain as it is now, so the element must already have its place in the tree.
    if (Element* container = find_parent_navigation_container())
        container->navigation_children.push_back(this);
}

Element* Element::find_parent_navigation_container() {
    for (Element* e = parent; e; e = e->parent)
        if (e->is_navigation_container)
            return e;
    return nullptr;
}

namespace {
struct FocusFacts {
    bool visible;
    bool focus_none;
    bool tab_auto;
};
// A missing node counts as invisible and unfocusable, so callers need no null check of their own.
FocusFacts focus_facts(Rml::Element* e) {
    if (!e)
        return {false, true, false};
    bool visible = e->IsVisible();
    const Rml::ComputedValues& cv = e->GetComputedValues();
    return {visible, cv.focus() == Rml::Style::Focus::None, cv.tab_index() == Rml::Style::TabIndex::Auto};
}
} // namespace

// Gives 2 when the element is hidden, switched off or closed to focus, 1 when it is itself a tab
// stop, and 0 when it is not one but focus is not ruled out. In that last case
// collect_focusable_descendants looks inside.
int Element::get_focusability() {
    LayoutLock lock(layout_mutex());
    FocusFacts f = focus_facts(base_element);
    if (!f.visible || !enabled || f.focus_none)
        return 2;
    return f.tab_auto ? 1 : 0;
}

// A focusable child is added and its own children are not visited. One that is no tab stop is
// searched further for the same container, while a hidden, switched-off or unfocusable one leaves
// out its whole subtree.
void Element::collect_focusable_descendants(Element* container) {
    for (Element* child : children) {
        FocusFacts f = focus_facts(child->base_element);
        if (!f.visible || !child->enabled || f.focus_none)
            continue;
        if (f.tab_auto)
            container->navigation_children.push_back(child);
        else
            child->collect_focusable_descendants(container);
    }
}

// Appends to the container's list without clearing it, so the outermost list must be emptied
// beforehand; nested ones are cleared below. Finds inside a plain child go to the same container,
// while a nested container collects its own.
void Element::collect_navigation_candidates(Element* container, Element* origin) {
    if (!base_element || !base_element->IsVisible())
        return;
    for (Element* child : children) {
        // The origin is added before any test, so it is listed even when hidden or switched off,
        // and its children are not searched.
        if (child == origin) {
            container->navigation_children.push_back(child);
            continue;
        }
        FocusFacts f = focus_facts(child->base_element);
        if (!f.visible || !child->enabled)
            continue;
        bool focusable = !f.focus_none && f.tab_auto;
        if (focusable || child->is_navigation_container)
            container->navigation_children.push_back(child);
        if (child->is_navigation_container) {
            child->navigation_children.clear();
            child->collect_navigation_candidates(child, origin);
            if (child->navigation_children.empty())
                child->collect_focusable_descendants(child);
            // The child was added just before its own search, which filled only lists below this
            // one, so it is still the last entry. Popping it drops a container with nothing to
            // focus inside, even one that is focusable itself.
            if (child->navigation_children.empty() && !container->navigation_children.empty() &&
                container->navigation_children.back() == child)
                container->navigation_children.pop_back();
        } else {
            child->collect_navigation_candidates(container, origin);
        }
    }
}

// ============================================================================================
// Mod callbacks and dispatch
// ============================================================================================

void Element::register_callback(ContextId context, uint32_t callback, uint32_t userdata) {
    callbacks.push_back(UICallback{context, callback, userdata});
}

// Callbacks are queued in the order of registration, before the element's own reaction in
// process_event. The event mask is not tested here; callers do that where it matters.
void Element::dispatch_event(const Event& event) {
    for (const UICallback& callback : callbacks)
        queue_ui_callback(resource_id, event, callback);
    process_event(event);
}

} // namespace zephroui
