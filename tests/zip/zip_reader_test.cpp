// The zip reader against archives made at test time by the `zip` tool, python's zipfile and a
// small writer (Zstandard, zip64, hostile and broken archives): see make_zip_fixtures.py.
#include "zipreader/zip_reader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using zipreader::ZipError;
using zipreader::ZipOptions;
using zipreader::ZipReader;

namespace {

// Reads the raw stream buffer, so whitespace and zero bytes come through unchanged. A path that
// can't be opened gives an empty vector, just like an empty file, so callers that care about the
// difference must ask fs::exists.
std::vector<std::uint8_t> slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The archives are built once for the whole suite and shared through the two static members. Tests
// only read them, so they can run in any order; a test that changed a fixture file would disturb
// the ones after it.
class ZipFixtures : public ::testing::Test {
protected:
    // GoogleTest calls this once, before the first test of the suite. The process id in the folder
    // name keeps test processes that run at the same time apart, and remove_all clears what an
    // earlier process with the same id may have left behind.
    static void SetUpTestSuite() {
        dir_ = fs::path(ZEPHRO_BINARY_DIR) / "test_scratch" / ("zip_fixtures_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // The macros are string literals that the compiler joins with their neighbours. The single
        // quotes make the shell take each path as one word even when it holds spaces.
        std::string command =
            "'" ZEPHRO_PYTHON3 "' '" ZEPHRO_SOURCE_DIR "/tests/zip/make_zip_fixtures.py' '" + dir_.string() + "'";
        // A non-zero status from the script ends the setup here, with the command in the message,
        // before expect.json is parsed. ASSERT can be used because this function returns void.
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::ifstream in(dir_ / "expect.json");
        expect_ = nlohmann::json::parse(in);
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }

    static fs::path path(const std::string& name) { return dir_ / name; }

    // Gives a null pointer when the archive is refused, with the reason left in error, so a test
    // checks the pointer before it uses the reader.
    static std::unique_ptr<ZipReader> open(const std::string& name, ZipError& error, const ZipOptions& options = {}) {
        return ZipReader::open_file(path(name), error, options);
    }

    static inline fs::path dir_;
    // Maps archive name to entry name to an object whose "content" names the file under
    // dir_/content that holds the expected bytes. Archives meant to fail must stay out of it,
    // since several tests expect each archive listed here to open and read.
    static inline nlohmann::json expect_;
};

// Every entry of every well-formed archive reads back as written, opened from the file and from
// memory; the folders the `zip` tool stores are listed and refuse to be read.
TEST_F(ZipFixtures, GoodArchivesGiveBackEveryEntryFromFileAndMemory) {
    // Without this floor an empty or shortened expect.json would let the loop below pass while
    // checking little or nothing.
    ASSERT_GE(expect_.size(), 9u);
    for (auto& [archive, entries] : expect_.items()) {
        SCOPED_TRACE(archive);
        // Declared before the readers, so it is destroyed after from_memory and the bytes stay
        // valid for that reader's whole life.
        std::vector<std::uint8_t> bytes = slurp(path(archive));
        ZipError file_error = ZipError::None;
        ZipError memory_error = ZipError::None;
        auto from_file = ZipReader::open_file(path(archive), file_error);
        auto from_memory = ZipReader::open_memory(bytes, memory_error);
        ASSERT_EQ(file_error, ZipError::None) << zipreader::describe(file_error);
        ASSERT_EQ(memory_error, ZipError::None);
        ASSERT_TRUE(from_file && from_memory);
        ASSERT_EQ(from_file->entry_count(), from_memory->entry_count());

        // Counts the entries that aren't folders. The contains check below catches an entry nobody
        // expected, and comparing this count with entries.size() at the end catches an expected
        // one that is absent.
        std::size_t files = 0;
        for (std::size_t i = 0; i < from_file->entry_count(); i++) {
            const zipreader::ZipEntry& entry = from_file->entry(i);
            std::vector<std::uint8_t> out;
            if (entry.is_directory()) {
                // Folders are left out of the count because the expected list holds files only.
                EXPECT_EQ(from_file->read(i, out), ZipError::IsDirectory) << entry.name;
                continue;
            }
            files++;
            ASSERT_TRUE(entries.contains(entry.name)) << entry.name;
            std::vector<std::uint8_t> want = slurp(dir_ / "content" / entries[entry.name]["content"].get<std::string>());
            EXPECT_EQ(entry.uncompressed_size, want.size()) << entry.name;
            ASSERT_EQ(from_file->read(i, out), ZipError::None) << entry.name;
            EXPECT_TRUE(out == want) << entry.name;
            // The same vector is used again on purpose: the second read has to replace the first
            // result. If it appended, out would be twice as long as want and the comparison would
            // fail.
            ASSERT_EQ(from_memory->read(entry.name, out), ZipError::None) << entry.name;
            EXPECT_TRUE(out == want) << entry.name;
        }
        EXPECT_EQ(files, entries.size());
    }
}

TEST_F(ZipFixtures, EntriesAreListedInDirectoryOrderWithTheirMethods) {
    ZipError error;
    auto zip = open("py_mixed.zip", error);
    ASSERT_TRUE(zip);
    ASSERT_EQ(zip->entry_count(), 4u);
    const char* names[] = {"x/", "x/one.txt", "two.bin", "three.txt"};
    // The raw method numbers of the zip format: 0 is stored, 8 is DEFLATE. The folder entry "x/"
    // carries no data and is stored.
    const std::uint16_t methods[] = {0, 8, 0, 8};
    for (std::size_t i = 0; i < 4; i++) {
        EXPECT_EQ(zip->entry(i).name, names[i]);
        EXPECT_EQ(zip->entry(i).method, methods[i]);
        // find gives an optional index, and comparing it with i fails both when the name is not
        // found and when it is found at another place.
        EXPECT_EQ(zip->find(names[i]), i);
    }
    EXPECT_TRUE(zip->entry(0).is_directory());

    auto zstd = open("zstd.zip", error);
    ASSERT_TRUE(zstd);
    EXPECT_EQ(zstd->entry(0).method, static_cast<std::uint16_t>(zipreader::Method::Zstandard));
}

// Each refused name is one step away from the stored "sub/b.bin": the folder left off, another
// letter case, a leading slash, a backslash as separator. A lookup that normalised names would let
// one of them through.
TEST_F(ZipFixtures, LookupIsByExactStoredName) {
    ZipError error;
    auto zip = open("tool_deflate.zip", error);
    ASSERT_TRUE(zip);
    EXPECT_TRUE(zip->find("sub/b.bin"));
    EXPECT_FALSE(zip->find("b.bin"));
    EXPECT_FALSE(zip->find("SUB/b.bin"));
    EXPECT_FALSE(zip->find("/sub/b.bin"));
    EXPECT_FALSE(zip->find("sub\\b.bin"));
    // Starts with three bytes in it, so that an empty vector afterwards shows that the failed read
    // cleared it.
    std::vector<std::uint8_t> out{1, 2, 3};
    EXPECT_EQ(zip->read("missing.txt", out), ZipError::NotFound);
    EXPECT_TRUE(out.empty());
    // The index one past the last entry is the smallest invalid one, and it gives the same error
    // as an unknown name.
    EXPECT_EQ(zip->read(zip->entry_count(), out), ZipError::NotFound);
}

// The ordinary end record counts entries in 16 bits, so 65540 needs the zip64 record. A reader
// that kept only the low 16 bits would see 65540 - 65536 = 4 entries. Reading "f65539", whose
// content is its own number, shows that the far end of the directory is reached too.
TEST_F(ZipFixtures, Zip64EndRecordsCountMoreThan65535Entries) {
    ZipError error;
    auto zip = open("many_entries.zip", error);
    ASSERT_TRUE(zip) << zipreader::describe(error);
    ASSERT_EQ(zip->entry_count(), 65540u);
    std::vector<std::uint8_t> out;
    ASSERT_EQ(zip->read("f65539", out), ZipError::None);
    EXPECT_EQ(std::string(out.begin(), out.end()), "65539");
}

// Archives that must not open, each with the reason it gives.
TEST_F(ZipFixtures, BrokenArchivesAreRefusedAtOpen) {
    struct Case {
        const char* file;
        ZipError error;
    } cases[] = {
        {"does_not_exist.zip", ZipError::OpenFailed},
        {"empty_file.zip", ZipError::NotAZip},
        {"not_a_zip.zip", ZipError::NotAZip},
        {"truncated_half.zip", ZipError::NotAZip},
        {"truncated_tail.zip", ZipError::NotAZip},
        {"truncated_directory.zip", ZipError::BadCentralDirectory},
        {"directory_offset_past_end.zip", ZipError::BadCentralDirectory},
        {"directory_size_too_big.zip", ZipError::BadCentralDirectory},
        {"count_too_high.zip", ZipError::BadCentralDirectory},
        {"offset_past_directory.zip", ZipError::BadCentralDirectory},
        {"stored_size_mismatch.zip", ZipError::BadCentralDirectory},
        {"multi_disk.zip", ZipError::MultiDisk},
        {"entry_on_other_disk.zip", ZipError::MultiDisk},
        {"overlap_alias.zip", ZipError::OverlappingEntries},
        {"overlap_inside.zip", ZipError::OverlappingEntries},
    };
    // Every archive is tried from its path and then from its bytes, and both ways must give the
    // same reason, so the checks can't depend on where the data comes from.
    for (const Case& c : cases) {
        ZipError error = ZipError::None;
        EXPECT_EQ(open(c.file, error), nullptr) << c.file;
        EXPECT_EQ(error, c.error) << c.file << ": " << zipreader::describe(error);
        std::vector<std::uint8_t> bytes = slurp(path(c.file));
        // slurp gives no bytes for both "does_not_exist.zip" and "empty_file.zip". Only the first
        // is skipped, as a missing file has no form in memory; the empty one exists and must be
        // refused as NotAZip from memory as well.
        if (!bytes.empty() || fs::exists(path(c.file))) {
            ZipError memory_error = ZipError::None;
            EXPECT_EQ(ZipReader::open_memory(bytes, memory_error), nullptr) << c.file;
            EXPECT_EQ(memory_error, c.error) << c.file;
        }
    }
    // A folder's path must be refused as well. Only the failure is required here, not a particular
    // reason.
    ZipError error = ZipError::None;
    EXPECT_EQ(ZipReader::open_file(dir_, error), nullptr);
    EXPECT_NE(error, ZipError::None);
}

// Archives that open, but whose entry must not be given out.
struct BrokenEntry {
    const char* file;
    const char* entry;
    ZipError error;
};
// Three tests walk this table: whole reads, streamed reads and reads into the caller's buffer. A
// new row must fail with the same error in all three, and its entry name must be in the archive's
// directory, because two of them dereference the result of find unchecked.
constexpr BrokenEntry kBrokenEntries[] = {
    {"bad_crc.zip", "bad.txt", ZipError::BadCrc},
    {"bad_crc_stored.zip", "bad.txt", ZipError::BadCrc},
    {"size_above_real.zip", "big.txt", ZipError::CorruptData},
    {"size_above_real_zstd.zip", "big.txt", ZipError::CorruptData},
    {"bomb_lying.zip", "bomb.bin", ZipError::CorruptData},
    {"bomb_zstd_lying.zip", "bomb.bin", ZipError::CorruptData},
    {"corrupt_deflate.zip", "c.bin", ZipError::CorruptData},
    {"cut_deflate.zip", "c.txt", ZipError::CorruptData},
    {"corrupt_zstd.zip", "c.txt", ZipError::CorruptData},
    {"cut_zstd.zip", "c.txt", ZipError::CorruptData},
    {"encrypted.zip", "e.txt", ZipError::Encrypted},
    {"unsupported_method.zip", "m.txt", ZipError::UnsupportedMethod},
    {"bad_local_sig.zip", "l.txt", ZipError::BadLocalHeader},
    {"overlap_local_extra.zip", "a.txt", ZipError::BadLocalHeader},
};

TEST_F(ZipFixtures, BrokenEntriesFailToReadAndGiveNothing) {
    for (const BrokenEntry& c : kBrokenEntries) {
        ZipError error = ZipError::None;
        auto zip = open(c.file, error);
        ASSERT_TRUE(zip) << c.file << ": " << zipreader::describe(error);
        // Sixteen bytes of old content, so that an empty vector afterwards proves the failed read
        // dropped them instead of leaving them to be taken for the entry's data.
        std::vector<std::uint8_t> out(16, 0xAA);
        // The second read, inside the message, runs only when the expectation has failed, since
        // GoogleTest evaluates the streamed text only then.
        EXPECT_EQ(zip->read(c.entry, out), c.error) << c.file << ": " << zipreader::describe(zip->read(c.entry, out));
        EXPECT_TRUE(out.empty()) << c.file;
    }
    // The good neighbour of a bad entry still reads.
    ZipError error;
    auto zip = open("bad_crc.zip", error);
    std::vector<std::uint8_t> out;
    EXPECT_EQ(zip->read("ok.txt", out), ZipError::None);
}

TEST_F(ZipFixtures, DeclaredSizeAboveTheLimitIsRefusedBeforeInflating) {
    ZipError error;
    ZipOptions small;
    // 16 MiB, half of the 32 MiB that the entry declares and really holds. The archive still
    // opens, because the limit is applied when an entry is read.
    small.max_entry_size = 16 << 20;
    auto zip = open("bomb_honest.zip", error, small);
    ASSERT_TRUE(zip);
    std::vector<std::uint8_t> out;
    EXPECT_EQ(zip->read("bomb.bin", out), ZipError::TooLarge);
    // A vector that never asked for storage has capacity 0, so this shows that the size was
    // refused before any output was allocated. Checking that out is empty would not show that.
    EXPECT_EQ(out.capacity(), 0u);
    // A per-call limit overrides the reader's.
    ASSERT_EQ(zip->read("bomb.bin", out, 64 << 20), ZipError::None);
    ASSERT_EQ(out.size(), 32u << 20);
    // The entry is all zeros, so counting them checks every byte without a second 32 MiB buffer to
    // compare with. The cast is there because std::count gives a signed number.
    EXPECT_EQ(std::count(out.begin(), out.end(), 0), static_cast<std::ptrdiff_t>(out.size()));
    // The limit given with the call also works downwards: 1024 is below the reader's own 16 MiB
    // and refuses the same entry that was just read in full.
    EXPECT_EQ(zip->read("bomb.bin", out, 1024), ZipError::TooLarge);
}

// With no limit to stop it, a declared size far above the data costs only what the data gives.
TEST_F(ZipFixtures, ALyingDeclaredSizeAllocatesOnlyWhatTheDataHolds) {
    ZipError error;
    ZipOptions unlimited;
    // The largest 64-bit value, which no declared size can exceed, so the size check can't be what
    // stops the read.
    unlimited.max_entry_size = ~std::uint64_t{0};
    auto zip = open("size_100_gib.zip", error, unlimited);
    ASSERT_TRUE(zip) << zipreader::describe(error);
    EXPECT_EQ(zip->entry(0).uncompressed_size, 100ull << 30);
    std::vector<std::uint8_t> out;
    // The header promises 100 GiB, but the stream ends long before that, so the result is
    // CorruptData and not TooLarge. A reader that sized its output from the header would have to
    // ask for all 100 GiB first.
    EXPECT_EQ(zip->read(0, out), ZipError::CorruptData);
    EXPECT_TRUE(out.empty());
}

// read_into: the entry is decoded straight into the caller's buffer.

// A buffer with guard bytes after the part the reader may write.
struct GuardedBuffer {
    static constexpr std::uint8_t kFill = 0xCD;
    static constexpr std::size_t kGuard = 64;
    // A capacity of 100 makes a vector of 164 bytes, all 0xCD. In the initialisers capacity means
    // the parameter, not the member, which matters because bytes is declared first and so is built
    // first. Tests pass capacity to the reader, not bytes.size(), or the guard would count as room
    // to write.
    explicit GuardedBuffer(std::size_t capacity) : bytes(capacity + kGuard, kFill), capacity(capacity) {}
    // Points at real storage even for a capacity of 0, because the guard bytes keep the vector
    // from being empty.
    std::uint8_t* data() { return bytes.data(); }
    bool guard_intact() const {
        return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(capacity), bytes.end(),
                           [](std::uint8_t b) { return b == kFill; });
    }
    std::vector<std::uint8_t> bytes;
    std::size_t capacity;
};

// Stored, DEFLATE and Zstandard entries of every good archive give what read() gives, written
// only within the declared size, whether the buffer is exactly that size or larger.
TEST_F(ZipFixtures, ReadIntoGivesWhatReadGivesForEveryMethod) {
    // Collects the methods that were really read. The comparison at the end fails if the fixtures
    // stop covering stored (0), DEFLATE (8) or Zstandard (93), which the loop alone would not
    // notice.
    std::set<std::uint16_t> methods;
    for (auto& [archive, entries] : expect_.items()) {
        SCOPED_TRACE(archive);
        std::vector<std::uint8_t> bytes = slurp(path(archive));
        ZipError error = ZipError::None;
        auto from_file = ZipReader::open_file(path(archive), error);
        auto from_memory = ZipReader::open_memory(bytes, error);
        ASSERT_TRUE(from_file && from_memory);
        for (std::size_t i = 0; i < from_file->entry_count(); i++) {
            const zipreader::ZipEntry& entry = from_file->entry(i);
            SCOPED_TRACE(entry.name);
            if (entry.is_directory()) {
                std::uint8_t byte = 0;
                EXPECT_EQ(from_file->read_into(i, &byte, 1), ZipError::IsDirectory);
                continue;
            }
            methods.insert(entry.method);
            std::vector<std::uint8_t> want;
            ASSERT_EQ(from_file->read(i, want), ZipError::None);
            const std::size_t size = want.size();
            for (const ZipReader* zip : {from_file.get(), from_memory.get()}) {
                // With a size of 1000 and 9 spare bytes the capacity is 1009 and the vector holds
                // 1073 bytes. The first 1000 must equal want and the other 73 must still be 0xCD.
                for (std::size_t spare : {std::size_t{0}, std::size_t{9}}) {
                    GuardedBuffer buffer(size + spare);
                    ASSERT_EQ(zip->read_into(i, buffer.data(), buffer.capacity), ZipError::None);
                    EXPECT_TRUE(std::equal(want.begin(), want.end(), buffer.bytes.begin()));
                    // Starts at size and not at capacity, so it also covers the spare bytes the
                    // reader was allowed to touch but has no data for; guard_intact would miss
                    // those.
                    EXPECT_TRUE(std::all_of(buffer.bytes.begin() + static_cast<std::ptrdiff_t>(size), buffer.bytes.end(),
                                            [](std::uint8_t b) { return b == GuardedBuffer::kFill; }));
                }
            }
        }
    }
    EXPECT_EQ(methods, (std::set<std::uint16_t>{0, 8, 93}));
}

// Streaming hands over exactly what read() gives, piece by piece at their offsets and never more
// than one piece at once; a writer that takes less stops it; a broken entry fails as read() does.
TEST_F(ZipFixtures, StreamedEntriesMatchWholeReads) {
    for (auto& [archive, entries] : expect_.items()) {
        SCOPED_TRACE(archive);
        ZipError error = ZipError::None;
        auto zip = open(archive, error);
        ASSERT_TRUE(zip);
        for (std::size_t i = 0; i < zip->entry_count(); i++) {
            if (zip->entry(i).is_directory())
                continue;
            SCOPED_TRACE(zip->entry(i).name);
            std::vector<std::uint8_t> want;
            ASSERT_EQ(zip->read(i, want), ZipError::None);
            std::vector<std::uint8_t> got;
            std::size_t largest = 0;
            // The writer returns how many bytes it took, and returning size keeps the stream
            // going. Requiring offset to equal the bytes received so far rules out gaps, repeats
            // and pieces out of order.
            const ZipReader::StreamWriter write = [&](std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
                EXPECT_EQ(offset, got.size());
                largest = std::max(largest, size);
                got.insert(got.end(), data, data + size);
                return size;
            };
            ASSERT_EQ(zip->read_stream(i, write), ZipError::None);
            EXPECT_EQ(got, want);
            // 262144 bytes, the upper bound on one piece, so a caller's memory use does not grow
            // with the size of the entry.
            EXPECT_LE(largest, 256u << 10);
            // Taking 99 of 100 bytes must end the read with WriteFailed. The size test keeps empty
            // entries out, as they have no byte to refuse and size - 1 would wrap round for an
            // empty piece.
            if (want.size() > 1) {
                const ZipReader::StreamWriter refuse = [](std::uint64_t, const std::uint8_t*, std::size_t size) {
                    return size - 1;
                };
                EXPECT_EQ(zip->read_stream(i, refuse), ZipError::WriteFailed);
            }
        }
    }
    for (const BrokenEntry& c : kBrokenEntries) {
        SCOPED_TRACE(c.file);
        ZipError error = ZipError::None;
        auto zip = open(c.file, error);
        ASSERT_TRUE(zip);
        std::uint64_t handed = 0;
        // Takes everything and only counts. Pieces may be handed over before the fault is known: a
        // CRC covers the whole entry, so a mismatch shows only after the last byte. Whoever
        // streams must therefore discard what was written when the result is not None.
        const ZipReader::StreamWriter count = [&](std::uint64_t, const std::uint8_t*, std::size_t size) {
            handed += size;
            return size;
        };
        const std::size_t index = *zip->find(c.entry);
        const ZipError got = zip->read_stream(index, count);
        EXPECT_EQ(got, c.error) << zipreader::describe(got);
        EXPECT_LE(handed, zip->entry(index).uncompressed_size); // never past the declared size
    }
}

// A buffer smaller than the declared size is refused before anything is written; the reader's
// own size limit does not apply to a buffer the caller already has.
TEST_F(ZipFixtures, ReadIntoRefusesABufferBelowTheDeclaredSize) {
    for (const char* archive : {"tool_deflate.zip", "tool_stored.zip", "zstd.zip"}) {
        SCOPED_TRACE(archive);
        ZipError error;
        auto zip = open(archive, error);
        ASSERT_TRUE(zip);
        for (std::size_t i = 0; i < zip->entry_count(); i++) {
            const zipreader::ZipEntry& entry = zip->entry(i);
            // An empty entry has no smaller buffer to try, and its size minus one would wrap round
            // to a huge capacity.
            if (entry.is_directory() || entry.uncompressed_size == 0) {
                continue;
            }
            GuardedBuffer buffer(static_cast<std::size_t>(entry.uncompressed_size - 1));
            EXPECT_EQ(zip->read_into(i, buffer.data(), buffer.capacity), ZipError::TooLarge) << entry.name;
            // Looks at the whole vector, the guard included: the refusal must come before the
            // first byte is written, even though all but one byte of the entry would have fitted.
            EXPECT_TRUE(std::all_of(buffer.bytes.begin(), buffer.bytes.end(), [](std::uint8_t b) {
                return b == GuardedBuffer::kFill;
            })) << entry.name;
        }
        std::uint8_t byte = 0;
        EXPECT_EQ(zip->read_into(zip->entry_count(), &byte, 1), ZipError::NotFound);
    }
    ZipError error;
    ZipOptions small;
    small.max_entry_size = 16 << 20;
    auto bomb = open("bomb_honest.zip", error, small);
    ASSERT_TRUE(bomb);
    // Filled with ones, so that the zeros counted below can only have come from the decoder. At 32
    // MiB it is exactly the declared size and twice the reader's limit of 16 MiB.
    std::vector<std::uint8_t> buffer(32u << 20, 1);
    ASSERT_EQ(bomb->read_into(0, buffer.data(), buffer.size()), ZipError::None);
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0), static_cast<std::ptrdiff_t>(buffer.size()));
    // Declaring 100 GiB asks for a 100 GiB buffer.
    auto huge = open("size_100_gib.zip", error);
    ASSERT_TRUE(huge);
    EXPECT_EQ(huge->read_into(0, buffer.data(), buffer.size()), ZipError::TooLarge);
}

