#include "zephroui/layout_host.h"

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

} // namespace zephroui
