// Mod symbol file reader.
//
// Layout (little-endian 32-bit fields): a 52-byte header, the string data, the sections (each a
// 28-byte header, its functions, its relocations), then the dependency, import, dependency event,
// replacement, export, callback, event and hook tables, each directly after the previous one; the
// file ends exactly after the last hook.

#include "N64Zephro/mod_symbols.h"

#include "platform/log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace N64Zephro {
namespace {

// Turns a mod's symbol file and code file into a ProgramContext. read_mod_symbols checks the
// signature and version, lets a TableReader walk the tables, compares the functions and sections
// found with the size of the code file, and finally loads the instruction words. The TableReader's
// steps share one Cursor, so each table begins where the previous step stopped and the steps must
// run in file order. Later steps also check their indices against counts and functions from
// earlier ones. The first failure ends the walk, and Report keeps its reason.
// parse_mod_symbol_tables runs the table walk alone.
constexpr char magic[8] = {'N', '6', '4', 'Z', 'S', 'Y', 'M', 'S'};
// 8 signature bytes, a 4-byte version and ten 4-byte counts: 8 + 4 + 40 = 52.
constexpr size_t header_size = 52;
constexpr size_t section_header_size = 28;
constexpr size_t function_record_size = 8;
// Word offset, type (one byte of a 4-byte field), target value and target: 4 * 4 = 16.
constexpr size_t reloc_record_size = 16;
// Both special targets have the top bit set, which also marks a local section, so
// section_relocations has to compare with them first.
constexpr uint32_t target_import = 0xFFFFFFFE;
constexpr uint32_t target_event = 0xFFFFFFFD;

// Puts the value together byte by byte, so neither the alignment of p nor the byte order of the
// host matters: the bytes 34 12 00 80 give 0x80001234. The caller guarantees that four bytes can
// be read.
uint32_t read_u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Prints each failure line on standard output and keeps the first one, without its newline, as
// the reason handed back to the caller.
class Report {
public:
    // The attribute counts the hidden this pointer as argument 1, so the format is argument 2 and
    // its values begin at 3.
    __attribute__((format(printf, 2, 3))) void fail(const char* format, ...) {
        va_list args, again;
        va_start(args, format);
        // The arguments are walked twice, once to measure the text and once to write it. The first
        // vsnprintf uses up its list, so the second needs a copy taken beforehand.
        va_copy(again, args);
        const int length = std::vsnprintf(nullptr, 0, format, args);
        va_end(args);
        // A formatting error gives a negative length and is treated as an empty text.
        std::string line(length > 0 ? static_cast<size_t>(length) : 0, '\0');
        // The extra byte is for the terminator, which falls on the string's own closing null.
        std::vsnprintf(line.data(), line.size() + 1, format, again);
        va_end(again);
        platform::log::write(platform::log::Category::Translator, platform::log::Level::Error, line,
                             platform::log::Channel::Output);
        // The line is moved from here, so it has to be written to the log before this point. A
        // later failure is still printed, but the reason stays that of the first.
        if (reason_.empty()) {
            reason_ = std::move(line);
            while (!reason_.empty() && reason_.back() == '\n')
                reason_.pop_back();
        }
    }
    // A failure that prints nothing (the file's own framing is wrong).
    void silent(std::string reason) {
        if (reason_.empty())
            reason_ = std::move(reason);
    }
    // Gives the text away; call it once, when the report is finished.
    std::string take() { return std::move(reason_); }

private:
    std::string reason_;
};

// Sequential reader over the symbol file; `take` hands out a table only when all of it fits.
class Cursor {
public:
    explicit Cursor(std::span<const uint8_t> data) : data_(data) {}

    // Does not wrap, because take moves pos_ forward only by what is left.
    size_t remaining() const { return data_.size() - pos_; }
    bool at_end() const { return pos_ == data_.size(); }