// Lying sizes, cut and corrupt streams and bad CRCs fail as read() fails; nothing is written past
// the declared size (a stream that would go on is stopped there) and what was written is cleared.
TEST_F(ZipFixtures, ReadIntoBrokenEntriesFailAndLeaveTheBufferCleared) {
    for (const BrokenEntry& c : kBrokenEntries) {
        SCOPED_TRACE(c.file);
        ZipError error = ZipError::None;
        auto zip = open(c.file, error);
        ASSERT_TRUE(zip) << zipreader::describe(error);
        const std::size_t index = *zip->find(c.entry);
        const std::size_t declared = static_cast<std::size_t>(zip->entry(index).uncompressed_size);
        if (declared > (1u << 20)) {
            continue; // a large buffer of its own below
        }
        // The caller's old bytes (0x11) may stay where nothing was written; no decoded byte may.
        GuardedBuffer buffer(declared);
        // Only the declared part is changed to 0x11; the guard behind it keeps 0xCD, so
        // guard_intact still works.
        std::fill_n(buffer.bytes.begin(), declared, std::uint8_t{0x11});
        EXPECT_EQ(zip->read_into(index, buffer.data(), buffer.capacity), c.error) << zipreader::describe(c.error);
        const auto in_buffer = [&](std::uint8_t value) {
            return std::count(buffer.bytes.begin(), buffer.bytes.begin() + static_cast<std::ptrdiff_t>(declared), value);
        };
        // Each byte must be either cleared or untouched. Of 100 declared bytes, 60 cleared and 40
        // untouched add up to 100; a single decoded byte left behind, unless it happens to have
        // one of these two values, brings the sum down to 99.
        EXPECT_EQ(in_buffer(0) + in_buffer(0x11), static_cast<std::ptrdiff_t>(declared));
        if (c.error == ZipError::BadCrc) {
            EXPECT_EQ(in_buffer(0), static_cast<std::ptrdiff_t>(declared)); // all of it was written, then cleared
        }
        EXPECT_TRUE(buffer.guard_intact());
    }
    // A stream that declares more than it holds, into a buffer of that size.
    ZipError error;
    auto zip = open("size_above_real.zip", error);
    ASSERT_TRUE(zip);
    const std::size_t declared = static_cast<std::size_t>(zip->entry(0).uncompressed_size);
    const std::size_t real = 1 << 20; // the data holds less than this
    // Left uninitialised, so the large declared size costs no fill. Only the first 1 MiB is set
    // below, and only that part may be examined afterwards, since the rest can hold anything.
    auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(declared);
    std::fill_n(buffer.get(), real, std::uint8_t{0x11});
    EXPECT_EQ(zip->read_into(0, buffer.get(), declared), ZipError::CorruptData);
    EXPECT_EQ(std::count(buffer.get(), buffer.get() + real, 0) + std::count(buffer.get(), buffer.get() + real, 0x11),
              static_cast<std::ptrdiff_t>(real));
    EXPECT_NE(buffer[0], 0x11); // the real data was written, then cleared
}

