// Microcode recognition: hashes prefixes of a task's text and data segments, looks them up
// in the database of known releases and hands out the family's command table (built on
// first use). Owns the raw RDP table too.
//
// Owned by the Interpreter; Gfx Thread only.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "vosk/core/gbi.h"

namespace Vosk {

class GBIRegistry {
public:
    // Row index of the extra data row in the data numbering of the full database.
    static constexpr int ExtraDataIndex = 105;

    GBIRegistry();

    // Null on failure (messages on standard error). rdramSize bounds every hashed byte.
    GBI* findForMicrocode(const std::uint8_t* rdram, std::uint32_t rdramSize, std::uint32_t textAddress,
                          std::uint32_t dataAddress);
    GBI* getRDPCommandTable();
    GBIHandler getExtendedDispatcher() const;
    // The table of a family, set up on first use (tools and tests select families directly).
    GBI* tableForFamily(GBIFamily family);

    // Adds a row to this registry's copy of the database (kept sorted by size). A row with
    // the placeholder hash prints the computed hash of its size whenever it is reached.
    void addTextRow(const GBISegmentHash& row);
    void addDataRow(const GBISegmentHash& row);
    // A text and a data row that every registry made afterwards starts with: how a test host
    // teaches the renderer a stand-in microcode of its own before the renderer starts.
    static void addProcessRows(const GBISegmentHash& text, const GBISegmentHash& data);

    // The process-wide database.
    static const std::vector<GBIRelease>& releases();
    static const GBIRelease* findRelease(const char* name);

    struct HashContext;
    void matchSegment(HashContext& context, int index, const GBISegmentHash& row, int& matchIndex);
    static void detectNameInData(const std::uint8_t* rdram, std::uint32_t rdramSize, std::uint32_t dataAddress);
    static void sortDatabase(std::vector<GBISegmentHash>::iterator first, std::vector<GBISegmentHash>::iterator last);

    std::array<GBI, static_cast<std::size_t>(GBIFamily::Count)> tables;
    std::vector<GBISegmentHash> textRows;
    std::vector<GBISegmentHash> dataRows;
    std::vector<GBISegmentHash> extraDataRows;

private:
    void setupTable(GBI& table, GBIFamily family);
};

} // namespace Vosk
