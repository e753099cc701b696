#include "zephro/rom.h"

#include "zephro/files.h"

#include <platform/log.h>
#include <platform/read_file.h>

#include <xxhash.h>
// The library's run-time choice of the widest vector unit the processor has (the same hash).
#include <xxh_x86dispatch.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <fstream>
#include <unordered_set>

namespace zephro {

namespace {

namespace log = platform::log;

std::vector<std::uint8_t> rom_image;
std::uint64_t rom_replacements = 0;
std::unordered_set<std::string> valid_roms;

// A stored ROM that does not match is deleted so that the launcher asks for the ROM again. One
// that cannot be (a folder in its place, a read-only app folder) stays, with a message: the
// program goes on to the launcher, where the game has no ROM.
void remove_stored_rom(const GameDescription& game) {
    const std::filesystem::path path = stored_rom_path(game.game_id);
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
        log::printf(log::Category::Runtime, log::Level::Error,
                    "The stored ROM \"%s\" does not match the supported image and could not be removed (%s). Remove it, "
                    "then select the ROM again in the launcher.\n",
                    path.string().c_str(), ec.message().c_str());
    }
}

// Whether the game names the image it supports: without one nothing can be checked.
bool supported_image_known(const GameDescription& game) { return game.rom_hash != 0; }

enum class ByteOrder { BigEndian, ByteSwapped, LittleEndian };

// The order of an image from its first word; none for an image shorter than a word or one whose
// first word is not one of the three known orders.
std::optional<ByteOrder> byte_order_of(const std::uint8_t* image, std::size_t size) {
    if (size < 4) {
        return std::nullopt;
    }
    const std::uint32_t first =
        std::uint32_t{image[0]} << 24 | std::uint32_t{image[1]} << 16 | std::uint32_t{image[2]} << 8 | image[3];
    switch (first) {
    case 0x80371240u: return ByteOrder::BigEndian;
    case 0x37804012u: return ByteOrder::ByteSwapped;
    case 0x40123780u: return ByteOrder::LittleEndian;
    default: return std::nullopt;
    }
}

std::uint32_t swap_word(std::uint32_t v, ByteOrder order) {
    switch (order) {
    case ByteOrder::BigEndian: return v;
    case ByteOrder::ByteSwapped: return ((v >> 8) & 0x00FF00FFu) | ((v << 8) & 0xFF00FF00u);
    case ByteOrder::LittleEndian: return __builtin_bswap32(v);
    }
    return v;
}

void convert_words_scalar(const std::uint8_t* src, std::uint8_t* dst, std::size_t size, ByteOrder order) {
    for (std::size_t i = 0; i < size; i += 4) {
        std::uint32_t v;
        std::memcpy(&v, src + i, 4);
        v = swap_word(v, order);
        std::memcpy(dst + i, &v, 4);
    }
}

void feed(XXH3_state_t* hash, const std::uint8_t* bytes, std::size_t size) {
    if (hash != nullptr && size > 0) {
        XXH3_64bits_update(hash, bytes, size);
    }
}

#if defined(__x86_64__)
bool has_ssse3() {
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    return supported;
}

__attribute__((target("ssse3"))) __m128i shuffle_for(ByteOrder order) {
    switch (order) {
    case ByteOrder::ByteSwapped: return _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    case ByteOrder::LittleEndian: return _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    case ByteOrder::BigEndian: break;
    }
    return _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}

// In place, or into memory that is about to be read again: sixteen bytes per shuffle with
// unaligned loads and stores; the words after the last whole vector go through the scalar loop.
__attribute__((target("ssse3"))) void convert_words_ssse3(const std::uint8_t* src, std::uint8_t* dst, std::size_t size,
                                                          ByteOrder order) {
    const __m128i shuffle = shuffle_for(order);
    std::size_t i = 0;
    for (; i + 16 <= size; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_shuffle_epi8(v, shuffle));
    }
    convert_words_scalar(src + i, dst + i, size - i, order);
}

