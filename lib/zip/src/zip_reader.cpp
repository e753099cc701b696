// The zip reader: the central directory (zip64 included) read and checked against the archive,
// and entries extracted (stored, DEFLATE, Zstandard) with their sizes and CRCs checked.
//
// [SECTION] Byte sources
// [SECTION] Little-endian fields
// [SECTION] Errors and names
// [SECTION] Opening
// [SECTION] Extraction
#include "zipreader/zip_reader.h"

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <new>

namespace zipreader {

// ============================================================================================
// [SECTION] Byte sources
// ============================================================================================

class ZipReader::Source {
public:
    // ZipReader owns its source through a pointer to this base class, so the destructor must be
    // virtual for the file to be closed.
    virtual ~Source() = default;
    virtual std::uint64_t size() const = 0;
    // Reads exactly n bytes at offset; false when any of them lies outside or cannot be read.
    virtual bool read_at(std::uint64_t offset, void* dst, std::size_t n) = 0;

protected:
    // Subtracting instead of adding offset and n keeps a huge offset from wrapping around. The
    // first test has to come first, or size() - offset could itself wrap. With a size of 100 and
    // an offset of 90, n = 10 passes and n = 11 fails.
    bool in_bounds(std::uint64_t offset, std::size_t n) const { return offset <= size() && n <= size() - offset; }
};

namespace {

// One open file shared by the reads of a reader. Its position is shared state, so the mutex guards
// it; size_ is set in open() and not changed afterwards.
class FileSource final : public ZipReader::Source {
public:
    // Also closes the file when open() got as far as fopen and then failed. file_ is still null
    // when fopen itself failed.
    ~FileSource() override {
        if (file_ != nullptr) {
            std::fclose(file_);
        }
    }

    bool open(const std::filesystem::path& path) {
        file_ = std::fopen(path.c_str(), "rb");
        if (file_ == nullptr) {
            return false;
        }
        if (std::fseek(file_, 0, SEEK_END) != 0) {
            return false;
        }
        long end = std::ftell(file_);
        // ftell gives -1 on error. The largest long is refused too, since on Linux it can be what
        // an opened directory reports instead of a real size.
        if (end < 0 || end == std::numeric_limits<long>::max()) {
            return false;
        }
        size_ = static_cast<std::uint64_t>(end);
        return true;
    }

    std::uint64_t size() const override { return size_; }

