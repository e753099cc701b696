// The root Document of a context: focus bookkeeping, arrow-key navigation over the tree of
// navigation containers, and the tab-order search.
//
// [SECTION] Document and focus record
// [SECTION] Arrow-key navigation
// [SECTION] Geometric searches
// [SECTION] Tab order
#include "ui_context_internal.h"

#include "zephroui/layout_host.h"

#include "rml/ComputedValues.h"
#include "rml/Input.h"

#include "zephroinput/menu_actions.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

namespace zephroui {

// ============================================================================================
// [SECTION] Document and focus record
// ============================================================================================

namespace {
// Shared by all contexts and never reset, so document names keep counting up through the run.
std::atomic<uint32_t> g_document_counter{0};
constexpr uint32_t kDocumentEvents = (1u << 2) | (1u << 7) | (1u << 8); // Focus, Update, Navigate
} // namespace

// Starts as a full-size vertical container without wrapping, so a Down past its last child finds
// no target inside and ends at the document itself.
Document::Document(ResourceId rid, Rml::ElementDocument* document) : Element(rid, static_cast<Rml::Element*>(document)) {
    LayoutLock lock(layout_mutex());
    is_shim = false;
    set_width(100, Unit::Percent);
    set_height(100, Unit::Percent);
    is_navigation_container = true;
    navigation_type = NavigationType::Vertical;
    nav_wrapping = false;
    name = "Document #" + std::to_string(g_document_counter.fetch_add(1));
    register_event_listeners(kDocumentEvents);
    watch_layout_element();
}

Document::~Document() = default;

// Both records are bare pointers. This has to run before an element is destroyed, or they would
// point at freed memory.
void Document::forget_element(Element* element) {
    if (last_focused == element)
        last_focused = nullptr;
    if (hovered == element)
        hovered = nullptr;
}

// Null, or an element whose focusability is not 1, leaves the earlier hovered element in place.
void Document::note_hover(Element* element) {
    if (element && element->get_focusability() == 1)
        hovered = element;
}

// Requests made before the update arrives merge into one: the pending flag stays set until
// process_event clears it.
void Document::request_focus_record() {
    if (focus_record_pending)
        return;
    focus_record_pending = true;
    queue_update();
}

void Document::process_event(const Event& event) {
    if (event.type != EventType::Update)
        return;
    // When nothing has the focus, last_focused keeps its earlier value, so the last focused
    // element is still known.
    if (Element* focused = get_current_context().get_focused_element())
        last_focused = focused;
    focus_record_pending = false;
}

// ============================================================================================
// [SECTION] Arrow-key navigation
// ============================================================================================

namespace {

// The container type that steps along an axis (2 vertical, 3 horizontal); 0 for Spatial.
int axis_of(const Element* e) {
    switch (e->get_navigation_type()) {
    case NavigationType::Vertical: return 2;
    case NavigationType::Horizontal: return 3;
    case NavigationType::GridVertical: return 2;
    case NavigationType::GridHorizontal: return 3;
    default: return 0;
    }
}

bool is_grid(NavigationType t) { return t == NavigationType::GridVertical || t == NavigationType::GridHorizontal; }

struct KeyMove {
    NavDirection direction;
    int axis;
    int step;
};

// Gives the axis in the numbers of axis_of, and a step of -1 toward the start of a list or +1
// toward its end. For other keys out is not written.
bool key_move(int key, KeyMove& out) {
    switch (key) {
    case Rml::Input::KI_LEFT: out = {NavDirection::Left, 3, -1}; return true;
    case Rml::Input::KI_UP: out = {NavDirection::Up, 2, -1}; return true;
    case Rml::Input::KI_RIGHT: out = {NavDirection::Right, 3, +1}; return true;
    case Rml::Input::KI_DOWN: out = {NavDirection::Down, 2, +1}; return true;
    default: return false;
    }
}

} // namespace

namespace {

// The first shown element below `e`, in tree order, that answers menu actions.
Element* find_menu_action_receiver(Element* e) {
    // Depth first, with a child tested before its own descendants. A hidden child is skipped with
    // its whole subtree, so nothing inside a closed panel can answer.
    for (Element* child : e->get_children()) {
        Rml::Element* layout = child->get_base_element();
        if (!layout || !layout->IsVisible(true))
            continue;
        if (child->get_events_enabled() & event_bit(EventType::MenuAction))
            return child;
        if (Element* found = find_menu_action_receiver(child))
            return found;
    }
    return nullptr;
}

} // namespace

// Returns true only when the key was used, and each such path has also stopped the event's
// propagation. False lets the key travel on.
bool Document::handle_raw_event(Rml::Event& event) {
    if (event.GetId() != Rml::EventId::Keydown || !event.IsPropagating())
        return false;
    // A key while the document itself has the focus (after the mouse was used, nothing inside
    // has it): its menu action goes to the element that answers them, as it would from any
    // focused element inside, so Escape closes a modal or a prompt whatever the input mode.
    if (event.GetPhase() == Rml::EventPhase::Target && event.GetTargetElement() == base_element) {
        const MenuAction action = get_menu_action_for_key(event.GetParameter<int>("key_identifier", 0) & 0xFF);
        Element* receiver = action == MenuAction::None ? nullptr : find_menu_action_receiver(this);
        if (!receiver)
            return false;
        event.StopPropagation();
        receiver->dispatch_event(Event::menu_action_event(action));
        return true;
    }
    // Waiting for the bubble phase lets the focused element and its ancestors act on the key
    // first; if one of them stops the event, no navigation happens.
    if (event.GetPhase() != Rml::EventPhase::Bubble)
        return false;
    KeyMove move;
    if (!key_move(event.GetParameter<int>("key_identifier", 0), move))
        return false;
    Element* focused = get_current_context().get_focused_element();
    // The candidate lists are gathered again for each arrow key, since the tree may have changed.
    // Both find_navigation_target and enter_target read them, so this comes first.
    navigation_children.clear();
    collect_navigation_candidates(this, focused);
    if (!focused)
        return false;
    Element* target;
    try {
        target = find_navigation_target(focused, -1, move.step, move.axis, move.direction);
    } catch (const NavigationTreeError&) {
        // The focused element is not among its container's candidates, so no neighbour can be
        // worked out; the key counts as unused.
        return false;
    }
    // The search climbed to the root without finding a neighbour. The key is consumed, but the
    // focus stays where it is.
    if (target == this) {
        event.StopPropagation();
        return true;
    }
    // The target may be a container, so go down to the element inside that should receive the
    // focus.
    Element* entered = enter_target(target, focused, move.step, move.axis);
    if (!entered)
        return false;
    event.StopPropagation();
    entered->focus();
    // A focus moved by keys is never left in the hidden part of a scrolling box.
    entered->scroll_into_view(false);
    request_focus_record();
    return true;
}

// Looks for a neighbour in the nearest container, then in each container above it. Take rows of
// type Horizontal in a Vertical list: Down from a cell finds that the row steps along the other
// axis, climbs to the row, and returns the next row in the list. Returns the outermost container
// when no level has a neighbour.
Element* Document::find_navigation_target(Element* p, int cross_index, int step, int axis, NavDirection direction) {
    for (;;) {
        Element* c = p->find_parent_navigation_container();
        if (!c)
            return p;
        const std::vector<Element*> list = c->get_navigation_children();
        auto found = std::find(list.begin(), list.end(), p);
        if (found == list.end())
            throw NavigationTreeError("This should never ever ever happen. Element not found in its parent's nav children.");
        const int i = int(found - list.begin());
        const int j = i + step;
        // A null entry counts as no neighbour, just like an index past either end.
        const bool next_exists = j >= 0 && j < int(list.size()) && list[j] != nullptr;
        const NavigationType ctype = c->get_navigation_type();

        // Grid step: keep the column when moving between lines.
        if (cross_index >= 0 && is_grid(ctype) && p->get_is_navigation_container() && is_grid(p->get_navigation_type()) &&
            p->get_navigation_type() != ctype && next_exists && !list[j]->get_navigation_children().empty()) {
            // A shorter line gives its last cell: from column 4 into a line of 3 cells, the index
            // becomes min(4, 2) = 2.
            const auto& cells = list[j]->get_navigation_children();
            return cells[std::min<std::size_t>(std::size_t(cross_index), cells.size() - 1)];
        }

        // -1 means that no column is known. It is set again at every level, so a column survives
        // only one climb.
        int next_cross = -1;
        if (axis_of(c) == axis) {
            if (next_exists)
                return list[j];
            // Compares the enum value with the axis, which relies on Vertical and Horizontal
            // having the values 2 and 3. Grid types match in axis_of but not here, so they never
            // wrap.
            if (int(ctype) == axis && c->nav_wrapping && !list.empty())
                return step > 0 ? list.front() : list.back();
        } else if (is_grid(ctype)) {
            // The key crosses this line, so its position in the line is the column. The next turn
            // uses it if the container above is a grid of the other type.
            next_cross = i;
        } else if (ctype == NavigationType::Spatial) {
            // With nothing in that direction, the search climbs as it does from a list.
            if (Element* spatial = find_spatial_candidate(p, list, direction))
                return spatial;
        }

        // Climb.
        p = c;
        cross_index = next_cross;
        // Stop at the outermost container; for a document, handle_raw_event recognises this result
        // as no move.
        if (!c->find_parent_navigation_container())
            return c;
    }
}

// Goes down until it reaches an element without navigation children. A container along the key's
// axis is entered at its near end: Down takes the first child, Up the last. Elsewhere the primary
// focus child wins, and without one, the child nearest to origin. Null means that no child could
// be chosen.
Element* Document::enter_target(Element* t, Element* origin, int step, int axis) {
    while (t && !t->get_navigation_children().empty()) {
        const auto& list = t->get_navigation_children();
        if (axis_of(t) == axis && t->get_navigation_type() != NavigationType::Spatial) {
            t = step > 0 ? list.front() : list.back();
            continue;
        }
        Element* primary = nullptr;
        for (Element* e : list)
            if (e && e->is_primary_focus) {
                primary = e;
                break;
            }
        t = primary ? primary : find_nearest_candidate(origin, list);
    }
    return t;
}

// ============================================================================================
// [SECTION] Geometric searches
// ============================================================================================

namespace {

struct Rect {
    float left, top, right, bottom;
};

// Without a layout element every edge is NaN. Comparisons with NaN are false, so
// find_spatial_candidate never finds such a box beyond another.
Rect content_rect(Element* e) {
    Rml::Element* base = e ? e->get_base_element() : nullptr;
    if (!base) {
        float nan = std::numeric_limits<float>::quiet_NaN();
        return {nan, nan, nan, nan};
    }
    Rml::Vector2f offset = base->GetAbsoluteOffset(Rml::BoxArea::Content);
    Rml::Vector2f size = base->GetBox().GetSize(Rml::BoxArea::Content);
    return {offset.x, offset.y, offset.x + size.x, offset.y + size.y};
}

} // namespace

// Considers only boxes that lie wholly past the starting box's edge in the given direction;
// touching edges count. For Right, a box ending at 100 and a candidate starting at 110 have a
// primary gap of 10. Null means that no box qualifies.
Element* Document::find_spatial_candidate(Element* from, const std::vector<Element*>& candidates, NavDirection direction) {
    LayoutLock lock(layout_mutex());
    const Rect p = content_rect(from);
    Element* best = nullptr;
    float best_primary = 0, best_secondary = 0;
    for (Element* candidate : candidates) {
        if (!candidate || candidate == from)
            continue;
        const Rect c = content_rect(candidate);
        bool beyond = false;
        switch (direction) {
        case NavDirection::Up: beyond = c.bottom <= p.top; break;
        case NavDirection::Down: beyond = c.top >= p.bottom; break;
        case NavDirection::Left: beyond = c.right <= p.left; break;
        case NavDirection::Right: beyond = c.left >= p.right; break;
        }
        if (!beyond)
            continue;
        float horizontal = std::min(std::fabs(p.right - c.left), std::fabs(p.left - c.right));
        float vertical = std::min(std::fabs(p.bottom - c.top), std::fabs(p.top - c.bottom));
        bool sideways = direction == NavDirection::Left || direction == NavDirection::Right;
        float primary = sideways ? horizontal : vertical;
        float secondary = sideways ? vertical : horizontal;
        // The gap along the key's direction decides, and the other axis only breaks an exact tie.
        // If both are equal, the earlier candidate stays.
        if (!best || primary < best_primary || (primary == best_primary && secondary < best_secondary)) {
            best = candidate;
            best_primary = primary;
            best_secondary = secondary;
        }
    }
    return best;
}

// Needs no direction: the distance is the smallest of the four gaps between opposite edges, not a
// straight line between boxes. On a tie the earlier candidate stays. Null entries and origin
// itself are skipped.
Element* Document::find_nearest_candidate(Element* origin, const std::vector<Element*>& candidates) {
    LayoutLock lock(layout_mutex());
    const Rect o = content_rect(origin);
    Element* best = nullptr;
    float best_distance = 0;
    for (Element* candidate : candidates) {
        if (!candidate || candidate == origin)
            continue;
        const Rect c = content_rect(candidate);
        float d = std::min(
            {std::fabs(o.right - c.left), std::fabs(o.left - c.right), std::fabs(o.bottom - c.top), std::fabs(o.top - c.bottom)});
        if (!best || d < best_distance) {
            best = candidate;
            best_distance = d;
        }
    }
    return best;
}

// ============================================================================================
// [SECTION] Tab order
// ============================================================================================

namespace {
// Only visibility and the focus property are tested. An element can pass this and still not be a
// tab stop, yet its children are searched.
bool is_tab_stop_root_usable(Rml::Element* e) {
    return e->IsVisible() && e->GetComputedValues().focus() != Rml::Style::Focus::None;
}
bool is_tab_stop(Rml::Element* e) {
    return is_tab_stop_root_usable(e) && e->GetComputedValues().tab_index() == Rml::Style::TabIndex::Auto;
}
} // namespace

// An element that is hidden or has focus set to none rules out its whole subtree. Otherwise the
// element is tested before its children in both directions; forward only decides the order of the
// children.
Rml::Element* first_tab_stop_in(Rml::Element* e, bool forward) {
    if (!e || !is_tab_stop_root_usable(e))
        return nullptr;
    if (e->GetComputedValues().tab_index() == Rml::Style::TabIndex::Auto)
        return e;
    const int n = e->GetNumChildren(false);
    for (int k = 0; k < n; ++k) {
        Rml::Element* child = e->GetChild(forward ? k : n - 1 - k);
        if (Rml::Element* found = first_tab_stop_in(child, forward))
            return found;
    }
    return nullptr;
}

// Searches outward from start: its own children when going forward, then the siblings on that side
// at each level up, then the document itself, and last the whole document from its far end. The
// last step makes the order a cycle. Null means that no child of the document leads to a tab stop.
Rml::Element* next_in_tab_order(Rml::Element* start, bool forward) {
    if (!start)
        return nullptr;
    LayoutLock lock(layout_mutex());
    // An element outside any document serves as its own root, so the search stays within its
    // subtree.
    Rml::Element* document = start->GetOwnerDocument();
    if (!document)
        document = start;
    if (forward) {
        const int n = start->GetNumChildren(false);
        for (int k = 0; k < n; ++k)
            if (Rml::Element* found = first_tab_stop_in(start->GetChild(k), true))
                return found;
    }
    // From the document itself there are no siblings to try, so a backward search goes straight to
    // its last child.
    if (start != document) {
        for (Rml::Element* current = start; current != document && current->GetParentNode();) {
            Rml::Element* parent = current->GetParentNode();
            for (Rml::Element* sibling = forward ? current->GetNextSibling() : current->GetPreviousSibling(); sibling;
                 sibling = forward ? sibling->GetNextSibling() : sibling->GetPreviousSibling())
                if (Rml::Element* found = first_tab_stop_in(sibling, forward))
                    return found;
            current = parent;
        }
        if (is_tab_stop(document))
            return document;
    }
    // Wraps around: forward begins again at the first child, backward at the last. If start is the
    // only tab stop, this returns start.
    const int n = document->GetNumChildren(false);
    for (int k = 0; k < n; ++k)
        if (Rml::Element* found = first_tab_stop_in(document->GetChild(forward ? k : n - 1 - k), forward))
            return found;
    return nullptr;
}

// Walks the tab order once and returns the first element with an autofocus attribute, or else the
// first tab stop. Only elements that Tab can reach are considered. next_in_tab_order takes the
// layout lock again while it is held here, so the mutex must let one thread lock it twice.
Rml::Element* find_autofocus_element(Rml::ElementDocument* document) {
    LayoutLock lock(layout_mutex());
    Rml::Element* first = nullptr;
    Rml::Element* e = next_in_tab_order(document, true);
    // A full cycle ends where it began; the bound guards against a cycle that never returns.
    for (int guard = 0; e && guard < 100000; ++guard) {
        if (e->HasAttribute("autofocus"))
            return e;
        // Remembered as both the fallback result and the mark that shows when the cycle is
        // complete.
        if (!first)
            first = e;
        e = next_in_tab_order(e, true);
        if (e == first)
            break;
    }
    return first;
}

} // namespace zephroui