// Symbolic links stored by the zip tool are reported, so that a caller writing to disk can refuse
// the archive; plain files are not links.
TEST_F(ZipFixtures, SymlinkEntriesAreReported) {
    ZipError error = ZipError::None;
    auto zip = open("symlink.zip", error);
    ASSERT_TRUE(zip) << zipreader::describe(error);
    auto link = zip->find("link");
    auto real = zip->find("real.txt");
    ASSERT_TRUE(link && real);
    EXPECT_TRUE(zip->entry(*link).is_symlink());
    EXPECT_FALSE(zip->entry(*real).is_symlink());
    // first_symlink gives an optional index like find, so this requires it to name the very entry
    // called "link", not just to report that there is one.
    EXPECT_EQ(zip->first_symlink(), link);
    std::vector<std::uint8_t> target;
    EXPECT_EQ(zip->read(*link, target), ZipError::None);
    // The data stored for a link is its target path, and read gives it back as plain bytes like
    // any other entry's content.
    EXPECT_EQ(std::string(target.begin(), target.end()), "/etc/passwd");

    for (const char* plain : {"tool_deflate.zip", "py_mixed.zip", "zstd.zip"}) {
        auto other = open(plain, error);
        ASSERT_TRUE(other) << plain;
        EXPECT_EQ(other->first_symlink(), std::nullopt) << plain;
    }
}

