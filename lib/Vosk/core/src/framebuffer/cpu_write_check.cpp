// The CPU framebuffer-write check: deferred write-backs of rendered framebuffers reach RDRAM
// word by word, and a word that the game's CPU changed meanwhile keeps the CPU's value.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/log.h"
#include "vosk/core/state.h"

namespace Vosk {

namespace log = platform::log;

namespace {
// The access is atomic because the game's CPU may write the same word at the same time. The
// address must be a multiple of 4, which callers ensure by starting from a baseAddress that is
// rounded down.
std::atomic_ref<std::uint32_t> guestWord(std::uint8_t* rdram, std::uint32_t address) {
    return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(rdram + address));
}
} // namespace

// Records what RAM holds under a framebuffer, for checkHostFramebufferWrites to compare with
// later. Another call for the same start address can only lengthen the record; words already saved
// keep their first value.
void State::saveFramebufferRAM(const Framebuffer& framebuffer, std::uint32_t width, std::uint32_t rows) {
    FramebufferRAMCopy& entry = writeBacks.ramCopyMap[framebuffer.addressStart];
    if (entry.savedWords.empty()) {
        entry.baseAddress = framebuffer.addressStart & ~3u;
    }
    std::uint64_t bytes =
        std::max<std::uint64_t>(static_cast<std::uint64_t>(framebuffer.rowBytes(width)) * rows, framebuffer.ramCopyBytes);
    // Rounds up to whole words counted from the aligned base: start 0x1002 with 8 bytes has base
    // 0x1000 and needs (2 + 8 + 3) >> 2 = 3 words.
    std::uint64_t needed = (framebuffer.addressStart + bytes - entry.baseAddress + 3) >> 2;
    // Never past the console's RAM.
    std::uint64_t limit = entry.baseAddress < memory.consoleRAMSize ? (memory.consoleRAMSize - entry.baseAddress) >> 2 : 0;
    needed = std::min(needed, limit);
    std::size_t old = entry.savedWords.size();
    if (needed <= old) {
        return;
    }
    entry.savedWords.resize(static_cast<std::size_t>(needed));
    for (std::size_t i = old; i < needed; i++) {
        entry.savedWords[i] =
            guestWord(memory.rdram, entry.baseAddress + static_cast<std::uint32_t>(i * 4)).load(std::memory_order_relaxed);
    }
}

void State::reportCPUWrite(std::uint32_t address, const char* when) {
    writeBacks.cpuWriteReports++;
    // Clearing the lowest set bit leaves zero only for a power of two. After the first 16 reports,
    // the next ones logged are therefore numbers 32, 64 and 128.
    bool powerOfTwo = (writeBacks.cpuWriteReports & (writeBacks.cpuWriteReports - 1)) == 0;
    if (writeBacks.cpuWriteReports <= 16 || powerOfTwo) {
        log::printf(log::Category::Renderer, log::Level::Warning,
                    "Vosk: the CPU wrote to the framebuffer at 0x%08X %s its frame was copied to RAM a list late; it "
                    "keeps what the CPU wrote (%u times so far)\n",
                    address, when, writeBacks.cpuWriteReports);
    }
}