    bool read_at(std::uint64_t offset, void* dst, std::size_t n) override {
        if (!in_bounds(offset, n)) {
            return false;
        }
        if (n == 0) {
            return true;
        }
        // Seek and read must happen as one step: another thread seeking in between would make this
        // read return bytes from the wrong place.
        std::lock_guard lock(mutex_);
        if (std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0) {
            return false;
        }
        // A short read counts as failure, for instance when the file has shrunk since size_ was
        // taken.
        return std::fread(dst, 1, n, file_) == n;
    }

private:
    std::FILE* file_ = nullptr;
    std::uint64_t size_ = 0;
    std::mutex mutex_;
};

// Views the caller's bytes without copying them. Nothing changes after construction, so parallel
// reads need no lock.
class MemorySource final : public ZipReader::Source {
public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    bool read_at(std::uint64_t offset, void* dst, std::size_t n) override {
        if (!in_bounds(offset, n)) {
            return false;
        }
        // An empty destination may have a null pointer, which memcpy does not accept even for zero
        // bytes.
        if (n != 0) {
            std::memcpy(dst, bytes_.data() + offset, n);
        }
        return true;
    }

private:
    std::span<const std::uint8_t> bytes_;
};

// ============================================================================================
// [SECTION] Little-endian fields
// ============================================================================================

constexpr std::uint32_t kLocalHeaderSig = 0x04034b50;
// Signatures are compared after le32, so this one stands in the archive as the bytes 50 4B 01 02,
// "PK" followed by 1 and 2.
constexpr std::uint32_t kCentralHeaderSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kZip64EndSig = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;
// The sizes here cover the fixed part of each record; names, extra fields and comments of variable
// length come after it.
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kZip64LocatorSize = 20;
// The end record gives its comment length in 16 bits, which limits how far from the end of the
// archive the record can begin.
constexpr std::size_t kMaxCommentSize = 0xFFFF;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
// The most compressed input held at a time, and also the smallest growth step of a vector output
// unless the entry is smaller.
constexpr std::size_t kChunk = 64 * 1024;

// Built from single bytes, so neither the host's byte order nor the alignment of p matters: 34 12
// gives 0x1234.
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened to unsigned before its shift; a top byte of 0x80 or more shifted by 24 as
// an int would run into the sign bit.
std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) | (static_cast<std::uint32_t>(p[2]) << 16) |
           (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t le64(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

// a + b <= limit without overflow.
bool fits(std::uint64_t a, std::uint64_t b, std::uint64_t limit) { return a <= limit && b <= limit - a; }

} // namespace

// ============================================================================================
// [SECTION] Errors and names
// ============================================================================================

const char* describe(ZipError error) {
    // The texts are string literals, so the caller never frees them. A value that matches no case
    // drops out of the switch to the general text below.
    switch (error) {
    case ZipError::None: return "no error";
    case ZipError::OpenFailed: return "the archive cannot be opened or read";
    case ZipError::NotAZip: return "not a zip archive (no end of central directory)";
    case ZipError::Truncated: return "the archive is truncated";
    case ZipError::BadCentralDirectory: return "the central directory is broken";
    case ZipError::MultiDisk: return "spanned archives are not supported";
    case ZipError::UnsafeName: return "an entry name leaves the archive's folder";
    case ZipError::NotFound: return "no such entry";
    case ZipError::IsDirectory: return "the entry is a folder";
    case ZipError::Encrypted: return "the entry is encrypted";
    case ZipError::UnsupportedMethod: return "unsupported compression method";
    case ZipError::TooLarge: return "the entry is too large";
    case ZipError::BadLocalHeader: return "the entry's local header is broken";
    case ZipError::CorruptData: return "the entry's compressed data is broken";
    case ZipError::BadCrc: return "the entry fails its CRC-32 check";
    case ZipError::OutOfMemory: return "out of memory";
    case ZipError::OverlappingEntries: return "two entries overlap in the archive";
    case ZipError::TotalTooLarge: return "the entries read together are too large";
    case ZipError::WriteFailed: return "the extracted data could not be written";
    }
    return "unknown zip error";
}

// Both kinds of slash are handled on every platform, because a name harmless on one system may
// climb out of the folder on another.
bool is_safe_entry_name(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.front() == '\\') {
        return false;
    }
    if (name.size() >= 2 && name[1] == ':') {
        return false; // a drive letter
    }
    // One pass: no NUL anywhere, and no segment between separators is "." or "..".
    std::size_t start = 0;
    // Goes one step past the end and pretends a '/' there, so the last segment is checked like the
    // others. In "a/.." that step sees start = 2 and a length of 2, and the name is refused.
    for (std::size_t i = 0; i <= name.size(); i++) {
        const char c = i < name.size() ? name[i] : '/';
        if (c == '\0') {
            return false;
        }
        if (c == '/' || c == '\\') {
            const std::size_t length = i - start;
            // For a length of 1 or 2, testing the first and last characters covers the whole
            // segment. "..." is too long to match, ".a" fails the last test, and an empty segment
            // as in "a//b" is let through. The length test comes first so that the indexes stay
            // inside the name.
            if ((length == 1 || length == 2) && name[start] == '.' && name[i - 1] == '.') {
                return false;
            }
            start = i + 1;
        }
    }
    return true;
}

// ============================================================================================
// [SECTION] Opening
// ============================================================================================

ZipReader::ZipReader(std::unique_ptr<Source> source, const ZipOptions& options) : source_(std::move(source)), options_(options) {}

// Defined here because the header only declares Source, and destroying a unique_ptr needs the
// complete type.
ZipReader::~ZipReader() = default;

std::uint64_t ZipReader::archive_size() const { return source_->size(); }

// Sets error on success too, to None. A reader whose parse() failed is destroyed here, so callers
// never see one that is half filled.
std::unique_ptr<ZipReader> ZipReader::open_file(const std::filesystem::path& path, ZipError& error, const ZipOptions& options) {
    auto source = std::make_unique<FileSource>();
    if (!source->open(path)) {
        error = ZipError::OpenFailed;
        return nullptr;
    }
    // The constructor is private, so make_unique cannot call it; this static member can.
    std::unique_ptr<ZipReader> reader(new ZipReader(std::move(source), options));
    error = reader->parse();
    if (error != ZipError::None) {
        return nullptr;
    }
    return reader;
}

std::unique_ptr<ZipReader> ZipReader::open_memory(std::span<const std::uint8_t> bytes, ZipError& error,
                                                  const ZipOptions& options) {
    std::unique_ptr<ZipReader> reader(new ZipReader(std::make_unique<MemorySource>(bytes), options));
    error = reader->parse();
    if (error != ZipError::None) {
        return nullptr;
    }
    return reader;
}

namespace {

// Filled by locate_directory, which on success guarantees that offset + size does not pass end and
// that size has room for entry_count headers. parse() sizes its allocations on the strength of
// this.
struct DirectoryLocation {
    std::uint64_t entry_count = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
    std::uint64_t end = 0; // where the records after the central directory begin
};

// Finds the end-of-central-directory record (and its zip64 form) and checks what it says.
ZipError locate_directory(ZipReader::Source& source, DirectoryLocation& where) {
    const std::uint64_t size = source.size();
    if (size < kEndSize) {
        return ZipError::NotAZip;
    }
    // The record is 22 bytes and its comment at most 65535, so the last 65557 bytes are enough to
    // find it.
    const std::size_t tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(size, kEndSize + kMaxCommentSize));
    std::vector<std::uint8_t> tail(tail_size);
    const std::uint64_t tail_start = size - tail_size;
    if (!source.read_at(tail_start, tail.data(), tail_size)) {
        return ZipError::OpenFailed;
    }
    // The last signature whose comment fits before the end of the archive.
    std::size_t found = SIZE_MAX;
    // Searches backward from the last place a whole record fits. The decrement inside the
    // condition lets position 0 be tested without the unsigned counter wrapping: a tail of exactly
    // 22 bytes starts at 1 and tests 0 once.
    for (std::size_t pos = tail_size - kEndSize + 1; pos-- > 0;) {
        // The comment length must also fit, which passes over a chance signature whose supposed
        // comment would run beyond the end. Bytes left over after the comment are tolerated.
        if (le32(&tail[pos]) == kEndSig && pos + kEndSize + le16(&tail[pos + 20]) <= tail_size) {
            found = pos;
            break;
        }
    }
    if (found == SIZE_MAX) {
        return ZipError::NotAZip;
    }
    const std::uint8_t* end = &tail[found];
    const std::uint64_t end_offset = tail_start + found;
    std::uint16_t disk = le16(end + 4);
    std::uint16_t directory_disk = le16(end + 6);
    std::uint64_t entries_on_disk = le16(end + 8);
    where.entry_count = le16(end + 10);
    where.size = le32(end + 12);
    where.offset = le32(end + 16);
    where.end = end_offset;

