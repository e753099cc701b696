// Screen updates: each video interrupt decides which framebuffer is shown and whether a
// present is queued; frame completion stamps workloads with their ids and the VI match.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "vosk/core/state.h"

namespace Vosk {

// Handles one video interrupt, or, with presentEarly, a present requested outside of it. An
// interrupt queues a present only if the VI changed, the CPU wrote to the shown framebuffer or the
// displayed RAM differs from last time. An early request skips the VI bookkeeping and the pause
// check and always queues one.
void State::updateScreen(const VI& vi, bool presentEarly) {
    checkHostFramebufferWrites(true);
    if (!presentEarly && debugger.debuggerPaused) {
        repeatPausedFrame();
        return;
    }
    // The slot belongs to this call until advanceWriteCursor(). The early returns below leave the
    // cursor alone, so the next update fills the same slot again and leftovers have to be cleared.
    PresentSlot& slot = presents().writeSlot();
    slot.framebufferOperations.clear();
    bool ramBytesFilled = false; // otherwise the slot's RAM bytes are emptied
    bool earlyPresentation = !presents().skipFramebufferLookup() && config.enhancementConfig.presentationMode ==
                                                                        EnhancementConfiguration::PresentationMode::PresentEarly;
    std::uint32_t address = vi.fbAddress();
    VI::Size size = vi.fbSize();
    std::uint8_t pixelSize = vi.fbPixelSize();
    bool visible = vi.visible();
    bool changed = false;
    if (!presentEarly) {
        // The comparison has to come before previousVI is replaced on the next line.
        changed = VI::differs(vi, screen.previousVI);
        screen.previousVI = vi;
        if (visible && changed) {
            screen.screenIntervalTimer.end();
            screen.screenIntervalTimer.log();
            screen.screenIntervalTimer.clear();
            screen.screenIntervalTimer.start();
            screen.viHistory.pushVI(vi, size.width);
            // visSinceFrame counts the unchanged interrupts since the last frame, and the 1 adds
            // the current one. Two unchanged interrupts followed by a change give an interval of
            // 3.
            screen.viHistory.pushFrameInterval(screen.visSinceFrame + 1);
            screen.visSinceFrame = 0;
            std::uint32_t scanned = address;
            // If no framebuffer starts at the computed address, the raw VI origin is tried, but
            // only a framebuffer of the same width and pixel size is accepted there.
            if (scanned != vi.origin && framebuffers.framebufferTracker.find(scanned) == nullptr) {
                Framebuffer* atOrigin = framebuffers.framebufferTracker.find(vi.origin);
                if (atOrigin != nullptr && atOrigin->width == size.width && atOrigin->siz == pixelSize) {
                    scanned = vi.origin;
                }
            }
            bool known = std::any_of(screen.recentFramebuffers.begin(), screen.recentFramebuffers.end(),
                                     [&](const ScreenUpdates::RecentFramebuffer& r) {
                                         return r.address == scanned && r.width == size.width && r.pixelSize == pixelSize;
                                     });
            // The list is a ring of eight. Adding only unknown entries keeps buffers shown in turn
            // from pushing each other out. prepareWorkloadSubmission() matches drawn frames
            // against this list.
            if (!known) {
                screen.recentFramebuffers[screen.recentFramebufferCursor] = {scanned, size.width, pixelSize, 0};
                screen.recentFramebufferCursor = (screen.recentFramebufferCursor + 1) % 8;
            }
        } else if (visible) {
            screen.visSinceFrame++;
        }
        if (earlyPresentation) {
            slot.ramBytes.clear();
            return; // frame completion queues the present
        }
    }
    screen.screenUpdateTimer.start();
    bool cpuWrote = false;
    bool ramChanged = false;
    if (visible) {
        Framebuffer* fb = framebuffers.framebufferTracker.find(address);
        // A framebuffer with another width or pixel size is not what the VI shows, so from here on
        // it is treated as absent.
        if (fb != nullptr && (fb->width != size.width || fb->siz != pixelSize)) {
            fb = nullptr;
        }
        // The hash of the framebuffer's bytes in RAM, when nothing wrote them since it was taken.
        bool fbHashCurrent = false;
        std::uint64_t fbHash = 0;
        if (fb != nullptr) {
            std::uint64_t hash = hashRDRAM(memory.rdram, memory.consoleRAMSize, fb->addressStart, fb->ramCopyBytes);
            fbHash = hash;
            fbHashCurrent = hash == fb->ramHash || fb->ramHash == 0;
            if (fb->ramHash == 0) {
                // Never hashed (frames not rendered to RAM): what RAM holds now is what later
                // CPU writes are told from, not a drawing of the CPU's.
                fb->ramHash = hash;
            } else if (hash != fb->ramHash) {
                // Rendered rows still on their way to RAM land first, under the CPU's pixels.
                checkHostFramebufferWrites(false);
                frameServices().uploadCPUFramebuffer(*fb, slot);
                // Storing the new hash keeps the next interrupt from uploading the same CPU write
                // again.
                fb->ramHash = hash;
                cpuWrote = true;
            }
        }
        // Smaller pixel sizes get no RAM copy, so they cannot set ramChanged. The shift turns
        // pixels into bytes: 320 by 240 at size 2 is 76800 << 1 = 153600 bytes, and size 3 doubles
        // that.
        if (pixelSize >= 2) {
            std::uint64_t bytes = static_cast<std::uint64_t>(size.width) * size.height << (pixelSize - 1);
            // Only the part inside the console's RAM is copied; the rest reads as zero. The bytes the
            // slot held are overwritten, not zeroed first.
            std::uint64_t available = address < memory.consoleRAMSize ? memory.consoleRAMSize - address : 0;
            std::size_t copied = static_cast<std::size_t>(std::min(bytes, available));
            slot.ramBytes.resize(static_cast<std::size_t>(bytes));
            if (copied != 0) {
                std::memcpy(slot.ramBytes.data(), memory.rdram + address, copied);
            }
            std::fill(slot.ramBytes.begin() + static_cast<std::ptrdiff_t>(copied), slot.ramBytes.end(), std::uint8_t{0});
            ramBytesFilled = true;
            // The framebuffer's hash is that of the same bytes when it covers exactly the copy.
            const bool sameBytes = fbHashCurrent && fb->addressStart == address && fb->ramCopyBytes == bytes && copied == bytes;
            std::uint64_t ramHash = slot.ramBytes.empty() ? 0
                                    : sameBytes
                                        ? fbHash
                                        : hashRDRAM(slot.ramBytes.data(), static_cast<std::uint32_t>(slot.ramBytes.size()), 0,
                                                    static_cast<std::uint32_t>(slot.ramBytes.size()));
            // This also catches pictures the CPU draws where no framebuffer is known, since it
            // compares the displayed bytes themselves.
            ramChanged = ramHash != screen.lastDisplayHash;
            screen.lastDisplayHash = ramHash;
        }
    }
    if (!ramBytesFilled) {
        slot.ramBytes.clear();
    }
    // Nothing new to show. The slot is not handed over, and no present id is used up.
    if (!presentEarly && !changed && !cpuWrote && !ramChanged) {
        screen.screenUpdateTimer.end();
        return;
    }
    slot.vi = vi;
    // The present is tied to the newest workload submitted so far.
    slot.presentId = ++screen.submittedPresentId;
    slot.workloadId = screen.submittedWorkloadId;
    slot.repeat = false;
    slot.explicitFramebufferAddress = static_cast<std::uint32_t>(debugger.debuggerView.debuggerFramebufferAddress);
    slot.explicitFramebufferValid = debugger.debuggerView.debuggerFramebufferIndex >= 0;
    // Hands the slot over, so its fields must be complete before this point.
    presents().advanceWriteCursor();
    if (!presentEarly && !changed && !cpuWrote && ramChanged) {
        // The CPU produced a frame of its own.
        screen.viHistory.pushFrameInterval(screen.visSinceFrame);
        screen.visSinceFrame = 0;
    }
    screen.screenUpdateTimer.end();
}

// While paused, a task is not run but still answered with its interrupts, so that the console
// program does not wait for them forever. A true result tells the caller that the task is dealt
// with.
bool State::answerPausedTask(bool displayListTask) {
    if (!debugger.debuggerPaused) {
        return false;
    }
    debugger.pausedTasks++;
    dpInterrupt();
    if (displayListTask) {
        spInterrupt();
    }
    return true;
}

// Submits the last workload and the last present again, so that the debugger's changes become
// visible while the game stands still.
void State::repeatPausedFrame() {
    // The highlight colours and view settings go into a slot the workload thread has read
    // before: let it (and the present thread, which reads the present slot) finish first.
    workloads().waitUntilDrained();
    presents().waitUntilDrained();
    Workload* last = workloads().lastWrittenSlot();
    if (last == nullptr || screen.submittedWorkloadId == 0) {
        return; // nothing was handed over yet: nothing to show or repeat
    }
    if (config.userConfig.developerMode && debugger.inspectorFrame) {
        // Runs before the workload is stamped and repeated, so whatever the inspector changes in
        // it is part of the repeated frame.
        debugger.inspectorFrame(*this, *last);
    }
    prepareWorkloadSubmission(*last, true);
    workloads().repeatLastWorkload();
    debugger.pausedRepeats++;
    PresentSlot* present = presents().lastWrittenSlot();
    if (present == nullptr || screen.submittedPresentId == 0) {
        return;
    }
    // The workload has just received a new id, so the repeated present must be pointed at it. This
    // has to follow prepareWorkloadSubmission().
    present->workloadId = last->workloadId;
    present->repeat = true;
    present->explicitFramebufferAddress = static_cast<std::uint32_t>(debugger.debuggerView.debuggerFramebufferAddress);
    present->explicitFramebufferValid = debugger.debuggerView.debuggerFramebufferIndex >= 0;
    presents().repeatLastPresent();
}

// Stamps a workload before it is handed over and, for a new frame, finds out which of its
// framebuffer pairs draws to a recently shown buffer. A repeat gets a new id and the current
// debugger view but keeps the match found the first time.
void State::prepareWorkloadSubmission(Workload& w, bool repeat) {
    w.workloadId = ++screen.submittedWorkloadId;
    w.presentId = screen.submittedPresentId;
    w.screenState = debugger.debuggerView;
    w.repeat = repeat ? 1 : 0;
    if (repeat) {
        return;
    }
    w.viMatchFound = 0;
    w.viMatchAddress = 0;
    bool anyDrawn = false;
    for (std::uint32_t i = 0; i < w.fbPairCount; i++) {
        anyDrawn = anyDrawn || !w.fbPairs[i].colorExtent().isEmpty();
    }
    bool anyEntry = false;
    std::int64_t matchedPair = -1;
    for (ScreenUpdates::RecentFramebuffer& entry : screen.recentFramebuffers) {
        // Address 0 marks a ring entry that has not been filled yet.
        if (entry.address == 0) {
            continue;
        }
        anyEntry = true;
        for (std::uint32_t i = 0; i < w.fbPairCount; i++) {
            FramebufferPair& p = w.fbPairs[i];
            if (p.colorExtent().isEmpty() || p.colorAddress != entry.address || p.colorWidth != entry.width ||
                p.colorSiz != entry.pixelSize) {
                continue;
            }
            entry.lastWorkloadId = w.workloadId;
            // Across all entries the highest pair index wins, whatever the order of the ring. If
            // one entry matches pair 1 and another pair 4, the address of pair 4 is kept. Starting
            // from -1 lets pair 0 win as well.
            if (static_cast<std::int64_t>(i) > matchedPair) {
                matchedPair = i;
                w.viMatchFound = 1;
                w.viMatchAddress = p.colorAddress;
            }
        }
    }
    // Set to 1 only when there were shown buffers and drawn pairs to compare and none of them
    // matched. Success is reported by viMatchFound instead.
    w.viMatched = (anyEntry && anyDrawn && !w.viMatchFound) ? 1 : 0;
}

// Looks for a past VI that showed a framebuffer this workload has drawn, so that it can be
// presented without waiting for the interrupt. Null means there is no such VI or early
// presentation is off. The pointer leads into viHistory, so it must be used before newer entries
// overwrite the ring.
const VI* State::findEarlyPresent(const Workload& w) const {
    if (presents().skipFramebufferLookup() ||
        config.enhancementConfig.presentationMode != EnhancementConfiguration::PresentationMode::PresentEarly ||
        w.fbPairCount == 0) {
        return nullptr;
    }
    std::array<std::uint32_t, 64> visited{};
    std::size_t visitedCount = 0;
    // Going backwards makes the last pair drawn to each colour address the one that counts.
    for (std::uint32_t i = w.fbPairCount; i-- > 0;) {
        const FramebufferPair& p = w.fbPairs[i];
        if (std::find(visited.begin(), visited.begin() + visitedCount, p.colorAddress) != visited.begin() + visitedCount) {
            continue;
        }
        // The address is noted before the blender check, so a last pair that fails it also rules
        // out earlier pairs at that address. Past 64 different addresses nothing more is noted,
        // and a later repeat is simply examined again.
        if (visitedCount < visited.size()) {
            visited[visitedCount++] = p.colorAddress;
        }
        if (!p.checkRectBlenders()) {
            continue;
        }
        for (const ViStateRing::Entry& entry : screen.viHistory.entries) {
            if (p.colorAddress == entry.vi.fbAddress() && p.colorWidth == entry.width && p.colorSiz == entry.vi.fbPixelSize()) {
                return &entry.vi;
            }
        }
    }
    return nullptr;
}

} // namespace Vosk
