// ROM patches in the BPS format: patches made by an encoder written in python from the format's
// public description apply byte-exact (checked with xxhsum), and every malformed, mismatched or
// hostile patch is refused without touching the target.
#include "mod_test_support.h"
#include "tool_output.h"

#include "zephro/mods/mod_loading.h"

#include <xxhash.h>
#include <zlib.h>

#include <random>

namespace {

using namespace modtest;
using zephro::mods::apply_bps_patch;
namespace bps = zephro::mods::bps_result;

// Binary mode keeps the bytes as stored. A file that does not open gives an empty vector.
std::vector<std::uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A target that needs all four actions from a good encoder: an unchanged head (SourceRead), new
// bytes (TargetRead), a moved block of the source (SourceCopy), a run of one byte and a repeat
// of earlier output (TargetCopy).
std::vector<std::uint8_t> make_target(const std::vector<std::uint8_t>& source) {
    // The head keeps its offsets, so SourceRead can produce it without any stored position.
    std::vector<std::uint8_t> t(source.begin(), source.begin() + 300);
    // These 40 bytes come from another seed than the source (99, not 7), so the patch has to carry
    // them itself.
    std::vector<std::uint8_t> fresh = random_bytes(40, 99);
    t.insert(t.end(), fresh.begin(), fresh.end());
    // These 200 bytes move from offset 900 to 340, which SourceRead cannot express because it
    // reads at the output's own position.
    t.insert(t.end(), source.begin() + 900, source.begin() + 1100);
    t.insert(t.end(), 90, 0xAB);
    t.insert(t.end(), t.begin() + 310, t.begin() + 400);
    // Source bytes 150 to 259 are also in the unchanged head, so an encoder may take them from the
    // source or from earlier output.
    t.insert(t.end(), source.begin() + 150, source.begin() + 260);
    return t;
}

TEST(BpsPatch, EncoderPatchesApplyByteExact) {
    TempApp temp("bps_exact");
    // make_target() reads up to offset 1100, so the source must be at least that long.
    const std::vector<std::uint8_t> source = random_bytes(1536, 7);
    const std::vector<std::uint8_t> expected = make_target(source);
    write_bytes(temp.root / "source.bin", source);
    write_bytes(temp.root / "target.bin", expected);
    // The second round puts metadata between the sizes and the actions, which the applier has to
    // step over.
    for (const char* metadata : {"", "--metadata 'made for a test'"}) {
        SCOPED_TRACE(metadata);
        // The metadata option brings its own quotes and is joined as it is, so that the shell
        // splits it into an option and a value.
        const std::string counts = testtools::run_command(
            std::string(ZEPHRO_PYTHON3) + " '" ZEPHRO_SOURCE_DIR "/tests/N64FerrixRuntime/mods/bps_encode.py' '" +
            (temp.root / "source.bin").string() + "' '" + (temp.root / "target.bin").string() + "' '" +
            (temp.root / "patch.bps").string() + "' " + metadata);
        // A name missing from the output would pass the second check, hence the first. Together
        // they demand that the encoder used each action at least once.
        for (const char* kind : {"SourceRead", "TargetRead", "SourceCopy", "TargetCopy"}) {
            EXPECT_NE(counts.find(std::string(kind) + " "), std::string::npos) << counts;
            EXPECT_EQ(counts.find(std::string(kind) + " 0\n"), std::string::npos) << kind << " unused:\n" << counts;
        }
        const std::vector<std::uint8_t> patch = read_bytes(temp.root / "patch.bps");
        std::vector<std::uint8_t> out;
        std::string failure;
        ASSERT_EQ(apply_bps_patch(source, patch, out, &failure), bps::Good) << failure;
        // The hash is taken from the file on disk by a separate tool, so it does not depend on the
        // vector compared below.
        EXPECT_EQ(XXH3_64bits(out.data(), out.size()), testtools::xxhsum_h3(temp.root / "target.bin"));
        EXPECT_EQ(out, expected);
    }
}

// Patches written by hand, with correct checksums unless a case breaks them on purpose.
class PatchBuilder {
public:
    // Writes the magic, the two sizes and the metadata with its length. Sizes are not checked
    // against the real data, so a case can declare wrong ones; (8, 2) gives "BPS1" 88 82 80.
    PatchBuilder(std::uint64_t source_size, std::uint64_t target_size, std::string metadata = "") {
        bytes_ = {'B', 'P', 'S', '1'};
        number(source_size);
        number(target_size);
        number(metadata.size());
        bytes_.insert(bytes_.end(), metadata.begin(), metadata.end());
    }
    // Seven bits per byte, lowest first, with the top bit set on the last byte. For 300 the low
    // bits are 0x2C and 2 remains, which drops to 1, so the bytes are 2C 81.
    PatchBuilder& number(std::uint64_t value) {
        while (true) {
            const std::uint8_t low = value & 0x7F;
            value >>= 7;
            if (value == 0) {
                bytes_.push_back(0x80 | low);
                return *this;
            }
            bytes_.push_back(low);
            // Taking one off gives each value a single encoding: 128 becomes 00 80, which would
            // otherwise be a second form of 0.
            value--;
        }
    }
    // The kind is in the low two bits: 0 SourceRead, 1 TargetRead, 2 SourceCopy, 3 TargetCopy. The
    // length must be at least 1, since 0 would wrap around; action(1, 2) encodes 5, the byte 85.
    PatchBuilder& action(std::uint64_t kind, std::uint64_t length) { return number(((length - 1) << 2) | kind); }
    // The sign goes in the lowest bit, below the magnitude: 6 is sent as 12 and -6 as 13. It
    // follows a copy action and moves that action's own read offset.
    PatchBuilder& signed_number(std::int64_t delta) {
        return number((static_cast<std::uint64_t>(delta < 0 ? -delta : delta) << 1) | (delta < 0 ? 1 : 0));
    }
    // Nothing ties the count to the preceding TargetRead, so a case can supply too few bytes.
    PatchBuilder& raw(std::initializer_list<std::uint8_t> bytes) {
        bytes_.insert(bytes_.end(), bytes);
        return *this;
    }
    // The trailer: CRC-32 of the source, of the target, then of everything before the last four.
    std::vector<std::uint8_t> finish(std::span<const std::uint8_t> source, std::span<const std::uint8_t> target,
                                     std::uint32_t source_xor = 0, std::uint32_t target_xor = 0,
                                     std::uint32_t patch_xor = 0) const {
        std::vector<std::uint8_t> out = bytes_;
        // The source and target checksums are altered before the patch checksum is computed, so
        // breaking one of them leaves the patch checksum correct and only the intended check can
        // fail.
        put(out, crc(source) ^ source_xor);
        put(out, crc(target) ^ target_xor);
        put(out, crc(out) ^ patch_xor);
        return out;
    }

private:
    static std::uint32_t crc(std::span<const std::uint8_t> b) {
        return static_cast<std::uint32_t>(crc32(crc32(0, Z_NULL, 0), b.data(), static_cast<uInt>(b.size())));
    }
    // Lowest byte first: 0x11223344 is stored as 44 33 22 11.
    static void put(std::vector<std::uint8_t>& out, std::uint32_t v) {
        for (int i = 0; i < 4; i++) {
            out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    }
    std::vector<std::uint8_t> bytes_;
};

// All eight values differ, so a read from a wrong offset shows in the output.
const std::vector<std::uint8_t> kSource = {10, 11, 12, 13, 14, 15, 16, 17};

TEST(BpsPatch, TargetCopyReachesIntoTheBytesItProduces) {
    // "AB", then four copies starting at the last byte written: B B B B.
    const std::vector<std::uint8_t> expected = {'A', 'B', 'B', 'B', 'B', 'B'};
    // The copy reads offsets 1 to 4 while only offsets 0 and 1 exist at its start, so it must go
    // byte by byte; a block copy would read bytes not yet produced.
    auto patch =
        PatchBuilder(kSource.size(), 6).action(1, 2).raw({'A', 'B'}).action(3, 4).signed_number(1).finish(kSource, expected);
    std::vector<std::uint8_t> out;
    ASSERT_EQ(apply_bps_patch(kSource, patch, out), bps::Good);
    EXPECT_EQ(out, expected);
    // SourceCopy backwards after a forward one, and SourceRead at the output's position.
    const std::vector<std::uint8_t> moved = {16, 17, 12, 13, 14, 15};
    // The first copy reads offsets 6 and 7 and leaves the source offset at 8; -6 takes it to 2 for
    // 12 and 13. SourceRead then ignores that offset and reads at output position 4, giving 14 and
    // 15.
    patch = PatchBuilder(kSource.size(), 6)
                .action(2, 2)
                .signed_number(6)
                .action(2, 2)
                .signed_number(-6)
                .action(0, 2)
                .finish(kSource, moved);
    // The vector still holds the first result, which has to be replaced, not extended.
    ASSERT_EQ(apply_bps_patch(kSource, patch, out), bps::Good);
    EXPECT_EQ(out, moved);
}

struct InvalidCase {
    const char* label;
    std::vector<std::uint8_t> patch;
    int result;
    const char* failure; // a part of the reason
};

TEST(BpsPatch, RefusesEveryBrokenPatchAndLeavesTheTargetAlone) {
    const std::vector<std::uint8_t> two = {1, 2};
    const std::vector<std::uint8_t> head = {10, 11};
    std::vector<std::uint8_t> wrong_magic = PatchBuilder(8, 2).action(0, 2).finish(kSource, head);
    // This also makes the patch checksum stale, so the expected reason requires the magic to be
    // checked first.
    wrong_magic[3] = '2';
    // Neither 08 nor 00 has the top bit set, so the second number is still open when the data
    // ends.
    std::vector<std::uint8_t> cut_number = {'B', 'P', 'S', '1', 0x08, 0x00};
    std::vector<std::uint8_t> endless_number = {'B', 'P', 'S', '1'};
    // Twelve bytes without the top bit carry 84 bits. The number does end, and zeros follow it, so
    // its size is the cause of the refusal and not a lack of data.
    endless_number.insert(endless_number.end(), 12, 0x7F);
    endless_number.push_back(0x80);
    endless_number.insert(endless_number.end(), 16, 0);
    // Small enough that action() can shift the length by two bits without losing any.
    const std::uint64_t huge = std::uint64_t{1} << 61;
    // Each row is aimed at one check, and the reason text tells which one refused. For example,
    // offset 7 with length 2 ends at 9, past the 8 source bytes, while a TargetCopy from offset 2
    // fails because only offsets 0 and 1 are written.
    const std::vector<InvalidCase> cases = {
        {"shorter than the magic", {'B', 'P', 'S'}, bps::Invalid, "not a BPS patch"},
        {"wrong magic", wrong_magic, bps::Invalid, "not a BPS patch"},
        {"a size runs past the end", cut_number, bps::Invalid, "truncated"},
        {"a size beyond 64 bits", endless_number, bps::Invalid, "truncated"},
        {"metadata past the end", {'B', 'P', 'S', '1', 0x88, 0x82, 0xFF, 0x7F}, bps::Invalid, "truncated"},
        {"source of another size", PatchBuilder(9, 2).action(0, 2).finish(kSource, head), bps::WrongSourceSize, "source size"},
        {"an action runs into the checksums", PatchBuilder(8, 5).action(1, 5).raw({1, 2, 3}).finish(kSource, head), bps::Invalid,
         "checksums"},
        {"source read past the source", PatchBuilder(8, 9).action(0, 9).finish(kSource, head), bps::Invalid, "source read"},
        {"source copy before the source", PatchBuilder(8, 2).action(2, 2).signed_number(-1).finish(kSource, head), bps::Invalid,
         "source copy"},
        {"source copy past the source", PatchBuilder(8, 2).action(2, 2).signed_number(7).finish(kSource, head), bps::Invalid,
         "source copy"},
        {"target copy at the output's length",
         PatchBuilder(8, 4).action(1, 2).raw({1, 2}).action(3, 2).signed_number(2).finish(kSource, two), bps::Invalid,
         "target copy"},
        {"target copy with no output", PatchBuilder(8, 2).action(3, 2).signed_number(0).finish(kSource, two), bps::Invalid,
         "target copy"},
        {"target copy far longer than the target",
         PatchBuilder(8, 2).action(1, 1).raw({1}).action(3, huge).signed_number(0).finish(kSource, two), bps::Invalid,
         "exceeds the target size"},
        {"declared target larger than any ROM", PatchBuilder(8, huge).action(0, 2).finish(kSource, head), bps::Invalid,
         "larger than any ROM"},
        {"output shorter than declared", PatchBuilder(8, 3).action(0, 2).finish(kSource, head), bps::Invalid, "output size"},
        {"output longer than declared", PatchBuilder(8, 1).action(0, 2).finish(kSource, head), bps::Invalid,
         "exceeds the target size"},
        {"wrong source checksum", PatchBuilder(8, 2).action(0, 2).finish(kSource, head, 1), bps::Invalid, "source checksum"},
        {"wrong target checksum", PatchBuilder(8, 2).action(0, 2).finish(kSource, head, 0, 1), bps::Invalid, "target checksum"},
        {"wrong patch checksum", PatchBuilder(8, 2).action(0, 2).finish(kSource, head, 0, 0, 1), bps::Invalid, "patch checksum"},
    };
    for (const InvalidCase& c : cases) {
        SCOPED_TRACE(c.label);
        // A nonempty start value reveals a target that was cleared or partly written before the
        // refusal.
        std::vector<std::uint8_t> target = {0xEE};
        std::string failure;
        EXPECT_EQ(apply_bps_patch(kSource, c.patch, target, &failure), c.result);
        EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
        EXPECT_EQ(target, std::vector<std::uint8_t>{0xEE});
    }
    // The good form of the cases above applies.
    std::vector<std::uint8_t> target;
    // The checksum cases differ from this patch only by one flipped bit, so that bit alone causes
    // their refusal.
    EXPECT_EQ(apply_bps_patch(kSource, PatchBuilder(8, 2).action(0, 2).finish(kSource, head), target), bps::Good);
    EXPECT_EQ(target, head);
}

// 8 and -3 lie just above and below the named statuses and must fall back to a text with the
// number.
TEST(LoadStatus, TextsOfEveryStatus) {
    const std::vector<std::pair<zephro::mods::ModLoadStatus, std::string>> rows = {
        {0, "Good"},
        {1, "Invalid game"},
        {2, "Mod requires a newer version of this project"},
        {3, "Missing dependency"},
        {4, "Wrong dependency version"},
        {5, "Failed to load mod code"},
        {6, "ROM patch mod conflict"},
        {7, "Invalid ROM patch"},
        {8, "Unknown mod loading error 8"},
        {-3, "Unknown mod loading error -3"},
    };
    for (const auto& [status, text] : rows) {
        EXPECT_EQ(zephro::mods::describe_load_status(status), text) << status;
    }
}

} // namespace