    // A zip64 locator right before the record takes over every field.
    if (end_offset >= kZip64LocatorSize) {
        std::uint8_t locator[kZip64LocatorSize];
        if (!source.read_at(end_offset - kZip64LocatorSize, locator, sizeof locator)) {
            return ZipError::Truncated;
        }
        // Without this signature the archive is an ordinary one, and the 16- and 32-bit values
        // read above stand.
        if (le32(locator) == kZip64LocatorSig) {
            std::uint32_t zip64_disk = le32(locator + 4);
            std::uint64_t zip64_offset = le64(locator + 8);
            std::uint32_t disk_count = le32(locator + 16);
            // A disk count of 0 is accepted as well as 1.
            if (zip64_disk != 0 || disk_count > 1) {
                return ZipError::MultiDisk;
            }
            const std::uint64_t locator_offset = end_offset - kZip64LocatorSize;
            // The zip64 record must end at or before its locator. The offset comes straight from
            // the archive, so it is checked before it is used for a read.
            if (!fits(zip64_offset, kZip64EndSize, locator_offset)) {
                return ZipError::BadCentralDirectory;
            }
            std::uint8_t record[kZip64EndSize];
            if (!source.read_at(zip64_offset, record, sizeof record)) {
                return ZipError::Truncated;
            }
            if (le32(record) != kZip64EndSig) {
                return ZipError::BadCentralDirectory;
            }
            if (le32(record + 16) != 0 || le32(record + 20) != 0) {
                return ZipError::MultiDisk;
            }
            // The 64-bit values are taken whether or not the short ones were at their maximum. The
            // end also moves to the zip64 record, so the directory may not reach into that record
            // either.
            entries_on_disk = le64(record + 24);
            where.entry_count = le64(record + 32);
            where.size = le64(record + 40);
            where.offset = le64(record + 48);
            where.end = zip64_offset;
            // The zip64 disk numbers were checked just above. The short ones may hold 0xFFFF as a
            // mere marker, which the test below would take for a spanned archive.
            disk = 0;
            directory_disk = 0;
        }
    }
    if (disk != 0 || directory_disk != 0 || entries_on_disk != where.entry_count) {
        return ZipError::MultiDisk;
    }
    if (!fits(where.offset, where.size, where.end)) {
        return ZipError::BadCentralDirectory; // it claims to reach past its own end record
    }
    // A header takes at least 46 bytes, so a directory of 460 bytes can hold no more than 10
    // entries. This keeps a false count from making parse() reserve far more memory than the
    // directory justifies.
    if (where.entry_count > where.size / kCentralHeaderSize) {
        return ZipError::BadCentralDirectory;
    }
    return ZipError::None;
}

// Applies the zip64 extended-information extra field to the fields that overflowed.
bool apply_zip64_extra(const std::uint8_t* extra, std::size_t extra_size, ZipEntry& entry, bool need_usize, bool need_csize,
                       bool need_offset, bool need_disk, std::uint32_t& disk) {
    // The extra area is a chain of fields, each with a 2-byte id, a 2-byte length and then its
    // data. Fields with other ids are stepped over until the zip64 one turns up; fewer than 4
    // bytes at the end are ignored.
    std::size_t pos = 0;
    while (pos + 4 <= extra_size) {
        std::uint16_t id = le16(extra + pos);
        std::uint16_t field_size = le16(extra + pos + 2);
        if (pos + 4 + field_size > extra_size) {
            return false;
        }
        if (id == kZip64ExtraId) {
            const std::uint8_t* p = extra + pos + 4;
            std::size_t left = field_size;
            // Takes the next 8 bytes of the field and moves on, or fails when the field is too
            // short for a value the header says is there.
            auto take64 = [&](std::uint64_t& out) {
                if (left < 8) {
                    return false;
                }
                out = le64(p);
                p += 8;
                left -= 8;
                return true;
            };
            // The order of these steps is fixed by the format, and a value is present only if the
            // header's own field was at its maximum. With just the compressed size and the offset
            // needed, a 16-byte field gives its first 8 bytes to the size and the next 8 to the
            // offset.
            if (need_usize && !take64(entry.uncompressed_size)) {
                return false;
            }
            if (need_csize && !take64(entry.compressed_size)) {
                return false;
            }
            if (need_offset && !take64(entry.local_header_offset)) {
                return false;
            }
            if (need_disk) {
                if (left < 4) {
                    return false;
                }
                disk = le32(p);
            }
            return true;
        }
        pos += 4 + field_size;
    }
    // Having no zip64 field is fine as long as the header did not point to one.
    return !(need_usize || need_csize || need_offset || need_disk);
}

} // namespace

