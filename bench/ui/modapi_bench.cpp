// A style-setter export called the way mod code calls it (registers filled, looked up by name
// once, called through the export's guest function) as a ratio to the direct zephroui::Style
// setter on the same element, both timed in the same run.
#include "guest_machine.h"
#include "headless_ui.h"

#include "zephroui/element.h"
#include "zephroui/ui_api.h"
#include "zephroui/ui_context.h"

#include "zephro/overlays.h"

#include "thread_clock.h"

#include <benchmark/benchmark.h>

#include <bit>

namespace {

using namespace zephroui;

using uibench::cpu_seconds;

// State shared by all runs of the benchmark: the guest machine, the context and element values its
// calls returned, and the export's function pointer.
struct Setup {
    modcall::GuestMachine machine;
    uint32_t ctx = 0;
    uint32_t element = 0;
    GuestFunction* set_width = nullptr;
};

Setup& setup() {
    // The benchmark library may call a benchmark function several times while it picks an
    // iteration count, so the set-up runs once, on the first call. The object is never deleted,
    // and the references handed out stay valid until exit.
    static Setup* s = [] {
        uiprobe::start_headless_ui();
        register_ui_exports();
        auto* st = new Setup;
        st->machine.call("zephroui_create_context", {});
        // The result is read from v0 straight after the call, before the next call can replace it.
        st->ctx = st->machine.v0();
        // Nothing here closes the context again; the benchmark later looks up the element's style
        // in the current context.
        st->machine.call("zephroui_open_context", {st->ctx});
        st->machine.call("zephroui_create_element", {st->ctx, 0xFFFFFFFEu});
        st->element = st->machine.v0();
        st->set_width = zephro::overlays::get_base_export("zephroui_set_width");
        return st;
    }();
    return *s;
}

void BM_StyleSetterExportToDirectCall(benchmark::State& state) {
    Setup& s = setup();
    Style* style = get_style_from_current_context(ResourceId{s.element});
    GuestContext& ctx = s.machine.context();
    constexpr int kCalls = 2000;
    double export_seconds = 0, direct_seconds = 0;
    for (auto _ : state) {
        double t0 = cpu_seconds();
        for (int i = 0; i < kCalls; ++i) {
            // The argument registers are refilled for every call, so their cost is part of the
            // export's time. The width travels as the bits of a float: 1.0 becomes 0x3F800000.
            ctx.r4 = s.element;
            ctx.r5 = std::bit_cast<uint32_t>(float(i));
            ctx.r6 = uint32_t(Unit::Dp);
            s.set_width(s.machine.rdram(), &ctx);
        }
        // This reading ends the export's span and starts the direct one, so the two loops are
        // timed back to back in every iteration.
        double t1 = cpu_seconds();
        for (int i = 0; i < kCalls; ++i)
            style->set_width(float(i), Unit::Dp);
        double t2 = cpu_seconds();
        export_seconds += t1 - t0;
        direct_seconds += t2 - t1;
    }
    // Seconds over all calls become nanoseconds per call: 0.001 s over 10 iterations of 2000 calls
    // is 50 ns.
    state.counters["export_ns"] = export_seconds / double(state.iterations() * kCalls) * 1e9;
    state.counters["direct_ns"] = direct_seconds / double(state.iterations() * kCalls) * 1e9;
    state.counters["export_to_direct"] = direct_seconds > 0 ? export_seconds / direct_seconds : 0;
}
BENCHMARK(BM_StyleSetterExportToDirectCall)->Unit(benchmark::kMillisecond);

} // namespace
