// The event table: callbacks run in the load order of their mods, each from the caller's
// context, and the caller gets its context back; an index outside the table ends the process.
#include "mod_code_support.h"

#include <unistd.h>

#include <cstring>

namespace {

using namespace modcode;
using namespace zephro::mods;

struct Seen {
    std::string name;
    gpr a0;
    gpr v0;
};
std::vector<Seen> seen;

// Each callback records what it saw, then clobbers registers the next one must not see.
template <int N>
void clobbering_callback(std::uint8_t*, GuestContext* ctx) {
    seen.push_back({"cb" + std::to_string(N), ctx->r4, ctx->r2});
    ctx->r2 = 1000 + N;
    ctx->r4 = 2000 + N;
    ctx->f0.d = N;
}

// Raises event 1 from inside event 0's callback.
void nesting_callback(std::uint8_t* rdram, GuestContext* ctx) {
    seen.push_back({"outer", ctx->r4, ctx->r2});
    ctx->r4 = 55;
    zephro_trigger_event(rdram, ctx, 1);
    seen.push_back({"outer after", ctx->r4, ctx->r2});
}

class EventTable : public ::testing::Test {
protected:
    void SetUp() override {
        seen.clear();
        reset_events();
    }
    void TearDown() override { reset_events(); }

    static GuestContext context() {
        GuestContext ctx;
        init_guest_context(&ctx);
        ctx.r2 = 7;
        ctx.r4 = 42;
        ctx.f0.d = 2.5;
        return ctx;
    }
};

TEST_F(EventTable, AnEventWithoutCallbacksChangesNothing) {
    resize_events(3);
    GuestContext ctx = context();
    const GuestContext before = ctx;
    zephro_trigger_event(nullptr, &ctx, 2);
    EXPECT_EQ(std::memcmp(&ctx, &before, sizeof(GuestContext)), 0);
}

TEST_F(EventTable, EachCallbackStartsFromTheCallersContextAndTheCallerGetsItBack) {
    resize_events(2);
    add_event_callback(1, 0, &clobbering_callback<1>);
    add_event_callback(1, 0, &clobbering_callback<2>);
    GuestContext ctx = context();
    const GuestContext before = ctx;
    zephro_trigger_event(nullptr, &ctx, 1);
    ASSERT_EQ(seen.size(), 2u);
    for (const Seen& s : seen) {
        EXPECT_EQ(s.a0, 42u) << s.name;
        EXPECT_EQ(s.v0, 7u) << s.name;
    }
    EXPECT_EQ(std::memcmp(&ctx, &before, sizeof(GuestContext)), 0);
}

TEST_F(EventTable, NestedEventsRestoreTheirOwnCallersContext) {
    resize_events(2);
    add_event_callback(0, 0, &nesting_callback);
    add_event_callback(1, 0, &clobbering_callback<3>);
    GuestContext ctx = context();
    zephro_trigger_event(nullptr, &ctx, 0);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].a0, 55u); // the inner event starts from the outer callback's context
    EXPECT_EQ(seen[2].a0, 55u); // and gives it back
    EXPECT_EQ(ctx.r4, 42u);
}

TEST_F(EventTable, CallbacksRunInLoadOrderWhateverTheOrderTheyWereAdded) {
    TempApp temp("events_order");
    temp.folder_mod("first", {{"mod.json", manifest("first")}});
    temp.folder_mod("second", {{"mod.json", manifest("second")}});
    temp.folder_mod("third", {{"mod.json", manifest("third")}});
    Mods mods(temp);
    mods.rescan();
    move_mod_in_order("vareth", "third", 0);
    move_mod_in_order("vareth", "first", 1);
    // Load order: third, first, second.
    resize_events(1);
    add_event_callback(0, mods.index_of("second"), &clobbering_callback<1>);
    add_event_callback(0, mods.index_of("first"), &clobbering_callback<2>);
    add_event_callback(0, mods.index_of("third"), &clobbering_callback<3>);
    add_event_callback(0, mods.index_of("first"), &clobbering_callback<4>);
    {
        std::lock_guard lock(mod_registry_mutex);
        sort_event_callbacks(*mod_registry);
    }
    GuestContext ctx = context();
    zephro_trigger_event(nullptr, &ctx, 0);
    std::vector<std::string> order;
    for (const Seen& s : seen) {
        order.push_back(s.name);
    }
    // One mod's callbacks keep the order they were added in.
    EXPECT_EQ(order, (std::vector<std::string>{"cb3", "cb2", "cb4", "cb1"}));
}

TEST_F(EventTable, AnIndexEqualToTheTableSizeEndsTheProcess) {
    resize_events(2);
    GuestContext ctx = context();
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO); // the count line goes to standard output
            zephro_trigger_event(nullptr, &ctx, 2);
        },
        ::testing::ExitedWithCode(1),
        "Event 2 triggered, but only 2 events have been registered!\n"
        "(.|\n)*Encountered an error with loaded mods: event index out of bounds(.|\n)*"
        "Function zephro_trigger_event, at file mod_events");
}

} // namespace
