/*
 * Runs the registered frame step, then makes at most one warp call, asking door_warp only when
 * next_warp gives none, and writes the fixed register values last, after each saved context has
 * been restored.
 */
#include "hooks/frame_body.h"

#include "hooks/guest_access.h"

namespace vare::frame {

namespace {
FrameSteps steps;
} // namespace

// Copies the whole set, so a later call replaces the earlier steps too, including those it leaves
// null.
void set_frame_steps(const FrameSteps& s) { steps = s; }

void frame_body(std::uint8_t* rdram, GuestContext* ctx) {
    {
        SavedContext saved(ctx);
        if (steps.run_frame != nullptr) {
            steps.run_frame(rdram, ctx);
        }
    }
    const std::int32_t warp = steps.next_warp != nullptr ? steps.next_warp() : -1;
    if (warp >= 0) {
        SavedContext saved(ctx);
        call_game(rdram, ctx, game::kWarp, {static_cast<std::uint32_t>(warp), 0});
    } else if (steps.door_warp != nullptr) {
        std::int32_t door;
        {
            SavedContext saved(ctx);
            door = steps.door_warp(rdram, ctx);
        }
        if (door >= 0) {
            SavedContext saved(ctx);
            call_game(rdram, ctx, game::kWarp, {static_cast<std::uint32_t>(door), 1});
        }
    }
    // What the replaced guest code leaves in its registers.
    set_reg(ctx, kAt, 0x4D500000);
    set_reg(ctx, kV0, 0x4C534653);
    set_reg(ctx, kT6, 0xBC000000);
    set_reg(ctx, kT8, 0xBC000000);
    set_reg(ctx, kT7, 0x4C530000);
    set_reg(ctx, kT9, 0x4653);
}

} // namespace vare::frame
