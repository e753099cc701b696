// Sections: guest strings, value conversions, the exports, registration.
#include "zephro/mods/mod_api.h"

#include "zephro/abi/guest_memory.h"
#include "zephro/heap.h"
#include "zephro/mods/mod_registry.h"
#include "zephro/overlays.h"
#include "zephro/save.h"

#include <platform/log.h>

#include <cmath>
#include <filesystem>

namespace zephro::mods {

namespace log = platform::log;

// ---------------------------------------------------------------------------------------------
// Guest strings
// ---------------------------------------------------------------------------------------------

std::string read_guest_string(const std::uint8_t* rdram, gpr address) {
    // Only the low 32 bits of the register form the guest address, so a sign-extended pointer such
    // as 0xFFFFFFFF80001000 reads from 0x80001000.
    const auto start = static_cast<std::uint32_t>(address);
    std::string text;
    for (std::uint32_t i = 0; i < max_guest_string; i++) {
        const std::uint32_t at = start + i;
        // Checked for each byte, so a string that runs off the end of guest memory is cut there. A
        // string with no terminator ends after max_guest_string bytes. In both cases the caller
        // gets the bytes read so far and no error.
        if (!guest_range_valid(at, 1)) {
            break;
        }
        const std::uint8_t byte = mem_read_u8(rdram, at);
        if (byte == 0) {
            break;
        }
        text.push_back(static_cast<char>(byte));
    }
    return text;
}

// Copies the text into a new guest heap block and returns its guest address, or 0 when the text is
// too long or the heap gives no block. The guest code owns the block and gives it back through
// free_config_string.
std::uint32_t make_guest_string_block(std::uint8_t* rdram, const std::string& text) {
    // Keeps the length, and the length plus its terminator, within 32 bits, so the narrowing cast
    // below loses nothing.
    if (text.size() >= 0xFFFFFFF0u) {
        return 0;
    }
    const auto length = static_cast<std::uint32_t>(text.size());
    void* block = zephro::alloc(rdram, string_block_size(length));
    if (block == nullptr) {
        return 0;
    }
    const std::uint32_t address = guest_address_of(rdram, block);
    for (std::uint32_t i = 0; i < length; i++) {
        mem_write_u8(rdram, address + i, static_cast<std::uint8_t>(text[i]));
    }
    mem_write_u8(rdram, address + length, 0);
    return address;
}

// ---------------------------------------------------------------------------------------------
// Value conversions
// ---------------------------------------------------------------------------------------------

std::int32_t config_value_as_u32(const config::ConfigValue& value) {
    if (const auto* u = std::get_if<std::uint32_t>(&value)) {
        // Keeps the bit pattern: 4294967295 becomes -1, which guest code reads back as 0xFFFFFFFF
        // if it treats the result as unsigned.
        return static_cast<std::int32_t>(*u);
    }
    if (const auto* d = std::get_if<double>(&value)) {
        // A cast to int32 drops the fraction and is undefined outside the int32 range, so the
        // limits lie one past it. -2147483648.5 passes and gives -2147483648, while -2147483649.0,
        // 2147483648.0 and NaN give INT32_MIN.
        if (std::isnan(*d) || *d <= -2147483649.0 || *d >= 2147483648.0) {
            return INT32_MIN;
        }
        return static_cast<std::int32_t>(*d);
    }
    if (const auto* b = std::get_if<bool>(&value)) {
        return *b ? 1 : 0;
    }
    // A value of another type, such as a string, reads as 0.
    return 0;
}

double config_value_as_double(const config::ConfigValue& value) {
    if (const auto* u = std::get_if<std::uint32_t>(&value)) {
        // Exact for the whole unsigned range: 4294967295 stays positive here, where
        // config_value_as_u32 gives -1.
        return static_cast<double>(*u);
    }
    if (const auto* d = std::get_if<double>(&value)) {
        return *d;
    }
    if (const auto* b = std::get_if<bool>(&value)) {
        return *b ? 1.0 : 0.0;
    }
    return 0.0;
}

// ---------------------------------------------------------------------------------------------
// The exports
// ---------------------------------------------------------------------------------------------

namespace {

// 32-bit results are held sign-extended in the 64-bit registers, as MIPS expects. The step through
// int64 does that: 0x80001000 becomes 0xFFFFFFFF80001000.
void set_v0(GuestContext* ctx, std::int32_t value) { ctx->r2 = static_cast<gpr>(static_cast<std::int64_t>(value)); }

void set_v0_address(GuestContext* ctx, std::uint32_t address) { set_v0(ctx, static_cast<std::int32_t>(address)); }

void write_word(std::uint8_t* rdram, gpr address, std::uint32_t value) {
    const auto at = static_cast<std::uint32_t>(address);
    // An address that fails the range check is skipped without a report, so one bad output pointer
    // does not stop the other words from being written.
    if (guest_range_valid(at, 4)) {
        mem_write_u32(rdram, at, value);
    }
}

std::string absolute_utf8(const std::filesystem::path& path) {
    // An empty path stays an empty string, so it is not resolved against the working directory.
    if (path.empty()) {
        return {};
    }
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    // If the absolute form cannot be made, the path is passed on as it was given.
    const std::u8string text = (error ? path : absolute).u8string();
    return {text.begin(), text.end()};
}

void get_config_u32(std::uint8_t* rdram, GuestContext* ctx, std::uint64_t mod_index) {
    set_v0(ctx, config_value_as_u32(fetch_mod_config_value(mod_index, read_guest_string(rdram, ctx->r4))));
}

void get_config_double(std::uint8_t* rdram, GuestContext* ctx, std::uint64_t mod_index) {
    // A double result goes back in f0, not in v0 as with the integer exports.
    ctx->f0.d = config_value_as_double(fetch_mod_config_value(mod_index, read_guest_string(rdram, ctx->r4)));
}

void get_config_string(std::uint8_t* rdram, GuestContext* ctx, std::uint64_t mod_index) {
    const ConfigValue value = fetch_mod_config_value(mod_index, read_guest_string(rdram, ctx->r4));
    const auto* text = std::get_if<std::string>(&value);
    // A value that is not a string gives a null pointer. An empty string still gives a block,
    // which holds just the terminator, so guest code can tell the two apart.
    set_v0_address(ctx, text != nullptr ? make_guest_string_block(rdram, *text) : 0);
}

void free_config_string(std::uint8_t* rdram, GuestContext* ctx) {
    const auto address = static_cast<std::uint32_t>(ctx->r4);
    // Null is accepted and does nothing, so a mod may pass on a failed get_config_string result
    // without a test.
    if (address != 0 && guest_range_valid(address, 1)) {
        zephro::free(rdram, guest_ptr(rdram, address));
    }
}

void get_mod_version(std::uint8_t* rdram, GuestContext* ctx, std::uint64_t mod_index) {
    const Version version = fetch_mod_version(mod_index);
    // The three output pointers arrive in the first three argument registers, and each is checked
    // by itself in write_word.
    write_word(rdram, ctx->r4, static_cast<std::uint32_t>(version.major));
    write_word(rdram, ctx->r5, static_cast<std::uint32_t>(version.minor));
    write_word(rdram, ctx->r6, static_cast<std::uint32_t>(version.patch));
}

void change_save_file(std::uint8_t* rdram, GuestContext* ctx, std::uint64_t mod_index) {
    const std::string name = read_guest_string(rdram, ctx->r4);
    const std::string mod_id = fetch_mod_id(mod_index);
    // A mod names a file in its own save folder, never a path.
    const bool plain = !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
                       name.find('\\') == std::string::npos;
    // The tests run left to right, so the save module is asked only when the mod has an id and the
    // name is plain. A refusal by the save module ends in the same warning.
    if (mod_id.empty() || !plain || !zephro::change_save_file(mod_id, name)) {
        log::output(log::Category::Mods, log::Level::Warning,
                    "[WARN] Mod \"%s\" asked for the save file \"%s\", which is not a file name of its own; the save "
                    "file stays as it was\n",
                    mod_id.c_str(), name.c_str());
    }
}

void get_save_file_path(std::uint8_t* rdram, GuestContext* ctx) {
    // Each call makes a new block, even for the same path.
    set_v0_address(ctx, make_guest_string_block(rdram, absolute_utf8(zephro::get_save_file_path())));
}

void get_mod_folder_path(std::uint8_t* rdram, GuestContext* ctx) {
    set_v0_address(ctx, make_guest_string_block(rdram, absolute_utf8(fetch_mods_folder())));
}

void get_mod_file_path(std::uint8_t* rdram, GuestContext* ctx, std::uint64_t mod_index) {
    set_v0_address(ctx, make_guest_string_block(rdram, absolute_utf8(fetch_mod_path(mod_index))));
}

void is_dependency_met(std::uint8_t* rdram, GuestContext* ctx, std::uint64_t mod_index) {
    set_v0(ctx, static_cast<std::int32_t>(query_dependency_status(mod_index, read_guest_string(rdram, ctx->r4))));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Registration
// ---------------------------------------------------------------------------------------------

void register_config_exports() {
    using zephro::overlays::register_base_export;
    using zephro::overlays::register_mod_aware_export;
    // A mod-aware export also receives the index of the mod, so one export name answers for each
    // mod's own settings, version and files. A base export gets just memory and registers, which
    // suits the calls whose answer does not depend on the mod.
    register_mod_aware_export("zephro_get_config_u32", &get_config_u32);
    register_mod_aware_export("zephro_get_config_double", &get_config_double);
    register_mod_aware_export("zephro_get_config_string", &get_config_string);
    register_base_export("zephro_free_config_string", &free_config_string);
    register_mod_aware_export("zephro_get_mod_version", &get_mod_version);
    register_mod_aware_export("zephro_change_save_file", &change_save_file);
    register_base_export("zephro_get_save_file_path", &get_save_file_path);
    register_base_export("zephro_get_mod_folder_path", &get_mod_folder_path);
    register_mod_aware_export("zephro_get_mod_file_path", &get_mod_file_path);
    register_mod_aware_export("zephro_is_dependency_met", &is_dependency_met);
}

} // namespace zephro::mods
