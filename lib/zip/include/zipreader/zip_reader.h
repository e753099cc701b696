// A read-only zip archive: the central directory (with zip64), and entries that are stored,
// DEFLATE-compressed or Zstandard-compressed (method 93).
//
// Archives come from outside (mod packages, texture packs, downloads), so nothing in them is
// trusted: every offset and size is checked against the archive before use, an entry is never
// inflated beyond the size its central directory declares, a declared size above the reader's
// limit is refused before anything is allocated, and the CRC-32 of every extracted entry is
// checked. A broken archive fails to open (or one entry fails to read) with a ZipError; nothing
// crashes and nothing is written anywhere.
//
// Entry names are kept as stored. Opening refuses an archive holding a name that could leave
// the folder it is extracted into (see is_safe_entry_name), unless the options allow it, and an
// archive whose entries overlap one another (many entries naming one compressed record would
// multiply a small file into gigabytes). Symbolic-link entries are reported (is_symlink) for the
// caller to refuse; the reader gives their bytes (the link's target text) like any file's.
//
// Thread: an open reader may be used from any number of threads at once (reads of a file
// archive are serialised on the file; reads of a memory archive run in parallel).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zipreader {

enum class ZipError {
    None = 0,
    OpenFailed,          // the file cannot be opened or read
    NotAZip,             // no end-of-central-directory record
    Truncated,           // a record or entry runs past the end of the archive
    BadCentralDirectory, // the central directory contradicts itself or the archive
    MultiDisk,           // spanned archives are not read
    UnsafeName,          // an entry name is absolute, climbs with "..", or holds a NUL
    NotFound,            // no entry of that name or index
    IsDirectory,         // the entry is a folder
    Encrypted,           // the entry is encrypted
    UnsupportedMethod,   // a compression method other than stored, DEFLATE and Zstandard
    TooLarge,            // the declared size is above the limit
    BadLocalHeader,      // the entry's local header is missing or contradicts the directory
    CorruptData,         // the compressed data is broken or does not give the declared size
    BadCrc,              // the extracted data fails its CRC-32
    OutOfMemory,         // the output buffer could not be allocated
    OverlappingEntries,  // two entries share bytes of the archive (a record read many times over)
    TotalTooLarge,       // the reads of this reader together would pass its total limit
    WriteFailed,         // a streamed extraction's writer took fewer bytes than it was handed
};

// A short English text for an error ("no error" for None).
const char* describe(ZipError error);

// A name that extracts inside its destination: not empty, no NUL, not absolute ("/x", "\x",
// "C:x"), and no "." or ".." path segment ("/" and "\" both separate segments).
bool is_safe_entry_name(std::string_view name);

enum class Method : std::uint16_t { Stored = 0, Deflate = 8, Zstandard = 93 };

struct ZipEntry {
    std::string name;                    // as stored; folders end in "/"
    std::uint64_t compressed_size = 0;   // bytes
    std::uint64_t uncompressed_size = 0; // bytes, as the central directory declares
    std::uint64_t local_header_offset = 0;
    std::uint32_t crc32 = 0;
    std::uint16_t method = 0;  // raw method number
    std::uint16_t flags = 0;   // general-purpose bit flags
    std::uint16_t made_by = 0; // "version made by": the high byte names the system
    std::uint32_t external_attributes = 0;
    bool is_directory() const { return !name.empty() && name.back() == '/'; }
    bool is_encrypted() const { return (flags & 1u) != 0; }
    // A symbolic link stored by a Unix-like system (its file type in the external attributes).
    bool is_symlink() const;
};

struct ZipOptions {
    // The largest uncompressed entry that read() extracts; bigger ones fail with TooLarge.
    std::uint64_t max_entry_size = 256ull << 20;
    // Open archives that hold unsafe entry names (the names stay readable by exact lookup).
    bool allow_unsafe_names = false;
    // The most uncompressed bytes all reads of one reader may ask for together (counted by the
    // declared sizes of the reads that were let through); 0: no total limit. A read that would
    // pass it fails with TotalTooLarge. An installer that extracts a whole archive sets it.
    std::uint64_t max_total_size = 0;
};