// Reads the whole directory into memory, turns it into entries, then runs the overlap check and
// builds the name index, both of which need the full list. The open functions run it once on a new
// reader; on failure the members stay partly filled and the reader must be dropped.
ZipError ZipReader::parse() {
    DirectoryLocation where;
    if (ZipError error = locate_directory(*source_, where); error != ZipError::None) {
        return error;
    }
    central_directory_offset_ = where.offset;
    // The name index keeps 32-bit entry numbers (a directory that large could not be held anyway).
    if (where.entry_count >= std::numeric_limits<std::uint32_t>::max()) {
        return ZipError::OutOfMemory;
    }
    std::vector<std::uint8_t> directory;
    try {
        // locate_directory has already held this size within the archive, so a false size cannot
        // ask for more memory than the archive has bytes.
        directory.resize(static_cast<std::size_t>(where.size));
        entries_.reserve(static_cast<std::size_t>(where.entry_count));
    } catch (const std::bad_alloc&) {
        return ZipError::OutOfMemory;
    }
    if (!source_->read_at(where.offset, directory.data(), directory.size())) {
        return ZipError::Truncated;
    }

    std::size_t pos = 0;
    for (std::uint64_t i = 0; i < where.entry_count; i++) {
        // pos never passes directory.size() here, since each record is checked whole before pos
        // moves over it.
        if (pos + kCentralHeaderSize > directory.size()) {
            return ZipError::BadCentralDirectory;
        }
        const std::uint8_t* h = directory.data() + pos;
        if (le32(h) != kCentralHeaderSig) {
            return ZipError::BadCentralDirectory;
        }
        ZipEntry entry;
        entry.made_by = le16(h + 4);
        entry.flags = le16(h + 8);
        entry.method = le16(h + 10);
        entry.crc32 = le32(h + 16);
        entry.compressed_size = le32(h + 20);
        entry.uncompressed_size = le32(h + 24);
        const std::size_t name_size = le16(h + 28);
        const std::size_t extra_size = le16(h + 30);
        const std::size_t comment_size = le16(h + 32);
        // Kept in 32 bits although the header stores 16, because the zip64 field may replace it
        // with a wider number.
        std::uint32_t disk = le16(h + 34);
        entry.external_attributes = le32(h + 38);
        entry.local_header_offset = le32(h + 42);
        // The three lengths are 16-bit values, so this sum is far too small to overflow.
        const std::size_t record_size = kCentralHeaderSize + name_size + extra_size + comment_size;
        if (pos + record_size > directory.size()) {
            return ZipError::BadCentralDirectory;
        }
        entry.name.assign(reinterpret_cast<const char*>(h + kCentralHeaderSize), name_size);
        // A 32-bit field with every bit set means that the real value is in the zip64 extra field;
        // for the 16-bit disk number the mark is 0xFFFF.
        const bool need_usize = entry.uncompressed_size == 0xFFFFFFFFu;
        const bool need_csize = entry.compressed_size == 0xFFFFFFFFu;
        const bool need_offset = entry.local_header_offset == 0xFFFFFFFFu;
        const bool need_disk = disk == 0xFFFFu;
        if (!apply_zip64_extra(h + kCentralHeaderSize + name_size, extra_size, entry, need_usize, need_csize, need_offset,
                               need_disk, disk)) {
            return ZipError::BadCentralDirectory;
        }
        if (disk != 0) {
            return ZipError::MultiDisk;
        }
        // The entry's header and data must lie before the central directory.
        if (!fits(entry.local_header_offset, kLocalHeaderSize + name_size, where.offset) ||
            !fits(entry.local_header_offset + kLocalHeaderSize + name_size, entry.compressed_size, where.offset)) {
            return ZipError::BadCentralDirectory;
        }
        // Stored data is copied as it is, so its two sizes must agree. extract() depends on this:
        // it checks the data's place with the compressed size but reads the declared one.
        // Encrypted entries are exempt, as encryption can add bytes of its own, and they are
        // refused on reading.
        if (entry.method == static_cast<std::uint16_t>(Method::Stored) && !entry.is_encrypted() &&
            entry.compressed_size != entry.uncompressed_size) {
            return ZipError::BadCentralDirectory;
        }
        if (!options_.allow_unsafe_names && !is_safe_entry_name(entry.name)) {
            return ZipError::UnsafeName;
        }
        // Adds with a ceiling: false sizes that would overflow the sum leave it at the largest
        // 64-bit value instead of wrapping to a small one.
        total_uncompressed_size_ += std::min(entry.uncompressed_size, ~std::uint64_t{0} - total_uncompressed_size_);
        entries_.push_back(std::move(entry));
        pos += record_size;
    }
    if (ZipError error = check_overlaps(); error != ZipError::None) {
        return error;
    }
    try {
        index_names();
    } catch (const std::bad_alloc&) {
        return ZipError::OutOfMemory;
    }
    return ZipError::None;
}

void ZipReader::index_names() {
    // A power of two, so that a mask can stand in for a division, and at least twice the entry
    // count: 100 entries get 256 slots. The free half keeps runs short and ensures that a search
    // meets an empty slot.
    std::size_t slots = 16;
    while (slots < 2 * entries_.size()) {
        slots *= 2;
    }
    name_slots_.assign(slots, NameSlot{});
    const std::size_t mask = slots - 1;
    for (std::size_t i = 0; i < entries_.size(); i++) {
        const std::uint64_t hash = std::hash<std::string_view>{}(entries_[i].name);
        const auto tag = static_cast<std::uint32_t>(hash >> 32);
        // The low bits of the hash choose the first slot, and a taken slot sends the search to the
        // next one, wrapping at the end. find() has to walk in exactly the same way, or it would
        // miss names.
        for (std::size_t s = static_cast<std::size_t>(hash) & mask;; s = (s + 1) & mask) {
            NameSlot& slot = name_slots_[s];
            if (slot.entry == 0) {
                slot = {tag, static_cast<std::uint32_t>(i + 1)};
                break;
            }
            // The stored half of the hash is compared first, so most differing names are told
            // apart without touching the entry's string.
            if (slot.hash == tag && entries_[slot.entry - 1].name == entries_[i].name) {
                break; // an earlier entry of the same name keeps it
            }
        }
    }
}

// Every entry's record (local header, name, data) must end before the next one in the archive
// begins. Each entry keeps where that is, so that extraction can check the data offset its
// local header gives.
ZipError ZipReader::check_overlaps() {
    // (offset, index) pairs sorted in place: contiguous keys, no lookups into the entries.
    std::vector<std::pair<std::uint64_t, std::size_t>> by_offset(entries_.size());
    for (std::size_t i = 0; i < by_offset.size(); i++) {
        // The index travels with the offset because sorting loses the directory order, while
        // data_limits_ is kept in that order.
        by_offset[i] = {entries_[i].local_header_offset, i};
    }
    // Archive writers put the records in directory order, so the pairs are usually sorted already.
    if (!std::is_sorted(by_offset.begin(), by_offset.end())) {
        std::sort(by_offset.begin(), by_offset.end());
    }
    // The entry that lies last in the archive has no successor and keeps this limit, the start of
    // the central directory.
    data_limits_.assign(entries_.size(), central_directory_offset_);
    // Comparing neighbours is enough once sorted: if each record ends before the next begins, no
    // two can overlap. Writing k + 1 < size rather than k < size - 1 keeps an archive without
    // entries from wrapping.
    for (std::size_t k = 0; k + 1 < by_offset.size(); k++) {
        const ZipEntry& entry = entries_[by_offset[k].second];
        const std::uint64_t next = by_offset[k + 1].first;
        // Checked at parse time: this sum lies before the central directory.
        const std::uint64_t end = entry.local_header_offset + kLocalHeaderSize + entry.name.size() + entry.compressed_size;
        // Touching is allowed. A record at 0 with a 5-byte name and 65 bytes of data ends at 100,
        // which is fine if the next starts at 100; one more byte would be refused. Two entries
        // with the same offset always fail, as a record has at least its 30-byte header.
        if (end > next) {
            return ZipError::OverlappingEntries;
        }
        data_limits_[by_offset[k].second] = next;
    }
    return ZipError::None;
}

