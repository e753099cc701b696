/*
 * Holds blocks the game's full list turned away and gives them to the game's free function later.
 * The overflow hook adds entries, each tick counts them down, and a flush empties the list at
 * once. Both ways out gather the addresses under the mutex and free them after it is released.
 */
#include "hooks/deferred_free.h"

#include "hooks/guest_access.h"

#include <mutex>
#include <vector>

namespace vare::deferred_free {

namespace {

struct Entry {
    std::uint32_t block;
    std::int32_t frames;
};

std::mutex mutex;
std::vector<Entry> entries;

void free_blocks(std::uint8_t* rdram, GuestContext* ctx, const std::vector<std::uint32_t>& blocks) {
    for (const std::uint32_t block : blocks) {
        SavedContext saved(ctx);
        set_reg(ctx, kSp, reg(ctx, kSp) - 64);
        call_game(rdram, ctx, game::kFreeNow, {block});
    }
}

} // namespace

int hook_overflow(std::uint8_t* rdram, GuestContext* ctx) {
    // The count is read as signed: at 419 the game still queues the block itself, and from 420 on
    // the host takes it.
    if (static_cast<std::int16_t>(zephro::mem_read_u16(rdram, 0x800B1798)) < kGameListSize) {
        return 0;
    }
    const std::lock_guard lock(mutex);
    entries.push_back({reg(ctx, kA0), zephro::mem_read_u8(rdram, 0x800B179F)});
    return 1;
}

void hook_tick(std::uint8_t* rdram, GuestContext* ctx) {
    std::vector<std::uint32_t> due;
    {
        const std::lock_guard lock(mutex);
        std::vector<Entry> kept;
        for (Entry& e : entries) {
            // The count drops before the test, so a block kept with 2 frames survives one tick and
            // goes at the second, while 0 and 1 both go at the next tick.
            if (--e.frames <= 0) {
                due.push_back(e.block);
            } else {
                kept.push_back(e);
            }
        }
        entries.swap(kept);
    }
    free_blocks(rdram, ctx, due);
}

void hook_flush(std::uint8_t* rdram, GuestContext* ctx) {
    if (reg(ctx, kA0) != 0) {
        return;
    }
    std::vector<std::uint32_t> due;
    {
        const std::lock_guard lock(mutex);
        for (const Entry& e : entries) {
            due.push_back(e.block);
        }
        entries.clear();
    }
    free_blocks(rdram, ctx, due);
}

std::size_t waiting() {
    const std::lock_guard lock(mutex);
    return entries.size();
}

void reset_for_tests() {
    const std::lock_guard lock(mutex);
    entries.clear();
}

} // namespace vare::deferred_free