// A piece small enough for the first-level cache, where the hash reads it back.
constexpr std::size_t kHotPiece = 16 * 1024;

// Copying into memory that is not read again soon: each converted vector goes to a small hot
// buffer (hashed from there) and straight to memory past the caches, so the copy moves each byte
// once each way, as a plain memcpy of that size does. `dst` must be 4-byte aligned; the words
// before its first 16-byte boundary and after its last whole vector are converted one by one.
__attribute__((target("ssse3"))) void copy_convert_streaming(const std::uint8_t* src, std::uint8_t* dst, std::size_t size,
                                                             ByteOrder order, XXH3_state_t* hash) {
    const std::size_t head = std::min(size, (16 - (reinterpret_cast<std::uintptr_t>(dst) & 15)) & 15);
    convert_words_scalar(src, dst, head, order);
    feed(hash, dst, head);
    const __m128i shuffle = shuffle_for(order);
    alignas(64) std::uint8_t hot[kHotPiece];
    std::size_t done = head;
    while (size - done >= 16) {
        const std::size_t n = std::min(kHotPiece, (size - done) & ~std::size_t{15});
        const std::uint8_t* from = src + done;
        std::uint8_t* to = dst + done;
        for (std::size_t i = 0; i < n; i += 16) {
            const __m128i v = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)), shuffle);
            _mm_store_si128(reinterpret_cast<__m128i*>(hot + i), v);
            _mm_stream_si128(reinterpret_cast<__m128i*>(to + i), v);
        }
        feed(hash, hot, n);
        done += n;
    }
    _mm_sfence();
    convert_words_scalar(src + done, dst + done, size - done, order);
    feed(hash, dst + done, size - done);
}
#endif

// Pieces small enough that a piece just converted is still in cache when it is hashed.
constexpr std::size_t kConvertPiece = 64 * 1024;

// Converts `size` bytes (whole words) from `src` into `dst`, which may be the same bytes,
// feeding the converted bytes to `hash` (when given) piece by piece while they are in cache:
// one pass over memory instead of one to convert and one to hash.
void convert_pieces(const std::uint8_t* src, std::uint8_t* dst, std::size_t size, ByteOrder order, XXH3_state_t* hash) {
#if defined(__x86_64__)
    const bool simd = has_ssse3();
    if (simd && src != dst && (reinterpret_cast<std::uintptr_t>(dst) & 3) == 0) {
        copy_convert_streaming(src, dst, size, order, hash);
        return;
    }
#endif
    for (std::size_t done = 0; done < size;) {
        const std::size_t n = std::min(kConvertPiece, size - done);
        if (order == ByteOrder::BigEndian) {
            if (src != dst) {
                std::memcpy(dst + done, src + done, n);
            }
        } else {
#if defined(__x86_64__)
            if (simd) {
                convert_words_ssse3(src + done, dst + done, n, order);
            } else
#endif
            {
                convert_words_scalar(src + done, dst + done, n, order);
            }
        }
        feed(hash, dst + done, n);
        done += n;
    }
}

// A streaming XXH3-64 (seed 0, default secret): the same value as the one-shot hash of all the
// bytes fed to it.
struct StreamingHash {
    StreamingHash() : state(XXH3_createState()) {
        if (state == nullptr) {
            throw std::bad_alloc();
        }
        XXH3_64bits_reset(state);
    }
    ~StreamingHash() { XXH3_freeState(state); }
    StreamingHash(const StreamingHash&) = delete;
    StreamingHash& operator=(const StreamingHash&) = delete;
    std::uint64_t digest() const { return XXH3_64bits_digest(state); }

    XXH3_state_t* state;
};

