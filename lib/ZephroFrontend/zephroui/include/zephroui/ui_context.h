// UI contexts: independent screens, each one layout document with its own styles and elements
// addressed by handles, and a mutex held by the thread that has the context open. Changes the
// layout library must see on the UI thread (update events, replaced markup) are queued and
// applied by the frame loop's process_updates.
//
// Misuse is fatal: context_error shows "Fatal error in mod - <text>." and ends the process
// with status 1.
#pragma once

#include "zephroui/document.h"
#include "zephroui/handles.h"

#include <filesystem>
#include <list>
#include <mutex>
#include <unordered_set>

namespace zephroui {

enum class ContextErrorType : uint32_t {
    OpenWithoutClosing = 0,
    OpenInvalidContext = 1,
    CloseWithoutOpen = 2,
    CloseWrongContext = 3,
    DestroyInvalidElement = 4,
    GetContextWithoutOpen = 5,
    AddResourceWithoutOpen = 6,
    AddResourceToWrongContext = 7,
    UpdateElementWithoutContext = 8,
    UpdateElementInWrongContext = 9,
    SetTextElementWithoutContext = 10,
    SetTextElementInWrongContext = 11,
    GetResourceWithoutOpen = 12,
    GetResourceFailed = 13,
    DestroyResourceWithoutOpen = 14,
    DestroyResourceInWrongContext = 15,
    DestroyResourceNotFound = 16,
    GetDocumentInvalidContext = 17,
    GetAutofocusInvalidContext = 18,
    SetAutofocusInvalidContext = 19,
    InternalError = 20,
};

struct PendingText {
    std::string text;
    ResourceId element;
};

struct ResourceIdHash {
    std::size_t operator()(ResourceId id) const noexcept { return std::hash<uint32_t>{}(id.id); }
};

// One live context (held in the registry's slot map; never moves).
struct ContextData {
    explicit ContextData(Rml::ElementDocument* doc);
    std::mutex lock;
    SlotMap<std::unique_ptr<Style>> resources;
    Rml::ElementDocument* document;
    Document root;
    Element* autofocus = nullptr;
    std::list<Element*> loose_elements;
    std::unordered_set<ResourceId, ResourceIdHash> pending_updates;
    std::list<PendingText> pending_texts;
    bool captures_input = true;
    bool captures_mouse = true;
};

[[noreturn]] void context_error(ContextErrorType code);
const char* context_error_text(ContextErrorType code);

// While it lives, context errors on this thread name `function` on their exit line (the mod
// export that reached them) instead of "context_error". Scopes nest.
class ContextErrorFunctionScope {
public:
    explicit ContextErrorFunctionScope(const char* function);
    ~ContextErrorFunctionScope();
    ContextErrorFunctionScope(const ContextErrorFunctionScope&) = delete;
    ContextErrorFunctionScope& operator=(const ContextErrorFunctionScope&) = delete;

private:
    const char* previous_;
};

ContextId create_context();
ContextId create_context_for_document(Rml::ElementDocument* document);
ContextId try_close_current_context();
ContextId get_current_context();
// The calling thread's open context, or the null id when it has none (never an error).
ContextId get_open_context_or_null();
// Whether the id names a live context.
bool context_exists(ContextId id);
Style* get_style_from_current_context(ResourceId id);
Element* get_element_from_current_context(ResourceId id);
ContextId get_context_from_document(Rml::ElementDocument* document);
void destroy_all_contexts();
void load_base_styles(const std::filesystem::path& style_sheet_file);

// How many property writes the UI has made into layout elements since start (diagnostics and
// tests of apply_style).
uint64_t layout_property_writes();

// Element construction through the open context: reserve, construct, add.
template <typename T, typename... Args>
T* ContextId::create_element(Element* parent, Args&&... args) {
    ResourceId id = reserve_resource_id(true);
    auto element = std::make_unique<T>(id, parent, std::forward<Args>(args)...);
    T* raw = element.get();
    add_resource(id, std::move(element));
    return raw;
}

} // namespace zephroui
