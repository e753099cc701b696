// A tracker's framebuffer change histories by address, seen by the display-list side's CPU
// write check as the source of deferred write-backs.
//
// Thread: the owner's (the Gfx Thread for the State's set).
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "vosk/core/state_seams.h"
#include "vosk/gpu/framebuffer_changes.h"

namespace Vosk {

// The change histories of a tracker's framebuffers by address, and through them the deferred
// write-backs that the display-list side's CPU write check applies.
class FramebufferChangeSet : public RAMCopySource {
public:
    FramebufferChanges& forAddress(std::uint32_t address);
    FramebufferChanges* find(std::uint32_t address);

    bool nextCopyReady(const Framebuffer& framebuffer) override;
    void waitForCopies() override;
    bool hasPendingCopy(const Framebuffer& framebuffer) override;
    void skipCopy(Framebuffer& framebuffer) override;
    // `bytes` stands for guest RAM from the framebuffer's address on, inside a run of whole
    // words that starts (address & 3) bytes before it.
    void writeCopy(Framebuffer& framebuffer, std::uint32_t width, std::uint32_t firstRow, std::uint32_t endRow,
                   std::uint8_t* bytes, std::size_t size) override;

private:
    std::unordered_map<std::uint32_t, std::unique_ptr<FramebufferChanges>> histories;
};

} // namespace Vosk