    // Pointer to `count` records of `record_size` bytes, advancing past them; null when they do
    // not fit (the product is formed in 64 bits and compared with what is left, so no count can
    // overflow it or ask for more than the file holds).
    const uint8_t* take(uint64_t count, size_t record_size) {
        const uint64_t bytes = count * record_size; // count < 2^32, record_size <= 52
        // With 40 bytes left, 3 records of 12 fit and leave 4, while 4 records (48 bytes) give
        // null and leave the position unchanged. A count of zero returns the current position, not
        // null, so an empty table counts as read.
        if (bytes > remaining())
            return nullptr;
        const uint8_t* p = data_.data() + pos_;
        pos_ += static_cast<size_t>(bytes);
        return p;
    }

private:
    std::span<const uint8_t> data_;
    size_t pos_ = 0;
};

// Reserve for at most as many records as the rest of the file could hold.
template <typename Vector>
void reserve_bounded(Vector& v, uint32_t count, const Cursor& cursor, size_t record_size) {
    // Keeps a corrupt count from asking for a huge allocation: with 280 bytes left and 28-byte
    // records, no more than 10 are reserved, whatever the count says.
    v.reserve(std::min<uint64_t>(count, cursor.remaining() / record_size));
}

// The records of one table after the sections, or null (message printed) when they do not fit.
const uint8_t* take_table(Cursor& cursor, Report& report, uint32_t count, size_t record_size, const char* table) {
    const uint8_t* records = cursor.take(count, record_size);
    if (records == nullptr)
        report.fail("Failed to read %s (count: %zu)\n", table, static_cast<size_t>(count));
    return records;
}

// A view into the symbol file that owns nothing, so the file's bytes must outlive it. The bounds
// test adds in 64 bits: a start of 0xFFFFFFFF and a length of 2 would wrap to 1 in 32 bits and
// pass.
struct StringData {
    const uint8_t* data;
    size_t size;

    // A name lies inside the string data when start + size does not exceed its size.
    bool contains(uint32_t start, uint32_t length) const { return static_cast<uint64_t>(start) + length <= size; }
    // Does not check the range itself; name calls contains first. The length alone ends a name, no
    // terminator is expected, and a length of zero gives an empty name.
    std::string get(uint32_t start, uint32_t length) const {
        return std::string(reinterpret_cast<const char*>(data) + start, length);
    }
    // The name of record `index` of a table whose records are called `what`; false (message
    // printed) when it lies outside the string data.
    bool name(Report& report, const char* what, size_t index, uint32_t start, uint32_t length, std::string& out) const {
        if (!contains(start, length)) {
            report.fail("%s %zu has a name start of %u and size of %u, which extend beyond the string data's total "
                        "size of %zu\n",
                        what, index, start, length, size);
            return false;
        }
        out = get(start, length);
        return true;
    }
};

// Replacements and hooks: records of (function index, game section ROM address, game function
// address, flags). The function index must name a function of the file.
template <typename Link>
bool read_game_links(Cursor& cursor, Report& report, uint32_t count, const char* table, const char* what, size_t num_functions,
                     std::vector<Link>& links) {
    const uint8_t* records = take_table(cursor, report, count, 16, table);
    if (records == nullptr)
        return false;
    links.reserve(count); // fits in the file: checked by take()
    for (size_t n = 0; n < count; ++n) {
        const uint8_t* p = records + n * 16;
        // The values are passed in file order, so the order of Link's members is tied to the
        // record layout.
        Link link{read_u32(p), read_u32(p + 4), read_u32(p + 8), read_u32(p + 12)};
        // The functions come from the sections, which therefore must have been read before
        // replacements or hooks.
        if (link.func_index >= num_functions) {
            report.fail("%s %zu uses function %u, but the symbol file only has %zu functions\n", what, n, link.func_index,
                        num_functions);
            return false;
        }
        links.push_back(link);
    }
    return true;
}

// header() fills this by position from the words at offsets 12 to 48, so reordering the members
// would silently exchange counts.
struct Header {
    uint32_t sections, dependencies, imports, dependency_events, replacements, exports, callbacks, events, hooks,
        string_data_size;
};

// Reads the tables of one symbol file in their order, each step into `out`; a step that fails
// reports why and returns false.
class TableReader {
public:
    // Keeps references to the section map, the context and the report, and a view of the file, so
    // all of them must outlive the reader. Either vector pointer may be null when the caller has
    // no use for those values.
    TableReader(std::span<const uint8_t> file, const GameSectionMap& game_sections, ProgramContext& out, Report& report,
                std::vector<uint32_t>* word_counts, std::vector<uint64_t>* function_file_offsets)
        : file_(file), cursor_(file), game_sections_(game_sections), out_(out), report_(report), word_counts_(word_counts),
          function_file_offsets_(function_file_offsets) {}