class ZipReader {
public:
    // Opens an archive file. On failure returns null and sets error.
    static std::unique_ptr<ZipReader> open_file(const std::filesystem::path& path, ZipError& error,
                                                const ZipOptions& options = {});
    // Opens an archive held in memory; the bytes must outlive the reader.
    static std::unique_ptr<ZipReader> open_memory(std::span<const std::uint8_t> bytes, ZipError& error,
                                                  const ZipOptions& options = {});

    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    // Entries in central-directory order.
    std::size_t entry_count() const { return entries_.size(); }
    const ZipEntry& entry(std::size_t index) const { return entries_[index]; }
    const std::vector<ZipEntry>& entries() const { return entries_; }

    // The index of the entry whose stored name equals `name` exactly (letter case and folders
    // included); the first one when several share a name.
    std::optional<std::size_t> find(std::string_view name) const;

    // The first entry whose stored name equals `name` with ASCII letter case ignored.
    std::optional<std::size_t> find_ignore_case(std::string_view name) const;

    // The first symbolic-link entry, if any (callers that extract to disk refuse the archive).
    std::optional<std::size_t> first_symlink() const;
    // The sum of the declared uncompressed sizes of every entry.
    std::uint64_t total_uncompressed_size() const { return total_uncompressed_size_; }

    // Extracts an entry whole into `out` (resized to the entry's size). On failure `out` is
    // empty. `max_size` overrides the reader's limit for this call when not zero.
    ZipError read(std::size_t index, std::vector<std::uint8_t>& out, std::uint64_t max_size = 0) const;
    ZipError read(std::string_view name, std::vector<std::uint8_t>& out, std::uint64_t max_size = 0) const;

    // Extracts an entry whole into the caller's buffer of `capacity` bytes, with the same checks
    // as read(); the entry's declared size (entry(index).uncompressed_size) is what gets written.
    // TooLarge when that size exceeds `capacity` (nothing is written then). On any other failure
    // the bytes that were written are cleared to zero. The reader's size limit does not apply:
    // the buffer already exists.
    ZipError read_into(std::size_t index, std::uint8_t* dst, std::uint64_t capacity) const;

    // Receives a streamed entry piece by piece: `offset` is where the piece begins within the
    // entry. Returns how many bytes it took; fewer than `size` stops the extraction (WriteFailed).
    using StreamWriter = std::function<std::size_t(std::uint64_t offset, const std::uint8_t* data, std::size_t size)>;

    // Extracts an entry through `write` in pieces of at most 256 KiB, holding no more than one
    // piece in memory, with the same checks as read(): nothing past the declared size is ever
    // handed over, and the CRC-32 is checked once the last piece has been written (a caller
    // that keeps the bytes must drop them on any failure). `max_size` overrides the reader's
    // limit for this call when not zero.
    ZipError read_stream(std::size_t index, const StreamWriter& write, std::uint64_t max_size = 0) const;

    std::uint64_t archive_size() const;

    class Source;
    class Output;

private:
    ZipReader(std::unique_ptr<Source> source, const ZipOptions& options);
    ZipError parse();
    ZipError check_overlaps();
    ZipError check_readable(const ZipEntry& entry) const;
    // Counts a read of `size` bytes against the total limit; TotalTooLarge when it would pass it.
    ZipError reserve_total(std::uint64_t size) const;
    ZipError extract(std::size_t index, Output& output) const;
    // Builds the name index over every entry (sized once; the first entry of a name wins).
    void index_names();

    std::unique_ptr<Source> source_;
    ZipOptions options_;
    std::vector<ZipEntry> entries_;
    // Open-addressed name index: per slot the name's hash and the entry's index + 1 (0 for an
    // empty slot); names are compared against the entries' own, so no key is copied and a lookup
    // builds no string. At most half the slots are used.
    struct NameSlot {
        std::uint32_t hash = 0;  // the high half of the name's hash (the low bits pick the slot)
        std::uint32_t entry = 0; // eight bytes a slot: a large index stays cache-friendly
    };
    std::vector<NameSlot> name_slots_;
    std::uint64_t central_directory_offset_ = 0;
    // Per entry: where the next entry's record (or the central directory) begins; its data
    // must end there.
    std::vector<std::uint64_t> data_limits_;
    std::uint64_t total_uncompressed_size_ = 0;
    mutable std::atomic<std::uint64_t> total_reserved_{0};
};

} // namespace zipreader
