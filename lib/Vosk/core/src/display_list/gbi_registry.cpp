/*
 * Finds the command table that fits a game's microcode by hashing the start of its text and data
 * segments and comparing the results with rows of known hashes. A registry copies the process-wide
 * sorted rows when it is built, so rows passed to addProcessRows later do not reach it. A lookup
 * needs a release listed by both the matched text row and the matched data row, and that release
 * names the family. Family tables are filled on first use and shared by all releases of the
 * family, so each successful lookup rewrites the release's flags in them.
 */
#include "vosk/core/gbi_registry.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include <xxhash.h>

#include "gbi_database.h"
#include "platform/log.h"
#include "vosk/core/extended_gbi.h"

namespace Vosk {

namespace log = platform::log;

namespace {
struct SortedDatabase {
    std::vector<GBISegmentHash> text, data, extra;
};

// Sorted once per process, on first use.
const SortedDatabase& sortedDatabase() {
    static const SortedDatabase db = [] {
        SortedDatabase d{database::textRows(), database::dataRows(), database::extraDataRows()};
        GBIRegistry::sortDatabase(d.text.begin(), d.text.end());
        GBIRegistry::sortDatabase(d.data.begin(), d.data.end());
        GBIRegistry::sortDatabase(d.extra.begin(), d.extra.end());
        return d;
    }();
    return db;
}

// Inserts after rows of equal size. matchSegment lets a later match replace an earlier one, so
// among rows with the same size and hash the newest wins.
void insertSorted(std::vector<GBISegmentHash>& rows, const GBISegmentHash& row) {
    auto at = std::upper_bound(rows.begin(), rows.end(), row.size,
                               [](std::uint32_t size, const GBISegmentHash& r) { return size < r.size; });
    rows.insert(at, row);
}

// Rows registered at run time for registries built afterwards; the mutex guards both lists.
struct ProcessRows {
    std::mutex mutex;
    std::vector<GBISegmentHash> text, data;
};
ProcessRows& processRows() {
    static ProcessRows rows;
    return rows;
}
} // namespace

// Streaming hash over one segment; never reads past the end of guest memory.
struct GBIRegistry::HashContext {
    const std::uint8_t* cursor;
    std::uint32_t available; // bytes of the segment inside guest memory
    // Bytes hashed so far, which is the size of the largest row tried.
    std::uint32_t count = 0;
    std::uint64_t digest = 0;
    // Owned by the context and freed in the destructor; copying is deleted because two contexts
    // would free the same state.
    XXH3_state_t* xxh;