    bool header();
    bool sections();
    bool dependencies();
    bool imports();
    bool dependency_events();
    bool replacements() {
        return read_game_links(cursor_, report_, header_.replacements, "replacements", "Replacement", out_.functions.size(),
                               out_.replacements);
    }
    bool exports();
    bool callbacks();
    bool events();
    bool hooks() { return read_game_links(cursor_, report_, header_.hooks, "hooks", "Hook", out_.functions.size(), out_.hooks); }
    // Nothing may follow the hooks.
    bool end();

private:
    bool section(size_t i);
    bool section_functions(size_t i, const Section& section, const uint8_t* funcs, uint32_t num_funcs);
    bool section_relocations(size_t i, Section& section, const uint8_t* relocs, uint32_t num_relocs);

    std::span<const uint8_t> file_;
    // The one read position that all steps share. A step that took too few or too many bytes would
    // misplace every table after it.
    Cursor cursor_;
    const GameSectionMap& game_sections_;
    ProgramContext& out_;
    Report& report_;
    std::vector<uint32_t>* word_counts_;
    std::vector<uint64_t>* function_file_offsets_;
    Header header_{};
    StringData strings_{nullptr, 0};
};

// Loads the counts and claims the string data, leaving the cursor at the first section. The
// signature and version in the first 12 bytes are not looked at here; read_mod_symbols tests them
// beforehand.
bool TableReader::header() {
    if (file_.size() < header_size) {
        report_.silent("The symbol file ends inside its header");
        return false;
    }
    const uint8_t* h = file_.data();
    header_ = Header{read_u32(h + 12), read_u32(h + 16), read_u32(h + 20), read_u32(h + 24), read_u32(h + 28),
                     read_u32(h + 32), read_u32(h + 36), read_u32(h + 40), read_u32(h + 44), read_u32(h + 48)};
    // The header and all record sizes are multiples of 4, so with this rule every later table
    // starts at a multiple of 4 too.
    if (header_.string_data_size % 4 != 0) {
        report_.fail("String data size of %zu is not a multiple of 4\n", static_cast<size_t>(header_.string_data_size));
        return false;
    }
    // Cannot fail, since the file size was compared with header_size above.
    cursor_.take(1, header_size);
    const uint8_t* string_bytes = cursor_.take(header_.string_data_size, 1);
    if (string_bytes == nullptr) {
        report_.silent("The string data runs past the end of the symbol file");
        return false;
    }
    strings_ = StringData{string_bytes, header_.string_data_size};
    return true;
}

// Sections, their functions and relocations.
bool TableReader::sections() {
    // The count has not been checked against the file yet, so the reservation is limited by what
    // is left; section() then fails at the first header that does not fit.
    reserve_bounded(out_.sections, header_.sections, cursor_, section_header_size);
    for (size_t i = 0; i < header_.sections; ++i) {
        if (!section(i)) {
            return false;
        }
    }
    return true;
}

// Takes the section header and both of its record arrays before looking at a record, so on success
// the cursor is already at the next section. The section is appended to the context before it is
// checked, and a failure leaves it there half filled.
bool TableReader::section(size_t i) {
    const uint8_t* s = cursor_.take(1, section_header_size);
    if (s == nullptr) {
        report_.silent("Section " + std::to_string(i) + " runs past the end of the symbol file");
        return false;
    }
    // The reference stays valid for the rest of the method because no other section is appended
    // meanwhile.
    Section& section = out_.sections.emplace_back();
    const uint32_t flags = read_u32(s + 0);
    section.rom_addr = read_u32(s + 4);
    section.ram_addr = read_u32(s + 8);
    section.size = read_u32(s + 12);
    section.bss_size = read_u32(s + 16);
    const uint32_t num_funcs = read_u32(s + 20);
    const uint32_t num_relocs = read_u32(s + 24);
    section.name = "mod_section_" + std::to_string(i);
    section.relocatable = true;
    // Together with the two tests below, the low two flag bits must be both clear or both set: 0
    // and 3 pass, 1 and 2 are rejected. The higher bits are not looked at.
    section.fixed_address = (flags & 1) != 0;
    section.globally_loaded = (flags & 2) != 0;
    if (section.fixed_address && !section.globally_loaded) {
        report_.fail("Fixed address sections that aren't globally loaded aren't currently supported\n");
        return false;
    }
    if (section.globally_loaded && !section.fixed_address) {
        report_.fail("A globally loaded section must have a fixed address\n");
        return false;
    }
    const uint8_t* funcs = cursor_.take(num_funcs, function_record_size);
    if (funcs == nullptr) {
        report_.fail("Failed to read funcs (count: %d)\n", static_cast<int>(num_funcs));
        return false;
    }
    const uint8_t* relocs = cursor_.take(num_relocs, reloc_record_size);
    if (relocs == nullptr) {
        report_.fail("Failed to read relocs (count: %d)\n", static_cast<int>(num_relocs));
        return false;
    }
    return section_functions(i, section, funcs, num_funcs) && section_relocations(i, section, relocs, num_relocs);
}

// Appends the section's functions to the list shared by all sections. The position in that list is
// the function index that replacements, exports, callbacks and hooks use, so neither the order nor
// the number of entries may change here.
bool TableReader::section_functions(size_t i, const Section& section, const uint8_t* funcs, uint32_t num_funcs) {
    for (size_t l = 0; l < num_funcs; ++l) {
        const uint8_t* f = funcs + l * function_record_size;
        const uint32_t offset = read_u32(f + 0);
        const uint32_t size = read_u32(f + 4);
        // Added in 64 bits so that a large sum does not wrap: 0xFFFFFFF0 + 0x20 would become 0x10
        // and look like a valid place in the code file. read_mod_symbols compares this unwrapped
        // value with the file size.
        const uint64_t file_offset = static_cast<uint64_t>(section.rom_addr) + offset;
        if (file_offset % 4 != 0) {
            report_.fail("Function %zu in section %zu file offset is not a multiple of 4\n", l, i);
            return false;
        }
        if (size % 4 != 0) {
            report_.fail("Function %zu in section %zu size is not a multiple of 4\n", l, i);
            return false;
        }
        // Read before the new function is appended, so it is that function's own index.
        const uint64_t index = out_.functions.size();
        Function& func = out_.functions.emplace_back();
        func.vram = section.ram_addr + offset;
        func.rom = section.rom_addr + offset;
        func.section_index = static_cast<uint16_t>(i);
        // A list for each address, because functions of different sections may have the same one.
        out_.functions_by_vram[func.vram].push_back(index);
        // Exact, as the size was found to be a multiple of 4. This vector and the file offsets
        // gain one element per function and so run parallel to out_.functions.
        if (word_counts_)
            word_counts_->push_back(size / 4);
        if (function_file_offsets_)
            function_file_offsets_->push_back(file_offset);
    }
    return true;
}

// Converts the records into relocations with guest addresses and leaves them sorted by address
// with no address repeated. The target field selects one of three forms: an import or event
// symbol, a section of this mod, or a section of the game.
bool TableReader::section_relocations(size_t i, Section& section, const uint8_t* relocs, uint32_t num_relocs) {
    section.relocs.reserve(num_relocs); // fits in the file: checked by take()
    for (size_t j = 0; j < num_relocs; ++j) {
        const uint8_t* r = relocs + j * reloc_record_size;
        // The bound below lets the whole 4-byte word fit: in a section of 0x10 bytes, 0xC is the
        // last valid offset. Sizes under 4 are tested first because size - 4 would wrap to a huge
        // number.
        const uint32_t offset = read_u32(r + 0);
        // The relocated word must lie in the section: the loader adds to it in guest memory.
        if (section.size < 4 || offset > section.size - 4) {
            report_.fail("Reloc %zu in section %zu is at offset 0x%X, outside the section's 0x%X bytes\n", j, i, offset,
                         section.size);
            return false;
        }
        Reloc reloc;
        reloc.address = section.ram_addr + offset;
        // The type is the first byte of its field; the three bytes after it are not read.
        reloc.type = r[4];
        const uint32_t target_value = read_u32(r + 8);
        const uint32_t target = read_u32(r + 12);
        if (target == target_event || target == target_import) {
            reloc.target_section = target == target_event ? SectionEvent : SectionImport;
            reloc.reference_symbol = true;
            reloc.symbol_index = target_value;
            reloc.target_section_offset = 0;
        } else if (target & 0x80000000u) {
            // The low 16 bits are the section's index in this file, so 0x80000003 means section 3.
            const uint32_t local = target & 0xFFFF;
            // Compared with the header's count and not with the sections read so far, because a
            // relocation may point to a section that comes later in the file.
            if (local >= header_.sections) {
                report_.fail("Reloc %zu in section %zu references local section %u, but only %zu exist\n", j, i, local,
                             static_cast<size_t>(header_.sections));
                return false;
            }
            reloc.target_section = static_cast<uint16_t>(local);
            reloc.reference_symbol = false;
            reloc.target_section_offset = target_value;
        } else {
            // Any other target is the ROM address of a game section, and the map gives that
            // section's index. The address must match a key exactly; one in the middle of a
            // section is not found.
            auto it = game_sections_.find(target);
            if (it == game_sections_.end()) {
                report_.fail("Reloc %zu in section %zu has a target section vrom (%08X) that doesn't match any "
                             "original section\n",
                             j, i, target);
                return false;
            }
            reloc.target_section = it->second;
            reloc.reference_symbol = true;
            reloc.target_section_offset = target_value;
        }
        section.relocs.push_back(reloc);
    }
    // The assembler lists a %hi before its %lo and so not always in address order; the
    // translator finds an instruction's relocation by its address.
    std::stable_sort(section.relocs.begin(), section.relocs.end(),
                     [](const Reloc& a, const Reloc& b) { return a.address < b.address; });
    // After sorting, equal addresses are neighbours, so comparing pairs is enough: offsets 8, 4, 8
    // become 4, 8, 8 and the repeat shows at j = 2.
    for (size_t j = 1; j < section.relocs.size(); ++j) {
        if (section.relocs[j].address == section.relocs[j - 1].address) {
            // The address has ram_addr added, so it is subtracted again to report the offset as
            // the file gives it.
            report_.fail("Section %zu relocates the word at offset 0x%X twice\n", i,
                         section.relocs[j].address - section.ram_addr);
            return false;
        }
    }
    return true;
}

// Dependencies.
bool TableReader::dependencies() {
    // Each record has three words, of which the name's start (byte 4) and length (byte 8) are
    // used; the first word is not read.
    const uint8_t* deps = take_table(cursor_, report_, header_.dependencies, 12, "dependencies");
    if (deps == nullptr)
        return false;
    for (size_t d = 0; d < header_.dependencies; ++d) {
        const uint32_t start = read_u32(deps + d * 12 + 4);
        const uint32_t size = read_u32(deps + d * 12 + 8);
        std::string name;
        if (!strings_.name(report_, "Dependency", d, start, size, name))
            return false;
        // A repeated id would shift every later dependency index; such a file is corrupt.
        if (!out_.add_dependency(name)) {
            report_.fail("Dependency %zu (%s) is listed twice\n", d, name.c_str());
            return false;
        }
    }
    return true;
}

// Imports.
bool TableReader::imports() {
    const uint8_t* imports = take_table(cursor_, report_, header_.imports, 12, "imports");
    if (imports == nullptr)
        return false;
    out_.import_symbols.reserve(header_.imports); // fits in the file: checked by take()
    for (size_t n = 0; n < header_.imports; ++n) {
        const uint8_t* p = imports + n * 12;
        const uint32_t start = read_u32(p), size = read_u32(p + 4), dependency = read_u32(p + 8);
        std::string name;
        if (!strings_.name(report_, "Import", n, start, size, name))
            return false;
        // The dependencies were all added in the step before, one per record, so an index below
        // the header's count names an existing one.
        if (dependency >= header_.dependencies) {
            report_.fail("Import %zu belongs to dependency %u, but only %zu dependencies were specified\n", n, dependency,
                         static_cast<size_t>(header_.dependencies));
            return false;
        }
        out_.add_import(name, dependency);
    }
    return true;
}

// Dependency events.
bool TableReader::dependency_events() {
    const uint8_t* dep_events = take_table(cursor_, report_, header_.dependency_events, 12, "dependency events");
    if (dep_events == nullptr)
        return false;
    // Needs no limit of its own, because take_table has already found room for this many records
    // in the file.
    out_.dependency_events.reserve(header_.dependency_events);
    for (size_t n = 0; n < header_.dependency_events; ++n) {
        const uint8_t* p = dep_events + n * 12;
        const uint32_t start = read_u32(p), size = read_u32(p + 4), dependency = read_u32(p + 8);
        std::string name;
        if (!strings_.name(report_, "Dependency event", n, start, size, name))
            return false;
        // Callbacks name dependency events by their position in this table, so every entry must
        // land at its own position: no dependency out of range, no repeated (dependency, name).
        if (dependency >= header_.dependencies) {
            report_.fail("Dependency event %zu belongs to dependency %u, but only %zu dependencies were specified\n", n,
                         dependency, static_cast<size_t>(header_.dependencies));
            return false;
        }
        size_t index = 0;
        out_.add_dependency_event(name, dependency, index);
        // An index other than n, such as 0 for entry 1, means the entry was matched to an earlier
        // one and not appended.
        if (index != n) {
            report_.fail("Dependency event %zu (%s) is listed twice for dependency %u\n", n, name.c_str(), dependency);
            return false;
        }
    }
    return true;
}

// Exports.
bool TableReader::exports() {
    const uint8_t* exports = take_table(cursor_, report_, header_.exports, 12, "exports");
    if (exports == nullptr)
        return false;
    out_.exported_funcs.reserve(header_.exports);
    for (size_t e = 0; e < header_.exports; ++e) {
        const uint8_t* p = exports + e * 12;
        const uint32_t func_index = read_u32(p), start = read_u32(p + 4), size = read_u32(p + 8);
        // Must come before func_index is used to look up the function below.
        if (func_index >= out_.functions.size()) {
            report_.fail("Export %zu has a function index of %u, but the symbol file only has %zu functions\n", e, func_index,
                         out_.functions.size());
            return false;
        }
        std::string name;
        if (!strings_.name(report_, "Export", e, start, size, name))
            return false;
        Function& func = out_.functions[func_index];
        // The sections give functions no names, so a name found here was set by an earlier export
        // record.
        if (!func.name.empty()) {
            report_.fail("Function %u is exported twice (%s and %s)\n", func_index, func.name.c_str(), name.c_str());
            return false;
        }
        out_.exported_funcs.push_back(func_index);
        // Moved last, after the messages that still need the text.
        func.name = std::move(name);
    }
    return true;
}

// Callbacks.
bool TableReader::callbacks() {
    // Each record joins a dependency event to a function of this mod. Both are plain indices into
    // tables read earlier, and both are checked before add_callback gets them.
    const uint8_t* callbacks = take_table(cursor_, report_, header_.callbacks, 8, "callbacks");
    if (callbacks == nullptr)
        return false;
    out_.callbacks.reserve(header_.callbacks);
    for (size_t n = 0; n < header_.callbacks; ++n) {
        const uint8_t* p = callbacks + n * 8;
        const uint32_t dep_event = read_u32(p), func_index = read_u32(p + 4);
        // The header's count is the right limit because dependency_events accepts the table only
        // when each entry lands at its own position.
        if (dep_event >= header_.dependency_events) {
            report_.fail("Callback %zu is connected to dependency event %u, but only %zu dependency events were "
                         "specified\n",
                         n, dep_event, static_cast<size_t>(header_.dependency_events));
            return false;
        }
        if (func_index >= out_.functions.size()) {
            report_.fail("Callback %zu uses function %u, but only %zu functions were specified\n", n, func_index,
                         out_.functions.size());
            return false;
        }
        if (!out_.add_callback(dep_event, func_index)) {
            report_.fail("Failed to add callback %zu\n", n);
            return false;
        }
    }
    return true;
}

// Events.
bool TableReader::events() {
    // Records hold just a name's start and length. Events are added in table order, so their order
    // in the context is that of the file.
    const uint8_t* events = take_table(cursor_, report_, header_.events, 8, "events");
    if (events == nullptr)
        return false;
    out_.event_symbols.reserve(header_.events);
    for (size_t n = 0; n < header_.events; ++n) {
        const uint32_t start = read_u32(events + n * 8), size = read_u32(events + n * 8 + 4);
        std::string name;
        if (!strings_.name(report_, "Event", n, start, size, name))
            return false;
        out_.add_event(name);
    }
    return true;
}

// Finds counts that are too small: every table fitted, yet bytes are left that no table accounts
// for.
bool TableReader::end() {
    if (!cursor_.at_end()) {
        report_.silent(std::to_string(cursor_.remaining()) + " bytes follow the last table of the symbol file");
        return false;
    }
    return true;
}

// The chain follows the file layout and stops at the first step that returns false, so a step can
// rely on all earlier ones having succeeded. Moving a step would make it read another table's
// bytes.
bool read_tables(std::span<const uint8_t> file, const GameSectionMap& game_sections, ProgramContext& out, Report& report,
                 std::vector<uint32_t>* word_counts, std::vector<uint64_t>* function_file_offsets) {
    TableReader reader(file, game_sections, out, report, word_counts, function_file_offsets);
    return reader.header() && reader.sections() && reader.dependencies() && reader.imports() && reader.dependency_events() &&
           reader.replacements() && reader.exports() && reader.callbacks() && reader.events() && reader.hooks() && reader.end();
}

} // namespace