// A total limit bounds what all reads of one reader may ask for together; without one, reading
// an entry again and again is allowed.
TEST_F(ZipFixtures, ATotalLimitBoundsEveryReadTogether) {
    ZipError error = ZipError::None;
    auto unlimited = open("tool_deflate.zip", error);
    ASSERT_TRUE(unlimited);
    const std::size_t a = *unlimited->find("a.txt");
    const std::uint64_t a_size = unlimited->entry(a).uncompressed_size;
    std::uint64_t sum = 0;
    for (const auto& entry : unlimited->entries()) {
        sum += entry.uncompressed_size;
    }
    // The total is the sum of the declared sizes, so a caller can learn it without decoding
    // anything.
    EXPECT_EQ(unlimited->total_uncompressed_size(), sum);
    std::vector<std::uint8_t> out;
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(unlimited->read(a, out), ZipError::None);
    }

    ZipOptions options;
    // Room for two reads of a.txt and 10 bytes more. If a.txt had 100 bytes the limit would be
    // 210: two reads leave 10, and the third, which needs 100, is refused.
    options.max_total_size = a_size * 2 + 10;
    auto limited = open("tool_deflate.zip", error, options);
    ASSERT_TRUE(limited);
    EXPECT_EQ(limited->read(a, out), ZipError::None);
    EXPECT_EQ(limited->read(a, out), ZipError::None);
    EXPECT_EQ(limited->read(a, out), ZipError::TotalTooLarge);
    EXPECT_TRUE(out.empty());
    std::vector<std::uint8_t> buffer(a_size);
    // read_into draws on the same total as read, so changing to the caller's own buffer gives no
    // fresh allowance.
    EXPECT_EQ(limited->read_into(a, buffer.data(), buffer.size()), ZipError::TotalTooLarge);
    // Neither refused request may have used up any of the total: the 10 bytes left after the two
    // good reads must still be there for this small entry.
    EXPECT_EQ(limited->read("sub/deeper/c.txt", out), ZipError::None) << "10 bytes still fit";
    EXPECT_STRNE(zipreader::describe(ZipError::TotalTooLarge), zipreader::describe(ZipError::TooLarge));
}