// With attributes of 0xA1FF0000 the high half is 0120777 in octal; the mask leaves 0120000, the
// type of a symbolic link. An entry made on any other system gives false whatever its attributes
// hold.
bool ZipEntry::is_symlink() const {
    // The file type bits of a Unix mode in the high half of the external attributes, for
    // archives made on Unix (3) or macOS (19).
    const unsigned system = made_by >> 8;
    return (system == 3 || system == 19) && ((external_attributes >> 16) & 0170000u) == 0120000u;
}

std::optional<std::size_t> ZipReader::first_symlink() const {
    for (std::size_t i = 0; i < entries_.size(); i++) {
        if (entries_[i].is_symlink()) {
            return i;
        }
    }
    return std::nullopt;
}

// The declared size is counted before anything is decoded and is not given back if the extraction
// then fails.
ZipError ZipReader::reserve_total(std::uint64_t size) const {
    if (options_.max_total_size == 0) {
        return ZipError::None;
    }
    std::uint64_t reserved = total_reserved_.load();
    // Another thread may add its own size between the load and the exchange. The exchange then
    // fails and puts the new total into reserved, and the test runs again, so reads at the same
    // moment cannot pass the limit together.
    do {
        // The first test keeps the subtraction in the second from wrapping. With a limit of 100
        // and 70 already counted, a read of 30 passes and one of 31 does not.
        if (size > options_.max_total_size || reserved > options_.max_total_size - size) {
            return ZipError::TotalTooLarge;
        }
    } while (!total_reserved_.compare_exchange_weak(reserved, reserved + size));
    return ZipError::None;
}

