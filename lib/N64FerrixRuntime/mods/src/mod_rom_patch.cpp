// ROM patches in the BPS format: "BPS1", three variable-length sizes (source, target,
// metadata), the metadata, the actions, then the CRC-32s of the source, the target and the patch
// (the last over every byte before it), each 32 bits little-endian.
#include "zephro/mods/mod_loading.h"

#include "zephro/rom.h"

#include <zlib.h>

#include <cstring>
#include <limits>

namespace zephro::mods {

namespace {

// Three CRC-32s of four bytes each: the source's at offset 0, the target's at 4, the patch's own
// at 8.
constexpr std::size_t kTrailerSize = 12;

// Feeds the running CRC back into zlib for each chunk, so the result equals one pass over the
// whole span. An empty span gives 0.
std::uint32_t crc32_of(std::span<const std::uint8_t> bytes) {
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes at most 4 GiB a call; ROMs stay far below, but stay correct above.
    while (!bytes.empty()) {
        // 1 << 30 fits zlib's 32-bit length, so the cast below loses nothing.
        const std::size_t n = std::min<std::size_t>(bytes.size(), 1u << 30);
        crc = crc32(crc, bytes.data(), static_cast<uInt>(n));
        bytes = bytes.subspan(n);
    }
    return static_cast<std::uint32_t>(crc);
}

std::uint32_t read_le32(const std::uint8_t* p) {
    // Assembled byte by byte, so neither the host's byte order nor the alignment of p matters: 78
    // 56 34 12 reads as 0x12345678. Widening before the shifts keeps them unsigned.
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// A forward cursor over the whole patch, trailer included. It knows nothing of where the actions
// end, so the caller has to check that. position_ never exceeds the patch size, which keeps the
// subtraction in skip from wrapping.
class PatchReader {
public:
    explicit PatchReader(std::span<const std::uint8_t> patch) : patch_(patch) {}

    // A variable-length number; false when it runs past the end or does not fit in 64 bits.
    bool number(std::uint64_t& out) {
        std::uint64_t value = 0;
        std::uint64_t shift = 1;
        while (true) {
            if (position_ >= patch_.size()) {
                return false;
            }
            const std::uint8_t byte = patch_[position_++];
            std::uint64_t part = 0;
            if (__builtin_mul_overflow(std::uint64_t{byte & 0x7Fu}, shift, &part) ||
                __builtin_add_overflow(value, part, &value)) {
                return false;
            }
            // A set high bit marks the last byte, not a continuation. out is written only here, so
            // a failed read leaves it alone, though the position has moved.
            if ((byte & 0x80) != 0) {
                out = value;
                return true;
            }
            // Adding the new shift gives each value a single encoding: 80 is 0, 7F 80 is 127 + 128
            // = 255, and 00 81 is 128 + 128 = 256.
            if (__builtin_mul_overflow(shift, std::uint64_t{128}, &shift) || __builtin_add_overflow(value, shift, &value)) {
                return false;
            }
        }
    }

    bool skip(std::uint64_t count) {
        if (count > patch_.size() - position_) {
            return false;
        }
        position_ += static_cast<std::size_t>(count);
        return true;
    }

    std::size_t position() const { return position_; }

private:
    std::span<const std::uint8_t> patch_;
    std::size_t position_ = 0;
};

// Moves a relative offset by a signed delta (low bit: sign, the rest: magnitude); false when
// the result would leave [0, limit).
bool move_offset(std::uint64_t& offset, std::uint64_t encoded, std::uint64_t limit) {
    const std::uint64_t magnitude = encoded >> 1;
    if ((encoded & 1) != 0) {
        if (magnitude > offset) {
            return false;
        }
        offset -= magnitude;
    } else {
        if (__builtin_add_overflow(offset, magnitude, &offset)) {
            return false;
        }
    }
    return offset < limit;
}

// Returns the result code so that a caller can report and leave in one statement. failure may be
// null when no text is wanted.
int fail(std::string* failure, const char* why, int result = bps_result::Invalid) {
    if (failure != nullptr) {
        *failure = why;
    }
    return result;
}

} // namespace

// Checks the header, the sizes and the checksums before running any action, then builds the output
// in a local vector. target is replaced only after the finished output matches its checksum; every
// failure returns with it untouched.
int apply_bps_patch(std::span<const std::uint8_t> source, std::span<const std::uint8_t> patch, std::vector<std::uint8_t>& target,
                    std::string* failure) {
    if (patch.size() < 4 || std::memcmp(patch.data(), "BPS1", 4) != 0) {
        return fail(failure, "not a BPS patch");
    }
    PatchReader reader(patch);
    reader.skip(4);
    std::uint64_t source_size = 0, target_size = 0, metadata_size = 0;
    if (!reader.number(source_size) || !reader.number(target_size) || !reader.number(metadata_size) ||
        !reader.skip(metadata_size) || reader.position() >= patch.size()) {
        return fail(failure, "truncated header");
    }
    // The size is tested first because the subtraction would wrap on a patch shorter than the
    // trailer.
    if (patch.size() < kTrailerSize || reader.position() > patch.size() - kTrailerSize) {
        return fail(failure, "truncated patch");
    }
    if (source_size != source.size()) {
        return fail(failure, "source size differs", bps_result::WrongSourceSize);
    }
    // Bounds the reserve below, so a header cannot demand an arbitrarily large allocation.
    if (target_size > kMaxRomSize) {
        return fail(failure, "target larger than any ROM");
    }
    const std::uint8_t* trailer = patch.data() + patch.size() - kTrailerSize;
    if (crc32_of(patch.first(patch.size() - 4)) != read_le32(trailer + 8)) {
        return fail(failure, "patch checksum mismatch");
    }
    if (crc32_of(source) != read_le32(trailer)) {
        return fail(failure, "source checksum mismatch");
    }

    std::vector<std::uint8_t> output;
    output.reserve(static_cast<std::size_t>(target_size));
    // Both copy offsets persist between actions; each delta is relative to where the previous copy
    // of the same kind ended.
    std::uint64_t source_offset = 0;
    std::uint64_t target_offset = 0;
    const std::size_t actions_end = patch.size() - kTrailerSize;
    while (reader.position() < actions_end) {
        std::uint64_t action = 0;
        if (!reader.number(action)) {
            return fail(failure, "truncated action");
        }
        // The low two bits select the action and the rest is the length less one: 13 is action 1
        // with 3 + 1 = 4 bytes. A length is therefore at least 1, and an action after the output
        // is full fails the next check.
        const std::uint64_t length = (action >> 2) + 1;
        // No action may produce more than the declared target: that bounds every copy below.
        if (length > target_size - output.size()) {
            return fail(failure, "output exceeds the target size");
        }
        const auto n = static_cast<std::size_t>(length);
        switch (action & 3) {
        case 0: { // SourceRead
            // Reads the source at the position the output has reached, without touching
            // source_offset. The first test keeps the subtraction from wrapping once the output is
            // longer than the source.
            if (output.size() > source.size() || n > source.size() - output.size()) {
                return fail(failure, "source read past the source");
            }
            const std::size_t from = output.size();
            output.insert(output.end(), source.begin() + static_cast<std::ptrdiff_t>(from),
                          source.begin() + static_cast<std::ptrdiff_t>(from + n));
            break;
        }
        case 1: { // TargetRead
            // Taken before skip moves the reader past the literal bytes.
            const std::size_t at = reader.position();
            if (!reader.skip(length)) {
                return fail(failure, "target read past the patch");
            }
            output.insert(output.end(), patch.begin() + static_cast<std::ptrdiff_t>(at),
                          patch.begin() + static_cast<std::ptrdiff_t>(at + n));
            break;
        }
        case 2: { // SourceCopy
            std::uint64_t delta = 0;
            if (!reader.number(delta)) {
                return fail(failure, "truncated action");
            }
            // The limit passed here rules out little more than overflow; the two tests after it do
            // the real bounding against the source.
            if (!move_offset(source_offset, delta, std::numeric_limits<std::uint64_t>::max()) || source_offset > source.size() ||
                n > source.size() - source_offset) {
                return fail(failure, "source copy outside the source");
            }
            const auto from = static_cast<std::ptrdiff_t>(source_offset);
            output.insert(output.end(), source.begin() + from, source.begin() + from + static_cast<std::ptrdiff_t>(n));
            source_offset += n;
            break;
        }
        default: { // TargetCopy: may read bytes that this very copy produces
            std::uint64_t delta = 0;
            if (!reader.number(delta)) {
                return fail(failure, "truncated action");
            }
            // The limit is the output so far, so this action fails while the output is empty.
            if (!move_offset(target_offset, delta, output.size())) {
                return fail(failure, "target copy outside the output");
            }
            // Goes byte by byte because the ranges may overlap: with output AB, offset 0 and n =
            // 5, the result is ABABABA. Offset and output grow together, so the read stays inside.
            for (std::size_t i = 0; i < n; i++) {
                output.push_back(output[static_cast<std::size_t>(target_offset++)]);
            }
            break;
        }
        }
    }
    // The last action may have read into the trailer, since the reader is bounded by the whole
    // patch.
    if (reader.position() != actions_end) {
        return fail(failure, "actions run into the checksums");
    }
    if (output.size() != target_size) {
        return fail(failure, "output size differs from the target size");
    }
    if (crc32_of(output) != read_le32(trailer + 4)) {
        return fail(failure, "target checksum mismatch");
    }
    target = std::move(output);
    return bps_result::Good;
}

} // namespace zephro::mods