// Applies the pending copies to RAM, then forgets them and all saved words. With requireReady it
// returns early if any copy is unfinished, leaving both untouched, so the copies are applied
// together or not at all.
void State::checkHostFramebufferWrites(bool requireReady) {
    if (writeBacks.ramCopySource == nullptr) {
        writeBacks.pendingRAMCopies.clear(); // nothing renders to RAM: no copy can be pending
    }
    if (!writeBacks.pendingRAMCopies.empty()) {
        if (requireReady) {
            for (const PendingRAMCopy& record : writeBacks.pendingRAMCopies) {
                Framebuffer* fb = framebuffers.framebufferTracker.find(record.address);
                if (fb != nullptr && !writeBacks.ramCopySource->nextCopyReady(*fb)) {
                    return; // a later call applies them
                }
            }
        }
        writeBacks.ramCopySource->waitForCopies();
        for (const PendingRAMCopy& record : writeBacks.pendingRAMCopies) {
            Framebuffer* fb = framebuffers.framebufferTracker.find(record.address);
            auto it = writeBacks.ramCopyMap.find(record.address);
            if (fb == nullptr || it == writeBacks.ramCopyMap.end() || !writeBacks.ramCopySource->hasPendingCopy(*fb)) {
                continue;
            }
            FramebufferRAMCopy& e = it->second;
            std::size_t words = e.savedWords.size();
            // The full comparison is made once per framebuffer, before its first copy is applied.
            // Later records for the same address rely on savedWords, which follows what was
            // stored.
            if (!e.compared) {
                e.compared = true;
                for (std::size_t i = 0; i < words; i++) {
                    std::uint32_t now = guestWord(memory.rdram, e.baseAddress + static_cast<std::uint32_t>(i * 4))
                                            .load(std::memory_order_relaxed);
                    if (now != e.savedWords[i]) {
                        e.cpuWrote = true;
                        reportCPUWrite(record.address, "before");
                        break;
                    }
                }
            }
            // One CPU write is enough to drop this copy and the later ones for the same address.
            if (e.cpuWrote) {
                writeBacks.ramCopySource->skipCopy(*fb);
                continue;
            }
            // Starting from the saved words makes every byte that writeCopy leaves alone compare
            // equal below, so it is never stored to RAM.
            writeBacks.ramCopyScratch.assign(e.savedWords.begin(), e.savedWords.end());
            // At most 3, as the base is the start rounded down to a word. The min calls below keep
            // pointer and size in bounds when no words were saved.
            std::size_t offset = fb->addressStart - e.baseAddress;
            std::size_t size = words * 4;
            auto* scratch = reinterpret_cast<std::uint8_t*>(writeBacks.ramCopyScratch.data());
            writeBacks.ramCopySource->writeCopy(*fb, record.width, record.firstRow, record.endRow,
                                                scratch + std::min(offset, size), size - std::min(offset, size));
            for (std::size_t i = 0; i < words; i++) {
                if (writeBacks.ramCopyScratch[i] == e.savedWords[i]) {
                    continue;
                }
                std::uint32_t expected = e.savedWords[i];
                auto word = guestWord(memory.rdram, e.baseAddress + static_cast<std::uint32_t>(i * 4));
                // Stores the new word only if RAM still holds the saved one, so a CPU write
                // arriving after the comparison survives. Words stored before the mismatch stay in
                // RAM.
                if (!word.compare_exchange_strong(expected, writeBacks.ramCopyScratch[i], std::memory_order_relaxed)) {
                    e.cpuWrote = true;
                    reportCPUWrite(record.address, "while");
                    break;
                }
                // Keeps the record equal to RAM, so a second copy to this address does not mistake
                // the first one for a CPU write.
                e.savedWords[i] = writeBacks.ramCopyScratch[i];
            }
        }
        // Refreshes the hash of each framebuffer whose copies went in without a conflict. It is
        // taken from savedWords rather than RAM, so it describes what was written back even if the
        // CPU has changed RAM since.
        for (const auto& [address, e] : writeBacks.ramCopyMap) {
            Framebuffer* fb = framebuffers.framebufferTracker.find(address);
            if (!e.compared || e.cpuWrote || fb == nullptr) {
                continue;
            }
            std::size_t offset = address - e.baseAddress;
            std::size_t available = e.savedWords.size() * 4;
            std::size_t length = std::min<std::size_t>(fb->ramCopyBytes, available - std::min(offset, available));
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(e.savedWords.data());
            fb->ramHash = hashRDRAM(bytes + std::min(offset, available), static_cast<std::uint32_t>(length), 0,
                                    static_cast<std::uint32_t>(length));
        }
        writeBacks.pendingRAMCopies.clear();
    }
    // Also reached when nothing was pending, so the next save starts from a fresh record.
    writeBacks.ramCopyMap.clear();
}

} // namespace Vosk
