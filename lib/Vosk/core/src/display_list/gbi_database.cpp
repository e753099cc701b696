// The database of known microcode releases and the hash rows that recognise them.
//
// Each release stands in one text row and one data row. Rows for a microcode are obtained
// with a placeholder row (hash GBIPlaceholderHash) of the wanted size, which prints the hash
// to put in its place. Only the rows whose values are known are listed here; a host adds
// further rows with GBIRegistry::addTextRow and addDataRow.
#include "gbi_database.h"

namespace Vosk::database {

namespace {
using F = GBIFamily;
// Short name for a set flag, which stands out among the zeros of the release rows.
constexpr std::uint8_t Y = 1;
} // namespace

// The table is built on the first call and then lives until the program ends. Callers share it by
// reference, and release hands out pointers to its elements, which the hash rows keep. It must
// therefore stay const: growing or rebuilding the vector would leave those pointers dangling.
const std::vector<GBIRelease>& releases() {
    // The name is the lookup key, so each one must be unique; a second row with the same name
    // would never be found. The five flags are positional, in the order of the heading below:
    // F3DLP 1.21.Rej has Y, 0, Y, 0, 0, which sets LX and Rej only. Nothing here derives the
    // family or the flags from the name, so a new row has to state them itself.
    static const std::vector<GBIRelease> table = {
        // name, family, LX, NoN, Rej, H, point lighting
        {"2.0D, 04-01-96 (F3D SDK 2.0E)", F::F3D, 0, 0, 0, 0, 0},
        {"2.0D, 04-01-96 (F3D SDK 2.0F)", F::F3D, 0, 0, 0, 0, 0},
        {"2.0G, 09-30-96 (F3D SDK Unknown)", F::F3D, 0, 0, 0, 0, 0},
        {"2.0H, 02-12-97 (F3D SDK Unknown)", F::F3D, 0, 0, 0, 0, 0},
        {"2.0D, 04-01-96 (F3D.fifo SDK 2.0E)", F::F3D, 0, 0, 0, 0, 0},
        {"2.0D, 04-01-96 (F3D.NoN SDK 2.0E)", F::F3D, 0, Y, 0, 0, 0},
        {"2.0G, 09-30-96 (F3D.NoN SDK Unknown)", F::F3D, 0, Y, 0, 0, 0},
        {"2.0D, 04-01-96 (F3D.NoN.fifo SDK 2.0E)", F::F3D, 0, Y, 0, 0, 0},
        {"2.0D, 04-01-96 (F3D.fifo SDK 2.0F)", F::F3D, 0, 0, 0, 0, 0},
        {"2.0D (F3D custom A)", F::F3D, 0, 0, 0, 0, 0},
        {"2.0D (F3D.fifo custom B)", F::F3D, 0, 0, 0, 0, 0},
        {"2.0H (F3D.fifo custom B2)", F::F3D, 0, 0, 0, 0, 0},
        {"2.0G (F3D custom C)", F::F3D, 0, 0, 0, 0, 0},
        {"2.0D (F3D custom D)", F::F3D, 0, 0, 0, 0, 0},
        {"SW Version 2.0G (custom F)", F::F3DTri4, 0, 0, 0, 0, 0},
        {"SW Version (custom E)", F::F3DIndexedColor, 0, 0, 0, 0, 0},
        {"SW Version 2.0D (custom G)", F::F3DFifths, 0, 0, 0, 0, 0},
        {"F3DEX 0.95", F::F3DEX, 0, 0, 0, 0, 0},
        {"F3DLX 0.95", F::F3DEX, Y, 0, 0, 0, 0},
        {"F3DEX 0.96", F::F3DEX, 0, 0, 0, 0, 0},
        {"F3DEX 1.00", F::F3DEX, 0, 0, 0, 0, 0},
        {"F3DLP 0.96.Rej", F::F3DEX, Y, 0, Y, 0, 0},
        {"F3DEX 1.21", F::F3DEX, 0, 0, 0, 0, 0},
        {"F3DEX 1.23 (Variant)", F::F3DEX, 0, 0, 0, 0, 0},
        {"F3DEX 1.21 (Variant)", F::F3DEX, 0, 0, 0, 0, 0},
        {"F3DLX 1.21", F::F3DEX, Y, 0, 0, 0, 0},
        {"F3DLX 1.23 (Variant)", F::F3DEX, Y, 0, 0, 0, 0},
        {"F3DLX 1.21.Rej", F::F3DEX, Y, 0, Y, 0, 0},
        {"F3DLP 1.21.Rej", F::F3DEX, Y, 0, Y, 0, 0},
        {"F3DLX 1.22", F::F3DEX, Y, 0, 0, 0, 0},
        {"F3DEX 1.23", F::F3DEX, 0, 0, 0, 0, 0},
        {"F3DLX 1.23", F::F3DEX, Y, 0, 0, 0, 0},
        {"F3DLX 1.23.Rej", F::F3DEX, Y, 0, Y, 0, 0},
        {"F3DLX 1.23.Rej (Variant)", F::F3DEX, Y, 0, Y, 0, 0},
        {"F3DLP 1.23.Rej", F::F3DEX, Y, 0, Y, 0, 0},
        {"F3DEX.NoN 0.96", F::F3DEX, 0, Y, 0, 0, 0},
        {"F3DEX.NoN 1.00", F::F3DEX, 0, Y, 0, 0, 0},
        {"F3DLX.NoN 1.00", F::F3DEX, Y, Y, 0, 0, 0},
        {"F3DEX.NoN 1.21", F::F3DEX, 0, Y, 0, 0, 0},
        {"F3DEX.NoN 1.22", F::F3DEX, 0, Y, 0, 0, 0},
        {"F3DEX.NoN 1.23 (Variant)", F::F3DEX, 0, Y, 0, 0, 0},
        {"F3DEX.NoN 1.21 (Variant)", F::F3DEX, 0, Y, 0, 0, 0},
        {"F3DLX.NoN 1.21", F::F3DEX, Y, Y, 0, 0, 0},
        {"F3DLX.NoN 1.23 (Variant)", F::F3DEX, Y, Y, 0, 0, 0},
        {"F3DEX.NoN 1.22 (Variant)", F::F3DEX, 0, Y, 0, 0, 0},
        {"F3DEX.NoN 1.23", F::F3DEX, 0, Y, 0, 0, 0},
        {"F3DLX.NoN 1.23", F::F3DEX, Y, Y, 0, 0, 0},
        {"F3DEX2.fifo 2.03", F::F3DEX2, 0, 0, 0, 0, 0},
        {"F3DLX2.fifo 2.03.Rej", F::F3DEX2, Y, 0, Y, 0, 0},
        {"F3DEX2.fifo 2.04", F::F3DEX2, 0, 0, 0, 0, 0},
        {"F3DEX2.fifo 2.04H", F::F3DEX2, 0, 0, 0, Y, 0},
        {"F3DEX2.fifo 2.05", F::F3DEX2, 0, 0, 0, 0, 0},
        {"F3DEX2.fifo 2.05.Rej", F::F3DEX2, 0, 0, Y, 0, 0},
        {"F3DEX2.fifo 2.06.Rej", F::F3DEX2, 0, 0, Y, 0, 0},
        {"F3DLX2.fifo 2.05.Rej", F::F3DEX2, Y, 0, Y, 0, 0},
        {"F3DLX2.fifo 2.06.Rej", F::F3DEX2, Y, 0, Y, 0, 0},
        {"F3DEX2.fifo 2.06", F::F3DEX2, 0, 0, 0, 0, 0},
        {"F3DEX2.fifo 2.07", F::F3DEX2, 0, 0, 0, 0, 0},
        {"F3DEX2.fifo 2.08", F::F3DEX2, 0, 0, 0, 0, 0},
        {"F3DEX2.fifo 2.08.Rej", F::F3DEX2, 0, 0, Y, 0, 0},
        {"F3DLX2.fifo 2.08.Rej", F::F3DEX2, Y, 0, Y, 0, 0},
        {"F3DEX2.fifo 2.08 (POSLIGHT)", F::F3DEX2, 0, 0, 0, 0, Y},
        {"F3DEX2.xbus 2.05", F::F3DEX2, 0, 0, 0, 0, 0},
        {"F3DEX2.xbus 2.07", F::F3DEX2, 0, 0, 0, 0, 0},
        {"F3DLX2.xbus 2.07.Rej", F::F3DEX2, Y, 0, Y, 0, 0},
        {"F3DEX2.xbus 2.08", F::F3DEX2, 0, 0, 0, 0, 0},
        {"F3DLX2.xbus 2.08.Rej", F::F3DEX2, Y, 0, Y, 0, 0},
        {"F3DEX2.NoN.fifo 2.03", F::F3DEX2, 0, Y, 0, 0, 0},
        {"F3DEX2.NoN.fifo 2.04", F::F3DEX2, 0, Y, 0, 0, 0},
        {"F3DEX2.NoN.fifo 2.05", F::F3DEX2, 0, Y, 0, 0, 0},
        {"F3DEX2.NoN.fifo 2.06", F::F3DEX2, 0, Y, 0, 0, 0},
        {"F3DEX2.NoN.fifo 2.07", F::F3DEX2, 0, Y, 0, 0, 0},
        {"F3DEX2.NoN.fifo 2.08", F::F3DEX2, 0, Y, 0, 0, 0},
        {"F3DEX2.NoN.fifo 2.08H", F::F3DEX2, 0, Y, 0, Y, 0},
        {"F3DEX2.NoN.xbus 2.06", F::F3DEX2, 0, Y, 0, 0, 0},
        {"F3DEX2.NoN.xbus 2.08", F::F3DEX2, 0, Y, 0, 0, 0},
        {"F3DZEX2.NoN.fifo 2.06H", F::F3DZEX2, 0, Y, 0, 0, 0},
        {"F3DZEX2.NoN.fifo 2.08I", F::F3DZEX2, 0, Y, 0, 0, Y},
        {"F3DZEX2.NoN.fifo 2.08J", F::F3DZEX2, 0, Y, 0, 0, Y},
        {"S2DEX 1.03", F::S2DEX, 0, 0, 0, 0, 0},
        {"S2DEX 1.05", F::S2DEX, 0, 0, 0, 0, 0},
        {"S2DEX 1.06", F::S2DEX, 0, 0, 0, 0, 0},
        {"S2DEX 1.07", F::S2DEX, 0, 0, 0, 0, 0},
        {"S2DEX2.fifo 2.04", F::S2DEX2, 0, 0, 0, 0, 0},
        {"S2DEX2.fifo 2.05", F::S2DEX2, 0, 0, 0, 0, 0},
        {"S2DEX2.fifo 2.06", F::S2DEX2, 0, 0, 0, 0, 0},
        {"S2DEX2.fifo 2.07", F::S2DEX2, 0, 0, 0, 0, 0},
        {"S2DEX2.fifo 2.05 [Safe]", F::S2DEX2, 0, 0, 0, 0, 0},
        {"S2DEX2.fifo 2.08", F::S2DEX2, 0, 0, 0, 0, 0},
        {"S2DEX2.xbus 2.06", F::S2DEX2, 0, 0, 0, 0, 0},
        {"S2DEX2.xbus 2.08", F::S2DEX2, 0, 0, 0, 0, 0},
        {"L3DEX2.fifo 2.05", F::L3DEX2, 0, 0, 0, 0, 0},
        {"L3DEX2.fifo 2.06", F::L3DEX2, 0, 0, 0, 0, 0},
        {"L3DEX2.fifo 2.08", F::L3DEX2, 0, 0, 0, 0, 0},
        {"2.0D, 04-01-96 (F3D.NoN SDK Unknown)", F::Unsupported, 0, Y, 0, 0, 0},
        {"F3DTEX/A 1.23", F::Unsupported, 0, 0, 0, 0, 0},
        {"F3DFLX2.fifo 2.03F.ReJ", F::Unsupported, Y, 0, Y, 0, 0},
        {"F3DAM2.fifo 2.05", F::Unsupported, 0, 0, 0, 0, 0},
        {"2.0H, 02-12-97 (S2D)", F::Unsupported, 0, 0, 0, 0, 0},
        {"2.0H, 02-12-97 (S2D Variant)", F::Unsupported, 0, 0, 0, 0, 0},
        {"2.0H, 02-12-97 (S2D.fifo)", F::Unsupported, 0, 0, 0, 0, 0},
        {"2.0H, 02-12-97 (S2D.fifo Variant)", F::Unsupported, 0, 0, 0, 0, 0},
        {"L3DEX 1.00", F::Unsupported, 0, 0, 0, 0, 0},
        {"L3DEX 1.21", F::Unsupported, 0, 0, 0, 0, 0},
        {"L3DEX 1.23 (Variant)", F::Unsupported, 0, 0, 0, 0, 0},
        {"L3DEX 1.23", F::Unsupported, 0, 0, 0, 0, 0},
        {"ZSortp 0.33", F::Unsupported, 0, 0, 0, 0, 0},
        {"2.0D (L3D custom A)", F::Unsupported, 0, 0, 0, 0, 0},
        {"F3DEX2.fifo 2.08 (custom H)", F::Unsupported, 0, 0, 0, 0, 0},
        {"F3DEX2.NoN.fifo 2.05 (custom I)", F::Unsupported, 0, Y, 0, 0, 0},
        {"L3DEX2.fifo 2.05 (custom I)", F::Unsupported, 0, 0, 0, 0, 0},
    };
    return table;
}

// Searches from the top for an exact, case-sensitive match and returns null if there is none. The
// name must be a valid C string, since the comparison reads up to its terminator. The result
// points into the static table, so it stays valid for the rest of the program and must not be
// freed.
const GBIRelease* release(const char* name) {
    // The loop variable has to be a reference because its address is returned. The address of a
    // copy would be invalid once the loop ended.
    for (const auto& r : releases()) {
        // Wrapping one side in a string_view makes == compare the characters, where two plain char
        // pointers would be compared by address.
        if (std::string_view(r.name) == name) {
            return &r;
        }
    }
    return nullptr;
}

namespace {
// Ties one segment, given by its size and hash, to the releases that contain it. Several names are
// allowed because releases can share the same text, and then the other segment has to narrow the
// choice.
GBISegmentHash row(std::uint32_t size, std::uint64_t hash, std::initializer_list<const char*> names) {
    GBISegmentHash r{size, hash, {}};
    for (const char* n : names) {
        // Names must be spelled exactly as in the table: release returns null for an unknown one,
        // and that null would be stored in the row.
        r.releases.push_back(release(n));
    }
    return r;
}
} // namespace

// A text match may leave the release open. The 0x1400 row fits three F3D releases, which only
// their data rows tell apart, while the 0x1390 row names a single one. Each call builds a new
// vector, so a caller can extend its own copy without changing this list, though the release
// pointers inside still lead to the shared table.
std::vector<GBISegmentHash> textRows() {
    return {
        row(0x1390, 0xCF55FAE288BFE48DULL, {"F3DEX2.fifo 2.08"}),
        row(0x1400, 0x34EAA6E921BCF1B2ULL,
            {"2.0D, 04-01-96 (F3D SDK 2.0F)", "2.0G, 09-30-96 (F3D SDK Unknown)", "2.0H, 02-12-97 (F3D SDK Unknown)"}),
        row(0x18C0, 0x7F6DEA6A33FF67BDULL, {"S2DEX2.fifo 2.05", "S2DEX2.fifo 2.06", "S2DEX2.fifo 2.07"}),
    };
}

// Size alone does not identify a segment, as three rows here have size 0x800 and differ only by
// hash. Read together with the 0x1400 text row, the first of them leaves just 2.0D, 04-01-96 (F3D
// SDK 2.0F), the second 2.0G and the third 2.0H.
std::vector<GBISegmentHash> dataRows() {
    return {
        row(0x420, 0x3D4CAB9C82AD3772ULL, {"F3DEX2.fifo 2.08"}),
        row(0x800, 0x49651E384B48F694ULL, {"2.0D, 04-01-96 (F3D SDK 2.0F)"}),
        row(0x800, 0x1A736198F90E81C5ULL, {"2.0G, 09-30-96 (F3D SDK Unknown)"}),
        row(0x800, 0x6D784F182608475DULL, {"2.0H, 02-12-97 (F3D SDK Unknown)"}),
        row(0x390, 0x47829093527F366BULL, {"S2DEX2.fifo 2.05"}),
    };
}

// Kept apart from dataRows, so a caller has to ask for it separately. No row in textRows names
// this release, so its text row has to come from the host.
std::vector<GBISegmentHash> extraDataRows() { return {row(0x3F0, 0x56A837AB6D5BB446ULL, {"L3DEX2.fifo 2.06"})}; }

} // namespace Vosk::database