// Reads the tables without testing the signature, the version or any code file. Failures come back
// as false and their reason is not passed on. The context is not cleared, neither before reading
// nor after a failure, so the caller should pass an empty one and discard it on false.
// function_word_counts may be null.
bool parse_mod_symbol_tables(std::span<const uint8_t> symbol_file, const GameSectionMap& game_sections, ProgramContext& out,
                             std::vector<uint32_t>* function_word_counts) {
    Report report;
    return read_tables(symbol_file, game_sections, out, report, function_word_counts, nullptr);
}

// Leaves either a complete context or an empty one: it is reset at the start and again on each
// failure, through failed. The checks against the code file come before any of its bytes are read,
// because the offsets and sizes come straight from the symbol file.
ModSymbolsResult read_mod_symbols(std::span<const uint8_t> symbol_file, std::span<const uint8_t> code_file,
                                  const GameSectionMap& game_sections, ProgramContext& out) {
    out = ProgramContext{};
    auto failed = [&](ModSymbolsStatus status, std::string reason) {
        out = ProgramContext{};
        return ModSymbolsResult{status, std::move(reason)};
    };
    // Twelve bytes cover the signature and the version after it, so the read at offset 8 below
    // stays inside the file.
    if (symbol_file.size() < 12 || std::memcmp(symbol_file.data(), magic, sizeof(magic)) != 0) {
        return failed(ModSymbolsStatus::NotASymbolFile, "The file is not a mod symbol file");
    }
    if (const uint32_t version = read_u32(symbol_file.data() + 8); version != 1) {
        return failed(ModSymbolsStatus::UnknownVersion, "Unknown symbol file version " + std::to_string(version));
    }

    Report report;
    // Both vectors are indexed like out.functions; they carry the size and the 64-bit file offset
    // of each function from the table walk to the checks and the copy below.
    std::vector<uint32_t> word_counts;
    std::vector<uint64_t> file_offsets;
    if (!read_tables(symbol_file, game_sections, out, report, &word_counts, &file_offsets)) {
        return failed(ModSymbolsStatus::CorruptTables, report.take());
    }
    // Every function's code must be in the code file.
    for (size_t i = 0; i < out.functions.size(); ++i) {
        // A function at 0x100 with 0x10 words needs a code file of at least 0x140 bytes. The sum
        // is formed in 64 bits and cannot wrap.
        if (file_offsets[i] + uint64_t{word_counts[i]} * 4 > code_file.size()) {
            return failed(ModSymbolsStatus::FunctionOutOfBounds,
                          "Function " + std::to_string(i) + " extends beyond the end of the code file");
        }
    }
    // The loader copies every section's bytes from the code file.
    for (size_t i = 0; i < out.sections.size(); ++i) {
        const Section& s = out.sections[i];
        // bss_size is left out of the sum, since just size bytes are expected in the file.
        if (uint64_t{s.rom_addr} + s.size > code_file.size()) {
            report.fail("Section %zu (0x%X bytes at 0x%X) extends beyond the code file's 0x%zX bytes\n", i, s.size, s.rom_addr,
                        code_file.size());
            // A section that is too long shares the status of a function that is too long; the
            // text tells them apart. The report was still empty after the successful walk, so take
            // returns the message just written.
            return failed(ModSymbolsStatus::FunctionOutOfBounds, report.take());
        }
    }
    // Runs after both checks, so each allocation is limited by the size of the code file and each
    // read below stays within it.
    for (size_t i = 0; i < out.functions.size(); ++i) {
        auto& words = out.functions[i].words;
        words.resize(word_counts[i]);
        // Four image bytes per word, unchanged (read as a little-endian value).
        const uint8_t* src = code_file.data() + file_offsets[i];
        for (size_t w = 0; w < words.size(); ++w)
            words[w] = read_u32(src + w * 4);
    }
    // Comes last, when all functions have their words and the sections their sorted relocations.
    find_label_addresses(out);
    // The default result stands for success; each failure above returns through failed with a
    // status and a reason.
    return {};
}

} // namespace N64Zephro