// Each archive has two entries, and the second one carries the bad name. One such name is enough
// to refuse the whole archive at open, so a caller never gets a reader that is only partly usable.
TEST_F(ZipFixtures, UnsafeEntryNamesRefuseTheArchiveUnlessAllowed) {
    for (int i = 0; i < 8; i++) {
        std::string file = "unsafe_" + std::to_string(i) + ".zip";
        ZipError error = ZipError::None;
        EXPECT_EQ(open(file, error), nullptr) << file;
        EXPECT_EQ(error, ZipError::UnsafeName) << file;
        ZipOptions allow;
        // With the names let in, checking them becomes the caller's job; is_safe_entry_name still
        // judges them the same way.
        allow.allow_unsafe_names = true;
        auto zip = open(file, error, allow);
        ASSERT_TRUE(zip) << file;
        EXPECT_EQ(zip->entry_count(), 2u);
        EXPECT_FALSE(zipreader::is_safe_entry_name(zip->entry(1).name)) << zip->entry(1).name;
    }
}

// Needs no archives, so it is a plain TEST that does not run the fixture script. Dots count only
// as a whole path part: "a..b/c" and "a/b.." pass, while "a/.." and "a/./x" do not. Backslashes
// and a drive prefix are refused on every platform, so an archive is judged alike everywhere.
TEST(ZipNames, SafeNamesStayInsideTheirFolder) {
    struct Case {
        // A string_view and not a C string, because the last case holds a zero byte: with its
        // length of 3 the whole "a\0b" is checked, where a C string would end after the a.
        std::string_view name;
        bool safe;
    } cases[] = {
        {"mod.json", true},
        {"sub/dir/file.bin", true},
        {"dir/", true},
        {"a..b/c", true},
        {"..a", true},
        {"a/b..", true},
        {"", false},
        {"..", false},
        {"../x", false},
        {"a/../../x", false},
        {"a/..", false},
        {"/etc/passwd", false},
        {"\\x", false},
        {"C:x", false},
        {"C:\\x", false},
        {"a\\..\\x", false},
        {"./x", false},
        {"a/./x", false},
        {std::string_view("a\0b", 3), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zipreader::is_safe_entry_name(c.name), c.safe) << c.name;
    }
}

