// UI contexts and their resources.
//
// [SECTION] Registry and the thread's open context
// [SECTION] Errors
// [SECTION] Creating, opening and closing
// [SECTION] Resources
// [SECTION] Queued work
// [SECTION] Queries under the registry lock
// [SECTION] Shutdown
// [SECTION] Base style sheet
#include "ui_context_internal.h"

#include "zephroui/layout_host.h"
#include "zephroui/message_box.h"
#include "zephroui/program_config.h"
#include "zephroui/theme.h"

#include "corvane/error_handling.h"
#include "platform/log.h"

#include "rml/Context.h"
#include "rml/Core.h"
#include "rml/Plugin.h"
#include "rml/Stream.h"
#include "rml/StyleSheetContainer.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <unordered_map>

namespace zephroui {

namespace log = platform::log;

// ============================================================================================
// [SECTION] Registry and the thread's open context
// ============================================================================================

namespace {

// Live contexts, plus an index from document to context. The one lock guards both maps; it is
// recursive, so a thread that holds it can still call a query that takes it again.
struct Registry {
    std::recursive_mutex lock;
    SlotMap<ContextData> contexts;
    // Only documents handed in by a caller are entered. A context made on the fallback document
    // has no entry and can't be found this way.
    std::unordered_map<Rml::ElementDocument*, ContextId> documents;
};

Registry& registry() {
    // Living on the heap for the whole run also means a call made while other statics are being
    // destroyed still finds a valid object.
    static Registry* r = new Registry; // emptied by destroy_all_contexts, never destroyed
    return *r;
}

// The open context belongs to the thread, so one thread's open never shows up in another's checks.
// The pair changes together through set_open, and a null t_open is the test for "none open"; the
// pointer spares later calls a registry lookup.
thread_local ContextId t_open_id;
thread_local ContextData* t_open = nullptr;
// Name reported by context_error for the API call in progress. Null outside a
// ContextErrorFunctionScope, in which case context_error reports itself.
thread_local const char* t_error_function = nullptr;

// A plain tally with no other data hanging on it, so relaxed ordering is enough.
std::atomic<uint64_t> g_property_writes{0};

constexpr uint32_t kRootHandle = 0x00100000;

void set_open(ContextId id, ContextData* data) {
    t_open_id = id;
    t_open = data;
}

} // namespace

namespace detail {
ContextData* open_context_data() { return t_open; }
ContextId open_context_id() { return t_open_id; }
void count_layout_property_write() { g_property_writes.fetch_add(1, std::memory_order_relaxed); }
} // namespace detail

uint64_t layout_property_writes() { return g_property_writes.load(std::memory_order_relaxed); }

// The root starts with id 0 as a placeholder, because its slot can only be reserved once this
// record exists. create_context_for_document sets the real id straight after.
ContextData::ContextData(Rml::ElementDocument* doc) : document(doc), root(ResourceId{0}, doc) {}

// ============================================================================================
// [SECTION] Errors
// ============================================================================================

const char* context_error_text(ContextErrorType code) {
    // Each case returns, so the text after the switch is reached only by a value that has no case
    // here. A new code needs its own case to get a useful message.
    switch (code) {
    case ContextErrorType::OpenWithoutClosing: return "Attempted to open a UI context without closing another UI context";
    case ContextErrorType::OpenInvalidContext: return "Attempted to open an invalid UI context";
    case ContextErrorType::CloseWithoutOpen: return "Attempted to close a UI context without one being open";
    case ContextErrorType::CloseWrongContext: return "Attempted to close a different UI context than the one that's open";
    case ContextErrorType::DestroyInvalidElement: return "Attempted to destroy an invalid UI element";
    case ContextErrorType::GetContextWithoutOpen: return "Attempted to get the current UI context with no UI context open";
    case ContextErrorType::AddResourceWithoutOpen: return "Attempted to create a UI resource with no open UI context";
    case ContextErrorType::AddResourceToWrongContext:
        return "Attempted to create a UI resource in a different UI context than the one that's open";
    case ContextErrorType::UpdateElementWithoutContext: return "Attempted to update a UI element with no open UI context";
    case ContextErrorType::UpdateElementInWrongContext:
        return "Attempted to update a UI element in a different UI context than the one that's open";
    case ContextErrorType::SetTextElementWithoutContext:
        return "Attempted to set the text of a UI element with no open UI context";
    case ContextErrorType::SetTextElementInWrongContext:
        return "Attempted to set the text of a UI element in a different UI context than the one that's open";
    case ContextErrorType::GetResourceWithoutOpen: return "Attempted to get a UI resource with no open UI context";
    case ContextErrorType::GetResourceFailed: return "Failed to get a UI resource from the current open UI context";
    case ContextErrorType::DestroyResourceWithoutOpen: return "Attempted to destroy a UI resource with no open UI context";
    case ContextErrorType::DestroyResourceInWrongContext:
        return "Attempted to destroy a UI resource in a different UI context than the one that's open";
    case ContextErrorType::DestroyResourceNotFound:
        return "Attempted to destroy a UI resource that doesn't exist in the current context";
    case ContextErrorType::GetDocumentInvalidContext: return "Attempted to get the document of an invalid UI context";
    case ContextErrorType::GetAutofocusInvalidContext: return "Attempted to get the autofocus element of an invalid UI context";
    case ContextErrorType::SetAutofocusInvalidContext: return "Attempted to set the autofocus element of an invalid UI context";
    case ContextErrorType::InternalError: return "Internal error in UI context";
    }
    return "Unknown UI context error";
}

// Callers don't return after calling this; they go on to use the pointer they have just found to
// be null. They therefore depend on fatal_exit ending the program.
void context_error(ContextErrorType code) {
    std::string message = std::string("Fatal error in mod - ") + context_error_text(code) + ".";
    message_box(message.c_str());
    corvane::fatal_exit(__FILE__, __LINE__, t_error_function ? t_error_function : "context_error", 1);
}

// Remembers the outer name, so nested scopes report the innermost call and give the outer one back
// on exit. Only the pointer is kept, so the string must outlive the scope; a literal or __func__
// does.
ContextErrorFunctionScope::ContextErrorFunctionScope(const char* function) : previous_(t_error_function) {
    t_error_function = function;
}
ContextErrorFunctionScope::~ContextErrorFunctionScope() { t_error_function = previous_; }

// ============================================================================================
// [SECTION] Creating, opening and closing
// ============================================================================================

ContextId create_context_for_document(Rml::ElementDocument* document) {
    // A null document falls back to the layout library's empty document, so the root has an
    // element to wrap.
    Rml::ElementDocument* doc = document ? document : Rml::GetEmptyDocument();
    // Layout lock before the registry lock: the root Document writes into the layout document.
    LayoutLock layout(layout_mutex());
    Registry& r = registry();
    std::lock_guard lock(r.lock);
    ContextId id(r.contexts.insert(doc));
    ContextData* data = r.contexts.get(id.id);
    // The root's slot is reserved empty to obtain its id, then filled below with a plain Element
    // over the same document. That Element and data->root are two objects sharing one id, which is
    // why the code below singles the root out by id or by slot.
    ResourceId root_id{data->resources.insert(nullptr)};
    data->root.set_root_resource_id(root_id);
    *data->resources.slot(root_id.id) = std::make_unique<Element>(root_id, static_cast<Rml::Element*>(doc));
    // Tests the argument, not doc, which keeps the fallback document out of the index.
    if (document)
        r.documents[document] = id;
    return id;
}

// Builds a document, wraps it in a context and leaves it hidden and closed, ready for its caller
// to open and fill.
ContextId create_context() {
    Rml::ElementDocument* document = create_rml_document();
    ContextId id = create_context_for_document(document);
    id.open();
    Rml::DocumentHeader header;
    // The header carries nothing but a source, the asset folder, which becomes the document's
    // source address.
    header.source = get_asset_path("").string(); // UTF-8 on this platform
    if (Rml::ElementDocument* doc = id.get_document()) {
        doc->ProcessHeader(&header);
        // Closing gives up the layout mutex that open took, so it is taken again on its own for
        // Hide.
        id.close();
        LayoutLock layout(layout_mutex());
        doc->Hide();
    } else {
        id.close();
    }
    return id;
}

// Makes this the thread's open context and holds two mutexes until close: the layout mutex and the
// context's own. As the layout mutex is shared, another thread's open waits even when it asks for
// a different context.
void ContextId::open() {
    if (t_open)
        context_error(ContextErrorType::OpenWithoutClosing);
    ContextData* data;
    {
        // The registry lock covers the lookup only. A thread with a context open takes it in calls
        // such as get_root_element, so waiting for the mutexes below while holding it could
        // deadlock.
        std::lock_guard lock(registry().lock);
        data = registry().contexts.get(id);
    }
    if (!data)
        context_error(ContextErrorType::OpenInvalidContext);
    // Layout mutex first, then the context's, the same order as in destroy_all_contexts. The
    // layout mutex has to be recursive, since process_updates and get_focused_element lock it
    // again while it is held here.
    layout_mutex().lock();
    data->lock.lock();
    set_open(*this, data);
}

// The result tells the caller whether it now owes a close. True means it was opened here; false
// means it was open already and whoever opened it will close it. With a different context open,
// open() ends the program.
bool ContextId::open_if_not_already() {
    if (t_open && t_open_id == *this)
        return false;
    open();
    return true;
}

// Has to run on the thread that opened the context, as both the open record and the mutexes belong
// to that thread.
void ContextId::close() {
    if (!t_open)
        context_error(ContextErrorType::CloseWithoutOpen);
    if (t_open_id != *this)
        context_error(ContextErrorType::CloseWrongContext);
    ContextData* data = t_open;
    // The thread's record is cleared before the mutexes go, and data is copied first because this
    // line wipes t_open. The mutexes are released in the reverse of the order open took them.
    set_open(ContextId::null(), nullptr);
    data->lock.unlock();
    layout_mutex().unlock();
}

// Hands back the id it closed, so a caller can set the open context aside and reopen it later.
// Null means there was none to close.
ContextId try_close_current_context() {
    if (!t_open)
        return ContextId::null();
    ContextId id = t_open_id;
    id.close();
    return id;
}

// For callers that need an open context; having none is fatal. get_open_context_or_null answers
// null instead.
ContextId get_current_context() {
    if (!t_open)
        context_error(ContextErrorType::GetContextWithoutOpen);
    return t_open_id;
}

ContextId get_open_context_or_null() { return t_open ? t_open_id : ContextId::null(); }

// ============================================================================================
// [SECTION] Resources
// ============================================================================================

namespace {
// Guard for calls that work on the open context. The two codes separate "none open" from "another
// one open", so the message fits the call. It returns the thread's cached pointer and needs no
// registry lock.
ContextData* require_open(ContextId id, ContextErrorType none, ContextErrorType other) {
    if (!t_open)
        context_error(none);
    if (t_open_id != id)
        context_error(other);
    return t_open;
}
} // namespace

// First half of making a resource: an empty slot is claimed so the object can be given its id in
// its constructor. add_resource then moves the finished object in, as create_style shows.
ResourceId ContextId::reserve_resource_id(bool is_element) {
    ContextData* data =
        require_open(*this, ContextErrorType::AddResourceWithoutOpen, ContextErrorType::AddResourceToWrongContext);
    uint32_t handle = data->resources.insert(nullptr);
    if (handle == kInvalidHandle)
        context_error(ContextErrorType::InternalError);
    // The flag lets is_element() answer from the id alone, without a lookup. The flagged id is
    // passed back to the slot map later, so the map has to ignore that bit.
    if (is_element)
        handle = (handle & kHandleMask) | kElementFlag;
    return ResourceId{handle};
}

// Second half: the slot takes ownership and the caller gets a plain pointer, good until
// destroy_resource or the end of the context.
Style* ContextId::add_resource(ResourceId id, std::unique_ptr<Style> resource) {
    ContextData* data =
        require_open(*this, ContextErrorType::AddResourceWithoutOpen, ContextErrorType::AddResourceToWrongContext);
    std::unique_ptr<Style>* slot = data->resources.slot(id.id);
    if (!slot)
        return nullptr; // the slot was freed meanwhile; the object goes with `resource`
    *slot = std::move(resource);
    Style* stored = slot->get();
    if (stored && stored->is_element()) {
        auto* element = static_cast<Element*>(stored);
        // The default id is the type name, a dash and the full handle, flag included, so two
        // elements of one type don't share it. get_focused_element finds elements by this string,
        // so ids have to stay distinct within a context.
        element->set_id(std::string(element->get_type_name()) + "-" + std::to_string(id.id));
        // Queues a first update, so a new element gets its update event in the next
        // process_updates without asking for it.
        data->pending_updates.insert(id);
    }
    return stored;
}

Style* ContextId::create_style() {
    ResourceId id = reserve_resource_id(false);
    return add_resource(id, std::make_unique<Style>(id));
}

// Clears the places that point at the element before freeing it: the root's records, the autofocus
// pointer, the slot and the loose list. The element must belong to this context, and this context
// must be open.
void ContextId::destroy_resource(Element* element) {
    Document* root = get_root_element();
    root->forget_element(element);
    ContextData* data =
        require_open(*this, ContextErrorType::DestroyResourceWithoutOpen, ContextErrorType::DestroyResourceInWrongContext);
    // Showing the context must never focus a freed element.
    if (data->autofocus == element) {
        // The autofocus getter and setter use the registry lock and don't need the context open,
        // so this write takes that lock too.
        std::lock_guard lock(registry().lock);
        data->autofocus = nullptr;
    }
    // The object is moved out of its slot and destroyed only at the end. By the time its
    // destructor runs, neither the slot map nor the loose list leads to it any more.
    std::unique_ptr<Style> taken;
    if (!data->resources.take(element->get_resource_id().id, taken))
        context_error(ContextErrorType::DestroyResourceNotFound);
    data->loose_elements.remove(element);
    taken.reset();
}

// A slot that was reserved but not filled yet gives null. An id without a slot is fatal, so
// callers need only allow for the null.
Style* get_style_from_current_context(ResourceId id) {
    if (!t_open)
        context_error(ContextErrorType::GetResourceWithoutOpen);
    std::unique_ptr<Style>* slot = t_open->resources.get(id.id);
    if (!slot)
        context_error(ContextErrorType::GetResourceFailed);
    return slot->get();
}

// A null from an unfilled slot is passed on as null; only a stored object of the wrong kind is an
// error.
Element* get_element_from_current_context(ResourceId id) {
    Style* style = get_style_from_current_context(id);
    if (style && !style->is_element())
        context_error(ContextErrorType::GetResourceFailed); // a bare style is no element
    return static_cast<Element*>(style);
}

// Notes an element that destroy_all_contexts must destroy by itself, after the root's children.
// The list doesn't own it; the slot map still does.
void ContextId::add_loose_element(Element* element) {
    ContextData* data =
        require_open(*this, ContextErrorType::AddResourceWithoutOpen, ContextErrorType::AddResourceToWrongContext);
    data->loose_elements.push_back(element);
}

// Asks the layout library for its focused element and finds the matching Element by id string.
// Null when the focus is nowhere, or on a layout element that no resource matches.
Element* ContextId::get_focused_element() {
    ContextData* data =
        require_open(*this, ContextErrorType::AddResourceWithoutOpen, ContextErrorType::AddResourceToWrongContext);
    LayoutLock layout(layout_mutex());
    Rml::ElementDocument* document = data->document;
    Rml::Context* context = document ? document->GetContext() : nullptr;
    Rml::Element* focused = context ? context->GetFocusElement() : nullptr;
    // The layout context is shared by several documents, so its focus may lie in one that belongs
    // to another context.
    if (!focused || focused->GetOwnerDocument() != document)
        return nullptr;
    const std::string& focused_id = focused->GetId();
    Element* result = nullptr;
    data->resources.for_each([&](uint32_t, std::unique_ptr<Style>& resource) {
        // for_each can't be stopped early, so once a match is found the remaining entries are
        // passed over here.
        if (result || !resource || !resource->is_element())
            return;
        auto* element = static_cast<Element*>(resource.get());
        if (element->get_id() == focused_id)
            result = element;
    });
    return result;
}

// ============================================================================================
// [SECTION] Queued work
// ============================================================================================

void ContextId::queue_element_update(ResourceId id) {
    // Ids are queued rather than pointers, so an element destroyed before the next pass is skipped
    // there instead of being reached through a stale pointer.
    ContextData* data =
        require_open(*this, ContextErrorType::UpdateElementWithoutContext, ContextErrorType::UpdateElementInWrongContext);
    if (id != data->root.get_resource_id() && !data->resources.valid(id.id))
        context_error(ContextErrorType::UpdateElementInWrongContext);
    data->pending_updates.insert(id);
}

void ContextId::queue_set_text(Element* element, std::string text) {
    ContextData* data =
        require_open(*this, ContextErrorType::SetTextElementWithoutContext, ContextErrorType::SetTextElementInWrongContext);
    // Texts are applied in the order queued: with "a" and then "b" for one element, "b" is what
    // remains. The id is stored for the same reason as in queue_element_update.
    data->pending_texts.push_back({std::move(text), element->get_resource_id()});
}

// Sends the queued update events, then applies the queued texts. The frame loop calls it once a
// frame for each shown context, between open and close.
void ContextId::process_updates() {
    if (!t_open || t_open_id != *this)
        context_error(ContextErrorType::InternalError);
    ContextData* data = t_open;
    // The set is taken away before any event is sent. An update queued by a handler lands in the
    // emptied set and waits for the next pass, so an element that asks for an update from its own
    // update can't keep this loop running.
    auto updates = std::move(data->pending_updates);
    // A moved-from container is valid but its content is unspecified, so it is emptied explicitly.
    data->pending_updates.clear();
    for (ResourceId id : updates) {
        // The root comes before the flag test because its id comes straight from insert, without
        // the element flag. The event must reach data->root, not the plain Element kept in its
        // slot.
        if (id == data->root.get_resource_id()) {
            data->root.dispatch_event(Event::update_event());
            continue;
        }
        if (!id.is_element())
            continue;
        // Looked up afresh for each id, since an earlier handler in this loop may have destroyed
        // the element.
        std::unique_ptr<Style>* slot = data->resources.get(id.id);
        if (slot && *slot && (*slot)->is_element())
            static_cast<Element*>(slot->get())->dispatch_event(Event::update_event());
    }
    // Taken only after the events were sent, so a text set by an update handler is still applied
    // in this pass.
    auto texts = std::move(data->pending_texts);
    data->pending_texts.clear();
    LayoutLock layout(layout_mutex());
    for (PendingText& text : texts) {
        std::unique_ptr<Style>* slot = data->resources.get(text.element.id);
        if (!slot || !*slot || !(*slot)->is_element())
            continue;
        // The text is parsed as layout markup, so tags in it take effect and replace whatever the
        // element held.
        if (Rml::Element* base = static_cast<Element*>(slot->get())->get_base_element())
            base->SetInnerRML(text.text);
    }
}

// ============================================================================================
// [SECTION] Queries under the registry lock
// ============================================================================================

namespace {
// The caller must hold the registry lock. Null means the id no longer names a context, and each
// query decides what that means for it.
ContextData* lookup(ContextId id) { return registry().contexts.get(id.id); }
} // namespace

// The lock covers the lookup, not the use of the result. The pointer is good only as long as the
// context exists.
Document* ContextId::get_root_element() {
    std::lock_guard lock(registry().lock);
    ContextData* data = lookup(*this);
    if (!data)
        context_error(ContextErrorType::GetDocumentInvalidContext);
    return &data->root;
}

Rml::ElementDocument* ContextId::get_document() {
    std::lock_guard lock(registry().lock);
    ContextData* data = lookup(*this);
    if (!data)
        context_error(ContextErrorType::GetDocumentInvalidContext);
    return data->document;
}

Element* ContextId::get_autofocus_element() {
    std::lock_guard lock(registry().lock);
    ContextData* data = lookup(*this);
    if (!data)
        context_error(ContextErrorType::GetAutofocusInvalidContext);
    return data->autofocus;
}

// Stores a bare pointer without taking ownership; destroy_resource resets it when that element
// goes. Null clears the choice.
void ContextId::set_autofocus_element(Element* element) {
    std::lock_guard lock(registry().lock);
    ContextData* data = lookup(*this);
    if (!data)
        context_error(ContextErrorType::SetAutofocusInvalidContext);
    data->autofocus = element;
}

Element* ContextId::get_last_focused_element() {
    std::lock_guard lock(registry().lock);
    ContextData* data = lookup(*this);
    if (!data)
        context_error(ContextErrorType::GetDocumentInvalidContext);
    return data->root.get_last_focused();
}

// Unlike the getters above, this answers false for a context that is gone instead of ending the
// program, and the setters below ignore such a context. Input code can thus ask about an id
// without checking it first.
bool ContextId::captures_input() {
    std::lock_guard lock(registry().lock);
    ContextData* data = lookup(*this);
    return data && data->captures_input;
}
bool ContextId::captures_mouse() {
    std::lock_guard lock(registry().lock);
    ContextData* data = lookup(*this);
    return data && data->captures_mouse;
}
void ContextId::set_captures_input(bool captures) {
    std::lock_guard lock(registry().lock);
    if (ContextData* data = lookup(*this))
        data->captures_input = captures;
}
void ContextId::set_captures_mouse(bool captures) {
    std::lock_guard lock(registry().lock);
    if (ContextData* data = lookup(*this))
        data->captures_mouse = captures;
}

bool context_exists(ContextId id) {
    std::lock_guard lock(registry().lock);
    return lookup(id) != nullptr;
}

// Null for a document that isn't indexed, which includes the fallback one.
ContextId get_context_from_document(Rml::ElementDocument* document) {
    std::lock_guard lock(registry().lock);
    auto it = registry().documents.find(document);
    return it == registry().documents.end() ? ContextId::null() : it->second;
}

// ============================================================================================
// [SECTION] Shutdown
// ============================================================================================

namespace {

// A fresh snapshot of the context's elements. The root's slot is left out because its Element
// stands for the document itself and goes with the context record. Only the slot index bits are
// compared, so flag bits make no difference.
std::vector<Element*> live_elements(ContextData* data) {
    const uint32_t root_slot = data->root.get_resource_id().id & kSlotIndexMask;
    std::vector<Element*> live;
    data->resources.for_each([&](uint32_t handle, std::unique_ptr<Style>& resource) {
        if ((handle & kSlotIndexMask) != root_slot && resource && resource->is_element())
            live.push_back(static_cast<Element*>(resource.get()));
    });
    return live;
}

bool lists(const Element* parent, const Element* child) {
    const auto& c = parent->get_children();
    return std::find(c.begin(), c.end(), child) != c.end();
}

// Elements that their parent does not list (children of a text-holding parent) go first,
// while the parent's layout element still holds theirs.
void destroy_unlisted_children(ContextData* data) {
    // The list is rebuilt after each removal, since destroying one element may take others with it
    // and leave old pointers dangling. Each round destroys an element, so the loop ends.
    for (;;) {
        std::vector<Element*> live = live_elements(data);
        std::unordered_set<Element*> alive(live.begin(), live.end());
        Element* victim = nullptr;
        for (Element* e : live) {
            Element* p = e->get_parent();
            // The parent is checked against the live set before lists() reads it, so a freed
            // parent is never dereferenced. The root is tested separately because live_elements
            // leaves it out.
            if (p && (alive.count(p) || p == &data->root) && !lists(p, e)) {
                victim = e;
                break;
            }
        }
        if (!victim)
            return;
        t_open_id.destroy_resource(victim);
    }
}

// Every element still left (parentless trees that mods can make), parents before children, so
// each is destroyed with its context open and no destructor reaches a freed child.
void destroy_remaining_elements(ContextData* data) {
    for (;;) {
        std::vector<Element*> live = live_elements(data);
        if (live.empty())
            return;
        std::unordered_set<Element*> alive(live.begin(), live.end());
        // The first element is the fallback for when each remaining one has a live parent, as in a
        // loop of parents; without it the search would have no victim and never end.
        Element* victim = live.front();
        for (Element* e : live)
            if (!e->get_parent() || !alive.count(e->get_parent())) {
                victim = e;
                break;
            }
        t_open_id.destroy_resource(victim);
    }
}

} // namespace

// Takes each context apart while it is marked open, then empties the registry. Must run while the
// layout library is still up, because elements are destroyed here.
void destroy_all_contexts() {
    hide_all_contexts();
    LayoutLock layout(layout_mutex());
    Registry& r = registry();
    // Lock order: layout lock, a context's mutex, then the registry lock (which resource
    // operations take with their context open); so the registry lock is not held while a
    // context's mutex is taken.
    std::vector<std::pair<uint32_t, ContextData*>> contexts;
    {
        std::lock_guard lock(r.lock);
        r.contexts.for_each([&](uint32_t handle, ContextData& data) { contexts.emplace_back(handle, &data); });
    }
    for (auto [handle, data] : contexts) {
        data->lock.lock();
        // Whatever this thread had open is put back after each context. The open record is set by
        // hand because open() would end the program if another context were open.
        ContextId previous = t_open_id;
        ContextData* previous_data = t_open;
        set_open(ContextId(handle), data);
        // The order matters: children missing from their parent's list go first, then the root's
        // tree, then the loose elements, and last whatever is left.
        destroy_unlisted_children(data);
        data->root.clear_children();
        // destroy_resource takes the element off this list, which is what moves the loop forward.
        while (!data->loose_elements.empty())
            t_open_id.destroy_resource(data->loose_elements.front());
        destroy_remaining_elements(data);
        set_open(previous, previous_data);
        data->lock.unlock();
    }
    std::lock_guard lock(r.lock);
    // Drops the context records, with each root and the Element in its slot. Ids still held
    // elsewhere then look up to null.
    r.contexts.clear();
    r.documents.clear();
}

// ============================================================================================
// [SECTION] Base style sheet
// ============================================================================================

namespace {

// The current base sheet. load_base_styles replaces the pointer rather than editing the sheet, so
// whoever copied the pointer keeps a complete one.
std::shared_ptr<Rml::StyleSheetContainer>& base_sheet() {
    static auto* sheet = new std::shared_ptr<Rml::StyleSheetContainer>(std::make_shared<Rml::StyleSheetContainer>());
    return *sheet;
}

class InitializeBaseRcssPlugin : public Rml::Plugin {
public:
    // Asks the library for document events only.
    int GetEventClasses() override { return EVT_DOCUMENT; }
    // Gives each document the base rules as it loads. One with a sheet of its own gets a new
    // container combining the two.
    void OnDocumentLoad(Rml::ElementDocument* document) override {
        std::shared_ptr<Rml::StyleSheetContainer> base = base_sheet();
        if (const auto& own = document->GetStyleSheetContainer()) {
            document->SetStyleSheetContainer(own->CombineStyleSheetContainer(*base));
        } else {
            // The rules are merged into a new container, so the document doesn't share the base
            // sheet object itself.
            auto copy = std::make_shared<Rml::StyleSheetContainer>();
            copy->MergeStyleSheetContainer(*base);
            document->SetStyleSheetContainer(copy);
        }
    }
};

InitializeBaseRcssPlugin& base_plugin() {
    static auto* plugin = new InitializeBaseRcssPlugin;
    return *plugin;
}

} // namespace

// Builds a complete new sheet, theme rules first and the file's rules merged after, and publishes
// it at the end. Documents loaded earlier keep the rules they have.
void load_base_styles(const std::filesystem::path& style_sheet_file) {
    LayoutLock layout(layout_mutex());
    auto sheet = std::make_shared<Rml::StyleSheetContainer>();
    Rml::StreamMemory theme_stream(theme::get_base_rcss());
    theme_stream.SetSourceURL("zephroui base styles");
    sheet->LoadStyleSheetContainer(&theme_stream);

    // A missing or unreadable file leaves the theme's rules alone.
    std::ifstream file;
    if (!style_sheet_file.empty())
        file.open(style_sheet_file, std::ios::binary);
    // An empty path is a normal request for the theme alone, so it brings no warning; a path that
    // can't be opened does.
    if (style_sheet_file.empty()) {
        // The theme's rules alone.
    } else if (file) {
        std::ostringstream content;
        content << file.rdbuf();
        Rml::StreamMemory file_stream(content.str());
        file_stream.SetSourceURL(style_sheet_file.string());
        Rml::StyleSheetContainer file_sheet;
        file_sheet.LoadStyleSheetContainer(&file_stream);
        sheet->MergeStyleSheetContainer(file_sheet);
    } else {
        log::printf(log::Category::UI, log::Level::Warning,
                    "UI: style sheet %s could not be read; using the theme's base rules only\n",
                    style_sheet_file.string().c_str());
    }
    base_sheet() = sheet;
    // Taken out before being added, so a second call doesn't leave the plugin registered twice and
    // the rules applied twice to each document.
    Rml::UnregisterPlugin(&base_plugin());
    Rml::RegisterPlugin(&base_plugin());
}

} // namespace zephroui