    // An address outside guest memory leaves no bytes available, so every row with a nonzero size
    // is rejected before the cursor is read.
    HashContext(const std::uint8_t* rdram, std::uint32_t rdramSize, std::uint32_t address)
        : cursor(address < rdramSize ? rdram + address : rdram), available(address < rdramSize ? rdramSize - address : 0),
          xxh(XXH3_createState()) {
        XXH3_64bits_reset(xxh);
        digest = XXH3_64bits_digest(xxh);
    }
    ~HashContext() { XXH3_freeState(xxh); }
    HashContext(const HashContext&) = delete;
    HashContext& operator=(const HashContext&) = delete;
};

GBIRegistry::GBIRegistry() {
    ExtendedGBI::fillTable();
    const SortedDatabase& db = sortedDatabase();
    textRows = db.text;
    dataRows = db.data;
    extraDataRows = db.extra;
    ProcessRows& extra = processRows();
    std::lock_guard lock(extra.mutex);
    for (const auto& row : extra.text)
        addTextRow(row);
    for (const auto& row : extra.data)
        addDataRow(row);
}

// Both rows go in under one lock, so a registry being built sees the pair or neither.
void GBIRegistry::addProcessRows(const GBISegmentHash& text, const GBISegmentHash& data) {
    ProcessRows& extra = processRows();
    std::lock_guard lock(extra.mutex);
    extra.text.push_back(text);
    extra.data.push_back(data);
}

// The sort is stable because order among rows of equal size matters: the last match is the one
// kept.
void GBIRegistry::sortDatabase(std::vector<GBISegmentHash>::iterator first, std::vector<GBISegmentHash>::iterator last) {
    std::stable_sort(first, last, [](const GBISegmentHash& a, const GBISegmentHash& b) { return a.size < b.size; });
}

const std::vector<GBIRelease>& GBIRegistry::releases() { return database::releases(); }
const GBIRelease* GBIRegistry::findRelease(const char* name) { return database::release(name); }

void GBIRegistry::addTextRow(const GBISegmentHash& row) { insertSorted(textRows, row); }
void GBIRegistry::addDataRow(const GBISegmentHash& row) { insertSorted(dataRows, row); }

// Rows must arrive in ascending size, because the running hash can only grow. After a row of 0x800
// bytes, a row of 0xC00 adds just the next 0x400. A smaller row coming later would be compared
// with the digest of the longer prefix and missed.
void GBIRegistry::matchSegment(HashContext& context, int index, const GBISegmentHash& row, int& matchIndex) {
    if (row.size > context.available) {
        return; // the prefix runs past guest memory: it cannot be this microcode
    }
    if (row.size > context.count) {
        XXH3_64bits_update(context.xxh, context.cursor, row.size - context.count);
        context.cursor += row.size - context.count;
        context.count = row.size;
        context.digest = XXH3_64bits_digest(context.xxh);
    }
    // The search goes on after a match, so the longest matching prefix wins.
    if (row.hash == context.digest) {
        matchIndex = index;
    }
    if (row.hash == GBIPlaceholderHash) {
        log::output(log::Category::Renderer, log::Level::Debug, "HASH: 0x%016llXULL SIZE: 0x%X\n",
                    static_cast<unsigned long long>(context.digest), context.count);
    }
}

// Diagnostic only: logs the microcode's name string and sizes when a lookup fails, and changes no
// state.
void GBIRegistry::detectNameInData(const std::uint8_t* rdram, std::uint32_t rdramSize, std::uint32_t data) {
    // Guest memory is stored as 32-bit words in host order, so the bytes within a word are
    // reversed: guest address 0x1001 is read from 0x1002. Addresses outside memory read as 0.
    auto byteAt = [&](std::uint32_t a) -> std::uint8_t {
        std::uint32_t host = a ^ 3u;
        return host < rdramSize ? rdram[host] : 0;
    };
    auto u32At = [&](std::uint32_t a) -> std::uint32_t {
        a &= ~3u;
        if (a >= rdramSize || rdramSize - a < 4) return 0;
        std::uint32_t v;
        std::memcpy(&v, rdram + a, 4);
        return v;
    };
    // The two halves of each word are swapped, so the halfword at 0x414 is read from 0x416.
    auto u16At = [&](std::uint32_t a) -> std::uint32_t {
        std::uint32_t host = (a ^ 2u) & ~1u;
        if (host >= rdramSize || rdramSize - host < 2) return 0;
        std::uint16_t v;
        std::memcpy(&v, rdram + host, 2);
        return v;
    };
    char buffer[2048];
    for (std::uint32_t i = 0; i < sizeof buffer; i++) {
        buffer[i] = static_cast<char>(byteAt(data + i));
    }
    std::string_view text(buffer, sizeof buffer);
    auto at = text.find("RSP");
    if (at == std::string_view::npos) {
        return;
    }
    std::size_t end = at;
    // The name ends at the first byte of 10 or less, such as a newline or a zero. The unsigned
    // cast keeps bytes from 0x80 up from counting as negative and ending it early.
    while (end < text.size() && static_cast<unsigned char>(text[end]) > 10) {
        end++;
    }
    std::string_view name = text.substr(at, end - at);
    if (name.empty()) {
        return;
    }
    log::printf(log::Category::Renderer, log::Level::Info, "Detected name in data: %.*s\n", static_cast<int>(name.size()),
                name.data());
    if (name.size() > 4) {
        bool two = name.find("2.") != std::string_view::npos;
        if (two && name.find("F3DEX") != std::string_view::npos) {
            log::printf(log::Category::Renderer, log::Level::Info, "Detected text size is 0x%X\n",
                        u32At(data + 0x410) + u16At(data + 0x414) + 1);
            log::printf(log::Category::Renderer, log::Level::Info, "Estimated data size is 0x%X\n", u16At(data + 0x380));
        }
        if (two && name.find("S2DEX") != std::string_view::npos) {
            log::printf(log::Category::Renderer, log::Level::Info, "Detected text size is 0x%X\n",
                        u32At(data + 0x31C) + u16At(data + 0x320) + 1);
        }
    }
}

// The RDP handlers go in first so that the family's own entries, such as 0xE4 in S2DEX, replace
// them. Storing the family also marks the table as filled.
void GBIRegistry::setupTable(GBI& table, GBIFamily family) {
    table.family = static_cast<std::uint32_t>(family);
    GBI::setupRDPHandlers(table, true);
    switch (family) {
    case GBIFamily::F3D: GBI::setupF3D(table); break;
    case GBIFamily::F3DTri4: GBI::setupF3DTri4(table); break;
    case GBIFamily::F3DIndexedColor: GBI::setupF3DIndexedColor(table); break;
    case GBIFamily::F3DFifths: GBI::setupF3DFifths(table); break;
    case GBIFamily::F3DEX: GBI::setupF3DEX(table); break;
    case GBIFamily::F3DEX2: GBI::setupF3DEX2(table); break;
    case GBIFamily::F3DZEX2: GBI::setupF3DZEX2(table); break;
    case GBIFamily::S2DEX: GBI::setupS2DEX(table); break;
    case GBIFamily::S2DEX2: GBI::setupS2DEX2(table); break;
    case GBIFamily::L3DEX2: GBI::setupL3DEX2(table); break;
    default: break;
    }
}

// Returns a table without consulting any release, so its flags are not set here. A family beyond
// the table array gives null.
GBI* GBIRegistry::tableForFamily(GBIFamily family) {
    auto index = static_cast<std::size_t>(family);
    if (index >= tables.size()) {
        return nullptr;
    }
    if (family == GBIFamily::RDP) {
        return getRDPCommandTable();
    }
    GBI& table = tables[index];
    if (table.family == 0) {
        if (family == GBIFamily::Unsupported) {
            GBI::setupRDPHandlers(table, true);
        } else {
            setupTable(table, family);
        }
    }
    return &table;
}

// Returns null when either segment has no match or when the two matches share no release.
GBI* GBIRegistry::findForMicrocode(const std::uint8_t* rdram, std::uint32_t rdramSize, std::uint32_t text, std::uint32_t data) {
    int textIndex = -1;
    {
        HashContext context(rdram, rdramSize, text);
        for (std::size_t i = 0; i < textRows.size(); i++) {
            matchSegment(context, static_cast<int>(i), textRows[i], textIndex);
        }
    }
    int dataIndex = -1;
    {
        HashContext context(rdram, rdramSize, data);
        for (std::size_t i = 0; i < dataRows.size(); i++) {
            matchSegment(context, static_cast<int>(i), dataRows[i], dataIndex);
        }
    }
    // All extra rows report this one index, just past the normal rows, and the releases are then
    // taken from the first extra row.
    const int extraIndex = static_cast<int>(dataRows.size());
    {
        // A fresh context is needed because the extra rows start again from their smallest size. A
        // match here replaces one found in the normal data rows.
        HashContext context(rdram, rdramSize, data);
        for (const auto& row : extraDataRows) {
            matchSegment(context, extraIndex, row, dataIndex);
        }
    }
    if (textIndex < 0 || dataIndex < 0) {
        log::printf(log::Category::Renderer, log::Level::Error,
                    "Unable to find a matching GBI in the current database. This game is not supported in HLE.\n");
        detectNameInData(rdram, rdramSize, data);
        return nullptr;
    }
    const auto& t = textRows[static_cast<std::size_t>(textIndex)].releases;
    const auto& d =
        dataIndex == extraIndex ? extraDataRows.front().releases : dataRows[static_cast<std::size_t>(dataIndex)].releases;
    const GBIRelease* candidate = nullptr;
    // Empty slots in the release list are skipped. When several releases are shared, the last one
    // in the text row's order is used.
    for (const GBIRelease* r : t) {
        if (r != nullptr && std::find(d.begin(), d.end(), r) != d.end()) {
            candidate = r;
        }
    }
    if (candidate == nullptr) {
        log::printf(log::Category::Renderer, log::Level::Error,
                    "Unable to find a GBI that is shared between the text and data segment. Is the GBI "
                    "database configured incorrectly?\n");
        return nullptr;
    }
    GBI& table = tables[static_cast<std::size_t>(candidate->family)];
    if (table.family == 0) {
        setupTable(table, candidate->family);
    }
    // Set on every lookup, not just when the table is filled, because another release of the same
    // family may have left different values.
    table.pointLighting = candidate->pointLighting;
    table.flags[GBIFlagLX] = candidate->flagLX;
    table.flags[GBIFlagNoN] = candidate->flagNoN;
    table.flags[GBIFlagRej] = candidate->flagRej;
    table.flags[GBIFlagH] = candidate->flagH;
    return &table;
}

GBI* GBIRegistry::getRDPCommandTable() {
    GBI& table = tables[static_cast<std::size_t>(GBIFamily::RDP)];
    if (table.family == 0) {
        table.family = static_cast<std::uint32_t>(GBIFamily::RDP);
        GBI::setupRDPHandlers(table, false);
    }
    return &table;
}

GBIHandler GBIRegistry::getExtendedDispatcher() const { return ExtendedGBI::dispatch; }

} // namespace Vosk