// Converts a file to big-endian order and hashes it while it is read: each piece the read
// brings into cache is converted in place and hashed before the next one arrives.
class ConvertWhileReading {
public:
    void advance(std::uint8_t* data, std::size_t filled) {
        if (!decided_) {
            if (filled < 4) {
                return;
            }
            order_ = byte_order_of(data, filled);
            decided_ = true;
        }
        if (!order_) {
            return;
        }
        const std::size_t whole = filled & ~std::size_t{3};
        convert_pieces(data + converted_, data + converted_, whole - converted_, *order_, hash_.state);
        converted_ = whole;
    }

    // Pads the image to whole words and converts the rest; none when the order is unknown.
    std::optional<std::uint64_t> finish(std::vector<std::uint8_t>& image) {
        image.resize((image.size() + 3) & ~std::size_t{3}, 0);
        if (!decided_) {
            order_ = byte_order_of(image.data(), image.size());
            decided_ = true;
        }
        if (!order_) {
            return std::nullopt;
        }
        convert_pieces(image.data() + converted_, image.data() + converted_, image.size() - converted_, *order_, hash_.state);
        converted_ = image.size();
        return hash_.digest();
    }

private:
    bool decided_ = false;
    std::optional<ByteOrder> order_;
    std::size_t converted_ = 0;
    StreamingHash hash_;
};

} // namespace

const char* rom_validation_error_text(RomValidationError error) {
    switch (error) {
    case RomValidationError::Good: return "";
    case RomValidationError::FailedToOpen: return "Failed to open ROM file.";
    case RomValidationError::NotARom: return "This is not a valid ROM file.";
    case RomValidationError::IncorrectRom: return "This ROM is not the correct game.";
    case RomValidationError::NotYet: return "This game isn't supported yet.";
    case RomValidationError::IncorrectVersion:
        return "This ROM is the correct game, but the wrong version.\nThis project requires the NTSC-U N64 version of the game.";
    case RomValidationError::OtherError: break;
    }
    return "An unknown error has occurred.";
}

std::filesystem::path stored_rom_path(const std::string& game_id) { return get_app_folder_path() / (game_id + ".z64"); }

std::vector<std::uint8_t> read_whole_file(const std::filesystem::path& path) {
    return platform::read_regular_file(path, kMaxRomSize).bytes;
}

