/*
 * Finds blocks of the game's heaps whose two closing guard words were overwritten. For each heap,
 * run walks the linked block table from entry 0, checks the blocks in use and passes a damaged one
 * to report, which formats a dump around its end. The set of reported addresses carries over
 * between calls and keeps a damaged block from filling the log.
 */
#include "hooks/heap_check.h"

#include "hooks/guest_access.h"

#include "platform/log.h"

#include <cstdio>
#include <unordered_set>

namespace vare::heap_check {

namespace log = platform::log;

namespace {

constexpr std::uint32_t kHeaps = 0x800B09D0; // three records of 20 bytes
// Serves both the heap records and the entries of a block table, which have the same size.
constexpr std::uint32_t kEntryBytes = 20;

// Keyed by address alone, so a later block at a reported address stays silent too.
std::unordered_set<std::uint32_t> reported;

struct Block {
    std::uint32_t address, size, tag;
};

void append(std::string& out, const char* format, std::uint32_t a, std::uint32_t b = 0, std::uint32_t c = 0) {
    char text[128];
    std::snprintf(text, sizeof text, format, a, b, c);
    out += text;
}

// One word of the dump: "%08X" after `separator`, or dashes for a word outside guest memory
// (a small block at the very start of it).
void append_word(std::string& out, const char* separator, const std::uint8_t* rdram, std::uint32_t address) {
    out += separator;
    if (in_guest(address, 4)) {
        append(out, "%08X", zephro::mem_read_u32(rdram, address));
    } else {
        out += "--------";
    }
}

std::string report(const std::uint8_t* rdram, double seconds, int heap, const Block& block, const Block* before) {
    std::string line;
    char head[160];
    std::snprintf(head, sizeof head,
                  "heap: %.2f s, heap %d's block at 0x%08X (size 0x%X, tag 0x%08X) is written past its end:", seconds, heap,
                  block.address, block.size - 8, block.tag);
    line += head;
    // Eight words before the guard, then after the bar the two guard words and six words beyond
    // the end. A block at 0x80100000 of size 0x48 is dumped from 0x80100020, with its guard at
    // 0x80100040.
    const std::uint32_t end = block.address + block.size;
    for (std::uint32_t i = 0; i < 8; i++) {
        append_word(line, " ", rdram, end - 40 + 4 * i);
    }
    append_word(line, " | ", rdram, end - 8);
    for (std::uint32_t i = 0; i < 7; i++) {
        append_word(line, " ", rdram, end - 4 + 4 * i);
    }
    if (before != nullptr) {
        append(line, " (the block before: 0x%08X, size 0x%X, tag 0x%08X)", before->address, before->size, before->tag);
    }
    line += '\n';
    return line;
}

} // namespace

std::string run(const std::uint8_t* rdram, double seconds) {
    std::string out;
    for (int heap = 0; heap < 3; heap++) {
        const std::uint32_t record = kHeaps + kEntryBytes * static_cast<std::uint32_t>(heap);
        const auto count = static_cast<std::int32_t>(zephro::mem_read_u32(rdram, record));
        const std::uint32_t table = zephro::mem_read_u32(rdram, record + 8);
        // An unused or implausible record is passed over without a warning.
        if (table == 0 || count < 1 || count > 8192) {
            continue;
        }
        if (!in_guest(table, kEntryBytes * static_cast<std::uint64_t>(count))) {
            warn_outside("the heap check", "a heap's block table", table);
            continue;
        }
        Block previous{};
        bool has_previous = false;
        std::int32_t index = 0;
        // The step count, not the index, bounds the walk, so a damaged list that loops back on
        // itself still ends.
        for (std::int32_t step = 0; step < count; step++) {
            const std::uint32_t entry = table + kEntryBytes * static_cast<std::uint32_t>(index);
            const Block block{zephro::mem_read_u32(rdram, entry), zephro::mem_read_u32(rdram, entry + 4),
                              zephro::mem_read_u32(rdram, entry + 0x10)};
            const bool in_use = zephro::mem_read_u16(rdram, entry + 8) != 0;
            // A size of at least 8 leaves room for the guard, and the upper bounds keep address +
            // size from wrapping.
            if (in_use && block.size >= 8 && block.size <= 0x7FFFFF && block.address >= 0x80000000 &&
                block.address <= 0x80FFFFFF) {
                const std::uint32_t end = block.address + block.size;
                const bool intact =
                    zephro::mem_read_u32(rdram, end - 8) == 0xFFFFFFFF && zephro::mem_read_u32(rdram, end - 4) == 0xFFFFFFFF;
                // The address is inserted only for a damaged block, so an intact one can still be
                // reported later.
                if (!intact && reported.insert(block.address).second) {
                    const std::string line = report(rdram, seconds, heap, block, has_previous ? &previous : nullptr);
                    log::write(log::Category::Game, log::Level::Warning, line);
                    out += line;
                }
            }
            // Free blocks are kept here as well: the block named in the report is the neighbour in
            // the list, used or not.
            previous = block;
            has_previous = true;
            const auto next = static_cast<std::int16_t>(zephro::mem_read_u16(rdram, entry + 0x0C));
            if (next < 0 || next >= count) {
                break;
            }
            index = next;
        }
    }
    return out;
}

void reset_for_tests() { reported.clear(); }

} // namespace vare::heap_check
