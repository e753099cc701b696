#include "zephroui/layout_host.h"

#include <atomic>

namespace zephroui {
namespace {

std::atomic<Rml::Context*> g_layout_context{nullptr};

} // namespace

void set_layout_context(Rml::Context* context) { g_layout_context.store(context); }
Rml::Context* get_layout_context() { return g_layout_context.load(); }

// One lock for the whole process, whatever layout context is set: a lock that followed the
// context would let a thread holding the old one run beside threads taking the new one when the
// context changes, and would be destroyed with the context while a thread waits on it.
std::recursive_mutex& layout_mutex() {
    static std::recursive_mutex* m = new std::recursive_mutex;
    return *m;
}

} // namespace zephroui