// Every prefix of an archive, and every single-byte change in its headers, either fails cleanly
// or reads back data that passes its CRC check.
TEST_F(ZipFixtures, CutAndFlippedArchivesNeverGiveWrongData) {
    const std::vector<std::uint8_t> good = slurp(path("truncate_source.zip"));
    // Accepts two outcomes: the archive is refused with a reason, or it opens and each entry
    // either reads to its full declared size or fails and leaves out empty.
    auto check = [](const std::vector<std::uint8_t>& bytes) {
        ZipError error;
        auto zip = ZipReader::open_memory(bytes, error);
        if (!zip) {
            EXPECT_NE(error, ZipError::None);
            return;
        }
        for (std::size_t i = 0; i < zip->entry_count(); i++) {
            std::vector<std::uint8_t> out;
            const ZipError read_error = zip->read(i, out);
            if (read_error == ZipError::None) {
                EXPECT_EQ(out.size(), zip->entry(i).uncompressed_size);
            } else {
                EXPECT_TRUE(out.empty());
            }
            // The caller's-buffer form decides the same way and gives the same bytes.
            const std::uint64_t declared = zip->entry(i).uncompressed_size;
            // A changed header can declare any size, so the test allocates the declared size only
            // up to 1 MiB. Above that it offers a single byte, which must be refused as too small.
            if (declared <= (1u << 20)) {
                std::vector<std::uint8_t> buffer(declared);
                EXPECT_EQ(zip->read_into(i, buffer.data(), buffer.size()), read_error);
                if (read_error == ZipError::None) {
                    EXPECT_TRUE(buffer == out);
                }
            } else {
                std::uint8_t byte = 0;
                EXPECT_EQ(zip->read_into(i, &byte, 1), ZipError::TooLarge);
            }
        }
    };
    // Prefix lengths go 0, 7, 14 and so on, and stop short of the complete archive.
    for (std::size_t cut = 0; cut < good.size(); cut += 7) {
        check(std::vector<std::uint8_t>(good.begin(), good.begin() + cut));
    }
    const std::size_t tail = 200;
    for (std::size_t at = 0; at < good.size(); at++) {
        // Only the first 64 and the last 200 bytes are changed, where the first local header and
        // the directory with its end record lie. In an archive of 1000 bytes those are offsets 0
        // to 63 and 800 to 999.
        if (at >= 64 && at < good.size() - tail) {
            continue;
        }
        // Flips the lowest bit, the highest bit and all eight. XOR with a non-zero value changes
        // the byte whatever it was, so no round checks the archive unchanged.
        for (std::uint8_t flip : {0x01, 0x80, 0xFF}) {
            std::vector<std::uint8_t> bytes = good;
            bytes[at] ^= flip;
            check(bytes);
        }
    }
}