bool write_whole_file(const std::filesystem::path& path, std::span<const std::uint8_t> data) {
    {
        std::ofstream out = open_temp_for_write(path, std::ios::binary);
        if (!out.is_open()) {
            return false;
        }
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        out.flush();
        out.close();
        if (!out.good()) {
            discard_temp_file(path);
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(with_suffix(path, ".temp"), path, ec);
    if (ec) {
        discard_temp_file(path);
    }
    return !ec;
}

bool normalize_rom_byte_order(std::vector<std::uint8_t>& rom) {
    rom.resize((rom.size() + 3) & ~std::size_t{3}, 0);
    const std::optional<ByteOrder> order = byte_order_of(rom.data(), rom.size());
    if (!order) {
        return false;
    }
    convert_pieces(rom.data(), rom.data(), rom.size(), *order, nullptr);
    return true;
}

std::optional<std::uint64_t> normalize_rom_and_hash(std::span<const std::uint8_t> source, std::vector<std::uint8_t>& out) {
    const std::size_t whole = source.size() & ~std::size_t{3};
    const std::size_t padded = (source.size() + 3) & ~std::size_t{3};
    std::uint8_t first[4] = {};
    if (!source.empty()) {
        std::memcpy(first, source.data(), std::min<std::size_t>(source.size(), 4));
    }
    const std::optional<ByteOrder> order = byte_order_of(first, padded);
    if (!order) {
        return std::nullopt;
    }
    out.resize(padded);
    StreamingHash hash;
    convert_pieces(source.data(), out.data(), whole, *order, hash.state);
    if (padded != whole) {
        std::uint8_t last[4] = {};
        std::memcpy(last, source.data() + whole, source.size() - whole);
        convert_pieces(last, out.data() + whole, 4, *order, hash.state);
    }
    return hash.digest();
}

bool check_rom_hash(std::span<const std::uint8_t> rom, std::uint64_t expected_hash) {
    return XXH3_64bits(rom.data(), rom.size()) == expected_hash;
}

RomValidationError read_rom_file(const std::filesystem::path& path, std::vector<std::uint8_t>& image, std::uint64_t& hash) {
    ConvertWhileReading convert;
    platform::ReadFileResult file = platform::read_regular_file(
        path, kMaxRomSize, [&](std::uint8_t* data, std::size_t filled) { convert.advance(data, filled); });
    switch (file.error) {
    case platform::ReadFileError::None: break;
    // No cartridge is that large: refused before a byte of it is read.
    case platform::ReadFileError::TooLarge: return RomValidationError::NotARom;
    // Missing, unreadable, or not a file at all (a folder, a FIFO, a device).
    case platform::ReadFileError::CannotOpen:
    case platform::ReadFileError::NotRegularFile:
    case platform::ReadFileError::ReadFailed: return RomValidationError::FailedToOpen;
    }
    if (file.bytes.empty()) {
        return RomValidationError::FailedToOpen;
    }
    std::optional<std::uint64_t> converted = convert.finish(file.bytes);
    if (!converted) {
        return RomValidationError::NotARom;
    }
    image = std::move(file.bytes);
    hash = *converted;
    return RomValidationError::Good;
}

RomValidationError select_rom(const std::filesystem::path& path, const std::string& game_id) {
    const GameDescription* game = find_game(game_id);
    if (game == nullptr) {
        return RomValidationError::OtherError;
    }
    std::vector<std::uint8_t> rom;
    std::uint64_t hash = 0;
    if (RomValidationError error = read_rom_file(path, rom, hash); error != RomValidationError::Good) {
        return error;
    }
    if (hash != game->rom_hash) {
        const std::string& name = game->internal_name;
        bool name_matches = rom.size() >= 0x20 + name.size() &&
                            std::equal(name.begin(), name.end(), rom.begin() + 0x20,
                                       [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; });
        if (!name_matches) {
            return RomValidationError::IncorrectRom;
        }
        return supported_image_known(*game) ? RomValidationError::IncorrectVersion : RomValidationError::NotYet;
    }
    if (!write_whole_file(stored_rom_path(game_id), rom)) {
        return RomValidationError::OtherError;
    }
    return RomValidationError::Good;
}

bool check_stored_rom(const GameDescription& game) {
    if (!supported_image_known(game)) {
        return false;
    }
    std::vector<std::uint8_t> rom = read_whole_file(stored_rom_path(game.game_id));
    if (!check_rom_hash(rom, game.rom_hash)) {
        remove_stored_rom(game);
        return false;
    }
    return true;
}

void set_rom_valid(const std::string& game_id, bool valid) {
    if (valid) {
        valid_roms.insert(game_id);
    } else {
        valid_roms.erase(game_id);
    }
}

bool is_rom_valid(const std::string& game_id) { return valid_roms.contains(game_id); }

bool load_stored_rom(const std::string& game_id) {
    const GameDescription* game = find_game(game_id);
    if (game == nullptr || !supported_image_known(*game)) {
        return false;
    }
    std::vector<std::uint8_t> rom = read_whole_file(stored_rom_path(game_id));
    if (!check_rom_hash(rom, game->rom_hash)) {
        remove_stored_rom(*game);
        return false;
    }
    rom_image = std::move(rom);
    return true;
}

std::span<const std::uint8_t> get_rom() { return rom_image; }

std::vector<std::uint8_t> replace_rom(std::vector<std::uint8_t> rom) {
    std::swap(rom_image, rom);
    rom_replacements++;
    return rom;
}

std::uint64_t rom_replacement_count() { return rom_replacements; }

} // namespace zephro
