/*
 * Reserves one address range with a guard area on each side of guest memory and commits the usable
 * part; callers hold a pointer just past the first guard, which release steps back over.
 */
#include "zephro/guest_memory_block.h"

#include "platform/memory.h"
#include "zephro/abi/guest_memory.h"

namespace zephro {

namespace {
constexpr std::uint64_t kBlockSize = kGuestMemoryReserve + 2 * kGuestMemoryGuard;
}

std::uint8_t* reserve_guest_memory() {
    auto* block = static_cast<std::uint8_t*>(platform::reserve_address_space(kBlockSize));
    if (block == nullptr) {
        return nullptr;
    }
    std::uint8_t* rdram = block + kGuestMemoryGuard;
    if (!platform::commit_memory(rdram, kGuestMemoryCommit)) {
        // A failed commit gives the whole reservation back, so a null result leaves nothing to
        // release.
        platform::release_address_space(block, kBlockSize);
        return nullptr;
    }
    return rdram;
}

bool release_guest_memory(std::uint8_t* rdram) {
    return rdram != nullptr && platform::release_address_space(rdram - kGuestMemoryGuard, kBlockSize);
}

} // namespace zephro
