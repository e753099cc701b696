/*
 * Keeps one change history per framebuffer start address and passes on questions about the render
 * target copies waiting in it. Only forAddress creates a history; the other methods treat a
 * missing one as having nothing pending. Copies are taken oldest first, and writeCopy or skipCopy
 * moves on to the next.
 */
#include "vosk/gpu/framebuffer_change_set.h"

#include <algorithm>

#include "vosk/core/framebuffer_tracker.h"

namespace Vosk {

FramebufferChanges& FramebufferChangeSet::forAddress(std::uint32_t address) {
    std::unique_ptr<FramebufferChanges>& changes = histories[address];
    if (!changes) {
        changes = std::make_unique<FramebufferChanges>();
    }
    return *changes;
}

FramebufferChanges* FramebufferChangeSet::find(std::uint32_t address) {
    auto it = histories.find(address);
    return it == histories.end() ? nullptr : it->second.get();
}

bool FramebufferChangeSet::nextCopyReady(const Framebuffer& framebuffer) {
    FramebufferChanges* changes = find(framebuffer.addressStart);
    return changes == nullptr || changes->targetCopiesReady();
}

void FramebufferChangeSet::waitForCopies() {
    for (auto& [address, changes] : histories) {
        changes->waitForTargetCopies();
    }
}

bool FramebufferChangeSet::hasPendingCopy(const Framebuffer& framebuffer) {
    FramebufferChanges* changes = find(framebuffer.addressStart);
    return changes != nullptr && changes->targetCopyReadIndex < changes->targetCopyCount;
}

void FramebufferChangeSet::skipCopy(Framebuffer& framebuffer) {
    if (hasPendingCopy(framebuffer)) {
        find(framebuffer.addressStart)->targetCopyReadIndex++;
    }
}

// The bytes pointer stands for the framebuffer's first byte, not for firstRow. A size of zero
// returns before the copy is taken, so it stays pending until skipCopy drops it.
void FramebufferChangeSet::writeCopy(Framebuffer& framebuffer, std::uint32_t width, std::uint32_t firstRow, std::uint32_t endRow,
                                     std::uint8_t* bytes, std::size_t size) {
    FramebufferChanges* changes = find(framebuffer.addressStart);
    if (changes == nullptr || size == 0) {
        return;
    }
    // Byte order is a matter of absolute addresses: write relative to the word-aligned start.
    const std::uint32_t lead = framebuffer.addressStart & 3u;
    // With a start address of 0x1002 lead is 2, so a size of 100 becomes a span of 102 and row 0
    // lies at offset 2. The cap keeps the span within 32 bits.
    const std::uint64_t span = std::min<std::uint64_t>(static_cast<std::uint64_t>(size) + lead, 0xFFFFFFFCull);
    changes->readTargetCopyIntoRAM(bytes - lead, static_cast<std::uint32_t>(span), lead, width, framebuffer.siz, firstRow,
                                   endRow);
}

} // namespace Vosk