// Goes through the entries one by one, since the name index is built on exact names. Bytes outside
// A to Z are compared unchanged, so accented letters differ by case.
std::optional<std::size_t> ZipReader::find_ignore_case(std::string_view name) const {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < entries_.size(); i++) {
        const std::string& candidate = entries_[i].name;
        if (candidate.size() == name.size() &&
            std::equal(candidate.begin(), candidate.end(), name.begin(), [&](char a, char b) { return lower(a) == lower(b); })) {
            return i;
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> ZipReader::find(std::string_view name) const {
    // Without slots the mask below would wrap to all ones and the search would read outside the
    // table.
    if (name_slots_.empty()) {
        return std::nullopt;
    }
    const std::uint64_t hash = std::hash<std::string_view>{}(name);
    const auto tag = static_cast<std::uint32_t>(hash >> 32);
    const std::size_t mask = name_slots_.size() - 1;
    for (std::size_t s = static_cast<std::size_t>(hash) & mask;; s = (s + 1) & mask) {
        const NameSlot& slot = name_slots_[s];
        // An empty slot proves that the name is absent: index_names would have used it, and names
        // are never removed.
        if (slot.entry == 0) {
            return std::nullopt;
        }
        if (slot.hash == tag && entries_[slot.entry - 1].name == name) {
            return slot.entry - 1;
        }
    }
}

// ============================================================================================
// [SECTION] Extraction
// ============================================================================================

namespace {

// Feeds the compressed bytes of one entry in chunks.
class InputFeed {
public:
    // The buffer is no larger than the entry's compressed data, so small entries do not cost a
    // full chunk. The source is held by reference and must outlive the feed.
    InputFeed(ZipReader::Source& source, std::uint64_t offset, std::uint64_t size)
        : source_(source), offset_(offset), left_(size),
          buffer_(static_cast<std::size_t>(std::min<std::uint64_t>(size, kChunk))) {}

    bool exhausted() const { return left_ == 0; }
    // Reads the next chunk; false when the archive cannot give it.
    bool next(const std::uint8_t*& data, std::size_t& size) {
        size = static_cast<std::size_t>(std::min<std::uint64_t>(left_, buffer_.size()));
        if (!source_.read_at(offset_, buffer_.data(), size)) {
            return false;
        }
        // Points into the feed's own buffer, which the next call overwrites; the decoders
        // therefore ask for more only once they have used up the whole chunk.
        data = buffer_.data();
        offset_ += size;
        left_ -= size;
        return true;
    }

private:
    ZipReader::Source& source_;
    std::uint64_t offset_;
    std::uint64_t left_;
    std::vector<std::uint8_t> buffer_;
};

} // namespace

// Where an entry's data goes: a vector that grows with the data, a caller's buffer that
// already holds the declared size, or a writer that takes the data piece by piece through a
// buffer of one piece. Either way nothing is written past the size the directory declares; a
// growing vector grows only as the data arrives, so a header that lies about the size costs no
// memory. Once the declared size is reached, a one-byte probe tells whether the data would have
// gone on (an entry larger than it says).
class ZipReader::Output {
public:
    // Stored and decoded entries alike are gathered into pieces of this size, so the memory a
    // stream needs does not depend on the entry's size.
    static constexpr std::size_t kStreamPiece = 256u << 10;

    // Grows `out` (emptied first) up to `declared` bytes.
    Output(std::vector<std::uint8_t>& out, std::uint64_t declared) : grow_(&out), declared_(declared) { out.clear(); }
    // Writes into `dst`, which holds at least `declared` bytes.
    Output(std::uint8_t* dst, std::uint64_t declared) : base_(dst), size_(declared), declared_(declared) {}
    // Hands the data to `writer` piece by piece.
    Output(const StreamWriter& writer, std::uint64_t declared) : writer_(&writer), declared_(declared) {}

    std::uint64_t declared() const { return declared_; }
    std::uint64_t produced() const { return produced_; }
    std::uint8_t* start() const { return base_; }
    // True from the start for an entry of declared size 0; a decoder then goes straight to the
    // one-byte probe.
    bool full() const { return produced_ == declared_; }
    bool streaming() const { return writer_ != nullptr; }
    // Why prepare() or finish() failed.
    ZipError failure() const { return write_failed_ ? ZipError::WriteFailed : ZipError::OutOfMemory; }

    // Makes room for the next step; false when memory runs out or the writer fails.
    bool prepare() {
        // produced_ - window_ is the write position inside the buffer. A full output needs no room
        // there, as the probe has a byte of its own.
        if (full() || produced_ - window_ < size_) {
            return true;
        }
        if (writer_ != nullptr) {
            // The first call allocates the piece, no larger than the entry; later calls hand the
            // full piece to the writer so that its space can be used again.
            if (size_ == 0) {
                return resize(std::min<std::uint64_t>(declared_, kStreamPiece));
            }
            return flush();
        }
        // Doubling keeps the number of copies low, and the declared size caps it: an entry of 200
        // KiB grows through 64 and 128 to 200 KiB.
        const std::uint64_t next = std::min<std::uint64_t>(declared_, std::max<std::uint64_t>(size_ * 2, kChunk));
        return resize(next);
    }
    // Ask again after each prepare(), which may move the vector's storage or start the piece over.
    std::uint8_t* data() { return full() ? &probe_ : base_ + (produced_ - window_); }
    std::size_t room() const {
        if (full()) {
            return 1;
        }
        // Bounded by the buffer and by the declared size. For a stream of 300 KiB, the second
        // piece has 256 KiB of space but only 44 KiB of room. The cap on the next line makes the
        // result fit zlib's 32-bit counter.
        const std::uint64_t left = std::min(size_ - (produced_ - window_), declared_ - produced_);
        return static_cast<std::size_t>(std::min<std::uint64_t>(left, 1u << 30));
    }
    // n may not exceed room(), and a byte that landed in the probe must not be counted, or full()
    // would stop being true.
    void advance(std::size_t n) { produced_ += n; }

    // Room for the whole declared size at once (for stored data, which is bounded by the
    // archive), counted as produced; false when memory runs out. Not for a streaming output.
    bool take_all() {
        if (!resize(declared_)) {
            return false;
        }
        // Counted before the caller has read the bytes, so that discard() clears the entire range
        // if that read fails halfway.
        produced_ = declared_;
        return true;
    }

    // Hands over what is still buffered; false when the writer fails.
    bool finish() { return writer_ == nullptr || flush(); }

    // The CRC-32 of everything produced (after finish() for a streaming output).
    std::uint32_t crc() const {
        // A stream's earlier pieces have been overwritten by now, so flush() keeps a running
        // value. The other outputs still hold everything and are summed in one go.
        if (writer_ != nullptr) {
            return crc_;
        }
        return static_cast<std::uint32_t>(crc32_z(0, base_, static_cast<std::size_t>(produced_)));
    }

    // Undoes a failed extraction: a vector is emptied, a caller's buffer cleared (a writer
    // keeps what it took; the caller drops it).
    void discard() {
        if (grow_ != nullptr) {
            grow_->clear();
            // Clearing alone would keep the capacity; this asks for the memory of a failed,
            // perhaps large, entry to be released.
            grow_->shrink_to_fit();
        } else if (writer_ == nullptr && produced_ != 0) {
            std::memset(base_, 0, static_cast<std::size_t>(produced_));
        }
        // Makes a second call harmless, which happens when read() discards after extract() has
        // already done so.
        produced_ = 0;
    }

private:
    bool flush() {
        // Nothing is pending for an empty entry, so its writer is never called.
        const auto pending = static_cast<std::size_t>(produced_ - window_);
        if (pending == 0) {
            return true;
        }
        // The piece is added to the CRC before the writer sees it; pieces must go in by order of
        // offset for the running value to be right.
        crc_ = static_cast<std::uint32_t>(crc32_z(crc_, base_, pending));
        if ((*writer_)(window_, base_, pending) != pending) {
            write_failed_ = true;
            return false;
        }
        // The buffer now stands for the part of the entry that follows, and the next write begins
        // at base_ again.
        window_ = produced_;
        return true;
    }

    bool resize(std::uint64_t size) {
        // A caller's buffer cannot grow, so the answer is simply whether the size fits what it
        // already has.
        if (grow_ == nullptr && writer_ == nullptr) {
            return size <= size_;
        }
        std::vector<std::uint8_t>& target = grow_ != nullptr ? *grow_ : piece_;
        try {
            target.resize(static_cast<std::size_t>(size));
        } catch (const std::bad_alloc&) {
            return false;
        }
        // A resize may move the vector's storage, so the pointer has to be taken anew each time.
        base_ = target.data();
        size_ = target.size();
        return true;
    }

    std::vector<std::uint8_t>* grow_ = nullptr;
    const StreamWriter* writer_ = nullptr;
    std::vector<std::uint8_t> piece_; // a streaming output's one buffered piece
    // Not owned: it points into the caller's buffer, the growing vector or piece_, and is null
    // until the first resize for the last two.
    std::uint8_t* base_ = nullptr;
    std::uint64_t size_ = 0;   // bytes writable at base_
    std::uint64_t window_ = 0; // the entry offset that base_ holds (a streaming output's piece)
    std::uint64_t declared_ = 0;
    std::uint64_t produced_ = 0;
    std::uint32_t crc_ = 0;
    bool write_failed_ = false;
    std::uint8_t probe_ = 0;
};

namespace {

ZipError inflate_entry(InputFeed& input, ZipReader::Output& output) {
    z_stream stream{};
    // Negative window bits select raw DEFLATE data, without the zlib header and checksum, which is
    // how a zip archive stores it.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
        return ZipError::OutOfMemory;
    }
    ZipError result = ZipError::None;
    for (;;) {
        // Refills only when zlib has used up the last chunk, because the feed would overwrite
        // bytes still waiting.
        if (stream.avail_in == 0 && !input.exhausted()) {
            const std::uint8_t* data = nullptr;
            std::size_t size = 0;
            if (!input.next(data, size)) {
                result = ZipError::Truncated;
                break;
            }
            // zlib's input pointer is not const by default, though inflate does not write through
            // it.
            stream.next_in = const_cast<Bytef*>(data);
            stream.avail_in = static_cast<uInt>(size);
        }
        if (!output.prepare()) {
            result = output.failure();
            break;
        }
        // Noted before the call, because advance() may fill the output. When the declared size is
        // reached exactly, the loop still has to go round to read the stream's end mark, now with
        // the probe byte as its only room.
        const bool probing = output.full();
        const uInt in_before = stream.avail_in;
        const uInt room = static_cast<uInt>(output.room());
        stream.next_out = output.data();
        stream.avail_out = room;
        const int status = inflate(&stream, Z_NO_FLUSH);
        const uInt produced = room - stream.avail_out;
        if (probing && produced != 0) {
            result = ZipError::CorruptData; // more data than the directory declares
            break;
        }
        if (!probing) {
            // Done before the status is examined, so that bytes written by a step that then fails
            // are still covered by discard().
            output.advance(produced);
        }
        if (status == Z_STREAM_END) {
            break;
        }
        // Z_BUF_ERROR only says that this step could not go on, which more input or room may cure;
        // the progress test below catches the case where neither will come.
        if (status != Z_OK && status != Z_BUF_ERROR) {
            result = status == Z_MEM_ERROR ? ZipError::OutOfMemory : ZipError::CorruptData;
            break;
        }
        // Without this test a stream cut short would loop for ever: the input is exhausted,
        // nothing is produced and no end mark arrives. An empty chunk with more input to come is
        // not counted as stuck.
        if (produced == 0 && stream.avail_in == in_before && (stream.avail_in != 0 || input.exhausted())) {
            result = ZipError::CorruptData; // no progress: the stream ends early or is stuck
            break;
        }
    }
    // Errors inside the loop leave by break and not by return, so that zlib's state is released
    // here.
    inflateEnd(&stream);
    return result;
}

ZipError unzstd_entry(InputFeed& input, ZipReader::Output& output) {
    ZSTD_DCtx* context = ZSTD_createDCtx();
    if (context == nullptr) {
        return ZipError::OutOfMemory;
    }
    ZSTD_inBuffer in{nullptr, 0, 0};
    ZipError result = ZipError::None;
    std::size_t last = 1; // non-zero while a frame is open
    for (;;) {
        if (in.pos == in.size) {
            // The entry ends with its input and not with a frame, so several frames in a row are
            // decoded as one. Since last starts at 1, an entry without any compressed bytes counts
            // as cut short.
            if (input.exhausted()) {
                if (last != 0) {
                    result = ZipError::CorruptData; // the last frame is cut short
                }
                break;
            }
            const std::uint8_t* data = nullptr;
            std::size_t size = 0;
            if (!input.next(data, size)) {
                result = ZipError::Truncated;
                break;
            }
            in = {data, size, 0};
        }
        if (!output.prepare()) {
            result = output.failure();
            break;
        }
        const bool probing = output.full();
        const std::size_t in_before = in.pos;
        ZSTD_outBuffer out{output.data(), output.room(), 0};
        // Returns 0 once a frame is complete and its output written, otherwise a hint of how much
        // more is wanted, or an error code.
        last = ZSTD_decompressStream(context, &out, &in);
        if (ZSTD_isError(last)) {
            result = ZipError::CorruptData;
            break;
        }
        if (probing && out.pos != 0) {
            result = ZipError::CorruptData;
            break;
        }
        if (!probing) {
            output.advance(out.pos);
        }
        // Input is left, yet nothing was consumed or produced, so another round would do the same
        // again.
        if (out.pos == 0 && in.pos == in_before && in.pos != in.size) {
            result = ZipError::CorruptData;
            break;
        }
    }
    ZSTD_freeDCtx(context);
    return result;
}

} // namespace

ZipError ZipReader::read(std::size_t index, std::vector<std::uint8_t>& out, std::uint64_t max_size) const {
    // Emptied before any check, so that even an index out of range leaves nothing of an earlier
    // read behind.
    out.clear();
    if (index >= entries_.size()) {
        return ZipError::NotFound;
    }
    const ZipEntry& entry = entries_[index];
    ZipError error = check_readable(entry);
    const std::uint64_t limit = max_size != 0 ? max_size : options_.max_entry_size;
    // The second comparison matters where size_t has 32 bits: a larger entry could not be held in
    // a vector, and the casts further on would cut its size down.
    if (error == ZipError::None &&
        (entry.uncompressed_size > limit || entry.uncompressed_size > std::numeric_limits<std::size_t>::max())) {
        error = ZipError::TooLarge;
    }
    if (error == ZipError::None) {
        // Comes after the other checks so that a read refused by them uses up none of the total.
        error = reserve_total(entry.uncompressed_size);
    }
    Output output(out, entry.uncompressed_size);
    if (error == ZipError::None) {
        error = extract(index, output);
    }
    if (error != ZipError::None) {
        output.discard();
    }
    return error;
}

ZipError ZipReader::read_into(std::size_t index, std::uint8_t* dst, std::uint64_t capacity) const {
    if (index >= entries_.size()) {
        return ZipError::NotFound;
    }
    const ZipEntry& entry = entries_[index];
    if (ZipError error = check_readable(entry); error != ZipError::None) {
        return error;
    }
    // Returns before an Output exists, so the caller's buffer is left untouched.
    if (entry.uncompressed_size > capacity || entry.uncompressed_size > std::numeric_limits<std::size_t>::max()) {
        return ZipError::TooLarge;
    }
    if (ZipError error = reserve_total(entry.uncompressed_size); error != ZipError::None) {
        return error;
    }
    Output output(dst, entry.uncompressed_size);
    // extract() clears the buffer itself on failure, so nothing remains to be done here.
    return extract(index, output);
}

ZipError ZipReader::read_stream(std::size_t index, const StreamWriter& write, std::uint64_t max_size) const {
    if (index >= entries_.size()) {
        return ZipError::NotFound;
    }
    const ZipEntry& entry = entries_[index];
    if (ZipError error = check_readable(entry); error != ZipError::None) {
        return error;
    }
    const std::uint64_t limit = max_size != 0 ? max_size : options_.max_entry_size;
    // Unlike read(), this needs no comparison with size_t: no more than one piece is in memory, so
    // an entry larger than the address space can be streamed.
    if (entry.uncompressed_size > limit) {
        return ZipError::TooLarge;
    }
    if (ZipError error = reserve_total(entry.uncompressed_size); error != ZipError::None) {
        return error;
    }
    Output output(write, entry.uncompressed_size);
    return extract(index, output);
}

ZipError ZipReader::read(std::string_view name, std::vector<std::uint8_t>& out, std::uint64_t max_size) const {
    std::optional<std::size_t> index = find(name);
    if (!index) {
        // The read by index empties out itself; a name that is not found never gets that far.
        out.clear();
        return ZipError::NotFound;
    }
    return read(*index, out, max_size);
}

ZipError ZipReader::check_readable(const ZipEntry& entry) const {
    if (entry.is_directory()) {
        return ZipError::IsDirectory;
    }
    if (entry.is_encrypted()) {
        return ZipError::Encrypted;
    }
    // method is the raw number from the archive. The enum has a fixed 16-bit type, so a number it
    // does not list may still be cast and compared.
    const auto method = static_cast<Method>(entry.method);
    if (method != Method::Stored && method != Method::Deflate && method != Method::Zstandard) {
        return ZipError::UnsupportedMethod;
    }
    return ZipError::None;
}

// Decodes a readable entry (see check_readable) whose size fits the output; on failure the
// output is discarded.
ZipError ZipReader::extract(std::size_t index, Output& output) const {
    const ZipEntry& entry = entries_[index];
    ZipError error = ZipError::None;
    std::uint8_t header[kLocalHeaderSize];
    std::uint64_t data_offset = 0;
    // The header's signature and its two lengths are used; sizes, method and CRC are taken from
    // the directory entry.
    if (!source_->read_at(entry.local_header_offset, header, sizeof header)) {
        error = ZipError::Truncated;
    } else if (le32(header) != kLocalHeaderSig) {
        error = ZipError::BadLocalHeader;
    } else {
        // The name and extra lengths come from the local header because its extra field may differ
        // in length from the directory's. A header at 100 with a 5-byte name and a 28-byte extra
        // field puts the data at 163.
        data_offset = entry.local_header_offset + kLocalHeaderSize + le16(header + 26) + le16(header + 28);
        // The data must end where the next entry's record begins: a local header whose extra
        // field pushes the data into the next entry makes the two overlap.
        if (!fits(data_offset, entry.compressed_size, data_limits_[index])) {
            error = ZipError::BadLocalHeader;
        }
    }

    const auto method = static_cast<Method>(entry.method);
    if (error != ZipError::None) {
        // nothing decoded
    } else if (method == Method::Stored && output.streaming()) {
        // Stored bytes go from the archive straight into the piece, and produced() serves as the
        // position in both. An entry of size 0 skips the loop.
        while (!output.full()) {
            if (!output.prepare()) {
                error = output.failure();
                break;
            }
            const std::size_t n = output.room();
            if (!source_->read_at(data_offset + output.produced(), output.data(), n)) {
                error = ZipError::Truncated;
                break;
            }
            output.advance(n);
        }
    } else if (method == Method::Stored) {
        // The stored bytes lie inside the archive (checked at open), so this is no larger than it.
        if (!output.take_all()) {
            error = ZipError::OutOfMemory;
        } else if (!source_->read_at(data_offset, output.start(), static_cast<std::size_t>(output.declared()))) {
            error = ZipError::Truncated;
        }
    } else {
        // The feed is limited to the compressed size checked above, so a decoder cannot run on
        // into the next entry's record.
        InputFeed input(*source_, data_offset, entry.compressed_size);
        error = method == Method::Deflate ? inflate_entry(input, output) : unzstd_entry(input, output);
        if (error == ZipError::None && !output.full()) {
            error = ZipError::CorruptData; // less data than the directory declares
        }
    }
    // Hands over the last piece, which is usually not full, and adds it to the running CRC; it
    // must therefore come before crc() is compared.
    if (error == ZipError::None && !output.finish()) {
        error = output.failure();
    }
    if (error == ZipError::None && output.crc() != entry.crc32) {
        error = ZipError::BadCrc;
    }
    // Failures from the steps above meet here, so a vector ends empty and a caller's buffer is
    // cleared whichever step failed.
    if (error != ZipError::None) {
        output.discard();
    }
    return error;
}

} // namespace zipreader
