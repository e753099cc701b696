#include "zephroui/layout_host.h"

#include "zephroui/ui_context.h"

#include "rml/Context.h"

#include <atomic>

namespace zephroui {
namespace {

std::atomic<Rml::Context*> g_layout_context{nullptr};

std::recursive_mutex& fallback_mutex() {
    static std::recursive_mutex* m = new std::recursive_mutex;
    return *m;
}

} // namespace

void set_layout_context(Rml::Context* context) { g_layout_context.store(context); }
Rml::Context* get_layout_context() { return g_layout_context.load(); }

std::recursive_mutex& layout_mutex() {
    Rml::Context* context = g_layout_context.load();
    return context ? context->GetLock() : fallback_mutex();
}

Rml::ElementDocument* create_rml_document() {
    LayoutLock lock(layout_mutex());
    Rml::Context* context = get_layout_context();
    return context ? context->CreateDocument("body") : nullptr;
}

void hide_all_contexts() {
    // Stand-in for the shown-context stack: hides every document of the layout context that a
    // UI context owns.
    LayoutLock lock(layout_mutex());
    Rml::Context* context = get_layout_context();
    if (!context)
        return;
    for (int i = 0; i < context->GetNumDocuments(); ++i) {
        Rml::ElementDocument* document = context->GetDocument(i);
        if (get_context_from_document(document) != ContextId::null())
            document->Hide();
    }
}

} // namespace zephroui