TEST_F(ZipFixtures, OneReaderServesManyThreads) {
    ZipError error;
    auto zip = open("tool_deflate.zip", error);
    ASSERT_TRUE(zip);
    std::vector<std::uint8_t> want_a;
    std::vector<std::uint8_t> want_b;
    ASSERT_EQ(zip->read("a.txt", want_a), ZipError::None);
    ASSERT_EQ(zip->read("sub/b.bin", want_b), ZipError::None);
    // Threads only count mismatches here, and the one expectation runs after they have all joined.
    // The counter is atomic because several threads may raise it at once.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        // t is captured by value because the loop goes on changing it while the threads run. The
        // reader and the two expected results are shared by reference and only read.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; i++) {
                std::vector<std::uint8_t> out;
                // Neighbouring threads start on different entries, and each thread alternates: at
                // i = 0 thread 0 reads a.txt and thread 1 reads sub/b.bin, then they swap. The 80
                // reads thus mix both entries on one reader.
                bool a = (t + i) % 2 == 0;
                if (zip->read(a ? "a.txt" : "sub/b.bin", out) != ZipError::None || out != (a ? want_a : want_b)) {
                    wrong++;
                }
            }
        });
    }
    // Joining must come before wrong is read, and before zip and the expected vectors go out of
    // scope while a thread could still use them.
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
